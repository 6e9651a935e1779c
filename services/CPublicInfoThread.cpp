/*
 * Makes one pass over the storage accounts per exec() call: it asks the share service for the
 * links of each root and writes the published file ids to the store as sharing marks. Two lists
 * grow side by side, the published ids and the accounts that answered, and the store needs both to
 * tell "no longer published" from "not known".
 */
#include "services/CPublicInfoThread.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "common/Log.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"
#include "sync/CWebDAVCom.h"
#include "transport/StorageApi.h"

namespace tarnhold {

bool CPublicInfoThread::exec() {
  static const char* kFn = "CPublicInfoThread::exec";
  // The pause is polled once a second; a stop during it leaves before anything is read.
  while (mPaused)
    if (!sleepWhileRunning(1000)) return false;
  ResultRows roots;
  if (mStore.getStorageRoots("", roots)) {
    std::vector<std::string> shared;
    std::vector<AccountId> answered;
    bool complete = true;
    for (const ResultRow& root : roots) {
      if (!mRunning) return false;
      ShareAccount account{rowText(root, "oem_id"), rowText(root, "account_name"), rowText(root, "password")};
      const std::string& rootId = rowText(root, "server_file_id");
      if (rootId.empty()) continue;  // not listed yet: nothing can be published
      mTransfer.SetAccount(account.oemId, account.accountName, account.password, paths::computerName());
      Json::Value datas;
      int rc = callApi(mTransfer, mSettings.shareInfoUrl, share::kSelectByAccount, account,
                       selectSharesParameters(rootId), nullptr, &datas);
      if (rc != 200) {
        complete = false;
        continue;
      }
      // Recorded even if the account has no links, since an empty answer is what lets its old
      // marks be cleared.
      answered.push_back(static_cast<AccountId>(std::atol(rowText(root, "account_info_id").c_str())));
      for (const Json::Value& d : datas) {
        std::string fileId;
        if (jsonText(d, "fileId", fileId)) shared.push_back(fileId);
      }
    }
    // A stop during the last request is not seen by the test in the loop, so it is caught here
    // before the store is written.
    if (!mRunning) return false;
    // The accounts that answered get their marks; a failing one keeps its
    // own until it answers, and holds no other account back.
    if (!mStore.syncSharingFlags(shared, answered))
      writeLog(LOG_PUBLIC, kFn, "the sharing marks of %zu published item(s) could not be written.", shared.size());
    else if (complete)
      writeLog(LOG_PUBLIC, kFn, "%zu published item(s).", shared.size());
    else
      writeLog(LOG_PUBLIC, kFn, "%zu published item(s) of %zu account(s); the others did not answer.",
               shared.size(), answered.size());
  }
  // Counted also when the roots could not be read or an account failed.
  ++mRuns;
  sleepWhileRunning(mSettings.publicLinkPeriodSeconds * 1000);
  return mRunning;
}

}  // namespace tarnhold
