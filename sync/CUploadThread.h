#pragma once
// The upload worker: carries local changes to the service. U sends a file
// (ranged PUT) or makes a folder (MKCOL), M moves or renames (MOVE), R
// deletes (DELETE, then "completedel" for records waiting for complete
// deletion). Results are recorded under the account lock.
#include <map>
#include <set>

#include "sync/CWebDAVCom.h"

namespace tarnhold {

class CUploadThread : public CWebDAVCom {
 public:
  CUploadThread(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<ISyncTransport> transport,
                std::atomic<bool>* serverReachable);

  bool exec() override;
  void onStarted() override;
  void requestStop() override;
  void finalize() override;
  void resetErrorCounter() override;

  int errorCounter() const { return mErrorCounter.load(); }

  // The pause before each job ([ClientInfo] UploadPauseMs): it paces the
  // requests a burst of changes sends to the service. 0 sends without
  // pause. Set before the thread starts.
  static constexpr int kDefaultPauseMs = 50;
  static constexpr int kMaxPauseMs = 60000;
  void setPauseMs(int milliseconds) { mPauseMs = milliseconds; }
  // The setting's text as a pause: missing or empty gives the default; a
  // value that is no whole number from 0 to kMaxPauseMs gives the default
  // as well, and says so in the log.
  static int pauseMsFromSetting(const std::string& text);

  // How often a local file that is there but cannot be read is tried
  // before it is given up as unsendable (the pauses between the tries grow
  // to a minute: about an hour in all).
  static constexpr int kLocalReadAttempts = 60;

 private:
  // kDeferred: the job went behind the one it waits for; next row.
  enum Outcome { kNextRow, kDeferred, kEndBatch, kEndBatchAfterPause, kEndWorker };
  Outcome handleMove(const ResultRow& row, const std::string& parentServerId);
  Outcome handleDelete(const ResultRow& row, const std::vector<ResultRow>& rows, std::size_t index);
  Outcome handleFile(const ResultRow& row, const std::string& parentServerId);
  Outcome handleFolder(const ResultRow& row, const std::string& parentServerId);
  Outcome commonResult(const ResultRow& row, int ret, const std::string& url, const std::string& fileId,
                       const std::string& updateCounter, const std::string& exchangeName,
                       const std::string& realFileId, const std::string& parentServerId);
  // commonResult's writes of a success, under the account lock.
  Outcome recordResult(const ResultRow& row, const std::string& url, const std::string& fileId,
                       const std::string& updateCounter, const std::string& exchangeName,
                       const std::string& realFileId, const std::string& parentServerId);
  void recordPlainId(const ResultRow& row, const std::string& url);
  Outcome contentChanged(const ResultRow& row, int ret, const std::string& fileId, const std::string& updateCounter,
                         const std::string& exchangeName, const std::string& realFileId);
  Outcome backoff(int status);
  Outcome settleUnsendable(const ResultRow& row);
  Outcome localReadFailed(const ResultRow& row);
  Outcome keepConflictCopy(const ResultRow& row);
  void followCurrentAddress(ResultRow& row);
  // url moved to the account's address as it is now (see followCurrentAddress).
  std::string atCurrentAddress(const std::string& url, FileInfoId record);
  void listFoldersOfConflicts();
  // Folders of conflict copies whose listing waits for their uploads; the
  // worker's thread only.
  std::set<FileInfoId> mConflictFolders;

 public:
  static std::string rebaseUrl(const std::string& url, const std::string& base);

 private:
  static std::string baseCounterOf(const ResultRow& row);
  Outcome parentNotOnService(const ResultRow& row);
  bool takeUnansweredCreate(const ResultRow& row, bool isFolder, const std::string& parentServerId,
                            Outcome& outcome);

  std::atomic<bool>* mServerReachable;
  std::atomic<int> mErrorCounter{0};
  // Entries whose last MKCOL or PUT of a new file got no answer: the
  // service may have made the item all the same. The value fingerprints
  // the local file as it was sent (empty for a folder).
  std::map<CacheFileId, std::string> mUnansweredCreates;
  // Entries queued before this worker started (ids up to this one): a
  // create of theirs may have gone out just before the program stopped, its
  // answer lost with it. Their first create is looked for like an
  // unanswered one; mLookedForAtStart holds those already looked for.
  CacheFileId mQueuedBeforeStart = 0;
  std::set<CacheFileId> mLookedForAtStart;
  void noteQueuedBeforeStart(CacheFileId entry, const std::string& localPath, bool isFolder);
  int mPauseMs = kDefaultPauseMs;
  // Failed reads of a local file that is there, by entry, and the pause
  // counter of those failures (worker thread only).
  std::map<CacheFileId, int> mLocalReadFailures;
  int mLocalErrorCounter = 0;
};

}  // namespace tarnhold
