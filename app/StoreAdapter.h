#pragma once
// The application's view of the real store (CSQLiteCom).
#include <functional>
#include <memory>

#include "app/AppStore.h"

namespace tarnhold {

class CSQLiteCom;
class CTransferMonitor;

class StoreAdapter : public IAppStore {
 public:
  explicit StoreAdapter(CSQLiteCom& store);
  ~StoreAdapter() override;
  void configure(const IniFile& ini) override;
  int openDB(bool useSSL) override;
  std::string openFailureReason() const override;
  std::string damageNotice() const override;
  bool getFilePath(FileInfoId fileInfoId, std::wstring& path) override;
  std::string errorFilesDir() const override;
  void closeDB() override;
  void runHousekeeping() override;
  void startTransferMonitor() override;
  void stopTransferMonitor() override;
  bool getAccountList(AccountId accountId, std::vector<ResultRow>& rows) override;
  CSQLiteCom& store() { return store_; }
  // The running monitor, or null before start-up and after shutdown.
  CTransferMonitor* transferMonitor() { return monitor_.get(); }
  // Called with the monitor after it is made and before it starts, so that
  // its window can listen from the first entry on.
  void setTransferMonitorSetup(std::function<void(CTransferMonitor&)> setup) { setup_ = std::move(setup); }

 private:
  CSQLiteCom& store_;
  std::unique_ptr<CTransferMonitor> monitor_;
  std::function<void(CTransferMonitor&)> setup_;
};

}  // namespace tarnhold
