#pragma once
// The extension's read-only queries and the overlay decision.
//
// Paths here are drive paths ("K:\docs\a.txt", UTF-8): the letter as it
// stands in the path, ":" and the backslash path below the account root.
// Resolution is exact, unlike the client's own: a name whose letter case
// differs from the stored one is not found, and a letter is compared as it
// stands (a lower-case letter names no account). Each query is one
// statement under the database mutex; a lookup of several statements is not
// atomic and may see the client's changes between them.
//
// Overlay classes (one per state; a deleted record is claimed by class 2
// and by one of the others):
//   0 synced          not shared, nothing pending
//   1 pending         not shared, something pending
//   2 deleted         latest_real_file_id is exactly "Deleted"
//   3 shared          shared (sharing_flag begins with 'S'), nothing pending
//   4 shared pending  shared, something pending
//
// Beside its class, a file kept available offline (below a pinned tree,
// its content here) gets one more emblem of its own, and a file whose
// upload the service refused (its entry suspended, S) is marked refused:
// it waits for space or a change, not for the next transfer.
#include <string>

#include "common/Types.h"
#include "shellext/core/ShellExtDatabase.h"

namespace tarnhold::shellext {

enum OverlayClass : int {
  kOverlaySynced = 0,
  kOverlayPending = 1,
  kOverlayDeleted = 2,
  kOverlayShared = 3,
  kOverlaySharedPending = 4,
  kOverlayCount = 5,
};

// File attributes as the lookup receives them with a path (0: not known).
inline constexpr unsigned kAttributeDirectory = 0x10;
inline constexpr unsigned kAttributeNormal = 0x80;

class CStateLookup {
 public:
  explicit CStateLookup(ShellExtDatabase& db) : mDb(db) {}

  // account_info_id of the account on that letter, or -1.
  AccountId accountIdOfDrive(char letter);
  // path begins with "\root"; id is 0 on entry and holds the last
  // component's record afterwards. False when a component is not found.
  bool resolveRecord(AccountId account, const std::string& path, FileInfoId& id, bool* isDeleted, bool* isDir);
  // -1 not a known record; 0 known and not shared; 1 known and shared.
  int overlayLookup(const std::string& itemPath, FileInfoId& id, bool& isDeleted, bool& isDir);
  // -1 error; 0 nothing pending; 1 something pending.
  int transferBusy(FileInfoId id, bool isDir, bool isDeleted = false);
  bool recordOfPath(const std::string& itemPath, FileInfoId& id);
  // The path's letter belongs to a storage account (server type 3).
  bool isStorageDrive(const std::string& itemPath);
  // No record of any account is deleted (also true when the query fails).
  bool noDeletedRecords();

  // Whether the file is kept available offline and its content is here: its
  // newest entry holds the content (N, or U/S waiting for an upload) and the
  // record or a folder above it is pinned. False for folders and when the
  // database has no pins.
  bool keptOffline(FileInfoId id, bool isDir);
  // Whether the file's newest entry is an upload the service refused (S).
  bool uploadRefused(FileInfoId id, bool isDir);

  // Whether overlay class k claims the item.
  bool isMemberOf(const std::string& path, unsigned attributes, int classIndex);
  // The classes that claim the item, as a bit mask (bit k: class k); the
  // same answer as isMemberOf for each k, in one lookup.
  // keptOfflineOut and refusedOut, when given, receive keptOffline() and
  // uploadRefused() of the same record.
  unsigned overlaysOf(const std::string& path, unsigned attributes, bool* keptOfflineOut = nullptr,
                      bool* refusedOut = nullptr);

 private:
  bool resolvePath(const std::string& itemPath, FileInfoId& id, bool* isDeleted, bool* isDir);
  ShellExtDatabase& mDb;
};

// The one class a file manager that shows a single emblem per item shows:
// deleted before the others, else the one other class that claims it; -1
// for none.
int primaryOverlay(unsigned mask);

}  // namespace tarnhold::shellext
