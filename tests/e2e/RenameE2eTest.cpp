// Renames on the drive as the service sees them, and work that starts the
// moment the drive appears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#define START_ENV(env)                                                       \
  E2eEnv env;                                                                \
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse"; \
  ASSERT_TRUE(env.start()) << env.error()

// The service's item at a path (live ones only), or a null value.
Json::Value itemAt(E2eEnv& env, const std::string& path) {
  Json::Value st;
  if (!env.state(st)) return Json::Value();
  for (const Json::Value& item : st["items"])
    if (item["path"].asString() == path && !item["deleted"].asBool()) return item;
  return Json::Value();
}

int binnedItems(E2eEnv& env) {
  Json::Value st;
  if (!env.state(st)) return -1;
  int n = 0;
  for (const Json::Value& item : st["items"]) n += item["deleted"].asBool() ? 1 : 0;
  return n;
}

TEST(E2eRenames, RenamesAreMovesOnTheServiceThatKeepTheFile) {
  START_ENV(env);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("Mixed.txt"), "first\n"));
  ASSERT_EQ(env.sh("mkdir \"" + env.drive("dir") + "\""), 0);
  ASSERT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value original = itemAt(env, "/Mixed.txt");
  ASSERT_FALSE(original.isNull());
  const Json::Value folder = itemAt(env, "/dir");
  ASSERT_FALSE(folder.isNull());

  // A rename, a move into a folder, a change of letter case only, of a file
  // and of a folder: each keeps the service's item (no new file, nothing binned).
  ASSERT_EQ(env.sh("mv \"" + env.drive("Mixed.txt") + "\" \"" + env.drive("renamed.txt") + "\" && mv \"" +
                   env.drive("renamed.txt") + "\" \"" + env.drive("dir/Mixed.txt") + "\" && mv \"" +
                   env.drive("dir/Mixed.txt") + "\" \"" + env.drive("dir/MIXED.txt") + "\" && mv -T \"" +
                   env.drive("dir") + "\" \"" + env.drive("DIR") + "\""),
            0);
  ASSERT_TRUE(waitUntil([&] { return !itemAt(env, "/DIR/MIXED.txt").isNull(); }, 20s));
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value moved = itemAt(env, "/DIR/MIXED.txt");
  EXPECT_EQ(moved["id"], original["id"]);
  EXPECT_EQ(moved["versions"], original["versions"]);
  EXPECT_EQ(itemAt(env, "/DIR")["id"], folder["id"]);
  EXPECT_EQ(binnedItems(env), 0);
  const std::string log = env.clientLog();
  EXPECT_EQ(log.find("call PUT " + env.baseUrl() + "zovoda/webdav/renamed.txt"), std::string::npos);
  EXPECT_EQ(log.find("call PUT " + env.baseUrl() + "zovoda/webdav/DIR/MIXED.txt"), std::string::npos);

  // Later listings of the folder (another device adds a file) keep the new case.
  const std::string other = "other\n";
  ASSERT_EQ(env.op("upload", "DIR/other.txt", "", &other), 200);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(env.drive("DIR/other.txt")); }, 20s));
  ASSERT_EQ(env.op("upload", "top.txt", "", &other), 200);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(env.drive("top.txt")); }, 20s));
  std::set<std::string> names, top;
  for (auto& e : fs::directory_iterator(env.drive("DIR"))) names.insert(e.path().filename());
  for (auto& e : fs::directory_iterator(env.mountPoint())) top.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"MIXED.txt", "other.txt"}));
  EXPECT_TRUE(top.count("DIR") == 1 && top.count("dir") == 0);

  // An editor's save (a new file renamed over the old one) still sends the
  // new content, as a new version of the same item.
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("DIR/.MIXED.txt.swp"), "second\n"));
  ASSERT_EQ(env.sh("mv -f \"" + env.drive("DIR/.MIXED.txt.swp") + "\" \"" + env.drive("DIR/MIXED.txt") + "\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value saved = itemAt(env, "/DIR/MIXED.txt");
  EXPECT_EQ(saved["id"], original["id"]);
  EXPECT_EQ(saved["versions"].size(), original["versions"].size() + 1);
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["DIR/MIXED.txt"], "second\n");
}

// A program that starts writing as soon as the drive appears (before the
// first listing of the root is in) loses nothing.
TEST(E2eRenames, AnUntarStartedAtOnceAfterTheMount) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  const std::string src = env.scratch("src");
  fs::create_directories(src + "/inc/sub");
  ASSERT_TRUE(E2eEnv::writeFile(src + "/inc/a.h", "a\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/inc/sub/b.h", "b\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/top.txt", "top\n"));
  ASSERT_EQ(env.sh("tar -cf \"" + env.scratch("t.tar") + "\" -C \"" + src + "\" ."), 0);
  ASSERT_TRUE(env.startService()) << env.error();
  for (int round = 0; round < 2; ++round) {
    // The listings of the root come in late: the drive is served before.
    ASSERT_EQ(env.fault("PROPFIND", "/zovoda/webdav/", 0, 3, -1, false, 3000), 200);
    ASSERT_TRUE(env.startClient()) << env.error();
    const std::string into = env.drive("x" + std::to_string(round));
    EXPECT_EQ(env.sh("mkdir \"" + into + "\" && tar -xf \"" + env.scratch("t.tar") + "\" -C \"" + into + "\""), 0)
        << round;
    EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
    ASSERT_TRUE(env.stopClient());
  }
}

}  // namespace
}  // namespace tarnhold::e2e
