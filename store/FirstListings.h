#pragma once
// FirstListings: the folders whose content the store does not know yet,
// because the service's listing of them has never been applied (a folder
// just found in its parent's listing, a new account's root).
//
// An empty answer from the store for such a folder would not be "the
// folder is empty" but "nothing arrived yet": a program started right after
// the mount (a file manager, rsync --delete from the drive to a backup)
// would take it for the truth. So the drive waits for the first listing of
// such a folder before it answers a readdir or a look-up in it (bounded,
// and not while the service is known to be unreachable).
//
// A folder is expected when its first refresh entry is made while it has no
// child in the store; it is done once a listing of it was applied, or
// could not be (refused, removed): the store then answers as it stands.
//
// Memory only: after a restart the store serves what it holds.
//
// One mutex guards everything; it is innermost but for the logger's lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "common/Types.h"

namespace tarnhold {

class FirstListings {
 public:
  using Clock = std::chrono::steady_clock;

  void expect(FileInfoId folder);
  void done(FileInfoId folder);
  bool pending(FileInfoId folder) const;
  // Cheap: whether any folder is waited for at all.
  bool any() const { return mCount.load(std::memory_order_relaxed) != 0; }
  // Waits until the folder is done or the deadline came; true when done.
  bool waitDone(FileInfoId folder, Clock::time_point deadline) const;

 private:
  // A bound on what an account with a huge tree that is never looked at
  // can keep here; past it the oldest marks are of no use to anyone.
  static constexpr std::size_t kKept = 100000;
  mutable std::mutex mLock;
  mutable std::condition_variable mChanged;
  std::set<FileInfoId> mExpected;  // guarded by mLock
  std::atomic<std::size_t> mCount{0};  // mExpected.size(), written under mLock
};

}  // namespace tarnhold
