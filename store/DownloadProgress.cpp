#include "store/DownloadProgress.h"

namespace tarnhold {

void DownloadProgress::changed() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    ++mCount;
  }
  mChanged.notify_all();
}

void DownloadProgress::failed(CacheFileId id) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Only a hint for the reads waiting right now: an old mark is of no use.
    if (mFailed.size() >= kFailuresKept) mFailed.clear();
    mFailed[id] = Clock::now();
    ++mCount;
  }
  mChanged.notify_all();
}

void DownloadProgress::forget(CacheFileId id) {
  std::lock_guard<std::mutex> lock(mLock);
  mFailed.erase(id);
}

std::uint64_t DownloadProgress::count() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mCount;
}

bool DownloadProgress::waitChanged(std::uint64_t seen, Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mLock);
  return mChanged.wait_until(lock, deadline, [&] { return mCount != seen; });
}

bool DownloadProgress::failedSince(CacheFileId id, Clock::time_point since) const {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mFailed.find(id);
  return it != mFailed.end() && it->second >= since;
}

}  // namespace tarnhold
