/*
 * Tells from the environment whether a desktop is there, tests display sockets by connecting to
 * them, and starts other programs. The launchers use posix_spawnp with an argument vector, so no
 * shell parses the text, and the child gets this process's environment. A started child must be
 * collected with waitpid or it stays a zombie: the launchers that return at once leave that to a
 * detached thread, while runAndWait does it in the caller's thread.
 */
#include "platform/shell/Shell.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tarnhold::shell {
namespace {
// A variable that is set but empty counts as not set.
bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Connects to a Unix socket (a leading '\0' names an abstract one).
bool canConnect(const std::string& path) {
  sockaddr_un addr{};
  // The bound keeps the memcpy below inside sun_path; a path exactly as long as the array is
  // refused too.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // The length must cover exactly the bytes of the path: in an abstract name trailing zeros count,
  // so passing sizeof addr would name a different socket.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool displayReachable(std::string* why) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) {
    // A value with a leading '/' is the whole socket path, any other is a name below
    // XDG_RUNTIME_DIR. When the connection fails, DISPLAY still gets its turn.
    std::string path = wayland[0] == '/' ? wayland : std::string(envSet("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "") + "/" + wayland;
    if (canConnect(path)) return true;
  }
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    std::string d = display;
    std::string host = d.substr(0, d.find(':'));
    if (d.find(':') == std::string::npos) {
      if (why) *why = "DISPLAY=" + d + " is not a display name";
      return false;
    }
    // A display on another host (ssh forwarding, for one) is not probed here.
    if (!host.empty() && host != "unix") return true;
    // The screen after the dot is no part of the socket name: ":1.0" gives "1" and so
    // /tmp/.X11-unix/X1.
    std::string number = d.substr(d.find(':') + 1);
    number = number.substr(0, number.find('.'));
    std::string path = "/tmp/.X11-unix/X" + number;
    if (canConnect(std::string(1, '\0') + path) || canConnect(path)) return true;
    if (why) *why = "no X server answers at DISPLAY=" + d;
    return false;
  }
  if (why) *why = wayland && *wayland ? std::string("no Wayland compositor answers at WAYLAND_DISPLAY=") + wayland
                                      : "no display is set";
  return false;
}

bool hasDesktop() { return !isHeadless(); }

bool isHeadless() {
  const char* h = std::getenv("TARNHOLD_HEADLESS");
  if (h && std::strcmp(h, "1") == 0) return true;
  return !envSet("DISPLAY") && !envSet("WAYLAND_DISPLAY");
}

bool openWithDesktop(const std::string& target) {
  if (isHeadless() || target.empty()) return false;
  // "--" is not understood by xdg-open; a target starting with "-" is made a
  // path so that it can never be taken for an option.
  std::string arg = target[0] == '-' ? "./" + target : target;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // Reap it in the background; xdg-open returns once the handler is started.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool startDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With a session of its own the child has no controlling terminal and is not hit by signals sent
  // to this process's group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

int runAndWait(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by SIGKILL (9) gives 128 + 9 = 137, the convention shells use.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tarnhold::shell
