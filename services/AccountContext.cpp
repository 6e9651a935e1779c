/*
 * Builds what is needed to call the storage service for an account: settings from the ini file,
 * and a context per account with its credentials, server root and transfer object. refresh() reads
 * the account rows and fill() turns a row into a context, which find() and byLetter() then look up
 * without reading the store. A caller therefore runs refresh() first.
 */
#include "services/AccountContext.h"

#include <cstdlib>

#include "common/ConfigCheck.h"
#include "common/IniFile.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"
#include "sync/CWebDAVCom.h"

namespace tarnhold {

ServiceSettings ServiceSettings::fromIni(const IniFile& ini) {
  ServiceSettings s;
  s.shareInfoUrl = ini.getString("ServiceInfo", "ShareInfoUrl", s.shareInfoUrl);
  while (!s.shareInfoUrl.empty() && s.shareInfoUrl.back() == '/') s.shareInfoUrl.pop_back();
  s.statusUpdateUrl = ini.getString("ServiceInfo", "StatusUpdateUrl", s.statusUpdateUrl);
  s.publicLinkPeriodSeconds = static_cast<int>(settingValue(ini, setting::kPublicLinkPeriodSeconds));
  return s;
}

// Can run again on the same context: the transfer object is kept and just gets the new
// credentials. The other fields are already filled when a missing server root makes it return
// false.
bool AccountContext::fill(CSQLiteCom& store, const ResultRow& row) {
  accountId = static_cast<AccountId>(std::atol(rowText(row, "account_info_id").c_str()));
  kind = std::atoi(rowText(row, "type").c_str());
  const std::string& letter = rowText(row, "drive_letter");
  driveLetter = letter.empty() ? 0 : letter[0];
  oemId = rowText(row, "oem_id");
  accountName = rowText(row, "account_name");
  password = rowText(row, "password");
  if (!transfer) transfer = std::make_unique<CDownloadObject>();
  transfer->SetAccount(oemId, accountName, password, paths::computerName());
  return store.getServerUrl(accountId, serverRoot);
}

// Known accounts are skipped, so pointers handed out by find() stay valid. An account whose fill()
// fails is not stored and is tried again next time.
void AccountContexts::refresh() {
  ResultRows rows;
  if (!mStore.getAccountList(-1, rows)) return;
  for (const ResultRow& row : rows) {
    AccountId id = static_cast<AccountId>(std::atol(rowText(row, "account_info_id").c_str()));
    if (mContexts.count(id)) continue;
    AccountContext c;
    if (c.fill(mStore, row)) mContexts.emplace(id, std::move(c));
  }
}

AccountContext* AccountContexts::find(AccountId accountId) {
  auto it = mContexts.find(accountId);
  return it == mContexts.end() ? nullptr : &it->second;
}

AccountContext* AccountContexts::byLetter(char letter) {
  for (auto& [id, c] : mContexts)
    if (c.driveLetter == letter) return &c;
  return nullptr;
}

void AccountContexts::abortAll() {
  for (auto& [id, c] : mContexts)
    if (c.transfer) c.transfer->abort();
}

}  // namespace tarnhold
