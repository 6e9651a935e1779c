#pragma once
// The recycle bin of every storage account: the store's records marked as
// deleted that still have a server id, with restore, delete for good, empty
// and restore everything carried out on the service ("rewhistory",
// "completedel") and mirrored in the store. The window and tarnholdctl both
// drive this class; its operations block on the network, so a window runs
// them on a thread of their own, one at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "services/AccountContext.h"

namespace tarnhold {

class CSQLiteCom;

struct DeletedEntry {
  std::string serverFileId;
  bool isFolder = false;
  std::wstring path;           // "K:\docs\a.txt"
  std::int64_t deletedAt = 0;  // Unix seconds (the record's update_datetime, UTC)
  AccountId account = 0;
};

class CRecycleBin {
 public:
  explicit CRecycleBin(CSQLiteCom& store) : mStore(store), mContexts(store) {}

  // Reads the accounts and the deleted records of all of them, then sorts.
  bool load();
  const std::vector<DeletedEntry>& entries() const { return mEntries; }
  // Column 0 the path (text order), 1 the deletion time; stable.
  void sort(int column, bool ascending);
  int sortColumn() const { return mSortColumn; }
  bool sortAscending() const { return mAscending; }

  // The operations; rows index entries(). Each returns the outcome the
  // window reports (the delete and restore of a selection: the last row's).
  bool deleteSelected(const std::vector<std::size_t>& rows);
  bool restoreSelected(const std::vector<std::size_t>& rows);
  bool emptyBin();
  bool restoreAll();
  // The empty-bin command is offered only when this is false.
  bool hasNoDeletedFiles();
  // Any thread: stop the running request (the window closes).
  void abort() { mContexts.abortAll(); }

 private:
  bool post(AccountId account, const char* command, const std::string& serverFileId);
  bool restoreEntry(AccountId account, const std::string& serverFileId);
  bool restoreContents(AccountId account, const std::string& serverFileId);
  bool markRecycled(const std::string& serverFileId);
  // The service does not tell this client about its own restore; the
  // restored item's folder is listed again so the drive shows it.
  void refreshParentOf(const std::string& serverFileId);

  CSQLiteCom& mStore;
  AccountContexts mContexts;
  std::vector<DeletedEntry> mEntries;
  int mSortColumn = 0;
  bool mAscending = true;
};

}  // namespace tarnhold
