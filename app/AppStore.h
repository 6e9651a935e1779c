#pragma once
// What the application object needs of the store: opening and closing it,
// the forced clean-up pass, and the account rows. The real one forwards to
// CSQLiteCom (StoreAdapter); a unit test of the application may give its own.
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/Types.h"

namespace tarnhold {

class IAppStore {
 public:
  virtual ~IAppStore() = default;
  // Settings of the configuration file the store uses (server rows), before
  // openDB.
  virtual void configure(const IniFile& ini) = 0;
  // 0 success; 1 already open; 2 a folder or database could not be made.
  virtual int openDB(bool useSSL) = 0;
  // What made the last openDB fail (a folder or file and the reason).
  virtual std::string openFailureReason() const { return ""; }
  // After an openDB that found the database file damaged and kept it aside:
  // what the user must be told (which file, where it is kept, that the
  // accounts must be added again, where the saved files are); else empty.
  virtual std::string damageNotice() const { return ""; }
  virtual void closeDB() = 0;
  // The housekeeping pass, forced past its interval.
  virtual void runHousekeeping() = 0;
  // The transfer monitor's model, fed with the store's history entries from
  // start-up on, and stopped after the workers at shutdown.
  virtual void startTransferMonitor() = 0;
  virtual void stopTransferMonitor() = 0;
  // "K:\\path" of a record, for messages; false when it is unknown.
  virtual bool getFilePath(FileInfoId fileInfoId, std::wstring& path) {
    (void)fileInfoId;
    (void)path;
    return false;
  }
  // Where the contents of files that could not be uploaded are kept.
  virtual std::string errorFilesDir() const { return ""; }
  // Account rows with their server type; accountId -1 for all.
  virtual bool getAccountList(AccountId accountId, std::vector<ResultRow>& rows) = 0;
};

}  // namespace tarnhold
