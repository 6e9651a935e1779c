// The upload queue under create, remove and recreate in every order: every
// file closed on the drive reaches the service, and no entry holds up the
// ones behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#define START_ENV(env)                                                       \
  E2eEnv env;                                                                \
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse"; \
  ASSERT_TRUE(env.start()) << env.error()

std::string q(const std::string& path) { return "'" + path + "'"; }

// Holds the upload worker in the PUT of one file until released, so that
// everything the test does meanwhile is queued behind it, whatever the load.
void holdUploads(E2eEnv& env) {
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/hold.txt", 0, 1, -1, false, 4000), 200);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("hold.txt"), "hold\n"));
  ASSERT_TRUE(waitUntil([&] { return env.clientLog().find("call PUT " + env.baseUrl() + "zovoda/webdav/hold.txt.") !=
                                     std::string::npos; },
                        20s));
}

TEST(E2eQueue, RemovedAndRecreatedUnderAnotherKindBeforeTheUploadRan) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  holdUploads(env);
  const std::string m = env.mountPoint();
  // A folder, then a file of its name; the same with a child inside; a
  // file, then a folder of its name with a child; a file written twice
  // around a removal.
  ASSERT_EQ(env.sh("cd " + q(m) + " && mkdir d && rmdir d && echo keepme > d"), 0);
  ASSERT_EQ(env.sh("cd " + q(m) + " && mkdir e && echo x > e/f && rm e/f && rmdir e && echo y > e"), 0);
  ASSERT_EQ(env.sh("cd " + q(m) + " && echo x > g && rm g && mkdir g && echo inner > g/i"), 0);
  ASSERT_EQ(env.sh("cd " + q(m) + " && echo a > h && rm h && echo b > h && echo after > after.txt"), 0);
  EXPECT_TRUE(env.waitForTreesEqual(40s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["d"], "keepme\n");
  EXPECT_EQ(service["e"], "y\n");
  EXPECT_EQ(service["g/i"], "inner\n");
  EXPECT_EQ(service["h"], "b\n");
  EXPECT_EQ(service["after.txt"], "after\n");
  // Nothing was reported as impossible to upload.
  EXPECT_EQ(env.client().countLines("MSG 32785 "), 0);
}

// A folder whose creation the service refused once is queued again behind
// its own files: they wait behind it, not in front of everything.
TEST(E2eQueue, FilesOfAFolderQueuedAgainDoNotStopTheQueue) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  holdUploads(env);
  ASSERT_EQ(env.fault("MKCOL", "/zovoda/webdav/q", 409, 1), 200);
  const std::string m = env.mountPoint();
  ASSERT_EQ(env.sh("cd " + q(m) + " && mkdir q && echo a > q/a && echo b > q/b && echo later > later.txt"), 0);
  EXPECT_TRUE(env.waitForTreesEqual(40s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["q/a"], "a\n");
  EXPECT_EQ(service["q/b"], "b\n");
  EXPECT_EQ(service["later.txt"], "later\n");
  EXPECT_EQ(env.client().countLines("MSG 32785 "), 0);
}

}  // namespace
}  // namespace tarnhold::e2e
