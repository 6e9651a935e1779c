#include "sync/CPropfindThread.h"

#include <set>

#include "common/Log.h"
#include "common/PlainServerIds.h"
#include "common/TextConv.h"
#include "common/UrlCoding.h"

namespace tarnhold {
namespace {
constexpr const char* kFn = "CPropfindThread::exec";

// A file's size: decimal digits that fit 63 bits, or nothing (unknown,
// stored as 0). A negative or otherwise unreadable length is no size.
bool readableSize(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The decoded href of a response; false (logged) when decoding would change
// the name it carries.
bool decodedHref(const ListingResponse& r, std::string& href) {
  if (UrlDecodeName(r.href, href)) return true;
  writeLog(LOG_PROPFIND, kFn, "href refused (control bytes or not UTF-8): %s.", printableExcerpt(r.href).c_str());
  return false;
}
}  // namespace

void CPropfindThread::failedAnswer(int status, bool isRoot) {
  // A lone refusal of a folder below the root (it was removed on the server)
  // is answered by the root listing at once; a refusal of the root itself
  // would be asked again at once, without end.
  if (!isRoot && mErrorCounter == 0) {
    ++mErrorCounter;
    return;
  }
  writeLog(LOG_PROPFIND, kFn, "PROPFIND answered %d.", status);
  backoffWait(mErrorCounter, kFn, LOG_PROPFIND);
}

CPropfindThread::CPropfindThread(const ResultRow& accountRow, ISyncStore& store,
                                 std::unique_ptr<ISyncTransport> transport)
    : CWebDAVCom(accountRow, store, std::move(transport)) {
  setAccountLock(&mLock);
}

void CPropfindThread::queueFirstListing() {
  if (mFirstListingQueued) return;
  mFirstListingQueued = true;
  // The first listing of every kind of account. Nothing else asks for
  // it: the download and upload workers sleep without looking at the
  // store until a listing got an answer, so their idle refresh is never
  // reached, and only a storage account has a notification worker.
  writeLog(LOG_PROPFIND, kFn, "first listing of the account's roots.");
  mStore.setAccountPropFindRecode(mAccount.id);
}

void CPropfindThread::onStarted() { writeLog(LOG_PROPFIND, "CPropfindThread::onStarted", "Propfind Thread Start."); }

void CPropfindThread::finalize() {
  writeLog(LOG_PROPFIND, "CPropfindThread::finalize", "Propfind Thread Stopped.");
}

bool CPropfindThread::exec() {
  try {
    if (mFirstRun) {
      // Nothing has been asked of the server yet: the first pass goes out at
      // once, also when the listing was queued before the thread ran.
      mFirstRun = false;
      queueFirstListing();
    } else if (!mServerReachable.load()) {
      for (int i = 0; i < 10; ++i) pauseMs(1000);
      if (!mRunning.load()) return false;
    }
    std::vector<ResultRow> rows;
    if (!mStore.waitCacheFileStateChanged(rows, 2, mAccount.id, mStopFlag, mRelistSeconds) || rows.empty())
      return false;
    for (const ResultRow& row : rows) {
      if (mStopFlag.load()) return false;
      if (rowText(row, "state") == "S") {
        const CacheFileId entry = rowInt(row, "cache_file_id");
        writeLog(LOG_PROPFIND, kFn, "state is S, cacheFileId = [%lld].", static_cast<long long>(entry));
        if (!mStore.setUploadState(entry, true)) return true;
        continue;
      }
      Outcome outcome = handleRefresh(row);
      if (outcome == kEndBatch) return true;
      if (outcome == kEndWorker) return false;
    }
    return true;
  } catch (const std::exception& e) {
    writeLog(LOG_PROPFIND, kFn, "exception, Message is [%s].", e.what());
    return true;
  } catch (...) {
    writeLog(LOG_PROPFIND, kFn, "Caught any exceptions.");
    return true;
  }
}

std::string CPropfindThread::listedRootDir() const {
  // A node's URL is its name alone; its stored root dir is a placeholder
  // that a folder of the node may well be called.
  return mAccount.type == kKindNode ? std::string() : mAccount.rootDir;
}

// A plain WebDAV server sends none of the service's properties. Its items
// are named by their path in the account; a file's content version is its
// entity tag (its time and size without one); a folder's listing entry says
// nothing about changes below it, so it gets a counter that differs on
// every listing, and each listing of a folder lists its subfolders too.
void CPropfindThread::fillPlainIds(ListingResponse& r, const std::string& storePath) const {
  if (!r.fileId.empty()) return;
  r.fileId = plainServerId(mAccount.id, storePath);
  if (r.isDirectory) {
    r.updateCounter = std::to_string(mPlainGeneration);
    r.realFileData.clear();
  } else {
    r.updateCounter = "0";
    r.realFileData = !r.etag.empty() ? r.etag : r.lastModified + "/" + r.contentLength;
  }
}

PropfindEntry CPropfindThread::entryOf(const ListingResponse& r, const std::string& parentServerId) const {
  PropfindEntry e;
  e.accountId = mAccount.id;
  e.parentServerId = parentServerId;
  e.serverFileId = r.fileId;
  e.updateCounter = r.updateCounter;
  e.realFileId = r.realFileData;
  e.size = r.isDirectory ? "0" : r.contentLength;
  e.lastModified = r.lastModified;
  e.opeSrc = r.ownNode;
  e.isDirectory = r.isDirectory;
  return e;
}

void CPropfindThread::storeQuota(const ListingResponse& r) {
  mStore.updateStorageSize(r.maxSize, r.useSize, r.maxNumber, r.useNumber, mAccount.id);
}

CPropfindThread::Outcome CPropfindThread::handleRefresh(const ResultRow& row) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId folder = rowInt(row, "file_info_id");
  const FileInfoId parent = rowInt(row, "parent_directory_id");
  bool quotaOnly = false;
  if (!mStore.hasNoPendingUploadIn(folder)) {
    writeLog(LOG_PROPFIND, kFn, "There are not N. file_info_id is [%lld].", static_cast<long long>(folder));
    if (!mStore.setCacheFileStateNeutral(entry)) {
      writeLog(LOG_PROPFIND, kFn, "setCacheFileStateNeutral error.");
      return kEndBatch;
    }
    if (parent != 0) {
      writeLog(LOG_PROPFIND, kFn, "parentDirectoryId = [%lld].", static_cast<long long>(parent));
      mStore.decrementUpdateCounter(folder);
      return kNextRow;
    }
    quotaOnly = true;
  }
  std::string folderServerId = rowText(row, "server_file_id");
  if (!folderServerId.empty() && folderServerId[0] == 'A') folderServerId.clear();
  std::string url;
  if (!mStore.getFileUrl(folder, url)) return kNextRow;
  url += "/";
  writeLog(LOG_PROPFIND, kFn, "call PROPFIND %s.", url.c_str());
  std::string body;
  // A change notified while the answer is on its way may be missing from
  // it: the store then queues the folder again once this listing is done.
  struct ListingInFlight {
    ISyncStore& store;
    CacheFileId entry;
    ~ListingInFlight() { store.finishListing(entry); }
  } inFlight{mStore, entry};
  mStore.beginListing(entry);
  int ret = mTransport->propfind(url, folderServerId, body);
  writeLog(LOG_PROPFIND, kFn, "called PROPFIND ret=%d, url=%s.", ret, url.c_str());
  if (ret < 0 || (ret >= 500 && ret <= 599) || ret > 1000) {
    if (mStopFlag.load()) return kEndWorker;
    failedAnswer(ret, true);
    mStore.setAccountPropFindRecode(mAccount.id);
    mServerReachable = false;
    noteReachable(false);
    noteProblem(LOG_PROPFIND, ret,
                "PROPFIND " + printableExcerpt(url) +
                    (ret < 0 || ret > 1000 ? " had no answer (code " + std::to_string(ret) + ")"
                                           : " answered " + std::to_string(ret)));
    return kEndBatch;
  }
  if (ret == 401) return loginRefused(kFn, LOG_PROPFIND) ? kNextRow : kEndWorker;
  const bool success = isSuccess(ret);
  if (!success) {
    noteProblem(LOG_PROPFIND, ret, "PROPFIND " + printableExcerpt(url) + " answered " + std::to_string(ret));
    failedAnswer(ret, parent == 0);
    mStore.updateCacheFile(entry, 0, true, std::string());
    mStore.setRootPropFindState(mAccount.id);
  } else {
    mErrorCounter = 0;
    noteWorking(LOG_PROPFIND);
  }
  mServerReachable = true;
  noteReachable(true);
  if (body.empty()) return kNextRow;
  std::vector<ListingResponse> responses;
  std::string error;
  if (!parseListing(body, responses, error)) writeLog(LOG_PROPFIND, kFn, "listing is not XML: %s.", error.c_str());
  writeLog(LOG_PROPFIND, kFn, "file Count=[%d].", static_cast<int>(responses.size()));
  if (quotaOnly) {
    writeLog(LOG_PROPFIND, kFn, "onlyStorageSizeUpdate.");
    if (!responses.empty() && responses.front().hasProp) {
      ListingResponse r = responses.front();
      std::size_t prefixLength = 0;
      std::string href;
      const bool hrefOk = decodedHref(r, href);
      const std::string path =
          hrefOk ? listingStorePath(href, mAccount.webdavUrl, mAccount.nodeName, listedRootDir(), prefixLength)
                 : std::string();
      ++mPlainGeneration;
      if (hrefOk) fillPlainIds(r, path);
      writeLog(LOG_PROPFIND, kFn, "onlyStorageSizeUpdate newMaxSize=[%s], newUseSize=[%s].", r.maxSize.c_str(),
               r.useSize.c_str());
      storeQuota(r);
      // A fresh account's root learns its own server id from this entry:
      // without it no upload below the root could ever be sent, and the
      // root would never be listed in full while those uploads wait.
      if (hrefOk && rowText(row, "server_file_id").empty() && !r.fileId.empty() && r.fileId[0] == 'A') {
        std::lock_guard<std::mutex> lock(*mAccountLock);
        PropfindEntry e = entryOf(r, r.fileId);
        e.path = path;
        mStore.updateFileInfoAfterPropfind(e);
      }
    }
    return kNextRow;
  }
  // A refused listing names nothing we trust. A listing always names the
  // listed folder itself first; an answer without any response (not a
  // multistatus, cut short) must not make every child look vanished.
  if (!success) return kNextRow;
  if (responses.empty()) {
    writeLog(LOG_PROPFIND, kFn, "no responses in the listing, the folder is kept as it is.");
    if (mStore.setCacheFileStateNeutral(entry)) mStore.decrementUpdateCounter(folder);
    return kNextRow;
  }
  applyListing(row, responses, folderServerId);
  return kNextRow;
}

void CPropfindThread::applyListing(const ResultRow& row, const std::vector<ListingResponse>& responses,
                                   std::string folderServerId) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId folder = rowInt(row, "file_info_id");
  std::lock_guard<std::mutex> lock(*mAccountLock);
  if (!mStore.hasNoPendingUploadIn(folder)) {
    if (!mStore.setCacheFileStateNeutral(entry)) return;
    mStore.decrementUpdateCounter(folder);
    return;
  }
  // An answer sent before one of our own changes in this folder was
  // recorded shows the folder without it: applied, it would remove a folder
  // or file just made, undo a rename or move, or bring a deleted item back.
  // The entry stays queued, and the next listing shows the change.
  std::set<std::string> listedIds;
  bool idsRead = false;
  auto names = [&](const std::string& serverFileId) {
    if (!idsRead) listedIds = listedServerIds(responses);
    idsRead = true;
    return listedIds.count(serverFileId) > 0;
  };
  if (mStore.listingPredatesChange(entry, folder, names)) {
    writeLog(LOG_PROPFIND, kFn, "the listing predates a change recorded meanwhile, listed again: file_info_id is [%lld].",
             static_cast<long long>(folder));
    return;
  }
  // Each entry of a large folder is several writes; their disk copies go in
  // few transactions, in the order they were made. A crash meanwhile leaves
  // the disk as a crash between two entries does: the folder's own counter
  // is written after its entries, so the folder is listed again.
  mStore.withGatheredDiskWrites([&] { applyEntries(row, responses, std::move(folderServerId)); });
}

void CPropfindThread::applyEntries(const ResultRow& row, const std::vector<ListingResponse>& responses,
                                   std::string folderServerId) {
  const CacheFileId entry = rowInt(row, "cache_file_id");
  const FileInfoId folder = rowInt(row, "file_info_id");
  std::size_t prefixLength = 0;
  std::set<std::string> listed;
  ++mPlainGeneration;
  for (ListingResponse r : responses) {
    if (!r.hasProp) continue;
    std::string href;
    const bool hrefOk = decodedHref(r, href);
    std::string path;
    if (hrefOk) {
      path = listingStorePath(href, mAccount.webdavUrl, mAccount.nodeName, listedRootDir(), prefixLength);
      fillPlainIds(r, path);
    }
    if (!hrefOk || (!r.isDirectory && !readableSize(r.contentLength))) {
      if (hrefOk)
        writeLog(LOG_PROPFIND, kFn, "%s : size refused [%s].", printableExcerpt(href).c_str(),
                 printableExcerpt(r.contentLength).c_str());
      // Refused, not vanished: a record of it is kept as it is.
      listed.insert(r.fileId);
      continue;
    }
    const std::string shownHref = printableExcerpt(href);
    const char* h = shownHref.c_str();
    if (logEnabled(LOG_PROPFIND)) {
      // Values as the server sent them: printed escaped and cut.
      auto shown = [](const std::string& v) { return printableExcerpt(v); };
      writeLog(LOG_PROPFIND, kFn, "%s : updateTime=[%s].", h, shown(r.lastModified).c_str());
      if (r.isDirectory)
        writeLog(LOG_PROPFIND, kFn, "%s : Is Directory.", h);
      else
        writeLog(LOG_PROPFIND, kFn, "%s : fileSize=[%s].", h, r.contentLength.c_str());
      writeLog(LOG_PROPFIND, kFn, "%s : opeSrc=[%s].", h, shown(r.ownNode).c_str());
      writeLog(LOG_PROPFIND, kFn, "%s : fileID=[%s].", h, shown(r.fileId).c_str());
      writeLog(LOG_PROPFIND, kFn, "%s : updateCounter=[%s].", h, shown(r.updateCounter).c_str());
      writeLog(LOG_PROPFIND, kFn, "%s : realFileID=[%s].", h, shown(r.realFileData).c_str());
    }
    const bool isRoot = !r.fileId.empty() && r.fileId[0] == 'A';
    if (r.isDirectory && isRoot) {
      writeLog(LOG_PROPFIND, kFn, "maxSize=[%s], useSize=[%s].", r.maxSize.c_str(), r.useSize.c_str());
      storeQuota(r);
    }
    if (folderServerId.empty() && isRoot) folderServerId = r.fileId;
    PropfindEntry e = entryOf(r, folderServerId);
    e.path = path;
    mStore.updateFileInfoAfterPropfind(e);
    listed.insert(r.fileId);
  }
  mStore.updateCacheFile(entry, rowInt(row, "update_counter"), true, std::string());
  ServerChildren children;
  if (!mStore.getChildrenByServerId(folder, children)) return;
  for (auto& [serverId, child] : children) {
    if (listed.count(serverId)) child.seen = true;
    if (child.seen) continue;
    if (child.isDirectory)
      deleteLocalTree(child.fileInfoId);
    else if (!child.latestRealFileId.empty())
      mStore.deleteLocalFile(child.fileInfoId, true);
  }
}

std::set<std::string> CPropfindThread::listedServerIds(const std::vector<ListingResponse>& responses) const {
  std::set<std::string> ids;
  std::size_t prefixLength = 0;
  for (ListingResponse r : responses) {
    std::string href;
    if (!r.hasProp || !UrlDecodeName(r.href, href)) continue;
    fillPlainIds(r, listingStorePath(href, mAccount.webdavUrl, mAccount.nodeName, listedRootDir(), prefixLength));
    ids.insert(r.fileId);
  }
  return ids;
}

int CPropfindThread::deleteLocalTree(FileInfoId folder) {
  ServerChildren children;
  if (!mStore.getChildrenByServerId(folder, children)) return -1;
  bool kept = false;
  for (const auto& [serverId, child] : children) {
    int r = child.isDirectory ? deleteLocalTree(child.fileInfoId) : mStore.deleteLocalFile(child.fileInfoId, true);
    if (r < 0) return -1;
    if (r == 1) kept = true;
  }
  if (kept) return 1;
  return mStore.deleteLocalFile(folder, true);
}

}  // namespace tarnhold
