#include "sync/CDownloadThread.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "common/Log.h"

namespace tarnhold {
namespace {
constexpr const char* kFn = "CDownloadThread::exec";
enum RowOutcome { kNextRow = 0, kEndBatch = 1, kEndWorker = 2, kFetchFailed = 3 };

// A failure the backoff pause answers (a local file error too).
bool needsBackoff(int ret) {
  return ret != kResultAborted && (ret > 1000 || (ret >= 500 && ret <= 599) || ret < 0);
}

// The progress of one row's transfer: recorded only while its entry is
// still queued for the content version it fetches.
class RowProgress : public ITransferProgress {
 public:
  RowProgress(std::function<void(std::int64_t, std::uint64_t, std::uint64_t)> record) : mRecord(std::move(record)) {}
  void setDoneSize(std::int64_t id, std::uint64_t doneSize, std::uint64_t, std::uint64_t totalSize) override {
    mRecord(id, doneSize, totalSize);
  }
  void setRealFileId(std::int64_t, const std::string&) override {}

 private:
  std::function<void(std::int64_t, std::uint64_t, std::uint64_t)> mRecord;
};
}  // namespace

CDownloadThread::CDownloadThread(const ResultRow& accountRow, ISyncStore& store,
                                 std::unique_ptr<ISyncTransport> transport, std::atomic<bool>* serverReachable)
    : CWebDAVCom(accountRow, store, std::move(transport)), mServerReachable(serverReachable) {}

void CDownloadThread::onStarted() { writeLog(LOG_DOWNLOAD, "CDownloadThread::onStarted", "Download Thread Start."); }

void CDownloadThread::finalize() {
  writeLog(LOG_DOWNLOAD, "CDownloadThread::finalize", "Download Thread Stopped.");
}

void CDownloadThread::requestStop() {
  CWebDAVCom::requestStop();
  for (auto& t : mFileTransports) t->abort();
}

void CDownloadThread::addFileTransport(std::unique_ptr<ISyncTransport> transport) {
  if (!transport) return;
  transport->setAccount({mAccount.accountName, mAccount.password, mAccount.oemId, mStore.computerName()});
  mFileTransports.push_back(std::move(transport));
}

void CDownloadThread::recordProgress(std::int64_t id, std::uint64_t doneSize, std::uint64_t totalSize,
                                     const std::string& fetching) {
  resetErrorCounter();
  if (totalSize != 0) mStore.updateDownloadDoneSize(id, doneSize, fetching);
}

// The monitor is told first, while the entry that the notification names still exists.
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
    if (!mFileTransports.empty() && rows.size() > 1) {
      bool endBatch = false;
      return runBatchInParallel(rows, &endBatch);
    }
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

bool CDownloadThread::runBatchInParallel(const std::vector<ResultRow>& rows, bool* endBatch) {
  const std::size_t slots = std::min(rows.size(), mFileTransports.size() + 1);
  std::vector<int> outcome(rows.size(), kNextRow), ret(rows.size(), 0);
  std::vector<std::thread> threads;
  // Row i on transport i (the worker's own first); rows past the
  // transports wait for the next batch.
  for (std::size_t i = 0; i < slots; ++i) {
    ISyncTransport& transport = i == 0 ? *mTransport : *mFileTransports[i - 1];
    threads.emplace_back([&, i, &transport = transport] {
      try {
        outcome[i] = fetchRow(rows[i], transport, &ret[i]);
      } catch (...) {
        writeLog(LOG_DOWNLOAD, kFn, "Caught any exceptions.");
        outcome[i] = kNextRow;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < slots; ++i) {
    if (outcome[i] == kNextRow && isSuccess(ret[i])) mFailedBefore.erase(rowInt(rows[i], "cache_file_id"));
    if (outcome[i] != kFetchFailed || *endBatch) continue;
    int next = afterFailure(rows[i], ret[i]);
    if (next == kEndWorker) return false;
    // One pause for the batch: the others' failures were of the same cause
    // (their entries stay queued, as after any ended batch).
    if (next == kEndBatch) *endBatch = true;
  }
  return true;
}

int CDownloadThread::handleRow(const ResultRow& row) {
  int ret = 0;
  int outcome = fetchRow(row, *mTransport, &ret);
  if (outcome == kNextRow && isSuccess(ret)) mFailedBefore.erase(rowInt(row, "cache_file_id"));
  return outcome == kFetchFailed ? afterFailure(row, ret) : outcome;
}

int CDownloadThread::fetchRow(const ResultRow& row, ISyncTransport& transport, int* retOut) {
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
  RowProgress progress([this, realFileId](std::int64_t id, std::uint64_t done, std::uint64_t total) {
    recordProgress(id, done, total, realFileId);
  });
  int ret = localPath.empty() ? kResultLocalFileError
                              : transport.download(url, localPath, rowUInt(row, "file_size"), serverFileId,
                                                   rowUInt(row, "done_size"), &progress, entry, realFileId);
  writeLog(LOG_DOWNLOAD, kFn, "called GET ret=%d, %s, fileId=[%lld].", ret, url.c_str(),
           static_cast<long long>(record));
  *retOut = ret;
  if (isSuccess(ret)) {
    noteWorking(LOG_DOWNLOAD);
    mStore.updateCacheFile(entry, rowInt(row, "update_counter"), true, std::string());
    return kNextRow;
  }
  const bool noAnswer = ret < 0 || (ret > 1000 && ret != kResultLocalFileError && ret != kResultAborted);
  if (noAnswer && mServerReachable) {
    // The server did not answer: said before the reads waiting for this
    // content are woken, so that they answer with "network unreachable"
    // rather than a bare I/O error. (A server that answers with an error
    // is there: its flag is left to the backoff, as before.)
    *mServerReachable = false;
    noteReachable(false);
  }
  // Reads waiting for this content end now rather than when they run out
  // of time (the entry stays queued, or goes, as below).
  mStore.noteDownloadFailed(entry);
  return kFetchFailed;
}

int CDownloadThread::afterFailure(const ResultRow& row, int ret) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  if (ret == kResultAborted) return kEndBatch;
  if (needsBackoff(ret)) {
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
