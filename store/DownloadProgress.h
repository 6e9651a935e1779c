#pragma once
// DownloadProgress: how reads of a file that is being downloaded learn that
// the bytes they need have arrived, or that the download stopped.
//
// The download worker records each range it wrote in the entry's done_size
// (the store's memory and disk databases) and reports it here; every end of
// a transfer and every failed attempt raises this board's change count.
// Either wakes the waiters; a report lets through only the reads of its
// entry that it covers. A waiting read looks at the entry in the store again
// after each wake; it never holds a store lock while it waits.
//
// Memory only: after a restart a read waits for the next attempt.
//
// One mutex guards everything; it is innermost but for the logger's lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/Types.h"

namespace tarnhold {

class DownloadProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // Something about the downloads changed (a transfer ended, an entry went).
  void changed();
  // The entry's download recorded its bytes up to doneSize. It wakes only
  // the reads of that entry whose end it reaches: the other reads waiting
  // for it would look at the store after every range for nothing, and hold
  // up the download's next record while they do.
  void progressed(CacheFileId id, std::uint64_t doneSize);
  // An attempt to download the entry ended without the whole content.
  void failed(CacheFileId id);
  // The entry went away or was settled: its failure mark is not needed.
  void forget(CacheFileId id);

  // What a read saw before it looked at the entry in the store.
  struct Seen {
    std::uint64_t count = 0;    // changes of any kind
    std::uint64_t reports = 0;  // the entry's progress reports
  };
  Seen seen(CacheFileId id) const;
  // Waits until, since `seen`, something changed or the entry's download
  // reported its bytes up to `end` (or further), or the deadline came; false
  // on the deadline.
  bool waitChanged(CacheFileId id, std::uint64_t end, const Seen& seen, Clock::time_point deadline) const;
  // Whether an attempt for the entry failed at or after `since`.
  bool failedSince(CacheFileId id, Clock::time_point since) const;

 private:
  struct Reported {
    std::uint64_t reports = 0;
    std::uint64_t doneSize = 0;
  };
  static constexpr std::size_t kFailuresKept = 1024;
  static constexpr std::size_t kReportsKept = 1024;
  mutable std::mutex mLock;
  mutable std::condition_variable mChanged;
  std::uint64_t mCount = 0;                          // guarded by mLock
  std::map<CacheFileId, Clock::time_point> mFailed;  // guarded by mLock
  std::map<CacheFileId, Reported> mReported;         // guarded by mLock
};

}  // namespace tarnhold
