/*
 * Reads, creates, changes and removes public links through the share service and keeps the store's
 * sharing marks in step. The calls take their credentials and transfer object from
 * contextOfRoot(), which makes a context per account root on first use and keeps it. load() turns
 * the service's JSON into records, and change() and remove() work on such records. Results are the
 * service's status, with 200 for success, -1 for a failure found on this side and 0 where there
 * was nothing to send.
 */
#include "services/PublicLinks.h"

#include <cstdlib>
#include <set>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"
#include "sync/CWebDAVCom.h"

namespace tarnhold {
namespace {

// A member as text: a number or boolean as its decimal text, a string as
// itself; false when missing or of another type.
bool memberText(const Json::Value& data, const char* member, std::string& out) {
  // The caller must have checked that data is an object, as isMember() does not accept other
  // values such as arrays. A member that is present but null matches none of the types below and
  // counts as missing.
  if (!data.isMember(member)) return false;
  const Json::Value& v = data[member];
  if (v.isString()) return jsonText(data, member, out);
  if (v.isBool()) {
    out = v.asBool() ? "1" : "0";
    return true;
  }
  if (v.isIntegral()) {
    out = std::to_string(v.asLargestInt());
    return true;
  }
  return false;
}

}  // namespace

// Cuts from the last dot and swaps the dashes: "2024-05-01 10:20:30.0" becomes "2024/05/01
// 10:20:30". Text already in that form passes unchanged.
std::string shareDateText(const std::string& text) {
  std::string out = text;
  auto dot = out.rfind('.');
  if (dot != std::string::npos) out.erase(dot);
  for (char& c : out)
    if (c == '-') c = '/';
  return out;
}

// Returns 0 for an acceptable password, the empty one included, 185 for 13 or more characters and
// 186 for anything but ASCII letters and digits. Length is judged first, so a password failing
// both gets 185.
int checkLinkPassword(const std::string& password) {
  // The limit counts characters (UTF-8 continuation bytes are not one).
  std::size_t characters = 0;
  // Adds 1 for each byte that starts a character: "é" is the bytes C3 A9, and A9 masked with C0
  // gives 80, so the two count as one.
  for (unsigned char c : password) characters += (c & 0xC0) != 0x80;
  if (characters >= 13) return 185;
  for (char c : password)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 186;
  return 0;
}

ShareRecord readShareRecord(CSQLiteCom& store, const std::string& accountName, const Json::Value& data) {
  ShareRecord r;
  r.accountName = accountName;
  if (!data.isObject()) {
    r.invalid = true;
    return r;
  }
  std::string flag, count, limit, kind;
  // The chain stops at the first missing member and leaves the later fields empty. The conversions
  // below cope with that (atoi gives 0), and the record ends up invalid.
  bool ok = memberText(data, "accessCode", r.accessCode) && memberText(data, "accountId", r.accountId) &&
            memberText(data, "fileId", r.fileId) && memberText(data, "accessPassword", r.accessPassword) &&
            memberText(data, "accessUrl", r.accessUrl) && memberText(data, "fileFolderFlag", flag) &&
            memberText(data, "accessCount", count) && memberText(data, "accessCountLimit", limit) &&
            memberText(data, "accessDateLimit", r.accessDateLimit) && memberText(data, "shareKind", kind) &&
            memberText(data, "createDate", r.createDate) && memberText(data, "createUser", r.createUser) &&
            memberText(data, "updateDate", r.updateDate) && memberText(data, "updateUser", r.updateUser);
  r.isFile = flag == "1";
  r.accessCount = std::atoi(count.c_str());
  r.accessCountLimit = std::atoi(limit.c_str());
  r.shareKind = std::atoi(kind.c_str());
  r.accessDateLimit = shareDateText(r.accessDateLimit);
  r.createDate = shareDateText(r.createDate);
  r.updateDate = shareDateText(r.updateDate);
  std::wstring path;
  // An item the store has no path for is invalid too, since neither name nor folder could be
  // shown. The store is not asked when a member was missing.
  if (!ok || !store.getFilePathByServerFileId(r.fileId, path)) {
    r.invalid = true;
    return r;
  }
  // The folder keeps its closing backslash: "K:\docs\a.txt" gives the name "a.txt" and the folder
  // "K:\docs\".
  auto slash = path.rfind(L'\\');
  r.name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  r.folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  return r;
}

// The pointer stays valid while this object lives, because map entries do not move and none is
// erased here. A failed look-up is not remembered, so a later call tries again.
AccountContext* CPublicLinks::contextOfRoot(const std::string& rootServerId) {
  auto it = mContexts.find(rootServerId);
  if (it != mContexts.end()) return &it->second;
  ResultRows rows;
  // An empty id must be refused here: getStorageRoots("") lists the roots of all storage accounts,
  // and the first one's credentials would be used.
  if (rootServerId.empty() || !mStore.getStorageRoots(rootServerId, rows) || rows.empty()) return nullptr;
  AccountContext c;
  c.oemId = rowText(rows.front(), "oem_id");
  c.accountName = rowText(rows.front(), "account_name");
  c.password = rowText(rows.front(), "password");
  c.transfer = std::make_unique<CDownloadObject>();
  c.transfer->SetAccount(c.oemId, c.accountName, c.password, paths::computerName());
  return &mContexts.emplace(rootServerId, std::move(c)).first->second;
}

void CPublicLinks::abort() {
  for (auto& [root, c] : mContexts)
    if (c.transfer) c.transfer->abort();
}

// False has two meanings: the roots could not be read and the old records remain, or some account
// failed and the records hold what the others answered.
bool CPublicLinks::load() {
  ResultRows roots;
  if (!mStore.getStorageRoots("", roots)) return false;
  mRecords.clear();
  std::vector<std::string> shared;
  std::vector<AccountId> answered;
  bool complete = true;
  for (const ResultRow& root : roots) {
    const std::string& rootId = rowText(root, "server_file_id");
    AccountContext* c = contextOfRoot(rootId);
    if (!c) continue;
    Json::Value datas;
    int rc = callApi(*c->transfer, mSettings.shareInfoUrl, share::kSelectByAccount, c->shareAccount(),
                     selectSharesParameters(rootId), nullptr, &datas);
    if (rc != 200) {
      // The others are still read: one failing account hides only its own.
      complete = false;
      continue;
    }
    answered.push_back(static_cast<AccountId>(std::atol(rowText(root, "account_info_id").c_str())));
    for (const Json::Value& d : datas) {
      ShareRecord r = readShareRecord(mStore, c->accountName, d);
      if (r.invalid) continue;
      // The id is copied before the record is moved into the list, which would leave it
      // unspecified.
      shared.push_back(r.fileId);
      mRecords.push_back(std::move(r));
    }
  }
  // The marks of the accounts that answered follow what they said; those
  // of a failing account stay as they are until it answers.
  mStore.syncSharingFlags(shared, answered);
  return complete;
}

// The share is taken by value because its root, file id, folder flag and creator are overwritten
// from the store and this computer. url is set only when 200 is returned.
int CPublicLinks::create(FileInfoId fileInfoId, NewShare share, std::string& url) {
  ResultRows rows;
  if (!mStore.getFileAccountInfo(fileInfoId, rows) || rows.empty()) return -1;
  const ResultRow& row = rows.front();
  share.accountRootId = rowText(row, "server_account_id");
  share.fileId = rowText(row, "server_file_id");
  share.isFolder = asciiLower(rowText(row, "file_directory_flag")) == "d";
  share.createUser = paths::computerName();
  if (share.fileId.empty()) return -1;
  AccountContext* c = contextOfRoot(share.accountRootId);
  if (!c) return -1;
  int count = 0;
  Json::Value datas;
  int rc = callApi(*c->transfer, mSettings.shareInfoUrl, share::kInsert, c->shareAccount(),
                   insertShareParameters(share), &count, &datas);
  if (rc != 200) return rc;
  // Exactly one record, carrying the URL, is a created link.
  std::string text;
  if (count != 1 || !datas.isArray() || datas.size() != 1 || !jsonText(datas[0], "accessUrl", text)) {
    writeLog(LOG_PUBLIC, "callInsertApi", "unexpected answer: %d record(s).", count);
    return -1;
  }
  url = text;
  // Marks the item at once instead of leaving it to the next full reading of the links.
  mStore.setSharingFlag(true, share.fileId);
  return 200;
}

// Sends just the fields that differ. Password and share kind apply to folders, the count limit to
// files and the date limit to both, so a password edited on a file's record is ignored and, alone,
// gives 0 without a call.
int CPublicLinks::change(const ShareRecord& record, const ShareRecord& edited) {
  ShareChange c;
  c.accessCode = record.accessCode;
  if (!record.isFile && edited.accessPassword != record.accessPassword) {
    c.setPassword = true;
    c.password = edited.accessPassword;
  }
  if (record.isFile && edited.accessCountLimit != record.accessCountLimit) {
    c.setCountLimit = true;
    c.countLimit = edited.accessCountLimit;
  }
  if (edited.accessDateLimit != record.accessDateLimit) {
    c.setDateLimit = true;
    c.dateLimit = edited.accessDateLimit;
  }
  if (!record.isFile && edited.shareKind != record.shareKind) {
    c.setShareKind = true;
    c.shareKind = edited.shareKind;
  }
  if (c.empty()) return 0;
  c.updateUser = paths::computerName();
  AccountContext* ctx = contextOfRoot(record.accountId);
  if (!ctx) return -1;
  int count = 0;
  int rc = callApi(*ctx->transfer, mSettings.shareInfoUrl, share::kUpdate, ctx->shareAccount(),
                   updateShareParameters(c), &count);
  // A 200 that reports no updated record means the link was not changed, and is turned into -1.
  return rc == 200 && count <= 0 ? -1 : rc;
}

// The records must belong to one account, because the first one's root supplies the credentials
// for the whole request. The store's marks are not touched here; they follow at the next reading
// of the links.
int CPublicLinks::remove(const std::vector<ShareRecord>& records) {
  if (records.empty()) return 0;
  AccountContext* ctx = contextOfRoot(records.front().accountId);
  if (!ctx) return -1;
  std::vector<std::string> codes;
  for (const ShareRecord& r : records) codes.push_back(r.accessCode);
  return callApi(*ctx->transfer, mSettings.shareInfoUrl, share::kDeleteByKeys, ctx->shareAccount(),
                 deleteSharesParameters(codes));
}

}  // namespace tarnhold
