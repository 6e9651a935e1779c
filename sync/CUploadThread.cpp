#include "sync/CUploadThread.h"

#include "common/FrameMessages.h"
#include "common/Log.h"
#include "common/PlainServerIds.h"
#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "store/AccountHealth.h"
#include "sync/ListingParser.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tarnhold {
namespace {
constexpr const char* kFn = "CUploadThread::exec";

bool temporary(int ret) { return ret < 0 || (ret >= 500 && ret <= 599); }

std::string collectionUrl(std::string url, bool isFolder) {
  if (isFolder && !url.empty() && url.back() != '/') url += '/';
  return url;
}

// What tells that a cache file was written, truncated or replaced.
struct FileStamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileStamp& o) const {
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// What a retry compares to tell the local file is still the one whose
// upload got no answer; empty when the file is not there.
std::string fingerprintOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

std::string withoutTrailingSlash(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

FileStamp stampOf(const std::string& path) {
  FileStamp f;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return f;
  f.present = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size = st.st_size;
  f.mtime = st.st_mtim;
  f.ctime = st.st_ctim;
  return f;
}

// The cache's recency is a file's access time. The drive does not set it
// while the file's upload is pending (that would change the ctime the check
// above relies on), so a sent file counts as used when its upload is done.
bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void markRecentlyUsed(const std::string& path) {
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
}  // namespace

CUploadThread::CUploadThread(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<ISyncTransport> transport,
                             std::atomic<bool>* serverReachable)
    : CWebDAVCom(accountRow, store, std::move(transport)),
      mServerReachable(serverReachable),
      mQueuedBeforeStart(store.newestCacheFileId()) {}

void CUploadThread::noteQueuedBeforeStart(CacheFileId entry, const std::string& localPath, bool isFolder) {
  if (entry <= 0 || entry > mQueuedBeforeStart || !mLookedForAtStart.insert(entry).second) return;
  mUnansweredCreates.emplace(entry, isFolder ? std::string() : fingerprintOf(localPath));
}

int CUploadThread::pauseMsFromSetting(const std::string& text) {
  if (text.empty()) return kDefaultPauseMs;
  long value = 0;
  bool valid = text.size() <= 6;
  for (char c : text) {
    if (c < '0' || c > '9') valid = false;
    if (valid) value = value * 10 + (c - '0');
  }
  if (valid && value <= kMaxPauseMs) return static_cast<int>(value);
  writeLog(LOG_UPLOAD, "CUploadThread::pauseMsFromSetting",
           "[ClientInfo] UploadPauseMs=[%s] is no whole number from 0 to %d: %d ms are used.",
           printableExcerpt(text).c_str(), kMaxPauseMs, kDefaultPauseMs);
  return kDefaultPauseMs;
}

void CUploadThread::onStarted() { writeLog(LOG_UPLOAD, "CUploadThread::onStarted", "Upload Thread Start."); }

void CUploadThread::finalize() { writeLog(LOG_UPLOAD, "CUploadThread::finalize", "Upload Thread Stopped."); }

void CUploadThread::requestStop() { CWebDAVCom::requestStop(); }

void CUploadThread::resetErrorCounter() {
  int counter = mErrorCounter.exchange(0);
  if (counter != 0) writeLog(LOG_UPLOAD, "CUploadThread::resetErrorCounter", "Last Counter=[%d].", counter);
}

CUploadThread::Outcome CUploadThread::backoff(int status) {
  int counter = mErrorCounter.load();
  temporaryFailureBackoff(counter, mServerReachable, kFn, LOG_UPLOAD, status);
  mErrorCounter = counter;
  return kEndBatch;
}

bool CUploadThread::exec() {
  try {
    listFoldersOfConflicts();
    if (pausedWhileUnreachable(mServerReachable)) return true;
    std::vector<ResultRow> rows;
    if (!mStore.waitCacheFileStateChanged(rows, 0, mAccount.id, mStopFlag) || rows.empty()) return false;
    std::size_t deferred = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (mStopFlag.load()) return false;
      if (pausedWhileUnreachable(mServerReachable)) return true;
      if (mPauseMs > 0) pauseMs(mPauseMs);
      // The batch was read before its earlier jobs ran: an earlier upload of
      // the same record (an editor saving twice) has given it its server id
      // meanwhile. Sent without it, the next upload would make a second file
      // on the service and rename the local one after it.
      const FileInfoId record = rowInt(rows[i], "file_info_id");
      bool doneBefore = false;
      for (std::size_t k = 0; k < i && !doneBefore; ++k) doneBefore = rowInt(rows[k], "file_info_id") == record;
      std::string currentServerId;
      if (doneBefore && mStore.getServerFileId(record, currentServerId)) rows[i]["server_file_id"] = currentServerId;
      followCurrentAddress(rows[i]);
      const ResultRow& row = rows[i];
      const bool last = i + 1 == rows.size();
      const std::string state = rowText(row, "state");
      std::string parentServerId;
      Outcome outcome;
      if (state == "R") {
        // A delete names its item by URL and id; its folder's id is not used.
        outcome = handleDelete(row, rows, i);
      } else if (!mStore.getServerFileId(rowInt(row, "parent_directory_id"), parentServerId) ||
                 parentServerId.empty()) {
        outcome = parentNotOnService(row);
      } else if (state == "M") {
        outcome = handleMove(row, parentServerId);
      } else if (state == "U") {
        outcome = rowText(row, "file_directory_flag") == "D" ? handleFolder(row, parentServerId)
                                                               : handleFile(row, parentServerId);
      } else {
        outcome = kNextRow;
      }
      switch (outcome) {
        case kNextRow:
          continue;
        case kDeferred:
          ++deferred;
          continue;
        case kEndBatchAfterPause:
          if (last) pauseMs(100);
          return true;
        case kEndBatch:
          return true;
        case kEndWorker:
          return false;
      }
    }
    // Every job taken waits for another one further back in the queue:
    // give that one time instead of spinning over the same jobs.
    if (deferred == rows.size()) pauseMs(1000);
    return true;
  } catch (...) {
    writeLog(LOG_UPLOAD, kFn, "Caught any exceptions.");
    return true;
  }
}

CUploadThread::Outcome CUploadThread::handleMove(const ResultRow& row, const std::string& parentServerId) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  const std::string serverFileId = rowText(row, "server_file_id");
  const bool isFolder = rowText(row, "file_directory_flag") == "D";
  // A folder is named as a collection, with its closing "/": stock servers
  // answer a MOVE of the name without it with a redirect.
  const std::string source = collectionUrl(rowText(row, "option_text"), isFolder);
  const std::string destination = collectionUrl(rowText(row, "option_text2"), isFolder);
  if (serverFileId.empty()) {
    writeLog(LOG_UPLOAD, kFn, "don't call MOVE %s, because serverFileId is empty.", destination.c_str());
    switch (mStore.getCreationState(record)) {
      case CreationState::Queued:
        // Its upload went behind it: the move follows that upload.
        return mStore.requeueBehind(entry, false) ? kDeferred : kEndBatchAfterPause;
      case CreationState::HasServerId:
      case CreationState::Root:
      case CreationState::Unknown:
        return kEndBatchAfterPause;
      default:
        // Nothing will ever bring the item to the service: nothing to move.
        writeLog(LOG_UPLOAD, kFn, "the item never reaches the server, drop the MOVE, cacheFileId = [%lld].",
                 static_cast<long long>(entry));
        mStore.notifyTransferMonitor(entry, 0, State::N);
        mStore.deleteLocalCacheFile(entry);
        return kNextRow;
    }
  }
  writeLog(LOG_UPLOAD, kFn, "call MOVE %s->%s, fileInfoId=[%lld], serverFileId=[%s].", source.c_str(),
           destination.c_str(), static_cast<long long>(record), serverFileId.c_str());
  std::string exchangeName;
  int ret = mTransport->move(source, destination, serverFileId, parentServerId, isFolder, exchangeName);
  exchangeName = servableExchangeName(exchangeName);
  writeLog(LOG_UPLOAD, kFn, "called MOVE ret=%d, %s->%s.", ret, source.c_str(), destination.c_str());
  if (temporary(ret)) return backoff(ret);
  if (ret == 401) return loginRefused(kFn, LOG_UPLOAD) ? kNextRow : kEndWorker;
  // Only 2xx moved anything: a redirect or any other answer is a refusal,
  // and the next listing puts the server's name back.
  if (!isSuccess(ret)) {
    mStore.notifyTransferMonitor(entry, 0, State::N);
    writeLog(LOG_UPLOAD, kFn, "404 error, delete cache after MOVE, cacheFileId = [%lld].",
             static_cast<long long>(entry));
    mStore.deleteLocalCacheFile(entry);
    return kEndBatch;
  }
  std::lock_guard<std::mutex> lock(*mAccountLock);
  if (!exchangeName.empty() && !mStore.setFileName(exchangeName, record)) return kEndBatchAfterPause;
  mStore.updateCacheFile(entry, rowInt(row, "update_counter"), false, std::string());
  mStore.deleteLocalCacheFile(entry);
  mStore.noteServerChange(record);
  return kNextRow;
}

CUploadThread::Outcome CUploadThread::handleDelete(const ResultRow& row, const std::vector<ResultRow>& rows,
                                                   std::size_t index) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  const std::string serverFileId = rowText(row, "server_file_id");
  const std::string url = collectionUrl(rowText(row, "option_text2"), rowText(row, "file_directory_flag") == "D");
  if (serverFileId.empty()) {
    for (std::size_t k = 0; k < index; ++k)
      if (rowInt(rows[k], "file_info_id") == record) return kEndBatch;  // after that earlier job
    writeLog(LOG_UPLOAD, kFn, "don't call DELETE %s, because serverFileId is empty.", url.c_str());
    mStore.notifyTransferMonitor(entry, 0, State::N);
    mStore.deleteLocalFile(record, false);
    return kEndBatch;
  }
  if (serverFileId == "UploadCancel") {
    mStore.deleteLocalFile(record, false);
    return kEndBatch;
  }
  if (serverFileId[0] == 'A') {
    mStore.notifyTransferMonitor(entry, 0, State::N);
    mStore.deleteLocalCacheFile(entry);
    return kNextRow;
  }
  writeLog(LOG_UPLOAD, kFn, "call DELETE url=[%s], fileInfoId=[%lld], serverFileId=[%s].", url.c_str(),
           static_cast<long long>(record), serverFileId.c_str());
  std::string updateCounter;
  int ret = mTransport->remove(url, serverFileId, updateCounter);
  writeLog(LOG_UPLOAD, kFn, "called DELETE ret=%d, %s.", ret, url.c_str());
  if (temporary(ret)) return backoff(ret);
  if (ret == 401) return loginRefused(kFn, LOG_UPLOAD) ? kNextRow : kEndWorker;
  resetErrorCounter();
  std::lock_guard<std::mutex> lock(*mAccountLock);
  mStore.notifyTransferMonitor(entry, 0, State::N);
  writeLog(LOG_UPLOAD, kFn, "delete cache after DELETE, cacheFileId = [%lld].", static_cast<long long>(entry));
  mStore.deleteLocalCacheFile(entry);
  bool waitCompDel = false;
  mStore.raiseUpdateCounter(record, updateCounter, waitCompDel);
  mStore.noteServerChange(record);
  mStore.releaseRemovedContent(record);
  if (!waitCompDel) return kNextRow;
  writeLog(LOG_UPLOAD, kFn, "WaitCompDel, fileInfoId = [%lld].", static_cast<long long>(record));
  std::string target;
  mStore.getServerUrl(record, target);
  target += "/api/completedel/";
  // The id goes into a query: encode it so that it stays one parameter.
  std::string parameter = "?file_id=" + UrlEncodeUtf8(serverFileId);
  writeLog(LOG_UPLOAD, kFn, "call PostFileControllerAPI(), url=%s, param=%s.", target.c_str(), parameter.c_str());
  std::string response;
  int post = mTransport->postFileControllerAPI(target, parameter, response);
  if (post != 200)
    writeLog(LOG_UPLOAD, kFn, "called PostFileControllerAPI(), return != 200, param=%s.", parameter.c_str());
  else
    writeLog(LOG_UPLOAD, kFn, "called PostFileControllerAPI(), result=%s.", printableExcerpt(response).c_str());
  return kNextRow;
}

CUploadThread::Outcome CUploadThread::handleFile(const ResultRow& row, const std::string& parentServerId) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  // The job as it is now: renamed since the batch was read, it goes to
  // the new name; removed or open for writing again, it is not sent now.
  std::string url, localPath;
  if (!mStore.claimUpload(entry, url, localPath)) {
    writeLog(LOG_UPLOAD, kFn, "not sent now (settled, or open for writing again), cacheFileId = [%lld].",
             static_cast<long long>(entry));
    return kNextRow;
  }
  url = atCurrentAddress(url, rowInt(row, "file_info_id"));
  std::string realFileId = rowText(row, "real_file_id");
  std::string fileId, updateCounter, exchangeName;
  writeLog(LOG_UPLOAD, kFn, "call PUT %s.", url.c_str());
  if (rowUInt(row, "done_size") != 0)
    writeLog(LOG_UPLOAD, kFn, "resume at [%llu], cacheFileId = [%lld].",
             static_cast<unsigned long long>(rowUInt(row, "done_size")), static_cast<long long>(entry));
  std::string serverFileId = rowText(row, "server_file_id");
  Outcome found;
  if (serverFileId.empty() && realFileId.empty()) noteQueuedBeforeStart(entry, localPath, false);
  if (serverFileId.empty() && realFileId.empty() && takeUnansweredCreate(row, false, parentServerId, found))
    return found;
  const FileStamp before = stampOf(localPath);
  std::uint64_t doneSize = rowUInt(row, "done_size");
  const std::string base = baseCounterOf(row);
  mTransport->setBaseUpdateCounter(base);
  int ret = mTransport->upload(url, localPath, serverFileId, fileId, updateCounter, exchangeName, doneSize, this, entry,
                               parentServerId, realFileId);
  // 404 for a file with a server id: the content version to resume, or the
  // service file itself, is gone (the file was removed and written again at
  // the same name, or it was binned elsewhere). First send the whole
  // content again as a new version; if the file itself is gone, as a new
  // file. Suspending the entry instead would never let it reach the service.
  for (int retry = 0; ret == 404 && !serverFileId.empty() && retry < 2; ++retry) {
    if (retry == 1 || realFileId.empty()) serverFileId.clear();
    writeLog(LOG_UPLOAD, kFn, "PUT answered 404, send again%s, cacheFileId = [%lld].",
             serverFileId.empty() ? " as a new file" : " as a new version", static_cast<long long>(entry));
    realFileId.clear();
    doneSize = 0;
    mStore.updateCacheFileRealFileId(entry, std::string());
    mStore.updateCacheFileDoneSize(entry, 0);
    fileId.clear();
    updateCounter.clear();
    exchangeName.clear();
    ret = mTransport->upload(url, localPath, serverFileId, fileId, updateCounter, exchangeName, doneSize, this, entry,
                             parentServerId, realFileId);
  }
  exchangeName = servableExchangeName(exchangeName);
  writeLog(LOG_UPLOAD, kFn, "called PUT ret=%d, %s, fileId=[%lld], serverFileId=[%s], realFileId=[%s].", ret,
           url.c_str(), static_cast<long long>(record), fileId.c_str(), realFileId.c_str());
  if (ret == kResultAborted) return kEndBatch;
  if (before.present && !(stampOf(localPath) == before))
    return contentChanged(row, ret, fileId, updateCounter, exchangeName, realFileId);
  if (isSuccess(ret)) markRecentlyUsed(localPath);
  if (ret == kResultLocalFileError && isRegularFile(localPath)) return localReadFailed(row);
  if (ret != kResultLocalFileError) {
    mLocalReadFailures.erase(entry);
    mLocalErrorCounter = 0;
  }
  if (ret == 412 && !base.empty() && !serverFileId.empty()) return keepConflictCopy(row);
  if (ret == kResultLocalFileError || ret == 530) return settleUnsendable(row);
  if (ret > 1000 || (ret >= 500 && ret <= 599) || ret < 0) {
    // A new file sent in one request (no content version was answered):
    // the service may have stored it although no answer came.
    if (serverFileId.empty() && realFileId.empty()) mUnansweredCreates[entry] = fingerprintOf(localPath);
    return backoff(ret);
  }
  return commonResult(row, ret, url, fileId, updateCounter, exchangeName, realFileId, parentServerId);
}

// The local file is there but could not be read: a disk that answers EIO
// for a while, a descriptor limit reached. That is a temporary failure of
// this machine, not of the file: it stays where the user put it and is
// tried again after the worker's pause (the server is not taken for
// unreachable), behind the other jobs. Only a file that stays unreadable
// through kLocalReadAttempts tries (about an hour of pauses) is given up
// as unsendable.
CUploadThread::Outcome CUploadThread::localReadFailed(const ResultRow& row) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const int failures = ++mLocalReadFailures[entry];
  if (failures >= kLocalReadAttempts) {
    writeLog(LOG_UPLOAD, kFn, "the local file stayed unreadable through %d tries, cacheFileId = [%lld].", failures,
             static_cast<long long>(entry));
    mLocalReadFailures.erase(entry);
    return settleUnsendable(row);
  }
  writeLog(LOG_UPLOAD, kFn, "the local file could not be read (try %d of %d): kept, tried again, cacheFileId = [%lld].",
           failures, kLocalReadAttempts, static_cast<long long>(entry));
  noteProblem(LOG_UPLOAD, kResultLocalFileError,
              "a file's local copy could not be read from this computer's disk; tried again after a pause");
  mStore.requeueBehind(entry, true);
  backoffWait(mLocalErrorCounter, kFn, LOG_UPLOAD);
  return kEndBatch;
}

// An entry keeps the URL it was queued with; the account's address may have
// changed since (the service's address corrected in the ini, and the client
// started again). The part below the account's base is the entry's; the
// base is the account's as it is now.
void CUploadThread::followCurrentAddress(ResultRow& row) {
  const bool move = rowText(row, "state") == "M";
  for (const char* column : {"option_text", "option_text2"}) {
    if (std::string(column) == "option_text" && !move) continue;  // a U entry's is the local file
    row[column] = atCurrentAddress(rowText(row, column), rowInt(row, "file_info_id"));
  }
}

std::string CUploadThread::atCurrentAddress(const std::string& url, FileInfoId record) {
  std::string base;
  if (url.empty() || !mStore.getServerUrl(record, base) || base.empty()) return url;
  std::string rebased = rebaseUrl(url, base);
  if (rebased != url)
    writeLog(LOG_UPLOAD, kFn, "queued for [%s], sent to the account's address now: [%s].", url.c_str(),
             rebased.c_str());
  return rebased;
}

// url with the scheme, host and base path of base, when its path lies below
// base's path; otherwise url as it is.
std::string CUploadThread::rebaseUrl(const std::string& url, const std::string& base) {
  auto pathOf = [](const std::string& u) -> std::size_t {
    std::size_t scheme = u.find("://");
    if (scheme == std::string::npos) return std::string::npos;
    std::size_t slash = u.find('/', scheme + 3);
    return slash == std::string::npos ? u.size() : slash;
  };
  std::size_t urlPath = pathOf(url), basePath = pathOf(base);
  if (urlPath == std::string::npos || basePath == std::string::npos) return url;
  std::string prefix = base.substr(basePath);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const std::string path = url.substr(urlPath);
  if (path.compare(0, prefix.size(), prefix) != 0 ||
      (path.size() > prefix.size() && path[prefix.size()] != '/'))
    return url;
  if (url.compare(0, urlPath, base, 0, basePath) == 0) return url;  // the same address
  std::string rebuilt = base.substr(0, basePath) + path;
  return rebuilt;
}

// The counter of the file as this computer had it when the change began:
// the entry's, taken from the record when the entry was made (a listing
// never changes a record with work in flight) and raised by this entry's own
// earlier upload. An upload of this computer since then that the entry does
// not know of is no conflict: the service compares operation sources too.
// Empty for a file the service does not know yet, or a plain server's (no
// counters).
std::string CUploadThread::baseCounterOf(const ResultRow& row) {
  const std::string serverFileId = rowText(row, "server_file_id");
  if (serverFileId.empty() || isPlainServerId(serverFileId)) return std::string();
  const std::int64_t counter = rowInt(row, "update_counter");
  return counter > 0 ? std::to_string(counter) : std::string();
}

// Another computer made a newer content of the file current since this one
// last had it, and the service refused to hide it under this one's. Neither
// is lost: this computer's content goes up as a new file beside it, under a
// name that says what it is, and the file takes the service's content back.
CUploadThread::Outcome CUploadThread::keepConflictCopy(const ResultRow& row) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const std::string url = rowText(row, "option_text2");
  std::wstring copyPath;
  bool kept = false;
  {
    std::lock_guard<std::mutex> lock(*mAccountLock);
    kept = mStore.keepConflictCopy(entry, mStore.computerName(), copyPath);
  }
  if (!kept) {
    writeLog(LOG_UPLOAD, kFn, "no conflict copy could be made, the upload is suspended: %s.", url.c_str());
    mStore.setUploadState(entry, false);
    return kEndBatch;
  }
  mConflictFolders.insert(rowInt(row, "parent_directory_id"));
  const std::string text = printableExcerpt(UrlDecodeUtf8(url)) +
                           " was changed on another computer while this one changed it; this computer's version is "
                           "kept as " + toUtf8(copyPath);
  writeLog(LOG_UPLOAD, kFn, "conflict: %s.", text.c_str());
  AccountHealth::instance().noteProblem(mAccount.id, "conflict", 412, text);
  return kNextRow;
}

// A folder with a conflict copy is listed once its uploads are done (a
// listing waits for them), which brings the service's content of the file
// back; without that, only the next change or the idle re-listing would.
void CUploadThread::listFoldersOfConflicts() {
  for (auto it = mConflictFolders.begin(); it != mConflictFolders.end();) {
    std::string serverId;
    if (!mStore.hasNoPendingUploadIn(*it)) {
      ++it;
      continue;
    }
    if (mStore.getServerFileId(*it, serverId) && !serverId.empty()) mStore.setPropFindStateByServerFileId(serverId);
    it = mConflictFolders.erase(it);
  }
}

// A file that cannot be sent: its content goes into the error files
// folder, the record goes, and the user is told.
CUploadThread::Outcome CUploadThread::settleUnsendable(const ResultRow& row) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  mStore.copyUploadErrorFile(record, rowText(row, "option_text"));
  mStore.notifyTransferMonitor(entry, 0, State::N);
  mStore.deleteLocalCacheFile(entry);
  mStore.setWaitCompDel(record, false, true);
  postToMainFrame(Msg::kUploadFailed, static_cast<std::uint64_t>(record) & 0xffffffffu,
                  static_cast<std::int64_t>(static_cast<std::uint64_t>(record) >> 32));
  return kNextRow;
}

// The folder of a U or M job has no server id. A job never waits at the
// head of the queue for something behind it (that would stop the whole
// account's uploads): it goes behind the folder's own creation, asks for
// that creation when nothing had, and is settled when its folder can never
// reach the service.
CUploadThread::Outcome CUploadThread::parentNotOnService(const ResultRow& row) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  const FileInfoId parent = rowInt(row, "parent_directory_id");
  const CreationState parentState = mStore.getCreationState(parent);
  switch (parentState) {
    case CreationState::Queued:
      return mStore.requeueBehind(entry, true) ? kDeferred : kEndBatchAfterPause;
    case CreationState::NotQueued:
      writeLog(LOG_UPLOAD, kFn, "the folder has no server id and no job, queue its creation, fileInfoId = [%lld].",
               static_cast<long long>(parent));
      if (!mStore.queueFolderCreation(parent)) return kEndBatchAfterPause;
      return mStore.requeueBehind(entry, true) ? kDeferred : kEndBatchAfterPause;
    case CreationState::Missing:
    case CreationState::Deleted:
      break;
    default:
      // An account root before its first listing, a folder that got its id
      // meanwhile, or a store that could not be asked: soon again.
      return kEndBatchAfterPause;
  }
  // Removed on the drive since the batch was read, with its folder, before
  // anything of it was sent: the removal settled the job, nothing is left.
  if (mStore.getCreationState(record) == CreationState::Missing) return kNextRow;
  const std::string realId = rowText(row, "latest_real_file_id");
  const bool removedOnDrive = realId == kRealFileDeleted || realId == kRealFileWaitCompDel;
  writeLog(LOG_UPLOAD, kFn, "the folder can never reach the server (%s), settle cacheFileId = [%lld], state [%s].",
           parentState == CreationState::Missing ? "gone" : "removed", static_cast<long long>(entry),
           rowText(row, "state").c_str());
  if (rowText(row, "state") == "U" && rowText(row, "file_directory_flag") != "D" && !removedOnDrive)
    return settleUnsendable(row);
  // A folder, a move, or a file removed on the drive meanwhile: no content
  // is lost by dropping the job; a folder left without its own folder goes
  // too, so that what is inside it is settled in turn.
  mStore.notifyTransferMonitor(entry, 0, State::N);
  mStore.deleteLocalCacheFile(entry);
  if (rowText(row, "state") == "U" && !removedOnDrive) mStore.setWaitCompDel(record, false, true);
  return kNextRow;
}

// The file was written (or truncated) on the drive while its upload ran:
// what was sent may mix the old and the new content, and a short read is
// no fault of the file. The entry stays queued and its next upload sends
// the whole new content as a new version; a file the service made for this
// upload is kept, so that the next one replaces it instead of adding one.
CUploadThread::Outcome CUploadThread::contentChanged(const ResultRow& row, int ret, const std::string& fileId,
                                                     const std::string& updateCounter,
                                                     const std::string& exchangeName, const std::string& realFileId) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  writeLog(LOG_UPLOAD, kFn, "the file changed during the upload (ret=%d), send it again, cacheFileId = [%lld].", ret,
           static_cast<long long>(entry));
  if (ret == 401) return loginRefused(kFn, LOG_UPLOAD) ? kNextRow : kEndWorker;
  std::lock_guard<std::mutex> lock(*mAccountLock);
  if (isSuccess(ret) && !fileId.empty()) {
    if (!exchangeName.empty()) mStore.setFileName(exchangeName, record);
    if (!updateCounter.empty()) mStore.updateFileInfoAfterUpload(record, fileId, updateCounter, realFileId);
    mStore.noteServerChange(record);
  }
  mStore.updateCacheFileRealFileId(entry, std::string());
  mStore.updateCacheFileDoneSize(entry, 0);
  return kEndBatchAfterPause;
}

CUploadThread::Outcome CUploadThread::handleFolder(const ResultRow& row, const std::string& parentServerId) {
  std::string url, unused;
  if (!mStore.claimUpload(rowInt(row, "cache_file_id"), url, unused)) return kNextRow;
  url = atCurrentAddress(url, rowInt(row, "file_info_id"));
  Outcome found;
  noteQueuedBeforeStart(rowInt(row, "cache_file_id"), std::string(), true);
  if (takeUnansweredCreate(row, true, parentServerId, found)) return found;
  std::string fileId, updateCounter, exchangeName;
  writeLog(LOG_UPLOAD, kFn, "call MKCOL %s.", url.c_str());
  int ret = mTransport->mkcol(url, parentServerId, fileId, updateCounter, exchangeName);
  exchangeName = servableExchangeName(exchangeName);
  writeLog(LOG_UPLOAD, kFn, "called MKCOL ret=%d, %s.", ret, url.c_str());
  if (temporary(ret)) {
    mUnansweredCreates[rowInt(row, "cache_file_id")] = std::string();
    return backoff(ret);
  }
  resetErrorCounter();
  return commonResult(row, ret, url, fileId, updateCounter, exchangeName, std::string(), parentServerId);
}

// A create whose answer never came (no answer at all, or a 5xx) may have
// been carried out all the same. Sent again, it would make a second item at
// a free name ("e0 (1)"), and the user's item would be renamed after that
// copy. So the retry first asks for the item at the user's name: a folder,
// or a file of the size sent whose local file is unchanged since, last
// changed by this computer, is the lost create's result. True when outcome
// is set (the item was taken, or the service still does not answer); false
// to create as before, also whenever the answer leaves any doubt.
bool CUploadThread::takeUnansweredCreate(const ResultRow& row, bool isFolder, const std::string& parentServerId,
                                         Outcome& outcome) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  auto it = mUnansweredCreates.find(entry);
  if (it == mUnansweredCreates.end()) return false;
  const std::string sentFingerprint = it->second;
  mUnansweredCreates.erase(it);
  const std::string url = rowText(row, "option_text2");
  const std::string localPath = rowText(row, "option_text");
  if (!isFolder && (sentFingerprint.empty() || fingerprintOf(localPath) != sentFingerprint)) return false;
  const std::string probeUrl = collectionUrl(url, isFolder);
  writeLog(LOG_UPLOAD, kFn, "the last create got no answer, look for the item first: PROPFIND %s.", probeUrl.c_str());
  std::string response;
  int ret = mTransport->propfind(probeUrl, std::string(), response);
  writeLog(LOG_UPLOAD, kFn, "called PROPFIND ret=%d, %s.", ret, probeUrl.c_str());
  if (temporary(ret)) {
    mUnansweredCreates[entry] = sentFingerprint;
    outcome = backoff(ret);
    return true;
  }
  if (ret != 207) return false;
  std::vector<ListingResponse> responses;
  std::string error;
  if (!parseListing(response, responses, error) || responses.empty()) return false;
  // The listed item's own entry comes first; it must name the URL asked for.
  const ListingResponse& item = responses.front();
  const std::string href = withoutTrailingSlash(UrlDecodeUtf8(item.href));
  const std::string asked = withoutTrailingSlash(UrlDecodeUtf8(url));
  if (href.empty() || asked.size() < href.size() || asked.compare(asked.size() - href.size(), href.size(), href) != 0)
    return false;
  if (!item.hasProp || item.isDirectory != isFolder || item.fileId.empty() || item.fileId[0] == 'A' ||
      item.updateCounter.empty())
    return false;
  const std::string source = mStore.computerName();
  if (!item.ownNode.empty() && !source.empty() && item.ownNode != source) return false;
  std::string realFileId;
  if (!isFolder) {
    struct stat st;
    if (::stat(localPath.c_str(), &st) != 0 || item.contentLength != std::to_string(st.st_size)) return false;
    if (item.realFileData.empty() || item.realFileData == kRealFileDeleted) return false;
    realFileId = item.realFileData;
  }
  writeLog(LOG_UPLOAD, kFn, "the lost create was carried out: take %s, serverFileId=[%s], cacheFileId = [%lld].",
           url.c_str(), item.fileId.c_str(), static_cast<long long>(entry));
  resetErrorCounter();
  outcome = commonResult(row, 201, url, item.fileId, item.updateCounter, std::string(), realFileId, parentServerId);
  return true;
}

CUploadThread::Outcome CUploadThread::commonResult(const ResultRow& row, int ret, const std::string& url,
                                                   const std::string& fileId, const std::string& updateCounter,
                                                   const std::string& exchangeName, const std::string& realFileId,
                                                   const std::string& parentServerId) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  if (ret == 401) return loginRefused(kFn, LOG_UPLOAD) ? kNextRow : kEndWorker;
  if (ret >= 400 && ret <= 499) {
    if (!mStore.setUploadState(entry, false)) return kEndBatchAfterPause;
    noteProblem(LOG_UPLOAD, ret,
                "PUT " + printableExcerpt(url) + " was refused (" + std::to_string(ret) +
                    (ret == 403 ? "): the service's disk is full; the upload waits until space is freed"
                                : "); the upload is suspended"));
    if (ret == 403) postToMainFrame(Msg::kAccountProblem, static_cast<std::uint64_t>(mAccount.id), 1);
    return kEndBatch;
  }
  if (!isSuccess(ret)) {
    // An answer of no known class: tried again later, behind the others.
    mStore.requeueBehind(entry, true);
    return kEndBatchAfterPause;
  }
  noteWorking(LOG_UPLOAD);
  std::lock_guard<std::mutex> lock(*mAccountLock);
  // The result's writes reach the disk database together, in one
  // transaction, before this returns: one commit instead of one for every
  // statement, each of which holds the database while the drive's
  // callbacks wait for it.
  Outcome outcome = kNextRow;
  mStore.withGatheredDiskWrites(
      [&] { outcome = recordResult(row, url, fileId, updateCounter, exchangeName, realFileId, parentServerId); });
  return outcome;
}

CUploadThread::Outcome CUploadThread::recordResult(const ResultRow& row, const std::string& url,
                                                   const std::string& fileId, const std::string& updateCounter,
                                                   const std::string& exchangeName, const std::string& realFileId,
                                                   const std::string& parentServerId) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  // The service has the change from here on, whatever of it gets recorded;
  // noted once recorded, still under the account lock.
  struct NoteChange {
    ISyncStore& store;
    FileInfoId record;
    ~NoteChange() { store.noteServerChange(record); }
  } noteChange{mStore, record};
  ResultRow counterRow{{"c", updateCounter}};
  if (mStore.updateCacheFile(entry, rowInt(counterRow, "c"), false, realFileId) != 0) {
    writeLog(LOG_UPLOAD, kFn, "sqLite.updateCacheFile() error, url=[%s].", url.c_str());
    return kEndBatchAfterPause;
  }
  if (!exchangeName.empty()) {
    writeLog(LOG_UPLOAD, kFn, "!strResultExchangeName.IsEmpty(), url=[%s].", url.c_str());
    if (!mStore.setFileName(exchangeName, record)) return kEndBatchAfterPause;
  }
  if (!updateCounter.empty() && !mStore.updateFileInfoAfterUpload(record, fileId, updateCounter, realFileId))
    return kEndBatchAfterPause;
  if (fileId.empty() && isPlainServerId(parentServerId)) recordPlainId(row, url);
  return kNextRow;
}

// A plain WebDAV server names nothing it stored: the item is named by its
// path at once, so that a delete or rename right after is sent to the
// server (an item without an id is only removed locally).
void CUploadThread::recordPlainId(const ResultRow& row, const std::string& url) {
  std::string base;
  if (!mStore.getServerUrl(rowInt(row, "file_info_id"), base) || url.compare(0, base.size(), base) != 0) return;
  const bool folder = rowText(row, "file_directory_flag") == "D";
  const std::string path = "/root" + UrlDecodeUtf8(url.substr(base.size()));
  mStore.updateFileInfoAfterUpload(rowInt(row, "file_info_id"), plainServerId(mAccount.id, path), "0",
                                   folder ? std::string() : std::string(kPlainVersionUnknown));
}

}  // namespace tarnhold
