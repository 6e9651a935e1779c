// A client killed (SIGKILL) right after programs closed their files: every
// file whose close had returned is on the drive again after the restart,
// with its content, and reaches the service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

// Creates the file, writes the content (none for an empty file) and closes
// it, as a program does: true when every call succeeded.
bool createAndClose(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  return ::close(fd) == 0 && ok;
}

TEST(E2eCrash, FilesClosedRightBeforeASigkillAreKeptAndReachTheService) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_TRUE(env.start()) << env.error();
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  // Uploads are held back, so that the kills find the files still queued.
  ASSERT_EQ(env.fault("PUT", "", 0, 100000, -1, false, 300), 200);
  Tree expected;
  constexpr int kRounds = 3, kFiles = 30;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "r" + std::to_string(round) + "-" + std::to_string(i) + (i % 3 == 0 ? ".empty" : ".txt");
      std::string content = i % 3 == 0 ? "" : "round " + std::to_string(round) + ", file " + std::to_string(i) + "\n";
      ASSERT_TRUE(createAndClose(env.drive(name), content)) << name;
      expected[name] = content;
    }
    // The kill follows the last close at once: its release may not have
    // reached the client yet.
    env.killClient();
    ASSERT_TRUE(env.startClient()) << env.error();
    Tree drive;
    ASSERT_TRUE(env.driveTree(drive));
    EXPECT_EQ(drive, expected) << "after round " << round;
  }
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service, expected);
  EXPECT_EQ(env.client().countLines("MSG 32785 "), 0);
}

// A start right after a SIGKILL finds the dead mount still there (nobody
// cleared it) and the kernel still holding the root's attributes: it takes
// the dead mount down and mounts, every time.
TEST(E2eCrash, AStartRightAfterASigkillMountsOverTheDeadMount) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_TRUE(env.start()) << env.error();
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("kept.txt"), "kept"));
  for (int round = 0; round < 3; ++round) {
    struct stat st;
    ASSERT_EQ(::stat(env.mountPoint().c_str(), &st), 0);
    env.client().kill(SIGKILL);
    ASSERT_TRUE(env.startClient()) << env.error() << " in round " << round;
    EXPECT_EQ(E2eEnv::readFile(env.drive("kept.txt")), "kept") << round;
  }
  EXPECT_EQ(env.clientLog().find("already a mount point"), std::string::npos);
}

}  // namespace
}  // namespace tarnhold::e2e
