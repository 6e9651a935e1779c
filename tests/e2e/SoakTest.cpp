// Real programs working on the mounted drive while the workers sync; after
// each, the drive's tree and the service's tree must match byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct KeepLog {
  E2eEnv& env;
  ~KeepLog() {
    if (const char* d = std::getenv("SOAK_KEEP_LOG"); d && ::testing::Test::HasFailure())
      E2eEnv::writeFile(std::string(d) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log",
                        env.clientLog());
    Json::Value st;
    if (const char* d = std::getenv("SOAK_KEEP_LOG"); d && ::testing::Test::HasFailure() && env.state(st))
      E2eEnv::writeFile(std::string(d) + "/state.json", st.toStyledString());
  }
};

#define START_ENV_KEEPING_LOG(env)                                                       \
  E2eEnv env;                                                                \
  KeepLog keep##env{env};                                                    \
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse"; \
  ASSERT_TRUE(env.start()) << env.error()

std::string q(const std::string& path) { return "'" + path + "'"; }

bool tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// A tree of many small files and a few larger ones, made outside the drive.
void makeTree(E2eEnv& env, const std::string& root, int files, unsigned seed) {
  for (int i = 0; i < files; ++i) {
    std::string dir = root + "/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3);
    fs::create_directories(dir);
    std::size_t size = i % 50 == 0 ? 300000 : 100 + (i * 37) % 5000;
    ASSERT_TRUE(E2eEnv::writeFile(dir + "/f" + std::to_string(i) + ".txt", E2eEnv::pattern(size, seed + i)));
  }
  (void)env;
}

TEST(E2eSoak, TarExtractThenRsyncWithDelete) {
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  const std::string src = env.scratch("src");
  makeTree(env, src + "/tree", 300, 1);
  ASSERT_EQ(env.sh("tar -C " + q(src) + " -cf " + q(env.scratch("t.tar")) + " tree"), 0);
  ASSERT_EQ(env.sh("mkdir " + q(env.drive("x")) + " && tar -C " + q(env.drive("x")) + " -xf " + q(env.scratch("t.tar"))), 0);
  ASSERT_EQ(env.sh("rsync -a " + q(src + "/tree") + " " + q(env.mountPoint() + "/r/")), 0);
  EXPECT_TRUE(env.waitForTreesEqual(90s)) << env.diff();
  // Changes in the source, then a second rsync that deletes what went away.
  ASSERT_EQ(env.sh("rm -r " + q(src + "/tree/d3") + " && rm " + q(src + "/tree/d1/e2/f8.txt")), 0);
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/d2/e1/f2.txt", "changed\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/new.txt", "new\n"));
  ASSERT_EQ(env.sh("rsync -a --delete " + q(src + "/tree") + " " + q(env.mountPoint() + "/r/")), 0);
  EXPECT_TRUE(env.waitForTreesEqual(90s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["r/tree/d2/e1/f2.txt"], "changed\n");
  EXPECT_EQ(service.count("r/tree/d3/"), 0u);
  EXPECT_EQ(service.count("r/tree/d1/e2/f8.txt"), 0u);
}

TEST(E2eSoak, GitCloneStatusCommitAndGc) {
  if (!tool("git")) GTEST_SKIP() << "git is not installed";
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  // A small repository of our own, cloned into the drive.
  const std::string origin = env.scratch("origin");
  makeTree(env, origin, 60, 5);
  const std::string git = "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main ";
  ASSERT_EQ(env.sh("cd " + q(origin) + " && " + git + "init -q && " + git + "add -A && " + git + "commit -qm one"), 0);
  ASSERT_EQ(env.sh(git + "clone -q " + q(origin) + " " + q(env.drive("repo"))), 0);
  const std::string in = "cd " + q(env.drive("repo")) + " && ";
  ASSERT_EQ(env.sh(in + "test -z \"$(git status --porcelain)\""), 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(E2eEnv::writeFile(env.drive("repo/d1/e1/f1.txt"), "edit " + std::to_string(i) + "\n"));
    ASSERT_EQ(env.sh(in + git + "commit -qam edit" + std::to_string(i)), 0);
  }
  ASSERT_EQ(env.sh(in + "git gc -q && git fsck --no-progress && test -z \"$(git status --porcelain)\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(90s)) << env.diff();
}

TEST(E2eSoak, SqliteTransactions) {
  if (!tool("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  const std::string db = q(env.drive("db.sqlite"));
  ASSERT_EQ(env.sh("sqlite3 " + db + " 'create table t(a integer primary key, b text);'"), 0);
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(env.sh("sqlite3 " + db + " \"begin; insert into t(b) values(hex(randomblob(2000))); update t set b=b||'x' where a%3=0; commit;\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  EXPECT_EQ(env.sh("sqlite3 " + db + " 'pragma integrity_check; select count(*) from t;' | tr '\\n' ' ' | grep -qx 'ok 30 '"), 0);
}

// An editor's save, many times in a row: a temporary file renamed over the
// original. The uploads of one batch must all go to the one service file,
// never make "notes (1).txt" beside it.
TEST(E2eSoak, RepeatedEditorSavesKeepOneFile) {
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(E2eEnv::writeFile(env.drive(".notes.txt.tmp"), "version " + std::to_string(i) + "\n"));
    ASSERT_EQ(::rename(env.drive(".notes.txt.tmp").c_str(), env.drive("notes.txt").c_str()), 0);
  }
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["notes.txt"], "version 39\n");
  EXPECT_EQ(service.count(".notes.txt.tmp"), 0u);
  EXPECT_EQ(service.size(), 1u) << env.diff();
}

TEST(E2eSoak, OverwriteMoveAndRemoveWhileUploading) {
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  constexpr std::size_t kBig = 100 * 1024 * 1024;
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("a.bin"), E2eEnv::pattern(kBig, 11)));
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("b.bin"), E2eEnv::pattern(kBig, 12)));
  // Slow chunks, so that the changes land while the uploads run.
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/", 0, 400, -1, false, 10), 200);
  ASSERT_EQ(env.sh("cp " + q(env.scratch("a.bin")) + " " + q(env.drive("big.bin"))), 0);
  const std::string src = env.scratch("src");
  makeTree(env, src + "/mv", 40, 20);
  makeTree(env, src + "/rm", 40, 40);
  ASSERT_EQ(env.sh("cp -r " + q(src + "/mv") + " " + q(src + "/rm") + " " + q(env.mountPoint())), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(env.sh("cp " + q(env.scratch("b.bin")) + " " + q(env.drive("big.bin"))), 0);
  ASSERT_EQ(env.sh("mv " + q(env.drive("mv")) + " " + q(env.drive("moved"))), 0);
  ASSERT_EQ(env.sh("rm -r " + q(env.drive("rm"))), 0);
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(env.waitForTreesEqual(120s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_TRUE(service["big.bin"] == E2eEnv::pattern(kBig, 12));
  EXPECT_EQ(service.count("rm/"), 0u);
  EXPECT_EQ(service.count("moved/d1/e1/f1.txt"), 1u);
}

TEST(E2eSoak, ServiceChangesWhileAFileIsOpenForWriting) {
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  const std::string first = "from the service\n";
  ASSERT_EQ(env.op("upload", "shared.txt", "", &first), 200);
  ASSERT_TRUE(waitUntil([&] { return E2eEnv::readFile(env.drive("shared.txt")) == first; }, 20s));
  // The drive writes the file through one open descriptor while another
  // device renames a sibling and changes the file itself.
  ASSERT_EQ(env.op("upload", "other.txt", "", &first), 200);
  FILE* f = std::fopen(env.drive("shared.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("written on the drive, part 1\n", f);
  std::fflush(f);
  ASSERT_EQ(env.op("rename", "other.txt", "other2.txt"), 200);
  const std::string second = "changed on the service meanwhile\n";
  ASSERT_EQ(env.op("upload", "shared.txt", "", &second), 200);
  std::this_thread::sleep_for(2s);
  std::fputs("part 2\n", f);
  std::fclose(f);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  Tree drive;
  ASSERT_TRUE(env.driveTree(drive));
  EXPECT_EQ(drive.count("other2.txt"), 1u);
  // The drive's write is never silently lost: it is the file's content, or a copy beside it.
  bool kept = false;
  for (auto& [k, v] : drive) kept = kept || v == "written on the drive, part 1\npart 2\n";
  EXPECT_TRUE(kept) << env.diff();
}

}  // namespace
}  // namespace tarnhold::e2e

namespace tarnhold::e2e {
namespace {

// Another device renames the folder the drive is filling, and changes a
// file the drive is uploading: the drive's files all reach the service,
// under the folder's new name, and both trees agree.
TEST(E2eSoak, ServiceRenamesAFolderWhileTheDriveFillsIt) {
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  ASSERT_EQ(env.op("mkdir", "inbox"), 200);
  ASSERT_TRUE(waitUntil([&] { return fs::is_directory(env.drive("inbox")); }, 20s));
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/", 0, 60, -1, false, 50), 200);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(E2eEnv::writeFile(env.drive("inbox/f" + std::to_string(i) + ".txt"), "file " + std::to_string(i) + "\n"));
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(env.op("rename", "inbox", "inbox2"), 200);
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  int found = 0;
  for (auto& [k, v] : service)
    if (v.rfind("file ", 0) == 0) ++found;
  EXPECT_EQ(found, 20) << env.diff();
}

}  // namespace
}  // namespace tarnhold::e2e

namespace tarnhold::e2e {
namespace {

// A folder removed and made again at the same path (what git gc does to an
// emptied object folder, and git then does again): the new folder's files
// belong to the new folder on the service, never to the binned one.
TEST(E2eSoak, FolderRemovedAndMadeAgainAtTheSamePath) {
  START_ENV_KEEPING_LOG(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  ASSERT_EQ(env.sh("mkdir -p " + q(env.drive("o/ab")) + " && echo one > " + q(env.drive("o/ab/f1"))), 0);
  ASSERT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  // Uploaded, then removed and made again at once.
  ASSERT_EQ(env.sh("rm -r " + q(env.drive("o/ab")) + " && mkdir " + q(env.drive("o/ab")) + " && echo two > " +
                   q(env.drive("o/ab/f2"))),
            0);
  // The same file name again in the new folder (git writes an object again
  // after gc pruned it), and a file removed and written again alone.
  ASSERT_EQ(env.sh("mkdir -p " + q(env.drive("o/ef")) + " && echo old > " + q(env.drive("o/ef/same")) + " && echo old > " +
                   q(env.drive("o/lone"))),
            0);
  ASSERT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  ASSERT_EQ(env.sh("rm -r " + q(env.drive("o/ef")) + " && mkdir " + q(env.drive("o/ef")) + " && echo new > " +
                   q(env.drive("o/ef/same")) + " && rm " + q(env.drive("o/lone")) + " && echo new > " +
                   q(env.drive("o/lone"))),
            0);
  // Not yet uploaded when removed and made again.
  ASSERT_EQ(env.sh("mkdir " + q(env.drive("o/cd")) + " && echo three > " + q(env.drive("o/cd/f3")) + " && rm -r " +
                   q(env.drive("o/cd")) + " && mkdir " + q(env.drive("o/cd")) + " && echo four > " +
                   q(env.drive("o/cd/f4"))),
            0);
  // While the uploads are slow: each round removes and makes again the
  // folders whose files are still on their way.
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/", 0, 400, -1, false, 30), 200);
  for (int round = 0; round < 6; ++round)
    for (int d = 0; d < 4; ++d) {
      const std::string dir = env.drive("s/x" + std::to_string(d));
      std::string cmd = "rm -rf " + q(dir) + " && mkdir -p " + q(dir);
      for (int f = 0; f < 3; ++f)
        cmd += " && echo r" + std::to_string(round) + " > " + q(dir + "/g" + std::to_string(round) + "_" + std::to_string(f));
      ASSERT_EQ(env.sh(cmd), 0);
      std::this_thread::sleep_for(40ms);
    }
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(env.waitForTreesEqual(40s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["s/x2/g5_1"], "r5\n");
  EXPECT_EQ(service["o/ab/f2"], "two\n");
  EXPECT_EQ(service.count("o/ab/f1"), 0u);
  EXPECT_EQ(service["o/cd/f4"], "four\n");
  EXPECT_EQ(service.count("o/cd/f3"), 0u);
  EXPECT_EQ(service["o/ef/same"], "new\n");
  EXPECT_EQ(service["o/lone"], "new\n");
  // The file sent again is the service's file from now on: a later edit
  // replaces it, never adds one beside it.
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("o/lone"), "third\n"));
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["o/lone"], "third\n");
  int lone = 0;
  for (auto& [k, v] : service) lone += k.rfind("o/lone", 0) == 0;
  EXPECT_EQ(lone, 1) << env.diff();
}

}  // namespace
}  // namespace tarnhold::e2e
