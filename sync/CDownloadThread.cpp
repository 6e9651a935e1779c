#include "sync/CDownloadThread.h"

#include <algorithm>

#include "common/Log.h"

namespace tarnhold {
namespace {
constexpr const char* kFn = "CDownloadThread::exec";
enum RowOutcome { kNextRow = 0, kEndBatch = 1, kEndWorker = 2 };
}  // namespace

CDownloadThread::CDownloadThread(const ResultRow& accountRow, ISyncStore& store,
                                 std::unique_ptr<ISyncTransport> transport, std::atomic<bool>* serverReachable)
    : CWebDAVCom(accountRow, store, std::move(transport)), mServerReachable(serverReachable) {}

void CDownloadThread::onStarted() { writeLog(LOG_DOWNLOAD, "CDownloadThread::onStarted", "Download Thread Start."); }

void CDownloadThread::finalize() {
  writeLog(LOG_DOWNLOAD, "CDownloadThread::finalize", "Download Thread Stopped.");
}

void CDownloadThread::requestStop() { CWebDAVCom::requestStop(); }

void CDownloadThread::setDoneSize(std::int64_t id, std::uint64_t doneSize, std::uint64_t, std::uint64_t totalSize) {
  resetErrorCounter();
  if (totalSize != 0) mStore.updateDownloadDoneSize(id, doneSize, mFetching);
}

void CDownloadThread::dropEntry(CacheFileId entry) {
  mStore.notifyTransferMonitor(entry, 0, State::N);
  mStore.deleteLocalCacheFile(entry);
}

bool CDownloadThread::exec() {
  try {
    if (pausedWhileUnreachable(mServerReachable)) return true;
    std::vector<ResultRow> rows;
    if (!mStore.waitCacheFileStateChanged(rows, 1, mAccount.id, mStopFlag) || rows.empty()) return false;
    std::stable_partition(rows.begin(), rows.end(),
                          [this](const ResultRow& r) { return !mFailedBefore.count(rowInt(r, "cache_file_id")); });
    for (const ResultRow& row : rows) {
      if (mStopFlag.load()) return false;
      if (pausedWhileUnreachable(mServerReachable)) return true;
      int outcome = handleRow(row);
      if (outcome == kEndBatch) return true;
      if (outcome == kEndWorker) return false;
    }
    return true;
  } catch (...) {
    writeLog(LOG_DOWNLOAD, kFn, "Caught any exceptions.");
    return true;
  }
}

int CDownloadThread::handleRow(const ResultRow& row) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId record = rowInt(row, "file_info_id");
  if (rowText(row, "file_directory_flag") == "D") {
    // A folder's content is its listing: refresh it instead.
    mStore.notifyTransferMonitor(entry, 0, State::N);
    mStore.setCacheFileState(entry, State::P);
    return kNextRow;
  }
  std::string url;
  if (!mStore.getFileUrl(record, url)) {
    writeLog(LOG_DOWNLOAD, kFn, "getFileUrl failed, fileInfoId = [%lld], cacheFileId = [%lld].",
             static_cast<long long>(record), static_cast<long long>(entry));
    dropEntry(entry);
    return kNextRow;
  }
  const std::string localPath = mStore.getCacheFileLocalPath(entry);
  const std::string realFileId = rowText(row, "real_file_id");
  const std::string serverFileId = rowText(row, "server_file_id");
  if (realFileId.empty()) {
    writeLog(LOG_DOWNLOAD, kFn, "realFileId is Empty, cacheFileId = [%lld].", static_cast<long long>(entry));
    dropEntry(entry);
    return kNextRow;
  }
  if (serverFileId.empty() || serverFileId[0] == 'A') {
    writeLog(LOG_DOWNLOAD, kFn, "serverFileId is Empty or root Directory, cacheFileId = [%lld].",
             static_cast<long long>(entry));
    dropEntry(entry);
    return kNextRow;
  }
  if (localPath.empty()) {
    // Without a cache path there is nowhere to write: keep the entry and
    // treat it as a local file error below.
    writeLog(LOG_DOWNLOAD, kFn, "no cache file path, cacheFileId = [%lld].", static_cast<long long>(entry));
  }
  writeLog(LOG_DOWNLOAD, kFn, "call GET %s, fileId=[%lld], realFileId=[%s].", url.c_str(),
           static_cast<long long>(record), realFileId.c_str());
  if (rowUInt(row, "done_size") != 0)
    writeLog(LOG_DOWNLOAD, kFn, "resume at [%llu], cacheFileId = [%lld].",
             static_cast<unsigned long long>(rowUInt(row, "done_size")), static_cast<long long>(entry));
  mFetching = realFileId;
  int ret = localPath.empty() ? kResultLocalFileError
                              : mTransport->download(url, localPath, rowUInt(row, "file_size"), serverFileId,
                                                     rowUInt(row, "done_size"), this, entry, realFileId);
  writeLog(LOG_DOWNLOAD, kFn, "called GET ret=%d, %s, fileId=[%lld].", ret, url.c_str(),
           static_cast<long long>(record));
  if (isSuccess(ret)) {
    noteWorking(LOG_DOWNLOAD);
    mFailedBefore.erase(entry);
    mStore.updateCacheFile(entry, rowInt(row, "update_counter"), true, std::string());
    return kNextRow;
  }
  const bool temporary = ret != kResultAborted && (ret > 1000 || (ret >= 500 && ret <= 599) || ret < 0);
  if (temporary && ret != kResultLocalFileError && mServerReachable) {
    // The server did not answer (or cannot serve now): said before the
    // reads waiting for this content are woken, so that they answer with
    // "network unreachable" rather than a bare I/O error.
    *mServerReachable = false;
    noteReachable(false);
  }
  // Reads waiting for this content end now rather than when they run out
  // of time (the entry stays queued, or goes, as below).
  mStore.noteDownloadFailed(entry);
  if (ret == kResultAborted) return kEndBatch;
  if (temporary) {
    if (mFailedBefore.size() >= 1024) mFailedBefore.clear();  // bounded; only an order hint
    mFailedBefore.insert(entry);
    int counter = mErrorCounter.load();
    temporaryFailureBackoff(counter, mServerReachable, kFn, LOG_DOWNLOAD, ret);
    mErrorCounter = counter;
    return kEndBatch;
  }
  if (ret == 401) return loginRefused(kFn, LOG_DOWNLOAD) ? kNextRow : kEndWorker;
  dropEntry(entry);
  if (ret != 416) mStore.setAccountPropFindRecode(mAccount.id);
  return kNextRow;
}

}  // namespace tarnhold
