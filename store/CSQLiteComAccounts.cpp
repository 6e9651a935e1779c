// Account operations of the store: account rows, look-ups, server URLs,
// quota figures and the volume name.
#include <sqlite3.h>

#include <limits>

#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "platform/protect/Protect.h"
#include "store/CSQLiteCom.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

namespace {

// Only capital 'A' to 'Z' pass; a small letter is refused, not converted. addAccount and
// updateAccount check this before they touch the database, so the rows they write hold one plain
// capital letter.
bool validDriveLetter(wchar_t letter) { return letter >= L'A' && letter <= L'Z'; }
// Narrowing to char loses nothing for 'A' to 'Z'. The one-character string is the form in which
// drive_letter is both stored and compared, so writes and look-ups have to build it the same way.
std::string letterText(wchar_t letter) { return std::string(1, static_cast<char>(letter)); }

// Shared head of the account queries. It ends without a semicolon, so callers can append a WHERE
// or ORDER BY that begins with a space and uses the alias a. The inner join leaves out an account
// whose server row is missing.
const char* const kAccountColumns =
    "SELECT a.account_info_id, a.account_name, a.password, a.server_info_master_id, a.oem_id, a.node_name,"
    " a.root_dir, a.display_name, a.drive_letter, a.max_storage_size, a.using_storage_size,"
    " a.max_directory_count, a.using_directory_count, a.device_type, a.show_deleted_flag,"
    " s.type, s.webdav_url, s.notify_url"
    " FROM account_info a JOIN server_info_master s ON s.server_info_master_id = a.server_info_master_id";

}  // namespace

// Creates the record at the top of an account's tree. Its parent_directory_id of 0 is what marks a
// root: getStorageRoots, getFileAccountInfo and the refresh of an account's roots find it by that
// value. Returns the raw SQLite code, unlike its neighbours.
int CSQLiteCom::insertRootRecord(AccountId accountInfoId) {
  return execQuery(
      "INSERT INTO file_info (account_info_id, file_name, file_directory_flag, parent_directory_id, cache_flag,"
      " last_update_counter, file_attributes, file_size, sharing_flag, synchronizing_flag, update_datetime)"
      " VALUES ( ?, 'root', 'D', 0, 'A', 0, 16, 0, 'D', 0, datetime() );",
      {accountInfoId});
}

// Returns 0 when both the account row and its root record are in, 1 on a constraint violation and
// -1 on any other failure. accountInfoId is left alone until the account row has been inserted.
int CSQLiteCom::addAccount(const std::string& accountName, const std::string& password, int serverType,
                           const std::string& oemId, const std::string& nodeName, const std::string& rootDir,
                           const std::wstring& displayName, int deviceType, wchar_t driveLetter,
                           AccountId& accountInfoId) {
  if (!validDriveLetter(driveLetter)) {
    STORE_LOG(LOG_STORE, "invalid drive letter %u.", static_cast<unsigned>(driveLetter));
    return -1;
  }
  std::string stored;
  // Protecting comes before any write, so a failure here leaves the database as it was, and the
  // plain password is not used as a fallback.
  if (!protectText(password, stored)) {
    STORE_LOG(LOG_STORE, "the password cannot be protected; the account is not stored.");
    return -1;
  }
  // INSERT ... SELECT picks the server row with the lowest id of the wanted type. An unknown type
  // selects nothing, so nothing is inserted and SQLite still reports success; for a free drive
  // letter the look-up below then finds no row and yields -1. serverType is bound last because its
  // placeholder stands in the WHERE clause.
  int rc = execQuery(
      "INSERT INTO account_info (account_name, password, server_info_master_id, oem_id, node_name, root_dir,"
      " display_name, drive_letter, max_storage_size, using_storage_size, max_directory_count,"
      " using_directory_count, device_type, show_deleted_flag)"
      " SELECT ?, ?, server_info_master_id, ?, ?, ?, ?, ?, 0, 0, 0, 0, ?, 'E'"
      " FROM server_info_master WHERE type = ? ORDER BY server_info_master_id LIMIT 1;",
      {accountName, SqlValue::secret(stored), oemId, nodeName, rootDir, displayName, letterText(driveLetter),
       deviceType, serverType});
  if (rc == SQLITE_CONSTRAINT) return 1;
  if (rc != SQLITE_OK) return -1;
  // The new id is read back through the drive letter, which can also place it in the map that
  // later requests of the drive use.
  accountInfoId = getAccountInfoId(driveLetter);
  if (accountInfoId == -1) return -1;
  return insertRootRecord(accountInfoId) == SQLITE_OK ? 0 : -1;
}

// Uses the result codes of addAccount. The server row, the quota figures and the deleted-items
// flag are not part of the update, so the account keeps them. An id that matches no row changes
// nothing and still returns 0.
int CSQLiteCom::updateAccount(AccountId accountInfoId, const std::string& accountName, const std::string& password,
                              const std::string& oemId, const std::string& nodeName, const std::string& rootDir,
                              const std::wstring& displayName, int deviceType, wchar_t driveLetter) {
  if (!validDriveLetter(driveLetter)) return -1;
  std::string stored;
  // As in addAccount, a password that cannot be protected stops the whole update; the other
  // columns are not changed on their own.
  if (!protectText(password, stored)) {
    STORE_LOG(LOG_STORE, "the password cannot be protected; the account is not changed.");
    return -1;
  }
  int rc = execQuery(
      "UPDATE account_info SET account_name = ?, password = ?, oem_id = ?, node_name = ?, root_dir = ?,"
      " display_name = ?, device_type = ?, drive_letter = ? WHERE account_info_id = ?;",
      {accountName, SqlValue::secret(stored), oemId, nodeName, rootDir, displayName, deviceType,
       letterText(driveLetter), accountInfoId});
  if (rc == SQLITE_CONSTRAINT) return 1;
  return rc == SQLITE_OK ? 0 : -1;
}

// Returns 0, 1 for a constraint violation or -1. Zero means that the statement ran, not that a row
// with this id exists.
int CSQLiteCom::setDisplayName(AccountId accountInfoId, const std::wstring& displayName) {
  int rc = execQuery("UPDATE account_info SET display_name = ? WHERE account_info_id = ?;",
                     {displayName, accountInfoId});
  if (rc == SQLITE_CONSTRAINT) return 1;
  return rc == SQLITE_OK ? 0 : -1;
}

bool CSQLiteCom::deleteAccount(AccountId accountInfoId) {
  int rc = execQuery("DELETE FROM account_info WHERE account_info_id = ?;", {accountInfoId});
  // Runs even when the delete failed; the return value speaks for the delete alone.
  clearDustRecord(true);
  return rc == SQLITE_OK;
}

// An id of -1 lists all accounts in id order. Failed id look-ups in this class return -1 too, so a
// caller has to test for it before passing such a result on.
bool CSQLiteCom::getAccountList(AccountId accountInfoId, ResultRows& rows) {
  if (accountInfoId == -1)
    return execQuery(std::string(kAccountColumns) + " ORDER BY a.account_info_id;", {}, &rows) == SQLITE_OK;
  return execQuery(std::string(kAccountColumns) + " WHERE a.account_info_id = ?;", {accountInfoId}, &rows) ==
         SQLITE_OK;
}

// True means that the query ran. A letter without an account is not an error; it just contributes
// no row.
bool CSQLiteCom::getAccountByDriveLetter(wchar_t driveLetter, ResultRows& rows) {
  return execQuery(std::string(kAccountColumns) + " WHERE a.drive_letter = ?;", {letterText(driveLetter)},
                   &rows) == SQLITE_OK;
}

// False covers both a failed query and an unknown id, and accountName then keeps its former value.
bool CSQLiteCom::getAccountName(AccountId accountInfoId, std::string& accountName) {
  ResultRows rows;
  if (execQuery("SELECT account_name FROM account_info WHERE account_info_id = ?;", {accountInfoId}, &rows) !=
          SQLITE_OK ||
      rows.empty())
    return false;
  accountName = field(rows.front(), "account_name");
  return true;
}

// Answers from the map where it can and asks the database on a miss. Returns -1 for a failed query
// as well as for a letter without an account; neither is remembered, so an account added later is
// found at the next call.
AccountId CSQLiteCom::getAccountInfoId(wchar_t driveLetter) {
  // Every request of a drive asks this first.
  std::uint64_t generation = 0;
  {
    // The lock covers only the map look-up and is released before the query, so one thread's miss
    // does not hold up others whose letters are already known.
    std::lock_guard<std::mutex> lock(mAccountIdsMutex);
    auto it = mAccountIds.find(driveLetter);
    if (it != mAccountIds.end()) return it->second;
    generation = mAccountIdsGeneration;
  }
  ResultRows rows;
  if (execQuery("SELECT account_info_id FROM account_info WHERE drive_letter = ?;", {letterText(driveLetter)},
                &rows) != SQLITE_OK ||
      rows.empty())
    return -1;
  auto id = static_cast<AccountId>(toInt64(field(rows.front(), "account_info_id")));
  std::lock_guard<std::mutex> lock(mAccountIdsMutex);
  // Keeps an answer only if the generation did not move during the query. With a miss at
  // generation 4 and generation 5 by now, the id is returned but not stored, since it may describe
  // the state before the change.
  if (generation == mAccountIdsGeneration) mAccountIds[driveLetter] = id;
  return id;
}

AccountId CSQLiteCom::getAccountInfoIdOfFile(FileInfoId fileInfoId) {
  ResultRows rows;
  if (execQuery("SELECT account_info_id FROM file_info WHERE file_info_id = ?;", {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return -1;
  return static_cast<AccountId>(toInt64(field(rows.front(), "account_info_id")));
}

// Returns a bit mask with 'A' as bit 0: letters A and D give 1 + 8 = 9. Only bits 0 to 25 can be
// set, so the failure value -1 cannot be mistaken for a mask.
std::int64_t CSQLiteCom::getUsedDriveLetters() {
  ResultRows rows;
  if (execQuery("SELECT drive_letter FROM account_info;", {}, &rows) != SQLITE_OK) return -1;
  std::int64_t bits = 0;
  for (const ResultRow& r : rows) {
    const std::string& l = field(r, "drive_letter");
    // Anything but a single capital letter is skipped, which keeps the shift within 0 to 25.
    if (l.size() == 1 && l[0] >= 'A' && l[0] <= 'Z') bits |= std::int64_t{1} << (l[0] - 'A');
  }
  return bits;
}

bool CSQLiteCom::getStorageRoots(const std::string& serverFileId, ResultRows& rows) {
  std::string sql =
      "SELECT f.server_file_id, f.account_info_id, a.account_name, a.password, a.oem_id FROM file_info f"
      " JOIN account_info a ON a.account_info_id = f.account_info_id"
      " JOIN server_info_master s ON s.server_info_master_id = a.server_info_master_id"
      " WHERE s.type = 3 AND f.parent_directory_id = 0";
  if (serverFileId.empty()) return execQuery(sql + ";", {}, &rows) == SQLITE_OK;
  return execQuery(sql + " AND f.server_file_id = ?;", {serverFileId}, &rows) == SQLITE_OK;
}

// The root is joined a second time as r to supply server_account_id. The LEFT JOIN keeps the
// file's row even if its account has no root record; for a root itself both ids come from the same
// record.
bool CSQLiteCom::getFileAccountInfo(FileInfoId fileInfoId, ResultRows& rows) {
  return execQuery(
             "SELECT r.server_file_id AS server_account_id, f.server_file_id, f.file_name, f.file_directory_flag,"
             " a.account_name, a.password, a.oem_id FROM file_info f"
             " JOIN account_info a ON a.account_info_id = f.account_info_id"
             " LEFT JOIN file_info r ON r.account_info_id = f.account_info_id AND r.parent_directory_id = 0"
             " WHERE f.file_info_id = ? LIMIT 1;",
             {fileInfoId}, &rows) == SQLITE_OK;
}

bool CSQLiteCom::getStorageWebdavUrl(std::string& url) {
  ResultRows rows;
  // Cleared first, so that a failure or a missing server row leaves no earlier address in the
  // caller's string.
  url.clear();
  if (execQuery("SELECT webdav_url FROM server_info_master WHERE type = 3 ORDER BY server_info_master_id LIMIT 1;",
                {}, &rows) != SQLITE_OK)
    return false;
  if (!rows.empty()) url = field(rows.front(), "webdav_url");
  return !rows.empty();
}

// Starts from the server's base address and appends what the server type calls for: the node name,
// the node name and root folder, or the root folder alone. On false, url may already hold the bare
// base address, so the result has to be checked.
bool CSQLiteCom::getServerUrl(AccountId accountInfoId, std::string& url) {
  ResultRows rows;
  if (execQuery("SELECT s.type, s.webdav_url, a.node_name, a.root_dir FROM account_info a"
                " JOIN server_info_master s ON s.server_info_master_id = a.server_info_master_id"
                " WHERE a.account_info_id = ?;",
                {accountInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const ResultRow& r = rows.front();
  url = field(r, "webdav_url");
  switch (toInt64(field(r, "type"))) {
    case kKindNode: url += field(r, "node_name"); break;
    case kKindSharedFolder: {
      // The root dir is stored with its closing "/" ("/photos/"); the file
      // paths appended to this URL begin with one.
      std::string root = field(r, "root_dir");
      while (!root.empty() && root.back() == '/') root.pop_back();
      url += field(r, "node_name") + UrlEncodeUtf8(root);
      break;
    }
    case kKindStorage: url += UrlEncodeUtf8(field(r, "root_dir")); break;
    default: return false;
  }
  return true;
}

bool CSQLiteCom::getServerUrlByFile(FileInfoId fileInfoId, std::string& url) {
  AccountId account = getAccountInfoIdOfFile(fileInfoId);
  return account != -1 && getServerUrl(account, url);
}

bool CSQLiteCom::updateStorageSize(const std::string& maxSize, const std::string& usedSize,
                                   const std::string& maxCount, const std::string& usedCount,
                                   AccountId accountInfoId) {
  // All four figures must be present and parse before the database is touched, so a partly
  // readable answer changes none of them.
  if (maxSize.empty() || usedSize.empty() || maxCount.empty() || usedCount.empty()) return false;
  std::int64_t max = 0, used = 0, maxC = 0, usedC = 0;
  if (!parseInt64(maxSize, max) || !parseInt64(usedSize, used) || !parseInt64(maxCount, maxC) ||
      !parseInt64(usedCount, usedC)) {
    STORE_LOG(LOG_STORE, "not a number: [%s] [%s] [%s] [%s].", maxSize.c_str(), usedSize.c_str(), maxCount.c_str(),
              usedCount.c_str());
    return false;
  }
  ResultRows rows;
  if (execQuery("SELECT max_storage_size, using_storage_size FROM account_info WHERE account_info_id = ?;",
                {accountInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const ResultRow& r = rows.front();
  // Saves the write when the used size equals the stored one. A stored maximum of 0, which
  // addAccount writes, forces the first write even if the used size is 0 on both sides.
  if (field(r, "max_storage_size") != "0" && toInt64(field(r, "using_storage_size")) == used) return true;
  return execQuery("UPDATE account_info SET max_storage_size = ?, using_storage_size = ?, max_directory_count = ?,"
                   " using_directory_count = ? WHERE account_info_id = ?;",
                   {max, used, maxC, usedC, accountInfoId}) == SQLITE_OK;
}

// Each output pointer may be null and is then skipped. Without an account for the letter none of
// them is written.
bool CSQLiteCom::getDiskFreeSpace(wchar_t driveLetter, std::uint64_t* freeBytesAvailable, std::uint64_t* totalBytes,
                                  std::uint64_t* totalFreeBytes) {
  ResultRows rows;
  if (execQuery("SELECT max_storage_size, using_storage_size FROM account_info WHERE drive_letter = ?;",
                {letterText(driveLetter)}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  std::uint64_t max = 0, used = 0;
  parseUInt64(field(rows.front(), "max_storage_size"), max);
  parseUInt64(field(rows.front(), "using_storage_size"), used);
  // A quota of 0 is treated as no limit: the total becomes the largest 64-bit value, and the free
  // space is that less the used size.
  if (max == 0) max = std::numeric_limits<std::uint64_t>::max();
  // A server that reports more in use than its quota leaves nothing free.
  std::uint64_t free = used > max ? 0 : max - used;
  // Both free figures get the same value: a quota of 100 with 30 in use gives 70 for each.
  if (freeBytesAvailable) *freeBytesAvailable = free;
  if (totalBytes) *totalBytes = max;
  if (totalFreeBytes) *totalFreeBytes = free;
  return true;
}

// Always sets a name: "Disk" when the query fails or the letter has no account. An account with an
// empty display name yields an empty name, not "Disk".
void CSQLiteCom::getVolumeName(wchar_t driveLetter, std::wstring& name) {
  ResultRows rows;
  if (execQuery("SELECT display_name FROM account_info WHERE drive_letter = ?;", {letterText(driveLetter)},
                &rows) != SQLITE_OK ||
      rows.empty()) {
    name = L"Disk";
    return;
  }
  name = fromUtf8(field(rows.front(), "display_name"));
}

}  // namespace tarnhold
