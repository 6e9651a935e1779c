// Real programs on a real FUSE mount of a drive served from a real store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include "MountFixture.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "drive/testing/DriveHarness.h"
#include "store/CacheEviction.h"

namespace fs = std::filesystem;

namespace tarnhold::drivetest {
namespace {

TEST_F(DriveMount, CopiesRedirectionsTruncationAndDd) {
  ASSERT_EQ(sh("printf hello > src.txt && cp src.txt \"$M/new.txt\""), 0) << lastOutput_;
  EXPECT_EQ(readFile(m_ + "/new.txt"), "hello");
  expectUpload(L"\\new.txt", "hello");
  neutral(L"\\new.txt");
  ASSERT_EQ(sh("printf bye > src2.txt && cp src2.txt \"$M/new.txt\""), 0) << lastOutput_;
  EXPECT_EQ(readFile(m_ + "/new.txt"), "bye");
  expectUpload(L"\\new.txt", "bye");

  ASSERT_EQ(sh("echo one > \"$M/cat.txt\" && cat src.txt >> \"$M/cat.txt\""), 0) << lastOutput_;
  EXPECT_EQ(readFile(m_ + "/cat.txt"), "one\nhello");
  expectUpload(L"\\cat.txt", "one\nhello");
  neutral(L"\\cat.txt");
  ASSERT_EQ(sh(": > \"$M/cat.txt\""), 0) << lastOutput_;
  EXPECT_EQ(readFile(m_ + "/cat.txt"), "");
  expectUpload(L"\\cat.txt", "");

  ASSERT_EQ(sh("printf 0123456789 > \"$M/t.txt\""), 0);
  neutral(L"\\t.txt");
  ASSERT_EQ(sh("truncate -s 4 \"$M/t.txt\""), 0) << lastOutput_;
  EXPECT_EQ(readFile(m_ + "/t.txt"), "0123");
  expectUpload(L"\\t.txt", "0123");
  neutral(L"\\t.txt");
  ASSERT_EQ(sh("truncate -s 6 \"$M/t.txt\""), 0) << lastOutput_;
  expectUpload(L"\\t.txt", std::string("0123\0\0", 6));
  neutral(L"\\t.txt");
  ASSERT_EQ(sh("printf XY | dd of=\"$M/t.txt\" bs=1 seek=1 conv=notrunc status=none"), 0) << lastOutput_;
  EXPECT_EQ(readFile(m_ + "/t.txt"), std::string("0XY3\0\0", 6));
  expectUpload(L"\\t.txt", std::string("0XY3\0\0", 6));
}

TEST_F(DriveMount, MovesAndTheEditorSavePattern) {
  ASSERT_EQ(sh("mkdir \"$M/a\" \"$M/b\" && printf 1 > \"$M/a/f\" && mv \"$M/a/f\" \"$M/a/g\" && mv \"$M/a/g\" \"$M/b/h\""),
            0)
      << lastOutput_;
  EXPECT_FALSE(fs::exists(m_ + "/a/f"));
  EXPECT_FALSE(fs::exists(m_ + "/a/g"));
  EXPECT_EQ(readFile(m_ + "/b/h"), "1");
  // Write a temporary file, rename it over the original (vim, nano, gedit, LibreOffice).
  ASSERT_EQ(sh("printf original > \"$M/doc.txt\""), 0);
  neutral(L"\\doc.txt");
  for (const char* temp : {".doc.txt.swp", "doc.txt~tmp", "lu1234.tmp", ".goutputstream-ABC"}) {
    std::string content = std::string("saved via ") + temp;
    ASSERT_EQ(sh("printf \"" + content + "\" > \"$M/" + temp + "\" && mv -f \"$M/" + temp + "\" \"$M/doc.txt\""), 0)
        << lastOutput_;
    EXPECT_EQ(readFile(m_ + "/doc.txt"), content);
    EXPECT_FALSE(fs::exists(m_ + "/" + temp));
    expectUpload(L"\\doc.txt", content);
    neutral(L"\\doc.txt");
  }
  // A file that is not local is moved by the server, not re-uploaded.
  FileInfoId remote = addServerFile(L"\\", L"remote.txt", "r");
  ASSERT_EQ(sh("mv \"$M/remote.txt\" \"$M/b/remote.txt\""), 0) << lastOutput_;
  EXPECT_EQ(idOf(L"\\b\\remote.txt"), remote);
  EXPECT_EQ(newestState(remote), State::M);
}

TEST_F(DriveMount, ReadBlocksUntilTheDownloadCompletes) {
  FileInfoId id = addServerFile(L"\\", L"big.txt", "content from the server\n");
  std::thread worker([&] { EXPECT_TRUE(completeDownload(id, "content from the server\n")); });
  ASSERT_EQ(sh("cat \"$M/big.txt\" > copy.txt"), 0) << lastOutput_;
  worker.join();
  EXPECT_EQ(readFile(dir_ + "/work/copy.txt"), "content from the server\n");
  EXPECT_EQ(newestState(id), State::N);
  // dd into the middle of a file that is not local waits for it too.
  FileInfoId other = addServerFile(L"\\", L"mid.txt", "abcdef");
  std::thread worker2([&] { EXPECT_TRUE(completeDownload(other, "abcdef")); });
  ASSERT_EQ(sh("printf ZZ | dd of=\"$M/mid.txt\" bs=1 seek=2 conv=notrunc status=none"), 0) << lastOutput_;
  worker2.join();
  EXPECT_EQ(readFile(m_ + "/mid.txt"), "abZZef");
  expectUpload(L"\\mid.txt", "abZZef");
}

TEST_F(DriveMount, TreesWithRsyncTarFindAndLs) {
  ASSERT_EQ(sh("mkdir -p src/d1/d2 src/e && printf a > src/a.txt && printf bb > src/d1/b.txt && "
               "head -c 300000 /dev/urandom > src/d1/d2/rand.bin && printf c > src/e/.hidden && "
               "touch -d 2020-05-06T07:08:09 src/a.txt"),
            0)
      << lastOutput_;
  ASSERT_EQ(sh("rsync -a src/ \"$M/r/\""), 0) << lastOutput_;
  EXPECT_EQ(sh("diff -r src \"$M/r\""), 0) << lastOutput_;
  struct stat st, want;
  ASSERT_EQ(stat((m_ + "/r/a.txt").c_str(), &st), 0);
  ASSERT_EQ(stat((dir_ + "/work/src/a.txt").c_str(), &want), 0);
  EXPECT_EQ(st.st_mtime, want.st_mtime);  // rsync -a keeps the time
  ASSERT_EQ(sh("tar -cf t.tar -C src . && mkdir \"$M/t\" && tar -xf t.tar -C \"$M/t\""), 0) << lastOutput_;
  EXPECT_EQ(sh("diff -r src \"$M/t\""), 0) << lastOutput_;
  ASSERT_EQ(sh("cd src && find . | sort > ../want.txt && cd \"$M/t\" && find . | sort > \"$OLDPWD/../got.txt\""), 0)
      << lastOutput_;
  EXPECT_EQ(readFile(dir_ + "/work/want.txt"), readFile(dir_ + "/work/got.txt"));
  ASSERT_EQ(sh("ls -lR \"$M\" > ls.txt"), 0) << lastOutput_;
  EXPECT_NE(readFile(dir_ + "/work/ls.txt").find("rand.bin"), std::string::npos);
  expectUpload(L"\\t\\d1\\d2\\rand.bin", readFile(dir_ + "/work/src/d1/d2/rand.bin"));
  expectUpload(L"\\r\\d1\\b.txt", "bb");
}

TEST_F(DriveMount, GitCloneAndStatus) {
  ASSERT_EQ(sh("git init -q repo && cd repo && printf x > x.txt && mkdir d && printf y > d/y.txt && "
               "git add . && git -c user.name=T -c user.email=t@e commit -qm one"),
            0)
      << lastOutput_;
  ASSERT_EQ(sh("git clone -q repo \"$M/clone\""), 0) << lastOutput_;
  ASSERT_EQ(sh("cd \"$M/clone\" && git status --porcelain > \"$OLDPWD/status.txt\" && git fsck --no-progress"), 0)
      << lastOutput_;
  EXPECT_EQ(readFile(dir_ + "/work/status.txt"), "");
  EXPECT_EQ(readFile(m_ + "/clone/d/y.txt"), "y");
  ASSERT_EQ(sh("cd \"$M/clone\" && printf z >> x.txt && git status --porcelain"), 0) << lastOutput_;
  EXPECT_EQ(lastOutput_, " M x.txt\n");
  ASSERT_EQ(sh("cd \"$M/clone\" && git -c user.name=T -c user.email=t@e commit -qam two && git log --oneline | wc -l"),
            0)
      << lastOutput_;
  EXPECT_EQ(lastOutput_, "2\n");
}

TEST_F(DriveMount, Sqlite3CreatesAndUpdatesADatabase) {
  ASSERT_EQ(sh("sqlite3 \"$M/db.sqlite\" \"CREATE TABLE t(a); INSERT INTO t VALUES (1),(2);\""), 0) << lastOutput_;
  ASSERT_EQ(sh("sqlite3 \"$M/db.sqlite\" \"UPDATE t SET a = a * 10; INSERT INTO t VALUES (3);\""), 0) << lastOutput_;
  ASSERT_EQ(sh("sqlite3 \"$M/db.sqlite\" \"PRAGMA integrity_check; SELECT group_concat(a) FROM t;\""), 0)
      << lastOutput_;
  EXPECT_EQ(lastOutput_, "ok\n10,20,3\n");
  std::string content = readFile(m_ + "/db.sqlite");
  expectUpload(L"\\db.sqlite", content);
  EXPECT_FALSE(fs::exists(m_ + "/db.sqlite-journal"));
}

TEST_F(DriveMount, MkdirRmLinksAndBadNames) {
  ASSERT_EQ(sh("mkdir -p \"$M/p/q/r\" && printf 1 > \"$M/p/q/r/f\" && printf 2 > \"$M/p/g\""), 0) << lastOutput_;
  EXPECT_TRUE(fs::is_directory(m_ + "/p/q/r"));
  EXPECT_NE(sh("rmdir \"$M/p\""), 0);
  ASSERT_EQ(sh("rm -r \"$M/p\""), 0) << lastOutput_;
  EXPECT_FALSE(fs::exists(m_ + "/p"));
  EXPECT_EQ(idOf(L"\\p"), 0);
  EXPECT_NE(sh("ln -s target \"$M/link\""), 0);
  EXPECT_NE(lastOutput_.find("Operation not permitted"), std::string::npos) << lastOutput_;
  EXPECT_NE(sh("touch \"$M/a:b\""), 0);
  EXPECT_NE(lastOutput_.find("Invalid argument"), std::string::npos) << lastOutput_;
  EXPECT_EQ(idOf(L"\\a:b"), 0);
}

TEST_F(DriveMount, ParallelWritersReadersAndRenames) {
  // Eight programs at once, each writing, renaming and reading its own files
  // in a shared folder, while a ninth lists the folder (its ls may report a
  // name that was renamed between the listing and the stat, as anywhere).
  ASSERT_EQ(sh("mkdir \"$M/p\" && for j in 1 2 3 4 5 6 7 8; do "
               "( for i in $(seq 1 25); do printf \"$j-$i\" > \"$M/p/t$j-$i\" && "
               "mv \"$M/p/t$j-$i\" \"$M/p/f$j-$i\" && "
               "[ \"$(cat \"$M/p/f$j-$i\")\" = \"$j-$i\" ] || exit 1; done ) & done; "
               "( for k in $(seq 1 20); do ls -l \"$M/p\" > /dev/null 2>&1 || [ -d \"$M/p\" ]; done ) & "
               "fail=0; for p in $(jobs -p); do wait $p || fail=1; done; exit $fail"),
            0)
      << lastOutput_;
  int files = 0;
  for (auto& e : fs::directory_iterator(m_ + "/p")) {
    ++files;
    std::string name = e.path().filename();
    EXPECT_EQ(name[0], 'f') << name;
    EXPECT_EQ(readFile(e.path()), name.substr(1)) << name;
  }
  EXPECT_EQ(files, 200);
}

// The names in a folder of the drive, as a program lists them.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Temporary files opened and unlinked at once (tmpfile(), sqlite, gcc, test
// suites) live on through their descriptors as on a local disk: fstat()
// answers with no link left, reads and writes go on until close, and the
// name is free at once for a new file. At close nothing of the old file is
// left: no record, no upload, no listing entry.
TEST_F(DriveMount, FileRemovedWhileOpenLivesOnUntilClosedAndIsNotUploaded) {
  std::string path = m_ + "/gone.txt";
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  FileInfoId id = idOf(L"\\gone.txt");
  ASSERT_NE(id, 0);
  ASSERT_EQ(::unlink(path.c_str()), 0);  // waits briefly for a release that does not come
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(::write(fd, "def", 3), 3);  // the open handle keeps working
  ASSERT_EQ(::ftruncate(fd, 7), 0);
  ASSERT_EQ(::fsync(fd), 0);
  ASSERT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 7);
  char back[8];
  ASSERT_EQ(::pread(fd, back, 8, 0), 7);
  EXPECT_EQ(std::string(back, 7), std::string("abcdef\0", 7));
  EXPECT_EQ(::stat(path.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{});
  // A new file of the same name is another file.
  ASSERT_TRUE(writeFile(path, "new"));
  EXPECT_EQ(readFile(path), "new");
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 7);
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{"gone.txt"});
  ::close(fd);
  expectUpload(L"\\gone.txt", "new");
  EXPECT_NE(idOf(L"\\gone.txt"), id);
  // The release that drops the unlinked file reaches the drive just after close().
  EXPECT_TRUE(waitUntil([&] {
    ResultRows rows;
    store_->execQuery("SELECT state FROM cache_file WHERE file_info_id = ? AND state = 'U';", {id}, &rows);
    return rows.empty();
  }));
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{"gone.txt"});

  // Unlinked before anything was written (the case), and a file
  // from the server, opened for reading only.
  int fresh = ::open((m_ + "/u").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fresh, 0);
  ASSERT_EQ(::unlink((m_ + "/u").c_str()), 0);
  ASSERT_EQ(::fstat(fresh, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 0);
  ::close(fresh);
  FileInfoId remote = addServerFile(L"\\", L"remote.txt", "from the server");
  std::thread worker([&] { EXPECT_TRUE(completeDownload(remote, "from the server")); });
  int ro = ::open((m_ + "/remote.txt").c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  char c;
  ASSERT_EQ(::read(ro, &c, 1), 1);
  worker.join();
  ASSERT_EQ(::unlink((m_ + "/remote.txt").c_str()), 0);
  ASSERT_EQ(::fstat(ro, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 15);
  ASSERT_EQ(::pread(ro, back, 4, 5), 4);
  EXPECT_EQ(std::string(back, 4), "the ");
  ::close(ro);
  EXPECT_TRUE(waitUntil([&] { return idOf(L"\\remote.txt") == 0; }));
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{"gone.txt"});
}

// Files unlinked while open in a folder that is then renamed or removed:
// their descriptors keep working, and nothing is left behind.
TEST_F(DriveMount, UnlinkedOpenFilesInAFolderThatMovesOrGoes) {
  ASSERT_EQ(::mkdir((m_ + "/d").c_str(), 0755), 0);
  int first = ::open((m_ + "/d/a").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(first, 0);
  ASSERT_EQ(::write(first, "one", 3), 3);
  ASSERT_EQ(::unlink((m_ + "/d/a").c_str()), 0);
  int second = ::open((m_ + "/d/a").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::write(second, "second", 6), 6);
  ASSERT_EQ(::unlink((m_ + "/d/a").c_str()), 0);
  ASSERT_EQ(::rename((m_ + "/d").c_str(), (m_ + "/e").c_str()), 0);
  struct stat st;
  ASSERT_EQ(::fstat(first, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 3);
  ASSERT_EQ(::fstat(second, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 6);
  char back[8];
  ASSERT_EQ(::pread(first, back, sizeof back, 0), 3);
  EXPECT_EQ(std::string(back, 3), "one");
  EXPECT_EQ(namesIn(m_ + "/e"), std::vector<std::string>{});
  ::close(first);
  ::close(second);
  // (The releases of both reach the drive just after close().)
  EXPECT_TRUE(waitUntil([&] { return ::rmdir((m_ + "/e").c_str()) == 0; })) << std::strerror(errno);

  // As on a local disk, the folder can go while a file unlinked in it is
  // still open; the descriptor reads and writes on.
  ASSERT_EQ(::mkdir((m_ + "/g").c_str(), 0755), 0);
  int inside = ::open((m_ + "/g/x").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(inside, 0);
  ASSERT_EQ(::unlink((m_ + "/g/x").c_str()), 0);
  EXPECT_EQ(::rmdir((m_ + "/g").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::pwrite(inside, "later", 5, 0), 5);
  ASSERT_EQ(::pread(inside, back, sizeof back, 0), 5);
  EXPECT_EQ(std::string(back, 5), "later");
  ASSERT_EQ(::fstat(inside, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 5);
  ASSERT_EQ(::ftruncate(inside, 2), 0) << std::strerror(errno);
  ASSERT_EQ(::fstat(inside, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 2);
  EXPECT_TRUE(waitUntil([&] { return idOf(L"\\g") == 0; }));
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{});
  // The name is free again at once, for a folder or a file.
  ASSERT_EQ(::mkdir((m_ + "/g").c_str(), 0755), 0) << std::strerror(errno);
  EXPECT_EQ(namesIn(m_ + "/g"), std::vector<std::string>{});
  ASSERT_EQ(::rmdir((m_ + "/g").c_str()), 0) << std::strerror(errno);
  ::close(inside);
  EXPECT_TRUE(waitUntil([&] { return idOf(L"\\e") == 0 && idOf(L"\\g") == 0; }));
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{});
}

// An editor's save (a new file renamed over the old one) while another
// program holds the old file open: the record keeps its id and takes the
// new content, as any save does; the old descriptor goes on answering for
// the old file (no link left, its size and content), and its close changes
// nothing of the saved file, also when it wrote.
TEST_F(DriveMount, SaveOverAFileHeldOpenKeepsTheRecordAndTheOldDescriptor) {
  ASSERT_TRUE(writeFile(m_ + "/doc.txt", "old content"));
  expectUpload(L"\\doc.txt", "old content");
  neutral(L"\\doc.txt");
  FileInfoId id = idOf(L"\\doc.txt");
  int old = ::open((m_ + "/doc.txt").c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  char back[32];
  ASSERT_EQ(::pread(old, back, 3, 0), 3);
  ASSERT_TRUE(writeFile(m_ + "/.doc.txt.swp", "new"));
  ASSERT_EQ(::rename((m_ + "/.doc.txt.swp").c_str(), (m_ + "/doc.txt").c_str()), 0);
  EXPECT_EQ(idOf(L"\\doc.txt"), id);
  EXPECT_EQ(readFile(m_ + "/doc.txt"), "new");
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{"doc.txt"});
  struct stat st;
  ASSERT_EQ(::fstat(old, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 11);
  ASSERT_EQ(::pread(old, back, sizeof back, 0), 11);
  EXPECT_EQ(std::string(back, 11), "old content");
  ASSERT_EQ(::stat((m_ + "/doc.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_size, 3);
  expectUpload(L"\\doc.txt", "new");
  ::close(old);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(idOf(L"\\doc.txt"), id);
  expectUpload(L"\\doc.txt", "new");
  EXPECT_EQ(namesIn(m_), std::vector<std::string>{"doc.txt"});

  // A file still being written renamed over a file open elsewhere: the
  // writer's later writes land in the saved file.
  ASSERT_TRUE(writeFile(m_ + "/log.txt", "log v1"));
  neutral(L"\\log.txt");
  FileInfoId log = idOf(L"\\log.txt");
  int reader = ::open((m_ + "/log.txt").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::pread(reader, back, 3, 0), 3);
  int writer = ::open((m_ + "/log.new").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "log ", 4), 4);
  ASSERT_EQ(::rename((m_ + "/log.new").c_str(), (m_ + "/log.txt").c_str()), 0);
  ASSERT_EQ(::write(writer, "v2", 2), 2);
  ASSERT_EQ(::fstat(writer, &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_size, 6);
  ASSERT_EQ(::fstat(reader, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  ::close(writer);
  ASSERT_EQ(::pread(reader, back, sizeof back, 0), 6);
  EXPECT_EQ(std::string(back, 6), "log v1");
  ::close(reader);
  EXPECT_EQ(readFile(m_ + "/log.txt"), "log v2");
  expectUpload(L"\\log.txt", "log v2");
  EXPECT_EQ(idOf(L"\\log.txt"), log);
  EXPECT_EQ(namesIn(m_), (std::vector<std::string>{"doc.txt", "log.txt"}));

  // A program still writing the file when a save replaces it: as on a local
  // disk its writes go to the replaced file, which is gone; the saved
  // content is what stays and what is uploaded.
  ASSERT_TRUE(writeFile(m_ + "/t.txt", "base"));
  neutral(L"\\t.txt");
  FileInfoId t = idOf(L"\\t.txt");
  int appender = ::open((m_ + "/t.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(appender, 0);
  ASSERT_EQ(::write(appender, "+1", 2), 2);
  ASSERT_TRUE(writeFile(m_ + "/t.new", "saved meanwhile"));
  ASSERT_EQ(::rename((m_ + "/t.new").c_str(), (m_ + "/t.txt").c_str()), 0);
  ASSERT_EQ(::write(appender, "+2", 2), 2);
  ASSERT_EQ(::fstat(appender, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 8);
  ::close(appender);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(readFile(m_ + "/t.txt"), "saved meanwhile");
  expectUpload(L"\\t.txt", "saved meanwhile");
  EXPECT_EQ(idOf(L"\\t.txt"), t);
  ResultRows queued;
  store_->execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state = 'U';", {t}, &queued);
  EXPECT_EQ(queued.size(), 1u);
}

TEST_F(DriveMount, FileRenamedWhileBeingWrittenUploadsItsFinalContent) {
  // A downloader's pattern: write under a temporary name, rename, write on.
  std::string part = m_ + "/movie.part";
  int fd = ::open(part.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "first-", 6), 6);
  ASSERT_EQ(::rename(part.c_str(), (m_ + "/movie.mkv").c_str()), 0);
  ASSERT_EQ(::write(fd, "second", 6), 6);
  ::close(fd);
  EXPECT_EQ(readFile(m_ + "/movie.mkv"), "first-second");
  EXPECT_FALSE(fs::exists(part));
  expectUpload(L"\\movie.mkv", "first-second");
}

// rsync's pattern, with the release of its temporary file coming late (or
// the file still open): the record of the final name uploads the final
// content, at its final size.
TEST_F(DriveMount, TemporaryFileRenamedWhileOpenUploadsItsFinalContent) {
  std::string tmp = m_ + "/.f90.txt.Ab12Cd";
  int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "first-", 6), 6);
  ASSERT_EQ(::rename(tmp.c_str(), (m_ + "/f90.txt").c_str()), 0);
  ASSERT_EQ(::write(fd, "second", 6), 6);
  ::close(fd);
  EXPECT_EQ(readFile(m_ + "/f90.txt"), "first-second");
  expectUpload(L"\\f90.txt", "first-second");
}

// An upload the service refused waits in state S for the refresh worker to
// queue it again; its cache file is the only copy and stays readable.
TEST_F(DriveMount, ContentOfASuspendedUploadStaysReadable) {
  ASSERT_TRUE(writeFile(m_ + "/s.txt", "waits for the service\n"));
  expectUpload(L"\\s.txt", "waits for the service\n");
  FileInfoId id = idOf(L"\\s.txt");
  CacheFileId entry = newestEntry(id);
  ASSERT_TRUE(store_->setUploadState(entry, false));
  EXPECT_EQ(readFile(m_ + "/s.txt"), "waits for the service\n");
  EXPECT_EQ(newestEntry(id), entry);
  EXPECT_EQ(newestState(id), State::S);
}

// A file whose only copy, its cache file, is gone (removed behind the
// drive's back): its read fails at once with EIO, logged once, and asks for
// no download that could never come.
TEST_F(DriveMount, ContentNeitherCachedNorOnTheServiceReadsAsAnError) {
  ASSERT_TRUE(writeFile(m_ + "/lost.txt", "only copy\n"));
  expectUpload(L"\\lost.txt", "only copy\n");
  FileInfoId id = idOf(L"\\lost.txt");
  CacheFileId entry = newestEntry(id);
  store_->setCacheFileStateNeutral(entry);
  std::string cachePath;
  if (!store_->getCacheFileLocalPath(entry, cachePath)) cachePath = store_->cacheFilePathOf(entry);
  ASSERT_EQ(::unlink(cachePath.c_str()), 0);
  setLogFile(dir_ + "/drive.log");
  setLogMask(LOG_FILE);
  int fd = ::open((m_ + "/lost.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  char buffer[16];
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(errno, EIO);
  ::close(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  setLogFile("");
  setLogMask(0);
  std::string log = readFile(dir_ + "/drive.log");
  std::size_t first = log.find("neither in the cache nor on the server");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("neither in the cache nor on the server", first + 1), std::string::npos) << log;
  ResultRows rows;
  store_->execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state = 'D';", {id}, &rows);
  EXPECT_TRUE(rows.empty());
}

// An empty file the service lists is complete at once: no download, and no
// cache file until it is first opened. Every use of such a file finds it
// local and empty, also after a restart.
TEST_F(DriveMount, AnEmptyFileTheServiceListedNeedsNoCacheFileUntilItIsOpened) {
  store_->execQuery("UPDATE file_info SET server_file_id = 'A1' WHERE parent_directory_id = 0;");
  const std::vector<std::string> names{"read", "append", "rewrite", "pinned", "evicted", "restart"};
  for (const std::string& name : names)
    ASSERT_TRUE(store_->updateFileInfoAfterPropfind(L"/root/" + fromUtf8(name), account_, "A1", "F-" + name, "3",
                                                    "R-" + name, "0", "Mon, 21 Dec 2026 08:00:00 GMT", "other",
                                                    false));
  auto entryOf = [&](const std::string& name) { return newestEntry(idOf(L"\\" + fromUtf8(name))); };
  auto cacheFileOf = [&](const std::string& name) {
    std::string path;
    if (!store_->getCacheFileLocalPath(entryOf(name), path)) path = store_->cacheFilePathOf(entryOf(name));
    return path;
  };
  for (const std::string& name : names) {
    EXPECT_EQ(newestState(idOf(L"\\" + fromUtf8(name))), State::N) << name;
    EXPECT_FALSE(fs::exists(cacheFileOf(name))) << name;
  }

  // Read: empty, at once, and the open made its cache file.
  ASSERT_EQ(sh("cat \"$M/read\" > got.txt && test ! -s got.txt && stat -c %s \"$M/read\""), 0) << lastOutput_;
  EXPECT_EQ(lastOutput_, "0\n");
  EXPECT_TRUE(fs::exists(cacheFileOf("read")));
  EXPECT_EQ(newestState(idOf(L"\\read")), State::N);
  // Written: appended to, and written anew, each then uploaded.
  ASSERT_EQ(sh("printf more >> \"$M/append\" && printf new > \"$M/rewrite\""), 0) << lastOutput_;
  expectUpload(L"\\append", "more");
  expectUpload(L"\\rewrite", "new");
  EXPECT_EQ(readFile(m_ + "/append"), "more");

  // Pinned: available offline already, nothing to fetch.
  FileInfoId pinned = idOf(L"\\pinned");
  ASSERT_EQ(store_->pinTree(pinned), 0);
  std::vector<FileInfoId> toFetch;
  int downloading = -1;
  ASSERT_TRUE(store_->getPinnedFilesToFetch(toFetch, downloading, 10));
  EXPECT_TRUE(toFetch.empty());
  EXPECT_EQ(downloading, 0);
  EXPECT_FALSE(store_->queuePinnedDownload(pinned));

  // The eviction, over its limit, passes over it without a fault.
  CCacheEviction eviction(*store_);
  eviction.setLimitBytes(1);
  eviction.runPass();
  EXPECT_EQ(newestState(idOf(L"\\evicted")), State::N);
  ASSERT_EQ(sh("test -f \"$M/evicted\" && test ! -s \"$M/evicted\" && cat \"$M/evicted\""), 0) << lastOutput_;

  // A restart finds it as it was: complete, read without a download.
  drive_.stop();
  store_->waitClearDustRecord();
  store_->closeDB();
  ASSERT_EQ(store_->openDB(false), 0);
  ASSERT_TRUE(drive_.start(L'K', *store_, dir_ + "/mnt", 10)) << drive_.error();
  m_ = drive_.mountPoint();
  EXPECT_FALSE(fs::exists(cacheFileOf("restart")));
  ASSERT_EQ(sh("cat \"$M/restart\" \"$M/read\" \"$M/pinned\" > got.txt && test ! -s got.txt"), 0) << lastOutput_;
  for (const char* name : {"restart", "read", "pinned", "evicted"})
    EXPECT_EQ(newestState(idOf(L"\\" + fromUtf8(name))), State::N) << name;
  ResultRows downloads;
  store_->execQuery("SELECT cache_file_id FROM cache_file WHERE state = 'D';", {}, &downloads);
  EXPECT_TRUE(downloads.empty());
}

TEST_F(DriveMount, StatRightAfterCloseShowsTheWrittenSize) {
  for (int n = 0; n < 50; ++n) {
    std::string path = m_ + "/s" + std::to_string(n);
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string data(1000 + n, 'x');
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(data.size())) << n;
  }
}

// The store's clean-up pass removes records whose folder is gone; a file a
// program holds open on the drive keeps its record until it is closed, also
// when the drive is taken down with the file still open.
TEST_F(DriveMount, CleanUpPassKeepsTheRecordOfAnOpenFile) {
  ASSERT_EQ(::mkdir((m_ + "/d").c_str(), 0755), 0);
  FileInfoId folder = idOf(L"\\d");
  ASSERT_NE(folder, 0);
  // Local and settled (entry N), so only the open handle can keep them.
  FileInfoId open = addServerFile(L"\\d", L"open.txt", "kept while open\n");
  FileInfoId closed = addServerFile(L"\\d", L"closed.txt", "goes\n");
  FileInfoId atUnmount = addServerFile(L"\\d", L"unmount.txt", "kept until unmount\n");
  for (auto [id, name, content] : {std::tuple{open, "open.txt", "kept while open\n"},
                                   std::tuple{closed, "closed.txt", "goes\n"},
                                   std::tuple{atUnmount, "unmount.txt", "kept until unmount\n"}}) {
    std::thread worker([&, id = id, content = content] { EXPECT_TRUE(completeDownload(id, content)); });
    EXPECT_EQ(readFile(m_ + "/d/" + name), content);
    worker.join();
    ASSERT_EQ(newestState(id), State::N) << name;
  }
  auto recordExists = [&](FileInfoId id) {
    ResultRows rows;
    store_->execQuery("SELECT file_info_id FROM file_info WHERE file_info_id = ?;", {id}, &rows);
    return !rows.empty();
  };
  auto runPass = [&] {
    store_->clearDustRecord(true);
    store_->waitClearDustRecord();
  };
  int fd = ::open((m_ + "/d/open.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int fd2 = ::open((m_ + "/d/unmount.txt").c_str(), O_RDWR);
  ASSERT_GE(fd2, 0);
  ASSERT_EQ(store_->deleteLocalFile(folder, false), 0);  // the folder went on the server
  runPass();
  EXPECT_FALSE(recordExists(closed));
  EXPECT_TRUE(recordExists(open));
  EXPECT_TRUE(recordExists(atUnmount));
  char back[64];
  ssize_t n = ::pread(fd, back, sizeof back, 0);
  EXPECT_EQ(std::string(back, n > 0 ? n : 0), "kept while open\n");
  runPass();
  EXPECT_TRUE(recordExists(open));
  ::close(fd);
  // The release reaches the drive just after close() returned.
  EXPECT_TRUE(waitUntil([&] {
    runPass();
    return !recordExists(open);
  }));
  EXPECT_TRUE(recordExists(atUnmount));
  // Taken down with the file still open: the unmount ends the handle (the
  // program's descriptor is dead from then on), so the next pass may take
  // the record.
  drive_.dokan()->stop(L"K");
  EXPECT_EQ(::pwrite(fd2, "x", 1, 0), -1);
  runPass();
  EXPECT_FALSE(recordExists(atUnmount));
  ::close(fd2);
  drive_.stop();
  EXPECT_EQ(drive_.error(), "");
}

// Unmounting while programs still hold a file and a folder of the drive (an
// editor, a shell standing in it): stop() returns soon, and only once the
// drive's thread has ended and the held file's last write is recorded, so
// that the store may be closed right after it. The programs' descriptors
// are dead afterwards.
TEST_F(DriveMount, StopWithFilesHeldOpenEndsTheDriveAndRecordsTheirWrites) {
  using Clock = std::chrono::steady_clock;
  ASSERT_EQ(::mkdir((m_ + "/d").c_str(), 0755), 0);
  int file = ::open((m_ + "/d/held.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  const std::string content = "written just before the stop\n";
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  int folder = ::open((m_ + "/d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  auto start = Clock::now();
  drive_.dokan()->stop(L"K");
  auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(fsdrive::isDokanMounted(L'K'));
  EXPECT_EQ(drive_.dokan()->mountThreadCount(), 0u);
  expectUpload(L"\\d\\held.txt", content);
  EXPECT_EQ(::write(file, "x", 1), -1);
  EXPECT_EQ(errno, ENOTCONN);
  ::close(file);
  ::close(folder);
}

class DriveMountStallWindow : public DriveMount {
  void configure(CSLDokanCom& d) override { d.setDownloadStallMs(500); }
};

// The read of content that is not local waits while the download's byte
// count grows, beyond the no-progress window, and gives up soon after the
// count stops (the overall limit here is 10 s).
TEST_F(DriveMountStallWindow, ReadWaitsForAProgressingDownloadAndGivesUpOnAStalledOne) {
  using Clock = std::chrono::steady_clock;
  const std::string content(5000, 'p');
  FileInfoId growing = addServerFile(L"\\", L"growing.bin", content);
  std::thread worker([&] {
    // The download worker's part, slowly: 20 steps of 100 ms.
    CacheFileId entry = 0;
    for (int i = 0; i < 500 && !entry; ++i) {
      ResultRows rows;
      store_->execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state = 'D';", {growing},
                        &rows);
      if (!rows.empty()) entry = std::stoll(rows[0]["cache_file_id"]);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(entry, 0);
    std::string path;
    if (!store_->getCacheFileLocalPath(entry, path)) path = store_->cacheFilePathOf(entry);
    // As the real worker does: the bytes are in the file before the done
    // size says so (a read is served as soon as its range is counted).
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(out, 0);
    for (int step = 1; step <= 20; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(::pwrite(out, content.data() + (step - 1) * 250, 250, (step - 1) * 250), 250);
      store_->updateCacheFileDoneSize(entry, step * 250);
    }
    ::close(out);
    EXPECT_EQ(store_->updateCacheFile(entry, 1, true, ""), 0);
  });
  auto t0 = Clock::now();
  EXPECT_EQ(readFile(m_ + "/growing.bin"), content);
  worker.join();
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1500));

  addServerFile(L"\\", L"stalled.bin", "never arrives");
  t0 = Clock::now();
  int fd = ::open((m_ + "/stalled.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_EQ(::read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(fd);
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tarnhold::drivetest
