// Renames, limits and folder times through a real mount.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "MountFixture.h"

namespace fs = std::filesystem;

namespace tarnhold::drivetest {
namespace {

using DriveNamespace = DriveMount;

int renameErrno(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A folder moved below itself, also through a name that differs only in
// case, is refused before anything changes; the tree stays whole.
TEST_F(DriveNamespace, AFolderIsNeverMovedIntoItsOwnSubtree) {
  ASSERT_EQ(sh("mkdir -p \"$M/dir/sub\" && printf keep > \"$M/dir/sub/f.txt\""), 0) << lastOutput_;
  FileInfoId folder = idOf(L"\\dir");
  ASSERT_NE(folder, 0);
  for (const char* to : {"/DIR/dir", "/Dir/sub/dir", "/dir/sub/x", "/DIR/SUB"}) {
    EXPECT_EQ(renameErrno(m_ + "/dir", m_ + to), EINVAL) << to;
  }
  EXPECT_NE(sh("mv \"$M/dir\" \"$M/DIR\""), 0);  // coreutils moves it into DIR/dir
  EXPECT_EQ(idOf(L"\\dir"), folder);
  EXPECT_EQ(readFile(m_ + "/dir/sub/f.txt"), "keep");
  EXPECT_NE(newestState(folder), State::M);
  // A case-only rename of the folder itself is a rename.
  EXPECT_EQ(renameErrno(m_ + "/dir", m_ + "/DIR"), 0);
  EXPECT_EQ(idOf(L"\\DIR"), folder);
  EXPECT_EQ(readFile(m_ + "/DIR/sub/f.txt"), "keep");
}

// A rename onto a name that exists in another case replaces that file and
// leaves the name the program gave, as on a local disk.
TEST_F(DriveNamespace, ARenameOntoANameInAnotherCaseLeavesTheNameGiven) {
  ASSERT_EQ(sh("mkdir \"$M/d\" && printf old > \"$M/d/A2\" && printf new > \"$M/d/a1\" && mv \"$M/d/a1\" \"$M/d/a2\""),
            0)
      << lastOutput_;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(m_ + "/d")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a2"});
  EXPECT_EQ(readFile(m_ + "/d/a2"), "new");
  // Folders as well.
  ASSERT_EQ(sh("mkdir \"$M/B2\" \"$M/b1\" && mv -T \"$M/b1\" \"$M/b2\""), 0) << lastOutput_;
  EXPECT_TRUE(fs::is_directory(m_ + "/b2"));
  names.clear();
  for (const auto& e : fs::directory_iterator(m_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(std::count(names.begin(), names.end(), "b2"), 1) << "no B2 left";
  EXPECT_EQ(std::count(names.begin(), names.end(), "B2"), 0);
}

// The destination of a rename is held to the path limit of a create, and so
// is every path below a folder that moves; nothing changes when refused.
TEST_F(DriveNamespace, RenameDestinationsKeepThePathLimits) {
  const std::string folder(100, 'p');
  ASSERT_EQ(sh("printf s > \"$M/short.txt\" && mkdir -p \"$M/a\" \"$M/" + folder + "\""), 0) << lastOutput_;
  const std::string deep(200, 'c');
  ASSERT_EQ(sh("printf d > \"$M/a/" + deep + "\""), 0) << lastOutput_;
  struct Case {
    std::string from, to;
    int err;
  } cases[] = {
      {"/short.txt", "/" + std::string(300, 'd'), ENAMETOOLONG},
      {"/short.txt", "/" + std::string(259, 'e'), ENAMETOOLONG},     // 260 with the separator
      {"/a", "/" + std::string(60, 'f'), ENAMETOOLONG},               // "/f..f/c..c" is 262
      {"/short.txt", "/" + std::string(256, 'g'), ENAMETOOLONG},     // a name over 255 bytes
      {"/short.txt", "/" + folder + "/" + std::string(157, 'g'), 0},  // 259: the longest path
      {"/a", "/" + std::string(50, 'h'), 0},                          // 252 below it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renameErrno(m_ + c.from, m_ + c.to), c.err) << c.to.size();
    if (c.err) {
      EXPECT_TRUE(fs::exists(m_ + c.from)) << c.to.size();
    }
  }
  // A create is held to the same limit.
  EXPECT_LT(::open((m_ + "/" + std::string(259, 'i')).c_str(), O_CREAT | O_WRONLY, 0644), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(readFile(m_ + "/" + folder + "/" + std::string(157, 'g')), "s");
  EXPECT_EQ(readFile(m_ + "/" + std::string(50, 'h') + "/" + deep), "d");
}

// A rename of a file whose content is local and on the service is a move on
// the service (state M, same record); only content new to the service moves
// as an upload.
TEST_F(DriveNamespace, RenameOfLocalContentIsAMoveOnTheService) {
  FileInfoId id = addServerFile(L"\\", L"local.txt", "on the service");
  std::thread worker([&] { EXPECT_TRUE(completeDownload(id, "on the service")); });
  EXPECT_EQ(readFile(m_ + "/local.txt"), "on the service");
  worker.join();
  ASSERT_EQ(newestState(id), State::N);
  ASSERT_EQ(sh("mkdir \"$M/d\" && mv \"$M/local.txt\" \"$M/d/moved.txt\""), 0) << lastOutput_;
  EXPECT_EQ(idOf(L"\\d\\moved.txt"), id);
  EXPECT_EQ(newestState(id), State::M);
  // Written again (upload pending), then renamed: still the same record,
  // its upload and the move both queued.
  ASSERT_EQ(sh("printf changed > \"$M/d/moved.txt\" && mv \"$M/d/moved.txt\" \"$M/d/MOVED.txt\""), 0) << lastOutput_;
  EXPECT_EQ(idOf(L"\\d\\MOVED.txt"), id);
  EXPECT_EQ(newestState(id), State::M);
  ResultRows rows;
  store_->execQuery("SELECT state FROM cache_file WHERE file_info_id = ? AND state = 'U';", {id}, &rows);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(readFile(m_ + "/d/MOVED.txt"), "changed");
  // A file never uploaded moves with its content.
  ASSERT_EQ(sh("printf new > \"$M/new.txt\" && mv \"$M/new.txt\" \"$M/d/new.txt\""), 0) << lastOutput_;
  expectUpload(L"\\d\\new.txt", "new");
  // Onto an existing file, the content becomes the replaced file's new
  // version: that file keeps its record (and so its id on the service).
  FileInfoId target = addServerFile(L"\\", L"target.txt", "old");
  std::thread worker2([&] { EXPECT_TRUE(completeDownload(target, "old")); });
  EXPECT_EQ(readFile(m_ + "/target.txt"), "old");
  worker2.join();
  ASSERT_EQ(sh("mv -f \"$M/d/MOVED.txt\" \"$M/target.txt\""), 0) << lastOutput_;
  EXPECT_EQ(idOf(L"\\target.txt"), target);
  expectUpload(L"\\target.txt", "changed");
}

// Sizes a file can never have are refused before the cache file changes.
TEST_F(DriveNamespace, TruncateBeyondWhatCanBeHeld) {
  ASSERT_EQ(sh("printf 0123 > \"$M/t.txt\""), 0) << lastOutput_;
  neutral(L"\\t.txt");
  const std::string path = m_ + "/t.txt";
  auto truncateErrno = [&](off_t size) { return ::truncate(path.c_str(), size) == 0 ? 0 : errno; };
  struct statfs cacheFs;
  ASSERT_EQ(statfs(dir_.c_str(), &cacheFs), 0);
  if (cacheFs.f_type == 0xEF53) {  // ext4 holds at most 16 TiB - 4 KiB in a file
    EXPECT_EQ(truncateErrno(16LL << 40), EFBIG);
    EXPECT_EQ(truncateErrno(999999999999999LL), EFBIG);
  }
  EXPECT_EQ(truncateErrno(-1), EINVAL);
  // A quota of 1 MiB: more can never be held.
  ASSERT_TRUE(store_->updateStorageSize("1048576", "1000", "100", "1", account_));
  EXPECT_EQ(truncateErrno(1048577), EFBIG);
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::ftruncate(fd, 2 << 20), 0);
  EXPECT_EQ(errno, EFBIG);
  ::close(fd);
  EXPECT_EQ(readFile(path), "0123");
  EXPECT_EQ(truncateErrno(1048576), 0);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1048576);
}

// A folder's time changes when entries are made in it, removed or moved in
// or out, as on a local disk; a time a program sets on it is kept.
TEST_F(DriveNamespace, FolderTimeFollowsItsEntries) {
  ASSERT_EQ(sh("mkdir -p \"$M/d\" \"$M/e\" && printf x > \"$M/d/f\""), 0) << lastOutput_;
  const std::string d = m_ + "/d";
  auto mtimeOf = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mtime : -1;
  };
  auto setOld = [&](const std::string& p) {
    struct utimbuf old{1000000000, 1000000000};
    ASSERT_EQ(::utime(p.c_str(), &old), 0);
    ASSERT_EQ(mtimeOf(p), 1000000000);
  };
  const std::time_t recent = std::time(nullptr) - 60;
  struct Step {
    const char* what;
    std::string command;
    std::string folder;
  } steps[] = {
      {"create", "printf y > \"$M/d/g\"", d},
      {"mkdir", "mkdir \"$M/d/sub\"", d},
      {"unlink", "rm \"$M/d/g\"", d},
      {"rmdir", "rmdir \"$M/d/sub\"", d},
      {"rename within", "mv \"$M/d/f\" \"$M/d/f2\"", d},
      {"moved out (source)", "mv \"$M/d/f2\" \"$M/e/f\"", d},
      {"moved in (target)", "printf z > \"$M/z\" && mv \"$M/z\" \"$M/e/z\"", m_ + "/e"},
  };
  for (const Step& step : steps) {
    setOld(step.folder);
    ASSERT_EQ(sh(step.command), 0) << step.what << ": " << lastOutput_;
    EXPECT_GE(mtimeOf(step.folder), recent) << step.what;
  }
  setOld(d);
  EXPECT_EQ(readFile(m_ + "/e/f"), "x");  // reading changes nothing
  EXPECT_EQ(mtimeOf(d), 1000000000);
}

}  // namespace
}  // namespace tarnhold::drivetest
