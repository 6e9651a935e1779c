#define FUSE_USE_VERSION 312
#include "platform/fsdrive/FsDrive.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>
#include <linux/fuse.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "common/NameRule.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "platform/shellnotify/ShellNotify.h"

extern char** environ;

namespace tarnhold::fsdrive {
namespace {

constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in FILETIME units
constexpr std::uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A folder listing as the kernel reads it: names with their attributes,
// taken from FindFiles once per pass over the folder.
struct ListedEntry {
  std::string name;
  struct stat st;
};

// One open handle (open/create/opendir until release). The handle's lock is
// taken shared by every request on the handle and by stat() of its path, and
// exclusively by the requests that may free or replace the program's context
// (release, rename through the handle). Taken after Mount::registryMutex is
// released, never while holding it.
struct Handle {
  std::shared_mutex lock;
  std::uint64_t context = 0;  // the program's open-file object; guarded by lock
  bool isDirectory = false;
  bool append = false;
  bool closed = false;  // guarded by lock
  std::string path;     // POSIX path below the mount; guarded by Mount::registryMutex
  // The file lost its name while open (unlinked, or replaced by a rename):
  // the handle lives on under the hidden name libfuse gave it (`path`).
  std::atomic<bool> unlinked{false};
  // Content was changed through the handle (its clean-up may upload it).
  std::atomic<bool> wrote{false};
  // The listing of an open folder for the pass of the kernel's reads under
  // way (fsReaddir); guarded by listingMutex, taken after lock.
  std::mutex listingMutex;
  std::shared_ptr<const std::vector<ListedEntry>> listing;
  // When a download wait on this handle last gave up (steady clock, ns; 0:
  // never). The kernel splits one large read into several requests: the
  // ones right behind a request that gave up fail at once instead of each
  // waiting the whole time again.
  std::atomic<std::int64_t> waitGaveUpNs{0};
  // The content changed through this handle (a write, a size change, a
  // truncating or creating open): its release records what the kernel's
  // pages now hold.
  std::atomic<bool> changed{false};
};

// What the kernel's pages of a file hold: the record's size and last-write
// time (FILETIME units) when they were last known to match.
struct CachedVersion {
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;
  bool operator==(const CachedVersion& o) const { return size == o.size && writeTime == o.writeTime; }
};

struct Mount {
  wchar_t letter = 0;
  DOKAN_OPTIONS options;
  DOKAN_OPERATIONS operations;
  std::string mountPoint;
  struct fuse* fuse = nullptr;
  std::atomic<std::uint64_t> requestCounter{0};
  std::atomic<bool> stopping{false};

  // Guards `exitRequested`, the ending of the loop by DokanUnmount and the
  // end of the notifier; taken before gMountsMutex.
  std::mutex unmountMutex;
  bool exitRequested = false;

  // Open file handles by path, so that stat() of a path that is open answers
  // from the open object (its size is not in the store before the clean-up,
  // and FUSE releases asynchronously after close() returned).
  std::mutex registryMutex;
  std::multimap<std::string, std::shared_ptr<Handle>> openFiles;
  // The hidden names of files that lost their name while open, until
  // libfuse's unlink of the name at their last release (see hideOpenFile).
  std::set<std::string> hiddenPaths;
  // The request hooks are in place, so an open file that loses its name is
  // hidden instead of forgotten (set before the loop starts).
  bool requestsKnown = false;
  // Every handle the kernel has not released yet (files and folders): a
  // release that the kernel drops at unmount is done by the teardown.
  std::set<std::shared_ptr<Handle>*> liveSlots;

  // Page cache across opens: an open keeps the kernel's pages of a file when
  // the record still has the size and time they were read or written at.
  // Writes through the mount keep the pages true themselves (they go through
  // them); a change from elsewhere drops them through a change notice
  // (which also forgets the path here), and a change that came without one
  // still shows as a new size or time at the next open. Innermost lock.
  std::mutex cacheMutex;
  std::map<std::string, CachedVersion> cachedVersions;  // guarded by cacheMutex

  // Kernel cache invalidations, queued so that no callback thread ever writes
  // a notification to the kernel while the kernel waits for that thread.
  std::mutex notifyMutex;
  std::condition_variable notifyCv;
  // A path waiting in the queue is not queued again: the one waiting is
  // sent after the change anyway (a large folder's listing names its folder
  // once for every entry).
  std::deque<std::string> notifyQueue;  // guarded by notifyMutex
  std::set<std::string> notifyQueued;   // the paths in notifyQueue; guarded by notifyMutex
  bool notifierAsleep = false;          // waiting for an empty queue to fill; guarded by notifyMutex
  bool notifyStop = false;              // guarded by notifyMutex
  std::thread notifier;
};

// Guards gMounts. Taken after Mount::unmountMutex, before
// Mount::registryMutex. DokanUnmount holds a mount by its shared pointer, so
// that it can wait for the mount's threads without this lock.
std::mutex gMountsMutex;
std::map<wchar_t, std::shared_ptr<Mount>> gMounts;

// The request record handed to callbacks; the fill function of FindFiles
// recovers the listing being collected from the file information it is given.
struct Request {
  DOKAN_FILE_INFO info;  // must stay the first member
  void* buffer = nullptr;  // FindFiles: the listing being collected
  uid_t uid = 0;
  gid_t gid = 0;
};
static_assert(std::is_standard_layout_v<Request>);

Mount* currentMount() { return static_cast<Mount*>(fuse_get_context()->private_data); }

blksize_t requestBytes(const Mount* m) { return static_cast<blksize_t>(m->options.MaxRequestKiB) * 1024; }

std::wstring toWinPath(const std::string& posix) {
  std::string p = posix.empty() ? "/" : posix;
  for (char& c : p)
    if (c == '/') c = '\\';
  return fromUtf8(p);
}

std::string parentOf(const std::string& posix) {
  auto pos = posix.rfind('/');
  if (pos == std::string::npos || pos == 0) return "/";
  return posix.substr(0, pos);
}

std::string nameOf(const std::string& posix) { return posix.substr(posix.rfind('/') + 1); }

// ------------------------------------------------------------ request hooks

// What the kernel asked of the thread that serves it. libfuse calls the
// rename callback to hide an open file both when the file is unlinked and
// when a rename replaces it, and only the request tells the two apart.
// libfuse serves each request on the thread that read it, so the hook that
// reads it notes its kind here.
struct KernelRequest {
  std::uint32_t opcode = 0;  // 0: not known
  std::string newName;       // of a rename: the name it gives (last component)
  // The replaced file this request hid (its path and hidden name), so that
  // a rename that then fails can give the open handles their name back.
  std::string hiddenFrom, hiddenTo;
  // A removal of a folder that the hook turned into a rename to a hidden
  // name (see asFolderHide).
  bool folderHide = false;
};
thread_local KernelRequest tRequest;

// Hidden names of open files over all mounts (see hideOpenFile); read by the
// request hook, which knows no mount.
std::atomic<long> gHiddenNames{0};

// Keeps gHiddenNames right across a change of m->hiddenPaths; taken with
// Mount::registryMutex held.
struct HiddenNamesChange {
  std::set<std::string>& names;
  std::size_t before;
  explicit HiddenNamesChange(std::set<std::string>& n) : names(n), before(n.size()) {}
  ~HiddenNamesChange() { gHiddenNames += static_cast<long>(names.size()) - static_cast<long>(before); }
};

// libfuse builds the path of every request from its own tree of names. An
// open file unlinked in a folder lives on under a hidden name in it (see
// hideOpenFile); once that folder is removed, the file has no path any more
// and libfuse answers its fstat() with ESTALE. So while hidden files exist,
// a folder removal is handed to libfuse as a rename of the folder to a
// hidden name: the drive removes the folder all the same (fsRename), the
// kernel gets the answer of its removal (a rename's answer has the same
// form), and libfuse keeps the folder's name until the kernel forgets it.
// Returns the new length of the request, or 0 to leave it as it is.
std::size_t asFolderHide(char* bytes, std::size_t size, std::size_t capacity) {
  static std::atomic<unsigned long> counter{0};
  fuse_in_header header;
  std::memcpy(&header, bytes, sizeof(header));
  const char* name = bytes + sizeof(header);
  const std::size_t room = std::min<std::size_t>(size, header.len) - sizeof(header);
  const char* nameEnd = static_cast<const char*>(std::memchr(name, 0, room));
  if (!nameEnd) return 0;
  const std::size_t nameBytes = static_cast<std::size_t>(nameEnd - name) + 1;
  char hidden[64];
  int hiddenLength = std::snprintf(hidden, sizeof hidden, ".fuse_hidden_dir%08lx%08lx",
                                   static_cast<unsigned long>(header.nodeid), ++counter);
  if (hiddenLength <= 0) return 0;
  const std::size_t length = sizeof(header) + sizeof(fuse_rename_in) + nameBytes + hiddenLength + 1;
  if (length > capacity) return 0;
  std::memmove(bytes + sizeof(header) + sizeof(fuse_rename_in), name, nameBytes);
  fuse_rename_in rename{};
  rename.newdir = header.nodeid;
  std::memcpy(bytes + sizeof(header), &rename, sizeof(rename));
  std::memcpy(bytes + sizeof(header) + sizeof(rename) + nameBytes, hidden, hiddenLength + 1);
  header.opcode = FUSE_RENAME;
  header.len = static_cast<std::uint32_t>(length);
  std::memcpy(bytes, &header, sizeof(header));
  return length;
}

void noteRequest(const char* bytes, std::size_t size) {
  tRequest.opcode = 0;
  tRequest.folderHide = false;
  tRequest.newName.clear();
  tRequest.hiddenFrom.clear();
  tRequest.hiddenTo.clear();
  fuse_in_header header;
  if (size < sizeof(header)) return;
  std::memcpy(&header, bytes, sizeof(header));
  tRequest.opcode = header.opcode;
  std::size_t fixed = header.opcode == FUSE_RENAME    ? sizeof(fuse_rename_in)
                      : header.opcode == FUSE_RENAME2 ? sizeof(fuse_rename2_in)
                                                      : 0;
  if (fixed == 0) return;
  // The arguments: the fixed part, the old name and the new name, each
  // ended by a zero byte.
  const char* end = bytes + std::min<std::size_t>(size, header.len);
  const char* oldName = bytes + sizeof(header) + fixed;
  if (oldName >= end) return;
  const char* oldEnd = static_cast<const char*>(std::memchr(oldName, 0, end - oldName));
  if (!oldEnd) return;
  const char* newEnd = static_cast<const char*>(std::memchr(oldEnd + 1, 0, end - (oldEnd + 1)));
  if (newEnd) tRequest.newName.assign(oldEnd + 1, newEnd);
}

ssize_t readRequest(int fd, void* buffer, size_t size, void*) {
  ssize_t n = ::read(fd, buffer, size);
  if (n > 0) {
    int saved = errno;
    bool folderHide = false;
    fuse_in_header header;
    if (static_cast<std::size_t>(n) > sizeof(header) && gHiddenNames.load() > 0) {
      std::memcpy(&header, buffer, sizeof(header));
      if (header.opcode == FUSE_RMDIR) {
        std::size_t length = asFolderHide(static_cast<char*>(buffer), static_cast<std::size_t>(n), size);
        if (length != 0) {
          n = static_cast<ssize_t>(length);
          folderHide = true;
        }
      }
    }
    noteRequest(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
    tRequest.folderHide = folderHide;
    errno = saved;
  }
  return n;
}

ssize_t writeReply(int fd, struct iovec* iov, int count, void*) { return ::writev(fd, iov, count); }

// fsInit turns the splicing of requests off; should one be spliced all the
// same, its kind is not known.
ssize_t spliceRequest(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned flags, void*) {
  tRequest.opcode = 0;
  return ::splice(in, inOffset, out, outOffset, size, flags);
}

ssize_t spliceReply(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned flags, void*) {
  return ::splice(in, inOffset, out, outOffset, size, flags);
}

const struct fuse_custom_io kRequestHooks = {writeReply, readRequest, spliceRequest, spliceReply};

// How a rename that libfuse asks for hides an open file (see hideOpenFile).
enum class Hiding { None, Unlinked, Replaced };

Hiding hidingOf(const std::string& from, const std::string& to) {
  if (parentOf(from) != parentOf(to) || nameOf(to).rfind(".fuse_hidden", 0) != 0) return Hiding::None;
  switch (tRequest.opcode) {
    case FUSE_UNLINK: return Hiding::Unlinked;
    // The rename the program asked for gives the name of its request; the
    // one before it, of the open file it replaces, gives a hidden name.
    case FUSE_RENAME:
    case FUSE_RENAME2: return nameOf(to) != tRequest.newName ? Hiding::Replaced : Hiding::None;
    case 0:
      writeLog(LOG_DRIVE, "FsDrive::hidingOf", "%s -> %s in a request of unknown kind: taken as an unlink",
               from.c_str(), to.c_str());
      return Hiding::Unlinked;
    default: return Hiding::None;
  }
}

// Why a path the kernel hands us cannot name anything on the drive: a name
// longer than a Linux file name may be (ENAMETOOLONG: the kernel's own limit
// for FUSE is 1024 bytes), or one the service cannot hold (EINVAL); 0 when
// every name can be held.
int pathRefusal(const char* path) {
  std::string p(path ? path : "/");
  std::size_t start = 1;
  int refusal = 0;
  while (start < p.size()) {
    auto end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (end - start > kMaxNameBytes) return ENAMETOOLONG;
    if (!isValidServiceName(p.substr(start, end - start))) refusal = EINVAL;
    start = end + 1;
  }
  return refusal;
}

// A file manager's trash folder at the root of a mount (".Trash", or
// ".Trash-<uid>" made by the one who deletes): a deletion on the drive
// already goes to the service's recycle bin, and a trash folder there
// would be uploaded and counted against the quota. Refused, the file
// manager deletes for real, and the item lands in the service's bin.
bool isRootTrashFolder(const char* path) {
  if (!path || path[0] != '/' || std::strchr(path + 1, '/') != nullptr) return false;
  const char* name = path + 1;
  if (std::strcmp(name, ".Trash") == 0) return true;
  if (std::strncmp(name, ".Trash-", 7) != 0 || name[7] == 0) return false;
  for (const char* c = name + 7; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

void initInfo(Mount* m, Request& req, const Handle* h) {
  req.info.Context = h ? h->context : 0;
  req.info.DokanContext = ++m->requestCounter;
  req.info.DokanOptions = &m->options;
  req.info.IsDirectory = h ? h->isDirectory : false;
  req.info.WriteToEndOfFile = h ? h->append : false;
  req.info.Unlinked = h ? h->unlinked.load() : false;
  // Outside a request (the teardown at unmount) there is no caller.
  if (struct fuse_context* caller = fuse_get_context()) {
    req.info.ProcessId = static_cast<std::uint32_t>(caller->pid);
    req.uid = caller->uid;
    req.gid = caller->gid;
  }
}

std::uint64_t newSlot(Mount* m, const std::shared_ptr<Handle>& h) {
  auto* slot = new std::shared_ptr<Handle>(h);
  std::lock_guard<std::mutex> lock(m->registryMutex);
  m->liveSlots.insert(slot);
  return reinterpret_cast<std::uint64_t>(slot);
}

std::shared_ptr<Handle>* handleSlot(fuse_file_info* fi) {
  return fi ? reinterpret_cast<std::shared_ptr<Handle>*>(fi->fh) : nullptr;
}
std::shared_ptr<Handle> handleOf(fuse_file_info* fi) {
  auto* slot = handleSlot(fi);
  return slot ? *slot : nullptr;
}

// The path a request on a handle works on: the kernel's, or the handle's own
// when the kernel gives none (the file was removed while open).
std::string pathFor(Mount* m, const char* path, const std::shared_ptr<Handle>& h) {
  if (path) return path;
  if (!h) return "/";
  std::lock_guard<std::mutex> lock(m->registryMutex);
  return h->path;
}

void registerOpen(Mount* m, const std::shared_ptr<Handle>& h) {
  std::lock_guard<std::mutex> lock(m->registryMutex);
  m->openFiles.emplace(h->path, h);
}

void unregisterOpen(Mount* m, const std::shared_ptr<Handle>& h) {
  std::lock_guard<std::mutex> lock(m->registryMutex);
  auto range = m->openFiles.equal_range(h->path);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == h) {
      m->openFiles.erase(it);
      return;
    }
  }
}

std::shared_ptr<Handle> findOpen(Mount* m, const std::string& path) {
  std::lock_guard<std::mutex> lock(m->registryMutex);
  auto it = m->openFiles.find(path);
  return it == m->openFiles.end() ? nullptr : it->second;
}

bool hasWriter(Mount* m, const std::string& path) {
  std::lock_guard<std::mutex> lock(m->registryMutex);
  auto range = m->openFiles.equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->wrote) return true;
  return false;
}

// FUSE releases a file asynchronously after close() returned. A rename or an
// unlink that follows a close at once must see the clean-up of that close
// done (its size recorded, its upload decided), so it waits for the release
// of the path for a short while; a file that a program really keeps open is
// renamed after the wait. With `writersOnly`, only handles that changed the
// file are waited for (only their clean-up can upload).
void waitReleased(Mount* m, const std::string& path, bool writersOnly = false) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while ((writersOnly ? hasWriter(m, path) : findOpen(m, path) != nullptr) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool isAtOrBelow(const std::string& key, const std::string& from) {
  return key == from || (key.size() > from.size() && key.compare(0, from.size(), from) == 0 && key[from.size()] == '/');
}

// Moves the open handles and hidden names of `from` (and of everything below
// it) to `to`.
void renameOpen(Mount* m, const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(m->registryMutex);
  std::vector<std::shared_ptr<Handle>> moved;
  for (auto it = m->openFiles.begin(); it != m->openFiles.end();) {
    const std::string& key = it->first;
    if (isAtOrBelow(key, from)) {
      it->second->path = to + key.substr(from.size());
      moved.push_back(it->second);
      it = m->openFiles.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& h : moved) m->openFiles.emplace(h->path, h);
  std::vector<std::string> hidden;
  for (auto it = m->hiddenPaths.begin(); it != m->hiddenPaths.end();) {
    if (isAtOrBelow(*it, from)) {
      hidden.push_back(to + it->substr(from.size()));
      it = m->hiddenPaths.erase(it);
    } else {
      ++it;
    }
  }
  m->hiddenPaths.insert(hidden.begin(), hidden.end());
}

bool isUnlinked(const std::shared_ptr<Handle>& h) { return h && h->unlinked.load(); }

// Gives the open handles of the file `from` the path `to`, with or without
// a name on the drive; Mount::registryMutex held. Returns their count.
std::size_t moveFileHandles(Mount* m, const std::string& from, const std::string& to, bool unlinked) {
  std::vector<std::shared_ptr<Handle>> moved;
  auto range = m->openFiles.equal_range(from);
  for (auto it = range.first; it != range.second; ++it) moved.push_back(it->second);
  m->openFiles.erase(range.first, range.second);
  for (auto& h : moved) {
    h->path = to;
    h->unlinked = unlinked;
    m->openFiles.emplace(to, h);
  }
  return moved.size();
}

std::uint64_t sizeOf(std::uint32_t high, std::uint32_t low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

void setTime(struct timespec* ts, const FILETIME& ft) {
  std::int64_t sec = 0;
  long nsec = 0;
  fileTimeToUnix(ft, &sec, &nsec);
  ts->tv_sec = static_cast<time_t>(sec);
  ts->tv_nsec = nsec;
}

// The block size a file reports is the largest write the drive takes in one
// request: programs size their buffers by it (cp, for one, writes in blocks
// of st_blksize, at least 128 KB), and each block is one request.
// The inode number of a file: the number its callbacks give it, or, when
// they give none, one made from its path (the top bit set, so that it never
// meets a number of theirs).
ino_t inodeNumber(std::uint64_t fileIndex, const std::string& path) {
  if (fileIndex != 0) return static_cast<ino_t>(fileIndex);
  return static_cast<ino_t>(std::hash<std::string>()(path) | (1ULL << 63));
}

std::uint64_t fileIndexOf(const BY_HANDLE_FILE_INFORMATION& bi) {
  return (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
}

// A link count of 0 from the callbacks means not known: a folder has at
// least its own entry and its "." (2), a file one.
void fillStat(struct stat* st, std::uint32_t attributes, std::uint64_t size, const FILETIME& access,
              const FILETIME& write, blksize_t blockSize, std::uint32_t links) {
  std::memset(st, 0, sizeof(*st));
  st->st_blksize = blockSize;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = links >= 2 ? links : 2;
  } else {
    st->st_mode = S_IFREG | ((attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(size);
    st->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  }
  // Read once: a listing of 100,000 entries asked the kernel 200,000 times.
  static const uid_t uid = getuid();
  static const gid_t gid = getgid();
  st->st_uid = uid;
  st->st_gid = gid;
  setTime(&st->st_atim, access);
  setTime(&st->st_mtim, write);
  setTime(&st->st_ctim, write);
}

// Waits for content that is not local yet: the callbacks answer a sharing
// violation and queue the download; a Windows program would retry, a POSIX
// program does not, so the layer retries for it. The wait lasts at most
// DownloadWaitSeconds, and ends sooner when the download stalls: `probe`
// (bool(std::uint64_t* doneBytes), false when the count is not known) is
// asked after every try, and a count that stays the same for DownloadStallMs
// ends the wait. A count that is never known leaves only the overall limit.
// `h`, when given, carries the give-up of one request over to the requests
// of the same read right behind it.
constexpr int kWaitGaveUp = 1;      // marker for EAGAIN
constexpr int kWaitInterrupted = 2;  // marker for EINTR
constexpr auto kSplitReadWindow = std::chrono::seconds(2);

template <class Call, class Probe>
int withDownloadWait(Mount* m, Call call, Probe probe, Handle* h = nullptr) {
  int result = call();
  if (result != -kErrorSharingViolation) return result;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  if (h) {
    std::int64_t gaveUp = h->waitGaveUpNs.load();
    if (gaveUp != 0 && start.time_since_epoch() - std::chrono::nanoseconds(gaveUp) < kSplitReadWindow) {
      writeLog(LOG_DRIVE, "FsDrive::withDownloadWait", "%s", "the wait of this read just gave up, return EAGAIN");
      return kWaitGaveUp;
    }
  }
  const auto deadline = start + std::chrono::seconds(m->options.DownloadWaitSeconds);
  const auto stallWindow = std::chrono::milliseconds(m->options.DownloadStallMs);
  std::uint64_t lastDone = 0;
  bool known = probe(&lastDone);
  auto lastProgress = start;
  bool stalled = false;
  while (result == -kErrorSharingViolation && Clock::now() < deadline && !m->stopping) {
    std::this_thread::sleep_for(std::chrono::milliseconds(m->options.RetryIntervalMs));
    // The program was interrupted (Ctrl+C): a read of pages the kernel
    // already holds waits for this answer without being killable, so the
    // wait ends here rather than at its limit.
    if (fuse_interrupted()) {
      writeLog(LOG_DRIVE, "FsDrive::withDownloadWait", "%s", "the request was interrupted, return EINTR");
      return kWaitInterrupted;
    }
    result = call();
    if (result != -kErrorSharingViolation) break;
    std::uint64_t done = 0;
    if (!probe(&done)) continue;
    auto now = Clock::now();
    if (!known || done != lastDone) {
      known = true;
      lastDone = done;
      lastProgress = now;
    } else if (m->options.DownloadStallMs != 0 && now - lastProgress >= stallWindow) {
      stalled = true;
      break;
    }
  }
  if (result == -kErrorSharingViolation) {
    if (stalled)
      writeLog(LOG_DRIVE, "FsDrive::withDownloadWait",
               "download made no progress for %u ms (%llu bytes), return EAGAIN", m->options.DownloadStallMs,
               static_cast<unsigned long long>(lastDone));
    else
      writeLog(LOG_DRIVE, "FsDrive::withDownloadWait", "content still not local after %u s, return EAGAIN",
               m->options.DownloadWaitSeconds);
    if (h) h->waitGaveUpNs = Clock::now().time_since_epoch().count();
    return kWaitGaveUp;
  }
  return result;
}

// The download progress of an open handle, for withDownloadWait.
auto progressOf(Mount* m, const std::wstring& wpath, const std::shared_ptr<Handle>& h) {
  return [m, &wpath, &h](std::uint64_t* done) {
    if (!m->operations.GetDownloadProgress) return false;
    std::shared_lock<std::shared_mutex> lock(h->lock);
    if (h->closed) return false;
    Request req;
    initInfo(m, req, h.get());
    return m->operations.GetDownloadProgress(wpath.c_str(), done, &req.info) == 0;
  };
}

// Calls op with the request information of an open handle, under the
// handle's lock, waiting for the download as withDownloadWait does.
template <typename Op>
int callOpenHandle(Mount* m, const std::wstring& wpath, const std::shared_ptr<Handle>& h, Op op) {
  return withDownloadWait(m, [&] {
    std::shared_lock<std::shared_mutex> lock(h->lock);
    Request req;
    initInfo(m, req, h.get());
    return op(&req.info);
  }, progressOf(m, wpath, h), h.get());
}

int ioErrno(int result) {
  if (result == kWaitGaveUp) return EAGAIN;
  if (result == kWaitInterrupted) return EINTR;
  return result == -kErrorInvalidFunction ? EIO : winErrorToErrno(result);
}

// The record's size and time as the store has them (not an open handle's).
bool recordVersion(Mount* m, const std::string& path, CachedVersion* version) {
  if (!m->operations.GetFileInformation) return false;
  Request req;
  initInfo(m, req, nullptr);
  BY_HANDLE_FILE_INFORMATION bi;
  if (m->operations.GetFileInformation(toWinPath(path).c_str(), &bi, &req.info) < 0) return false;
  version->size = sizeOf(bi.nFileSizeHigh, bi.nFileSizeLow);
  version->writeTime = fileTimeToU64(bi.ftLastWriteTime);
  return true;
}

constexpr std::size_t kCachedVersionsKept = 200000;  // beyond that, forgetting costs one re-read each

void rememberVersion(Mount* m, const std::string& path, const CachedVersion& version) {
  std::lock_guard<std::mutex> lock(m->cacheMutex);
  if (m->cachedVersions.size() >= kCachedVersionsKept) m->cachedVersions.clear();
  m->cachedVersions[path] = version;
}

// Forgets a path and everything below it (a rename, a removal, a notice).
void forgetVersions(Mount* m, const std::string& path) {
  std::lock_guard<std::mutex> lock(m->cacheMutex);
  auto it = m->cachedVersions.lower_bound(path);
  while (it != m->cachedVersions.end() && it->first.compare(0, path.size(), path) == 0) {
    // "/a-b" sorts between "/a" and "/a/b": only the path and its subtree go.
    bool below = it->first.size() == path.size() || it->first[path.size()] == '/' || path == "/";
    it = below ? m->cachedVersions.erase(it) : std::next(it);
  }
}

// Whether an open of an unchanged file keeps the kernel's pages: the record
// has the size and time the pages were known to match. Records what the
// pages will match from now on.
bool keepPagesAtOpen(Mount* m, const std::string& path) {
  CachedVersion now;
  if (!recordVersion(m, path, &now)) {
    forgetVersions(m, path);
    return false;
  }
  std::lock_guard<std::mutex> lock(m->cacheMutex);
  auto it = m->cachedVersions.find(path);
  bool keep = it != m->cachedVersions.end() && it->second == now;
  if (!keep) {
    if (m->cachedVersions.size() >= kCachedVersionsKept) m->cachedVersions.clear();
    m->cachedVersions[path] = now;
  }
  return keep;
}

// A transient open for operations that Windows performs through a handle
// (delete, rename, truncate and time changes without an open file).
struct TransientOpen {
  Mount* m;
  std::wstring path;
  Request req;
  int result = 0;
  TransientOpen(Mount* mount, const std::string& posix, std::uint32_t access, std::uint32_t flags)
      : m(mount), path(toWinPath(posix)) {
    initInfo(m, req, nullptr);
    result = m->operations.CreateFile
                 ? m->operations.CreateFile(path.c_str(), access, kShareAll, OPEN_EXISTING, flags, &req.info)
                 : -kErrorInvalidFunction;
    if (result > 0) result = 0;
  }
  int close() {
    int r = 0;
    if (req.info.Context != 0) {
      if (m->operations.Cleanup) r = m->operations.Cleanup(path.c_str(), &req.info);
      if (m->operations.CloseFile) m->operations.CloseFile(path.c_str(), &req.info);
      req.info.Context = 0;
    }
    return r;
  }
  ~TransientOpen() { close(); }
};

// ---------------------------------------------------------------- operations

void* fsInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  Mount* m = currentMount();
  // The files' own numbers (see inodeNumber), stable across the kernel
  // forgetting a file and looking it up again.
  cfg->use_ino = 1;
  cfg->nullpath_ok = 1;
  // An open file that is unlinked or replaced keeps a (hidden) name in
  // libfuse until its last release, so that fstat() of its descriptors
  // finds it (see hideOpenFile). Without the request hooks the file is
  // forgotten at once instead, and fstat() answers ESTALE.
  cfg->hard_remove = m->requestsKnown ? 0 : 1;
  // Requests are read, not spliced, so that the hook sees each one.
  if (m->requestsKnown) conn->want &= ~FUSE_CAP_SPLICE_READ;
  cfg->attr_timeout = m->options.AttrTimeoutSeconds;
  cfg->entry_timeout = m->options.AttrTimeoutSeconds;
  cfg->negative_timeout = 0;
  // Whether an open keeps the kernel's pages is decided by openCommon from
  // the record (libfuse's own check compares with what it last saw in an
  // answer of ours, which a file written through the mount never matches
  // at its first reopen, so it dropped the pages of every file just written
  // and, through the open handle's times, of every file just downloaded).
  cfg->auto_cache = 0;
  cfg->kernel_cache = 0;
  unsigned bytes = m->options.MaxRequestKiB * 1024;
  conn->max_write = bytes;
  conn->max_read = bytes;
  conn->max_readahead = bytes;
  if (conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  // Replies to reads are spliced from the cache file (no copy through us).
  if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
  if (conn->capable & FUSE_CAP_SPLICE_MOVE) conn->want |= FUSE_CAP_SPLICE_MOVE;
  // Kept pages are checked at open and dropped by the change notices, not
  // by an attribute check on every read.
  if (m->options.KeepPageCache) conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
  // Every piece of a listing carries attributes: the kernel's "auto" mode
  // would ask for them only in the first piece and after look-ups, so ls -l
  // of a large folder would still look up nearly every entry on its own.
  if (!m->options.ReaddirPlus) conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  else if (conn->capable & FUSE_CAP_READDIRPLUS)
    conn->want = (conn->want | FUSE_CAP_READDIRPLUS) & ~FUSE_CAP_READDIRPLUS_AUTO;
  return m;
}

void fsDestroy(void* data) {
  Mount* m = static_cast<Mount*>(data);
  if (!m || !m->operations.Unmount) return;
  DOKAN_FILE_INFO info;
  info.DokanContext = ++m->requestCounter;
  info.DokanOptions = &m->options;
  m->operations.Unmount(&info);
}

int getInfoOfHandle(Mount* m, const std::string& path, const std::shared_ptr<Handle>& h,
                    BY_HANDLE_FILE_INFORMATION* bi, bool* answered) {
  std::shared_lock<std::shared_mutex> lock(h->lock);
  if (h->closed) return 0;
  Request req;
  initInfo(m, req, h.get());
  *answered = true;
  return m->operations.GetFileInformation(toWinPath(path).c_str(), bi, &req.info);
}

int fsGetattr(const char* cpath, struct stat* st, struct fuse_file_info* fi) {
  Mount* m = currentMount();
  if (!m->operations.GetFileInformation) return -ENOSYS;
  auto h = handleOf(fi);
  std::string path = pathFor(m, cpath, h);
  // A look-up of a name that cannot exist here: no such file, unless the
  // name is too long for any file.
  if (int refusal = pathRefusal(path.c_str())) return refusal == ENAMETOOLONG ? -ENAMETOOLONG : -ENOENT;
  if (!h && path != "/") h = findOpen(m, path);
  BY_HANDLE_FILE_INFORMATION bi;
  bool answered = false;
  int r = 0;
  if (h) r = getInfoOfHandle(m, path, h, &bi, &answered);
  if (!answered) {
    Request req;
    initInfo(m, req, nullptr);
    r = m->operations.GetFileInformation(toWinPath(path).c_str(), &bi, &req.info);
  }
  if (r < 0) return r == -kErrorInvalidFunction ? -ENOENT : -winErrorToErrno(r);
  fillStat(st, bi.dwFileAttributes, sizeOf(bi.nFileSizeHigh, bi.nFileSizeLow), bi.ftLastAccessTime,
           bi.ftLastWriteTime, requestBytes(m), bi.nNumberOfLinks);
  st->st_ino = inodeNumber(fileIndexOf(bi), path);
  if (answered && isUnlinked(h)) st->st_nlink = 0;
  return 0;
}

int openCommon(const char* cpath, struct fuse_file_info* fi, std::uint32_t disposition, std::uint32_t attributes) {
  Mount* m = currentMount();
  if (!m->operations.CreateFile) return -ENOSYS;
  std::string path = cpath ? cpath : "/";
  int acc = fi->flags & O_ACCMODE;
  std::uint32_t access = acc == O_RDONLY ? GENERIC_READ : acc == O_WRONLY ? GENERIC_WRITE : (GENERIC_READ | GENERIC_WRITE);
  auto h = std::make_shared<Handle>();
  h->path = path;
  h->append = (fi->flags & O_APPEND) != 0;
  h->wrote = disposition != OPEN_EXISTING;  // made or truncated: a content change
  Request req;
  initInfo(m, req, h.get());
  req.info.Context = 0;
  int r = m->operations.CreateFile(toWinPath(path).c_str(), access, kShareAll, disposition, attributes, &req.info);
  if (r < 0) {
    if (r == -kErrorInvalidFunction) return -EINVAL;
    return -winErrorToErrno(r);
  }
  h->context = req.info.Context;
  h->isDirectory = req.info.IsDirectory;
  if (h->isDirectory && (acc != O_RDONLY)) {
    Request closeReq;
    initInfo(m, closeReq, h.get());
    if (m->operations.Cleanup) m->operations.Cleanup(toWinPath(path).c_str(), &closeReq.info);
    if (m->operations.CloseFile) m->operations.CloseFile(toWinPath(path).c_str(), &closeReq.info);
    return -EISDIR;
  }
  if (!h->isDirectory) {
    registerOpen(m, h);
    bool freshContent = (fi->flags & O_TRUNC) ||
                        (r == 0 && (disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS));
    if (freshContent) {
      h->changed = true;
      forgetVersions(m, path);
    } else if (m->options.KeepPageCache) {
      fi->keep_cache = keepPagesAtOpen(m, path) ? 1 : 0;
    }
  }
  fi->fh = newSlot(m, h);
  return 0;
}

int fsOpen(const char* path, struct fuse_file_info* fi) {
  std::uint32_t disposition = (fi->flags & O_TRUNC) ? TRUNCATE_EXISTING : OPEN_EXISTING;
  return openCommon(path, fi, disposition, FILE_ATTRIBUTE_NORMAL);
}

int fsCreate(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (int refusal = pathRefusal(path)) return -refusal;
  if (isRootTrashFolder(path)) return -EPERM;
  std::uint32_t disposition = (fi->flags & O_EXCL) ? CREATE_NEW : (fi->flags & O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
  std::uint32_t attributes = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return openCommon(path, fi, disposition, attributes);
}

int fsOpendir(const char* cpath, struct fuse_file_info* fi) {
  Mount* m = currentMount();
  if (!m->operations.OpenDirectory) return -ENOSYS;
  std::string path = cpath ? cpath : "/";
  auto h = std::make_shared<Handle>();
  h->path = path;
  h->isDirectory = true;
  Request req;
  initInfo(m, req, h.get());
  int r = m->operations.OpenDirectory(toWinPath(path).c_str(), &req.info);
  if (r < 0) return r == -kErrorInvalidFunction ? -ENOTDIR : -winErrorToErrno(r);
  h->context = req.info.Context;
  fi->fh = newSlot(m, h);
  return 0;
}

void closeHandle(Mount* m, const std::shared_ptr<Handle>& h, const std::string& path);

int releaseCommon(const char* cpath, struct fuse_file_info* fi) {
  Mount* m = currentMount();
  auto* slot = handleSlot(fi);
  if (!slot) return 0;
  {
    std::lock_guard<std::mutex> lock(m->registryMutex);
    m->liveSlots.erase(slot);
  }
  std::shared_ptr<Handle> h = std::move(*slot);
  delete slot;
  fi->fh = 0;
  closeHandle(m, h, pathFor(m, cpath, h));
  return 0;
}

void closeHandle(Mount* m, const std::shared_ptr<Handle>& h, const std::string& path) {
  std::wstring wpath = toWinPath(path);
  {
    std::unique_lock<std::shared_mutex> lock(h->lock);
    Request req;
    initInfo(m, req, h.get());
    if (m->operations.Cleanup) m->operations.Cleanup(wpath.c_str(), &req.info);
    if (m->operations.CloseFile) m->operations.CloseFile(wpath.c_str(), &req.info);
    h->context = 0;
    h->closed = true;
  }
  if (!h->isDirectory) unregisterOpen(m, h);
  // The pages hold what was written through the mount, which the clean-up
  // has just recorded.
  CachedVersion written;
  if (h->changed.load() && m->options.KeepPageCache && !m->stopping && recordVersion(m, path, &written))
    rememberVersion(m, path, written);
}

// At unmount: the clean-up of every handle the kernel did not release.
void closeAllHandles(Mount* m) {
  std::set<std::shared_ptr<Handle>*> slots;
  {
    std::lock_guard<std::mutex> lock(m->registryMutex);
    slots.swap(m->liveSlots);
  }
  for (auto* slot : slots) {
    std::shared_ptr<Handle> h = std::move(*slot);
    delete slot;
    std::string path;
    {
      std::lock_guard<std::mutex> lock(m->registryMutex);
      path = h->path;
    }
    closeHandle(m, h, path);
  }
}

int fsRelease(const char* path, struct fuse_file_info* fi) { return releaseCommon(path, fi); }
int fsReleasedir(const char* path, struct fuse_file_info* fi) { return releaseCommon(path, fi); }

int fsRead(const char* cpath, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  Mount* m = currentMount();
  if (!m->operations.ReadFile) return -ENOSYS;
  auto h = handleOf(fi);
  std::wstring wpath = toWinPath(pathFor(m, cpath, h));
  std::uint32_t done = 0;
  int r = callOpenHandle(m, wpath, h, [&](DOKAN_FILE_INFO* info) {
    done = 0;
    return m->operations.ReadFile(wpath.c_str(), buf, static_cast<std::uint32_t>(size), &done, offset, info);
  });
  if (r != 0) return -ioErrno(r);
  return static_cast<int>(done);
}

int fsWrite(const char* cpath, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  Mount* m = currentMount();
  if (!m->operations.WriteFile) return -ENOSYS;
  auto h = handleOf(fi);
  std::wstring wpath = toWinPath(pathFor(m, cpath, h));
  std::uint32_t done = 0;
  h->wrote = true;
  int r = callOpenHandle(m, wpath, h, [&](DOKAN_FILE_INFO* info) {
    done = 0;
    return m->operations.WriteFile(wpath.c_str(), buf, static_cast<std::uint32_t>(size), &done, offset, info);
  });
  if (r != 0) return -ioErrno(r);
  h->changed = true;
  return static_cast<int>(done);
}

int fsReadBuf(const char* cpath, struct fuse_bufvec** bufp, size_t size, off_t offset, struct fuse_file_info* fi) {
  Mount* m = currentMount();
  auto* bv = static_cast<struct fuse_bufvec*>(std::malloc(sizeof(struct fuse_bufvec)));
  if (!bv) return -ENOMEM;
  *bv = FUSE_BUFVEC_INIT(size);
  if (!m->operations.GetReadDescriptor) {
    void* memory = std::malloc(size ? size : 1);
    if (!memory) {
      std::free(bv);
      return -ENOMEM;
    }
    int n = fsRead(cpath, static_cast<char*>(memory), size, offset, fi);
    if (n < 0) {
      std::free(memory);
      std::free(bv);
      return n;
    }
    bv->buf[0].mem = memory;
    bv->buf[0].size = static_cast<size_t>(n);
    *bufp = bv;
    return 0;
  }
  auto h = handleOf(fi);
  std::wstring wpath = toWinPath(pathFor(m, cpath, h));
  int fd = -1;
  int r = callOpenHandle(m, wpath, h, [&](DOKAN_FILE_INFO* info) {
    return m->operations.GetReadDescriptor(wpath.c_str(), offset, static_cast<std::uint32_t>(size), &fd, info);
  });
  if (r != 0 || fd < 0) {
    std::free(bv);
    return r != 0 ? -ioErrno(r) : -EIO;
  }
  // The kernel does not release a handle while a read on it is under way,
  // so the descriptor stays open until libfuse has sent the data.
  bv->buf[0].flags = static_cast<enum fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  bv->buf[0].fd = fd;
  bv->buf[0].pos = offset;
  *bufp = bv;
  return 0;
}

int flushCommon(const char* cpath, struct fuse_file_info* fi, bool closing) {
  Mount* m = currentMount();
  auto operation = closing && m->operations.FlushOnClose ? m->operations.FlushOnClose : m->operations.FlushFileBuffers;
  if (!operation) return 0;
  auto h = handleOf(fi);
  if (!h) return 0;
  std::wstring wpath = toWinPath(pathFor(m, cpath, h));
  std::shared_lock<std::shared_mutex> lock(h->lock);
  Request req;
  initInfo(m, req, h.get());
  int r = operation(wpath.c_str(), &req.info);
  return r < 0 ? -ioErrno(r) : 0;
}

// flush is the close() of one descriptor; fsync asks for the data alone.
int fsFlush(const char* path, struct fuse_file_info* fi) { return flushCommon(path, fi, true); }
int fsFsync(const char* path, int, struct fuse_file_info* fi) { return flushCommon(path, fi, false); }
// Folder contents live in the store, which keeps them itself.
int fsFsyncdir(const char*, int, struct fuse_file_info*) { return 0; }

int collectFindData(WIN32_FIND_DATAW* data, PDOKAN_FILE_INFO info) {
  Request* req = reinterpret_cast<Request*>(info);
  auto* entries = static_cast<std::vector<ListedEntry>*>(req->buffer);
  std::string name = toUtf8(data->cFileName);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return 0;
  ListedEntry e{std::move(name), {}};
  fillStat(&e.st, data->dwFileAttributes, sizeOf(data->nFileSizeHigh, data->nFileSizeLow), data->ftLastAccessTime,
           data->ftLastWriteTime, requestBytes(currentMount()), data->nNumberOfLinks);
  e.st.st_ino = static_cast<ino_t>(data->FileIndex);  // 0: made from the path by fsReaddir
  entries->push_back(std::move(e));
  return 0;
}

// The kernel reads a folder in pieces of a few kilobytes, each a request of
// its own. The listing is taken from the store when a pass begins (offset 0)
// and kept with the open folder; every piece is then cut from it, each
// entry with its offset. Offsets matter beyond seekdir: libfuse hands the
// attributes of a "readdirplus" piece to the kernel (which then needs no
// look-up per entry for ls -l) only for entries filled with an offset.
int fsReaddir(const char* cpath, void* buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi,
              enum fuse_readdir_flags flags) {
  Mount* m = currentMount();
  if (!m->operations.FindFiles) return -ENOSYS;
  auto h = handleOf(fi);
  std::wstring wpath = toWinPath(pathFor(m, cpath, h));
  std::shared_lock<std::shared_mutex> lock(h->lock);
  std::lock_guard<std::mutex> listingLock(h->listingMutex);
  if (offset == 0 || !h->listing) {
    auto entries = std::make_shared<std::vector<ListedEntry>>();
    Request req;
    initInfo(m, req, h.get());
    req.buffer = entries.get();
    int r = m->operations.FindFiles(wpath.c_str(), &collectFindData, &req.info);
    if (r < 0) return -ioErrno(r);
    const std::string folder = pathFor(m, cpath, h);
    for (ListedEntry& e : *entries)
      if (e.st.st_ino == 0) e.st.st_ino = inodeNumber(0, (folder == "/" ? "" : folder) + "/" + e.name);
    h->listing = std::move(entries);
  }
  const bool plus = (flags & FUSE_READDIR_PLUS) != 0 && m->options.ReaddirPlus;
  const auto fill = plus ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0);
  // Offsets 1 and 2 are "." and ".."; entry i has offset i + 3.
  const auto& entries = *h->listing;
  for (off_t next = offset; next < static_cast<off_t>(entries.size()) + 2; ++next) {
    int full = next == 0   ? filler(buf, ".", nullptr, 1, static_cast<fuse_fill_dir_flags>(0))
               : next == 1 ? filler(buf, "..", nullptr, 2, static_cast<fuse_fill_dir_flags>(0))
                           : filler(buf, entries[static_cast<std::size_t>(next - 2)].name.c_str(),
                                    &entries[static_cast<std::size_t>(next - 2)].st, next + 1, fill);
    if (full) break;
  }
  return 0;
}

int fsMkdir(const char* cpath, mode_t) {
  Mount* m = currentMount();
  if (!m->operations.CreateDirectory) return -ENOSYS;
  if (int refusal = pathRefusal(cpath)) return -refusal;
  if (isRootTrashFolder(cpath)) return -EPERM;
  std::wstring wpath = toWinPath(cpath);
  Request req;
  initInfo(m, req, nullptr);
  int r = m->operations.CreateDirectory(wpath.c_str(), &req.info);
  if (req.info.Context != 0) {
    if (m->operations.Cleanup) m->operations.Cleanup(wpath.c_str(), &req.info);
    if (m->operations.CloseFile) m->operations.CloseFile(wpath.c_str(), &req.info);
  }
  return r < 0 ? -ioErrno(r) : 0;
}

int removeCommon(const char* cpath, bool directory) {
  Mount* m = currentMount();
  if (!directory) waitReleased(m, cpath);
  TransientOpen open(m, cpath, DELETE_ACCESS, directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  if (open.result < 0) return -ioErrno(open.result);
  if (open.req.info.IsDirectory != directory) return directory ? -ENOTDIR : -EISDIR;
  auto call = directory ? m->operations.DeleteDirectory : m->operations.DeleteFile;
  int r = call ? call(open.path.c_str(), &open.req.info) : -kErrorInvalidFunction;
  if (r < 0) return -ioErrno(r);
  open.req.info.DeleteOnClose = true;
  r = open.close();
  forgetVersions(m, cpath);
  return r < 0 ? -EIO : 0;
}

int fsUnlink(const char* path) {
  Mount* m = currentMount();
  {
    // libfuse's unlink of a hidden name at the file's last release: the
    // file was removed (or replaced) on the drive when it was hidden.
    std::lock_guard<std::mutex> lock(m->registryMutex);
    HiddenNamesChange change(m->hiddenPaths);
    if (m->hiddenPaths.erase(path) != 0) return 0;
  }
  return removeCommon(path, false);
}

// libfuse keeps a file that loses its name while open (unlinked, or
// replaced by a rename) under a hidden name in the same folder until its
// last release, so that fstat(), reads and writes through its descriptors
// keep working; it asks for that with a rename to ".fuse_hidden...". The
// drive never learns the hidden name, which is thus never listed nor
// uploaded: an unlink removes the file on the drive here as any unlink
// does; for a replacement the drive is left to the rename that follows (the
// replaced file's record takes the new content and keeps its server id).
// The open handles move to the hidden name, and libfuse's unlink of that
// name at the last release only ends them.
int hideOpenFile(Mount* m, const std::string& from, const std::string& hidden, Hiding hiding) {
  bool alreadyHidden = false;
  {
    std::lock_guard<std::mutex> lock(m->registryMutex);
    alreadyHidden = m->hiddenPaths.count(from) != 0;
  }
  if (hiding == Hiding::Unlinked && !alreadyHidden) {
    int r = removeCommon(from.c_str(), false);
    if (r != 0) return r;
  } else {
    // The release of a file just written and closed does its clean-up (its
    // upload) under the file's own name, before the file is replaced; a
    // reader that keeps the file open (a viewer, git's mapped index) is
    // not waited for.
    waitReleased(m, from, true);
  }
  std::lock_guard<std::mutex> lock(m->registryMutex);
  HiddenNamesChange change(m->hiddenPaths);
  std::size_t moved = moveFileHandles(m, from, hidden, true);
  m->hiddenPaths.erase(from);
  // Without a handle left the name is kept for an unlink only: libfuse may
  // still unlink it there, and that unlink must succeed.
  if (moved != 0 || hiding == Hiding::Unlinked) m->hiddenPaths.insert(hidden);
  if (hiding == Hiding::Replaced) {
    tRequest.hiddenFrom = from;
    tRequest.hiddenTo = hidden;
  }
  writeLog(LOG_DRIVE, "FsDrive::hideOpenFile", "%s (%s while open, %zu handles) -> %s", from.c_str(),
           hiding == Hiding::Unlinked ? "unlinked" : "replaced", moved, hidden.c_str());
  return 0;
}

int fsRmdir(const char* path) { return std::string(path) == "/" ? -EBUSY : removeCommon(path, true); }

int renameFile(Mount* m, const char* from, const char* to, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  if (int refusal = pathRefusal(to)) return -refusal;
  if (isRootTrashFolder(to)) return -EPERM;
  if (std::strcmp(from, to) == 0) return 0;
  waitReleased(m, from);
  TransientOpen open(m, from, DELETE_ACCESS, FILE_FLAG_BACKUP_SEMANTICS);
  if (open.result < 0) return -ioErrno(open.result);
  int r = m->operations.MoveFile(open.path.c_str(), toWinPath(to).c_str(), (flags & RENAME_NOREPLACE) == 0,
                                 &open.req.info);
  open.close();
  if (r < 0) return -ioErrno(r);
  renameOpen(m, from, to);
  forgetVersions(m, from);
  forgetVersions(m, to);
  return 0;
}

// The rename that was to replace a file hidden by this request failed: the
// file keeps its name, and so do its open handles (libfuse keeps the hidden
// name for its node; the handles' requests come without a path).
void unhideReplaced(Mount* m) {
  if (tRequest.hiddenTo.empty()) return;
  std::lock_guard<std::mutex> lock(m->registryMutex);
  HiddenNamesChange change(m->hiddenPaths);
  std::size_t back = moveFileHandles(m, tRequest.hiddenTo, tRequest.hiddenFrom, false);
  m->hiddenPaths.erase(tRequest.hiddenTo);
  writeLog(LOG_DRIVE, "FsDrive::unhideReplaced", "%s keeps its name (%zu handles)", tRequest.hiddenFrom.c_str(), back);
  tRequest.hiddenFrom.clear();
  tRequest.hiddenTo.clear();
}

// A folder removal handed to libfuse as a rename to a hidden name (see
// asFolderHide): the drive removes the folder; the hidden files below it go
// with the name libfuse keeps.
int hideRemovedFolder(Mount* m, const char* from, const char* to) {
  if (std::strcmp(from, "/") == 0) return -EBUSY;
  int r = removeCommon(from, true);
  if (r != 0) return r;
  renameOpen(m, from, to);
  writeLog(LOG_DRIVE, "FsDrive::hideRemovedFolder", "%s removed, kept for its open files as %s", from, to);
  return 0;
}

int fsRename(const char* from, const char* to, unsigned int flags) {
  Mount* m = currentMount();
  if (tRequest.folderHide) return hideRemovedFolder(m, from, to);
  if (!m->operations.MoveFile) return -ENOSYS;
  Hiding hiding = hidingOf(from, to);
  if (hiding != Hiding::None) return hideOpenFile(m, from, to, hiding);
  int r = renameFile(m, from, to, flags);
  if (r != 0) unhideReplaced(m);
  return r;
}

// Runs a size change on the handle, or through a transient open.
int sizeChange(const char* cpath, struct fuse_file_info* fi, bool allocation, std::int64_t size) {
  Mount* m = currentMount();
  auto op = allocation ? m->operations.SetAllocationSize : m->operations.SetEndOfFile;
  if (!op) return -ENOSYS;
  auto h = handleOf(fi);
  if (!h && cpath) h = findOpen(m, cpath);
  std::string path = pathFor(m, cpath, h);
  std::wstring wpath = toWinPath(path);
  int r;
  if (h) {
    h->wrote = true;
    r = withDownloadWait(m, [&] {
      std::shared_lock<std::shared_mutex> lock(h->lock);
      if (h->closed) return -kErrorInvalidHandle;
      Request req;
      initInfo(m, req, h.get());
      return op(wpath.c_str(), size, &req.info);
    }, progressOf(m, wpath, h), h.get());
    if (r == -kErrorInvalidHandle) h.reset();
    else if (r == 0) h->changed = true;
  }
  if (!h) {
    TransientOpen open(m, path, GENERIC_WRITE, 0);
    if (open.result < 0) return -ioErrno(open.result);
    if (open.req.info.IsDirectory) return -EISDIR;
    r = withDownloadWait(
        m, [&] { return op(open.path.c_str(), size, &open.req.info); },
        [&](std::uint64_t* done) {
          return m->operations.GetDownloadProgress &&
                 m->operations.GetDownloadProgress(open.path.c_str(), done, &open.req.info) == 0;
        });
    if (r == 0 && open.close() < 0) r = -kErrorInvalidFunction;
    if (r == 0) forgetVersions(m, path);
  }
  return r != 0 ? -ioErrno(r) : 0;
}

int fsTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
  if (size < 0) return -EINVAL;
  return sizeChange(path, fi, false, size);
}

int fsFallocate(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* fi) {
  if (mode != 0) return -EOPNOTSUPP;
  if (offset < 0 || length <= 0) return -EINVAL;
  return sizeChange(path, fi, true, offset + length);
}

int fsChmod(const char* cpath, mode_t mode, struct fuse_file_info* fi) {
  Mount* m = currentMount();
  if (!m->operations.SetFileAttributes || !m->operations.GetFileInformation) return -ENOSYS;
  auto h = handleOf(fi);
  std::string path = pathFor(m, cpath, h);
  if (!h) h = findOpen(m, path);
  if (isUnlinked(h)) return 0;  // a file without a name keeps nothing more
  std::wstring wpath = toWinPath(path);
  Request req;
  initInfo(m, req, nullptr);
  BY_HANDLE_FILE_INFORMATION bi;
  int r = m->operations.GetFileInformation(wpath.c_str(), &bi, &req.info);
  if (r < 0) return -ENOENT;
  std::uint32_t attributes = bi.dwFileAttributes;
  if (mode & 0200) attributes &= ~FILE_ATTRIBUTE_READONLY;
  else attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (attributes == bi.dwFileAttributes) return 0;
  r = m->operations.SetFileAttributes(wpath.c_str(), attributes, &req.info);
  return r < 0 ? -EIO : 0;
}

// Owners are not kept by the service: every entry belongs to the mounting
// user. Like vfat's "quiet", a change of owner is accepted and has no effect,
// so that tar and rsync running as root do not fail on every file.
int fsChown(const char*, uid_t, gid_t, struct fuse_file_info*) { return 0; }

int fsUtimens(const char* cpath, const struct timespec tv[2], struct fuse_file_info* fi) {
  Mount* m = currentMount();
  if (!m->operations.SetFileTime) return -ENOSYS;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // Each time on its own: left as it is (UTIME_OMIT), now, or the one given.
  FILETIME times[2];
  bool given[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    const struct timespec* t = tv ? &tv[i] : &now;
    if (t->tv_nsec == UTIME_OMIT) continue;
    if (t->tv_nsec == UTIME_NOW) t = &now;
    times[i] = fileTimeFromUnix(t->tv_sec, t->tv_nsec);
    given[i] = true;
  }
  if (!given[0] && !given[1]) return 0;
  const FILETIME* access = given[0] ? &times[0] : nullptr;
  const FILETIME* write = given[1] ? &times[1] : nullptr;
  auto h = handleOf(fi);
  std::string path = pathFor(m, cpath, h);
  if (!h) h = findOpen(m, path);
  if (isUnlinked(h)) return 0;  // a file without a name keeps nothing more
  int r = -kErrorInvalidHandle;
  if (h) {
    std::shared_lock<std::shared_mutex> lock(h->lock);
    if (!h->closed) {
      Request req;
      initInfo(m, req, h.get());
      r = m->operations.SetFileTime(toWinPath(path).c_str(), nullptr, access, write, &req.info);
    }
  }
  if (r == -kErrorInvalidHandle) {
    TransientOpen open(m, path, 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (open.result < 0) return -ioErrno(open.result);
    r = m->operations.SetFileTime(open.path.c_str(), nullptr, access, write, &open.req.info);
  }
  return r < 0 ? -EIO : 0;
}

int fsStatfs(const char*, struct statvfs* sv) {
  Mount* m = currentMount();
  Request req;
  initInfo(m, req, nullptr);
  std::uint64_t freeAvail = 0, total = 0, freeAll = 0;
  if (m->operations.GetDiskFreeSpace) {
    int r = m->operations.GetDiskFreeSpace(&freeAvail, &total, &freeAll, &req.info);
    if (r < 0) return -EIO;
  }
  std::uint32_t maxComponent = 255;
  if (m->operations.GetVolumeInformation) {
    wchar_t name[64] = {0};
    wchar_t fsName[16] = {0};
    std::uint32_t serial = 0, flags = 0;
    m->operations.GetVolumeInformation(name, sizeof(name) / sizeof(name[0]) * 2, &serial, &maxComponent, &flags, fsName,
                                       sizeof(fsName) / sizeof(fsName[0]) * 2, &req.info);
  }
  std::memset(sv, 0, sizeof(*sv));
  sv->f_bsize = 4096;
  sv->f_frsize = 4096;
  sv->f_blocks = total / 4096;
  sv->f_bfree = freeAll / 4096;
  sv->f_bavail = freeAvail / 4096;
  sv->f_namemax = maxComponent;
  return 0;
}

// Links cannot be held by the service.
int fsSymlink(const char*, const char*) { return -EPERM; }
int fsLink(const char*, const char*) { return -EPERM; }
int fsMknod(const char*, mode_t, dev_t) { return -EPERM; }

// No extended attributes. The xattr operations are left out on purpose:
// libfuse answers ENOSYS once, the kernel remembers it and answers "not
// supported" itself from then on, so ls -l and cp never wait for us.

struct fuse_operations makeOperations() {
  struct fuse_operations ops;
  std::memset(&ops, 0, sizeof(ops));
  ops.init = fsInit;
  ops.destroy = fsDestroy;
  ops.getattr = fsGetattr;
  ops.open = fsOpen;
  ops.create = fsCreate;
  ops.opendir = fsOpendir;
  ops.release = fsRelease;
  ops.releasedir = fsReleasedir;
  ops.read = fsRead;
  ops.read_buf = fsReadBuf;
  ops.write = fsWrite;
  ops.flush = fsFlush;
  ops.fsync = fsFsync;
  ops.fsyncdir = fsFsyncdir;
  ops.readdir = fsReaddir;
  ops.mkdir = fsMkdir;
  ops.unlink = fsUnlink;
  ops.rmdir = fsRmdir;
  ops.rename = fsRename;
  ops.truncate = fsTruncate;
  ops.fallocate = fsFallocate;
  ops.chmod = fsChmod;
  ops.chown = fsChown;
  ops.utimens = fsUtimens;
  ops.statfs = fsStatfs;
  ops.symlink = fsSymlink;
  ops.link = fsLink;
  ops.mknod = fsMknod;
  return ops;
}

// ------------------------------------------------------------ mount handling

bool findInPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Lazily unmounts a mount point (a stale mount of a crashed run, or ours).
void lazyUnmount(const std::string& mountPoint) {
  if (geteuid() == 0 && umount2(mountPoint.c_str(), MNT_DETACH) == 0) return;
  pid_t pid = 0;
  const char* argv[] = {"fusermount3", "-uqz", mountPoint.c_str(), nullptr};
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

// Ends the request loop of a mount whose session was told to exit. libfuse's
// loop notices the exit only when one of its threads comes back from reading
// the device with a request or an error, and the detach gives that error
// only once no program uses the mount any more: a program that still holds
// a file or a folder of it would keep the loop, and the unmount waiting for
// it, going until it lets go. So the loop is handed a request of our own: a
// look-up of a name that is not there. The thread that answers it sees the
// exit and leaves, and libfuse then ends the others. Called without any lock
// of the mount (the look-up is served by the mount's callbacks); when the
// loop has ended already, the look-up finds the empty folder instead.
void wakeLoop(const std::string& mountPoint) {
  static std::atomic<unsigned long> counter{0};
  std::string probe = mountPoint + "/.tarnhold-unmount-" + std::to_string(getpid()) + "-" +
                      std::to_string(++counter);
  struct stat st;
  (void)::lstat(probe.c_str(), &st);
}

// Ends the notifier thread once its current send (if any) is done.
// Mount::unmountMutex held.
void stopNotifier(Mount* m) {
  {
    std::lock_guard<std::mutex> lock(m->notifyMutex);
    m->notifyStop = true;
    m->notifyCv.notify_all();
  }
  if (m->notifier.joinable()) m->notifier.join();
}

void notifierLoop(Mount* m) {
  std::unique_lock<std::mutex> lock(m->notifyMutex);
  for (;;) {
    if (m->notifyQueue.empty()) {
      m->notifierAsleep = true;
      m->notifyCv.wait(lock, [m] { return m->notifyStop || !m->notifyQueue.empty(); });
      m->notifierAsleep = false;
      if (m->notifyStop) return;
      // Changes come in bursts (a listing names every entry and its folder):
      // what arrives in the next moment is sent without waking this thread
      // once for each.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    if (m->notifyStop) return;
    std::string path = std::move(m->notifyQueue.front());
    m->notifyQueue.pop_front();
    m->notifyQueued.erase(path);
    lock.unlock();
    fuse_invalidate_path(m->fuse, path.c_str());
    lock.lock();
  }
}

void queueInvalidation(Mount* m, const std::string& path) {
  std::lock_guard<std::mutex> lock(m->notifyMutex);
  if (m->notifyStop || !m->notifyQueued.insert(path).second) return;
  m->notifyQueue.push_back(path);
  if (m->notifierAsleep) {
    m->notifierAsleep = false;
    m->notifyCv.notify_one();
  }
}

// Drive path ("K:\a\b") to the POSIX path below the mount ("/a/b").
std::string posixOfDrivePath(const std::wstring& drivePath) {
  std::string utf8 = toUtf8(drivePath.size() >= 2 ? drivePath.substr(2) : std::wstring());
  for (char& c : utf8)
    if (c == '\\') c = '/';
  while (utf8.size() > 1 && utf8.back() == '/') utf8.pop_back();
  return utf8.empty() ? "/" : utf8;
}

// True on a thread that is serving a request of this letter's mount: the
// change it reports was made through the mount, so the kernel already knows
// it (its own entry and attribute time-outs apply).
bool servingRequestOf(wchar_t letter) {
  struct fuse_context* context = fuse_get_context();
  if (!context || !context->fuse) return false;
  std::lock_guard<std::mutex> lock(gMountsMutex);
  auto it = gMounts.find(letter);
  return it != gMounts.end() && it->second->fuse == context->fuse;
}

void onShellNotice(wchar_t letter, const ShellNotice& notice) {
  // Changes reported by the drive's own callbacks (a file created, closed,
  // renamed through the mount) need no invalidation: dropping the file's
  // entry and its folder's attributes there only cost a look-up of both on
  // the next access (about a fifth of the time of creating many files).
  if (servingRequestOf(letter)) return;
  // A transfer that ended changed no content or attribute the kernel holds:
  // dropping them would only make the next read of a file just downloaded
  // or uploaded go through the drive again instead of the page cache.
  if (notice.stateOnly) return;
  std::string path = posixOfDrivePath(notice.path);
  invalidateKernelCache(letter, path);
  if (!notice.path2.empty()) invalidateKernelCache(letter, posixOfDrivePath(notice.path2));
}

}  // namespace

std::uint64_t fileTimeToU64(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME fileTimeFromU64(std::uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<std::uint32_t>(value & 0xffffffffu);
  ft.dwHighDateTime = static_cast<std::uint32_t>(value >> 32);
  return ft;
}

FILETIME fileTimeFromUnix(std::int64_t seconds, long nanoseconds) {
  std::int64_t ticks = seconds * 10000000LL + nanoseconds / 100;
  std::int64_t value = ticks + static_cast<std::int64_t>(kFileTimeUnixEpoch);
  FILETIME ft = fileTimeFromU64(value < 0 ? 0 : static_cast<std::uint64_t>(value));
  if (value >= 0 && nanoseconds >= 0) ft.nanosecondRest = static_cast<std::uint8_t>(nanoseconds % 100);
  return ft;
}

void fileTimeToUnix(const FILETIME& time, std::int64_t* seconds, long* nanoseconds) {
  std::int64_t ticks = static_cast<std::int64_t>(fileTimeToU64(time)) - static_cast<std::int64_t>(kFileTimeUnixEpoch);
  if (fileTimeToU64(time) == 0) ticks = 0;  // a zero time shows as the epoch
  std::int64_t sec = ticks / 10000000LL;
  std::int64_t rest = ticks % 10000000LL;
  if (rest < 0) {
    rest += 10000000LL;
    --sec;
  }
  *seconds = sec;
  *nanoseconds = static_cast<long>(rest * 100) + (time.nanosecondRest < 100 ? time.nanosecondRest : 0);
}

std::string mountPointOf(const std::string& mountRoot, wchar_t driveLetter) {
  std::string root = mountRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/" + static_cast<char>(driveLetter);
}

bool requestInterrupted() {
  if (fuse_interrupted() != 0) return true;
  // The drive is being unmounted: the unmount waits for every request.
  struct fuse_context* context = fuse_get_context();
  const Mount* m = context ? static_cast<const Mount*>(context->private_data) : nullptr;
  return m && m->stopping.load();
}

int winErrorToErrno(int result) {
  if (result >= 0) return 0;
  switch (-result) {
    case kErrorInvalidFunction: return ENOSYS;
    case kErrorFileNotFound:
    case kErrorPathNotFound: return ENOENT;
    case kErrorAccessDenied: return EACCES;
    case kErrorInvalidHandle: return EBADF;
    case kErrorNotEnoughMemory: return ENOMEM;
    case kErrorSharingViolation: return EBUSY;
    case kErrorLockViolation: return EAGAIN;
    case kErrorNetworkUnreachable: return ENETUNREACH;
    case kErrorOperationAborted: return EINTR;
    case kErrorHandleDiskFull:
    case kErrorDiskFull: return ENOSPC;
    case kErrorNotSupported: return EOPNOTSUPP;
    case kErrorFileExists:
    case kErrorAlreadyExists: return EEXIST;
    case kErrorCannotMake:
    case kErrorUnexpectedNetworkError: return EIO;
    case kErrorInvalidParameter:
    case kErrorInvalidName: return EINVAL;
    case kErrorDirNotEmpty: return ENOTEMPTY;
    case kErrorFilenameExcedRange: return ENAMETOOLONG;
    case kErrorFileTooLarge: return EFBIG;
    default: return EIO;
  }
}

bool isValidServiceName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (!isValidUtf8(name)) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
    if (std::strchr("\\:*?\"<>|/", c) != nullptr) return false;
  }
  return true;
}

void invalidateKernelCache(wchar_t driveLetter, const std::string& posixPath) {
  std::lock_guard<std::mutex> lock(gMountsMutex);
  auto it = gMounts.find(driveLetter);
  if (it == gMounts.end() || !it->second->fuse) return;
  forgetVersions(it->second.get(), posixPath);
  queueInvalidation(it->second.get(), posixPath);
  if (posixPath != "/") queueInvalidation(it->second.get(), parentOf(posixPath));
}

bool isDokanMounted(wchar_t driveLetter) {
  std::lock_guard<std::mutex> lock(gMountsMutex);
  auto it = gMounts.find(driveLetter);
  return it != gMounts.end() && it->second->fuse != nullptr;
}

namespace {

// Why the last mount of each letter failed, in words for the user (the path
// and the system's reason); cleared once a mount of the letter succeeds.
std::mutex gMountFailureMutex;
std::map<wchar_t, std::string> gMountFailures;  // guarded by gMountFailureMutex

int mountFailure(wchar_t letter, int code, const std::string& reason) {
  writeLog(LOG_DRIVE, "FsDrive::DokanMain", "%s", reason.c_str());
  std::lock_guard<std::mutex> lock(gMountFailureMutex);
  gMountFailures[letter] = reason;
  return code;
}

// A request to a FUSE mount whose program is gone fails with ENOTCONN (the
// connection is closed) or ECONNABORTED (it was aborted, as happens to the
// requests under way while the program is killed).
bool isDeadConnection(int err) { return err == ENOTCONN || err == ECONNABORTED; }

// A mount at the mount point that nothing serves any more (a run killed
// with SIGKILL). A stat of the mount point itself may still succeed, from
// the attributes the kernel keeps of the mount's root, so the mount is
// asked to look up a name that is not there, which the kernel always passes
// on (the drive keeps no negative entries); a live mount, or a plain
// folder, answers that it does not exist.
bool isStaleMount(const std::string& mountPoint) {
  struct stat st;
  if (stat(mountPoint.c_str(), &st) != 0) return isDeadConnection(errno);
  if (stat((mountPoint + "/.stale-mount-probe").c_str(), &st) == 0) return false;
  return isDeadConnection(errno);
}

bool isEmptyFolder(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

}  // namespace

std::string DokanMountFailure(wchar_t driveLetter) {
  std::lock_guard<std::mutex> lock(gMountFailureMutex);
  auto it = gMountFailures.find(driveLetter);
  return it == gMountFailures.end() ? std::string() : it->second;
}

int DokanMain(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* operations) {
  if (!options || !operations) return DOKAN_ERROR;
  wchar_t letter = options->MountPoint.empty() ? 0 : options->MountPoint[0];
  if (letter < L'H' || letter > L'Z') return DOKAN_DRIVE_LETTER_ERROR;
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    return mountFailure(letter, DOKAN_DRIVER_INSTALL_ERROR,
                        std::string("/dev/fuse is not usable (") + std::strerror(errno) +
                            "): the FUSE kernel module and the fuse3 package are needed; "
                            "\"tarnhold-setup fuse install\" installs them");
  }
  if (geteuid() != 0 && !findInPath("fusermount3")) {
    // Without root the kernel mount goes through the setuid helper.
    return mountFailure(letter, DOKAN_DRIVER_INSTALL_ERROR,
                        "fusermount3 is not installed (the fuse3 package provides it; "
                        "\"tarnhold-setup fuse install\" installs it)");
  }
  if (options->MountRoot.empty()) return mountFailure(letter, DOKAN_MOUNT_POINT_ERROR, "no mount root is set");
  std::string root = paths::expandHome(options->MountRoot);
  std::string mountPoint = mountPointOf(root, letter);
  if (!paths::makeDirs(root)) {
    return mountFailure(letter, DOKAN_MOUNT_POINT_ERROR,
                        "the mount root " + root + " cannot be made: " + std::strerror(errno));
  }
  struct stat st;
  if (isStaleMount(mountPoint)) {
    writeLog(LOG_DRIVE, "FsDrive::DokanMain", "stale mount at %s, unmounting it", mountPoint.c_str());
    lazyUnmount(mountPoint);
  }
  if (stat(mountPoint.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(mountPoint.c_str(), 0700) != 0 || stat(mountPoint.c_str(), &st) != 0) {
      return mountFailure(letter, DOKAN_MOUNT_POINT_ERROR,
                          "the mount point " + mountPoint + " cannot be made: " + std::strerror(errno));
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    return mountFailure(letter, DOKAN_MOUNT_POINT_ERROR,
                        mountPoint + " is not a folder; move it away so that the drive can be mounted there");
  }
  struct stat rootSt;
  if (stat(root.c_str(), &rootSt) != 0) {
    return mountFailure(letter, DOKAN_MOUNT_POINT_ERROR, "the mount root " + root + ": " + std::strerror(errno));
  }
  if (rootSt.st_dev != st.st_dev) {
    return mountFailure(letter, DOKAN_MOUNT_ERROR, mountPoint + " is already a mount point of something else");
  }
  // Mounting over files would hide them from the user until the unmount.
  if (!isEmptyFolder(mountPoint)) {
    return mountFailure(letter, DOKAN_MOUNT_POINT_ERROR,
                        "the folder " + mountPoint +
                            " is not empty; the drive is not mounted over it, so that its files stay visible");
  }

  auto m = std::make_shared<Mount>();
  m->letter = letter;
  m->options = *options;
  m->options.MountRoot = root;
  if (m->options.ThreadCount == 0) m->options.ThreadCount = 1;
  if (m->options.MaxRequestKiB < 4) m->options.MaxRequestKiB = 4;
  m->operations = *operations;
  m->mountPoint = mountPoint;
  {
    std::lock_guard<std::mutex> lock(gMountsMutex);
    if (gMounts.count(letter)) return DOKAN_MOUNT_ERROR;
    gMounts[letter] = m;
  }
  auto unregister = [&] {
    std::lock_guard<std::mutex> lock(gMountsMutex);
    gMounts.erase(letter);
  };

  std::string fsname = std::string("tarnhold-") + static_cast<char>(letter);
  std::string opts = "default_permissions,fsname=" + fsname + ",subtype=slfs,max_read=" +
                     std::to_string(m->options.MaxRequestKiB * 1024);
  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, "tarnhold");
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, opts.c_str());
  struct fuse_operations ops = makeOperations();
  struct fuse* f = fuse_new(&args, &ops, sizeof(ops), m.get());
  fuse_opt_free_args(&args);
  if (!f) {
    unregister();
    return mountFailure(letter, DOKAN_START_ERROR, "the FUSE library could not set up the drive");
  }
  if (fuse_mount(f, mountPoint.c_str()) != 0) {
    fuse_destroy(f);
    unregister();
    return mountFailure(letter, DOKAN_MOUNT_ERROR,
                        "the kernel refused to mount " + mountPoint +
                            ": /dev/fuse cannot be used here (no permission to mount, or the FUSE kernel module is "
                            "missing); \"tarnhold-setup fuse check\" tells which, \"tarnhold-setup fuse install\" "
                            "mends it");
  }
  // The hooks read and answer the requests on the mount's own descriptor.
  struct fuse_session* session = fuse_get_session(f);
  m->requestsKnown = fuse_session_custom_io(session, &kRequestHooks, fuse_session_fd(session)) == 0;
  if (!m->requestsKnown)
    writeLog(LOG_DRIVE, "FsDrive::DokanMain", "%s: no request hooks; fstat() of an unlinked open file fails",
             mountPoint.c_str());
  {
    std::lock_guard<std::mutex> lock(gMountFailureMutex);
    gMountFailures.erase(letter);
  }
  // Started before the mount is published: DokanUnmount may end it from then on.
  m->notifier = std::thread(notifierLoop, m.get());
  {
    std::lock_guard<std::mutex> lock(gMountsMutex);
    m->fuse = f;
  }
  Mount* raw = m.get();
  setShellNotifyHandler(letter, [raw, letter](const ShellNotice& notice) {
    (void)raw;
    onShellNotice(letter, notice);
  });
  writeLog(LOG_DRIVE, "FsDrive::DokanMain", "mounted %s with %u threads, entry and attribute time-out %.0f s",
           mountPoint.c_str(), m->options.ThreadCount, m->options.AttrTimeoutSeconds);

  struct fuse_loop_config* cfg = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(cfg, 0);
  fuse_loop_cfg_set_max_threads(cfg, m->options.ThreadCount);
  fuse_loop_cfg_set_idle_threads(cfg, m->options.ThreadCount);
  int loop = fuse_loop_mt(f, cfg);
  fuse_loop_cfg_destroy(cfg);
  writeLog(LOG_DRIVE, "FsDrive::DokanMain", "loop of %s ended (%d)", mountPoint.c_str(), loop);

  m->stopping = true;
  // The handles the kernel never released, cleaned up (their last records
  // written) before DokanMain returns, so that a caller that waits for it
  // may close the store.
  closeAllHandles(m.get());
  setShellNotifyHandler(letter, nullptr);
  {
    // Waits for a DokanUnmount under way; one that comes later finds the
    // mount ended.
    std::lock_guard<std::mutex> unmountLock(m->unmountMutex);
    m->exitRequested = true;
    stopNotifier(m.get());
    std::lock_guard<std::mutex> lock(gMountsMutex);
    m->fuse = nullptr;
  }
  // Closes the device: a program that still holds a file of the detached
  // mount gets "not connected" from now on.
  fuse_unmount(f);
  fuse_destroy(f);
  unregister();
  return DOKAN_SUCCESS;
}

bool DokanUnmount(wchar_t driveLetter) {
  // The kernel sends the release of a just-closed file after close()
  // returned; an unmount drops what is still queued. Give those releases a
  // moment to arrive (files that programs really keep open are cleaned up
  // by the teardown instead).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(gMountsMutex);
      auto it = gMounts.find(driveLetter);
      if (it == gMounts.end() || !it->second->fuse) return false;
      std::lock_guard<std::mutex> registry(it->second->registryMutex);
      if (it->second->liveSlots.empty()) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::shared_ptr<Mount> m;
  {
    std::lock_guard<std::mutex> lock(gMountsMutex);
    auto it = gMounts.find(driveLetter);
    if (it == gMounts.end() || !it->second->fuse) return false;
    m = it->second;
  }
  m->stopping = true;
  {
    std::lock_guard<std::mutex> unmountLock(m->unmountMutex);
    if (m->exitRequested) return true;  // ended, or being ended, already
    m->exitRequested = true;
    // A change notice being sent may wait for the kernel to finish a read of
    // that file, which needs the loop: the notifier ends while the loop
    // still serves.
    stopNotifier(m.get());
    // The device stays open until the loop has ended (DokanMain closes it):
    // its threads are still reading it.
    fuse_exit(m->fuse);
  }
  wakeLoop(m->mountPoint);
  // Off the tree at once, also while programs still hold files of it.
  lazyUnmount(m->mountPoint);
  return true;
}

}  // namespace tarnhold::fsdrive
