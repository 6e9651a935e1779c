// Creates whose answers are lost on the way back: the service made the
// folder or stored the file, the client saw only a closed connection. The
// retry must find that item instead of making a second one at a free name
// and renaming the user's item after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int loseAnswer(E2eEnv& env, const std::string& method, const std::string& path) {
  Json::Value v;
  v["method"] = method;
  v["path"] = path;
  v["loseAnswer"] = true;
  return env.admin("faults", v);
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(E2eLostAnswer, CreatesWhoseAnswersWereLostMakeOneItemUnderTheUsersName) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_TRUE(env.start()) << env.error();
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  ASSERT_EQ(loseAnswer(env, "MKCOL", "/zovoda/webdav/e0"), 200);
  ASSERT_EQ(loseAnswer(env, "PUT", "/zovoda/webdav/new.txt"), 200);
  ASSERT_EQ(loseAnswer(env, "PUT", "/zovoda/webdav/empty.txt"), 200);
  ASSERT_TRUE(fs::create_directory(env.drive("e0")));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("new.txt"), "hello\n"));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("empty.txt"), ""));

  // Every fault was used, and each retry took the item it found.
  ASSERT_TRUE(waitUntil([&] { return countOf(env.clientLog(), "the lost create was carried out") >= 3; }, 60s))
      << env.clientLog();
  Json::Value pending;
  ASSERT_EQ(env.admin("faults", Json::Value(Json::objectValue), &pending, "GET"), 200);
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();

  Json::Value state;
  ASSERT_TRUE(env.state(state));
  std::map<std::string, Json::Value> live;
  for (const auto& item : state["items"])
    if (!item["deleted"].asBool() && item["path"].asString().size() > 1) live[item["path"].asString()] = item;
  for (const auto& [path, item] : live) EXPECT_EQ(path.find(" (1)"), std::string::npos) << path;
  ASSERT_TRUE(live.count("/e0"));
  EXPECT_TRUE(live["/e0"]["dir"].asBool());
  ASSERT_TRUE(live.count("/new.txt"));
  EXPECT_EQ(live["/new.txt"]["size"].asInt64(), 6);
  ASSERT_TRUE(live.count("/empty.txt"));
  EXPECT_EQ(live["/empty.txt"]["size"].asInt64(), 0);
  EXPECT_EQ(live.size(), 3u);
  EXPECT_TRUE(fs::is_directory(env.drive("e0")));
  EXPECT_EQ(E2eEnv::readFile(env.drive("new.txt")), "hello\n");
  EXPECT_FALSE(fs::exists(env.drive("e0 (1)")));
  EXPECT_FALSE(fs::exists(env.drive("new (1).txt")));
}

}  // namespace
}  // namespace tarnhold::e2e
