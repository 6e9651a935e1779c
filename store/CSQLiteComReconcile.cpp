// The server listing reconciliation: every entry of a folder listing is
// matched with its local record (by server file id, or by path when the id
// is new) and the record brought up to date.
//
// Invariants:
// 1. A record with any cache entry not in N (local work in flight) is never
//    changed by a listing; the next listing picks the change up.
// 2. Account roots (server ids beginning with "A") are updated but never
//    moved, renamed, or marked deleted or restored.
// 3. A name from the server that the drive cannot serve (the name rule of
//    common/NameRule.h: empty, "." or "..", a control character or one the
//    drive refuses, longer than a file name may be) is never stored.
#include <set>

#include "common/Log.h"
#include "common/NameRule.h"
#include "common/PlainServerIds.h"
#include "common/TextConv.h"
#include "platform/shellnotify/ShellNotify.h"
#include "store/CSQLiteCom.h"
#include "common/HttpDate.h"

namespace tarnhold {
namespace {

constexpr const char* kFnUpdate = "CSQLiteCom::updateFileInfoAfterPropfind";
constexpr const char* kFnGet = "CSQLiteCom::getFileInfoFromServerFileId";

bool isRootId(const std::string& id) { return !id.empty() && id[0] == 'A'; }

// The account's own root: an "A" id listed at the root path. A node lists
// the roots of its shared folders among its children with "A" ids too;
// inside the node's tree they are folders like any other.
bool isAccountRoot(const std::string& id, const std::wstring& listingPath) {
  return isRootId(id) && listingPath == L"/root/";
}

std::int64_t toInt64(const std::string& text) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(text, &used);
    return used == text.size() ? v : 0;
  } catch (...) {
    return 0;
  }
}

// The listing path without trailing separators ("/root/docs/" is the
// folder "docs"); "/root/" stays as it is.
std::wstring trimListingPath(const std::wstring& path) {
  std::wstring p = path;
  while (p.size() > 6 && p.back() == L'/') p.pop_back();
  return p;
}

std::wstring lastComponent(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}


// The drive path of a sibling: the folder part of path plus name.
std::wstring siblingPath(const std::wstring& drivePath, const std::wstring& name) {
  std::size_t slash = drivePath.rfind(L'\\');
  return (slash == std::wstring::npos ? drivePath + L"\\" : drivePath.substr(0, slash + 1)) + name;
}

}  // namespace

bool CSQLiteCom::convertLastModified(const std::string& lastModified, std::string& timeText) {
  // The entries of one listing mostly share a few times: the last text
  // read on this thread is not read again.
  thread_local std::string lastText, lastTime;
  thread_local bool lastOk = false, known = false;
  if (!known || lastModified != lastText) {
    lastOk = httpdate::convertLastModified(lastModified, lastTime);
    lastText = lastModified;
    known = true;
  }
  timeText = lastTime;
  return lastOk;
}

bool CSQLiteCom::getChildrenByServerId(FileInfoId folderId, std::map<std::string, ServerChild>& children) {
  children.clear();
  ResultRows rows;
  if (execQuery("SELECT file_info_id, server_file_id, latest_real_file_id, file_directory_flag FROM file_info "
                "WHERE parent_directory_id = ? AND server_file_id IS NOT NULL AND server_file_id <> '';",
                {folderId}, &rows) != 0)
    return false;
  for (const ResultRow& r : rows) {
    ServerChild c;
    c.fileInfoId = toInt64(r.at("file_info_id"));
    c.serverFileId = r.at("server_file_id");
    c.isDirectory = r.at("file_directory_flag") == "D";
    c.latestRealFileId = r.at("latest_real_file_id");
    children[c.serverFileId] = c;
  }
  return true;
}

int CSQLiteCom::getFileInfoFromServerFileId(FileInfoId& fileInfoId, const std::string& serverFileId,
                                            const std::string& updateCounter, const std::string& parentServerFileId,
                                            const std::wstring& path, AccountId accountInfoId, bool& wasDeleted,
                                            const std::string& opeSrc, const std::string& realFileId) {
  wasDeleted = false;
  ResultRows rows;
  if (execQuery("SELECT f.file_info_id AS file_info_id, f.parent_directory_id AS parent_directory_id, "
                "f.last_update_counter AS last_update_counter, f.file_name AS file_name, "
                "f.latest_real_file_id AS latest_real_file_id, f.file_directory_flag AS file_directory_flag, "
                "p.server_file_id AS parent_server_file_id FROM file_info f "
                "LEFT JOIN file_info p ON p.file_info_id = f.parent_directory_id"
                " WHERE f.server_file_id = ? AND f.account_info_id = ?;",
                {serverFileId, accountInfoId}, &rows) != 0)
    return -1;
  // Server ids are matched within the account: a node and a shared folder
  // of it list the same items with the same ids on two drives.
  const std::wstring listingPath = trimListingPath(path);
  const bool accountRoot = isAccountRoot(serverFileId, listingPath);
  if (rows.empty()) {
    FileInfoId found = 0, deletedId = 0;
    bool isDirectory = false;
    int r = getFileID(listingPath, accountInfoId, found, isDirectory, L'/', deletedId, true);
    fileInfoId = found;
    if (accountRoot) return r == 0 ? 0 : -1;
    if (r == 0) return 2;  // a local record of that name exists: left alone
    if (r == 1) return 1;  // fileInfoId is the parent folder
    return -1;
  }
  const ResultRow& rec = rows.front();
  fileInfoId = toInt64(rec.at("file_info_id"));
  if (accountRoot) return 0;

  const std::string localReal = rec.at("latest_real_file_id");
  // Local work on the record leaves it alone. A file being restored from the
  // recycle bin has none: its content was freed once its deletion was
  // settled, and an entry waiting for that content (W) only says it is to be
  // fetched again.
  ResultRows pending;
  if (execQuery(localReal == kRealFileRecycled
                    ? "SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state NOT IN ( 'N', 'W' ) LIMIT 1;"
                    : "SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state <> 'N' LIMIT 1;",
                {fileInfoId}, &pending) != 0)
    return -1;
  if (!pending.empty()) return 2;
  const bool isDirectory = rec.at("file_directory_flag") == "D";
  if (localReal.empty() && !isDirectory) return 2;  // a local file not yet uploaded
  if (localReal == kRealFileRecycled && realFileId == kRealFileDeleted) return 2;
  wasDeleted = localReal == kRealFileDeleted;

  const std::string& recordParentServerId = rec.at("parent_server_file_id");
  if (parentServerFileId != recordParentServerId && parentServerFileId != serverFileId) {
    std::wstring oldPath;
    getFilePath(fileInfoId, oldPath);
    if (execQuery("UPDATE file_info SET parent_directory_id = (SELECT file_info_id FROM file_info WHERE "
                  "server_file_id = ? AND account_info_id = ?) WHERE file_info_id = ?;",
                  {parentServerFileId, accountInfoId, fileInfoId}) != 0)
      return -1;
    CacheFileId entry = setOpeSrc(fileInfoId, opeSrc);
    if (entry != 0) setInsertNodeHistory(entry, L'A', false);
    std::wstring newPath;
    getFilePath(fileInfoId, newPath);
    if (!oldPath.empty()) shellNotify(ShellEvent::Delete, oldPath);
    if (!newPath.empty()) shellNotify(ShellEvent::UpdateItem, newPath);
  }

  const std::wstring newName = lastComponent(listingPath);
  // A deleted record that gave its name up to a new item keeps the name it
  // was given for that while the listing still shows it deleted.
  const bool parked = realFileId == kRealFileDeleted && rec.at("file_name").find('\\') != std::string::npos;
  if (newName != fromUtf8(rec.at("file_name")) && !parked) {
    if (!isServableName(newName)) {
      logRefusedName(LOG_STORE, kFnGet, toUtf8(newName));
      return -1;
    }
    std::wstring oldPath;
    getFilePath(fileInfoId, oldPath);
    if (!setFileName(newName, fileInfoId)) return -1;
    CacheFileId entry = setOpeSrc(fileInfoId, opeSrc);
    if (entry != 0) setInsertNodeHistory(entry, L'A', false);
    std::wstring newPath;
    getFilePath(fileInfoId, newPath);
    if (!newPath.empty()) shellNotify(ShellEvent::UpdateItem, newPath);
    if (!newPath.empty()) shellNotify(ShellEvent::Delete, siblingPath(newPath, fromUtf8(rec.at("file_name"))));
    (void)oldPath;
  }

  const std::int64_t respCounter = toInt64(updateCounter);
  const std::int64_t localCounter = toInt64(rec.at("last_update_counter"));
  writeLog(LOG_STORE, kFnGet,
           "compare UpdateCounter: fileInfoId = [%lld], respUpdateCounter = [%lld], localUpdateCounter = [%lld].",
           static_cast<long long>(fileInfoId), static_cast<long long>(respCounter),
           static_cast<long long>(localCounter));
  if (respCounter == localCounter && realFileId == localReal) return 2;
  return 0;
}

// A plain WebDAV server's items are named by their paths. A local record at
// the listed path whose id is not that one (made on the drive and sent
// without an id coming back, or moved, which changes the path) takes it,
// unless work on it is pending; the listing then goes on as for a known item.
void CSQLiteCom::adoptPlainRecord(const std::wstring& listingPath, AccountId accountInfoId,
                                  const std::string& serverFileId, bool isDirectory) {
  ResultRows rows;
  if (execQuery("SELECT file_info_id FROM file_info WHERE server_file_id = ?;", {serverFileId}, &rows) != 0 ||
      !rows.empty())
    return;
  FileInfoId found = 0, deletedId = 0;
  bool foundIsDirectory = false;
  if (getFileID(listingPath, accountInfoId, found, foundIsDirectory, L'/', deletedId, true) != 0 ||
      foundIsDirectory != isDirectory)
    return;
  if (execQuery("SELECT f.server_file_id, f.latest_real_file_id,"
                " (SELECT COUNT(*) FROM cache_file c WHERE c.file_info_id = f.file_info_id AND c.state <> 'N')"
                " AS pending FROM file_info f WHERE f.file_info_id = ?;",
                {found}, &rows) != 0 ||
      rows.empty())
    return;
  const ResultRow& rec = rows.front();
  const std::string current = rec.at("server_file_id");
  if (rec.at("pending") != "0" || (!current.empty() && !isPlainServerId(current))) return;
  const bool noVersion = !isDirectory && rec.at("latest_real_file_id").empty();
  writeLog(LOG_STORE, kFnUpdate, "adopt [%s] for fileInfoId = [%lld].", serverFileId.c_str(),
           static_cast<long long>(found));
  execQuery(noVersion ? "UPDATE file_info SET server_file_id = ?, latest_real_file_id = ? WHERE file_info_id = ?;"
                      : "UPDATE file_info SET server_file_id = ? WHERE file_info_id = ?;",
            noVersion ? SqlArgs{serverFileId, kPlainVersionUnknown, found}
                      : SqlArgs{serverFileId, found});
}

// A name deleted and made again (on this computer or another): the listing
// shows a new item, with an id never seen, at a name that only a deleted
// record holds. Left there, the deleted record would hide the new item for
// good. It takes the item, as a create on the drive revives it, so the
// update below treats it as restored with new content; when it cannot (jobs
// of its own still queued, or of the other kind) it gives the name up and
// the item gets a record of its own.
void CSQLiteCom::takeNameOfDeletedRecord(const std::wstring& listingPath, AccountId accountInfoId,
                                         const std::string& serverFileId, bool isDirectory) {
  ResultRows rows;
  if (execQuery("SELECT file_info_id FROM file_info WHERE server_file_id = ? AND account_info_id = ?;",
                {serverFileId, accountInfoId}, &rows) != 0 ||
      !rows.empty())
    return;
  FileInfoId folder = 0, deletedId = 0;
  bool foundIsDirectory = false;
  if (getFileID(listingPath, accountInfoId, folder, foundIsDirectory, L'/', deletedId, false) != 0 || deletedId == 0)
    return;
  if (execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state <> 'N' LIMIT 1;", {deletedId},
                &rows) != 0)
    return;
  if (rows.empty() && canRevive(deletedId, isDirectory)) {
    writeLog(LOG_STORE, kFnUpdate, "the deleted record takes [%s]: fileInfoId = [%lld].", serverFileId.c_str(),
             static_cast<long long>(deletedId));
    execQuery("UPDATE file_info SET server_file_id = ? WHERE file_info_id = ?;", {serverFileId, deletedId});
  } else {
    keepDeletedForItsJobs(deletedId, lastComponent(listingPath));
  }
}

bool CSQLiteCom::updateFileInfoAfterPropfind(const std::wstring& path, AccountId accountInfoId,
                                             const std::string& parentServerFileId, const std::string& serverFileId,
                                             const std::string& updateCounter, const std::string& realFileId,
                                             const std::string& fileSize, const std::string& lastModified,
                                             const std::string& opeSrc, bool isDirectory) {
  writeLog(LOG_STORE, kFnUpdate, "filePath=[%s], bNewIsDir=[%s].", toUtf8(path).c_str(),
           isDirectory ? "true" : "false");
  if (serverFileId.empty()) return false;  // nothing to match or store it by
  std::string timeText;
  if (!convertLastModified(lastModified, timeText))
    writeLog(LOG_STORE, kFnUpdate, "unreadable last modified [%s], the time is kept.", lastModified.c_str());
  const std::wstring listingPath = trimListingPath(path);
  const bool listedDeleted = realFileId == kRealFileDeleted;

  if (isPlainServerId(serverFileId) && !isRootId(serverFileId))
    adoptPlainRecord(listingPath, accountInfoId, serverFileId, isDirectory);
  if (!listedDeleted && !isRootId(serverFileId))
    takeNameOfDeletedRecord(listingPath, accountInfoId, serverFileId, isDirectory);
  FileInfoId id = 0;
  bool wasDeleted = false;
  int r = getFileInfoFromServerFileId(id, serverFileId, updateCounter, parentServerFileId, listingPath, accountInfoId,
                                      wasDeleted, opeSrc, realFileId);
  if (r == -1) return false;
  if (r == 2) return true;
  const bool isNew = r == 1;
  if (isNew) {
    const std::wstring name = lastComponent(listingPath);
    if (!isServableName(name)) {
      logRefusedName(LOG_STORE, kFnUpdate, toUtf8(name));
      return false;
    }
    if (timeText.empty()) {
      std::time_t now = std::time(nullptr);
      std::tm utc{};
      gmtime_r(&now, &utc);
      char buffer[32];
      std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
      timeText = buffer;
    }
    if (!insertFileInfo(id, accountInfoId, name, serverFileId, updateCounter, realFileId, fileSize, timeText,
                        isDirectory))
      return false;
  } else {
    if (!isAccountRoot(serverFileId, listingPath)) {
      ResultRows rows;
      if (execQuery("SELECT latest_real_file_id FROM file_info WHERE file_info_id = ?;", {id}, &rows) != 0 ||
          rows.empty())
        return false;
      const std::string localReal = rows.front().at("latest_real_file_id");
      if (localReal != kRealFileDeleted && listedDeleted) {
        CacheFileId entry = setOpeSrc(id, opeSrc);
        if (entry != 0) setInsertNodeHistory(entry, L'B', false);
      } else if (isDirectory && localReal == kRealFileDeleted && !listedDeleted) {
        CacheFileId entry = setOpeSrc(id, opeSrc);
        if (entry != 0) setInsertNodeHistory(entry, L'A', false);
      }
    }
    int rc = timeText.empty()
                 ? execQuery("UPDATE file_info SET server_file_id = ?, last_update_counter = ?, "
                             "latest_real_file_id = ?, file_size = ? WHERE file_info_id = ?;",
                             {serverFileId, toInt64(updateCounter), realFileId, toInt64(fileSize), id})
                 : execQuery("UPDATE file_info SET server_file_id = ?, last_update_counter = ?, "
                             "latest_real_file_id = ?, file_size = ?, update_datetime = ? WHERE file_info_id = ?;",
                             {serverFileId, toInt64(updateCounter), realFileId, toInt64(fileSize), timeText, id});
    if (rc != 0) return false;
  }

  std::wstring drivePath;
  getDrivePathOfAccount(accountInfoId, listingPath, drivePath);
  if (isDirectory) {
    // The listed folder's own entry: the listing being applied is that
    // refresh already.
    if (serverFileId != parentServerFileId) setPropFindState(id, opeSrc, listedDeleted);
  } else if (!listedDeleted && isNew) {
    // Its record was made just now (to be cached, as every new record), with
    // the listed values in both databases: its entry in one statement.
    std::int64_t counter = toInt64(updateCounter), size = toInt64(fileSize);
    if (addListedFileEntry(id, accountInfoId, lastComponent(listingPath), realFileId, counter, size,
                           fileSize == "0", timeText, opeSrc, drivePath) == 0)
      return false;
  } else if (!listedDeleted) {
    ResultRows rows;
    if (execQuery("SELECT cache_flag FROM file_info WHERE file_info_id = ?;", {id}, &rows) != 0 || rows.empty())
      return false;
    if (rows.front().at("cache_flag") == "A") {
      CacheFileId entry = 0;
      if (!createNewCache(id, &entry, opeSrc) || entry == 0) return false;
      if (!syncCacheRealFileId(entry, id)) return false;
      // An empty file needs no GET: its entry is complete at once.
      bool empty = fileSize == "0" && completeEmptyDownload(entry, false, drivePath.empty() ? nullptr : &drivePath);
      if (!empty && !(drivePath.empty() ? setCacheFileState(entry, State::D)
                                        : setCacheFileState(entry, State::D, drivePath)))
        return false;
    }
  }

  if (!drivePath.empty()) {
    if (listedDeleted) {
      shellNotify(ShellEvent::Delete, drivePath);
    } else if (isNew || wasDeleted) {
      writeLog(LOG_STORE, kFnUpdate, "SHChangeNotify(SHCNE_UPDATEITEM) file name=[%s].", toUtf8(drivePath).c_str());
      shellNotify(ShellEvent::UpdateItem, drivePath);
    } else {
      // New content of a known file (programs must not read the old pages),
      // or a folder's new time: nothing else tells the kernel's caches.
      shellNotify(ShellEvent::UpdateItem, drivePath);
    }
  }
  return true;
}

}  // namespace tarnhold
