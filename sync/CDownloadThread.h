#pragma once
// The download worker: fetches file contents of entries in state D into
// their cache files with ranged GETs, resuming at the entry's done_size,
// and puts the entries back to N.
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

 private:
  // One row; returns 0 next row, 1 end of batch (pass true), 2 worker ends.
  int handleRow(const ResultRow& row);
  void dropEntry(CacheFileId entry);

  std::atomic<bool>* mServerReachable;
  // Written by the worker and, through setDoneSize, by its own transfer.
  std::atomic<int> mErrorCounter{0};
};

}  // namespace tarnhold
