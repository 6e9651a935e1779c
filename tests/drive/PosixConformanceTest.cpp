// POSIX conformance of the drive, through a real mount: the answers of
// open/creat, rename, unlink/rmdir, truncate, mkdir, readdir, utimens and
// statfs that do not depend on ownership, mode bits, links or special files.
// Each case runs on a fresh tree:
//   /f (file "data"), /g (file "other"), /d (folder with /d/x), /e (empty folder)
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include "MountFixture.h"

namespace tarnhold::drivetest {
namespace {

// Checks a mounted drive against a table of file system calls, each paired with the errno it must
// answer and, where it matters, the state it must leave behind. The fixture supplies the starting
// tree and small wrappers that turn a call into 0 or its errno; the table's lambdas receive the
// fixture and reach the mount through them. One test rebuilds the tree before each row, makes the
// call, compares the answer and then looks at the result. A second test builds its own large
// folder and checks the listing and the file system figures. The members are public because the
// lambdas use them through a PosixConformance reference.
class PosixConformance : public DriveMount {
 public:
  // Empties the mount first, so whatever the previous case left cannot leak into the next. On an
  // empty mount the glob stays literal and rm -f ignores it. The command may hold double quotes
  // only: sh() wraps it in single quotes, and the inner bash is what expands $M.
  void makeTree() {
    ASSERT_EQ(sh("rm -rf \"$M\"/* && printf data > \"$M/f\" && printf other > \"$M/g\" && mkdir \"$M/d\" \"$M/e\" && "
                 "printf x > \"$M/d/x\""),
              0)
        << lastOutput_;
  }
  std::string p(const std::string& relative) { return m_ + relative; }
  // 0 when the call succeeded, else its errno.
  static int result(long r) { return r < 0 ? errno : 0; }
  // Opens and closes at once, for cases where only the answer of open matters. The mode 0644
  // counts only when the flags contain O_CREAT.
  int openClose(const std::string& relative, int flags) {
    int fd = ::open(p(relative).c_str(), flags, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  // Goes through the raw system call because plain rename() takes no flags. The paths are
  // absolute, so AT_FDCWD has no influence; libc's syscall() returns -1 and sets errno, which is
  // what result() expects.
  int renameFlags(const std::string& from, const std::string& to, unsigned flags) {
    return result(syscall(SYS_renameat2, AT_FDCWD, p(from).c_str(), AT_FDCWD, p(to).c_str(), flags));
  }
  std::string content(const std::string& relative) { return readFile(p(relative)); }
  // A stat that fails for whatever reason counts as absent, not just one that ends with ENOENT.
  bool exists(const std::string& relative) {
    struct stat st;
    return ::stat(p(relative).c_str(), &st) == 0;
  }
};

// One row of the table. A row that checks the answer alone leaves out the last member, which then
// stays null and is skipped by the loop.
struct Case {
  const char* name;
  std::function<int(PosixConformance&)> call;
  int expected;                                            // 0 or errno
  std::function<bool(PosixConformance&)> after = nullptr;  // the state it leaves
};

TEST_F(PosixConformance, AnswersOfTheNamespaceAndFileCalls) {
  using T = PosixConformance;
  // The order of the rows carries no meaning, as each starts from the same tree. Rows that expect
  // an error often have a state check too: a refused call must leave the files as they were.
  const Case cases[] = {
      // open / creat
      {"open missing", [](T& t) { return t.openClose("/none", O_RDONLY); }, ENOENT},
      {"creat new", [](T& t) { return t.openClose("/n", O_CREAT | O_WRONLY); }, 0,
       [](T& t) { return t.exists("/n") && t.content("/n").empty(); }},
      {"O_EXCL on existing", [](T& t) { return t.openClose("/f", O_CREAT | O_EXCL | O_WRONLY); }, EEXIST,
       [](T& t) { return t.content("/f") == "data"; }},
      {"O_EXCL on folder", [](T& t) { return t.openClose("/d", O_CREAT | O_EXCL | O_WRONLY); }, EEXIST},
      {"O_CREAT existing keeps", [](T& t) { return t.openClose("/f", O_CREAT | O_WRONLY); }, 0,
       [](T& t) { return t.content("/f") == "data"; }},
      {"O_TRUNC", [](T& t) { return t.openClose("/f", O_WRONLY | O_TRUNC); }, 0,
       [](T& t) { return t.content("/f").empty(); }},
      {"creat, missing parent", [](T& t) { return t.openClose("/none/n", O_CREAT | O_WRONLY); }, ENOENT},
      {"creat below a file", [](T& t) { return t.openClose("/f/n", O_CREAT | O_WRONLY); }, ENOTDIR},
      {"O_DIRECTORY on a file", [](T& t) { return t.openClose("/f", O_RDONLY | O_DIRECTORY); }, ENOTDIR},
      {"folder for writing", [](T& t) { return t.openClose("/d", O_WRONLY); }, EISDIR},
      {"folder read-only", [](T& t) { return t.openClose("/d", O_RDONLY); }, 0},
      {"O_APPEND",
       [](T& t) {
         int fd = ::open(t.p("/f").c_str(), O_WRONLY | O_APPEND);
         if (fd < 0) return errno;
         // Offset 0 is chosen to tell the two behaviours apart: appending turns "data" into
         // "data+", while honouring the offset would give "+ata". The errno is taken here, before
         // close() can change it.
         int r = ::pwrite(fd, "+", 1, 0) == 1 ? 0 : errno;  // Linux appends whatever the offset
         ::close(fd);
         return r;
       },
       0, [](T& t) { return t.content("/f") == "data+"; }},
      // rename
      {"rename file", [](T& t) { return result(::rename(t.p("/f").c_str(), t.p("/h").c_str())); }, 0,
       [](T& t) { return !t.exists("/f") && t.content("/h") == "data"; }},
      {"rename over a file", [](T& t) { return result(::rename(t.p("/f").c_str(), t.p("/g").c_str())); }, 0,
       [](T& t) { return !t.exists("/f") && t.content("/g") == "data"; }},
      {"rename to itself", [](T& t) { return result(::rename(t.p("/f").c_str(), t.p("/f").c_str())); }, 0,
       [](T& t) { return t.content("/f") == "data"; }},
      {"rename into a folder", [](T& t) { return result(::rename(t.p("/f").c_str(), t.p("/d/f").c_str())); }, 0,
       [](T& t) { return t.content("/d/f") == "data"; }},
      {"rename folder", [](T& t) { return result(::rename(t.p("/d").c_str(), t.p("/e2").c_str())); }, 0,
       [](T& t) { return t.content("/e2/x") == "x" && !t.exists("/d"); }},
      {"rename missing", [](T& t) { return result(::rename(t.p("/none").c_str(), t.p("/h").c_str())); }, ENOENT},
      {"rename into missing folder",
       [](T& t) { return result(::rename(t.p("/f").c_str(), t.p("/none/f").c_str())); }, ENOENT},
      {"rename file over folder", [](T& t) { return result(::rename(t.p("/f").c_str(), t.p("/e").c_str())); },
       EISDIR, [](T& t) { return t.content("/f") == "data"; }},
      {"rename folder over file", [](T& t) { return result(::rename(t.p("/e").c_str(), t.p("/f").c_str())); },
       ENOTDIR, [](T& t) { return t.content("/f") == "data"; }},
      {"rename folder over empty folder", [](T& t) { return result(::rename(t.p("/d").c_str(), t.p("/e").c_str())); },
       0, [](T& t) { return t.content("/e/x") == "x" && !t.exists("/d"); }},
      {"rename folder over non-empty folder",
       [](T& t) {
         // Only EEXIST is mapped; a 0 or another errno passes through unchanged, so a rename that
         // wrongly succeeds still fails the case.
         int r = result(::rename(t.p("/e").c_str(), t.p("/d").c_str()));
         return r == EEXIST ? ENOTEMPTY : r;  // POSIX allows either
       },
       ENOTEMPTY,
       [](T& t) { return t.content("/d/x") == "x"; }},
      {"rename folder into itself", [](T& t) { return result(::rename(t.p("/d").c_str(), t.p("/d/y").c_str())); },
       EINVAL},
      {"RENAME_NOREPLACE onto a file", [](T& t) { return t.renameFlags("/f", "/g", RENAME_NOREPLACE); }, EEXIST,
       [](T& t) { return t.content("/g") == "other" && t.content("/f") == "data"; }},
      {"RENAME_NOREPLACE to a free name", [](T& t) { return t.renameFlags("/f", "/h", RENAME_NOREPLACE); }, 0,
       [](T& t) { return t.content("/h") == "data"; }},
      // unlink / rmdir
      {"unlink", [](T& t) { return result(::unlink(t.p("/f").c_str())); }, 0, [](T& t) { return !t.exists("/f"); }},
      {"unlink missing", [](T& t) { return result(::unlink(t.p("/none").c_str())); }, ENOENT},
      {"unlink a folder", [](T& t) { return result(::unlink(t.p("/e").c_str())); }, EISDIR,
       [](T& t) { return t.exists("/e"); }},
      {"rmdir", [](T& t) { return result(::rmdir(t.p("/e").c_str())); }, 0, [](T& t) { return !t.exists("/e"); }},
      {"rmdir non-empty", [](T& t) { return result(::rmdir(t.p("/d").c_str())); }, ENOTEMPTY,
       [](T& t) { return t.content("/d/x") == "x"; }},
      {"rmdir a file", [](T& t) { return result(::rmdir(t.p("/f").c_str())); }, ENOTDIR,
       [](T& t) { return t.exists("/f"); }},
      {"rmdir missing", [](T& t) { return result(::rmdir(t.p("/none").c_str())); }, ENOENT},
      {"rmdir emptied folder",
       [](T& t) { return ::unlink(t.p("/d/x").c_str()) != 0 ? errno : result(::rmdir(t.p("/d").c_str())); }, 0,
       [](T& t) { return !t.exists("/d"); }},
      // truncate
      {"truncate shorter", [](T& t) { return result(::truncate(t.p("/f").c_str(), 2)); }, 0,
       [](T& t) { return t.content("/f") == "da"; }},
      {"truncate longer", [](T& t) { return result(::truncate(t.p("/f").c_str(), 6)); }, 0,
       [](T& t) { return t.content("/f") == std::string("data\0\0", 6); }},
      {"truncate a folder", [](T& t) { return result(::truncate(t.p("/d").c_str(), 0)); }, EISDIR},
      {"truncate missing", [](T& t) { return result(::truncate(t.p("/none").c_str(), 0)); }, ENOENT},
      {"ftruncate read-only descriptor",
       [](T& t) {
         int fd = ::open(t.p("/f").c_str(), O_RDONLY);
         // If the open had failed, fd would be -1 and this would answer EBADF, which does not
         // match the expected EINVAL, so a failed open cannot pass for the right answer.
         int r = ::ftruncate(fd, 0) == 0 ? 0 : errno;
         ::close(fd);
         return r;
       },
       EINVAL, [](T& t) { return t.content("/f") == "data"; }},
      // mkdir
      {"mkdir", [](T& t) { return result(::mkdir(t.p("/m").c_str(), 0755)); }, 0,
       [](T& t) { return std::filesystem::is_directory(t.p("/m")); }},
      {"mkdir existing folder", [](T& t) { return result(::mkdir(t.p("/d").c_str(), 0755)); }, EEXIST},
      {"mkdir existing file", [](T& t) { return result(::mkdir(t.p("/f").c_str(), 0755)); }, EEXIST},
      {"mkdir, missing parent", [](T& t) { return result(::mkdir(t.p("/none/m").c_str(), 0755)); }, ENOENT},
      {"mkdir below a file", [](T& t) { return result(::mkdir(t.p("/f/m").c_str(), 0755)); }, ENOTDIR},
      // utimens
      {"utimens file",
       [](T& t) {
         // The first element is the access time, left alone by UTIME_OMIT; the second is the
         // modification time, set to a whole second so that the comparison of st_mtime below is
         // exact.
         struct timespec ts[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
         return result(::utimensat(AT_FDCWD, t.p("/f").c_str(), ts, 0));
       },
       0,
       [](T& t) {
         struct stat st;
         return ::stat(t.p("/f").c_str(), &st) == 0 && st.st_mtime == 1234567890;
       }},
      {"utimens folder",
       [](T& t) {
         struct timespec ts[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
         return result(::utimensat(AT_FDCWD, t.p("/d").c_str(), ts, 0));
       },
       0,
       [](T& t) {
         struct stat st;
         return ::stat(t.p("/d").c_str(), &st) == 0 && st.st_mtime == 1234567890;
       }},
      {"utimens UTIME_NOW",
       [](T& t) {
         // UTIME_NOW stands in the nanosecond field and makes the kernel ignore the seconds, so
         // the zeros here are not a time.
         struct timespec ts[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
         return result(::utimensat(AT_FDCWD, t.p("/g").c_str(), ts, 0));
       },
       0,
       [](T& t) {
         struct stat st;
         // The time set is not known exactly, so up to 60 seconds of age are accepted. Zero
         // seconds taken literally would give 1970 and fail.
         return ::stat(t.p("/g").c_str(), &st) == 0 && st.st_mtime >= std::time(nullptr) - 60;
       }},
      {"utimens missing",
       [](T& t) { return result(::utimensat(AT_FDCWD, t.p("/none").c_str(), nullptr, 0)); }, ENOENT},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failures reported during this round, including those raised inside
    // makeTree.
    SCOPED_TRACE(c.name);
    makeTree();
    // An EXPECT, so one wrong answer does not keep the remaining rows from running. The streamed
    // text names the expected errno; the numbers are printed by the macro.
    EXPECT_EQ(c.call(*this), c.expected) << std::strerror(c.expected);
    if (c.after) {
      EXPECT_TRUE(c.after(*this));
    }
  }
}

// A name may have 255 bytes, as on a Linux disk; every call on a longer one
// answers "File name too long", and so does a look-up of a path longer than
// the drive holds (259 UTF-16 units below the root).
TEST_F(PosixConformance, NamesLongerThan255BytesAreTooLongForEveryCall) {
  using T = PosixConformance;
  const std::string n255(255, 'a'), n256(256, 'b'), n258(258, 'c');
  // 255 bytes, 85 UTF-16 units: a name may be long in bytes and short in units.
  std::string wide255;
  for (int i = 0; i < 85; ++i) wide255 += "\xe3\x81\x82";
  struct NameCase {
    const char* what;
    std::function<int(T&, const std::string&)> call;
  };
  const NameCase calls[] = {
      {"creat", [](T& t, const std::string& n) { return t.openClose("/" + n, O_CREAT | O_WRONLY); }},
      {"mkdir", [](T& t, const std::string& n) { return result(::mkdir(t.p("/" + n).c_str(), 0755)); }},
      {"stat", [](T& t, const std::string& n) {
         struct stat st;
         return result(::stat(t.p("/" + n).c_str(), &st));
       }},
      {"open", [](T& t, const std::string& n) { return t.openClose("/" + n, O_RDONLY); }},
      {"rename to", [](T& t, const std::string& n) { return result(::rename(t.p("/f").c_str(), t.p("/" + n).c_str())); }},
      {"rename from", [](T& t, const std::string& n) { return result(::rename(t.p("/" + n).c_str(), t.p("/h").c_str())); }},
      {"unlink", [](T& t, const std::string& n) { return result(::unlink(t.p("/" + n).c_str())); }},
      {"rmdir", [](T& t, const std::string& n) { return result(::rmdir(t.p("/" + n).c_str())); }},
      {"truncate", [](T& t, const std::string& n) { return result(::truncate(t.p("/" + n).c_str(), 0)); }},
      {"below a folder", [](T& t, const std::string& n) { return t.openClose("/d/" + n, O_CREAT | O_WRONLY); }},
  };
  for (const NameCase& c : calls) {
    for (const std::string* n : {&n256, &n258}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(n->size()));
      makeTree();
      EXPECT_EQ(c.call(*this, *n), ENAMETOOLONG);
    }
  }
  makeTree();
  EXPECT_EQ(openClose("/" + n255, O_CREAT | O_WRONLY), 0);
  EXPECT_TRUE(exists("/" + n255));
  EXPECT_EQ(result(::mkdir(p("/" + wide255).c_str(), 0755)), 0);
  // Three such names make 258 units with their separators; a fourth is
  // more than the drive's paths may have.
  const std::string three = "/" + wide255 + "/" + wide255 + "/" + wide255;
  EXPECT_EQ(result(::mkdir(p("/" + wide255 + "/" + wide255).c_str(), 0755)), 0);
  EXPECT_EQ(result(::mkdir(p(three).c_str(), 0755)), 0);
  struct stat st;
  EXPECT_EQ(result(::stat(p(three + "/" + wide255).c_str(), &st)), ENAMETOOLONG);
  EXPECT_EQ(openClose(three + "/x", O_CREAT | O_WRONLY), ENAMETOOLONG);
}

// Times are kept below the second, and the access time apart from the
// write time, as programs that compare or set them expect.
TEST_F(PosixConformance, TimesKeepTheirFractionAndTheAccessTimeItsOwnValue) {
  makeTree();
  auto times = [&](const std::string& relative, struct timespec* access, struct timespec* write) {
    struct stat st;
    if (::stat(p(relative).c_str(), &st) != 0) return false;
    *access = st.st_atim;
    *write = st.st_mtim;
    return true;
  };
  auto set = [&](const std::string& relative, struct timespec access, struct timespec write) {
    struct timespec ts[2] = {access, write};
    return result(::utimensat(AT_FDCWD, p(relative).c_str(), ts, 0));
  };
  const struct timespec omit = {0, UTIME_OMIT}, now = {0, UTIME_NOW};
  struct timespec a{}, w{};
  // Each time on its own (touch -a, then touch -m), to the nanosecond.
  ASSERT_EQ(set("/f", {1500000000, 123456789}, omit), 0);
  ASSERT_EQ(set("/f", omit, {1600000000, 987654321}), 0);
  ASSERT_TRUE(times("/f", &a, &w));
  EXPECT_EQ(a.tv_sec, 1500000000);
  EXPECT_EQ(a.tv_nsec, 123456789);
  EXPECT_EQ(w.tv_sec, 1600000000);
  EXPECT_EQ(w.tv_nsec, 987654321);
  // UTIME_NOW for the access time only leaves the write time.
  ASSERT_EQ(set("/f", now, omit), 0);
  ASSERT_TRUE(times("/f", &a, &w));
  EXPECT_GE(a.tv_sec, std::time(nullptr) - 60);
  EXPECT_EQ(w.tv_sec, 1600000000);
  EXPECT_EQ(w.tv_nsec, 987654321);
  // A listing hands the same times (readdir's attributes), and so does an
  // open descriptor.
  ASSERT_EQ(set("/d/x", {1400000000, 1}, {1400000001, 299}), 0);
  DIR* dir = ::opendir(p("/d").c_str());
  ASSERT_NE(dir, nullptr);
  while (::readdir(dir)) {
  }
  ::closedir(dir);
  ASSERT_TRUE(times("/d/x", &a, &w));
  EXPECT_EQ(a.tv_nsec, 1);
  EXPECT_EQ(w.tv_nsec, 299);
  int fd = ::open(p("/d/x").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1400000001);
  EXPECT_EQ(st.st_mtim.tv_nsec, 299);
  ::close(fd);
  // A time set through a descriptor that writes is the one the close keeps.
  fd = ::open(p("/g").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "+", 1), 1);
  struct timespec ts[2] = {omit, {1300000000, 555555555}};
  ASSERT_EQ(::futimens(fd, ts), 0);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(waitUntil([&] { return times("/g", &a, &w) && w.tv_sec == 1300000000 && w.tv_nsec == 555555555; }))
      << w.tv_sec << "." << w.tv_nsec;
}

// make compares the times of a target and its source: an edit in the same
// second as the last build is rebuilt.
TEST_F(PosixConformance, MakeRebuildsATargetOlderThanItsSourceWithinOneSecond) {
  if (sh("command -v make") != 0) GTEST_SKIP() << "make is not installed";
  ASSERT_EQ(sh("mkdir -p \"$M/build\" && cd \"$M/build\" && printf \"a.o: a.c\\n\\tcp a.c a.o\\n\" > Makefile && "
               "echo one > a.c && make -s"),
            0)
      << lastOutput_;
  // The build in the first half of a second, the edit in the second half.
  ASSERT_EQ(result(::utimensat(AT_FDCWD, p("/build/a.o").c_str(),
                               std::array<timespec, 2>{{{0, UTIME_OMIT}, {1700000000, 200000000}}}.data(), 0)),
            0);
  ASSERT_EQ(sh("echo two > \"$M/build/a.c\""), 0);
  ASSERT_EQ(result(::utimensat(AT_FDCWD, p("/build/a.c").c_str(),
                               std::array<timespec, 2>{{{0, UTIME_OMIT}, {1700000000, 700000000}}}.data(), 0)),
            0);
  ASSERT_EQ(sh("cd \"$M/build\" && make"), 0) << lastOutput_;
  EXPECT_EQ(lastOutput_.find("up to date"), std::string::npos) << lastOutput_;
  EXPECT_EQ(readFile(p("/build/a.o")), "two\n");
  // And the next run has nothing to do.
  ASSERT_EQ(sh("cd \"$M/build\" && make"), 0) << lastOutput_;
  EXPECT_NE(lastOutput_.find("up to date"), std::string::npos) << lastOutput_;
}

// A folder's link count is a local disk's: 2 and one for each folder in it,
// through stat and through a listing's attributes alike.
TEST_F(PosixConformance, AFoldersLinkCountIsTwoAndOneForEachFolderInIt) {
  makeTree();
  auto links = [&](const std::string& relative) {
    struct stat st;
    return ::stat(p(relative).c_str(), &st) == 0 ? static_cast<long>(st.st_nlink) : -1L;
  };
  EXPECT_EQ(links("/e"), 2);
  EXPECT_EQ(links("/f"), 1);
  const long rootBefore = links("/");
  ASSERT_EQ(sh("mkdir \"$M/e/a\" \"$M/e/b\" \"$M/e/c\" && printf x > \"$M/e/file\""), 0) << lastOutput_;
  EXPECT_EQ(links("/e"), 5);
  ASSERT_EQ(result(::rmdir(p("/e/b").c_str())), 0);
  EXPECT_EQ(links("/e"), 4);
  ASSERT_EQ(result(::rename(p("/e/c").c_str(), p("/d/c").c_str())), 0);
  EXPECT_EQ(links("/e"), 3);
  EXPECT_EQ(links("/d"), 3);
  EXPECT_EQ(links("/"), rootBefore);
  ASSERT_EQ(result(::mkdir(p("/n").c_str(), 0755)), 0);
  EXPECT_EQ(links("/"), rootBefore + 1);
  // find -printf %n reads the listing's attributes.
  ASSERT_EQ(sh("find \"$M\" -maxdepth 1 -name e -printf %n"), 0);
  EXPECT_EQ(lastOutput_, "3");
}

// A file manager's trash folder is refused at the root (deletions go to
// the service's recycle bin), and gio trash then fails without moving the
// file anywhere; the names are ordinary below the root.
TEST_F(PosixConformance, TrashFoldersAreRefusedAtTheRoot) {
  makeTree();
  for (const char* name : {"/.Trash", "/.Trash-0", "/.Trash-1000"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(result(::mkdir(p(name).c_str(), 0700)), EPERM);
    EXPECT_EQ(openClose(name, O_CREAT | O_WRONLY), EPERM);
    EXPECT_EQ(result(::rename(p("/e").c_str(), p(name).c_str())), EPERM);
    EXPECT_FALSE(exists(name));
  }
  EXPECT_EQ(result(::mkdir(p("/d/.Trash-0").c_str(), 0700)), 0);
  EXPECT_EQ(result(::mkdir(p("/.Trash-x").c_str(), 0700)), 0);
  if (sh("command -v gio") == 0) {
    EXPECT_NE(sh("gio trash \"$M/f\""), 0) << lastOutput_;
    EXPECT_EQ(content("/f"), "data");
    EXPECT_FALSE(exists("/.Trash-0"));
  }
}

// Does not use makeTree: everything it lists lies in its own folder /r.
TEST_F(PosixConformance, ReaddirAndStatfs) {
  // The loop and $(seq 1 300) are run by the inner bash, giving n1 holding "1" up to n300 holding
  // "300".
  ASSERT_EQ(sh("mkdir \"$M/r\" && for i in $(seq 1 300); do printf $i > \"$M/r/n$i\"; done && mkdir \"$M/r/sub\""), 0)
      << lastOutput_;
  DIR* dir = ::opendir(p("/r").c_str());
  ASSERT_NE(dir, nullptr);
  // A multiset keeps repeats: an entry delivered twice, for example where a listing is continued,
  // raises the count, whereas a set would hide it.
  std::multiset<std::string> names;
  while (struct dirent* e = ::readdir(dir)) names.insert(e->d_name);
  ::closedir(dir);
  EXPECT_EQ(names.size(), 303u);  // ".", "..", 300 files, one folder; each once
  EXPECT_EQ(names.count("."), 1u);
  // The total alone could hide one lost name behind one repeated name, so single names are counted
  // as well, among them the last file created.
  EXPECT_EQ(names.count("n300"), 1u);
  EXPECT_EQ(names.count("sub"), 1u);
  // Opening a plain file as a folder must be refused, with the reason in errno.
  EXPECT_EQ(::opendir(p("/r/n1").c_str()), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  struct statvfs sv;
  // An ASSERT, because sv is uninitialised when the call fails and the checks below would read it.
  ASSERT_EQ(::statvfs(m_.c_str(), &sv), 0);
  EXPECT_GT(sv.f_bsize, 0u);
  EXPECT_GE(sv.f_namemax, 255u);
  // Programs work out used space as blocks minus free blocks; the fields are unsigned, so more
  // free than total would wrap to a huge number.
  EXPECT_GE(sv.f_blocks, sv.f_bfree);
}

}  // namespace
}  // namespace tarnhold::drivetest
