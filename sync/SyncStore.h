#pragma once
// What the workers need from the store, as one interface.
//
// The workers are written against this interface so that each can be tested
// alone; the program passes the adapter over CSQLiteCom (SQLiteSyncStore.h),
// which forwards every call to the store operation of the same name.
// Texts are UTF-8.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Types.h"

namespace tarnhold {

// One listing entry handed to the reconciliation.
struct PropfindEntry {
  std::string path;  // "/root/..." with "/" separators, decoded
  AccountId accountId = 0;
  std::string parentServerId;
  std::string serverFileId;
  std::string updateCounter;
  std::string realFileId;
  std::string size;
  std::string lastModified;
  std::string opeSrc;
  bool isDirectory = false;
};

// One child of a folder, keyed by its server id.
struct ListedChild {
  FileInfoId fileInfoId = 0;
  std::string serverFileId;
  bool isDirectory = false;
  std::string latestRealFileId;
  bool seen = false;  // set by the refresh worker
};
using ServerChildren = std::map<std::string, ListedChild>;

class ISyncStore {
 public:
  virtual ~ISyncStore() = default;

  // Work queue (kind 0 upload: U R M; 1 download: D; 2 refresh: P S).
  // relistAfterSeconds > 0: the account's roots are queued for a refresh
  // after every that many seconds without work.
  virtual bool waitCacheFileStateChanged(std::vector<ResultRow>& rows, int kind, AccountId accountId,
                                         const std::atomic<bool>& stop, int relistAfterSeconds = 0) = 0;
  // Wakes the waits above so that they see a stop flag set just before.
  virtual void wakeWaiters() {}
  virtual std::string computerName() = 0;
  // The highest cache entry id in use (0: none, or not known).
  virtual CacheFileId newestCacheFileId() { return 0; }

  // Cache entries.
  virtual bool updateCacheFileDoneSize(CacheFileId id, std::uint64_t doneSize) = 0;
  // A download's progress: recorded only while the entry is still queued for
  // download (D) of that content version; a report of an earlier attempt or
  // version never overwrites what a newer queueing wrote.
  virtual bool updateDownloadDoneSize(CacheFileId id, std::uint64_t doneSize, const std::string&) {
    return updateCacheFileDoneSize(id, doneSize);
  }
  // A download attempt ended without the whole content: reads waiting for
  // it give up.
  virtual void noteDownloadFailed(CacheFileId id) = 0;
  virtual bool updateCacheFileRealFileId(CacheFileId id, const std::string& realFileId) = 0;
  virtual int updateCacheFile(CacheFileId id, std::int64_t updateCounter, bool isDownload,
                              const std::string& realFileId) = 0;
  virtual void notifyTransferMonitor(CacheFileId id, std::uint64_t doneSize, char state) = 0;
  virtual bool setCacheFileState(CacheFileId id, char state) = 0;
  virtual bool setCacheFileStateNeutral(CacheFileId id) = 0;
  virtual bool setUploadState(CacheFileId id, bool queue) = 0;
  virtual bool deleteLocalCacheFile(CacheFileId id) = 0;
  virtual bool requeueBehind(CacheFileId id, bool withLaterJobs) = 0;
  // Before anything of an upload (PUT, MKCOL) is sent: false when the job
  // was settled meanwhile (its file removed) or its file is open for
  // writing again; true claims it and gives its target URL and local file
  // as they are now (a rename since the job was read changes them).
  virtual bool claimUpload(CacheFileId id, std::string& targetUrl, std::string& localPath) = 0;
  virtual bool queueFolderCreation(FileInfoId folder) = 0;
  virtual std::string getCacheFileLocalPath(CacheFileId id) = 0;

  // Refresh requests.
  virtual bool setAccountPropFindRecode(AccountId accountId) = 0;
  virtual bool setRootPropFindState(AccountId accountId) = 0;
  virtual bool setPropFindStateByServerFileId(const std::string& serverFileId) = 0;
  // Around one folder listing, from sending it until its answer is applied:
  // a refresh asked for meanwhile queues the folder again at the end.
  virtual void beginListing(CacheFileId id) = 0;
  virtual bool finishListing(CacheFileId id) = 0;
  // A change of record the upload worker carried out on the service and has
  // recorded; a listing sent before it that concerns the item (its folder,
  // the item itself, or an answer naming it) would undo it locally, and is
  // listed again instead (listed: whether the answer names a server id).
  virtual void noteServerChange(FileInfoId) {}
  // The record's deletion is settled: its content may leave the cache.
  virtual void releaseRemovedContent(FileInfoId) {}
  virtual bool listingPredatesChange(CacheFileId, FileInfoId,
                                     const std::function<bool(const std::string& serverFileId)>&) {
    return false;
  }
  // Runs apply (one listing's reconciliation) with the disk copies of the
  // writes it makes on this thread gathered into few transactions instead of
  // one each; they are all on the disk when it returns. The memory database
  // and every answer are the same as without.
  virtual void withGatheredDiskWrites(const std::function<void()>& apply) = 0;

  // Records.
  virtual bool getFileUrl(FileInfoId id, std::string& url) = 0;
  virtual bool getServerUrl(FileInfoId id, std::string& url) = 0;
  virtual bool getServerFileId(FileInfoId id, std::string& serverFileId) = 0;
  virtual CreationState getCreationState(FileInfoId id) = 0;
  virtual bool setFileName(const std::string& name, FileInfoId id) = 0;
  virtual bool updateFileInfoAfterUpload(FileInfoId id, const std::string& serverFileId,
                                         const std::string& updateCounter, const std::string& realFileId) = 0;
  virtual bool raiseUpdateCounter(FileInfoId id, const std::string& updateCounter, bool& isWaitCompDel) = 0;
  virtual bool setWaitCompDel(FileInfoId id, bool recursive, bool remove) = 0;
  virtual int deleteLocalFile(FileInfoId id, bool checkPending) = 0;
  virtual bool copyUploadErrorFile(FileInfoId id, const std::string& localPath) = 0;
  // Another computer changed the file while this one did: the entry's
  // content becomes a new file beside it (its drive path in copyPath), and
  // the file takes the service's content back.
  virtual bool keepConflictCopy(CacheFileId, const std::string& /*computer*/, std::wstring& /*copyPath*/) {
    return false;
  }
  virtual bool hasNoPendingUploadIn(FileInfoId folder) = 0;
  virtual bool decrementUpdateCounter(FileInfoId id) = 0;
  virtual bool updateStorageSize(const std::string& maxSize, const std::string& useSize,
                                 const std::string& maxNumber, const std::string& useNumber,
                                 AccountId accountId) = 0;

  // Reconciliation.
  virtual bool updateFileInfoAfterPropfind(const PropfindEntry& entry) = 0;
  virtual bool getChildrenByServerId(FileInfoId folder, ServerChildren& children) = 0;

  // Housekeeping.
  virtual void clearDustRecord(bool force) = 0;
};

}  // namespace tarnhold
