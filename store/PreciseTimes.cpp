/*
 * Keeps write and access times by record id and lays them over the times the caller has already
 * filled in. The setters go through slot, which finds or makes the record's entry and relies on
 * their holding the lock.
 */
#include "store/PreciseTimes.h"

#include "store/CSQLiteCom.h"

namespace tarnhold {

PreciseTimes::Times& PreciseTimes::slot(FileInfoId id) {
  // Updating an id already present clears nothing, even at the limit.
  if (mTimes.size() >= kMaxRecords && mTimes.find(id) == mTimes.end()) mTimes.clear();
  return mTimes[id];
}

void PreciseTimes::setWrite(FileInfoId id, std::int64_t seconds, std::uint32_t nanoseconds) {
  std::lock_guard<std::mutex> lock(mLock);
  Times& t = slot(id);
  t.writeSeconds = seconds;
  t.writeNanoseconds = nanoseconds;
  t.haveWrite = true;
}

void PreciseTimes::setAccess(FileInfoId id, std::int64_t seconds, std::uint32_t nanoseconds) {
  std::lock_guard<std::mutex> lock(mLock);
  Times& t = slot(id);
  t.accessSeconds = seconds;
  t.accessNanoseconds = nanoseconds;
  t.haveAccess = true;
}

void PreciseTimes::apply(FileInfoId id, StoreFileInformation& info) const {
  std::lock_guard<std::mutex> lock(mLock);
  auto it = mTimes.find(id);
  if (it == mTimes.end()) return;
  const Times& t = it->second;
  // With 100 s and 5 ns kept, a stored time of 100 gains the 5 ns; a stored 160 stays as it is.
  if (t.haveWrite && t.writeSeconds == info.lastWriteTime) {
    info.lastWriteNanoseconds = t.writeNanoseconds;
    info.creationNanoseconds = t.writeNanoseconds;
  }
  if (t.haveAccess) {
    info.lastAccessTime = t.accessSeconds;
    info.lastAccessNanoseconds = t.accessNanoseconds;
  } else if (t.haveWrite && t.writeSeconds == info.lastWriteTime) {
    info.lastAccessNanoseconds = t.writeNanoseconds;
  }
}

void PreciseTimes::forget(FileInfoId id) {
  std::lock_guard<std::mutex> lock(mLock);
  mTimes.erase(id);
}

bool PreciseTimes::empty() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mTimes.empty();
}

}  // namespace tarnhold
