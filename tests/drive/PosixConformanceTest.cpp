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

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include "MountFixture.h"

namespace tarnhold::drivetest {
namespace {

class PosixConformance : public DriveMount {
 public:
  void makeTree() {
    ASSERT_EQ(sh("rm -rf \"$M\"/* && printf data > \"$M/f\" && printf other > \"$M/g\" && mkdir \"$M/d\" \"$M/e\" && "
                 "printf x > \"$M/d/x\""),
              0)
        << lastOutput_;
  }
  std::string p(const std::string& relative) { return m_ + relative; }
  // 0 when the call succeeded, else its errno.
  static int result(long r) { return r < 0 ? errno : 0; }
  int openClose(const std::string& relative, int flags) {
    int fd = ::open(p(relative).c_str(), flags, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }
  int renameFlags(const std::string& from, const std::string& to, unsigned flags) {
    return result(syscall(SYS_renameat2, AT_FDCWD, p(from).c_str(), AT_FDCWD, p(to).c_str(), flags));
  }
  std::string content(const std::string& relative) { return readFile(p(relative)); }
  bool exists(const std::string& relative) {
    struct stat st;
    return ::stat(p(relative).c_str(), &st) == 0;
  }
};

struct Case {
  const char* name;
  std::function<int(PosixConformance&)> call;
  int expected;                                            // 0 or errno
  std::function<bool(PosixConformance&)> after = nullptr;  // the state it leaves
};

TEST_F(PosixConformance, AnswersOfTheNamespaceAndFileCalls) {
  using T = PosixConformance;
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
         struct timespec ts[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
         return result(::utimensat(AT_FDCWD, t.p("/g").c_str(), ts, 0));
       },
       0,
       [](T& t) {
         struct stat st;
         return ::stat(t.p("/g").c_str(), &st) == 0 && st.st_mtime >= std::time(nullptr) - 60;
       }},
      {"utimens missing",
       [](T& t) { return result(::utimensat(AT_FDCWD, t.p("/none").c_str(), nullptr, 0)); }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeTree();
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

TEST_F(PosixConformance, ReaddirAndStatfs) {
  ASSERT_EQ(sh("mkdir \"$M/r\" && for i in $(seq 1 300); do printf $i > \"$M/r/n$i\"; done && mkdir \"$M/r/sub\""), 0)
      << lastOutput_;
  DIR* dir = ::opendir(p("/r").c_str());
  ASSERT_NE(dir, nullptr);
  std::multiset<std::string> names;
  while (struct dirent* e = ::readdir(dir)) names.insert(e->d_name);
  ::closedir(dir);
  EXPECT_EQ(names.size(), 303u);  // ".", "..", 300 files, one folder; each once
  EXPECT_EQ(names.count("."), 1u);
  EXPECT_EQ(names.count("n300"), 1u);
  EXPECT_EQ(names.count("sub"), 1u);
  EXPECT_EQ(::opendir(p("/r/n1").c_str()), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  struct statvfs sv;
  ASSERT_EQ(::statvfs(m_.c_str(), &sv), 0);
  EXPECT_GT(sv.f_bsize, 0u);
  EXPECT_GE(sv.f_namemax, 255u);
  EXPECT_GE(sv.f_blocks, sv.f_bfree);
}

}  // namespace
}  // namespace tarnhold::drivetest
