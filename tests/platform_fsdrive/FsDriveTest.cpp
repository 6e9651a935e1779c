// The file-system layer on a real FUSE mount, served by a small in-memory
// callback table of this test.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/TextConv.h"
#include "platform/fsdrive/FsDrive.h"
#include "platform/shellnotify/ShellNotify.h"

namespace fs = std::filesystem;
using namespace tarnhold;
using namespace tarnhold::fsdrive;

namespace {

// The tests mount a real drive through DokanMain and use it with ordinary POSIX calls, while the
// callbacks below answer from a map of nodes held in memory. A request travels from the kernel
// through the layer into a callback, which reaches the state through the global gFs. The fixture
// sets gFs before its mount thread starts and clears it only after that thread has been joined.
// Tests steer the callbacks through counters in MemFs, such as refused reads and failing look-ups,
// and check both the POSIX result and what the callbacks recorded.
std::atomic<std::uint64_t> gNextIndex{100};

struct Node {
  bool dir = false;
  std::string data;
  std::uint32_t attributes = FILE_ATTRIBUTE_NORMAL;
  FILETIME time;
  // A new node draws the next number, the first one being 101. Copying a node copies the number,
  // which is how cbMoveFile keeps it.
  std::uint64_t index = ++gNextIndex;  // the file's number; a rename keeps it
};

// The tiny file system: paths to nodes, one lock.
struct MemFs {
  // The callbacks hold it while they touch nodes, calls or failingLookups. It is not recursive, so
  // a test must release it before a file operation whose callback needs it. The counters are
  // atomic so that tests can poll them without it.
  std::mutex mutex;
  // The keys are full paths with a leading backslash, and the root is a lone backslash. There is
  // no tree: what lies in a folder is found by comparing key prefixes.
  std::map<std::wstring, Node> nodes;
  std::vector<std::string> calls;  // callback names, for sequence checks
  std::atomic<int> notLocalReads{0};  // reads answered with a sharing violation before the content is "downloaded"
  // What the download progress probe answers: -1 not known, otherwise the
  // byte count, raised by downloadStep on every probe.
  std::atomic<long long> downloadDone{-1};
  // Added after the answer is taken: with downloadDone 0 and a step of 4096 the probes answer 0,
  // 4096, 8192. A step of 0 plays a stalled download.
  std::atomic<long long> downloadStep{0};
  std::atomic<int> progressProbes{0};
  // Counts the OpenObj contexts handed out. The tests wait until closes has caught up with it,
  // which shows that no open was left behind.
  std::atomic<int> opens{0};
  std::atomic<int> cleanups{0};
  std::atomic<int> closes{0};
  std::atomic<std::uint32_t> largestWrite{0};
  // Paths whose next look-ups fail (as a store that is briefly busy might).
  std::map<std::wstring, int> failingLookups;
  void record(const char* name) { calls.push_back(name); }
};
MemFs* gFs = nullptr;

struct OpenObj {
  std::wstring path;
};

// Gives "\dir" for "\dir\b.txt" and "\" for "\a.txt", where the only backslash is the first
// character. The path must contain a backslash.
std::wstring parentPath(const std::wstring& p) {
  auto pos = p.rfind(L'\\');
  return pos == 0 ? L"\\" : p.substr(0, pos);
}

// Errors are returned as negative Windows codes. A positive kErrorAlreadyExists is a success that
// also tells the caller the file was there before.
int cbCreateFile(LPCWSTR name, std::uint32_t, std::uint32_t, std::uint32_t disposition, std::uint32_t attributes,
                 PDOKAN_FILE_INFO info) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  gFs->record("CreateFile");
  std::wstring p(name);
  auto it = gFs->nodes.find(p);
  // Taken before the switch, because operator[] further down inserts the node and would make each
  // file look as if it had existed.
  bool existed = it != gFs->nodes.end();
  // Checked before anything is inserted, so a create below a missing folder leaves no orphan node.
  if (!gFs->nodes.count(parentPath(p))) return -kErrorPathNotFound;
  switch (disposition) {
    case CREATE_NEW:
      if (existed) return -kErrorAlreadyExists;
      [[fallthrough]];
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      if (!existed) gFs->nodes[p].attributes = attributes;
      if (disposition == CREATE_ALWAYS) gFs->nodes[p].data.clear();
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (!existed) return -kErrorFileNotFound;
      if (disposition == TRUNCATE_EXISTING) it->second.data.clear();
      break;
    default:
      return -kErrorInvalidFunction;
  }
  info->IsDirectory = gFs->nodes[p].dir;
  // The context owns this object until cbCleanup, cbCloseFile or cbMoveFile deletes it and sets
  // the context to 0.
  info->Context = reinterpret_cast<std::uint64_t>(new OpenObj{p});
  ++gFs->opens;
  return existed && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING ? kErrorAlreadyExists : 0;
}

int cbOpenDirectory(LPCWSTR name, PDOKAN_FILE_INFO info) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  auto it = gFs->nodes.find(name);
  if (it == gFs->nodes.end()) return -kErrorFileNotFound;
  if (!it->second.dir) return -kErrorInvalidFunction;
  info->Context = reinterpret_cast<std::uint64_t>(new OpenObj{name});
  ++gFs->opens;
  return 0;
}

int cbCreateDirectory(LPCWSTR name, PDOKAN_FILE_INFO) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  gFs->record("CreateDirectory");
  if (gFs->nodes.count(name)) return -kErrorAlreadyExists;
  Node n;
  n.dir = true;
  n.attributes = FILE_ATTRIBUTE_DIRECTORY;
  gFs->nodes[name] = n;
  return 0;
}

// This is where a deletion really happens: the delete callbacks only give their consent, and the
// node is erased here when DeleteOnClose is set. The path comes from the OpenObj, so the context
// must still be there.
int cbCleanup(LPCWSTR, PDOKAN_FILE_INFO info) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  gFs->record(info->DeleteOnClose ? "Cleanup+delete" : "Cleanup");
  auto* obj = reinterpret_cast<OpenObj*>(info->Context);
  if (!obj) return -kErrorInvalidFunction;
  if (info->DeleteOnClose) gFs->nodes.erase(obj->path);
  ++gFs->cleanups;
  delete obj;
  info->Context = 0;
  return 0;
}

int cbCloseFile(LPCWSTR, PDOKAN_FILE_INFO info) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  gFs->record("CloseFile");
  ++gFs->closes;
  // After a cleanup the context is already 0 and the delete does nothing; it frees the object only
  // when no cleanup came first.
  delete reinterpret_cast<OpenObj*>(info->Context);
  info->Context = 0;
  return 0;
}

int cbReadFile(LPCWSTR name, void* buffer, std::uint32_t length, std::uint32_t* done, std::int64_t offset,
               PDOKAN_FILE_INFO) {
  // Each refused read uses up one count, so a value of 10 refuses ten tries and lets the eleventh
  // through. Tests set 1 << 30 for content that never arrives.
  if (gFs->notLocalReads > 0) {
    --gFs->notLocalReads;
    return -kErrorSharingViolation;
  }
  std::lock_guard<std::mutex> lock(gFs->mutex);
  const std::string& data = gFs->nodes[name].data;
  // A read at or behind the end succeeds with 0 bytes, which means end of file. It also keeps the
  // subtraction below from wrapping: for 7 bytes of data, offset 4 and length 4096 give 3 bytes.
  if (offset >= static_cast<std::int64_t>(data.size())) {
    *done = 0;
    return 0;
  }
  *done = static_cast<std::uint32_t>(std::min<std::size_t>(length, data.size() - offset));
  std::memcpy(buffer, data.data() + offset, *done);
  return 0;
}

int cbWriteFile(LPCWSTR name, const void* buffer, std::uint32_t length, std::uint32_t* done, std::int64_t offset,
                PDOKAN_FILE_INFO info) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  std::string& data = gFs->nodes[name].data;
  if (length > gFs->largestWrite) gFs->largestWrite = length;
  // The end is looked up under the lock, so the offset passed in does not matter for an appending
  // write.
  if (info->WriteToEndOfFile) offset = static_cast<std::int64_t>(data.size());
  // The data only grows here, and a gap before the offset is filled with zero bytes. Overwriting
  // the middle of a file leaves its size alone.
  if (data.size() < static_cast<std::size_t>(offset) + length) data.resize(offset + length);
  std::memcpy(data.data() + offset, buffer, length);
  *done = length;
  return 0;
}

int cbGetFileInformation(LPCWSTR name, BY_HANDLE_FILE_INFORMATION* bi, PDOKAN_FILE_INFO) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  auto it = gFs->nodes.find(name);
  if (it == gFs->nodes.end()) return -kErrorInvalidFunction;
  auto failing = gFs->failingLookups.find(name);
  // An injected failure gives the same answer as a missing name. Each look-up uses up one count,
  // and the entry has no further effect once it reaches 0.
  if (failing != gFs->failingLookups.end() && failing->second > 0) {
    --failing->second;
    return -kErrorInvalidFunction;
  }
  bi->dwFileAttributes = it->second.attributes;
  bi->nFileIndexHigh = static_cast<std::uint32_t>(it->second.index >> 32);
  bi->nFileIndexLow = static_cast<std::uint32_t>(it->second.index);
  bi->nFileSizeLow = static_cast<std::uint32_t>(it->second.data.size());
  bi->ftLastWriteTime = it->second.time;
  bi->ftLastAccessTime = it->second.time;
  return 0;
}

// Collects the entries under the lock but calls fill after releasing it, since a callback entered
// from fill on the same thread would otherwise block on the mutex.
int cbFindFiles(LPCWSTR path, PFillFindData fill, PDOKAN_FILE_INFO info) {
  std::vector<WIN32_FIND_DATAW> entries;
  {
    std::lock_guard<std::mutex> lock(gFs->mutex);
    std::wstring prefix = path;
    // The root already ends in a backslash; a second one would match no key.
    if (prefix != L"\\") prefix += L"\\";
    for (auto& [p, n] : gFs->nodes) {
      if (p == L"\\" || p.compare(0, prefix.size(), prefix) != 0) continue;
      std::wstring rest = p.substr(prefix.size());
      // Keeps direct children only. When the root is listed, "\dir\b.txt" leaves "dir\b.txt",
      // which still holds a backslash and is skipped.
      if (rest.empty() || rest.find(L'\\') != std::wstring::npos) continue;
      WIN32_FIND_DATAW d;
      d.dwFileAttributes = n.attributes;
      d.nFileSizeLow = static_cast<std::uint32_t>(n.data.size());
      d.cFileName = rest;
      d.FileIndex = n.index;
      entries.push_back(d);
    }
  }
  for (auto& d : entries) fill(&d, info);
  return 0;
}

int cbSetFileAttributes(LPCWSTR name, std::uint32_t attributes, PDOKAN_FILE_INFO) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  gFs->nodes[name].attributes = attributes;
  return 0;
}

int cbSetFileTime(LPCWSTR name, const FILETIME*, const FILETIME*, const FILETIME* write, PDOKAN_FILE_INFO) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  // A null pointer leaves the time as it is. Only the write time is stored, and
  // cbGetFileInformation reports it as the access time too.
  if (write) gFs->nodes[name].time = *write;
  return 0;
}

// Consent only; the node goes away in cbCleanup.
int cbDeleteFile(LPCWSTR, PDOKAN_FILE_INFO) { return 0; }

int cbDeleteDirectory(LPCWSTR name, PDOKAN_FILE_INFO) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  // The trailing backslash keeps a neighbour such as "\dir2" from counting as content of "\dir".
  std::wstring prefix = std::wstring(name) + L"\\";
  for (auto& [p, n] : gFs->nodes)
    if (p.compare(0, prefix.size(), prefix) == 0) return -kErrorDirNotEmpty;
  return 0;
}

int cbMoveFile(LPCWSTR from, LPCWSTR to, bool replace, PDOKAN_FILE_INFO info) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  gFs->record("MoveFile");
  // The context is released before the check for an existing target, so a refused move frees it as
  // well.
  if (info->Context) ++gFs->closes;  // the move frees the object of its open
  delete reinterpret_cast<OpenObj*>(info->Context);
  info->Context = 0;
  if (gFs->nodes.count(to) && !replace) return -kErrorAlreadyExists;
  std::wstring src(from), dst(to);
  std::map<std::wstring, Node> moved;
  // Moves the node itself and everything below it. The matches are taken out first and put back
  // after the loop, so the loop never meets a key it has just made, even if the target lies below
  // the source.
  for (auto it = gFs->nodes.begin(); it != gFs->nodes.end();) {
    if (it->first == src || it->first.compare(0, src.size() + 1, src + L"\\") == 0) {
      // For a move from "\d" to "\e", the key "\d\g" becomes "\e" followed by "\g". The assignment
      // also replaces the number the new map entry drew with the old one.
      moved[dst + it->first.substr(src.size())] = it->second;
      it = gFs->nodes.erase(it);
    } else {
      ++it;
    }
  }
  // An existing target is overwritten here as a whole, its number included.
  for (auto& [p, n] : moved) gFs->nodes[p] = n;
  return 0;
}

int cbSetEndOfFile(LPCWSTR name, std::int64_t length, PDOKAN_FILE_INFO) {
  std::lock_guard<std::mutex> lock(gFs->mutex);
  gFs->record("SetEndOfFile");
  // Cuts the data or extends it with zero bytes.
  gFs->nodes[name].data.resize(length);
  return 0;
}

int cbGetDiskFreeSpace(std::uint64_t* avail, std::uint64_t* total, std::uint64_t* free, PDOKAN_FILE_INFO) {
  *avail = *free = 1ull << 30;
  *total = 4ull << 30;
  return 0;
}

int cbGetDownloadProgress(LPCWSTR, std::uint64_t* done, PDOKAN_FILE_INFO info) {
  // Only a probe with an open context is counted and moves the byte count on.
  if (!info->Context) return -kErrorInvalidHandle;
  ++gFs->progressProbes;
  long long now = gFs->downloadDone.fetch_add(gFs->downloadStep);
  if (now < 0) return -kErrorFileNotFound;
  *done = static_cast<std::uint64_t>(now);
  return 0;
}

// The table holds plain functions without state of their own, so gFs must be set before a mount
// can call them.
DOKAN_OPERATIONS memOperations() {
  DOKAN_OPERATIONS ops;
  ops.CreateFile = cbCreateFile;
  ops.OpenDirectory = cbOpenDirectory;
  ops.CreateDirectory = cbCreateDirectory;
  ops.Cleanup = cbCleanup;
  ops.CloseFile = cbCloseFile;
  ops.ReadFile = cbReadFile;
  ops.WriteFile = cbWriteFile;
  ops.GetFileInformation = cbGetFileInformation;
  ops.FindFiles = cbFindFiles;
  ops.SetFileAttributes = cbSetFileAttributes;
  ops.SetFileTime = cbSetFileTime;
  ops.DeleteFile = cbDeleteFile;
  ops.DeleteDirectory = cbDeleteDirectory;
  ops.MoveFile = cbMoveFile;
  ops.SetEndOfFile = cbSetEndOfFile;
  ops.GetDiskFreeSpace = cbGetDiskFreeSpace;
  ops.GetDownloadProgress = cbGetDownloadProgress;
  return ops;
}

// A file that cannot be opened also gives an empty string, so an empty result alone does not prove
// that the file exists.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

class FsDriveMount : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves root_ empty, which tells TearDown that there is nothing to undo.
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing: FUSE mount tests skipped";
    char tmpl[] = "/tmp/fsdrive-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    Node rootNode;
    rootNode.dir = true;
    rootNode.attributes = FILE_ATTRIBUTE_DIRECTORY;
    fs_.nodes[L"\\"] = rootNode;
    // Must be set before the thread starts, as callbacks can arrive as soon as the mount is up.
    gFs = &fs_;
    ops_ = memOperations();
    options_.MountPoint = L"Q:\\";
    options_.MountRoot = root_ + "/mnt";
    options_.DownloadWaitSeconds = waitSeconds();
    options_.DownloadStallMs = stallMs();
    options_.AttrTimeoutSeconds = attrTimeoutSeconds();
    mountPoint_ = mountPointOf(options_.MountRoot, L'Q');
    // DokanMain occupies this thread until the drive is unmounted. It gets pointers to options_
    // and ops_, so both have to outlive the thread.
    mountThread_ = std::thread([this] { result_ = DokanMain(&options_, &ops_); });
    // Waits up to 30 s (3000 times 10 ms) for the mount, since a file operation before that would
    // land in the plain folder or fail.
    for (int i = 0; i < 3000 && !isDokanMounted(L'Q'); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(isDokanMounted(L'Q'));
  }
  // The order matters: the unmount ends DokanMain, the join makes sure no callback runs any more,
  // and only then are the files and gFs taken away. The lazy unmount catches a mount that is still
  // there, so that remove_all does not walk into it.
  void TearDown() override {
    if (root_.empty()) return;
    DokanUnmount(L'Q');
    // Some tests join the thread themselves, and a second join would throw.
    if (mountThread_.joinable()) mountThread_.join();
    run("fusermount3 -uqz " + mountPoint_ + " 2>/dev/null");
    fs::remove_all(root_);
    gFs = nullptr;
  }
  std::string p(const std::string& rel) { return mountPoint_ + "/" + rel; }
  // Subclasses override these three to change the timing. SetUp reads them before mounting, so a
  // test body cannot change them later.
  virtual unsigned waitSeconds() const { return 5; }
  virtual unsigned stallMs() const { return 30000; }
  virtual double attrTimeoutSeconds() const { return 30; }

  MemFs fs_;
  DOKAN_OPERATIONS ops_;
  DOKAN_OPTIONS options_;
  std::string root_, mountPoint_;
  std::thread mountThread_;
  std::atomic<int> result_{-100};
};

TEST_F(FsDriveMount, FilesAndFoldersRoundTrip) {
  { std::ofstream(p("a.txt")) << "hello"; }
  EXPECT_EQ(readAll(p("a.txt")), "hello");
  ASSERT_EQ(mkdir(p("dir").c_str(), 0755), 0);
  ASSERT_EQ(rename(p("a.txt").c_str(), p("dir/b.txt").c_str()), 0);
  EXPECT_EQ(readAll(p("dir/b.txt")), "hello");
  struct stat st;
  ASSERT_EQ(stat(p("dir/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  // The folder still holds b.txt, so cbDeleteDirectory refuses.
  EXPECT_EQ(rmdir(p("dir").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(unlink(p("dir/b.txt").c_str()), 0);
  EXPECT_EQ(rmdir(p("dir").c_str()), 0);
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(mountPoint_)) names.insert(e.path().filename());
  EXPECT_TRUE(names.empty());
  // Every open was cleaned up and closed.
  for (int i = 0; i < 1000 && fs_.closes < fs_.opens; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The kernel sends the release of a file after close() has returned, hence the wait of up to 10
  // s before the counts are compared.
  EXPECT_EQ(fs_.opens.load(), fs_.closes.load());
}

TEST_F(FsDriveMount, DispositionsFromOpenFlags) {
  int fd = open(p("n").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  EXPECT_EQ(open(p("n").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  fd = open(p("n").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(readAll(p("n")), "");
  // The file is empty here, so "x" lands at 0 and "y" at 1. Had the offset 0 of the pwrite
  // counted, the content would be "y" alone.
  fd = open(p("n").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "x", 1), 1);
  ASSERT_EQ(pwrite(fd, "y", 1, 0), 1);  // write-to-end wins over the offset
  close(fd);
  EXPECT_EQ(readAll(p("n")), "xy");
  EXPECT_EQ(open(p("missing").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FsDriveMount, RefusedNamesAndLinks) {
  for (const char* bad : {"a:b", "a*b", "q?", "x<y", "x>y", "p|q", "quote\"d", "back\\slash", "ctl\x01"}) {
    int fd = open(p(bad).c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_EQ(fd, -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
    EXPECT_EQ(mkdir(p(bad).c_str(), 0755), -1);
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  // The one node is the root that SetUp put in.
  EXPECT_EQ(fs_.nodes.size(), 1u);  // nothing reached the callbacks
  { std::ofstream(p("ok")) << "1"; }
  EXPECT_EQ(rename(p("ok").c_str(), p("o:k").c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(symlink("ok", p("link").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(link(p("ok").c_str(), p("hard").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST_F(FsDriveMount, ReadWaitsForContentThatIsNotLocal) {
  { std::ofstream(p("remote")) << "payload"; }
  // The callbacks answer a sharing violation (download queued) several times;
  // the layer retries instead of failing the read.
  fs_.notLocalReads = 10;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(readAll(p("remote")), "payload");
  // Zero left shows that the read really reached the callback and was not served from pages the
  // kernel still had.
  EXPECT_EQ(fs_.notLocalReads.load(), 0);
  // Ten refused tries about 50 ms apart take some 500 ms; the bound leaves room for timer slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
}

// The kernel keeps no entry: every path walk looks the names up again.
class FsDriveNoEntryCache : public FsDriveMount {
  double attrTimeoutSeconds() const override { return 0; }
};

// A file keeps its number when the kernel forgets it and looks it up again
// (here: a look-up failed once, so the kernel dropped its entry), in stat(),
// in the fstat() after an open and in a listing; it is the number the
// callbacks give the file, kept by a rename.
TEST_F(FsDriveNoEntryCache, AFileKeepsItsNumberWhenTheKernelForgetsIt) {
  { std::ofstream(p("f")) << "content"; }
  ASSERT_EQ(::mkdir(p("d").c_str(), 0755), 0);
  std::uint64_t index = 0;
  {
    std::lock_guard<std::mutex> lock(fs_.mutex);
    // The number the callbacks hold is the reference for each st_ino compared below.
    index = fs_.nodes[L"\\f"].index;
  }
  struct stat first {};
  ASSERT_EQ(::stat(p("f").c_str(), &first), 0);
  for (int round = 0; round < 20; ++round) {
    {
      std::lock_guard<std::mutex> lock(fs_.mutex);
      // The next look-up fails once and the one after it succeeds. A number made up anew per
      // look-up would differ from the first one here.
      fs_.failingLookups[L"\\f"] = 1;
    }
    struct stat before {}, after {};
    // The failed look-up ends the kernel's entry; the walk looks it up anew.
    for (int tries = 0; tries < 3 && ::stat(p("f").c_str(), &before) != 0; ++tries) {
    }
    ASSERT_EQ(before.st_ino, first.st_ino) << "round " << round;
    int fd = ::open(p("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fstat(fd, &after), 0);
    ::close(fd);
    ASSERT_EQ(after.st_ino, first.st_ino) << "round " << round;
  }
  EXPECT_EQ(first.st_ino, static_cast<ino_t>(index));
  ino_t listed = 0;
  for (const auto& e : fs::directory_iterator(root_ + "/mnt/Q"))
    if (e.path().filename() == "f") {
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      listed = st.st_ino;
    }
  EXPECT_EQ(listed, static_cast<ino_t>(index));
  // The path changes and the folder too, but cbMoveFile copies the node with its number.
  ASSERT_EQ(::rename(p("f").c_str(), p("d/g").c_str()), 0);
  struct stat moved {};
  ASSERT_EQ(::stat(p("d/g").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_ino, static_cast<ino_t>(index));
}

class FsDriveShortWait : public FsDriveMount {
  unsigned waitSeconds() const override { return 1; }
};

TEST_F(FsDriveShortWait, ReadGivesUpWithEagainAfterTheWait) {
  { std::ofstream(p("never")) << "x"; }
  // More refusals than one second of tries can use up, so only the time limit ends the read.
  fs_.notLocalReads = 1 << 30;
  int fd = open(p("never").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_EQ(read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(fd);
  fs_.notLocalReads = 0;
}

// The kernel asks again for a page whose read failed (readahead, then the
// page alone): the request right behind one that gave up does not wait the
// whole time again, so that a read waits once.
TEST_F(FsDriveShortWait, OneReadWaitsOnceEvenWhenTheKernelAsksAgain) {
  { std::ofstream(p("large")) << std::string(3 << 20, 'x'); }
  fs_.notLocalReads = 1 << 30;
  int fd = open(p("large").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Drops the pages left by the write; a read served from them would never reach cbReadFile.
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  char c;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  // One wait of 1 s; asked again it would be 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1700));
  close(fd);
  fs_.notLocalReads = 0;
}

// The two limits lie far apart, 400 ms without progress against 6 s overall, so the elapsed time
// tells which one ended a wait.
class FsDriveStallWindow : public FsDriveMount {
  unsigned waitSeconds() const override { return 6; }
  unsigned stallMs() const override { return 400; }
};

// A download whose byte count stays the same gives up after the short
// no-progress window, long before the overall limit; one that keeps growing
// is waited for past that window; one whose count is not known waits on.
TEST_F(FsDriveStallWindow, WaitEndsEarlyOnlyWhenTheDownloadStalls) {
  { std::ofstream(p("remote")) << "payload"; }
  using Clock = std::chrono::steady_clock;
  auto elapsedMs = [](Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  };
  {
    SCOPED_TRACE("stalled");
    fs_.notLocalReads = 1 << 30;
    fs_.downloadDone = 1000;
    // Each probe answers 1000, which is a known count that does not move.
    fs_.downloadStep = 0;
    int fd = open(p("remote").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto t0 = Clock::now();
    char c;
    EXPECT_EQ(read(fd, &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(elapsedMs(t0), 400);
    EXPECT_LT(elapsedMs(t0), 3000);
    EXPECT_GT(fs_.progressProbes.load(), 0);
    close(fd);
  }
  // The kernel may keep the pages of the write above: each case reads anew.
  auto dropPages = [&] {
    int fd = open(p("remote").c_str(), O_RDONLY);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  };
  {
    SCOPED_TRACE("progressing");
    dropPages();
    fs_.notLocalReads = 30;  // about 1.5 s of tries at 50 ms, far beyond the window
    fs_.downloadDone = 0;
    fs_.downloadStep = 4096;
    auto t0 = Clock::now();
    EXPECT_EQ(readAll(p("remote")), "payload");
    EXPECT_EQ(fs_.notLocalReads.load(), 0);
    // Lasting over 1 s means the wait went well past the 400 ms window, because each probe
    // reported more bytes than the last.
    EXPECT_GE(elapsedMs(t0), 1000);
  }
  {
    SCOPED_TRACE("count not known");
    dropPages();
    fs_.notLocalReads = 30;
    // The step of 0 keeps the value at -1, so each probe answers with an error instead of a count.
    fs_.downloadDone = -1;
    fs_.downloadStep = 0;
    EXPECT_EQ(readAll(p("remote")), "payload");
    EXPECT_EQ(fs_.notLocalReads.load(), 0);
  }
  fs_.notLocalReads = 0;
}

// A program stopped by Ctrl+C while it waits for content ends at once
// instead of sitting out the whole wait.
TEST_F(FsDriveStallWindow, CtrlCEndsAProgramThatWaitsForContent) {
  { std::ofstream(p("remote")) << "payload"; }
  fs_.notLocalReads = 1 << 30;
  fs_.downloadDone = -1;  // no count: only the overall limit of 6 s would end it
  // Built before the fork: the child has only the forking thread, and a lock another thread held
  // at that moment, such as the allocator's, would stay locked in it.
  std::string path = p("remote");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An ignored SIGINT would be inherited from the parent and the child would not die from it.
    signal(SIGINT, SIG_DFL);
    int fd = open(path.c_str(), O_RDONLY);
    char c;
    // _exit skips exit handlers and destructors, which belong to the parent and its mount.
    _exit(read(fd, &c, 1) == 1 ? 0 : 1);
  }
  // Gives the child time to get into the blocked read. Together with the 4 s below this stays
  // under the 6 s limit, so a read that merely timed out is not taken for one that was
  // interrupted.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto t0 = std::chrono::steady_clock::now();
  kill(child, SIGINT);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(4))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    // Ends and reaps a child that did not react, so none is left when the assertion below fails.
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_EQ(done, child) << "the read went on waiting after Ctrl+C";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  fs_.notLocalReads = 0;
}

TEST_F(FsDriveMount, UnlinkAndTruncateUseTransientOpens) {
  { std::ofstream(p("f")) << "0123456789"; }
  // Waits for the late close of the write above; its Cleanup and CloseFile would otherwise turn up
  // in the cleared list.
  for (int i = 0; i < 1000 && fs_.closes < fs_.opens; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> lock(fs_.mutex);
    fs_.calls.clear();
  }
  ASSERT_EQ(truncate(p("f").c_str(), 4), 0);
  EXPECT_EQ(readAll(p("f")), "0123");
  {
    std::lock_guard<std::mutex> lock(fs_.mutex);
    // At least four, as readAll adds calls of its own behind those of the truncate. The check also
    // guards the indexing below.
    ASSERT_GE(fs_.calls.size(), 4u);
    EXPECT_EQ(fs_.calls[0], "CreateFile");
    EXPECT_EQ(fs_.calls[1], "SetEndOfFile");
    EXPECT_EQ(fs_.calls[2], "Cleanup");
    EXPECT_EQ(fs_.calls[3], "CloseFile");
  }
  for (int i = 0; i < 1000 && fs_.closes < fs_.opens; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard<std::mutex> lock(fs_.mutex);
    fs_.calls.clear();
  }
  ASSERT_EQ(unlink(p("f").c_str()), 0);
  std::lock_guard<std::mutex> lock(fs_.mutex);
  std::vector<std::string> expected{"CreateFile", "Cleanup+delete", "CloseFile"};
  // An exact match: the temporary open is cleaned up and closed before unlink() returns. Look-ups
  // are not recorded and so do not disturb the list.
  EXPECT_EQ(fs_.calls, expected);
}

TEST_F(FsDriveMount, StatfsAndTimes) {
  struct statvfs sv;
  ASSERT_EQ(statvfs(mountPoint_.c_str(), &sv), 0);
  // Blocks times fragment size gives bytes, so the check does not depend on the block size the
  // layer picks.
  EXPECT_EQ(sv.f_blocks * sv.f_frsize, 4ull << 30);
  EXPECT_EQ(sv.f_bavail * sv.f_frsize, 1ull << 30);
  { std::ofstream(p("t")) << "1"; }
  // The access time is left out and only the write time is set.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1300000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, p("t").c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(p("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
  ASSERT_EQ(chmod(p("t").c_str(), 0444), 0);
  ASSERT_EQ(stat(p("t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // The value must be equal, so the read-only flag has to replace the normal attribute and not
  // join it.
  EXPECT_EQ(fs_.nodes[L"\\t"].attributes, FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(chmod(p("t").c_str(), 0644), 0);
  EXPECT_EQ(fs_.nodes[L"\\t"].attributes, FILE_ATTRIBUTE_NORMAL);
}

// Programs size their writes by the block size a file reports (cp writes
// blocks of st_blksize, at least 128 KB): it is the largest request the
// drive takes, and a write of that size reaches the callback in one piece.
TEST_F(FsDriveMount, FilesReportTheLargestWriteAsTheirBlockSize) {
  const std::size_t block = std::size_t{options_.MaxRequestKiB} * 1024;
  int fd = ::open(p("big").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_blksize), block);
  // Twice the block size forces at least two requests, so the largest one shows where the layer
  // splits.
  std::string data(2 * block, 'b');
  EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(fs_.largestWrite.load(), block);
  EXPECT_EQ(readAll(p("big")), data);
  ASSERT_EQ(stat(p("big").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_blksize), block);
}

TEST_F(FsDriveMount, ExternalUnmountEndsDokanMainWithZero) {
  // Another process of the machine may hold the fresh mount for a moment
  // (the unmount then answers "busy"): ask again for a while.
  int rc = -1;
  for (int i = 0; i < 200 && rc != 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rc = run("fusermount3 -u " + mountPoint_ + " 2>/dev/null");
  }
  ASSERT_EQ(rc, 0);
  // The unmount from outside must make DokanMain return by itself; otherwise this join would hang.
  mountThread_.join();
  EXPECT_EQ(result_.load(), DOKAN_SUCCESS);
  EXPECT_FALSE(isDokanMounted(L'Q'));
}

TEST_F(FsDriveMount, SecondMountOfTheSameLetterIsAMountError) {
  DOKAN_OPTIONS again = options_;
  // The copied options name the same letter and mount root. The call has to return at once with an
  // error and leave the first mount working, which the successful unmount below confirms.
  EXPECT_EQ(DokanMain(&again, &ops_), DOKAN_MOUNT_ERROR);
  EXPECT_TRUE(DokanUnmount(L'Q'));
  mountThread_.join();
  EXPECT_EQ(result_.load(), DOKAN_SUCCESS);
  EXPECT_FALSE(DokanUnmount(L'Q'));
}

TEST_F(FsDriveMount, ShellNoticeDropsKernelAttributeCache) {
  { std::ofstream(p("c")) << "12"; }
  struct stat st;
  ASSERT_EQ(stat(p("c").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  {
    std::lock_guard<std::mutex> lock(fs_.mutex);
    fs_.nodes[L"\\c"].data = "12345";  // changed behind the kernel's back
  }
  // The notice names the drive path "Q:\c", while the node's key is "\c".
  shellNotify(ShellEvent::UpdateItem, L"Q:\\c");
  bool seen = false;
  // Fifty tries 10 ms apart take about half a second, far less than the 30 s from
  // attrTimeoutSeconds(), so the new size can only show up through the notice.
  for (int i = 0; i < 50 && !seen; ++i) {  // well within the 1 s attribute time-out
    ASSERT_EQ(stat(p("c").c_str(), &st), 0);
    seen = st.st_size == 5;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
}

TEST(FsDriveMainErrors, ResultCodes) {
  DOKAN_OPERATIONS ops = memOperations();
  DOKAN_OPTIONS o;
  o.MountRoot = "/tmp";
  // These letters are refused before anything is mounted, so this part also runs on a machine
  // without /dev/fuse.
  for (const wchar_t* bad : {L"A:\\", L"G:\\", L"k:\\", L"", L"[:\\"}) {
    o.MountPoint = bad;
    EXPECT_EQ(DokanMain(&o, &ops), DOKAN_DRIVE_LETTER_ERROR) << toUtf8(bad);
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) return;
  char tmpl[] = "/tmp/fsdrive-err-XXXXXX";
  std::string root = mkdtemp(tmpl);
  { std::ofstream(root + "/file") << "x"; }
  o.MountPoint = L"K:\\";
  // A folder cannot be made below a regular file.
  o.MountRoot = root + "/file/below";  // a mount root that cannot be made
  EXPECT_EQ(DokanMain(&o, &ops), DOKAN_MOUNT_POINT_ERROR);
  o.MountRoot = root;
  { std::ofstream(root + "/K") << "x"; }  // the mount point is a file
  EXPECT_EQ(DokanMain(&o, &ops), DOKAN_MOUNT_POINT_ERROR);
  fs::remove_all(root);
}

// The sign decides: 183 is a success and becomes 0, while -183 becomes EEXIST. A code without its
// own entry, such as -9999, ends as EIO.
TEST(FsDriveErrors, WindowsErrorsBecomeErrno) {
  struct Case {
    int win;
    int err;
  } cases[] = {{0, 0},          {183, 0},           {-1, ENOSYS},       {-2, ENOENT},  {-3, ENOENT},
               {-5, EACCES},    {-32, EBUSY},       {-39, ENOSPC},      {-112, ENOSPC}, {-82, EIO},
               {-145, ENOTEMPTY}, {-183, EEXIST},   {-206, ENAMETOOLONG}, {-223, EFBIG}, {-9999, EIO}};
  for (auto& c : cases) EXPECT_EQ(winErrorToErrno(c.win), c.err) << c.win;
}

TEST(FsDriveErrors, ServiceNames) {
  for (const char* ok : {"a", "a b", "日本語.txt", ".hidden", "a.b.c", "~$x.docx"}) EXPECT_TRUE(isValidServiceName(ok)) << ok;
  // The last name is not valid UTF-8, and the two before it are control characters.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a:b", "a*", "?", "\"", "<", ">", "|", "\t", "\x7f", "\xff\xfe"})
    EXPECT_FALSE(isValidServiceName(bad)) << bad;
}

TEST(FsDriveErrors, FileTimes) {
  FILETIME ft = fileTimeFromUnix(0, 0);
  // A FILETIME counts units of 100 ns from the start of 1601; this is the count at the Unix epoch.
  EXPECT_EQ(fileTimeToU64(ft), 116444736000000000ULL);
  std::int64_t s;
  long ns;
  fileTimeToUnix(fileTimeFromUnix(1600000000, 123456700), &s, &ns);
  EXPECT_EQ(s, 1600000000);
  EXPECT_EQ(ns, 123456700);
  // Nanoseconds below the 100 ns unit come back as they were.
  fileTimeToUnix(fileTimeFromUnix(1600000000, 123456789), &s, &ns);
  // The last 89 ns do not fit into a count of 100 ns units, so the conversion has to carry them
  // separately.
  EXPECT_EQ(ns, 123456789);
  // One nanosecond before the epoch: the seconds are rounded down to -1 and the nanoseconds stay
  // positive.
  fileTimeToUnix(fileTimeFromUnix(-1, 999999999), &s, &ns);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(ns, 999999999);
}

}  // namespace
