#pragma once
// The application's view of the real store (CSQLiteCom).
#include "app/AppStore.h"

namespace tarnhold {

class CSQLiteCom;

class StoreAdapter : public IAppStore {
 public:
  explicit StoreAdapter(CSQLiteCom& store) : store_(store) {}
  void configure(const IniFile& ini) override;
  int openDB(bool useSSL) override;
  void closeDB() override;
  void runHousekeeping() override;
  bool getAccountList(AccountId accountId, std::vector<ResultRow>& rows) override;
  CSQLiteCom& store() { return store_; }

 private:
  CSQLiteCom& store_;
};

}  // namespace tarnhold
