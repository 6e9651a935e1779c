#pragma once
// The directory refresh worker: lists folders whose entry is in P with a
// PROPFIND of depth 1, hands every listed item to the store's
// reconciliation, removes local records of children that vanished from the
// server, stores the quota from the root's listing, and queues refused
// uploads (S) again.
//
// It owns the account lock and the server-reachable flag that the account's
// download and upload workers point to, so it must be deleted after them.
//
// Invariants:
// 1. The listing is applied only under the account lock, and only after a
//    second check, under the lock, that no upload, move or delete is pending
//    below the folder.
// 2. A child missing from the listing is removed locally only when it has a
//    server id and is a folder or a file that reached the server; records
//    with pending transfers are kept. A listed entry that is refused (a
//    name or number the drive cannot take) counts as listed.
// 3. A listing sent before one of this client's own changes of the folder
//    (or of an item it names) was recorded is not applied: the folder is
//    listed again, so that nothing just made, moved or deleted is undone.
// 4. Every failing answer slows the worker down: a failure of the root, or
//    one that follows another failure, waits the framework's backoff (2 to
//    64 s) before the next request, since each such answer queues the root
//    again. A successful listing resets the wait.
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "sync/CWebDAVCom.h"
#include "sync/ListingParser.h"

namespace tarnhold {

class CPropfindThread : public CWebDAVCom {
 public:
  CPropfindThread(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<ISyncTransport> transport);

  bool exec() override;
  void onStarted() override;
  void finalize() override;

  // Accounts without a change channel (nodes, shared folders) re-list their
  // roots after every this many seconds without work; 0 never (a storage
  // account learns of changes from its notification worker).
  void setRelistInterval(int seconds) { mRelistSeconds = seconds; }

  // Queues the first listing of the account's roots now, before the thread
  // runs (the drive may serve before its first pass): a readdir of a root
  // then waits for that listing. The first pass does it otherwise.
  void queueFirstListing();

  std::mutex& accountLock() { return mLock; }
  std::atomic<bool>& serverReachable() { return mServerReachable; }

  // The local removal of a folder that vanished from the server: -1 error,
  // 1 kept (something inside has pending work), 0 removed.
  int deleteLocalTree(FileInfoId folder);

 private:
  enum Outcome { kNextRow, kEndBatch, kEndWorker };
  Outcome handleRefresh(const ResultRow& row);
  void applyListing(const ResultRow& row, const std::vector<ListingResponse>& responses, std::string folderServerId);
  void applyEntries(const ResultRow& row, const std::vector<ListingResponse>& responses, std::string folderServerId);
  void storeQuota(const ListingResponse& r);
  std::string listedRootDir() const;
  void fillPlainIds(ListingResponse& r, const std::string& storePath) const;
  // The server ids the answer names, as applyEntries reads them.
  std::set<std::string> listedServerIds(const std::vector<ListingResponse>& responses) const;
  PropfindEntry entryOf(const ListingResponse& r, const std::string& parentServerId) const;
  void failedAnswer(int status, bool isRoot);

  bool mFirstRun = true;             // the thread's first pass is still to come
  bool mFirstListingQueued = false;  // queueFirstListing has run
  int mErrorCounter = 0;  // failing answers since the last listing; this thread only
  int mRelistSeconds = 0;
  // Listing generation: the counter given to a plain server's folders.
  std::int64_t mPlainGeneration = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  // The account lock: see CWebDAVCom.h.
  std::mutex mLock;
  std::atomic<bool> mServerReachable{false};
};

}  // namespace tarnhold
