// Node history, change tallies, the clean-up pass and the error files folder.
//
// The clean-up pass never removes what a drive may still be using:
//  1. A record that the drive reported open, or that has a cache entry in
//     state W created since this opening (a file that may be open for
//     writing on a drive), is not removed for a missing parent; the next
//     pass after it was closed and the entry left W (or after a restart,
//     when nothing can be open) removes it.
//  2. Records of deleted accounts are removed at once: an account's drive is
//     unmounted before the account is deleted.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/FrameMessages.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

namespace {

constexpr std::int64_t kClearDustIntervalMicros = 600000000;  // ten minutes
constexpr int kErrorFileMoveTries = 50;                         // 100 ms apart: five seconds

std::int64_t nowLocalMicros() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv {};
  time_t t = tv.tv_sec;
  localtime_r(&t, &tmv);
  return (static_cast<std::int64_t>(tv.tv_sec) + tmv.tm_gmtoff) * 1000000 + tv.tv_usec;
}

}  // namespace

namespace storeinternal {

bool fileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves a file without replacing an existing target; copies across file
// systems. 0 or an errno value.
int moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE: link, then unlink.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    err = errno;
  }
  if (err != EXDEV) return err;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    err = errno;
    ::close(in);
    return err;
  }
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while ((n = ::read(in, buf, sizeof buf)) > 0) {
    ssize_t put = 0;
    while (put < n) {
      ssize_t w = ::write(out, buf + put, static_cast<size_t>(n - put));
      if (w <= 0) {
        ok = false;
        break;
      }
      put += w;
    }
    if (!ok) break;
  }
  if (n < 0) ok = false;
  err = ok ? 0 : errno ? errno : EIO;
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(to.c_str());
    return err;
  }
  ::unlink(from.c_str());
  return 0;
}

// A record name as a file name of the error files folder: it can never
// leave that folder.
std::string safeFileName(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") return name.empty() ? "_" : name == "." ? "_." : "_..";
  return name;
}

}  // namespace storeinternal

// ---- history entries -----------------------------------------------------------

void CSQLiteCom::enqueueHistory(std::unique_ptr<HistoryEntry> entry) {
  if (ITransferMonitorQueue* queue = mTransferMonitor.load()) queue->enqueue(std::move(entry));
}

bool CSQLiteCom::setInsertNodeHistory(CacheFileId cacheFileId, wchar_t letter, bool isLocal) {
  if (!mTransfersActive.load()) postToMainFrame(Msg::kTransferActivity, 0, 0);
  ResultRows rows;
  if (execQuery("SELECT f.account_info_id, f.file_info_id, f.server_file_id, f.file_name, f.file_directory_flag,"
                " f.file_size, f.update_datetime, c.ope_src FROM cache_file c"
                " JOIN file_info f ON f.file_info_id = c.file_info_id WHERE c.cache_file_id = ?;",
                {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  queueNodeHistory(rows.front(), cacheFileId, letter, isLocal, nullptr);
  return true;
}

void CSQLiteCom::queueNodeHistory(const ResultRow& r, CacheFileId cacheFileId, wchar_t letter, bool isLocal,
                                  const std::wstring* knownPath) {
  FileInfoId fileInfoId = toInt64(field(r, "file_info_id"));
  std::wstring drivePath;
  if (knownPath)
    drivePath = *knownPath;
  else
    getFilePath(fileInfoId, drivePath);
  auto entry = std::make_unique<HistoryEntry>();
  entry->fileName = field(r, "file_name");
  entry->fileSize = static_cast<std::uint64_t>(toInt64(field(r, "file_size")));
  entry->updateDatetime = field(r, "update_datetime");
  entry->filePath = toUtf8(drivePath);
  entry->fileDirectoryFlag = field(r, "file_directory_flag") == "D";
  entry->opeHost = field(r, "ope_src");
  entry->accountInfoId = static_cast<AccountId>(toInt64(field(r, "account_info_id")));
  entry->fileInfoId = fileInfoId;
  entry->cacheFileId = cacheFileId;
  queueHistoryEntry(std::move(entry), letter, isLocal);
}

void CSQLiteCom::queueHistoryEntry(std::unique_ptr<HistoryEntry> entry, wchar_t letter, bool isLocal) {
  STORE_LOG(LOG_STORE, "fileInfoId %lld[%c]", static_cast<long long>(entry->fileInfoId), static_cast<char>(letter));
  char operation = 'U', state = static_cast<char>(letter);
  switch (letter) {
    case L'A': operation = 'R'; state = 'N'; break;
    case L'B': operation = 'D'; state = 'N'; break;
    case L'M': operation = 'R'; state = 'M'; break;
    case L'R': operation = 'D'; state = 'R'; break;
    case L'D': operation = 'U'; state = 'D'; break;
    case L'U': operation = 'U'; state = 'U'; break;
    case L'W': operation = 'U'; state = 'W'; break;
    default: break;
  }
  entry->state = state;
  entry->operation = operation;
  if (isLocal) entry->opeHost = computerName();
  if (letter == L'D') addToChangeTally(true, entry->accountInfoId, entry->fileInfoId, entry->opeHost);
  if (letter == L'B') addToChangeTally(false, entry->accountInfoId, entry->fileInfoId, entry->opeHost);
  if (entry->opeHost.empty()) entry->opeHost = computerName();
  enqueueHistory(std::move(entry));
}

void CSQLiteCom::addToChangeTally(bool kind, AccountId accountInfoId, FileInfoId fileInfoId,
                                  const std::string& host) {
  if (accountInfoId == 0) {
    accountInfoId = getAccountInfoIdOfFile(fileInfoId);
    if (accountInfoId == -1) return;
  }
  std::lock_guard<std::mutex> guard(mTallyLock);
  Tally& tally = (kind ? mDownloadTallies : mDeleteTallies)[accountInfoId];
  ++tally.count;
  if (fileInfoId != 0) tally.lastFileInfoId = fileInfoId;
  if (!host.empty()) tally.lastHost = host;
}

bool CSQLiteCom::takeChangeTally(bool kind, AccountId accountInfoId, std::string& accountName, std::wstring& fileName,
                                 int& count, std::string& host) {
  if (!getAccountName(accountInfoId, accountName)) return false;
  FileInfoId last = 0;
  {
    std::lock_guard<std::mutex> guard(mTallyLock);
    auto& map = kind ? mDownloadTallies : mDeleteTallies;
    auto it = map.find(accountInfoId);
    if (it == map.end() || it->second.count == 0) return false;
    count = it->second.count;
    host = it->second.lastHost;
    last = it->second.lastFileInfoId;
  }
  // The name is read without the tally lock: no lock is held around a statement.
  if (!buildFilePath(last, fileName, 0)) return false;
  std::lock_guard<std::mutex> guard(mTallyLock);
  auto& map = kind ? mDownloadTallies : mDeleteTallies;
  // Changes counted meanwhile stay for the next take.
  Tally& tally = map[accountInfoId];
  tally.count = tally.count >= count ? tally.count - count : 0;
  return true;
}

bool CSQLiteCom::insertNodeHistory(HistoryEntry& entry) {
  if (execQueryForOnlyDisk(
          "INSERT INTO node_history (  file_name,  file_path,  file_size,  file_directory_flag,  update_datetime,"
          "  ope_datetime,  operation,  ope_host,  state,  account_info_id,  file_info_id,  cache_file_id) VALUES ("
          "  ?, ?, ?, ?, ?, strftime('%Y-%m-%d %H:%M:%f', 'now'), ?, ?, ?, ?, ?, ?);",
          {entry.fileName, entry.filePath, static_cast<std::int64_t>(entry.fileSize),
           entry.fileDirectoryFlag ? "D" : "F", entry.updateDatetime, std::string(1, entry.operation),
           entry.opeHost, std::string(1, entry.state ? entry.state : 'N'), entry.accountInfoId, entry.fileInfoId,
           entry.cacheFileId}) != SQLITE_OK)
    return false;
  ResultRows rows;
  if (execQueryForOnlyDisk("SELECT history_id,       ope_datetime  FROM node_history ORDER BY history_id DESC LIMIT 1;",
                           {}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  entry.historyId = static_cast<std::int32_t>(toInt64(field(rows.front(), "history_id")));
  entry.opeDatetime = field(rows.front(), "ope_datetime");
  return true;
}

bool CSQLiteCom::deleteNodeHistory(std::int32_t historyId) {
  return execQueryForOnlyDisk("DELETE FROM node_history WHERE history_id = ?;", {historyId}) == SQLITE_OK;
}

bool CSQLiteCom::deleteNodeHistories(const std::string& historyIds) {
  std::vector<std::int32_t> ids;
  size_t start = 0;
  while (start <= historyIds.size()) {
    size_t comma = historyIds.find(',', start);
    std::string item = historyIds.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    std::int64_t v = 0;
    if (!parseInt64(item, v)) {
      STORE_LOG(LOG_STORE, "not a list of ids: [%s].", historyIds.c_str());
      return false;
    }
    ids.push_back(static_cast<std::int32_t>(v));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return deleteNodeHistories(ids);
}

bool CSQLiteCom::deleteNodeHistories(const std::vector<std::int32_t>& historyIds) {
  if (historyIds.empty()) return true;
  // One bound value, a JSON array built from integers only, so the
  // statement text stays the same for every list.
  std::string list = "[";
  for (std::int32_t id : historyIds) list += (list.size() > 1 ? "," : "") + std::to_string(id);
  list += "]";
  return execQueryForOnlyDisk("DELETE FROM node_history WHERE history_id IN ( SELECT value FROM json_each(?) );",
                              {list}) == SQLITE_OK;
}

bool CSQLiteCom::getNodeHistoryList(ResultRows& rows) {
  return execQueryForOnlyDisk(
             "SELECT nh.history_id, nh.seq_no, nh.file_name, nh.file_path, nh.file_size, nh.file_directory_flag,"
             " nh.update_datetime, nh.ope_datetime, nh.operation, nh.ope_host, cs.state, nh.account_info_id,"
             " nh.file_info_id, nh.cache_file_id, datetime() AS now"
             " FROM node_history nh LEFT OUTER JOIN cache_file cs USING(cache_file_id) ORDER BY nh.history_id;",
             {}, &rows) == SQLITE_OK;
}

// ---- clean-up pass ----------------------------------------------------------------

void CSQLiteCom::clearDustRecord(bool force) {
  if (!force) {
    std::lock_guard<std::mutex> guard(mClearDustTimeLock);
    if (mHasLastClearDust && nowLocalMicros() - mLastClearDustMicros < kClearDustIntervalMicros) {
      writeLog(LOG_SQL, "CSQLiteCom::clearDustRecord", "return because less 10 minute affter last done.");
      return;
    }
  }
  bool expected = false;
  if (!mClearDustRunning.compare_exchange_strong(expected, true)) {
    writeLog(LOG_SQL, "CSQLiteCom::clearDustRecord", "return because now doing.");
    return;
  }
  if (execQuery("DELETE FROM file_info WHERE account_info_id NOT IN ( SELECT account_info_id FROM account_info );") !=
      SQLITE_OK) {
    finishClearDust(false);
    return;
  }
  try {
    boost::thread pass([this] { clearDustRecordThread(); });
    pass.detach();
  } catch (...) {
    writeLog(LOG_SQL, "CSQLiteCom::clearDustRecord", "cannot start the pass thread.");
    finishClearDust(false);
  }
}

void CSQLiteCom::finishClearDust(bool recordTime) {
  {
    std::lock_guard<std::mutex> guard(mClearDustTimeLock);
    if (recordTime) {
      mHasLastClearDust = true;
      mLastClearDustMicros = nowLocalMicros();
    }
  }
  // Notified under the lock: a waiter (the destructor) cannot go on before
  // this thread has let go of the store's members.
  std::lock_guard<std::mutex> guard(mClearDustThreadLock);
  mClearDustRunning = false;
  mClearDustDone.notify_all();
}

void CSQLiteCom::waitClearDustRecord() {
  std::unique_lock<std::mutex> lock(mClearDustThreadLock);
  mClearDustDone.wait(lock, [this] { return !mClearDustRunning.load(); });
}

void CSQLiteCom::setClearDustTimeForTest(std::int64_t microsAgo) {
  std::lock_guard<std::mutex> guard(mClearDustTimeLock);
  mHasLastClearDust = true;
  mLastClearDustMicros = nowLocalMicros() - microsAgo;
}

void CSQLiteCom::noteFileOpened(FileInfoId fileInfoId) {
  if (fileInfoId == 0) return;
  std::lock_guard<std::mutex> guard(mOpenFilesLock);
  ++mOpenFiles[fileInfoId];
}

void CSQLiteCom::noteFileClosed(FileInfoId fileInfoId) {
  std::lock_guard<std::mutex> guard(mOpenFilesLock);
  auto it = mOpenFiles.find(fileInfoId);
  if (it != mOpenFiles.end() && --it->second <= 0) mOpenFiles.erase(it);
}

bool CSQLiteCom::isFileOpen(FileInfoId fileInfoId) {
  std::lock_guard<std::mutex> guard(mOpenFilesLock);
  return mOpenFiles.count(fileInfoId) != 0;
}

void CSQLiteCom::clearDustRecordThread() {
  writeLog(LOG_SQL, "CSQLiteCom::clearDustRecordThread", "START.");
  int error = 0;
  do {
    // 1. The history of removed accounts reads as finished.
    if (execQuery("UPDATE node_history SET state = 'N' WHERE state <> 'N'"
                  " AND account_info_id NOT IN ( SELECT account_info_id FROM account_info );") != SQLITE_OK) {
      error = 5;
      break;
    }
    // 2. Records whose parent record is gone (one level per pass), except
    //    records a drive may have open (invariant 1 above).
    // The open records as one bound value (a JSON array of ids), so the
    // statement text, and its cached statement, stay the same.
    std::string openList = "[";
    {
      std::lock_guard<std::mutex> guard(mOpenFilesLock);
      for (const auto& [id, count] : mOpenFiles) openList += (openList.size() > 1 ? "," : "") + std::to_string(id);
    }
    openList += "]";
    if (execQuery("DELETE FROM file_info WHERE parent_directory_id <> 0"
                  " AND file_info_id NOT IN ( SELECT value FROM json_each(?) )"
                  // "+ 0" makes SQLite take the ids before it deletes, so one
                  // level goes per pass in both databases alike.
                  " AND parent_directory_id NOT IN ( SELECT file_info_id + 0 FROM file_info )"
                  " AND file_info_id NOT IN ( SELECT file_info_id FROM cache_file"
                  " WHERE state = 'W' AND cache_file_id > ? );",
                  {openList, mCacheIdAtOpen.load()}) != SQLITE_OK) {
      error = 1;
      break;
    }
    // 3. Entries whose record is gone.
    ResultRows orphans;
    if (execQuery("SELECT cache_file_id FROM cache_file"
                  " WHERE file_info_id NOT IN ( SELECT file_info_id FROM file_info );",
                  {}, &orphans) != SQLITE_OK) {
      error = 2;
      break;
    }
    for (const ResultRow& r : orphans)
      if (!deleteLocalCacheFile(toInt64(field(r, "cache_file_id")))) {
        error = 3;
        break;
      }
    if (error) break;
    // 4. The files of the cache folder. They are listed before the entries
    //    are read: a cache file is only ever made after its entry, so a file
    //    listed here that belongs to a live entry is known in step 5. Read
    //    the other way round, a file written on a drive while the pass ran
    //    looked unknown, and its only copy of the content was deleted.
    std::string folder = mAppDataDir + "/cache";
    std::vector<std::string> listed;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (struct dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || e->d_name[0] == '0') continue;
        listed.push_back(folder + "/" + e->d_name);
      }
      ::closedir(dir);
    }
    if (mClearDustListedForTest) mClearDustListedForTest();
    // 5. The content paths still in use.
    ResultRows entries;
    if (execQuery("SELECT cache_file_id FROM cache_file;", {}, &entries) != SQLITE_OK) {
      error = 4;
      break;
    }
    std::set<std::string> known;
    for (const ResultRow& r : entries) {
      std::string path;
      getCacheFileLocalPath(toInt64(field(r, "cache_file_id")), path);
      known.insert(path);
    }
    // 6. Listed files that no entry refers to. After a damaged database
    //    was replaced no entry names any file from before: those are moved
    //    to the saved files, never deleted.
    std::string rescueDir;
    {
      std::lock_guard<std::mutex> guard(mClearDustTimeLock);
      rescueDir = mRescueDir;
    }
    for (const std::string& path : listed) {
      if (known.count(path) != 0) continue;
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (!rescueDir.empty()) {
        std::string target = rescueDir + path.substr(path.rfind('/') + 1);
        if (paths::makeDirs(rescueDir, 0700) && !fileExists(target) && moveNoReplace(path, target) == 0)
          writeLog(LOG_CACHE_FILE, "CSQLiteCom::clearDustRecordThread", "saved %s as %s.", path.c_str(),
                   target.c_str());
        continue;
      }
      ::chmod(path.c_str(), st.st_mode | S_IWUSR);
      if (::unlink(path.c_str()) == 0)
        writeLog(LOG_CACHE_FILE, "CSQLiteCom::clearDustRecordThread", "::DeleteFile(%s).", path.c_str());
    }
    writeLog(LOG_SQL, "CSQLiteCom::clearDustRecordThread", "FINISH.");
  } while (false);
  if (error) writeLog(LOG_SQL, "CSQLiteCom::clearDustRecordThread", "Error. Last Error Code = %d", error);
  finishClearDust(true);
}

// ---- error files ------------------------------------------------------------------------

bool CSQLiteCom::copyUploadErrorFile(FileInfoId fileInfoId, const std::string& sourcePath, std::string* movedTo) {
  ResultRows rows;
  if (execQuery("SELECT file_name, parent_directory_id FROM file_info WHERE file_info_id = ?;", {fileInfoId},
                &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  std::string name = safeFileName(field(rows.front(), "file_name"));
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  paths::makeDirs(mErrorFilesDir, 0700);
  int tries = 0;
  for (int n = 0;; ++n) {
    std::string target = n == 0 ? mErrorFilesDir + name : mErrorFilesDir + stem + " (" + std::to_string(n) + ")" + ext;
    if (fileExists(target)) continue;
    int err = moveNoReplace(sourcePath, target);
    if (err == 0) {
      if (movedTo) *movedTo = target;
      return true;
    }
    if (err == EEXIST) continue;  // appeared meanwhile: next number
    if ((err == EBUSY || err == ETXTBSY) && ++tries < kErrorFileMoveTries) {
      boost::this_thread::sleep(boost::posix_time::milliseconds(100));
      --n;  // the same target again
      continue;
    }
    writeLog(LOG_STORE, "CSQLiteCom::copyUploadErrorFile", "::CopyFile() error,[%s]->[%s], lastError = %u.",
             target.c_str(), sourcePath.c_str(), static_cast<unsigned>(err));
    return false;
  }
}

}  // namespace tarnhold
