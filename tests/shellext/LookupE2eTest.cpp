// The lookup against a store written by the real client: files written on
// the drive and uploaded, uploads held back by the service, a file made by
// another device and never opened here, a file deleted on the drive, and
// public links recorded for two files.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/shellext/ShellExtFixture.h"

namespace tarnhold::shellext::testing {
namespace {

using e2e::E2eEnv;

TEST_F(ShellExtE2e, OverlayClassesOfEveryKindOfItem) {
  ASSERT_TRUE(std::filesystem::create_directories(env.drive("docs")));
  ASSERT_TRUE(std::filesystem::create_directories(env.drive("deep/sub")));
  for (const char* f : {"top.txt", "it's.txt", "docs/a.txt", "gone.txt", "deep/sub/g.txt"})
    ASSERT_TRUE(E2eEnv::writeFile(env.drive(f), "content"));
  ASSERT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  // Made by another device; its content cannot come down (the client
  // fetches new files by itself), so it stays not local.
  ASSERT_EQ(200, env.fault("GET", "/zovoda/webdav/remote.txt", 503, 100000));
  const std::string remote = "made elsewhere";
  ASSERT_EQ(200, env.op("upload", "/remote.txt", "", &remote));
  ASSERT_TRUE(waitForRecord("K:\\remote.txt"));
  ASSERT_EQ(0, ::unlink(env.drive("gone.txt").c_str()));
  // From here on every upload is refused: what is written stays pending.
  ASSERT_EQ(200, env.fault("PUT", "/zovoda/webdav/", 503, 100000));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("docs/pending.txt"), "pending"));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("deep/sub/p.txt"), "pending"));
  ASSERT_TRUE(waitForRecord("K:\\deep\\sub\\p.txt"));
  ASSERT_TRUE(setSharingFlag("a.txt", "S"));
  ASSERT_TRUE(setSharingFlag("pending.txt", "S"));

  struct Row {
    const char* what;
    std::string path;
    unsigned attributes;
    unsigned expected;
  };
  const unsigned dir = kAttributeDirectory, file = kAttributeNormal;
  const Row rows[] = {
      {"a folder on a local disk letter", "C:\\Users", dir, 0},
      {"a letter of no account", "L:\\docs", dir, 0},
      {"the account's letter in lower case", "k:\\docs", dir, 0},
      {"the drive root without attributes", "K:\\", 0, 0},
      // Its direct child remote.txt is waiting for its download.
      {"the drive root with attributes", "K:\\", dir, bit(kOverlayPending)},
      {"an uploaded file", "K:\\top.txt", file, bit(kOverlaySynced)},
      {"a name with a quote", "K:\\it's.txt", file, bit(kOverlaySynced)},
      {"a folder whose direct child is pending", "K:\\docs", dir, bit(kOverlayPending)},
      {"a folder whose grandchild is pending", "K:\\deep", dir, bit(kOverlaySynced)},
      {"the grandchild's folder", "K:\\deep\\sub", dir, bit(kOverlayPending)},
      {"a file whose upload is pending", "K:\\deep\\sub\\p.txt", file, bit(kOverlayPending)},
      {"a file never opened here", "K:\\remote.txt", file, bit(kOverlayPending)},
      {"a path differing in letter case", "K:\\DOCS\\a.txt", file, 0},
      {"a name differing in letter case", "K:\\Top.txt", file, 0},
      {"a shared uploaded file", "K:\\docs\\a.txt", file, bit(kOverlayShared)},
      {"a shared pending file", "K:\\docs\\pending.txt", file, bit(kOverlaySharedPending)},
      {"a file deleted on the drive", "K:\\gone.txt", file, bit(kOverlayDeleted) | bit(kOverlaySynced)},
      {"a name that does not exist", "K:\\docs\\none.txt", file, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.expected, waitForMask(r.path, r.attributes, r.expected)) << r.path;
    // isMemberOf of each class gives the same answer as the mask.
    for (int k = 0; k < kOverlayCount; ++k)
      EXPECT_EQ(((r.expected >> k) & 1u) != 0, lookup->isMemberOf(r.path, r.attributes, k)) << r.path << " class " << k;
  }

  // Items on local letters and drive roots without attributes are decided
  // without a statement.
  std::uint64_t before = db->statementCount();
  EXPECT_EQ(0u, lookup->overlaysOf("C:\\Users", dir));
  EXPECT_EQ(0u, lookup->overlaysOf("G:\\x", file));
  EXPECT_EQ(0u, lookup->overlaysOf("K:\\", 0));
  EXPECT_EQ(before, db->statementCount());

  // Something is deleted, and drive K is a storage account's.
  EXPECT_FALSE(lookup->noDeletedRecords());
  EXPECT_TRUE(lookup->isStorageDrive("K:\\docs"));
  EXPECT_FALSE(lookup->isStorageDrive("L:\\docs"));
  env.clearFaults();
}

// A file below a pinned folder gets the "kept offline" emblem once its
// content is here; not one still to be fetched, not the folder, not a file
// outside; and nothing while the database has no pins at all.
TEST_F(ShellExtE2e, AFileKeptOfflineIsToldOnceItsContentIsHere) {
  ASSERT_TRUE(std::filesystem::create_directories(env.drive("docs/sub")));
  for (const char* f : {"top.txt", "docs/here.txt", "docs/sub/deep.txt"})
    ASSERT_TRUE(E2eEnv::writeFile(env.drive(f), "content"));
  ASSERT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  ASSERT_EQ(200, env.fault("GET", "/zovoda/webdav/docs/remote.txt", 503, 100000));
  const std::string remote = "made elsewhere";
  ASSERT_EQ(200, env.op("upload", "/docs/remote.txt", "", &remote));
  ASSERT_TRUE(waitForRecord("K:\\docs\\remote.txt"));
  const unsigned dir = kAttributeDirectory, file = kAttributeNormal;
  bool kept = true;
  EXPECT_EQ(bit(kOverlaySynced), lookup->overlaysOf("K:\\docs\\here.txt", file, &kept));
  EXPECT_FALSE(kept) << "no pins yet: the table is not even there";

  FileInfoId docs = 0;
  ASSERT_TRUE(lookup->recordOfPath("K:\\docs", docs));
  ASSERT_TRUE(pin(docs));
  struct Row {
    const char* path;
    unsigned attributes;
    bool kept;
  } rows[] = {{"K:\\docs\\here.txt", file, true},
              {"K:\\docs\\sub\\deep.txt", file, true},
              {"K:\\docs\\remote.txt", file, false},
              {"K:\\docs", dir, false},
              {"K:\\top.txt", file, false}};
  for (const Row& r : rows) {
    kept = !r.kept;
    unsigned mask = lookup->overlaysOf(r.path, r.attributes, &kept);
    EXPECT_EQ(r.kept, kept) << r.path;
    EXPECT_EQ(mask, lookup->overlaysOf(r.path, r.attributes)) << "the classes do not change: " << r.path;
  }
  env.clearFaults();
}

// Drops the capabilities that let root ignore file modes, so that a root
// test run meets the folder's modes as a user would.
bool dropFileModeOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int c : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[c / 32].effective &= ~(1u << (c % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(ShellExtE2e, ReadOnlyConnectionSeesCommittedWritesWithoutWriteAccessToTheFolder) {
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("first.txt"), "1"));
  ASSERT_TRUE(waitForRecord("K:\\first.txt"));
  std::string folder = config.dbPath.substr(0, config.dbPath.rfind('/'));
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0500));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 1: cannot drop; 2: the folder is writable after all; 3: open or
    // first read failed; 4: a write committed later was not seen.
    if (geteuid() == 0 && !dropFileModeOverride()) _exit(1);
    std::string probe = folder + "/probe";
    int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0 || errno != EACCES) _exit(2);
    ShellExtDatabase readOnly(config.dbPath, config.lockPath);
    CStateLookup view(readOnly);
    FileInfoId id = 0;
    if (!view.recordOfPath("K:\\first.txt", id)) _exit(3);
    // A new file on the drive: the client commits it while this
    // connection stays open.
    if (!E2eEnv::writeFile(env.drive("second.txt"), "2")) _exit(4);
    bool seen = e2e::waitUntil([&] { return view.recordOfPath("K:\\second.txt", id); }, 20s);
    _exit(seen ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ::chmod(folder.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace tarnhold::shellext::testing
