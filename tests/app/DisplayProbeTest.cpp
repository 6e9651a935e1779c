// Whether a display answers: a local X display that nobody serves is not
// reachable (the program then runs without windows instead of failing to
// start); one that listens is.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shell/Shell.h"

namespace {

struct EnvGuard {
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
  }
  ~EnvGuard() {
    if (had_) setenv(name_, saved_.c_str(), 1);
    else unsetenv(name_);
  }
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

}  // namespace

TEST(DisplayProbe, UnservedDisplayIsNotReachableAndAListeningOneIs) {
  EnvGuard d("DISPLAY"), w("WAYLAND_DISPLAY"), r("XDG_RUNTIME_DIR");
  unsetenv("WAYLAND_DISPLAY");
  std::string why;
  setenv("DISPLAY", ":7391", 1);  // no server has that number
  EXPECT_FALSE(tarnhold::shell::displayReachable(&why));
  EXPECT_NE(why.find(":7391"), std::string::npos) << why;
  setenv("DISPLAY", "otherhost:10.0", 1);  // not probed
  EXPECT_TRUE(tarnhold::shell::displayReachable());

  // A compositor's socket that listens.
  char dir[] = "/tmp/tarnhold-display-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/wayland-test";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  unsetenv("DISPLAY");
  setenv("XDG_RUNTIME_DIR", dir, 1);
  setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  EXPECT_TRUE(tarnhold::shell::displayReachable());
  close(fd);
  unlink(path.c_str());
  EXPECT_FALSE(tarnhold::shell::displayReachable());
  rmdir(dir);
}
