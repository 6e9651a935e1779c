// Pinned trees: records whose content is kept available offline.
//
// A pin is a row of pinned_tree naming a record. Everything below a pinned
// folder belongs to it, whatever arrives later, so the tree is found each
// time by walking the children (one indexed step per level in the memory
// database). The disk file gets the table with the first pin: a file that
// never had one keeps the schema's seven tables.
#include <sqlite3.h>
#include <unistd.h>

#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

namespace {

// A record that is still there for the user: not deleted, not on its way
// to deletion, not in the recycle bin.
constexpr const char* kLive = "IFNULL(f.latest_real_file_id, '') NOT IN ( 'Deleted', 'WaitCompDel', 'Recycled' )";

// The records of pinned trees: the pinned ones (all of them, or the one
// bound as the first value) and their live descendants.
std::string treeOf(bool onePin) {
  return std::string("WITH RECURSIVE tree(id) AS ( SELECT file_info_id FROM pinned_tree") +
         (onePin ? " WHERE file_info_id = ?" : "") +
         " UNION SELECT f.file_info_id FROM file_info f JOIN tree t ON f.parent_directory_id = t.id WHERE " + kLive +
         " ) ";
}

// The files of the tree whose content is not here, with the state of their
// newest entry (none, W, N or D), in the terms of getCacheFilePath: no entry
// yet, nothing downloaded, an older version than the record's, or a
// download on its way. Files written here and not uploaded (no server id,
// no content id) are here by definition.
std::string filesToFetchOf(bool onePin) {
  return treeOf(onePin) +
         "SELECT f.file_info_id, IFNULL(c.state, '') AS state FROM tree t"
         " JOIN file_info f ON f.file_info_id = t.id"
         " LEFT JOIN cache_file c ON c.cache_file_id = ( SELECT MAX(c2.cache_file_id) FROM cache_file c2"
         " WHERE c2.file_info_id = f.file_info_id AND c2.state IN ( 'W','N','D','U','C' ) )"
         " WHERE f.file_directory_flag = 'F' AND IFNULL(f.server_file_id, '') <> ''"
         " AND IFNULL(f.latest_real_file_id, '') NOT IN ( '', 'Deleted', 'WaitCompDel', 'Recycled' )"
         " AND ( ( c.cache_file_id IS NULL AND f.file_size > 0 ) OR c.state = 'D'"
         " OR ( c.state IN ( 'W','N' ) AND c.update_counter < f.last_update_counter )"
         " OR ( c.state = 'W' AND c.done_size = 0 AND c.file_size > 0 ) )";
}

}  // namespace

FileInfoId CSQLiteCom::pinnedAncestorOf(FileInfoId fileInfoId) {
  ResultRows rows;
  // Nearest first: the walk up numbers its steps.
  if (execQuery("WITH RECURSIVE up(id, depth) AS ( SELECT ?, 0"
                " UNION ALL SELECT f.parent_directory_id, up.depth + 1 FROM file_info f JOIN up ON f.file_info_id = up.id"
                " WHERE f.parent_directory_id <> 0 )"
                " SELECT p.file_info_id FROM up JOIN pinned_tree p ON p.file_info_id = up.id ORDER BY up.depth LIMIT 1;",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return 0;
  return toInt64(field(rows.front(), "file_info_id"));
}

int CSQLiteCom::pinTree(FileInfoId fileInfoId, FileInfoId* pinnedAncestor) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld].", static_cast<long long>(fileInfoId));
  if (pinnedAncestor) *pinnedAncestor = 0;
  ResultRows rows;
  if (execQuery(std::string("SELECT f.account_info_id FROM file_info f WHERE f.file_info_id = ? AND ") + kLive + ";",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return -1;
  if (FileInfoId above = pinnedAncestorOf(fileInfoId)) {
    if (pinnedAncestor) *pinnedAncestor = above;
    return 1;
  }
  // The disk file may not have the table yet (the memory database has).
  if (execQuery(kPinTableDeclaration) != SQLITE_OK) return -1;
  int rc = execQuery("INSERT INTO pinned_tree (file_info_id, account_info_id, pinned_datetime)"
                     " VALUES ( ?, ?, datetime() );",
                     {fileInfoId, toInt64(field(rows.front(), "account_info_id"))});
  if (rc != SQLITE_OK) return -1;
  // The running eviction thread looks through pins only while some exist:
  // the new one's content is fetched at once.
  if (CCacheEviction* running = CCacheEviction::active()) running->wake();
  return 0;
}

int CSQLiteCom::unpinTree(FileInfoId fileInfoId, FileInfoId* pinnedAncestor) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld].", static_cast<long long>(fileInfoId));
  if (pinnedAncestor) *pinnedAncestor = 0;
  ResultRows rows;
  if (execQuery("SELECT file_info_id FROM pinned_tree WHERE file_info_id = ?;", {fileInfoId}, &rows) != SQLITE_OK)
    return -1;
  if (rows.empty()) {
    FileInfoId above = pinnedAncestorOf(fileInfoId);
    if (pinnedAncestor) *pinnedAncestor = above;
    return above ? 2 : 1;
  }
  return execQuery("DELETE FROM pinned_tree WHERE file_info_id = ?;", {fileInfoId}) == SQLITE_OK ? 0 : -1;
}

bool CSQLiteCom::getPinnedTrees(std::vector<PinnedTree>& trees) {
  trees.clear();
  ResultRows rows;
  if (execQuery(std::string("SELECT p.file_info_id, p.account_info_id, p.pinned_datetime, f.file_directory_flag,"
                            " CASE WHEN f.file_info_id IS NOT NULL AND ") +
                    kLive +
                    " THEN 1 ELSE 0 END AS live FROM pinned_tree p"
                    " LEFT JOIN file_info f ON f.file_info_id = p.file_info_id ORDER BY p.file_info_id;",
                {}, &rows) != SQLITE_OK)
    return false;
  for (const ResultRow& r : rows) {
    PinnedTree t;
    t.fileInfoId = toInt64(field(r, "file_info_id"));
    t.accountInfoId = static_cast<AccountId>(toInt64(field(r, "account_info_id")));
    t.pinnedAt = field(r, "pinned_datetime");
    t.exists = field(r, "live") == "1";
    t.isDirectory = field(r, "file_directory_flag") == "D";
    if (t.exists) {
      if (!getFilePath(t.fileInfoId, t.drivePath)) t.drivePath.clear();
      ResultRows counts, fetch;
      if (execQuery(treeOf(true) + "SELECT COUNT(*) AS files FROM tree t JOIN file_info f ON f.file_info_id = t.id"
                                   " WHERE f.file_directory_flag = 'F';",
                    {t.fileInfoId}, &counts) != SQLITE_OK ||
          execQuery(filesToFetchOf(true) + ";", {t.fileInfoId}, &fetch) != SQLITE_OK)
        return false;
      t.files = static_cast<int>(counts.empty() ? 0 : toInt64(field(counts.front(), "files")));
      t.toDownload = static_cast<int>(fetch.size());
      for (const ResultRow& f : fetch) t.downloading += field(f, "state") == "D";
    }
    trees.push_back(std::move(t));
  }
  return true;
}

bool CSQLiteCom::getPinnedFileIds(std::unordered_set<FileInfoId>& ids) {
  ids.clear();
  ResultRows rows;
  if (execQuery(treeOf(false) + "SELECT id FROM tree;", {}, &rows) != SQLITE_OK) return false;
  for (const ResultRow& r : rows) ids.insert(toInt64(field(r, "id")));
  return true;
}

bool CSQLiteCom::getPinnedFilesToFetch(std::vector<FileInfoId>& ids, int& downloading, std::size_t limit) {
  ids.clear();
  downloading = 0;
  ResultRows rows;
  if (execQuery(filesToFetchOf(false) + " ORDER BY f.file_info_id;", {}, &rows) != SQLITE_OK) return false;
  for (const ResultRow& r : rows) {
    if (field(r, "state") == "D") {
      ++downloading;
    } else if (ids.size() < limit) {
      ids.push_back(toInt64(field(r, "file_info_id")));
    }
  }
  return true;
}

bool CSQLiteCom::queuePinnedDownload(FileInfoId fileInfoId) {
  // A file the drive has open is left to the drive: a program that opened
  // it to write it anew must not get a download into its file.
  if (isFileOpen(fileInfoId)) return false;
  CacheFileId id = 0;
  if (getCacheFilePath(fileInfoId, false, &id) != 1 || id == 0 || getCacheFileState(id) == State::D) return false;
  // As a read that finds the content missing: a stale partial file goes, the
  // entry asks for the record's current version.
  std::string path;
  if (!getCacheFileLocalPath(id, path)) path = cacheFilePathOf(id);
  if (::unlink(path.c_str()) == 0) writeLog(LOG_CACHE_FILE, "CSQLiteCom::queuePinnedDownload", "::DeleteFile(%s).", path.c_str());
  if (!syncCacheRealFileId(id, fileInfoId) || !setCacheFileState(id, State::D)) return false;
  // An open that began meanwhile may have taken the entry as empty content:
  // the download is taken back while nothing has been fetched.
  if (isFileOpen(fileInfoId)) {
    execQuery("UPDATE cache_file SET state = 'W' WHERE cache_file_id = ? AND state = 'D' AND done_size = 0;", {id});
    return false;
  }
  return true;
}

int CSQLiteCom::dropVanishedPins(std::vector<std::wstring>* dropped) {
  ResultRows rows;
  if (execQuery(std::string("SELECT p.file_info_id FROM pinned_tree p LEFT JOIN file_info f"
                            " ON f.file_info_id = p.file_info_id WHERE f.file_info_id IS NULL OR NOT ( ") +
                    kLive + " );",
                {}, &rows) != SQLITE_OK)
    return 0;
  int count = 0;
  for (const ResultRow& r : rows) {
    FileInfoId id = toInt64(field(r, "file_info_id"));
    std::wstring path;
    if (dropped) {
      getFilePath(id, path);
      dropped->push_back(path);
    }
    STORE_LOG(LOG_STORE, "the pinned record [%lld] %s is gone: its pin is removed.", static_cast<long long>(id),
              toUtf8(path).c_str());
    if (execQuery("DELETE FROM pinned_tree WHERE file_info_id = ?;", {id}) == SQLITE_OK) ++count;
  }
  return count;
}

}  // namespace tarnhold
