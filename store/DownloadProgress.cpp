#include "store/DownloadProgress.h"

namespace tarnhold {

void DownloadProgress::changed() {
  {
    std::lock_guard<std::mutex> lock(mLock);
    ++mCount;
  }
  mChanged.notify_all();
}

void DownloadProgress::progressed(CacheFileId id, std::uint64_t doneSize) {
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Entries of downloads that never ended are not kept for ever; a read
    // waiting on a dropped one looks again at the end of its slice.
    if (mReported.size() >= kReportsKept && !mReported.count(id)) mReported.clear();
    Reported& r = mReported[id];
    ++r.reports;
    r.doneSize = doneSize;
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
  mReported.erase(id);
}

DownloadProgress::Seen DownloadProgress::seen(CacheFileId id) const {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mReported.find(id);
  return {mCount, it == mReported.end() ? 0 : it->second.reports};
}

bool DownloadProgress::waitChanged(CacheFileId id, std::uint64_t end, const Seen& seen,
                                   Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mLock);
  return mChanged.wait_until(lock, deadline, [&] {
    if (mCount != seen.count) return true;
    auto it = mReported.find(id);
    // A report since, that reaches the end (or a board that forgot the entry).
    std::uint64_t reports = it == mReported.end() ? 0 : it->second.reports;
    return reports != seen.reports && (it == mReported.end() || it->second.doneSize >= end);
  });
}

bool DownloadProgress::failedSince(CacheFileId id, Clock::time_point since) const {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mFailed.find(id);
  return it != mFailed.end() && it->second >= since;
}

}  // namespace tarnhold
