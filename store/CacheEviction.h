#pragma once
// CCacheEviction: keeps the cache folder under its size limit.
//
// A background thread looks at the cache folder about once a second. When
// the files there take more than the limit, it drops the least recently
// used cache files whose content the service holds: the newest entry of a
// file record in state N, the record with a server id and a real file id,
// the record not open on a drive, the file the entry's own (no other entry
// points at it). A dropped entry goes back to W with nothing done, which is
// how a file that was never read looks, so the next open downloads it
// again; nothing else of the entry or the record changes.
//
// Content that exists only here (W entries of new files, U, S, M, R, D,
// open files) is never dropped, nor is anything below a pinned tree (kept
// available offline). When only such files are left the limit
// stays exceeded; the pass logs that once and status reports it.
//
// Recency is the cache file's access time, which the drive sets explicitly
// each time it opens the file (CFileInfo), so it survives a restart without
// anything in the database.
//
// The pass runs on its own thread and takes the database mutex only for its
// single statements: the drive's callbacks never wait for it. The same
// thread runs the passes of the pinned trees (CPinKeeper), which queue the
// downloads of pinned content that is not here: when woken, while they have
// downloads on their way, and every few seconds otherwise (for files that
// arrived in a pinned folder).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "store/PinKeeper.h"

namespace tarnhold {

class CSQLiteCom;
class IniFile;

struct CacheUse {
  std::uint64_t usedBytes = 0;     // what the cache folder's files take on disk
  std::uint64_t limitBytes = 0;    // 0: no limit
  std::uint64_t files = 0;         // files in the cache folder
  bool overLimit = false;          // still above the limit after the last pass
  std::uint64_t droppedFiles = 0;  // dropped since the program started
  std::uint64_t droppedBytes = 0;
};

class CCacheEviction {
 public:
  static constexpr std::uint64_t kMiB = 1024ull * 1024ull;

  explicit CCacheEviction(CSQLiteCom& store);
  ~CCacheEviction();
  CCacheEviction(const CCacheEviction&) = delete;
  CCacheEviction& operator=(const CCacheEviction&) = delete;

  // 0: no limit. Wakes the thread, so a lower limit takes effect at once.
  void setLimitBytes(std::uint64_t bytes);
  std::uint64_t limitBytes() const { return mLimitBytes.load(); }

  // Starts and stops the thread (stop is harmless twice; the destructor stops).
  void start();
  void stop();
  void wake();
  // Work was queued in the store (a download, an upload, a refresh): the
  // cache may grow. Wakes a thread that sleeps because the cache folder
  // stood still; costs nothing while it already passes every second.
  void noteCacheActivity();

  // One pass now, on the calling thread (serialised with the thread's).
  CacheUse runPass();
  // One pass of the pinned trees now, on the calling thread.
  PinPassResult runPinPass();
  // What the last pass found (usedBytes is refreshed by every pass).
  CacheUse lastUse() const;

  // The running program's instance, for status answers; null when none runs.
  static CCacheEviction* active();

 private:
  void loop();

  CSQLiteCom& mStore;
  CPinKeeper mPins;       // used under mPassLock
  bool mPinsBusy = true;  // the last pin pass queued or saw downloads (thread only)
  std::atomic<std::uint64_t> mLimitBytes{0};
  std::mutex mPassLock;  // one pass at a time
  mutable std::mutex mUseLock;
  CacheUse mUse;          // guarded by mUseLock
  bool mReportedOver = false;  // the "over the limit" log line was written (pass lock)
  std::mutex mWakeLock;
  std::condition_variable mWakeSignal;
  bool mWoken = false;     // guarded by mWakeLock
  bool mActivity = false;  // guarded by mWakeLock
  bool mStopping = false;  // guarded by mWakeLock
  std::thread mThread;
};

// What the files of the cache folder take on disk, without dropping any
// (status while the program does not run).
CacheUse measureCacheFolder(const std::string& cacheDir, std::uint64_t limitBytes);

// The size of the limit: 10 % of the file system that holds folder, at
// least 1 GiB, but never more than half of that file system.
std::uint64_t defaultCacheLimitBytes(const std::string& folder);
// The same for a file system of that size.
std::uint64_t cacheLimitForDiskSize(std::uint64_t diskBytes);

// The limit in force: the one saved by `tarnholdctl cache limit` in the
// application data folder, else [DriveInfo] CacheLimitMB of the
// configuration, else the default. 0 means no limit.
std::uint64_t configuredCacheLimitBytes(const IniFile& ini, const std::string& appDataDir,
                                        const std::string& cacheDir);

// The file in the application data folder that keeps the limit set from the
// command line (the configuration file itself is never written).
std::string savedCacheLimitPath(const std::string& appDataDir);
// Writes it (mode 0600); false when it could not be written.
bool saveCacheLimitMB(const std::string& appDataDir, std::uint64_t megabytes);

// "0", "none", "500", "500M", "500MB", "2G", "2GB", "1T" (a plain number is
// megabytes) -> megabytes; false for anything else.
bool parseCacheLimit(const std::string& text, std::uint64_t& megabytes);

}  // namespace tarnhold
