#pragma once
// The download worker: fetches file contents of entries in state D into
// their cache files with ranged GETs, resuming at the entry's done_size,
// and puts the entries back to N.
//
// A download that failed for a while (a server that drips one file's answer
// until the lowest rate cuts it) goes behind the other entries of later
// batches, so that it cannot hold back every other download of the account.
//
// With transports for more files (addFileTransport), the entries of a batch
// are downloaded at once, each on a thread and transport of its own: eight
// programs reading eight files that are not here do not wait for each
// other's files. What a failure asks of the worker (the backoff pause, the
// login message, dropping the entry) is done on the worker's thread once
// the batch's transfers ended, in queue order; the reads waiting for a
// failed download are told at once.
#include <memory>
#include <set>
#include <vector>

#include "sync/CWebDAVCom.h"

namespace tarnhold {

class CDownloadThread : public CWebDAVCom {
 public:
  // serverReachable: the refresh worker's flag, shared by the account.
  CDownloadThread(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<ISyncTransport> transport,
                  std::atomic<bool>* serverReachable);

  bool exec() override;
  void onStarted() override;
  void requestStop() override;
  void finalize() override;
  void resetErrorCounter() override { mErrorCounter = 0; }

  int errorCounter() const { return mErrorCounter.load(); }

  // Before the thread starts: one more file of a batch in flight at once,
  // on this transport (given the account's credentials here).
  void addFileTransport(std::unique_ptr<ISyncTransport> transport);


 private:
  // One row; returns 0 next row, 1 end of batch (pass true), 2 worker ends.
  int handleRow(const ResultRow& row);
  // The part of a row that may run beside other rows: checks, the transfer,
  // and the store's record of its end. kNextRow when the row is settled;
  // otherwise kFetchFailed with *ret the transfer's result, and the reads
  // waiting for it already told.
  int fetchRow(const ResultRow& row, ISyncTransport& transport, int* ret);
  // What a failed transfer asks of the worker (its thread only).
  int afterFailure(const ResultRow& row, int ret);
  // The rows of a batch at once, one per transport; false: the worker ends.
  bool runBatchInParallel(const std::vector<ResultRow>& rows, bool* endBatch);
  void dropEntry(CacheFileId entry);
  // A download's progress: recorded only while its entry is still queued
  // for the content version it fetches. Any of the batch's threads.
  void recordProgress(std::int64_t id, std::uint64_t doneSize, std::uint64_t totalSize, const std::string& fetching);

  std::atomic<bool>* mServerReachable;
  // Entries whose last download was a temporary failure; this thread only.
  std::set<CacheFileId> mFailedBefore;
  // Written by the worker and, through setDoneSize, by its own transfer.
  std::atomic<int> mErrorCounter{0};
  // Transports of the other files of a batch; set before the thread runs.
  std::vector<std::unique_ptr<ISyncTransport>> mFileTransports;
};

}  // namespace tarnhold
