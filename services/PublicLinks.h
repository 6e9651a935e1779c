#pragma once
// Public links (access tickets) of every storage account on the
// share-information API: reading them (and marking in the store which items
// are published), creating, changing and deleting them. Blocking calls: a
// window runs them off its user-interface thread.
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "services/AccountContext.h"
#include "transport/StorageApi.h"

namespace tarnhold {

class CSQLiteCom;

struct ShareRecord {
  std::string accountName;
  std::string accessCode;
  std::string accountId;  // server id of the account's root folder
  std::string fileId;
  std::wstring name;    // last component of the local path
  std::wstring folder;  // local path up to and including the last "\"
  std::string accessPassword;
  std::string accessUrl;
  bool isFile = true;
  int accessCount = 0;
  int accessCountLimit = 0;  // 0: no limit
  std::string accessDateLimit;  // empty: no expiry
  int shareKind = 1;            // 1 both, 2 download only, 3 upload only
  std::string createDate, createUser, updateDate, updateUser;
  bool invalid = false;
};

// One element of "resultDatas"; invalid when a member is missing or the
// item is unknown to the store.
ShareRecord readShareRecord(CSQLiteCom& store, const std::string& accountName, const Json::Value& data);
// Dates of the service: from the last "." on removed, "-" turned into "/".
std::string shareDateText(const std::string& text);

// Password rule of a folder link: 0 fine, else the message number (185 too
// long, 186 a character other than ASCII letters and digits).
int checkLinkPassword(const std::string& password);

class CPublicLinks {
 public:
  CPublicLinks(CSQLiteCom& store, ServiceSettings settings) : mStore(store), mSettings(std::move(settings)) {}

  // Every link of every storage account; the valid ones are kept. A failed
  // account makes the result false, the others are still read. Then the
  // sharing flags of the accounts that answered follow the file ids read.
  bool load();
  const std::vector<ShareRecord>& records() const { return mRecords; }

  // Creates a link for the record; the URL on success. `share` carries the
  // settings (its account and item ids are filled here). Returns the
  // callApi result (200 with exactly one record is success).
  int create(FileInfoId fileInfoId, NewShare share, std::string& url);
  // Sends only what differs between the record and the edited copy; 0 when
  // nothing differs (nothing is sent), else the callApi result (200 and a
  // result count above 0 is success).
  int change(const ShareRecord& record, const ShareRecord& edited);
  // Deletes the links, all sent for the account of the first one.
  int remove(const std::vector<ShareRecord>& records);
  void abort();

 private:
  // The storage account whose root folder has the server id; null if none.
  AccountContext* contextOfRoot(const std::string& rootServerId);

  CSQLiteCom& mStore;
  ServiceSettings mSettings;
  std::vector<ShareRecord> mRecords;
  std::map<std::string, AccountContext> mContexts;  // by the root folder's server id
};

}  // namespace tarnhold
