// The first look at a fresh mount: a folder whose listing from the service
// has not arrived yet is not empty, it is not known yet. A program started
// right after the mount (a file manager, rsync --delete to a backup) must
// see every entry, not an empty folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

// The names a readdir of the folder shows; *ok false when it failed.
std::set<std::string> listOnce(const std::string& folder, bool* ok) {
  std::set<std::string> names;
  *ok = false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  *ok = true;
  return names;
}

int fill(E2eEnv& env, const std::string& path, int count) {
  Json::Value v;
  v["user"] = E2eEnv::kUser;
  v["op"] = "fill";
  v["path"] = path;
  v["count"] = count;
  return env.admin("ops", v);
}

// Every listing is answered seconds late: the drive is mounted, and the
// programs below look at it, while the first ones are still on their way.
void holdListingsBack(E2eEnv& env, int delayMs) {
  Json::Value fault;
  fault["method"] = "PROPFIND";
  fault["path"] = "/zovoda/webdav/";
  fault["answerDelayMs"] = delayMs;
  fault["count"] = 50;
  ASSERT_EQ(env.admin("faults", fault), 200);
}

TEST(FirstListing, TheFirstLookAtAFreshMountShowsEveryEntry) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_TRUE(env.startService()) << env.error();
  const int kFiles = 2000;
  ASSERT_EQ(fill(env, "big", kFiles), 200);
  ASSERT_EQ(env.op("mkdir", "deep"), 200);
  const std::string content = "below a folder not listed yet";
  ASSERT_EQ(env.op("upload", "deep/a.txt", "", &content), 200);
  holdListingsBack(env, 2000);
  ASSERT_TRUE(env.startClient()) << env.error();

  bool ok = false;
  std::set<std::string> root = listOnce(env.mountPoint(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(root, (std::set<std::string>{"big", "deep"}));
  std::set<std::string> big = listOnce(env.drive("big"), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(big.size(), static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(big.count("f1") && big.count("f2000"));
  // A look-up of a name, with no readdir before it, waits as well.
  EXPECT_EQ(E2eEnv::readFile(env.drive("deep/a.txt")), content);
}

// While the service does not answer, the wait is not made: the store's
// content (nothing yet) is the answer, at once rather than after the
// request time limit.
TEST(FirstListing, AServiceThatDoesNotAnswerIsNotWaitedFor) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  env.addIni("[NetworkInfo]\nRequestTimeLimit=600\n");
  ASSERT_TRUE(env.startService()) << env.error();
  ASSERT_EQ(env.op("mkdir", "d"), 200);
  ASSERT_EQ(env.fault("PROPFIND", "/zovoda/webdav/", 503, 1000), 200);
  ASSERT_TRUE(env.startClient()) << env.error();
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  std::set<std::string> root = listOnce(env.mountPoint(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(root.empty());
  // Far below the 600 s a listing may take: the wait ended with the first
  // failed answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300s);
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(waitUntil([&] { return listOnce(env.mountPoint(), &ok).count("d") == 1; }, 120s));
}

}  // namespace
}  // namespace tarnhold::e2e
