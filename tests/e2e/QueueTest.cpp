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
  // The same through a rename onto the removed name (an editor's save).
  ASSERT_EQ(env.sh("cd " + q(m) + " && mkdir r && rmdir r && echo renamed > r.tmp && mv r.tmp r"), 0);
  ASSERT_EQ(env.sh("cd " + q(m) + " && echo a > s && rm s && echo saved > s.tmp && mv s.tmp s"), 0);
  EXPECT_TRUE(env.waitForTreesEqual(40s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["d"], "keepme\n");
  EXPECT_EQ(service["e"], "y\n");
  EXPECT_EQ(service["g/i"], "inner\n");
  EXPECT_EQ(service["h"], "b\n");
  EXPECT_EQ(service["after.txt"], "after\n");
  EXPECT_EQ(service["r"], "renamed\n");
  EXPECT_EQ(service["s"], "saved\n");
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

// What build tools, version control and unpackers do: the whole tree
// removed and made again while the uploads of the previous one still run.
TEST(E2eQueue, TreesRemovedAndMadeAgainWhileTheirUploadsRun) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  const std::string src = env.scratch("proj");
  for (int i = 0; i < 30; ++i) {
    const std::string dir = src + (i % 3 == 0 ? "/inc" : i % 3 == 1 ? "/src/core" : "/lib/a/b");
    fs::create_directories(dir);
    ASSERT_TRUE(E2eEnv::writeFile(dir + "/f" + std::to_string(i), E2eEnv::pattern(200 + i * 97, i)));
  }
  ASSERT_EQ(env.sh("tar -C " + q(env.scratch("")) + " -cf " + q(env.scratch("t.tar")) + " proj"), 0);
  // Slow uploads keep the previous round's jobs queued and in flight.
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/", 0, 400, -1, false, 20), 200);
  ASSERT_EQ(env.fault("MKCOL", "/zovoda/webdav/", 0, 100, -1, false, 20), 200);
  const std::string m = env.mountPoint();
  for (int round = 0; round < 4; ++round) {
    const std::string r = std::to_string(round);
    ASSERT_EQ(env.sh("cd " + q(m) + " && rm -rf build && mkdir build && tar -C build -xf " + q(env.scratch("t.tar")) +
                     " && echo " + r + " > build/proj/round.txt"),
              0)
        << "round " << round;
    ASSERT_EQ(env.sh("cd " + q(m) + " && rm -rf out && mkdir -p out/inc && cp build/proj/inc/* out/inc/ && "
                     "echo " + r + " > out/inc/round.h"),
              0)
        << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(env.waitForTreesEqual(90s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["build/proj/round.txt"], "3\n");
  EXPECT_EQ(service["out/inc/round.h"], "3\n");
  EXPECT_TRUE(service["build/proj/lib/a/b/f29"] == E2eEnv::pattern(200 + 29 * 97, 29));
  EXPECT_EQ(env.client().countLines("MSG 32785 "), 0);
}

}  // namespace
}  // namespace tarnhold::e2e
