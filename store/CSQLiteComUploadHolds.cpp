// Uploads held back while a file is open for writing or was just closed
// under a temporary-looking name, the workers' claim of a job, and the
// settlement of a record whose jobs never started: removed or renamed
// before its upload began, a file is never sent as it was.
#include <sqlite3.h>
#include <unistd.h>

#include "common/Log.h"

#include "store/CSQLiteCom.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

namespace {
// Long enough for a program to remove its lock or swap file, short enough
// that a file kept under such a name reaches the service soon.
constexpr std::chrono::seconds kTemporaryNameHold{5};
}  // namespace

void CSQLiteCom::noteWriterOpened(FileInfoId fileInfoId) { mUploadHolds.writerOpened(fileInfoId); }

void CSQLiteCom::noteWriterClosed(FileInfoId fileInfoId) {
  std::uint64_t before = mUploadHolds.generation();
  mUploadHolds.writerClosed(fileInfoId);
  if (mUploadHolds.generation() != before) wakeSignal(uploadSignal);
}

void CSQLiteCom::noteContentOpened(const std::string& contentPath) { mUploadHolds.contentOpened(contentPath); }

void CSQLiteCom::noteContentClosed(const std::string& contentPath) {
  std::uint64_t before = mUploadHolds.generation();
  mUploadHolds.contentClosed(contentPath);
  if (mUploadHolds.generation() != before) wakeSignal(uploadSignal);
}

void CSQLiteCom::holdTemporaryUpload(FileInfoId fileInfoId) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld], %lld s.", static_cast<long long>(fileInfoId),
            static_cast<long long>(kTemporaryNameHold.count()));
  mUploadHolds.holdFor(fileInfoId, kTemporaryNameHold);
}

bool CSQLiteCom::claimUpload(CacheFileId cacheFileId, std::string* targetUrl, std::string* localPath) {
  std::lock_guard<std::mutex> guard(mSettleLock);
  ResultRows rows;
  if (execQuery("SELECT c.file_info_id, c.state, IFNULL(c.option_text, '') AS local_path,"
                " IFNULL(c.option_text2, '') AS url FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
                " WHERE c.cache_file_id = ?;",
                {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty() || field(rows.front(), "state") != "U") {
    STORE_LOG(LOG_STORE, "cacheFileId = [%lld] is no longer queued.", static_cast<long long>(cacheFileId));
    return false;
  }
  std::string contentPath;
  getCacheFileLocalPath(cacheFileId, contentPath);
  if (mUploadHolds.isHeld(toInt64(field(rows.front(), "file_info_id")), contentPath)) {
    STORE_LOG(LOG_STORE, "cacheFileId = [%lld] is held (open for writing).", static_cast<long long>(cacheFileId));
    return false;
  }
  mUploadHolds.claim(cacheFileId);
  if (targetUrl) *targetUrl = field(rows.front(), "url");
  if (localPath) *localPath = field(rows.front(), "local_path");
  return true;
}

bool CSQLiteCom::jobsUnstartedLocked(FileInfoId fileInfoId, bool& hasServerId, bool& isFolder) {
  ResultRows record;
  if (execQuery("SELECT server_file_id, file_directory_flag, parent_directory_id FROM file_info"
                " WHERE file_info_id = ?;",
                {fileInfoId}, &record) != SQLITE_OK ||
      record.empty())
    return false;
  hasServerId = !field(record.front(), "server_file_id").empty();
  isFolder = field(record.front(), "file_directory_flag") == "D";
  if (hasServerId || field(record.front(), "parent_directory_id") == "0") return false;
  ResultRows entries;
  if (execQuery("SELECT cache_file_id, state, done_size, IFNULL(real_file_id, '') AS real_id FROM cache_file"
                " WHERE file_info_id = ?;",
                {fileInfoId}, &entries) != SQLITE_OK)
    return false;
  for (const ResultRow& e : entries) {
    const CacheFileId id = toInt64(field(e, "cache_file_id"));
    // Claimed, an upload may be on its way or done (its entry already back
    // in N while the record's server id is still being written).
    if (mUploadHolds.claimed(id)) return false;
    const std::string state = field(e, "state");
    if (state != "U" && state != "S" && state != "M" && state != "R") continue;
    // Queued before this start, a job may have been sent without its
    // answer arriving.
    if (id <= mCacheIdAtOpen.load()) return false;
    if (toInt64(field(e, "done_size")) != 0 || !field(e, "real_id").empty()) return false;
  }
  return true;
}

bool CSQLiteCom::settleUnsentRecord(FileInfoId fileInfoId) {
  std::lock_guard<std::mutex> guard(mSettleLock);
  bool hasServerId = false, isFolder = false;
  if (!jobsUnstartedLocked(fileInfoId, hasServerId, isFolder)) return false;
  if (isFolder) {
    ResultRows children;
    if (execQuery("SELECT file_info_id FROM file_info WHERE parent_directory_id = ? LIMIT 1;", {fileInfoId},
                  &children) != SQLITE_OK ||
        !children.empty())
      return false;
  }
  ResultRows entries;
  if (execQuery("SELECT cache_file_id, state FROM cache_file WHERE file_info_id = ?;", {fileInfoId}, &entries) !=
      SQLITE_OK)
    return false;
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld] never reached the server: removed with its %d entries, nothing sent.",
            static_cast<long long>(fileInfoId), static_cast<int>(entries.size()));
  std::vector<std::string> contentPaths;
  for (const ResultRow& e : entries) {
    std::string path;
    if (getCacheFileLocalPath(toInt64(field(e, "cache_file_id")), path) &&
        path.compare(0, cacheDir().size(), cacheDir()) == 0)
      contentPaths.push_back(path);
  }
  // The record goes first: a crash in between leaves entries without a
  // record, which the clean-up pass removes, never a job for a removed file.
  if (deleteLocalFile(fileInfoId, false) != 0) {
    // The disk that holds the database is full (the file removed may be what
    // filled it): its content, the only copy of a file the user removed, is
    // given up first, then the removal is written again.
    freeUnusedContent(fileInfoId, contentPaths);
    if (deleteLocalFile(fileInfoId, false) != 0) return false;
  }
  for (const ResultRow& e : entries) {
    const CacheFileId id = toInt64(field(e, "cache_file_id"));
    const std::string state = field(e, "state");
    if (state == "U" || state == "S" || state == "M" || state == "R") notifyTransferMonitor(id, 0, State::N);
    deleteLocalCacheFile(id);
  }
  // Its space comes back now (a handle still open keeps reading and writing
  // its file).
  freeUnusedContent(fileInfoId, contentPaths);
  return true;
}

void CSQLiteCom::freeUnusedContent(FileInfoId settled, const std::vector<std::string>& contentPaths) {
  for (const std::string& path : contentPaths) {
    // Kept when another record's entry took the content over (a rename of
    // a file still open).
    ResultRows users;
    if (execQuery("SELECT c.cache_file_id FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
                  " WHERE c.option_text = ? AND c.file_info_id <> ? LIMIT 1;",
                  {path, settled}, &users) != SQLITE_OK ||
        !users.empty())
      continue;
    if (::unlink(path.c_str()) == 0) writeLog(LOG_CACHE_FILE, "CSQLiteCom::freeUnusedContent", "::DeleteFile(%s).", path.c_str());
  }
}

bool CSQLiteCom::retargetUnsentUpload(FileInfoId fileInfoId, const std::string& newUrl) {
  std::lock_guard<std::mutex> guard(mSettleLock);
  bool hasServerId = false, isFolder = false;
  // A folder's jobs name the paths of everything below it: it moves on the
  // service once it is there.
  if (!jobsUnstartedLocked(fileInfoId, hasServerId, isFolder) || isFolder) return false;
  ResultRows uploads;
  if (execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state IN ('U','S');", {fileInfoId},
                &uploads) != SQLITE_OK ||
      uploads.empty())
    return false;
  for (const ResultRow& u : uploads)
    if (execQuery("UPDATE cache_file SET option_text2 = ? WHERE cache_file_id = ?;",
                  {newUrl, toInt64(field(u, "cache_file_id"))}) != SQLITE_OK)
      return false;
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld] renamed before its upload: sent to %s.",
            static_cast<long long>(fileInfoId), newUrl.c_str());
  return true;
}

}  // namespace tarnhold
