#pragma once
// The version history of one file and the history limit of an account, on
// the file-controller API. Blocking calls: a window runs them off its
// user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

#include "common/Types.h"
#include "services/AccountContext.h"
#include "transport/StorageApi.h"

namespace tarnhold {

class CSQLiteCom;

class CFileHistory {
 public:
  CFileHistory(CSQLiteCom& store, FileInfoId fileInfoId) : mStore(store), mFileInfoId(fileInfoId) {}

  // Reads the record, then "gethistory". False (an empty list) when the
  // record, its account or its server id is missing, or the call fails.
  bool load();
  FileInfoId fileInfoId() const { return mFileInfoId; }
  const std::wstring& path() const { return mPath; }  // "K:\docs\a.txt"
  const std::vector<HistoryVersion>& versions() const { return mVersions; }
  // Sum of the sizes of the stored versions (deletion entries left out).
  std::uint64_t totalSize() const { return mTotal; }

  // Writes the version's content to localPath; true for a 2xx result.
  bool saveVersion(std::size_t index, const std::string& localPath);
  // Makes the version current again (not for a deletion entry).
  bool restoreVersion(std::size_t index);
  // Deletes the version and every older one.
  bool deleteOlder(std::size_t index);
  // Deletes every version but the newest.
  bool deleteAllButNewest();
  void abort() { mContext.transfer ? mContext.transfer->abort() : void(); }

 private:
  bool post(const char* command, const std::string& parameter);
  bool readContext();
  void refreshFolder();

  CSQLiteCom& mStore;
  FileInfoId mFileInfoId;
  std::wstring mPath;
  std::string mServerFileId;
  AccountContext mContext;
  std::vector<HistoryVersion> mVersions;
  std::uint64_t mTotal = 0;
};

// The history limit of the account a record belongs to (0: no history;
// the window offers 0 to 10).
class CHistoryLimit {
 public:
  static constexpr int kMaxShown = 10;
  CHistoryLimit(CSQLiteCom& store, FileInfoId fileInfoId) : mStore(store), mFileInfoId(fileInfoId) {}

  // Reads the record and "gethistorynumber". limit() is then the shown index
  // (a limit above 10 shows 10 and sets aboveTen()).
  bool load();
  const std::string& accountName() const { return mAccountName; }
  int limit() const { return mLimit; }
  int serverLimit() const { return mServerLimit; }
  bool aboveTen() const { return mAboveTen; }
  // What OK does before sending: nothing to send, or ask "really lower?".
  bool needsSending(int newLimit) const { return mAboveTen || newLimit != mLimit; }
  bool needsConfirmation(int newLimit) const { return mAboveTen || newLimit < mLimit; }
  // "changehistorynumber"; on success the new limit is the current one.
  bool change(int newLimit);

 private:
  CSQLiteCom& mStore;
  FileInfoId mFileInfoId;
  std::string mServerFileId, mAccountName;
  AccountContext mContext;
  int mLimit = 0, mServerLimit = -1;
  bool mAboveTen = false;
  bool mLoaded = false;
};

// "K:\a\b.txt" -> "/a/b.txt" percent-encoded, for a URL below the server root.
std::string drivePathToUrlPath(const std::wstring& drivePath);

}  // namespace tarnhold
