// End to end: programs on the mounted drive, the workers, the local service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#define START_ENV(env)                                                  \
  E2eEnv env;                                                           \
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse"; \
  ASSERT_TRUE(env.start()) << env.error()

TEST(E2e, LocalChangesReachTheService) {
  START_ENV(env);
  const std::string src = env.drive("../../tmp/src");
  fs::create_directories(src + "/tree/deep/er");
  ASSERT_TRUE(E2eEnv::writeFile(src + "/one.bin", E2eEnv::pattern(1500000, 1)));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/a.txt", "alpha\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/deep/b.txt", "beta\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/deep/er/c.bin", E2eEnv::pattern(70000, 2)));
  ASSERT_EQ(env.sh("cp \"" + src + "/one.bin\" \"" + env.drive("one.bin") + "\""), 0);
  ASSERT_EQ(env.sh("mkdir -p \"" + env.drive("made/with/parents") + "\""), 0);
  ASSERT_EQ(env.sh("rsync -a \"" + src + "/tree\" \"" + env.mountPoint() + "/\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();

  // Rename, move, delete, and an editor's save (a new file renamed over the old one).
  ASSERT_EQ(env.sh("mv \"" + env.drive("one.bin") + "\" \"" + env.drive("renamed.bin") + "\""), 0);
  ASSERT_EQ(env.sh("mv \"" + env.drive("tree/a.txt") + "\" \"" + env.drive("made/with/a.txt") + "\""), 0);
  ASSERT_EQ(env.sh("rm -r \"" + env.drive("tree/deep/er") + "\""), 0);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("tree/deep/.b.txt.swp"), "beta, edited\n"));
  ASSERT_EQ(env.sh("mv \"" + env.drive("tree/deep/.b.txt.swp") + "\" \"" + env.drive("tree/deep/b.txt") + "\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["tree/deep/b.txt"], "beta, edited\n");
  EXPECT_EQ(service.count("tree/deep/er/"), 0u);
  EXPECT_TRUE(service["renamed.bin"] == E2eEnv::pattern(1500000, 1));
}

}  // namespace
}  // namespace tarnhold::e2e
