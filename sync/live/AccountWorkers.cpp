#include "sync/live/AccountWorkers.h"

namespace tarnhold {

CAccountWorkers::CAccountWorkers(CSQLiteCom& store, const ResultRow& accountRow, bool withNotify, int relistSeconds)
    : mStore(store) {
  auto type = accountRow.find("type");
  const bool storageAccount = type != accountRow.end() && type->second == "3";
  if (withNotify && storageAccount)
    mNotify = std::make_unique<CNotifyThread>(accountRow, mStore, std::make_unique<LiveNotifyChannel>());
  mRefresh = std::make_unique<CPropfindThread>(accountRow, mStore, std::make_unique<LiveTransport>());
  if (!storageAccount) mRefresh->setRelistInterval(relistSeconds);
  mDownload = std::make_unique<CDownloadThread>(accountRow, mStore, std::make_unique<LiveTransport>(),
                                                &mRefresh->serverReachable());
  mDownload->setAccountLock(&mRefresh->accountLock());
  // The other files of a download batch, at once (a batch is four entries).
  for (int i = 1; i < kDownloadFilesAtOnce; ++i) mDownload->addFileTransport(std::make_unique<LiveTransport>());
  mUpload = std::make_unique<CUploadThread>(accountRow, mStore, std::make_unique<LiveTransport>(),
                                            &mRefresh->serverReachable());
  mUpload->setAccountLock(&mRefresh->accountLock());
}

// Joins running threads before the members they use are destroyed; after an explicit stop() this
// does nothing.
CAccountWorkers::~CAccountWorkers() { stop(); }

void CAccountWorkers::start() {
  if (mStarted) return;
  mStarted = true;
  // Before any thread runs and before the drive serves: its first readdir
  // of a root finds the listing queued, and waits for it.
  mRefresh->queueFirstListing();
  if (mNotify) mNotify->startThread();
  mRefresh->startThread();
  mDownload->startThread();
  mUpload->startThread();
}

void CAccountWorkers::stop() {
  if (!mStarted) return;
  mStarted = false;
  for (CCommonThread* w : {static_cast<CCommonThread*>(mNotify.get()), static_cast<CCommonThread*>(mDownload.get()),
                           static_cast<CCommonThread*>(mUpload.get()), static_cast<CCommonThread*>(mRefresh.get())}) {
    // The notify worker is absent for some accounts.
    if (!w) continue;
    w->stop();
    w->join();
  }
}

}  // namespace tarnhold
