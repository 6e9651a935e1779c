// A change notified while a listing of its folder is on its way: the answer
// was made before the change, so only another listing brings it. Storage
// accounts have no periodic re-listing; a lost refresh leaves the item
// missing from the drive until something else lists the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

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

// How many lines of the client's log hold every one of the texts.
int logLinesWith(E2eEnv& env, const std::vector<std::string>& texts) {
  std::istringstream log(env.clientLog());
  int n = 0;
  for (std::string line; std::getline(log, line);) {
    bool all = true;
    for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
    n += all ? 1 : 0;
  }
  return n;
}

// The drive's own changes, carried out on the service and recorded while
// a listing of their folder that was answered before them is on its way.
// Applied as it is, that listing would remove what was just made and undo
// the rename, the move and the delete.
TEST(ListingRace, AListingAnsweredBeforeTheDrivesOwnChangesUndoesNone) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_TRUE(env.start()) << env.error();
  const std::string m = "to rename", mv = "to move", d = "to delete";
  ASSERT_EQ(env.op("mkdir", "x"), 200);
  ASSERT_EQ(env.op("mkdir", "y"), 200);
  ASSERT_EQ(env.op("upload", "x/m.txt", "", &m), 200);
  ASSERT_EQ(env.op("upload", "x/mv.txt", "", &mv), 200);
  ASSERT_EQ(env.op("upload", "x/d.txt", "", &d), 200);
  ASSERT_TRUE(waitUntil(
      [&] {
        return E2eEnv::readFile(env.drive("x/m.txt")) == m && E2eEnv::readFile(env.drive("x/mv.txt")) == mv &&
               E2eEnv::readFile(env.drive("x/d.txt")) == d && exists(env.drive("y"));
      },
      30s));
  ASSERT_TRUE(env.waitForTreesEqual(30s)) << env.diff();

  // The next two listings of x are answered as x is when they arrive, 8 s
  // later: the second one, asked for as the first answer is applied, keeps
  // the drive as that first answer left it for seconds.
  const std::vector<std::string> answerOfX{"called PROPFIND ret=207", "/zovoda/webdav/x/."};
  const int answersBefore = logLinesWith(env, answerOfX);
  Json::Value fault;
  fault["method"] = "PROPFIND";
  fault["path"] = "/zovoda/webdav/x/";
  fault["answerDelayMs"] = 8000;
  fault["count"] = 2;
  ASSERT_EQ(env.admin("faults", fault), 200);
  ASSERT_EQ(env.op("mkdir", "x/a"), 200);
  ASSERT_TRUE(waitUntil(
      [&] {
        Json::Value pending;
        return env.admin("faults", Json::Value(Json::objectValue), &pending, "GET") == 200 && pending.size() == 1 &&
               pending[0]["count"].asInt() == 1;
      },
      20s))
      << "x was not listed";
  const auto listed = std::chrono::steady_clock::now();  // its answer comes 8 s after it arrived

  ASSERT_EQ(::mkdir(env.drive("x/new").c_str(), 0755), 0);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("x/new/f.txt"), "in the new folder"));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("x/g.txt"), "new file"));
  ASSERT_EQ(std::rename(env.drive("x/m.txt").c_str(), env.drive("x/m2.txt").c_str()), 0);
  ASSERT_EQ(std::rename(env.drive("x/mv.txt").c_str(), env.drive("y/mv.txt").c_str()), 0);
  ASSERT_EQ(::unlink(env.drive("x/d.txt").c_str()), 0);
  const Tree wanted{{"x/", ""},          {"x/a/", ""},          {"x/new/", ""}, {"x/new/f.txt", "in the new folder"},
                    {"x/g.txt", "new file"}, {"x/m2.txt", m}, {"y/", ""},     {"y/mv.txt", mv}};
  // Every change is on the service (and recorded by the client) before the
  // listing's answer arrives.
  ASSERT_TRUE(waitUntil(
      [&] {
        Tree service;
        return env.serviceTree(service) && service == wanted &&
               logLinesWith(env, {"CUploadThread", "called DELETE ret=2"}) >= 1;
      },
      std::chrono::milliseconds(6000)))
      << "the drive's changes did not reach the service within 6 s: the test cannot say anything";
  ASSERT_LT(std::chrono::steady_clock::now() - listed, 7s) << "too slow to reach the service before the answer";
  ASSERT_EQ(logLinesWith(env, answerOfX), answersBefore) << "answered too early";

  // The answer arrives; from then on the drive never shows the old state.
  ASSERT_TRUE(waitUntil([&] { return logLinesWith(env, answerOfX) > answersBefore; }, 30s));
  auto driveAsWanted = [&] {
    return exists(env.drive("x/new")) && E2eEnv::readFile(env.drive("x/new/f.txt")) == "in the new folder" &&
           E2eEnv::readFile(env.drive("x/g.txt")) == "new file" && exists(env.drive("x/m2.txt")) &&
           !exists(env.drive("x/m.txt")) && exists(env.drive("y/mv.txt")) && !exists(env.drive("x/mv.txt")) &&
           !exists(env.drive("x/d.txt"));
  };
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(driveAsWanted()) << "a listing older than the drive's changes undid one of them";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  EXPECT_TRUE(driveAsWanted());
}

}  // namespace
}  // namespace tarnhold::e2e
