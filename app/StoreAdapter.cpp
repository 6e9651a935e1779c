#include "app/StoreAdapter.h"

#include "store/CSQLiteCom.h"

namespace tarnhold {

void StoreAdapter::configure(const IniFile& ini) {
  store_.setServerSettings(StoreServerSettings::fromIni(ini));
}

int StoreAdapter::openDB(bool useSSL) { return store_.openDB(useSSL); }

void StoreAdapter::closeDB() { store_.closeDB(); }

void StoreAdapter::runHousekeeping() { store_.clearDustRecord(true); }

bool StoreAdapter::getAccountList(AccountId accountId, std::vector<ResultRow>& rows) {
  return store_.getAccountList(accountId, rows);
}

}  // namespace tarnhold
