#pragma once
// What the storage-service functions need of one account: its file-controller
// base (the account's server root), its credentials and a transfer object of
// its own, filled with SetAccount(oem id, account name, password, computer
// name). Each window or command keeps its own contexts, so no two threads
// ever share a transfer object.
#include <map>
#include <memory>
#include <string>

#include "common/Types.h"
#include "transport/DownloadObject.h"
#include "transport/WebApi.h"

namespace tarnhold {

class CSQLiteCom;
class IniFile;

// Settings of the storage services (ini section ServiceInfo).
struct ServiceSettings {
  std::string shareInfoUrl = "https://share.tarnhold.example";         // ShareInfoUrl
  std::string statusUpdateUrl = "https://twitter.com/intent/tweet";    // StatusUpdateUrl
  int publicLinkPeriodSeconds = 300;                                   // PublicLinkPeriodSeconds
  static ServiceSettings fromIni(const IniFile& ini);
};

struct AccountContext {
  AccountId accountId = 0;
  int kind = 0;
  char driveLetter = 0;
  std::string serverRoot;  // file-controller base, before "/api/"
  std::string oemId, accountName, password;
  std::unique_ptr<CDownloadObject> transfer;

  // From one row of getAccountList; false when the account's server root
  // cannot be built.
  bool fill(CSQLiteCom& store, const ResultRow& accountRow);
  ShareAccount shareAccount() const { return {oemId, accountName, password}; }
};

// Contexts by account id, created on first use and kept (as the windows keep
// their transfer objects for their whole life).
class AccountContexts {
 public:
  explicit AccountContexts(CSQLiteCom& store) : mStore(store) {}
  // Adds a context for every account not yet known.
  void refresh();
  // Null when the account is unknown (also after refresh).
  AccountContext* find(AccountId accountId);
  AccountContext* byLetter(char letter);
  // Raises every transfer object's abort flag (a window closes).
  void abortAll();

 private:
  CSQLiteCom& mStore;
  std::map<AccountId, AccountContext> mContexts;
};

}  // namespace tarnhold
