#pragma once
// One history entry: what the store hands to the transfer monitor for every
// noteworthy operation (a new entry, file_info_id != 0) and for every
// progress change of a transfer (a progress record, file_info_id == 0).
#include <cstdint>
#include <memory>
#include <string>

#include "common/Types.h"

namespace tarnhold {

struct HistoryEntry {
  std::int32_t historyId = 0;       // node_history key, set when written
  std::string fileName;             // UTF-8
  std::string filePath;             // drive path, UTF-8 ("K:\docs\a.txt")
  std::uint64_t fileSize = 0;
  std::uint64_t doneSize = 0;
  char state = 0;                   // transfer state letter; 'N' finished; 0 none (progress records)
  bool fileDirectoryFlag = false;   // true for a folder
  std::string updateDatetime;       // UTC text
  std::string opeDatetime;          // UTC with milliseconds, set when written
  char operation = 0;               // 'N' new, 'M' changed, 'R' name changed, 'U' updated, 'D' deleted
  std::string opeHost;              // empty: this computer
  AccountId accountInfoId = 0;
  FileInfoId fileInfoId = 0;        // non-zero only in a record that announces a new entry
  CacheFileId cacheFileId = 0;      // identifies the entry in progress records
};

// The transfer monitor's incoming queue. The store calls enqueue from any
// thread; the queue owns the entry from then on and must not block.
class ITransferMonitorQueue {
 public:
  virtual ~ITransferMonitorQueue() = default;
  virtual void enqueue(std::unique_ptr<HistoryEntry> entry) = 0;
};

}  // namespace tarnhold
