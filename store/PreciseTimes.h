#pragma once
// PreciseTimes: the part of a file's times the store's texts cannot hold.
//
// A record keeps its last-write time as a text of whole seconds; programs
// that compare times (make, rsync) and set them (touch, tar) need the
// fraction, and the access time apart from the write time. Both are kept
// here in memory, by record id, for as long as the program runs; after a
// restart the times read as the stored seconds again.
//
// Invariants:
//  1. A write time kept here is used only while the record's stored time
//     is its whole second: a time stored since by anything else (a listing,
//     a touch of a folder) wins.
//  2. A deleted record's times go with it (the store's pre-update hook), so
//     a record that reuses its id starts without them.
//  3. The lock is innermost: nothing else is taken while it is held.
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "common/Types.h"

namespace tarnhold {

struct StoreFileInformation;

class PreciseTimes {
 public:
  static constexpr std::size_t kMaxRecords = 400000;  // beyond that, forgotten (whole seconds again)

  void setWrite(FileInfoId id, std::int64_t seconds, std::uint32_t nanoseconds);
  void setAccess(FileInfoId id, std::int64_t seconds, std::uint32_t nanoseconds);
  // Completes what the stored texts gave for the record.
  void apply(FileInfoId id, StoreFileInformation& info) const;
  void forget(FileInfoId id);
  bool empty() const;

 private:
  struct Times {
    std::int64_t writeSeconds = 0;
    std::uint32_t writeNanoseconds = 0;
    bool haveWrite = false;
    std::int64_t accessSeconds = 0;
    std::uint32_t accessNanoseconds = 0;
    bool haveAccess = false;
  };
  Times& slot(FileInfoId id);

  mutable std::mutex mLock;
  std::unordered_map<FileInfoId, Times> mTimes;  // guarded by mLock
};

}  // namespace tarnhold
