/*
 * Answers questions about drive paths and records with read-only database queries. A path is first
 * turned into an account by its drive letter, then walked name by name to a record id; the
 * sharing, transfer, pinning and refusal checks start from that id. The overlay mask combines
 * their answers, and the membership test and the choice of one overlay work on such a mask. Failed
 * queries become ordinary return values, so callers need no separate error path.
 */
#include "shellext/core/CStateLookup.h"

#include <cstdlib>

namespace tarnhold::shellext {
namespace {

// Accepts only text that is a number to its end: "12" gives 12, while "12x" and empty text give
// the fallback.
std::int64_t toInt64(const std::string& text, std::int64_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  return end && *end == '\0' ? v : fallback;
}

// An absent column reads as empty text. The result otherwise refers into the row, so it is valid
// only while that row lives.
const std::string& field(const ResultRow& row, const char* name) {
  static const std::string kEmpty;
  auto it = row.find(name);
  return it == row.end() ? kEmpty : it->second;
}

}  // namespace

// Gives -1 for a failed query, an unknown letter or an unreadable id, which resolvePath rejects
// along with 0.
AccountId CStateLookup::accountIdOfDrive(char letter) {
  std::vector<ResultRow> rows;
  if (mDb.query("SELECT account_info_id FROM account_info WHERE drive_letter = ?;", {std::string(1, letter)}, &rows) !=
          SQLITE_OK ||
      rows.empty())
    return -1;
  return static_cast<AccountId>(toInt64(field(rows.front(), "account_info_id"), -1));
}

// Walks the path one name per turn. id is both input and output: it enters as the parent of the
// first name and becomes the parent for the next query after each match. For "\root\docs\a.txt"
// with id 0, root is sought under 0, docs under root's id and a.txt under docs' id. A name that
// isn't found ends the walk with false, leaving id at the last record matched. The flags are
// filled from the last record only.
bool CStateLookup::resolveRecord(AccountId account, const std::string& path, FileInfoId& id, bool* isDeleted,
                                 bool* isDir) {
  std::string rest = path;
  for (;;) {
    rest.erase(0, 1);  // the leading backslash
    std::size_t slash = rest.find('\\');
    std::string component = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    // A trailing backslash adds no name: "\root\" ends at root itself instead of seeking an empty
    // name below it.
    if (rest == "\\") rest.clear();
    std::vector<ResultRow> rows;
    // Bound, not formatted: a quote in a name is just a character of it.
    if (mDb.query("SELECT file_info_id, latest_real_file_id, file_directory_flag FROM file_info"
                  " WHERE file_name = ? AND parent_directory_id = ? AND account_info_id = ?;",
                  {component, id, static_cast<std::int64_t>(account)}, &rows) != SQLITE_OK ||
        rows.empty())
      return false;
    const ResultRow& row = rows.front();
    id = toInt64(field(row, "file_info_id"), 0);
    if (!rest.empty()) continue;
    if (isDeleted) *isDeleted = field(row, "latest_real_file_id") == kRealFileDeleted;
    if (isDir) *isDir = !field(row, "file_directory_flag").empty() && field(row, "file_directory_flag")[0] == 'D';
    return true;
  }
}

// Puts the account's root record in front of the path: "R:\docs" becomes "\root\docs" and the
// drive root "R:\" becomes "\root\". The walk starts at parent 0, the parent of root records.
bool CStateLookup::resolvePath(const std::string& itemPath, FileInfoId& id, bool* isDeleted, bool* isDir) {
  if (itemPath.empty()) return false;
  AccountId account = accountIdOfDrive(itemPath[0]);
  if (account < 1) return false;
  std::size_t slash = itemPath.find('\\');
  std::string below = slash == std::string::npos ? itemPath : itemPath.substr(slash);
  id = 0;
  return resolveRecord(account, "\\root" + below, id, isDeleted, isDir);
}

// Returns 1 for a shared record, 0 for one not shared and -1 when the path or its flag can't be
// read; overlaysOf calculates with the 0 and 1.
int CStateLookup::overlayLookup(const std::string& itemPath, FileInfoId& id, bool& isDeleted, bool& isDir) {
  if (!resolvePath(itemPath, id, &isDeleted, &isDir)) return -1;
  std::vector<ResultRow> rows;
  if (mDb.query("SELECT sharing_flag FROM file_info WHERE file_info_id = ?;", {id}, &rows) != SQLITE_OK ||
      rows.empty())
    return -1;
  const std::string& flag = field(rows.front(), "sharing_flag");
  return !flag.empty() && flag[0] == 'S' ? 1 : 0;
}

// Returns 1 while a transfer counts as pending, 0 when settled and -1 when the query fails.
int CStateLookup::transferBusy(FileInfoId id, bool isDir, bool isDeleted) {
  std::vector<ResultRow> rows;
  if (isDir) {
    // Only the direct children's entries count: not the folder's own, not
    // deeper descendants.
    if (mDb.query("SELECT state FROM cache_file WHERE file_info_id IN"
                  " ( SELECT file_info_id FROM file_info WHERE parent_directory_id = ? )"
                  " AND state IN ( 'P','C','U','D','M','S' ) ORDER BY update_counter DESC LIMIT 1;",
                  {id}, &rows) != SQLITE_OK)
      return -1;
    return rows.empty() ? 0 : 1;
  }
  if (mDb.query("SELECT state FROM cache_file WHERE file_info_id = ? ORDER BY update_counter DESC LIMIT 1;", {id},
                &rows) != SQLITE_OK)
    return -1;
  // No entry: a live file's content was never fetched, which counts as
  // pending; a deleted file's content is freed once its deletion is settled.
  if (rows.empty()) return isDeleted ? 0 : 1;
  return field(rows.front(), "state") == "N" ? 0 : 1;
}

bool CStateLookup::recordOfPath(const std::string& itemPath, FileInfoId& id) {
  return resolvePath(itemPath, id, nullptr, nullptr);
}

bool CStateLookup::isStorageDrive(const std::string& itemPath) {
  if (itemPath.empty()) return false;
  std::vector<ResultRow> rows;
  return mDb.query("SELECT si.type FROM server_info_master si, account_info ai WHERE ai.drive_letter = ?"
                   " AND si.type = 3 AND si.server_info_master_id = ai.server_info_master_id;",
                   {std::string(1, itemPath[0])}, &rows) == SQLITE_OK &&
         !rows.empty();
}

// True also when the query fails. The search covers the records of all accounts, not one drive.
bool CStateLookup::noDeletedRecords() {
  std::vector<ResultRow> rows;
  return !(mDb.query("SELECT file_info_id FROM file_info WHERE latest_real_file_id = 'Deleted' LIMIT 1;", {}, &rows) ==
               SQLITE_OK &&
           !rows.empty());
}

// A file qualifies when its newest cache entry, by id, is in one of three states and the file or a
// folder above it is pinned.
bool CStateLookup::keptOffline(FileInfoId id, bool isDir) {
  if (isDir) return false;
  std::vector<ResultRow> rows;
  if (mDb.query("SELECT state FROM cache_file WHERE file_info_id = ? ORDER BY cache_file_id DESC LIMIT 1;", {id},
                &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const std::string& state = field(rows.front(), "state");
  if (state != "N" && state != "U" && state != "S") return false;
  // state refers into rows, so it must not be read after this point.
  rows.clear();
  // The record and the folders above it, up to the account root. A client
  // that never pinned anything has no pinned_tree table: the query fails.
  return mDb.query("WITH RECURSIVE up(id) AS ( SELECT ? UNION ALL SELECT f.parent_directory_id FROM file_info f"
                   " JOIN up ON f.file_info_id = up.id WHERE f.parent_directory_id <> 0 )"
                   " SELECT file_info_id FROM pinned_tree WHERE file_info_id IN ( SELECT id FROM up ) LIMIT 1;",
                   {id}, &rows) == SQLITE_OK &&
         !rows.empty();
}

bool CStateLookup::uploadRefused(FileInfoId id, bool isDir) {
  if (isDir) return false;
  std::vector<ResultRow> rows;
  return mDb.query("SELECT state FROM cache_file WHERE file_info_id = ? ORDER BY cache_file_id DESC LIMIT 1;", {id},
                   &rows) == SQLITE_OK &&
         !rows.empty() && field(rows.front(), "state") == "S";
}

// The optional outputs are cleared first, so that every early return leaves them false.
unsigned CStateLookup::overlaysOf(const std::string& path, unsigned attributes, bool* keptOfflineOut,
                                  bool* refusedOut) {
  if (keptOfflineOut) *keptOfflineOut = false;
  if (refusedOut) *refusedOut = false;
  // Letters A to G are local disks: never looked up.
  if (path.empty() || static_cast<unsigned char>(path[0]) < 'H') return 0;
  // A drive root asked about without attributes gets nothing.
  if (attributes == 0 && path.size() == 3) return 0;
  FileInfoId id = 0;
  bool isDeleted = false, isDir = false;
  int r = overlayLookup(path, id, isDeleted, isDir);
  if (r < 0) return 0;
  unsigned mask = isDeleted ? 1u << kOverlayDeleted : 0u;
  int b = transferBusy(id, isDir, isDeleted);
  // The sum picks one bit from two answers: 0 or 1 for an unshared record, 3 or 4 for a shared
  // one. A shared file with a pending transfer has b = 1 and r = 1, hence bit 4. A failed transfer
  // query adds no bit but keeps the deleted one.
  if (b >= 0) mask |= 1u << (b + 3 * r);
  if (keptOfflineOut && !isDeleted) *keptOfflineOut = keptOffline(id, isDir);
  // State "S" is not "N", so a refused upload has b = 1 here; other results need no second query.
  if (refusedOut && !isDeleted && b == 1) *refusedOut = uploadRefused(id, isDir);
  return mask;
}

bool CStateLookup::isMemberOf(const std::string& path, unsigned attributes, int classIndex) {
  // Keeps the shift below within the known overlay bits.
  if (classIndex < 0 || classIndex >= kOverlayCount) return false;
  return (overlaysOf(path, attributes) >> classIndex) & 1u;
}

// Reduces a mask to one overlay. Deleted is tested first because overlaysOf can set it together
// with a transfer bit; an empty mask gives -1.
int primaryOverlay(unsigned mask) {
  if (mask & (1u << kOverlayDeleted)) return kOverlayDeleted;
  for (int k : {kOverlaySynced, kOverlayPending, kOverlayShared, kOverlaySharedPending})
    if (mask & (1u << k)) return k;
  return -1;
}

}  // namespace tarnhold::shellext
