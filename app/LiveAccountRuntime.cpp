#include "app/LiveAccountRuntime.h"

#include <unistd.h>

#include <cstdlib>

#include "common/Log.h"
#include "drive/CSLDokanCom.h"
#include "platform/fsdrive/FsDrive.h"
#include "platform/paths/Paths.h"
#include "services/CPublicInfoThread.h"
#include "store/CSQLiteCom.h"
#include "sync/live/AccountWorkers.h"
#include "transport/NetworkLimits.h"

namespace tarnhold {

CLiveAccountRuntime::CLiveAccountRuntime(CSQLiteCom& store, std::string mountRoot, unsigned downloadWaitSeconds,
                                         std::function<void(const std::wstring&)> messageBox)
    : store_(store),
      mountRoot_(std::move(mountRoot)),
      drive_(std::make_unique<CSLDokanCom>(store)),
      relistSeconds_(CAccountWorkers::kDefaultRelistSeconds) {
  drive_->setMountRoot(mountRoot_);
  drive_->setDownloadWaitSeconds(downloadWaitSeconds);
  if (messageBox) drive_->setMessageBoxHandler(std::move(messageBox));
}

CLiveAccountRuntime::~CLiveAccountRuntime() { stopAllWorkers(); }

void CLiveAccountRuntime::setAttrTimeoutSeconds(double seconds) { drive_->setAttrTimeoutSeconds(seconds); }

void CLiveAccountRuntime::startWorkers(const ResultRow& account) {
  auto id = account.find("account_info_id");
  AccountId accountId = id == account.end() ? 0 : static_cast<AccountId>(std::atol(id->second.c_str()));
  // The drive waits for a first listing as long as a listing may take.
  drive_->setListingWaitMs(listingWaitMsOf(networkLimits()));
  auto workers = std::make_unique<CAccountWorkers>(store_, account, true, relistSeconds_);
  workers->setUploadPauseMs(CUploadThread::pauseMsFromSetting(uploadPauseSetting_));
  workers->start();
  workers_.push_back({accountId, std::move(workers)});
  writeLog(LOG_APP, "CSkyloomApp::startAccount", "workers of account %d started.", accountId);
}

void CLiveAccountRuntime::ensurePublicLinkWorker() {
  // One worker for the application: a running one is only woken from its
  // pause; one that was stopped cannot run again and is made anew.
  if (publicLinks_ && !publicLinks_->hasEnded() && publicLinks_->isRunning()) {
    publicLinks_->setPaused(false);
    return;
  }
  stopPublicLinkWorker();
  publicLinks_ = std::make_unique<CPublicInfoThread>(store_, serviceSettings_);
  publicLinks_->startThread();
  writeLog(LOG_APP, "CSkyloomApp::startAccount", "%s", "public-link list worker started.");
}

void CLiveAccountRuntime::stopPublicLinkWorker() {
  if (!publicLinks_) return;
  publicLinks_->stop();
  publicLinks_->join();
  publicLinks_.reset();
}

void CLiveAccountRuntime::stopWorkers(AccountId accountId) {
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->accountId != accountId) continue;
    it->workers->stop();  // notify, download, upload, refresh; each joined
    workers_.erase(it);
    writeLog(LOG_APP, "CSkyloomApp::stopAccount", "workers of account %d stopped.", accountId);
    if (workers_.empty()) stopPublicLinkWorker();
    return;
  }
}

void CLiveAccountRuntime::stopAllWorkers() {
  // All notify workers first, then all download, upload and refresh workers.
  using Getter = CCommonThread* (*)(CAccountWorkers&);
  const Getter order[] = {
      [](CAccountWorkers& w) -> CCommonThread* { return w.notify(); },
      [](CAccountWorkers& w) -> CCommonThread* { return w.download(); },
      [](CAccountWorkers& w) -> CCommonThread* { return w.upload(); },
      [](CAccountWorkers& w) -> CCommonThread* { return w.refresh(); },
  };
  for (Getter get : order) {
    for (Entry& e : workers_) {
      if (CCommonThread* t = get(*e.workers)) {
        t->stop();
        t->join();
      }
    }
  }
  workers_.clear();
  stopPublicLinkWorker();
}

void CLiveAccountRuntime::mountDrives(const std::string& letters, bool atLogon) {
  paths::makeDirs(mountRoot_, 0700);
  drive_->start(std::wstring(letters.begin(), letters.end()), atLogon);
}

void CLiveAccountRuntime::unmountDrive(char letter) {
  drive_->stop(std::wstring(1, static_cast<wchar_t>(letter)));
  // The letter is given up (account removed, or moved to another letter):
  // its folder goes too when it is empty, so no dead entry stays in the
  // mount root. A folder the user put files in stays.
  std::string folder = mountPoint(letter);
  if (::rmdir(folder.c_str()) == 0)
    writeLog(LOG_APP, "CSkyloomApp::stopAccount", "removed the empty mount folder %s.", folder.c_str());
}

std::string CLiveAccountRuntime::mountProblem(char letter) const {
  return fsdrive::DokanMountFailure(static_cast<wchar_t>(letter));
}

std::string CLiveAccountRuntime::mountPoint(char letter) const { return mountRoot_ + "/" + std::string(1, letter); }

}  // namespace tarnhold
