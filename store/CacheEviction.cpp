#include "store/CacheEviction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/IniFile.h"
#include "common/Log.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {

constexpr auto kPassInterval = std::chrono::seconds(1);
// How often pinned folders are looked through when nothing of them is on
// its way: a file that arrived in one is fetched within this time.
constexpr auto kPinIdleInterval = std::chrono::seconds(5);
constexpr std::uint64_t kMinimumDefault = 1024ull * 1024ull * 1024ull;
// How often the content of files removed on the drive is looked for (the
// upload worker frees it when their deletion is settled; this catches what
// was still open then, and what an earlier run left).
constexpr auto kRemovedContentInterval = std::chrono::seconds(30);

std::atomic<CCacheEviction*> gActive{nullptr};

struct CacheFileOnDisk {
  std::uint64_t bytes = 0;
  // Last access in nanoseconds since the epoch; it decides the order in which files are dropped.
  std::int64_t atimeNs = 0;
};

std::int64_t nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// Every regular file of the cache folder by name, with what it takes on
// disk (allocated blocks: a sparse download counts what it really uses).
std::unordered_map<std::string, CacheFileOnDisk> scanFolder(const std::string& dir, std::uint64_t& total) {
  std::unordered_map<std::string, CacheFileOnDisk> files;
  total = 0;
  DIR* d = ::opendir(dir.c_str());
  // An unreadable folder counts as empty with a total of 0, so a pass over it finds nothing over
  // the limit and drops nothing.
  if (!d) return files;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // Links are not followed, so a symbolic link is judged as a link and skipped, as is a file
    // that vanished since readdir.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    CacheFileOnDisk f;
    // st_blocks counts units of 512 bytes whatever the block size of the file system: 8 blocks are
    // 4096 bytes.
    f.bytes = static_cast<std::uint64_t>(st.st_blocks) * 512u;
    f.atimeNs = nanos(st.st_atim);
    total += f.bytes;
    files.emplace(e->d_name, f);
  }
  ::closedir(d);
  return files;
}

std::int64_t toInt(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 10);
}

// The reference points into the row, or to a shared empty string when the column is missing, so
// the row must outlive its use.
const std::string& text(const ResultRow& row, const char* key) {
  static const std::string empty;
  auto it = row.find(key);
  return it == row.end() ? empty : it->second;
}

struct Candidate {
  CacheFileId cacheFileId = 0;
  FileInfoId fileInfoId = 0;
  // Kept so that the entry can be given back unchanged if the file turns out to be open.
  std::int64_t doneSize = 0;
  std::string name;
  CacheFileOnDisk disk;
};

}  // namespace

CCacheEviction::CCacheEviction(CSQLiteCom& store) : mStore(store), mPins(store) {}

CCacheEviction::~CCacheEviction() { stop(); }

// A limit of 0 means none. The usage figures take the new limit at once, and the wake makes the
// thread apply it without waiting out the interval.
void CCacheEviction::setLimitBytes(std::uint64_t bytes) {
  mLimitBytes = bytes;
  {
    std::lock_guard<std::mutex> lock(mUseLock);
    mUse.limitBytes = bytes;
  }
  writeLog(LOG_CACHE_FILE, "CCacheEviction::setLimitBytes", "limit = [%llu] bytes%s.",
           static_cast<unsigned long long>(bytes), bytes == 0 ? " (none)" : "");
  wake();
}

// A second call while the thread is running does nothing. After stop() has joined the thread, it
// can be started again.
void CCacheEviction::start() {
  std::lock_guard<std::mutex> lock(mWakeLock);
  if (mThread.joinable()) return;
  mStopping = false;
  mThread = std::thread([this] { loop(); });
  gActive = this;
}

void CCacheEviction::stop() {
  // The exchange needs a variable it may overwrite. It clears the active pointer only if that
  // still names this object, so stopping one instance leaves another registered.
  CCacheEviction* self = this;
  gActive.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard<std::mutex> lock(mWakeLock);
    mStopping = true;
  }
  mWakeSignal.notify_all();
  // The join happens outside mWakeLock, because the loop needs that lock to see mStopping. A
  // thread cannot join itself, hence the id check.
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

void CCacheEviction::wake() {
  {
    std::lock_guard<std::mutex> lock(mWakeLock);
    mWoken = true;
  }
  mWakeSignal.notify_all();
}

void CCacheEviction::noteCacheActivity() {
  {
    std::lock_guard<std::mutex> lock(mWakeLock);
    if (mActivity) return;
    mActivity = true;
  }
  mWakeSignal.notify_all();
}

CCacheEviction* CCacheEviction::active() { return gActive.load(); }

// Returns a copy. A running pass holds mUseLock only while it stores its results, so callers don't
// wait for a scan or deletions.
CacheUse CCacheEviction::lastUse() const {
  std::lock_guard<std::mutex> lock(mUseLock);
  return mUse;
}

void CCacheEviction::loop() {
  auto lastPinPass = std::chrono::steady_clock::time_point{};
  auto lastRemovedPass = std::chrono::steady_clock::time_point{};
  // The last pass found the cache folder changed or over its limit: the
  // next one follows a second later, as long as the folder keeps changing.
  bool cacheMoving = true;
  // Some tree is pinned (or the pins could not be read): look through them
  // every kPinIdleInterval. Without pins nothing needs it until a pin comes,
  // and pinning wakes the thread.
  bool pinsKept = true;
  for (;;) {
    bool woken;
    {
      // Asleep until the next pass is due: a second later while pinned files
      // are on their way or the cache folder changes, otherwise at the next
      // look through the pins or for removed content (an idle program wakes
      // for nothing else).
      auto next = std::chrono::steady_clock::now() + kPassInterval;
      const bool still =
          !mPinsBusy && !cacheMoving && mStore.isOpen() && lastRemovedPass != std::chrono::steady_clock::time_point{};
      if (still)
        next = pinsKept ? std::min(lastPinPass + kPinIdleInterval, lastRemovedPass + kRemovedContentInterval)
                        : lastRemovedPass + kRemovedContentInterval;
      std::unique_lock<std::mutex> lock(mWakeLock);
      // Activity noted during a pass counts for the sleep after it.
      if (!still) mActivity = false;
      mWakeSignal.wait_until(lock, next, [&] { return mStopping || mWoken || (still && mActivity); });
      if (mStopping) return;
      woken = mWoken;
      mWoken = false;
      mActivity = false;
    }
    if (!mStore.isOpen()) continue;
    auto now = std::chrono::steady_clock::now();
    if (woken || mPinsBusy || now - lastPinPass >= kPinIdleInterval) {
      PinPassResult pins = runPinPass();
      mPinsBusy = pins.busy();
      pinsKept = pins.pins > 0 || pins.failed;
      lastPinPass = now;
    }
    if (lastRemovedPass == std::chrono::steady_clock::time_point{} || now - lastRemovedPass >= kRemovedContentInterval) {
      std::size_t freed = mStore.releaseRemovedContent();
      if (freed != 0)
        writeLog(LOG_CACHE_FILE, "CCacheEviction::loop", "freed %zu cache files of removed files.", freed);
      lastRemovedPass = now;
    }
    const CacheUse before = lastUse();
    runPass();
    const CacheUse after = lastUse();
    cacheMoving = after.overLimit || after.usedBytes != before.usedBytes || after.files != before.files;
  }
}

PinPassResult CCacheEviction::runPinPass() {
  std::lock_guard<std::mutex> pass(mPassLock);
  return mPins.runPass();
}

CacheUse CCacheEviction::runPass() {
  static const char* kFn = "CCacheEviction::runPass";
  std::lock_guard<std::mutex> pass(mPassLock);
  // Read once, so the whole pass works against the same limit even if setLimitBytes() is called
  // meanwhile.
  const std::uint64_t limit = mLimitBytes.load();
  const std::string dir = mStore.cacheDir();
  std::uint64_t used = 0;
  auto files = scanFolder(dir, used);
  std::uint64_t dropped = 0, droppedBytes = 0;

  if (limit != 0 && used > limit && mStore.isOpen()) {
    // The newest entry of each file record whose content the service holds.
    ResultRows rows;
    int rc = mStore.execQuery(
        "SELECT c.cache_file_id, c.file_info_id, c.done_size, c.option_text FROM cache_file c"
        " JOIN file_info f ON f.file_info_id = c.file_info_id"
        " WHERE c.state = 'N' AND f.file_directory_flag <> 'D' AND c.file_size > 0"
        " AND IFNULL(f.server_file_id, '') <> ''"
        " AND IFNULL(f.latest_real_file_id, '') NOT IN ( '', 'Deleted', 'WaitCompDel', 'Recycled' )"
        " AND c.cache_file_id = ( SELECT MAX(c2.cache_file_id) FROM cache_file c2"
        " WHERE c2.file_info_id = c.file_info_id );",
        {}, &rows);
    // Files that some entry names as its content (a moved or renamed
    // file's entry points at the file of an older one) are never dropped.
    ResultRows pointed;
    int rc2 = mStore.execQuery(
        "SELECT option_text FROM cache_file WHERE option_text IS NOT NULL AND option_text <> '';", {}, &pointed);
    // Everything below a pinned tree stays, as one set for the whole pass.
    std::unordered_set<FileInfoId> pinned;
    bool pinsKnown = mStore.getPinnedFileIds(pinned);
    // All three reads must succeed. With pins or references unknown, a file that has to stay could
    // be dropped, so the pass drops nothing.
    if (rc == 0 && rc2 == 0 && pinsKnown) {
      std::unordered_map<std::string, int> referenced;
      for (const ResultRow& r : pointed) ++referenced[text(r, "option_text")];
      std::vector<Candidate> candidates;
      for (const ResultRow& r : rows) {
        Candidate c;
        c.cacheFileId = toInt(r, "cache_file_id");
        c.fileInfoId = toInt(r, "file_info_id");
        c.doneSize = toInt(r, "done_size");
        c.name = std::to_string(c.cacheFileId);
        if (pinned.count(c.fileInfoId)) continue;  // kept available offline
        const std::string& own = text(r, "option_text");
        // The path is joined without a separator, so the store's cache folder must end in a slash.
        // The file is named after its entry's id.
        std::string path = dir + c.name;
        if (!own.empty() && own != path) continue;  // its content lives elsewhere
        auto ref = referenced.find(path);
        // An entry naming its own file accounts for one reference. With own equal to path, a count
        // of 1 lets the file go and 2 keeps it; with own empty, a count of 1 already keeps it.
        if (ref != referenced.end() && ref->second > (own == path ? 1 : 0)) continue;
        auto f = files.find(c.name);
        if (f == files.end()) continue;
        c.disk = f->second;
        candidates.push_back(c);
      }
      std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Oldest access first; equal times fall back to the lower entry id, which keeps the order
        // definite.
        return a.disk.atimeNs != b.disk.atimeNs ? a.disk.atimeNs < b.disk.atimeNs : a.cacheFileId < b.cacheFileId;
      });
      for (const Candidate& c : candidates) {
        // Stops as soon as the folder fits, so no more files go than needed.
        if (used <= limit) break;
        if (mStore.isFileOpen(c.fileInfoId)) continue;
        // First the entry, then the file: an open that resolves the entry
        // from here on sees "nothing downloaded" and asks for the download.
        if (mStore.execQuery("UPDATE cache_file SET state = 'W', done_size = 0"
                             " WHERE cache_file_id = ? AND state = 'N';",
                             {c.cacheFileId}) != 0 ||
            mStore.getCacheFileState(c.cacheFileId) != 'W')
          continue;
        // An open that began between the query and the update keeps the
        // file: the entry is given back as it was.
        if (mStore.isFileOpen(c.fileInfoId)) {
          mStore.execQuery("UPDATE cache_file SET state = 'N', done_size = ?"
                           " WHERE cache_file_id = ? AND state = 'W' AND done_size = 0;",
                           {static_cast<std::int64_t>(c.doneSize), c.cacheFileId});
          continue;
        }
        std::string path = dir + c.name;
        if (::unlink(path.c_str()) != 0) {
          writeLog(LOG_CACHE_FILE, kFn, "::DeleteFile(%s) failed, errno = [%d].", path.c_str(), errno);
          continue;
        }
        writeLog(LOG_CACHE_FILE, kFn, "::DeleteFile(%s).", path.c_str());
        // The min keeps the unsigned total from wrapping below zero. A failed unlink never gets
        // here, so its bytes still count and the next candidate is tried.
        used -= std::min(used, c.disk.bytes);
        ++dropped;
        droppedBytes += c.disk.bytes;
      }
    } else {
      writeLog(LOG_CACHE_FILE, kFn, "the cache entries could not be read, rc = [%d], [%d].", rc, rc2);
    }
  }

  bool over = limit != 0 && used > limit;
  if (dropped) {
    writeLog(LOG_CACHE_FILE, kFn, "dropped %llu cache files (%llu bytes); the cache now takes %llu of %llu bytes.",
             static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(droppedBytes),
             static_cast<unsigned long long>(used), static_cast<unsigned long long>(limit));
  }
  // Logged only when the state changes, as a pass runs about every second and would otherwise
  // repeat the line each time.
  if (over && !mReportedOver) {
    writeLog(LOG_CACHE_FILE, kFn,
             "the cache takes %llu bytes, over its limit of %llu: what is left is not on the server yet, is open or is kept offline.",
             static_cast<unsigned long long>(used), static_cast<unsigned long long>(limit));
  } else if (!over && mReportedOver) {
    writeLog(LOG_CACHE_FILE, kFn, "the cache is back within its limit (%llu of %llu bytes).",
             static_cast<unsigned long long>(used), static_cast<unsigned long long>(limit));
  }
  mReportedOver = over;

  std::lock_guard<std::mutex> lock(mUseLock);
  mUse.usedBytes = used;
  mUse.limitBytes = limit;
  mUse.files = files.size() - std::min<std::uint64_t>(files.size(), dropped);
  mUse.overLimit = over;
  // The dropped figures add up over all passes, while the others describe the folder as this pass
  // left it.
  mUse.droppedFiles += dropped;
  mUse.droppedBytes += droppedBytes;
  return mUse;
}

// Measures a folder without a store or a running thread and changes nothing; the dropped figures
// keep their initial values.
CacheUse measureCacheFolder(const std::string& cacheDir, std::uint64_t limitBytes) {
  CacheUse use;
  use.files = scanFolder(cacheDir, use.usedBytes).size();
  use.limitBytes = limitBytes;
  use.overLimit = limitBytes != 0 && use.usedBytes > limitBytes;
  return use;
}

std::uint64_t defaultCacheLimitBytes(const std::string& folder) {
  struct statvfs vfs;
  std::string probe = folder;
  // The folder may not exist yet: ask its nearest existing parent.
  while (::statvfs(probe.c_str(), &vfs) != 0) {
    auto slash = probe.find_last_of('/', probe.size() > 1 ? probe.size() - 2 : 0);
    if (slash == std::string::npos || probe.size() <= 1) return kMinimumDefault;
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
  return cacheLimitForDiskSize(static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize);
}

std::uint64_t cacheLimitForDiskSize(std::uint64_t diskBytes) {
  // The minimum is for disks whose tenth is small; on a disk smaller than
  // it, it would be more than the disk holds and the limit would never act.
  return std::max(diskBytes / 10, std::min(kMinimumDefault, diskBytes / 2));
}

std::string savedCacheLimitPath(const std::string& appDataDir) { return appDataDir + "/CacheLimit.ini"; }

// Writes a temporary file beside the target and renames it into place, so a reader finds either
// the old setting or the complete new one. On failure the old file stays and the temporary one is
// removed.
bool saveCacheLimitMB(const std::string& appDataDir, std::uint64_t megabytes) {
  std::string path = savedCacheLimitPath(appDataDir);
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string body = "[DriveInfo]\nCacheLimitMB=" + std::to_string(megabytes) + "\n";
  bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  // The call stands before "&& ok" so that it runs even after a failed write; the same order below
  // makes sure the descriptor is closed.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

namespace {

// A configured megabyte figure; -1 when the key is missing or unusable.
long long limitMBOf(const IniFile& ini) {
  if (!ini.has("DriveInfo", "CacheLimitMB")) return -1;
  std::uint64_t mb = 0;
  if (!parseCacheLimit(ini.getString("DriveInfo", "CacheLimitMB", ""), mb)) return -1;
  return static_cast<long long>(mb);
}

}  // namespace

// The saved setting wins over the configuration, and the disk-based default comes last. Only a
// negative figure passes to the next source, so a saved 0 (no limit) is respected.
std::uint64_t configuredCacheLimitBytes(const IniFile& ini, const std::string& appDataDir,
                                        const std::string& cacheDir) {
  IniFile saved;
  long long mb = saved.load(savedCacheLimitPath(appDataDir)) ? limitMBOf(saved) : -1;
  if (mb < 0) mb = limitMBOf(ini);
  if (mb < 0) return defaultCacheLimitBytes(cacheDir);
  return static_cast<std::uint64_t>(mb) * CCacheEviction::kMiB;
}

// Takes a whole number with an optional unit, in any case and with spaces ignored; without a unit
// it means megabytes. "10 gb" gives 10240, "none" gives 0. On failure megabytes is left untouched.
bool parseCacheLimit(const std::string& given, std::uint64_t& megabytes) {
  std::string t;
  for (char c : given) {
    if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (t == "NONE" || t == "OFF") {
    megabytes = 0;
    return true;
  }
  size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
  // Twelve digits times the largest factor, 1048576, stay below about 1.05e18, which fits in 64
  // bits.
  if (digits == 0 || digits > 12) return false;
  std::uint64_t value = std::strtoull(t.substr(0, digits).c_str(), nullptr, 10);
  std::string unit = t.substr(digits);
  // "GB" is treated as "G", but a lone "B" is left as it is and refused below.
  if (unit.size() == 2 && unit[1] == 'B') unit.pop_back();
  std::uint64_t factor;
  if (unit.empty() || unit == "M") factor = 1;
  else if (unit == "G") factor = 1024;
  else if (unit == "T") factor = 1024 * 1024;
  else return false;
  megabytes = value * factor;
  return true;
}

}  // namespace tarnhold
