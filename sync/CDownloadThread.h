#pragma once
// The download worker: fetches file contents of entries in state D into
// their cache files with ranged GETs, resuming at the entry's done_size,
// and puts the entries back to N.
//
// A download that failed for a while (a server that drips one file's answer
// until the lowest rate cuts it) goes behind the other entries of later
// batches, so that it cannot hold back every other download of the account.
#include <set>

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

  // The progress of the download running now: recorded only while its entry
  // is still queued for the content version it fetches.
  void setDoneSize(std::int64_t id, std::uint64_t doneSize, std::uint64_t chunkOffset,
                   std::uint64_t totalSize) override;

 private:
  // One row; returns 0 next row, 1 end of batch (pass true), 2 worker ends.
  int handleRow(const ResultRow& row);
  void dropEntry(CacheFileId entry);

  std::atomic<bool>* mServerReachable;
  // Entries whose last download was a temporary failure; this thread only.
  std::set<CacheFileId> mFailedBefore;
  // Written by the worker and, through setDoneSize, by its own transfer.
  std::atomic<int> mErrorCounter{0};
  // The content version of the download running now; this thread only.
  std::string mFetching;
};

}  // namespace tarnhold
