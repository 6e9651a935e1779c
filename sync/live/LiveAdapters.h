/*
 * Binds three abstract interfaces of the sync code to concrete parts, so code that holds an
 * ISyncStore, ISyncTransport or INotifyChannel needs no knowledge of SQLite or HTTP. The store
 * adapter keeps nothing but a reference to a store owned elsewhere. The transport and the channel
 * each own a private Impl instead, which holds their state and keeps the network headers out of
 * every includer. A transport receives its credentials through setAccount(), since no request
 * method takes them, whereas the channel gets user and password with each get(). Requests hand
 * back a result code and fill the caller's strings through references.
 */
#pragma once
// The workers' store and transport interfaces over the real parts: the
// CSQLiteCom store, the WebDAV requests and CDownloadObject on libcurl, and
// the notification channel on the program's HTTP client.
#include <atomic>
#include <memory>

#include "sync/CNotifyThread.h"
#include "sync/SyncStore.h"
#include "sync/SyncTransport.h"

namespace tarnhold {

// A declaration is enough here because the class is only held by reference; the file that defines
// the forwarding methods needs the full type.
class CSQLiteCom;

// Forwards every call to the store operation of the same name.
class SQLiteSyncStore : public ISyncStore {
 public:
  // The store is borrowed: it has to outlive the adapter, which neither creates nor closes it.
  // Being explicit, the constructor never turns a CSQLiteCom into a temporary adapter by accident.
  explicit SQLiteSyncStore(CSQLiteCom& store) : mStore(store) {}

  // The stop flag comes by reference so that a change made by another thread stays visible during
  // the wait; it must live until the call returns. Default arguments follow the static type of the
  // caller's pointer, so a call through ISyncStore uses the default declared there and not the 0
  // given here.
  bool waitCacheFileStateChanged(std::vector<ResultRow>& rows, int kind, AccountId accountId,
                                 const std::atomic<bool>& stop, int relistAfterSeconds = 0) override;
  void wakeWaiters() override;
  std::string computerName() override;
  CacheFileId newestCacheFileId() override;
  bool updateCacheFileDoneSize(CacheFileId id, std::uint64_t doneSize) override;
  bool updateDownloadDoneSize(CacheFileId id, std::uint64_t doneSize, const std::string& realFileId) override;
  void noteDownloadFailed(CacheFileId id) override;
  bool updateCacheFileRealFileId(CacheFileId id, const std::string& realFileId) override;
  int updateCacheFile(CacheFileId id, std::int64_t updateCounter, bool isDownload,
                      const std::string& realFileId) override;
  void notifyTransferMonitor(CacheFileId id, std::uint64_t doneSize, char state) override;
  bool setCacheFileState(CacheFileId id, char state) override;
  bool setCacheFileStateNeutral(CacheFileId id) override;
  bool setUploadState(CacheFileId id, bool queue) override;
  bool deleteLocalCacheFile(CacheFileId id) override;
  bool requeueBehind(CacheFileId id, bool withLaterJobs) override;
  bool claimUpload(CacheFileId id, std::string& targetUrl, std::string& localPath) override;
  bool queueFolderCreation(FileInfoId folder) override;
  std::string getCacheFileLocalPath(CacheFileId id) override;
  bool setAccountPropFindRecode(AccountId accountId) override;
  bool setRootPropFindState(AccountId accountId) override;
  bool setPropFindStateByServerFileId(const std::string& serverFileId) override;
  void beginListing(CacheFileId id) override;
  bool finishListing(CacheFileId id) override;
  void noteServerChange(FileInfoId id) override;
  void releaseRemovedContent(FileInfoId id) override;
  bool keepConflictCopy(CacheFileId id, const std::string& computer, std::wstring& copyPath) override;
  // The caller supplies the membership test as a callback, so the store can ask about single
  // strings without being handed the listing itself.
  bool listingPredatesChange(CacheFileId id, FileInfoId folder,
                             const std::function<bool(const std::string&)>& listed) override;
  // Neither this method nor apply returns a value, so the outcome of the writes made inside has to
  // leave through variables that apply captures.
  void withGatheredDiskWrites(const std::function<void()>& apply) override;
  bool getFileUrl(FileInfoId id, std::string& url) override;
  bool getServerUrl(FileInfoId id, std::string& url) override;
  bool getServerFileId(FileInfoId id, std::string& serverFileId) override;
  CreationState getCreationState(FileInfoId id) override;
  bool setFileName(const std::string& name, FileInfoId id) override;
  bool updateFileInfoAfterUpload(FileInfoId id, const std::string& serverFileId, const std::string& updateCounter,
                                 const std::string& realFileId) override;
  bool raiseUpdateCounter(FileInfoId id, const std::string& updateCounter, bool& isWaitCompDel) override;
  bool setWaitCompDel(FileInfoId id, bool recursive, bool remove) override;
  int deleteLocalFile(FileInfoId id, bool checkPending) override;
  bool copyUploadErrorFile(FileInfoId id, const std::string& localPath) override;
  bool hasNoPendingUploadIn(FileInfoId folder) override;
  bool decrementUpdateCounter(FileInfoId id) override;
  bool updateStorageSize(const std::string& maxSize, const std::string& useSize, const std::string& maxNumber,
                         const std::string& useNumber, AccountId accountId) override;
  bool updateFileInfoAfterPropfind(const PropfindEntry& entry) override;
  bool getChildrenByServerId(FileInfoId folder, ServerChildren& children) override;
  void clearDustRecord(bool force) override;

 private:
  CSQLiteCom& mStore;
};

// The real WebDAV requests and the worker's own transfer object.
class LiveTransport : public ISyncTransport {
 public:
  LiveTransport();
  // Defined out of line because deleting a unique_ptr<Impl> needs the complete Impl; a destructor
  // defaulted in this header would not compile in its includers.
  ~LiveTransport() override;

  void setAccount(const DavCredentials& credentials) override;
  int propfind(const std::string& url, const std::string& fileId, std::string& responseText) override;
  int mkcol(const std::string& url, const std::string& parentFolderId, std::string& fileId,
            std::string& updateCounter, std::string& exchangeName) override;
  int remove(const std::string& url, const std::string& fileId, std::string& updateCounter) override;
  int move(const std::string& sourceUrl, const std::string& destinationUrl, const std::string& fileId,
           const std::string& destinationFolderId, bool isFolder, std::string& exchangeName) override;
  int download(const std::string& url, const std::string& localPath, std::uint64_t totalSize,
               const std::string& fileId, std::uint64_t startOffset, ITransferProgress* progress, std::int64_t id,
               const std::string& realFileId) override;
  // The non-const strings are written by the call. That includes realFileId, which download()
  // takes as const: here the caller's own string may differ afterwards.
  int upload(const std::string& url, const std::string& localPath, const std::string& fileId, std::string& outFileId,
             std::string& outUpdateCounter, std::string& outExchangeName, std::uint64_t startOffset,
             ITransferProgress* progress, std::int64_t id, const std::string& parentFolderId,
             std::string& realFileId) override;
  int postFileControllerAPI(const std::string& target, const std::string& parameter, std::string& response) override;
  // Takes no transfer id, so it concerns the transport as a whole. The requests hold their caller
  // until they return, so stopping one in progress has to come from another thread or from its
  // progress callback.
  void abort() override;
  void setBaseUpdateCounter(const std::string& counter) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The long poll on the program's HTTP client: Digest credentials, the
// 140 s time-outs, one kept connection; cancel() raises the session's abort
// flag and wakes it, so a waiting poll ends at once.
class LiveNotifyChannel : public INotifyChannel {
 public:
  LiveNotifyChannel();
  ~LiveNotifyChannel() override;
  Answer get(const std::string& url, const std::string& user, const std::string& password) override;
  void closeConnection() override;
  // Meant for a thread other than the one inside get(), since that one is blocked for as long as
  // the poll waits.
  void cancel() override;
  void setOperationSource(const std::string& source) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace tarnhold
