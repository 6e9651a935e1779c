/*
 * Keeps a set of folder ids under one mutex: expect adds an id, done removes it and wakes the
 * waiters, and waitDone sleeps until its id has left the set.
 */
#include "store/FirstListings.h"

namespace tarnhold {

void FirstListings::expect(FileInfoId folder) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mExpected.size() >= kKept) mExpected.erase(mExpected.begin());
  mExpected.insert(folder);
  mCount = mExpected.size();
}

void FirstListings::done(FileInfoId folder) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mExpected.erase(folder) == 0) return;
    mCount = mExpected.size();
  }
  mChanged.notify_all();
}

bool FirstListings::pending(FileInfoId folder) const {
  std::lock_guard<std::mutex> lock(mLock);
  return mExpected.count(folder) != 0;
}

bool FirstListings::waitDone(FileInfoId folder, Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mLock);
  // A folder that was never expected passes at once.
  return mChanged.wait_until(lock, deadline, [&] { return mExpected.count(folder) == 0; });
}

}  // namespace tarnhold
