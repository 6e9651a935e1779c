#pragma once
// The workers of one account, wired as the account runtime wires them: the
// refresh worker first (it owns the account lock and the server-reachable
// flag), then the download and upload workers bound to it, and for a
// storage account the change-notification worker. Stopping follows the
// shutdown order (notify, download, upload, refresh), each worker joined
// before the next is touched; the refresh worker is deleted last.
#include <memory>

#include "common/Types.h"
#include "sync/CDownloadThread.h"
#include "sync/CNotifyThread.h"
#include "sync/CPropfindThread.h"
#include "sync/CUploadThread.h"
#include "sync/live/LiveAdapters.h"

namespace tarnhold {

class CAccountWorkers {
 public:
  // accountRow: one row of getAccountList. withNotify false leaves out the
  // change-notification worker (measurements of the listing path).
  // relistSeconds: the period of the root listing that stands in for the
  // change channel of accounts without one (nodes, shared folders).
  CAccountWorkers(CSQLiteCom& store, const ResultRow& accountRow, bool withNotify = true,
                  int relistSeconds = kDefaultRelistSeconds);

  static constexpr int kDefaultRelistSeconds = 60;
  // Files of the queue downloaded at once (a download batch holds four).
  static constexpr int kDownloadFilesAtOnce = 4;
  ~CAccountWorkers();
  CAccountWorkers(const CAccountWorkers&) = delete;
  CAccountWorkers& operator=(const CAccountWorkers&) = delete;

  void start();
  void stop();

  // Before start: the upload worker's pause before each job.
  void setUploadPauseMs(int milliseconds) { mUpload->setPauseMs(milliseconds); }

  CPropfindThread* refresh() { return mRefresh.get(); }
  CDownloadThread* download() { return mDownload.get(); }
  CUploadThread* upload() { return mUpload.get(); }
  CNotifyThread* notify() { return mNotify.get(); }

 private:
  SQLiteSyncStore mStore;
  std::unique_ptr<CNotifyThread> mNotify;
  std::unique_ptr<CPropfindThread> mRefresh;
  std::unique_ptr<CDownloadThread> mDownload;
  std::unique_ptr<CUploadThread> mUpload;
  bool mStarted = false;
};

}  // namespace tarnhold
