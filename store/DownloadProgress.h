#pragma once
// DownloadProgress: how reads of a file that is being downloaded learn that
// the bytes they need have arrived, or that the download stopped.
//
// The download worker records each range it wrote in the entry's done_size
// (the store's memory and disk databases); every such change, every end of
// a transfer and every failed attempt raises this board's change count and
// wakes the waiters. A waiting read looks at the entry in the store again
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

  // Something about the downloads changed (bytes arrived, a transfer ended).
  void changed();
  // An attempt to download the entry ended without the whole content.
  void failed(CacheFileId id);
  // The entry went away or was settled: its failure mark is not needed.
  void forget(CacheFileId id);

  // The change count, for waitChanged.
  std::uint64_t count() const;
  // Waits until the change count moved past `seen` or the deadline came;
  // false on the deadline.
  bool waitChanged(std::uint64_t seen, Clock::time_point deadline) const;
  // Whether an attempt for the entry failed at or after `since`.
  bool failedSince(CacheFileId id, Clock::time_point since) const;

 private:
  static constexpr std::size_t kFailuresKept = 1024;
  mutable std::mutex mLock;
  mutable std::condition_variable mChanged;
  std::uint64_t mCount = 0;                          // guarded by mLock
  std::map<CacheFileId, Clock::time_point> mFailed;  // guarded by mLock
};

}  // namespace tarnhold
