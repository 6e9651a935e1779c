/*
 * Puts the store behind the application's IAppStore interface. Most calls pass straight to the
 * store object, which the adapter refers to but does not own. What it does own is the transfer
 * monitor, which lives from startTransferMonitor until stopTransferMonitor or the adapter's
 * destruction.
 */
#include "app/StoreAdapter.h"

#include "monitor/CTransferMonitor.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {

StoreAdapter::StoreAdapter(CSQLiteCom& store) : store_(store) {}

// The store must still exist here, because stopping a running monitor calls into it.
StoreAdapter::~StoreAdapter() { stopTransferMonitor(); }

void StoreAdapter::startTransferMonitor() {
  if (monitor_) return;
  monitor_ = std::make_unique<CTransferMonitor>(store_);
  if (setup_) setup_(*monitor_);
  monitor_->start();
  store_.setTransferMonitor(monitor_.get());
}

void StoreAdapter::stopTransferMonitor() {
  if (!monitor_) return;
  // The store lets go of its pointer first, so it is never left holding a monitor that is stopped
  // or destroyed.
  store_.setTransferMonitor(nullptr);
  monitor_->stop();
  monitor_.reset();
}

void StoreAdapter::configure(const IniFile& ini) {
  store_.setServerSettings(StoreServerSettings::fromIni(ini));
}

int StoreAdapter::openDB(bool useSSL) { return store_.openDB(useSSL); }

std::string StoreAdapter::openFailureReason() const { return store_.openFailureReason(); }
std::string StoreAdapter::damageNotice() const {
  const CSQLiteCom::DamageReport* report = store_.damageReport();
  return report ? store_.damageText(*report) : "";
}

bool StoreAdapter::getFilePath(FileInfoId fileInfoId, std::wstring& path) {
  return store_.getFilePath(fileInfoId, path);
}

std::string StoreAdapter::errorFilesDir() const { return store_.errorFilesDir(); }

void StoreAdapter::closeDB() { store_.closeDB(); }

void StoreAdapter::runHousekeeping() { store_.clearDustRecord(true); }

bool StoreAdapter::getAccountList(AccountId accountId, std::vector<ResultRow>& rows) {
  return store_.getAccountList(accountId, rows);
}

}  // namespace tarnhold
