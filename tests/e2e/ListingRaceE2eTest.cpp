// A change notified while a listing of its folder is on its way: the answer
// was made before the change, so only another listing brings it. Storage
// accounts have no periodic re-listing; a lost refresh leaves the item
// missing from the drive until something else lists the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int pendingFaults(E2eEnv& env) {
  Json::Value pending;
  if (env.admin("faults", Json::Value(Json::objectValue), &pending, "GET") != 200) return -1;
  return static_cast<int>(pending.size());
}

TEST(ListingRace, AChangeNotifiedWhileItsFolderIsBeingListedShows) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_TRUE(env.start()) << env.error();
  // Folders only: no transfer worker wakes, so none of them queues the
  // roots again when it falls idle (which would list x once more anyway).
  ASSERT_EQ(env.op("mkdir", "x"), 200);
  ASSERT_EQ(env.op("mkdir", "x/seed"), 200);
  ASSERT_TRUE(waitUntil([&] { return exists(env.drive("x/seed")); }, 20s));
  // The upload and download workers queue the roots once, when they first
  // fall idle after the start.
  auto idleRelists = [&] {
    const std::string log = env.clientLog(), mark = "waitCacheFileStateChanged(): setAccountPropFindRecode.";
    int n = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(waitUntil([&] { return idleRelists() >= 2; }, 20s));

  // The next listing of x is answered as x is when it arrives, and reaches
  // the client seconds later.
  Json::Value fault;
  fault["method"] = "PROPFIND";
  fault["path"] = "/zovoda/webdav/x/";
  fault["answerDelayMs"] = 4000;
  ASSERT_EQ(env.admin("faults", fault), 200);
  ASSERT_EQ(env.op("mkdir", "x/a"), 200);
  ASSERT_TRUE(waitUntil([&] { return pendingFaults(env) == 0; }, 20s)) << "x was not listed";
  // Made (and notified) while that answer is on its way, without it.
  ASSERT_EQ(env.op("mkdir", "x/b"), 200);

  EXPECT_TRUE(waitUntil([&] { return exists(env.drive("x/a")); }, 20s));
  EXPECT_TRUE(waitUntil([&] { return exists(env.drive("x/b")); }, 20s));
  EXPECT_EQ(idleRelists(), 2);
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
}

}  // namespace
}  // namespace tarnhold::e2e
