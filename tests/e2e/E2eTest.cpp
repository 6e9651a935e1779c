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
  const std::string src = env.scratch("src");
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

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

TEST(E2e, ServiceChangesReachTheDriveThroughNotification) {
  START_ENV(env);
  const std::string one = "first version\n", two = E2eEnv::pattern(700000, 3);
  // New files and folders made by another device.
  ASSERT_EQ(env.op("mkdir", "docs"), 200);
  ASSERT_EQ(env.op("mkdir", "docs/sub"), 200);
  ASSERT_EQ(env.op("upload", "docs/a.txt", "", &one), 200);
  ASSERT_EQ(env.op("upload", "docs/sub/b.bin", "", &two), 200);
  ASSERT_EQ(env.op("upload", "top.txt", "", &one), 200);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(env.waitForTreesEqual(15s)) << env.diff();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // Changed, renamed, moved and deleted.
  const std::string changed = "second version, longer than the first\n";
  ASSERT_EQ(env.op("upload", "docs/a.txt", "", &changed), 200);
  ASSERT_EQ(env.op("rename", "top.txt", "renamed.txt"), 200);
  ASSERT_EQ(env.op("move", "docs/sub/b.bin", "moved.bin"), 200);
  ASSERT_EQ(env.op("mkdir", "gone"), 200);
  ASSERT_EQ(env.op("upload", "gone/x.txt", "", &one), 200);
  EXPECT_TRUE(env.waitForTreesEqual(15s)) << env.diff();
  ASSERT_EQ(env.op("delete", "gone"), 200);
  ASSERT_EQ(env.op("rename", "docs/sub", "docs/sub2"), 200);
  EXPECT_TRUE(env.waitForTreesEqual(15s)) << env.diff();
  EXPECT_EQ(E2eEnv::readFile(env.drive("docs/a.txt")), changed);
  EXPECT_FALSE(std::filesystem::exists(env.drive("gone")));
  // The notification channel named the changed folders.
  EXPECT_NE(env.clientLog().find("CNotifyThread::ReqAndResp(): resp: id:"), std::string::npos);
}

TEST(E2e, ANeverDownloadedFileReadsWithCat) {
  START_ENV(env);
  const std::string content = E2eEnv::pattern(3 * 1024 * 1024 + 17, 4);
  ASSERT_EQ(env.op("upload", "big.bin", "", &content), 200);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(env.drive("big.bin")); }, 15s));
  // cat copies what it reads; the read waits for the download.
  std::string out = env.scratch("cat.out");
  ASSERT_EQ(env.sh("cat \"" + env.drive("big.bin") + "\" > \"" + out + "\""), 0);
  EXPECT_TRUE(E2eEnv::readFile(out) == content);
}

TEST(E2e, RefusedLoginsEndEachWorkerOnceAndLoseNothing) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  // The download worker meets its 401 on a GET.
  const std::string remote = "made elsewhere\n";
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/remote.txt", 401, 1), 200);
  ASSERT_EQ(env.op("upload", "remote.txt", "", &remote), 200);
  ASSERT_TRUE(env.client().waitForLine("MSG 32868 ", 15s));
  // Then every login is refused: the refresh and upload workers meet it.
  Json::Value refuse;
  refuse["refuseLogin"] = true;
  ASSERT_EQ(env.admin(std::string("users/") + E2eEnv::kUser, refuse), 200);
  const std::string local = E2eEnv::pattern(200000, 5);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("local.bin"), local));
  // A change elsewhere makes the waiting poll name a folder to refresh.
  ASSERT_EQ(env.op("mkdir", "elsewhere"), 200);
  ASSERT_TRUE(waitUntil([&] { return env.client().countLines("MSG 32868 ") >= 3; }, 20s));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(env.client().countLines("MSG 32868 "), 3);  // once per worker
  for (auto& line : env.client().lines())
    if (line.rfind("MSG 32868 ", 0) == 0) {
      EXPECT_EQ(line.substr(line.rfind(' ')), " 0") << line;
    }
  // Nothing is lost locally; once logins work again, a restart sends it.
  EXPECT_TRUE(E2eEnv::readFile(env.drive("local.bin")) == local);
  refuse["refuseLogin"] = false;
  ASSERT_EQ(env.admin(std::string("users/") + E2eEnv::kUser, refuse), 200);
  ASSERT_TRUE(env.stopClient());
  ASSERT_TRUE(env.startClient()) << env.error();
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  EXPECT_TRUE(E2eEnv::readFile(env.drive("remote.txt")) == remote);
}

}  // namespace
}  // namespace tarnhold::e2e
