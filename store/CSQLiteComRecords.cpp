// Record operations of the store: path resolution, creating, renaming,
// moving and deleting records, listings, attributes, times, sizes, paths,
// URLs and sharing marks.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "platform/shellnotify/ShellNotify.h"
#include "store/CSQLiteCom.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

namespace {

// Deepest folder nesting a record path may have; a longer parent chain can
// only be a loop in damaged data.
constexpr int kMaxDepth = 4096;

// An empty real file id is not hidden: a record made on the drive has none until its content is
// stored, and must still count as present. deleteTree uses this test to pass over children whose
// deletion is already under way.
bool isHiddenRealId(const std::string& realId) {
  return realId == kRealFileDeleted || realId == kRealFileWaitCompDel;
}

// The last component of a path (a trailing separator ignored).
std::wstring lastComponent(std::wstring path, wchar_t sep = L'\\') {
  while (path.size() > 1 && path.back() == sep) path.pop_back();
  // The loop above stops at one character, so a lone separator survives it and the result is
  // empty: "\docs\a.txt\" gives "a.txt", "\" gives "". createNewFile refuses that empty name.
  auto pos = path.rfind(sep);
  return pos == std::wstring::npos ? path : path.substr(pos + 1);
}

// Local time as 14 digits, for instance "20240131235959". It changes only once a second, so
// moveFileInner adds a counter to tell apart names made within the same second.
std::wstring localTimeStamp() {
  time_t now = time(nullptr);
  struct tm tmv {};
  localtime_r(&now, &tmv);
  wchar_t buf[32];
  wcsftime(buf, 32, L"%Y%m%d%H%M%S", &tmv);
  return buf;
}


}  // namespace

// ---- resolution -------------------------------------------------------------------

int CSQLiteCom::getFileID(const std::wstring& path, AccountId accountInfoId, FileInfoId& fileInfoId,
                          bool& isDirectory, wchar_t separator, FileInfoId& deletedId, bool includeDeleted) {
  return getFileIDRecursive(path, accountInfoId, fileInfoId, isDirectory, separator, deletedId, includeDeleted);
}

// One component per round (the recursion of the algorithm, unrolled).
int CSQLiteCom::getFileIDRecursive(const std::wstring& path, AccountId accountInfoId, FileInfoId& fileInfoId,
                                   bool& isDirectory, wchar_t separator, FileInfoId& deletedId,
                                   bool includeDeleted) {
  // fileInfoId is both the folder to start from (callers pass 0, the level above the account
  // roots) and the result. The answer is 0 when the path is found, 1 when only its last component
  // is missing (fileInfoId is then the folder it would go into), 2 when something on the way is
  // missing, hidden or not a folder, and -1 when a look-up fails or the path is too deep.
  std::wstring rest = path;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (!rest.empty() && rest[0] == separator) rest.erase(0, 1);
    auto next = rest.find(separator);
    std::wstring component = next == std::wstring::npos ? rest : rest.substr(0, next);
    rest = next == std::wstring::npos ? std::wstring() : rest.substr(next);
    // A single separator left over is a trailing one, so the component just cut off is the last:
    // "\root\docs\" ends at "docs" instead of looking for an empty name below it. The directory
    // mark set here lasts only when nothing is found, as a match overwrites it with the record's
    // own kind.
    if (rest.size() == 1 && rest[0] == separator) {
      rest.clear();
      isDirectory = true;
    }
    bool last = rest.empty();
    PathCache::Answer answer;
    if (lookupChild(accountInfoId, fileInfoId, component, answer) != SQLITE_OK) return -1;
    if (answer.fileInfoId == 0) return last ? 1 : 2;
    // A hidden record at the end of the path still returns 0, but fileInfoId stays at the parent
    // folder and deletedId names the record. With a deleted a.txt (id 12) in folder 3 the caller
    // gets 0, fileInfoId 3 and deletedId 12, so every caller passing includeDeleted as false has
    // to look at deletedId before using fileInfoId. The account root, looked up below 0, is exempt
    // from the hidden test.
    if (fileInfoId != 0 && !includeDeleted && answer.hidden) {
      if (!last) return 2;
      deletedId = answer.fileInfoId;
    } else {
      fileInfoId = answer.fileInfoId;
    }
    if (last) {
      isDirectory = answer.isDirectory;
      return 0;
    }
    // A file is never a folder on the way: nothing can be below it.
    if (!answer.isDirectory) return 2;
  }
  // Reached only by a path of more than kMaxDepth components, which is reported as an error and
  // not as a missing name.
  return -1;
}

int CSQLiteCom::getFileID(wchar_t driveLetter, const std::wstring& path, FileInfoId& fileInfoId, bool& isDirectory) {
  AccountId account = getAccountInfoId(driveLetter);
  if (account == -1) return -1;
  fileInfoId = 0;
  isDirectory = false;
  FileInfoId deletedId = 0;
  // Drive paths start below the account root, whose record is the component "root": "\docs" is
  // looked up as "\root\docs".
  int rc = getFileID(L"\\root" + path, account, fileInfoId, isDirectory, L'\\', deletedId, false);
  // Answer 1 with fileInfoId still 0 means that not even the root record exists. It is made the
  // first time the drive's top folder is asked for; any other path on such a drive gets 2, because
  // its first component is missing on the way.
  if (rc == 1 && path == L"\\" && fileInfoId == 0) {
    if (insertRootRecord(account) != SQLITE_OK) return -1;
    deletedId = 0;
    rc = getFileID(L"\\root\\", account, fileInfoId, isDirectory, L'\\', deletedId, false);
  }
  // For callers of this form a name held only by a deleted record is a free name. They get 1 with
  // fileInfoId at the parent folder, the same as for a name that was never there.
  if (rc == 0 && deletedId != 0) return 1;
  return rc;
}

// ---- creating -------------------------------------------------------------------------

bool CSQLiteCom::insertFileInfo(FileInfoId& fileInfoId, AccountId accountInfoId, const std::wstring& fileName,
                                const std::string& serverFileId, const std::string& updateCounter,
                                const std::string& realFileId, const std::string& fileSize,
                                const std::string& updateDatetime, bool isDirectory) {
  // fileInfoId comes in as the parent folder and goes out as the new record. On failure it keeps
  // the parent, so a caller must not take it for a new id unless the result is true.
  FileInfoId parent = fileInfoId;
  const char* flag = isDirectory ? "D" : "F";
  int attributes = isDirectory ? 16 : 128;
  int rc;
  std::int64_t rowId = 0;
  // A server id marks an item taken from a listing, stored with the server's counter, version,
  // size and time. Without one the record is a local creation: counter and size are 0, the time is
  // now, and the server id and real file id columns are not filled in. Other methods tell by that
  // lack of an id that the service does not know the item yet.
  if (!serverFileId.empty()) {
    std::int64_t counter = 0, size = 0;
    // An empty counter or size counts as 0, but text that is not a number refuses the whole record
    // before anything is written, so no row appears with a made-up value.
    if ((!updateCounter.empty() && !parseInt64(updateCounter, counter)) ||
        (!fileSize.empty() && !parseInt64(fileSize, size))) {
      STORE_LOG(LOG_STORE, "not a number: counter [%s], size [%s].", updateCounter.c_str(), fileSize.c_str());
      return false;
    }
    rc = execInsert(
        "INSERT INTO file_info (account_info_id, server_file_id, file_name, file_directory_flag,"
        " parent_directory_id, cache_flag, last_update_counter, latest_real_file_id, file_attributes, file_size,"
        " sharing_flag, synchronizing_flag, update_datetime)"
        " VALUES ( ?, ?, ?, ?, ?, 'A', ?, ?, ?, ?, 'D', 0, ? );",
        {accountInfoId, serverFileId, fileName, flag, parent, counter, realFileId, attributes, size,
         updateDatetime},
        rowId);
  } else {
    rc = execInsert(
        "INSERT INTO file_info (account_info_id, file_name, file_directory_flag, parent_directory_id, cache_flag,"
        " last_update_counter, file_attributes, file_size, sharing_flag, synchronizing_flag, update_datetime)"
        " VALUES ( ?, ?, ?, ?, 'A', 0, ?, 0, 'D', 0, datetime() );",
        {accountInfoId, fileName, flag, parent, attributes}, rowId);
  }
  // Id 0 is treated as a failure even when the statement succeeded, because 0 stands for the level
  // above the roots and can name no record.
  if (rc != SQLITE_OK || rowId == 0) return false;
  fileInfoId = rowId;
  return true;
}

// A deleted record may take a new item of its name only when it is of the
// same kind and no upload, move or delete of it is still queued: a queued
// job reads the record as it is when it runs, so a folder's creation would
// be carried out as the upload of the file that took its place.
bool CSQLiteCom::canRevive(FileInfoId deletedId, bool isDirectory) {
  // When the query fails or the record is gone the answer is false, which sends callers to
  // keepDeletedForItsJobs and a separate record instead of reusing one whose jobs are unknown.
  ResultRows rows;
  if (execQuery("SELECT f.file_directory_flag,"
                " (SELECT count(*) FROM cache_file c WHERE c.file_info_id = f.file_info_id"
                "  AND c.state IN ('U','R','M','S')) AS pending"
                " FROM file_info f WHERE f.file_info_id = ?;",
                {deletedId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  return (field(rows.front(), "file_directory_flag") == "D") == isDirectory && field(rows.front(), "pending") == "0";
}

// The deleted record still has jobs on their way to the service (its
// upload, its delete), or was of the other kind: those jobs must run for it
// as it was. It gives up its name for one that no path can name (a name
// holding the separator); the jobs carry their URLs already.
bool CSQLiteCom::keepDeletedForItsJobs(FileInfoId deletedId, const std::wstring& name) {
  STORE_LOG(LOG_STORE, "deleted record kept for its jobs: fileInfoId = [%lld].", static_cast<long long>(deletedId));
  // The id keeps two records that gave up the same name in one folder apart: "a.txt" with id 42
  // becomes "a.txt\42". The listing reconciliation recognises the backslash and leaves such a name
  // alone for as long as the server shows the item as deleted.
  return setFileName(name + L"\\" + std::to_wstring(deletedId), deletedId);
}

// Returns 0 when a record was made or revived and 1 when a live one already has the name, with
// fileInfoId set in both cases. It returns 2 when the folder it should go into is missing and -1
// on an error or an invalid path, and then fileInfoId is not to be used.
int CSQLiteCom::createNewFile(wchar_t driveLetter, const std::wstring& path, bool isDirectory,
                              FileInfoId& fileInfoId) {
  STORE_LOG(LOG_STORE, "srcFileName = [%s], driveLetter = [%c].", narrow(path).c_str(), static_cast<char>(driveLetter));
  // An empty component (two separators in a row) never names a record.
  if (path.empty() || path[0] != L'\\' || path.find(L"\\\\") != std::wstring::npos) {
    STORE_LOG(LOG_STORE, "invalid path [%s].", narrow(path).c_str());
    return -1;
  }
  AccountId account = getAccountInfoId(driveLetter);
  if (account == -1) return -1;
  // Held from the look-up to the insert, so that two creations of one name cannot both find it
  // free. Listings insert records without this lock, which is why a failed insert below is
  // followed by a second look-up.
  std::lock_guard<std::mutex> createGuard(mCreateLock);
  FileInfoId id = 0, deletedId = 0;
  bool isDir = false;
  int rc = getFileID(L"\\root" + path, account, id, isDir, L'\\', deletedId, false);
  if (rc == -1) return -1;
  if (rc == 2) return 2;
  if (rc == 0 && deletedId == 0) {
    fileInfoId = id;
    return 1;
  }
  if (rc == 0 && !canRevive(deletedId, isDirectory)) {
    // The new item gets a record of its own below.
    if (!keepDeletedForItsJobs(deletedId, lastComponent(path))) return -1;
    rc = 1;
  }
  if (rc == 0) {
    // Revive the deleted record under that name: it becomes a new, empty
    // local entry of the kind asked for.
    if (!setLatestRealFileId(deletedId, "", "")) return -1;
    if (execQuery("UPDATE file_info SET file_directory_flag = ?, file_attributes = ?, file_size = 0"
                  " WHERE file_info_id = ?;",
                  {isDirectory ? "D" : "F", isDirectory ? 16 : 128, deletedId}, nullptr, true) != SQLITE_OK)
      return -1;
    fileInfoId = deletedId;
    CacheFileId cacheId = 0;
    // Only a revived record gets a cache entry from this method; a record inserted further down is
    // left without one here.
    bool ok = createNewCache(fileInfoId, &cacheId, "");
    STORE_LOG(LOG_STORE, "called createNewCache(). fileInfoId = [%lld], lastCacheFileId = [%lld].",
              static_cast<long long>(fileInfoId), static_cast<long long>(cacheId));
    return ok ? 0 : -1;
  }
  // Not found: a new local record below the deepest folder found.
  std::wstring name = lastComponent(path);
  if (name.empty() || name == L"\\") return -1;
  // At this point id is the parent folder in both cases that lead here: a missing last component
  // leaves it there, and so does a match with a deleted record that has just given up its name.
  FileInfoId newId = id;
  if (!insertFileInfo(newId, account, name, "", "", "", "", "", isDirectory)) {
    // A listing may have inserted the name meanwhile.
    FileInfoId again = 0, againDeleted = 0;
    bool d = false;
    // Only a live record now holding the name turns the failed insert into "exists already" (1). A
    // deleted one, or still none, means that the insert failed for another reason.
    if (getFileID(L"\\root" + path, account, again, d, L'\\', againDeleted, false) == 0 && againDeleted == 0) {
      fileInfoId = again;
      return 1;
    }
    return -1;
  }
  fileInfoId = newId;
  return 0;
}

// ---- information and listings ------------------------------------------------------------

namespace {
// The live folders of a folder (a folder's link count is 2 and one for each).
constexpr const char* kSubfolderCondition =
    "file_directory_flag = 'D' AND IFNULL(latest_real_file_id, '') NOT IN ( 'Deleted', 'WaitCompDel' )";
}  // namespace

bool CSQLiteCom::getFileInformation(FileInfoId fileInfoId, StoreFileInformation& info) {
  std::string name;
  return getFileInformation(fileInfoId, info, name);
}

// Works from the record alone, so it also answers for a deleted record; hiding those is left to
// the path look-up. A failed count of subfolders leaves the number at 0 and does not fail the
// call.
bool CSQLiteCom::getFileInformation(FileInfoId fileInfoId, StoreFileInformation& info, std::string& name) {
  ResultRows rows;
  if (execQuery("SELECT file_attributes, file_size, update_datetime, file_directory_flag, file_name FROM file_info"
                " WHERE file_info_id = ?;",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty()) {
    STORE_LOG(LOG_STORE, "return false.");
    return false;
  }
  const ResultRow& r = rows.front();
  info.fileInfoId = fileInfoId;
  info.attributes = static_cast<std::uint32_t>(toInt64(field(r, "file_attributes")));
  info.fileSize = static_cast<std::uint64_t>(toInt64(field(r, "file_size")));
  info.creationTime = info.lastAccessTime = info.lastWriteTime = parseUtcDatetime(field(r, "update_datetime"));
  // The row holds a single time, which stands for creation, access and write alike. Times noted
  // through setFileTime or setAccessTime are laid over it, so this has to come after the
  // assignment above.
  mPreciseTimes.apply(fileInfoId, info);
  info.subfolders = 0;
  if (field(r, "file_directory_flag") == "D") {
    ResultRows count;
    if (execQuery(std::string("SELECT COUNT(*) AS n FROM file_info WHERE parent_directory_id = ? AND ") +
                      kSubfolderCondition + ";",
                  {fileInfoId}, &count) == SQLITE_OK &&
        !count.empty())
      info.subfolders = static_cast<std::uint32_t>(toInt64(field(count.front(), "n")));
  }
  name = field(r, "file_name");
  return true;
}

bool CSQLiteCom::getFileInformation(wchar_t driveLetter, const std::wstring& path, StoreFileInformation& info) {
  FileInfoId id = 0;
  bool isDir = false;
  // Only 0 will do: a name held by a deleted record gives 1 here and is reported as not found.
  if (getFileID(driveLetter, path, id, isDir) != 0) return false;
  std::string name;
  if (!getFileInformation(id, info, name)) return false;
  // Names are found whatever their case; one spelled otherwise than the
  // record is another name of the same file.
  info.otherCase = path != L"\\" && toUtf8(lastComponent(path)) != name;
  return true;
}

// Entries are appended to what the vector already holds. They are added only after the rows have
// been read without error, so on failure the caller's vector is unchanged.
bool CSQLiteCom::findFiles(wchar_t driveLetter, const std::wstring& path, std::vector<StoreFindEntry>& entries) {
  FileInfoId id = 0;
  bool isDir = false;
  if (getFileID(driveLetter, path, id, isDir) != 0) return false;
  // A folder may hold 100,000 entries, listed again at every readdir: the
  // rows are taken as they come (numbers and the time read in place, only
  // the name copied), and turned into entries once the database is free
  // again.
  struct Row {
    std::int64_t attributes, size, time, id;
    std::string name;
  };
  std::vector<Row> rows;
  // The text is fetched before its length because sqlite3_column_bytes then counts the bytes of
  // that same UTF-8 form. A NULL column reads as "" with length 0, which lets the comparisons
  // below run on a record without a real file id. The pointer lasts only until the statement moves
  // on, so whatever is kept has to be copied.
  auto text = [](sqlite3_stmt* stmt, int column, std::size_t& length) {
    const unsigned char* t = sqlite3_column_text(stmt, column);
    length = t ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)) : 0;
    return t ? reinterpret_cast<const char*>(t) : "";
  };
  // A number as toInt64 reads the column's text (the columns hold integers).
  auto number = [&](sqlite3_stmt* stmt, int column) -> std::int64_t {
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER) return sqlite3_column_int64(stmt, column);
    std::size_t length = 0;
    const char* t = text(stmt, column, length);
    return toInt64(std::string(t, length));
  };
  if (visitRows("SELECT file_attributes, file_size, update_datetime, latest_real_file_id, file_name, file_info_id"
                " FROM file_info WHERE parent_directory_id = ?;",
                {id}, [&](sqlite3_stmt* stmt) {
                  std::size_t length = 0;
                  const char* real = text(stmt, 3, length);
                  // The same test as isHiddenRealId, made on the text in place so that no string
                  // is built for each row. A NULL id compares as "" and the record is listed.
                  if (std::strcmp(real, kRealFileDeleted) == 0 || std::strcmp(real, kRealFileWaitCompDel) == 0) return;
                  const char* time = text(stmt, 2, length);
                  const std::int64_t seconds = parseUtcDatetime(time, length);
                  const char* name = text(stmt, 4, length);
                  // The column numbers follow the order of the SELECT above: 0 attributes, 1 size,
                  // 2 time, 3 real file id, 4 name, 5 record id. A change to that list has to be
                  // repeated here.
                  rows.push_back({number(stmt, 0), number(stmt, 1), seconds, sqlite3_column_int64(stmt, 5),
                                  std::string(name, length)});
                }) != SQLITE_OK)
    return false;
  // The folders among them, with their own folders counted in one statement.
  std::unordered_map<FileInfoId, std::uint32_t> subfolders;
  // A folder holding only files is spared the counting statement altogether.
  bool anyFolder = false;
  for (const Row& r : rows) anyFolder = anyFolder || (static_cast<std::uint32_t>(r.attributes) & kAttrDirectory);
  if (anyFolder) {
    ResultRows counts;
    // The result has a row only for those subfolders that have live folders of their own; the
    // others are missing from the map and keep the entry's initial count. If the statement fails,
    // the listing is still delivered, just without these counts.
    if (execQuery(std::string("SELECT parent_directory_id, COUNT(*) AS n FROM file_info WHERE parent_directory_id IN"
                              " ( SELECT file_info_id FROM file_info WHERE parent_directory_id = ?"
                              " AND file_directory_flag = 'D' ) AND ") +
                      kSubfolderCondition + " GROUP BY parent_directory_id;",
                  {id}, &counts) == SQLITE_OK)
      for (const ResultRow& c : counts)
        subfolders[toInt64(field(c, "parent_directory_id"))] = static_cast<std::uint32_t>(toInt64(field(c, "n")));
  }
  entries.reserve(entries.size() + rows.size());
  // Asked once before the loop, so a large listing does without a look-up per entry when no
  // precise time is known.
  const bool precise = !mPreciseTimes.empty();
  for (const Row& r : rows) {
    StoreFindEntry e;
    e.fileInfoId = r.id;
    e.attributes = static_cast<std::uint32_t>(r.attributes);
    e.fileSize = static_cast<std::uint64_t>(r.size);
    e.creationTime = e.lastAccessTime = e.lastWriteTime = r.time;
    if (precise) mPreciseTimes.apply(r.id, e);
    if (!subfolders.empty()) {
      auto it = subfolders.find(r.id);
      if (it != subfolders.end()) e.subfolders = it->second;
    }
    e.fileName = fromUtf8(r.name);
    entries.push_back(std::move(e));
  }
  return true;
}

// ---- attributes, times, sizes, names ---------------------------------------------------------

bool CSQLiteCom::setFileAttributes(wchar_t driveLetter, const std::wstring& path, std::uint32_t attributes) {
  FileInfoId id = 0;
  bool isDir = false;
  if (getFileID(driveLetter, path, id, isDir) != 0) return false;
  // A folder always keeps its folder bit (added once, never twice).
  if (isDir) attributes |= kAttrDirectory;
  return setFileAttributes(id, attributes);
}

bool CSQLiteCom::setFileAttributes(FileInfoId fileInfoId, std::uint32_t attributes) {
  return execQuery("UPDATE file_info SET file_attributes = ? WHERE file_info_id = ?;",
                   {static_cast<std::int64_t>(attributes), fileInfoId}) == SQLITE_OK;
}

// A time of 0 means "leave it as it is" and counts as success without touching the record.
bool CSQLiteCom::setFileTime(std::int64_t fileTime, FileInfoId fileInfoId) {
  if (fileTime == 0) return true;
  return execQuery("UPDATE file_info SET update_datetime = ? WHERE file_info_id = ?;",
                   {formatUtcDatetime(fileTime), fileInfoId}, nullptr, true) == SQLITE_OK;
}

// The precise time is noted only once the row has taken the whole seconds, so a failed update
// cannot leave the two contradicting each other.
bool CSQLiteCom::setFileTime(std::int64_t fileTime, std::uint32_t nanoseconds, FileInfoId fileInfoId) {
  if (fileTime == 0) return true;
  if (!setFileTime(fileTime, fileInfoId)) return false;
  mPreciseTimes.setWrite(fileInfoId, fileTime, nanoseconds);
  return true;
}

// The access time goes to the precise times alone. The row has one time column, update_datetime,
// and writing the access time there would change the write time shown for the file.
void CSQLiteCom::setAccessTime(FileInfoId fileInfoId, std::int64_t seconds, std::uint32_t nanoseconds) {
  mPreciseTimes.setAccess(fileInfoId, seconds, nanoseconds);
}

// Notes the precise time without writing to the row; the overload of setFileTime that takes
// nanoseconds does both.
void CSQLiteCom::notePreciseWriteTime(FileInfoId fileInfoId, std::int64_t seconds, std::uint32_t nanoseconds) {
  mPreciseTimes.setWrite(fileInfoId, seconds, nanoseconds);
}

// The parent is found by the statement itself. For an account root, whose parent is 0, no row
// matches and the call still succeeds.
bool CSQLiteCom::touchParentFolder(FileInfoId fileInfoId) {
  return execQuery("UPDATE file_info SET update_datetime = datetime() WHERE file_info_id ="
                   " (SELECT parent_directory_id FROM file_info WHERE file_info_id = ?);",
                   {fileInfoId}, nullptr, true) == SQLITE_OK;
}

// Updates the record first and the cache entry second, and leaves the entry alone when the first
// update fails. A writeTime of 0 stamps the record with the current time. The entry's done_size
// goes back to 0 together with the new size.
bool CSQLiteCom::setFileSize(CacheFileId cacheFileId, FileInfoId fileInfoId, std::uint64_t size,
                             std::int64_t writeTime) {
  auto s = static_cast<std::int64_t>(size);
  int rc = writeTime != 0
               ? execQuery("UPDATE file_info SET file_size = ?, update_datetime = ? WHERE file_info_id = ?;",
                           {s, formatUtcDatetime(writeTime), fileInfoId}, nullptr, true)
               : execQuery("UPDATE file_info SET file_size = ?, update_datetime = datetime() WHERE file_info_id = ?;",
                           {s, fileInfoId}, nullptr, true);
  if (rc != SQLITE_OK) return false;
  return execQuery("UPDATE cache_file SET file_size = ?, done_size = 0 WHERE cache_file_id = ?;", {s, cacheFileId},
                   nullptr, true) == SQLITE_OK;
}

// Stores the name exactly as given, without checking it. keepDeletedForItsJobs depends on that to
// store a name holding a separator, so a check for valid names belongs in the callers.
bool CSQLiteCom::setFileName(const std::wstring& fileName, FileInfoId fileInfoId) {
  STORE_LOG(LOG_STORE, "fileInfoId=[%lld], fileName=[%s].", static_cast<long long>(fileInfoId),
            narrow(fileName).c_str());
  return execQuery("UPDATE file_info SET file_name = ? WHERE file_info_id = ?;", {fileName, fileInfoId}) ==
         SQLITE_OK;
}

// ---- moving ---------------------------------------------------------------------------------

int CSQLiteCom::moveFile(const std::wstring& srcPath, const std::wstring& dstPath, wchar_t driveLetter,
                         bool replaceIfExisting, CacheFileId openCacheFileId) {
  // Returns 0 when moved, 1 when the destination exists and may not be replaced, -1 on an error or
  // a missing destination folder, -2 when the source is not found and -3 when a folder would end
  // up inside itself. The work is in moveFileInner, which calls itself to clear a name out of the
  // way.
  std::string s = narrow(srcPath), d = narrow(dstPath);
  STORE_LOG(LOG_STORE, "start, %s -> %s.", s.c_str(), d.c_str());
  int rc = moveFileInner(srcPath, dstPath, driveLetter, replaceIfExisting, openCacheFileId);
  if (rc == 0) STORE_LOG(LOG_STORE, "success, %s -> %s.", s.c_str(), d.c_str());
  return rc;
}

// openCacheFileId decides between two ways of moving. With an open, newly written file the
// destination gets a record of its own, the content is queued there as an upload (U) and the
// source is deleted. With 0 the stored record itself takes the new name and folder, and a move (M)
// is queued unless its unsent upload can simply be sent to the new name.
int CSQLiteCom::moveFileInner(const std::wstring& srcPath, const std::wstring& dstPath, wchar_t driveLetter,
                              bool replaceIfExisting, CacheFileId openCacheFileId) {
  std::string s = narrow(srcPath), d = narrow(dstPath);
  // 1. The source.
  AccountId account = getAccountInfoId(driveLetter);
  if (account == -1) return -1;
  FileInfoId srcId = 0, srcDeleted = 0;
  bool srcIsDir = false;
  int rc = getFileID(L"\\root" + srcPath, account, srcId, srcIsDir, L'\\', srcDeleted, false);
  if (rc != 0) {
    STORE_LOG(LOG_STORE, "srcFile's getFileID error, %s -> %s.", s.c_str(), d.c_str());
    return -2;
  }
  // 2. A source that matched only a deleted record.
  if (srcDeleted != 0) {
    // A deleted source is accepted only for the move of a stored record. Step 6 needs that when it
    // moves a deleted record aside to free its name; an open file can have no such source.
    if (openCacheFileId != 0) {
      STORE_LOG(LOG_STORE, "srcFile's getFileID error, %s -> %s.", s.c_str(), d.c_str());
      return -2;
    }
    srcId = srcDeleted;
  }
  std::string oldUrl;
  if (openCacheFileId == 0) {
    // The old URL has to be read now, because getFileUrl builds it from the names and parents as
    // they stand, and step 8 changes them.
    if (!getFileUrl(srcId, oldUrl)) {
      STORE_LOG(LOG_STORE, "getFileUrl error, %s -> %s.", s.c_str(), d.c_str());
      return -1;
    }
    STORE_LOG(LOG_STORE, "oldUrl=%s.", oldUrl.c_str());
  }
  // 3. The destination.
  FileInfoId dstId = 0, dstDeleted = 0;
  bool dstIsDir = false;
  int drc = getFileID(L"\\root" + dstPath, account, dstId, dstIsDir, L'\\', dstDeleted, false);
  // Names are matched without regard to case, so "\a.txt" to "\A.txt" finds the source itself as
  // its destination. Moving a path to exactly itself is kept out by the last condition and treated
  // as a name that exists.
  bool caseRename = drc == 0 && dstDeleted == 0 && dstId == srcId && srcPath != dstPath;
  if (drc == 0 && dstDeleted != 0 && !canRevive(dstDeleted, srcIsDir)) {
    // Not taken over by what is moved there: the name is free.
    if (!keepDeletedForItsJobs(dstDeleted, lastComponent(dstPath))) return -1;
    // dstId needs no change: on a match with a deleted record getFileID leaves it at the parent
    // folder, which is just what the free-name case expects.
    drc = 1;
    dstDeleted = 0;
  }
  // 4.
  if (drc == -1 || drc == 2) {
    STORE_LOG(LOG_STORE, "dstFile's getFileID error %d, %s -> %s.", drc, s.c_str(), d.c_str());
    return -1;
  }
  // A folder moved into its own subtree (the names compare without case, so
  // "d" -> "D/d" is one) would become its own ancestor and vanish from the
  // tree: refused before anything changes.
  bool sameRecord = drc == 0 && dstDeleted == 0 && dstId == srcId;
  // dstId is the destination's folder when the name is free and the existing record otherwise, and
  // either way the climb from it meets srcId if the target lies inside. For "\d" to "\d\e\x" it
  // goes from e to d and the move is refused. The same record is exempt, as a folder changing only
  // its case would find itself at the first step.
  if (srcIsDir && !sameRecord && isWithinFolder(dstId, srcId)) {
    STORE_LOG(LOG_STORE, "dstFile is inside srcFile, %s -> %s.", s.c_str(), d.c_str());
    return -3;
  }
  FileInfoId dstFolder = dstId;  // the destination's parent folder when the name is free
  FileInfoId dstRecord = 0;      // the record that becomes the destination (open files)
  if (drc == 1) {
    // 5. A free name.
    if (openCacheFileId != 0) {
      // Goes in as the destination folder and comes back as the id of the new record.
      FileInfoId newId = dstFolder;
      if (!insertFileInfo(newId, account, lastComponent(dstPath), "", "", "", "", "", srcIsDir)) {
        STORE_LOG(LOG_STORE, "execQuery error, %s -> %s, %s.", s.c_str(), d.c_str(), "insertFileInfo");
        return -1;
      }
      dstRecord = newId;
    }
  } else {
    // 6. The name exists.
    bool dstIsDeleted = dstDeleted != 0;
    if (!(dstIsDeleted || replaceIfExisting || caseRename)) {
      STORE_LOG(LOG_STORE, "dstFile's getFileID exist error %d, %s -> %s.", drc, s.c_str(), d.c_str());
      return 1;
    }
    if (openCacheFileId != 0) {
      // Even with replaceIfExisting a live file does not give way to a folder, nor a folder to a
      // file. Only a deleted record may change its kind.
      if (!caseRename && !dstIsDeleted && srcIsDir != dstIsDir) {
        STORE_LOG(LOG_STORE, "dstFile's getFileID exist error %d, %s -> %s.", drc, s.c_str(), d.c_str());
        return 1;
      }
      dstRecord = dstIsDeleted ? dstDeleted : dstId;
      if (!setLatestRealFileId(dstRecord, "")) {
        STORE_LOG(LOG_STORE, "execQuery error, %s -> %s, %s.", s.c_str(), d.c_str(), "setLatestRealFileId");
        return -1;
      }
      if (dstIsDeleted) {
        // The deleted record takes the kind of what is moved onto it.
        execQuery("UPDATE file_info SET file_directory_flag = ?, file_attributes = ? WHERE file_info_id = ?;",
                  {srcIsDir ? "D" : "F", srcIsDir ? 16 : 128, dstRecord}, nullptr, true);
      }
    } else if (dstIsDeleted) {
      STORE_LOG(LOG_STORE, "%s's dbvalDeleted is true.", d.c_str());
      std::wstring stamp = localTimeStamp();
      // The deleted record is moved to a name such as "\a.txt_20240131235959_(0)". An answer of 1
      // means that this name is taken too and the next number is tried; a negative answer ends the
      // whole move. The limit on n keeps the loop from running without end.
      for (int n = 0;; ++n) {
        std::wstring aside = dstPath + L"_" + stamp + L"_(" + std::to_wstring(n) + L")";
        STORE_LOG(LOG_STORE, "recursive, %s -> %s.", d.c_str(), narrow(aside).c_str());
        int r = moveFileInner(dstPath, aside, driveLetter, true, 0);
        STORE_LOG(LOG_STORE, "recursive return, %s -> %s.", d.c_str(), narrow(aside).c_str());
        if (r < 0) return r;
        if (r != 1) break;
        if (n > 10000) return -1;
      }
      dstFolder = 0;
      // Only the answer 1 shows that the name has really become free, and it also delivers the
      // destination's parent folder in again. Any other answer stops the move before the source
      // record is touched.
      FileInfoId again = 0, againDeleted = 0;
      bool d2 = false;
      // The name is free now; find the destination folder again.
      if (getFileID(L"\\root" + dstPath, account, again, d2, L'\\', againDeleted, false) != 1) {
        STORE_LOG(LOG_STORE, "dstFile's getFileID error %d, %s -> %s.", -1, s.c_str(), d.c_str());
        return -1;
      }
      dstFolder = again;
    } else if (!caseRename) {
      // replaceIfExisting onto a live record: a stored record is never
      // moved over another one.
      STORE_LOG(LOG_STORE, "dstFile's getFileID exist error %d, %s -> %s.", drc, s.c_str(), d.c_str());
      return 1;
    }
  }

  if (openCacheFileId != 0 && caseRename && !srcIsDir) {
    // A change of case of a file whose content is queued: the content is
    // already on its way, only the name changes. An upload not started yet
    // goes to the new name; one under way keeps the old name, and a move
    // after it gives the file its new one (without it the service keeps
    // the old name, and the next listing brings it back to the drive).
    std::string fromUrl, dstUrl;
    // The order matters because both URLs come from the record itself: fromUrl before the new name
    // is stored, dstUrl after it.
    if (!getFileUrl(dstRecord, fromUrl) || !setFileName(lastComponent(dstPath), dstRecord) ||
        !getFileUrl(dstRecord, dstUrl)) {
      STORE_LOG(LOG_STORE, "execQuery error, %s -> %s, %s.", s.c_str(), d.c_str(), "setFileName");
      return -1;
    }
    if (!retargetUnsentUpload(dstRecord, dstUrl)) {
      CacheFileId moveCache = 0;
      if (!createNewCache(dstRecord, &moveCache, "") || !setOptionText(moveCache, fromUrl, dstUrl) ||
          !setCacheFileState(moveCache, State::M)) {
        STORE_LOG(LOG_STORE, "setCacheFileState(M) error, %s -> %s.", s.c_str(), d.c_str());
        return -1;
      }
    }
    std::wstring letter(1, driveLetter);
    shellNotify(ShellEvent::UpdateItem, letter + L":" + dstPath);
    STORE_LOG(LOG_STORE, "success, %s -> %s.", s.c_str(), d.c_str());
    return 0;
  }
  if (openCacheFileId != 0) {
    // 7. An open, newly written file (or folder).
    CacheFileId newCache = 0;
    if (!createNewCache(dstRecord, &newCache, "")) {
      STORE_LOG(LOG_STORE, "createNewCache error, %s -> %s.", s.c_str(), d.c_str());
      return -1;
    }
    std::string contentPath;
    if (!srcIsDir) {
      // A folder has no content, so contentPath stays empty and its entry carries only the
      // destination URL.
      getCacheFileLocalPath(openCacheFileId, contentPath);
      // The content's own size: a file renamed before the clean-up of its
      // last write (still open, or released late) has not recorded it yet.
      StoreFileInformation info;
      struct stat st;
      // The size comes from the content file if it can be read, otherwise from the source record,
      // and is 0 if neither is available.
      std::uint64_t size = ::stat(contentPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size)
                           : getFileInformation(srcId, info)     ? info.fileSize
                                                                  : 0;
      setFileSize(newCache, dstRecord, size);
      if (caseRename) setFileName(lastComponent(dstPath), dstRecord);
    }
    std::string dstUrl;
    getFileUrl(dstRecord, dstUrl);
    // The two texts depend on the kind of job: an upload has the local content path and the target
    // URL, a move the old and the new URL, a delete an empty text and the URL.
    if (!setOptionText(newCache, contentPath, dstUrl)) {
      STORE_LOG(LOG_STORE, "setOptionText error, %s -> %s.", s.c_str(), d.c_str());
      return -1;
    }
    STORE_LOG(LOG_STORE, "%s: setOptionText(%s) done.", d.c_str(), contentPath.c_str());
    // A temporary-looking name is queued as any file (its content may be
    // the only copy), only later: removed soon, it is never sent.
    if (isTempFile(dstRecord, dstPath)) holdTemporaryUpload(dstRecord);
    // Comes after size, content path and URL, since the state U makes this a queued job and
    // everything the job needs has to be in place by then.
    if (!setCacheFileState(newCache, State::U)) {
      STORE_LOG(LOG_STORE, "setCacheFileState(U) error, %s -> %s.", s.c_str(), d.c_str());
      return -1;
    }
    // The source goes only after the upload is queued, so a failure up to here leaves the source
    // record in place. In a change of case, source and destination are one record, and deleting it
    // would remove the item just renamed.
    if (!caseRename) {
      if (!deleteFile(srcId)) {
        STORE_LOG(LOG_STORE, "deleteFile(srcFile) error, %s -> %s.", s.c_str(), d.c_str());
        return -1;
      }
    }
    std::wstring letter(1, driveLetter);
    shellNotify(ShellEvent::Delete, letter + L":" + srcPath);
    shellNotify(ShellEvent::UpdateItem, letter + L":" + dstPath);
    return 0;
  }

  // 8. A stored record.
  std::wstring newName = lastComponent(dstPath);
  STORE_LOG(LOG_STORE, "dFileName=%s.", narrow(newName).c_str());
  // One updated row moves a whole folder: paths and URLs are built by climbing the parents, so the
  // records below it need no change. A change of case leaves the parent column as it is.
  int urc = caseRename ? execQuery("UPDATE file_info   SET file_name = ? WHERE file_info_id = ?;", {newName, srcId})
                       : execQuery("UPDATE file_info   SET file_name = ?, parent_directory_id = ?"
                                   " WHERE file_info_id = ?;",
                                   {newName, dstFolder, srcId});
  if (urc != SQLITE_OK) {
    STORE_LOG(LOG_STORE, "execQuery error, %s -> %s, %s.", s.c_str(), d.c_str(), "UPDATE file_info");
    // A conflict with a constraint of the table is reported like an existing name. That also lets
    // the loop of step 6 go on to its next number.
    return urc == SQLITE_CONSTRAINT ? 1 : -1;
  }
  std::string newUrl;
  // Read after the update, so that it shows the new name and folder, as the counterpart of oldUrl
  // taken before it.
  getFileUrl(srcId, newUrl);
  STORE_LOG(LOG_STORE, "newUrl=%s.", newUrl.c_str());
  // A file not on the service yet, whose upload has not started: the
  // upload goes to the new name, no move follows it.
  if (!srcIsDir && retargetUnsentUpload(srcId, newUrl)) {
    STORE_LOG(LOG_STORE, "success, %s -> %s.", s.c_str(), d.c_str());
    return 0;
  }
  // Folders always come here, even new ones. The entry gets both URLs before it is set to M, so a
  // queued move is complete from the start.
  CacheFileId moveCache = 0;
  if (!createNewCache(srcId, &moveCache, "")) {
    STORE_LOG(LOG_STORE, "createNewCache error, %s -> %s.", s.c_str(), d.c_str());
    return -1;
  }
  if (!setOptionText(moveCache, oldUrl, newUrl)) {
    STORE_LOG(LOG_STORE, "setOptionText error, %s -> %s.", s.c_str(), d.c_str());
    return -1;
  }
  if (!setCacheFileState(moveCache, State::M)) {
    STORE_LOG(LOG_STORE, "setCacheFileState(M) error, %s -> %s.", s.c_str(), d.c_str());
    return -1;
  }
  return 0;
}

// The length is counted in UTF-16 units from the folder down, with one for each separator. A
// folder holding "docs" with "a.txt" in it gives 1 + 4 = 5 for docs and 5 + 1 + 5 = 11 for the
// file, so the result is 11. An empty folder gives 0, as does a failed query. Deleted records are
// counted like the others.
std::size_t CSQLiteCom::longestPathBelow(FileInfoId folder) {
  // Parents come before their children in the recursive query's order.
  ResultRows rows;
  // The conditions on equal ids keep a record that is its own parent from being followed. The row
  // limit ends the query if a longer loop exists in the data, since UNION ALL would otherwise go
  // round it for good.
  if (execQuery("WITH RECURSIVE below(id, parent, name) AS ("
                " SELECT file_info_id, parent_directory_id, file_name FROM file_info"
                "  WHERE parent_directory_id = ? AND file_info_id <> ?"
                " UNION ALL SELECT f.file_info_id, f.parent_directory_id, f.file_name"
                "  FROM file_info f JOIN below ON f.parent_directory_id = below.id"
                "  WHERE f.file_info_id <> f.parent_directory_id)"
                " SELECT id, parent, name FROM below LIMIT 1000000;",
                {folder, folder}, &rows) != SQLITE_OK)
    return 0;
  std::map<FileInfoId, std::size_t> length{{folder, 0}};
  std::size_t longest = 0;
  for (const ResultRow& row : rows) {
    auto parent = length.find(toInt64(field(row, "parent")));
    if (parent == length.end()) continue;
    std::size_t here = parent->second + 1 + utf16Length(fromUtf8(field(row, "name")));
    length[toInt64(field(row, "id"))] = here;
    longest = std::max(longest, here);
  }
  return longest;
}

// The folder itself counts as within ancestor. The climb ends with false at parent 0, at a record
// that cannot be read, or after kMaxDepth steps, so a loop among the parents cannot hang it.
bool CSQLiteCom::isWithinFolder(FileInfoId folder, FileInfoId ancestor) {
  FileInfoId id = folder;
  for (int depth = 0; depth < kMaxDepth && id != 0; ++depth) {
    if (id == ancestor) return true;
    ResultRows rows;
    if (execQuery("SELECT parent_directory_id FROM file_info WHERE file_info_id = ?;", {id}, &rows) != SQLITE_OK ||
        rows.empty())
      return false;
    id = toInt64(field(rows.front(), "parent_directory_id"));
  }
  return false;
}

// ---- deleting ----------------------------------------------------------------------------------

bool CSQLiteCom::deleteFile(FileInfoId fileInfoId) {
  // Removed before anything of it was sent (a tree extracted and removed
  // again, a lock file): nothing to delete on the service, and its queued
  // upload must never run.
  if (settleUnsentRecord(fileInfoId)) return true;
  CacheFileId cacheId = 0;
  if (!createNewCache(fileInfoId, &cacheId, "")) return false;
  std::string url;
  // The URL is stored with the job now, because the record may give up its name to a new item
  // before the delete is carried out.
  if (!getFileUrl(fileInfoId, url)) return false;
  if (!setOptionText(cacheId, "", url)) return false;
  if (!setCacheFileState(cacheId, State::R)) return false;
  // Marked last: if anything before this fails, the record stays visible and does not vanish from
  // the drive without a delete being queued.
  return setDeleted(fileInfoId);
}

// The row is kept as a mark of the deletion. Path look-ups report it through deletedId,
// createNewFile may revive it, and it goes for good only through deleteLocalFile or
// setWaitCompDel.
bool CSQLiteCom::setDeleted(FileInfoId fileInfoId) {
  STORE_LOG(LOG_STORE, "set Deleted: fileInfoId = [%lld].", static_cast<long long>(fileInfoId));
  return execQuery("UPDATE file_info SET latest_real_file_id = 'Deleted', update_datetime = datetime()"
                   " WHERE file_info_id = ?;",
                   {fileInfoId}) == SQLITE_OK;
}

// Returns 0 when the row is removed, 1 when it is kept because some cache entry is not in state N,
// and -1 on an error. Without checkPending the row goes at once, with no look at pending work and
// no notice to the shell.
int CSQLiteCom::deleteLocalFile(FileInfoId fileInfoId, bool checkPending) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld] is Deleting.", static_cast<long long>(fileInfoId));
  if (checkPending) {
    ResultRows rows;
    if (execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state <> 'N' LIMIT 1;",
                  {fileInfoId}, &rows) != SQLITE_OK)
      return -1;
    if (!rows.empty()) {
      STORE_LOG(LOG_STORE, "fileInfoId = [%lld] is NOT Deleted.", static_cast<long long>(fileInfoId));
      return 1;
    }
    STORE_LOG(LOG_STORE, "fileInfoId = [%lld] is Deleted.", static_cast<long long>(fileInfoId));
    // The path has to be built before the DELETE below, since it is read from the very row that is
    // about to go.
    std::wstring path;
    if (getFilePath(fileInfoId, path)) shellNotify(ShellEvent::Delete, path);
  }
  return execQuery("DELETE FROM file_info WHERE file_info_id = ?;", {fileInfoId}) == SQLITE_OK ? 0 : -1;
}

// Without recursive it acts on this one record whatever its state. With it the record itself is
// left alone and the children marked 'Deleted' are changed or removed, level by level. The descent
// goes through live folders as well, so a deleted file inside a live subfolder is reached too.
bool CSQLiteCom::setWaitCompDel(FileInfoId fileInfoId, bool recursive, bool remove) {
  if (!recursive) {
    if (remove) return execQuery("DELETE FROM file_info WHERE file_info_id = ?;", {fileInfoId}) == SQLITE_OK;
    return execQuery("UPDATE file_info SET latest_real_file_id = 'WaitCompDel' WHERE file_info_id = ?;",
                     {fileInfoId}) == SQLITE_OK;
  }
  // Child folders are listed before the deleted children go.
  ResultRows folders;
  if (execQuery("SELECT file_info_id FROM file_info WHERE parent_directory_id = ? AND file_directory_flag = 'D';",
                {fileInfoId}, &folders) != SQLITE_OK)
    return false;
  int rc = remove ? execQuery("DELETE FROM file_info WHERE parent_directory_id = ?"
                              " AND latest_real_file_id = 'Deleted';",
                              {fileInfoId})
                  : execQuery("UPDATE file_info SET latest_real_file_id = 'WaitCompDel'"
                              " WHERE parent_directory_id = ? AND latest_real_file_id = 'Deleted';",
                              {fileInfoId});
  if (rc != SQLITE_OK) return false;
  for (const ResultRow& r : folders)
    if (!setWaitCompDel(toInt64(field(r, "file_info_id")), true, remove)) return false;
  return true;
}

bool CSQLiteCom::deleteTree(const std::wstring& drivePath) {
  // The path needs a drive letter: "X:\docs" splits into X and "\docs", and a bare "X:" stands for
  // the drive's top folder.
  if (drivePath.size() < 2 || drivePath[1] != L':') return false;
  std::wstring path = drivePath.substr(2);
  if (path.empty()) path = L"\\";
  FileInfoId id = 0;
  bool isDir = false;
  if (getFileID(drivePath[0], path, id, isDir) != 0) return false;
  return deleteTree(id);
}

// Works from the bottom up: every live child is deleted with its own contents before the folder.
// The first failure ends the walk, and what was deleted until then stays deleted.
bool CSQLiteCom::deleteTree(FileInfoId fileInfoId) {
  ResultRows children;
  if (execQuery("SELECT file_info_id, latest_real_file_id FROM file_info WHERE parent_directory_id = ?;",
                {fileInfoId}, &children) != SQLITE_OK)
    return false;
  for (const ResultRow& r : children) {
    // A child already deleted has its delete job queued (or done).
    if (isHiddenRealId(field(r, "latest_real_file_id"))) continue;
    if (!deleteTree(toInt64(field(r, "file_info_id")))) return false;
  }
  return deleteFile(fileInfoId);
}

// Visits every folder below folderId, live or deleted, and reports the deleted items the service
// knows by an id; a folder's contents are reported before the folder. The prefix handed to the
// callback is the path of the folder holding the item. A callback that returns false ends the
// whole walk, and the caller cannot tell that from a failed query.
bool CSQLiteCom::walkDeletedFiles(FileInfoId folderId, const std::wstring& prefix,
                                  const DeletedFileCallback& callback, void* data) {
  ResultRows rows;
  if (execQuery("SELECT f.file_info_id, f.account_info_id, f.server_file_id, f.file_name, f.file_directory_flag,"
                " f.file_size, f.update_datetime, f.latest_real_file_id, a.drive_letter FROM file_info f"
                " LEFT JOIN account_info a ON a.account_info_id = f.account_info_id"
                " WHERE f.parent_directory_id = ?;",
                {folderId}, &rows) != SQLITE_OK)
    return false;
  for (ResultRow& r : rows) {
    std::string letter = field(r, "drive_letter");
    // Taken out of the row so that the callback sees only columns of the file record. The letter
    // is needed only to start the path at a root.
    r.erase("drive_letter");
    if (iequalsAscii(field(r, "file_directory_flag"), "D")) {
      // An account root adds its drive letter and not its own name: below folder 0 the path starts
      // as "X:", and a folder docs in it becomes "X:\docs".
      std::wstring sub = folderId == 0 ? (letter.empty() ? std::wstring() : fromUtf8(letter) + L":")
                                       : prefix + L"\\" + fromUtf8(field(r, "file_name"));
      if (!walkDeletedFiles(toInt64(field(r, "file_info_id")), sub, callback, data)) return false;
    }
    if (iequalsAscii(field(r, "latest_real_file_id"), kRealFileDeleted) && !field(r, "server_file_id").empty())
      if (callback && !callback(data, r, prefix)) return false;
  }
  return true;
}

// ---- look-ups ------------------------------------------------------------------------------------

bool CSQLiteCom::getRootList(ResultRows& rows) {
  // Parent 0 is what makes a record an account root, the same 0 from which path look-ups start.
  return execQuery("SELECT file_info_id, account_info_id, server_file_id FROM file_info"
                   " WHERE parent_directory_id = 0;",
                   {}, &rows) == SQLITE_OK;
}

// Deleted records without a server id do not count, as the service has nothing of them. A failed
// query also answers true.
bool CSQLiteCom::hasNoDeletedFiles() {
  ResultRows rows;
  if (execQuery("SELECT file_info_id FROM file_info WHERE latest_real_file_id = 'Deleted'"
                " AND server_file_id IS NOT NULL AND server_file_id <> '' LIMIT 1;",
                {}, &rows) != SQLITE_OK)
    return true;
  return rows.empty();
}

// The join needs an existing parent row, so an account root gives false, and both results are then
// left as they were.
bool CSQLiteCom::getParentInfo(const std::string& serverFileId, std::string& realFileId,
                               std::string& parentServerFileId) {
  ResultRows rows;
  if (execQuery("SELECT p.latest_real_file_id, p.server_file_id FROM file_info f"
                " JOIN file_info p ON p.file_info_id = f.parent_directory_id WHERE f.server_file_id = ?;",
                {serverFileId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  realFileId = field(rows.front(), "latest_real_file_id");
  parentServerFileId = field(rows.front(), "server_file_id");
  return true;
}

// Only children marked 'Deleted' are returned; those already set to 'WaitCompDel' are left out. An
// unknown id gives true with no rows.
bool CSQLiteCom::getDeletedChildren(const std::string& serverFileId, ResultRows& rows) {
  return execQuery("SELECT c.server_file_id, c.file_directory_flag FROM file_info c"
                   " JOIN file_info p ON p.file_info_id = c.parent_directory_id"
                   " WHERE p.server_file_id = ? AND c.latest_real_file_id = 'Deleted';",
                   {serverFileId}, &rows) == SQLITE_OK;
}

bool CSQLiteCom::getFileInfoIdByServerFileId(const std::string& serverFileId, FileInfoId& fileInfoId) {
  ResultRows rows;
  if (execQuery("SELECT file_info_id FROM file_info WHERE server_file_id = ?;", {serverFileId}, &rows) !=
          SQLITE_OK ||
      rows.empty())
    return false;
  fileInfoId = toInt64(field(rows.front(), "file_info_id"));
  return true;
}

// True means only that the record exists. The id of a record not yet on the service comes back
// empty, so callers test for that as well.
bool CSQLiteCom::getServerFileId(FileInfoId fileInfoId, std::string& serverFileId) {
  ResultRows rows;
  if (execQuery("SELECT server_file_id FROM file_info WHERE file_info_id = ?;", {fileInfoId}, &rows) !=
          SQLITE_OK ||
      rows.empty())
    return false;
  serverFileId = field(rows.front(), "server_file_id");
  return true;
}

// Climbs from the record to its root, putting each name in front of what is built so far. For
// a.txt in docs it holds "\a.txt", then "\docs\a.txt", and at the root, whose parent is 0, it
// stops without adding the root's own name. The root itself therefore gives an empty path.
bool CSQLiteCom::buildFilePath(FileInfoId fileInfoId, std::wstring& path, wchar_t separator) {
  std::wstring built;
  FileInfoId id = fileInfoId;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    ResultRows rows;
    if (execQuery("SELECT file_name, parent_directory_id FROM file_info WHERE file_info_id = ?;", {id}, &rows) !=
            SQLITE_OK ||
        rows.empty())
      return false;
    FileInfoId parent = toInt64(field(rows.front(), "parent_directory_id"));
    std::wstring name = fromUtf8(field(rows.front(), "file_name"));
    // A separator of 0 asks for the bare name of the record, and the climb ends at its first step.
    if (separator == 0) {
      path = name;
      return true;
    }
    if (parent == 0) {
      path = built;
      return true;
    }
    built = std::wstring(1, separator) + name + built;
    id = parent;
  }
  STORE_LOG(LOG_STORE, "the parents of fileInfoId = [%lld] form a loop.", static_cast<long long>(fileInfoId));
  return false;
}

bool CSQLiteCom::getFilePath(FileInfoId fileInfoId, std::wstring& path, std::string* oemId,
                             std::string* accountName, std::string* password) {
  ResultRows rows;
  // The password is read (and unprotected) only for a caller that wants it.
  const char* sql = password ? "SELECT a.drive_letter, a.oem_id, a.account_name, a.password FROM file_info f"
                               " JOIN account_info a ON a.account_info_id = f.account_info_id"
                               " WHERE f.file_info_id = ?;"
                             : "SELECT a.drive_letter, a.oem_id, a.account_name FROM file_info f"
                               " JOIN account_info a ON a.account_info_id = f.account_info_id"
                               " WHERE f.file_info_id = ?;";
  if (execQuery(sql, {fileInfoId}, &rows) != SQLITE_OK || rows.empty()) return false;
  std::wstring below;
  if (!buildFilePath(fileInfoId, below, L'\\')) return false;
  const ResultRow& r = rows.front();
  // The root's empty path becomes "X:\", while other records give for instance "X:\docs\a.txt".
  // The results are filled in only here at the end, so a failed call leaves them as they were.
  path = fromUtf8(field(r, "drive_letter")) + L":" + (below.empty() ? std::wstring(L"\\") : below);
  if (oemId) *oemId = field(r, "oem_id");
  if (accountName) *accountName = field(r, "account_name");
  if (password) *password = field(r, "password");
  return true;
}

bool CSQLiteCom::getFilePathByServerFileId(const std::string& serverFileId, std::wstring& path) {
  FileInfoId id = 0;
  return getFileInfoIdByServerFileId(serverFileId, id) && getFilePath(id, path);
}

// There is no return value: an empty path tells the caller that the account has no drive letter or
// could not be read.
void CSQLiteCom::getDrivePathOfAccount(AccountId accountInfoId, const std::wstring& listingPath,
                                       std::wstring& path) {
  path.clear();
  std::string letter;
  // The letter is read from the database without the lock. The generation taken together with the
  // first look-up shows afterwards whether the account data changed meanwhile; if it did, the
  // letter is used for this call but not remembered, so an outdated one cannot settle in the map.
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mAccountIdsMutex);
    auto it = mDriveLetters.find(accountInfoId);
    if (it != mDriveLetters.end()) letter = it->second;
    generation = mAccountIdsGeneration;
  }
  if (letter.empty()) {
    ResultRows rows;
    if (execQuery("SELECT drive_letter FROM account_info WHERE account_info_id = ?;", {accountInfoId}, &rows) !=
            SQLITE_OK ||
        rows.empty() || field(rows.front(), "drive_letter").empty())
      return;
    letter = field(rows.front(), "drive_letter");
    std::lock_guard<std::mutex> lock(mAccountIdsMutex);
    if (generation == mAccountIdsGeneration) mDriveLetters[accountInfoId] = letter;
  }
  // Five characters are the length of "/root": "/root/docs/a.txt" leaves "/docs/a.txt" and becomes
  // "X:\docs\a.txt". The root listing "/root/" loses its last separator as well and gives "X:",
  // without the backslash that getFilePath puts there.
  std::wstring below = listingPath.size() > 5 ? listingPath.substr(5) : std::wstring();
  for (wchar_t& c : below)
    if (c == L'/') c = L'\\';
  while (!below.empty() && below.back() == L'\\') below.pop_back();
  path = fromUtf8(letter) + L":" + below;
}

bool CSQLiteCom::getFileUrl(FileInfoId fileInfoId, std::string& url) {
  std::wstring path;
  return buildFilePath(fileInfoId, path, L'\\') && getFileUrl(fileInfoId, path, url);
}

// recordPath has to be a path as buildFilePath makes it, without drive letter or root name. Its
// separators become '/' before the encoding, so that the encoder already sees the path in URL
// form.
bool CSQLiteCom::getFileUrl(FileInfoId fileInfoId, const std::wstring& recordPath, std::string& url) {
  std::string base;
  if (!getServerUrlByFile(fileInfoId, base)) return false;
  std::wstring path = recordPath;
  for (wchar_t& c : path)
    if (c == L'\\') c = L'/';
  url = base + toUtf8(UrlEncode(path));
  return true;
}

bool CSQLiteCom::isTempFile(FileInfoId fileInfoId, const std::wstring& path) {
  STORE_LOG(LOG_STORE, "filename = %s", narrow(path).c_str());
  // An item with a server id is on the service already and is not treated as temporary, whatever
  // its name. An id of 0 leaves the decision to the name alone.
  if (fileInfoId != 0) {
    std::string serverId;
    if (getServerFileId(fileInfoId, serverId) && !serverId.empty()) return false;
  }
  std::wstring name = lastComponent(path);
  // A name beginning with "." is an ordinary file on Linux (.gitignore,
  // .bashrc), never a temporary one.
  if (name.size() >= 2 && name[0] == L'~') return true;
  auto dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  // The extension keeps its dot and only its ASCII letters are lowered, so "A.TMP" compares as
  // ".tmp".
  std::wstring ext = name.substr(dot);
  for (wchar_t& c : ext)
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
  STORE_LOG(LOG_STORE, "strFileName = %s", narrow(ext).c_str());
  if (ext == L".tmp" || ext == L".crdownload") return true;
  // Position 4 follows the dot and three characters: ".dwg#1" matches, while ".dwg" is too short
  // and ".html#" has the sign one place too late.
  return ext.size() > 4 && ext[4] == L'#';
}

// ---- sharing marks ----------------------------------------------------------------------------------

bool CSQLiteCom::setSharingFlag(bool shared, const std::string& serverFileId) {
  if (execQuery("UPDATE file_info SET sharing_flag = ? WHERE server_file_id = ?;", {shared ? "S" : "D", serverFileId}) !=
      SQLITE_OK)
    return false;
  // The mark is stored by now. If no path can be built, only the notice to the shell is left out,
  // and the call still succeeds.
  std::wstring path;
  if (getFilePathByServerFileId(serverFileId, path)) shellNotify(ShellEvent::UpdateItem, path);
  return true;
}

bool CSQLiteCom::syncSharingFlags(const std::vector<std::string>& sharedServerFileIds) {
  ResultRows rows;
  if (execQuery("SELECT server_file_id FROM file_info WHERE sharing_flag = 'S';", {}, &rows) != SQLITE_OK)
    return false;
  return applySharingFlags(sharedServerFileIds, rows);
}

bool CSQLiteCom::syncSharingFlags(const std::vector<std::string>& sharedServerFileIds,
                                  const std::vector<AccountId>& accounts) {
  // With no accounts there is nothing to compare, and accounts.front() below needs at least one
  // element.
  if (accounts.empty()) return true;
  // One question mark for each account, with its id bound at the same position: three accounts
  // give "?,?,?". Only items marked within these accounts become candidates for losing their mark.
  std::string marks = "?";
  SqlArgs args{accounts.front()};
  for (std::size_t i = 1; i < accounts.size(); ++i) {
    marks += ",?";
    args.push_back(accounts[i]);
  }
  ResultRows rows;
  if (execQuery("SELECT server_file_id FROM file_info WHERE sharing_flag = 'S' AND account_info_id IN (" + marks + ");",
                args, &rows) != SQLITE_OK)
    return false;
  return applySharingFlags(sharedServerFileIds, rows);
}

// Changes only what differs. With a and b marked and b and c wanted, c gets the mark, a loses it
// and b is not touched, so no needless notice goes to the shell.
bool CSQLiteCom::applySharingFlags(const std::vector<std::string>& sharedServerFileIds, const ResultRows& rows) {
  std::set<std::string> marked, wanted(sharedServerFileIds.begin(), sharedServerFileIds.end());
  for (const ResultRow& r : rows) marked.insert(field(r, "server_file_id"));
  bool inTransaction = false;
  auto change = [&](bool shared, const std::string& id) {
    // The transaction starts with the first real change, so a sync that finds everything in order
    // writes nothing. If it cannot be started, inTransaction stays false and the callers below do
    // not roll back what never began.
    if (!inTransaction) {
      if (beginTransaction() != SQLITE_OK) return false;
      inTransaction = true;
    }
    return setSharingFlag(shared, id);
  };
  for (const std::string& id : wanted) {
    // An empty id is skipped because it would match every record whose server id is an empty text.
    if (id.empty() || marked.count(id)) continue;
    if (!change(true, id)) {
      if (inTransaction) rollbackTransaction();
      return false;
    }
  }
  for (const std::string& id : marked) {
    if (wanted.count(id)) continue;
    if (!change(false, id)) {
      if (inTransaction) rollbackTransaction();
      return false;
    }
  }
  // A failed commit is rolled back explicitly, so that the connection is not left inside an open
  // transaction.
  if (inTransaction && commitTransaction() != SQLITE_OK) {
    rollbackTransaction();
    return false;
  }
  return true;
}

}  // namespace tarnhold
