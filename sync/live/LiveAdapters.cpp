/*
 * Binds the workers' interfaces to the real store, the WebDAV transport and the change channel.
 * Store calls go on to CSQLiteCom on the caller's thread, with small conversions where text
 * encoding, result shape or failure reporting differ. WebDAV requests share one session while file
 * transfers run through CDownloadObject, so setAccount has to come before either for them to carry
 * the account. The change channel keeps a session of its own. Transport and channel stop alike: an
 * atomic flag their session was built with is raised first, then the session is woken so that a
 * blocked request looks at it.
 */
#include "sync/live/LiveAdapters.h"

#include "common/PlainServerIds.h"

#include "common/TextConv.h"
#include "platform/http/HttpClient.h"
#include "platform/shellnotify/ShellNotify.h"
#include "store/CSQLiteCom.h"
#include "transport/DownloadObject.h"
#include "transport/WebDav.h"

namespace tarnhold {

// ---- store -----------------------------------------------------------------

bool SQLiteSyncStore::waitCacheFileStateChanged(std::vector<ResultRow>& rows, int kind, AccountId accountId,
                                                const std::atomic<bool>& stop, int relistAfterSeconds) {
  // stop goes down by reference, not as a value: the store has to see it change while this thread
  // is already waiting.
  return mStore.waitCacheFileStateChanged(rows, kind, accountId, stop, relistAfterSeconds);
}
// The interface gives this an empty default, so a store class without this forward would still
// compile, and waiting workers would then not be woken for a stop.
void SQLiteSyncStore::wakeWaiters() { mStore.wakeWaiters(); }
std::string SQLiteSyncStore::computerName() { return mStore.computerName(); }
CacheFileId SQLiteSyncStore::newestCacheFileId() { return mStore.newestCacheFileId(); }
bool SQLiteSyncStore::updateCacheFileDoneSize(CacheFileId id, std::uint64_t doneSize) {
  return mStore.updateCacheFileDoneSize(id, doneSize);
}
bool SQLiteSyncStore::updateDownloadDoneSize(CacheFileId id, std::uint64_t doneSize, const std::string& realFileId) {
  // The content version is handed on here, whereas the interface's default drops it. The store
  // needs it to refuse the progress of an earlier attempt or version.
  return mStore.updateDownloadDoneSize(id, doneSize, realFileId);
}
void SQLiteSyncStore::noteDownloadFailed(CacheFileId id) { mStore.noteDownloadFailed(id); }
bool SQLiteSyncStore::updateCacheFileRealFileId(CacheFileId id, const std::string& realFileId) {
  return mStore.updateCacheFileRealFileId(id, realFileId);
}
int SQLiteSyncStore::updateCacheFile(CacheFileId id, std::int64_t updateCounter, bool isDownload,
                                     const std::string& realFileId) {
  // The upload worker's transfers record version and done size as they go.
  return mStore.updateCacheFile(id, updateCounter, isDownload, realFileId, !isDownload);
}
void SQLiteSyncStore::notifyTransferMonitor(CacheFileId id, std::uint64_t doneSize, char state) {
  mStore.notifyTransferMonitor(id, doneSize, state);
}
bool SQLiteSyncStore::setCacheFileState(CacheFileId id, char state) { return mStore.setCacheFileState(id, state); }
bool SQLiteSyncStore::setCacheFileStateNeutral(CacheFileId id) { return mStore.setCacheFileStateNeutral(id); }
bool SQLiteSyncStore::setUploadState(CacheFileId id, bool queue) { return mStore.setUploadState(id, queue); }
bool SQLiteSyncStore::deleteLocalCacheFile(CacheFileId id) { return mStore.deleteLocalCacheFile(id); }
bool SQLiteSyncStore::queueFolderCreation(FileInfoId folder) { return mStore.queueFolderCreation(folder); }
bool SQLiteSyncStore::claimUpload(CacheFileId id, std::string& targetUrl, std::string& localPath) {
  // The store takes pointers for its two results. Both are passed, because the upload must use the
  // URL and path as they are at the claim, not those read with the job.
  return mStore.claimUpload(id, &targetUrl, &localPath);
}

bool SQLiteSyncStore::requeueBehind(CacheFileId id, bool withLaterJobs) {
  return mStore.requeueBehind(id, withLaterJobs);
}
std::string SQLiteSyncStore::getCacheFileLocalPath(CacheFileId id) {
  std::string path;
  // A failed lookup becomes an empty path, so callers must test for empty before opening the file;
  // they cannot tell the failure from a stored path that is empty.
  if (!mStore.getCacheFileLocalPath(id, path)) return std::string();
  return path;
}
bool SQLiteSyncStore::setAccountPropFindRecode(AccountId accountId) { return mStore.setAccountPropFindRecode(accountId); }
bool SQLiteSyncStore::setRootPropFindState(AccountId accountId) { return mStore.setRootPropFindState(accountId); }
bool SQLiteSyncStore::setPropFindStateByServerFileId(const std::string& serverFileId) {
  return mStore.setPropFindStateByServerFileId(serverFileId);
}
void SQLiteSyncStore::beginListing(CacheFileId id) { mStore.beginListing(id); }
bool SQLiteSyncStore::finishListing(CacheFileId id) { return mStore.finishListing(id); }
// Another forward over an empty default, like releaseRemovedContent, keepConflictCopy and
// listingPredatesChange near it: leaving one out gives no compile error, only a store that is
// never told or an answer that is always false.
void SQLiteSyncStore::noteServerChange(FileInfoId id) { mStore.noteServerChange(id); }
void SQLiteSyncStore::releaseRemovedContent(FileInfoId id) { mStore.releaseRemovedContent(id); }
bool SQLiteSyncStore::keepConflictCopy(CacheFileId id, const std::string& computer, std::wstring& copyPath) {
  return mStore.keepConflictCopy(id, computer, copyPath);
}
bool SQLiteSyncStore::listingPredatesChange(CacheFileId id, FileInfoId folder,
                                            const std::function<bool(const std::string&)>& listed) {
  return mStore.listingPredatesChange(id, folder, listed);
}
void SQLiteSyncStore::withGatheredDiskWrites(const std::function<void()>& apply) {
  {
    // The store's writer thread writes the queue out while it grows (once
    // its oldest write waited a second), so a long listing reaches the disk
    // in pieces and never holds the database for long.
    CSQLiteCom::DeferDiskWrites defer(mStore);
    // Runs on the calling thread while the deferral object is alive, so the writes it makes are
    // queued instead of each taking its own transaction.
    apply();
  }
  // Stands outside the inner block on purpose: the deferral has ended by then, and the flush
  // writes out whatever is still queued, which keeps the promise that everything is on disk on
  // return.
  mStore.flushDiskWrites();
}
bool SQLiteSyncStore::getFileUrl(FileInfoId id, std::string& url) { return mStore.getFileUrl(id, url); }
// The one forward whose store operation has a different name: the store's version looks the URL up
// by file record.
bool SQLiteSyncStore::getServerUrl(FileInfoId id, std::string& url) { return mStore.getServerUrlByFile(id, url); }
bool SQLiteSyncStore::getServerFileId(FileInfoId id, std::string& serverFileId) {
  return mStore.getServerFileId(id, serverFileId);
}
CreationState SQLiteSyncStore::getCreationState(FileInfoId id) { return mStore.getCreationState(id); }
bool SQLiteSyncStore::setFileName(const std::string& name, FileInfoId id) {
  // The service gave the item another name (a clash): programs that saw
  // the old one must not keep it from the kernel's caches.
  std::wstring before, after;
  // Has to be read before the rename, since afterwards the store only knows the new path. A
  // failure is not an error here: before stays empty and the notification below is skipped, while
  // the rename still goes ahead.
  mStore.getFilePath(id, before);
  if (!mStore.setFileName(fromUtf8(name), id)) return false;
  // Notifies only when both paths are known and differ. Setting the name the item already has, for
  // example, gives equal paths and no event.
  if (mStore.getFilePath(id, after) && !before.empty() && before != after)
    shellNotify(ShellEvent::RenameItem, before, after);
  // Reports the rename alone; a path that could not be read, and so was not announced, does not
  // turn it into a failure.
  return true;
}
bool SQLiteSyncStore::updateFileInfoAfterUpload(FileInfoId id, const std::string& serverFileId,
                                                const std::string& updateCounter, const std::string& realFileId) {
  return mStore.updateFileInfoAfterUpload(id, serverFileId, updateCounter, realFileId);
}
bool SQLiteSyncStore::raiseUpdateCounter(FileInfoId id, const std::string& updateCounter, bool& isWaitCompDel) {
  return mStore.raiseUpdateCounter(id, updateCounter, isWaitCompDel);
}
bool SQLiteSyncStore::setWaitCompDel(FileInfoId id, bool recursive, bool remove) {
  return mStore.setWaitCompDel(id, recursive, remove);
}
int SQLiteSyncStore::deleteLocalFile(FileInfoId id, bool checkPending) { return mStore.deleteLocalFile(id, checkPending); }
bool SQLiteSyncStore::copyUploadErrorFile(FileInfoId id, const std::string& localPath) {
  return mStore.copyUploadErrorFile(id, localPath);
}
bool SQLiteSyncStore::hasNoPendingUploadIn(FileInfoId folder) { return mStore.hasNoPendingUploadIn(folder); }
bool SQLiteSyncStore::decrementUpdateCounter(FileInfoId id) { return mStore.decrementUpdateCounter(id); }
bool SQLiteSyncStore::updateStorageSize(const std::string& maxSize, const std::string& useSize,
                                        const std::string& maxNumber, const std::string& useNumber,
                                        AccountId accountId) {
  return mStore.updateStorageSize(maxSize, useSize, maxNumber, useNumber, accountId);
}
bool SQLiteSyncStore::updateFileInfoAfterPropfind(const PropfindEntry& e) {
  // Only the path is converted to wide text; the other texts stay UTF-8. The ids, counters and
  // sizes are neighbouring string arguments, so two of them swapped would still compile: keep the
  // order in step with the store's declaration.
  return mStore.updateFileInfoAfterPropfind(fromUtf8(e.path), e.accountId, e.parentServerId, e.serverFileId,
                                            e.updateCounter, e.realFileId, e.size, e.lastModified, e.opeSrc,
                                            e.isDirectory);
}
bool SQLiteSyncStore::getChildrenByServerId(FileInfoId folder, ServerChildren& children) {
  std::map<std::string, tarnhold::ServerChild> found;
  // Returns before children is touched, so on failure the caller's map keeps its old content and
  // must not be taken for an empty folder.
  if (!mStore.getChildrenByServerId(folder, found)) return false;
  children.clear();
  // Each child starts with seen false, whatever the map held before, so marks from an earlier
  // listing cannot carry over into this one.
  for (const auto& [id, c] : found) children[id] = {c.fileInfoId, c.serverFileId, c.isDirectory, c.latestRealFileId, false};
  return true;
}
void SQLiteSyncStore::clearDustRecord(bool force) { mStore.clearDustRecord(force); }

// ---- transport -------------------------------------------------------------

namespace {
// CDownloadObject reports progress through its own interface; the workers
// implement the sync one.
class ProgressBridge : public CProgressFunctionInterface {
 public:
  // The target is not owned and may be null; it has to outlive the bridge. Reports for a null
  // target are dropped, so the transfer object can be given a bridge in either case.
  explicit ProgressBridge(ITransferProgress* target) : mTarget(target) {}
  void setDoneSize(std::int64_t id, std::uint64_t done, std::uint64_t offset, std::uint64_t total) override {
    if (mTarget) mTarget->setDoneSize(id, done, offset, total);
  }
  void setRealFileId(std::int64_t id, const std::string& realFileId) override {
    if (mTarget) mTarget->setRealFileId(id, realFileId);
  }

 private:
  ITransferProgress* mTarget;
};
}  // namespace

// The state behind one worker's transport. stopped is declared before dav because dav is built
// with its address; members are destroyed in reverse order, so the flag also outlives the session
// that reads it.
struct LiveTransport::Impl {
  DavCredentials account;
  CDownloadObject transfer;
  // Raised for good by abort(): the worker is stopping, and every WebDAV
  // request, running or later, ends at once.
  std::atomic<int> stopped{0};
  // The worker's WebDAV requests share one kept connection, as its
  // transfers share the transfer object's.
  http::HttpSession dav{CDownloadObject::kAgent, http::Timeouts{}, &stopped};
};

// abort() and cancel() wake the sessions they stop.
LiveTransport::LiveTransport() : mImpl(std::make_unique<Impl>()) { mImpl->dav.setWokenOnAbort(true); }
// Defaulted here and not in the class, because the unique_ptr can only delete Impl where its
// definition is known.
LiveTransport::~LiveTransport() = default;

void LiveTransport::setAccount(const DavCredentials& c) {
  // The account is kept twice: this copy serves the WebDAV calls, which take the credentials with
  // each request, and the transfer object holds its own. Both must change together, or listings
  // and transfers would run under different accounts.
  mImpl->account = c;
  mImpl->transfer.SetAccount(c.oemId, c.accountName, c.password, c.operationSource);
}

int LiveTransport::propfind(const std::string& url, const std::string& fileId, std::string& responseText) {
  const DavCredentials& a = mImpl->account;
  std::string code, text;
  // code and text are outputs the call requires but the worker does not use; it gets the status
  // and the answer's body. The flag and session at the end let abort() reach this request.
  return WebDavPropfind(a.accountName, a.password, url, a.oemId, a.operationSource, fileId, code, text, responseText,
                        &mImpl->stopped, &mImpl->dav);
}

int LiveTransport::mkcol(const std::string& url, const std::string& parentFolderId, std::string& fileId,
                         std::string& updateCounter, std::string& exchangeName) {
  const DavCredentials& a = mImpl->account;
  std::string code, text, body;
  // Of the answer only the status, the new folder's id, its update counter and the exchange name
  // go back to the worker; code, text and body are dropped.
  return WebDavMkcol(a.accountName, a.password, url, a.oemId, a.operationSource, parentFolderId, code, text, body,
                     fileId, updateCounter, exchangeName, &mImpl->stopped, &mImpl->dav);
}

int LiveTransport::remove(const std::string& url, const std::string& fileId, std::string& updateCounter) {
  const DavCredentials& a = mImpl->account;
  std::string code, text, body;
  return WebDavDelete(a.accountName, a.password, url, a.oemId, a.operationSource, fileId, code, text, body,
                      updateCounter, &mImpl->stopped, &mImpl->dav);
}

int LiveTransport::move(const std::string& sourceUrl, const std::string& destinationUrl, const std::string& fileId,
                        const std::string& destinationFolderId, bool isFolder, std::string& exchangeName) {
  const DavCredentials& a = mImpl->account;
  std::string code, text, body;
  // The argument order differs from the other WebDAV calls: oemId comes second and the password
  // follows the two URLs. All are strings, so the compiler would not notice the usual order being
  // used here.
  return WebDavMove(a.accountName, a.oemId, sourceUrl, destinationUrl, a.password, a.operationSource, fileId,
                    destinationFolderId, code, text, body, exchangeName, isFolder, &mImpl->stopped, &mImpl->dav);
}

int LiveTransport::download(const std::string& url, const std::string& localPath, std::uint64_t totalSize,
                            const std::string& fileId, std::uint64_t startOffset, ITransferProgress* progress,
                            std::int64_t id, const std::string& realFileId) {
  // Lives on this stack frame, so its address is good only until Download returns. It is passed
  // even when progress is null, as the bridge does that check.
  ProgressBridge bridge(progress);
  return mImpl->transfer.Download(url, localPath, totalSize, fileId, startOffset, &bridge, id, realFileId);
}

int LiveTransport::upload(const std::string& url, const std::string& localPath, const std::string& fileId,
                          std::string& outFileId, std::string& outUpdateCounter, std::string& outExchangeName,
                          std::uint64_t startOffset, ITransferProgress* progress, std::int64_t id,
                          const std::string& parentFolderId, std::string& realFileId) {
  ProgressBridge bridge(progress);
  // The parent's id tells a plain WebDAV server (the ids are the client's own).
  mImpl->transfer.setWholeFilePut(isPlainServerId(parentFolderId));
  return mImpl->transfer.Upload(url, localPath, fileId, outFileId, outUpdateCounter, outExchangeName, startOffset,
                                &bridge, id, parentFolderId, realFileId);
}

int LiveTransport::postFileControllerAPI(const std::string& target, const std::string& parameter,
                                         std::string& response) {
  return mImpl->transfer.PostFileControllerAPI(target, parameter, response);
}

void LiveTransport::setBaseUpdateCounter(const std::string& counter) {
  mImpl->transfer.setBaseUpdateCounter(counter);
}

void LiveTransport::abort() {
  // The flag goes up before the wake: a request woken first could look, find nothing raised and go
  // on waiting. Nothing lowers it again, so this transport is not for reuse after an abort. The
  // transfer object does not read this flag and is stopped by its own call.
  mImpl->stopped = 1;
  mImpl->dav.wake();
  mImpl->transfer.abort();
}

// ---- notification channel ----------------------------------------------------

struct LiveNotifyChannel::Impl {
  // The long poll waits up to 140 s for a first byte; the deadline bounds an
  // answer that then trickles in.
  static constexpr long kDeadlineMs = CNotifyThread::kTimeoutMs + 10000;
  std::atomic<int> cancelled{0};
  std::string operationSource;  // the worker's thread only
  // The first four timeouts are the long poll's own wait, and the fifth is the overall deadline 10
  // s above it: with a wait of 140 s, an answer still arriving is cut off at 150 s.
  http::HttpSession session{CNotifyThread::kAgent,
                            {CNotifyThread::kTimeoutMs, CNotifyThread::kTimeoutMs, CNotifyThread::kTimeoutMs,
                             CNotifyThread::kTimeoutMs, kDeadlineMs},
                            &cancelled};
};

LiveNotifyChannel::LiveNotifyChannel() : mImpl(std::make_unique<Impl>()) { mImpl->session.setWokenOnAbort(true); }
LiveNotifyChannel::~LiveNotifyChannel() = default;

INotifyChannel::Answer LiveNotifyChannel::get(const std::string& url, const std::string& user,
                                              const std::string& password) {
  Answer answer;
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.auth = http::AuthScheme::Digest;
  request.user = user;
  request.password = password;
  // The header is left out altogether when no source was set, rather than sent with an empty
  // value.
  if (!mImpl->operationSource.empty()) request.headers.emplace_back(zovoda::kOpeSrc, mImpl->operationSource);
  // The body is read in blocks and kept up to the announced length only.
  std::int64_t limit = -1;
  request.onHeaders = [&](const http::Response& r) {
    limit = r.contentLength;
    // Accepts a body only for status 200 with an announced length from 1 to 1048576 bytes; an
    // answer with no length, or a longer one, is turned down before its body is read.
    return r.status == 200 && r.contentLength > 0 && r.contentLength <= (1 << 20);
  };
  request.bodyWriter = [&](const char* data, std::size_t size) {
    // Room left up to the announced length. With a limit of 10 and 8 bytes already kept, a block
    // of 5 adds only its first 2; once the limit is reached, or when none is known, room is 0 and
    // nothing is added.
    std::size_t room = limit > 0 ? static_cast<std::size_t>(limit) - std::min<std::size_t>(answer.body.size(), limit)
                                 : 0;
    answer.body.append(data, std::min(size, room));
    return 0;
  };
  http::Response response;
  // Both callbacks hold references to limit and answer, locals of this call, so they may be used
  // only while perform runs.
  answer.status = mImpl->session.perform(request, response);
  // The announced length, not the number of bytes kept: it can be larger than body.size() when the
  // body was refused or broke off, which lets the caller recognise an incomplete answer.
  answer.contentLength = response.contentLength;
  return answer;
}

void LiveNotifyChannel::closeConnection() { mImpl->session.closeConnection(); }

// Applies to every later get() until it is set again. It takes no lock, so it must be called on
// the thread that also calls get(), unlike cancel().
void LiveNotifyChannel::setOperationSource(const std::string& source) { mImpl->operationSource = source; }

void LiveNotifyChannel::cancel() {
  // Raised before the wake, as in the transport's abort(), so that the woken long poll finds it
  // set. It stays raised, which makes a cancelled channel unfit for further polls.
  mImpl->cancelled = 1;
  mImpl->session.wake();
}

}  // namespace tarnhold
