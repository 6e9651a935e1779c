/*
 * Lets a worker run with no database or server behind it and be judged by the calls it makes and
 * their order. A test pushes row batches into the fake store, the worker takes them from its wait
 * and acts through the store and transport interfaces, and the test then searches the log. The
 * transport only borrows the log it writes to, so giving it the store's log puts the calls of both
 * in one sequence. The row builders supply input that agrees with the store's preset ids.
 */
#pragma once
// Recording stand-ins for the store and the transport, for tests of one
// worker at a time. Every call is appended to a log as a short text; return
// values are set per test.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/FrameMessages.h"
#include "sync/SyncStore.h"
#include "sync/SyncTransport.h"

namespace tarnhold::test {

// The mutex lets a worker append while the test thread reads. has, count and index search the copy
// that calls() returns and must not hold mLock around it, since a std::mutex cannot be locked
// twice by one thread.
class CallLog {
 public:
  void add(std::string s) {
    std::lock_guard<std::mutex> l(mLock);
    mCalls.push_back(std::move(s));
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> l(mLock);
    return mCalls;
  }
  bool has(const std::string& s) {
    for (auto& c : calls())
      if (c == s) return true;
    return false;
  }
  // Matches the start of each text, not whole words: count("refreshRoot") takes in "refreshRoots"
  // as well.
  int count(const std::string& prefix) {
    int n = 0;
    for (auto& c : calls())
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // Position of the first equal entry, so comparing two results tells which call came first. A
  // text that was never logged gives -1, which is less than any real position.
  int index(const std::string& s) {
    auto c = calls();
    for (std::size_t i = 0; i < c.size(); ++i)
      if (c[i] == s) return static_cast<int>(i);
    return -1;
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mCalls;
};

class FakeStore : public ISyncStore {
 public:
  CallLog log;
  std::mutex queueLock;
  std::deque<std::vector<ResultRow>> batches;  // handed out one per wait
  // Ids 1 and 2 are the parent and the file that row() names by default.
  std::map<FileInfoId, std::string> serverIds{{1, "A1"}, {2, "F2"}};
  std::map<FileInfoId, ServerChildren> children;
  std::map<FileInfoId, int> deleteResult;  // deleteLocalFile results; default 0
  bool pendingUploads = false;             // hasNoPendingUploadIn answers !pendingUploads
  std::function<bool()> pendingAfterFirstCheck;  // optional: answer of the second check
  int updateCacheFileResult = 0;
  bool waitCompDel = false;
  bool urlOk = true;
  // Counts each call of the wait, also one ended by stop; the log gets its "wait" text only when a
  // batch is handed over.
  std::atomic<int> waits{0};
  std::function<void()> onWait;  // runs inside each wait (another worker acting meanwhile)

  void push(std::vector<ResultRow> rows) {
    std::lock_guard<std::mutex> l(queueLock);
    batches.push_back(std::move(rows));
  }

  // Polls until a batch is queued or stop is set. True hands over the oldest batch; false means
  // stop and leaves rows empty. stop is tested ahead of the queue, so a batch still queued by then
  // stays there. The kind is logged but does not select the batch.
  bool waitCacheFileStateChanged(std::vector<ResultRow>& rows, int kind, AccountId, const std::atomic<bool>& stop,
                                 int relistAfterSeconds = 0) override {
    ++waits;
    lastRelistAfterSeconds = relistAfterSeconds;
    // Called with queueLock free, so the callback may call push and have its batch handed out by
    // this same wait.
    if (onWait) onWait();
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> l(queueLock);
        if (!batches.empty()) {
          rows = std::move(batches.front());
          batches.pop_front();
          // Copied from rows because the queue's own batch has been moved away; claimUpload looks
          // its texts up here.
          jobRowsForClaim.insert(jobRowsForClaim.end(), rows.begin(), rows.end());
          log.add("wait " + std::to_string(kind));
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rows.clear();
    return false;
  }
  int lastRelistAfterSeconds = -1;
  std::string computerName() override { return "testhost"; }
  bool updateCacheFileDoneSize(CacheFileId id, std::uint64_t done) override {
    log.add("done " + std::to_string(id) + " " + std::to_string(done));
    return true;
  }
  void noteDownloadFailed(CacheFileId id) override { log.add("failed " + std::to_string(id)); }
  bool updateCacheFileRealFileId(CacheFileId id, const std::string& r) override {
    log.add("realid " + std::to_string(id) + " " + r);
    return true;
  }
  int updateCacheFile(CacheFileId id, std::int64_t counter, bool isDownload, const std::string& r) override {
    log.add("updateCacheFile " + std::to_string(id) + " " + std::to_string(counter) + " " +
            (isDownload ? "down" : "up") + " " + r);
    return updateCacheFileResult;
  }
  void notifyTransferMonitor(CacheFileId id, std::uint64_t, char state) override {
    log.add("monitor " + std::to_string(id) + " " + state);
  }
  bool setCacheFileState(CacheFileId id, char s) override {
    log.add("state " + std::to_string(id) + " " + s);
    return true;
  }
  bool setCacheFileStateNeutral(CacheFileId id) override {
    log.add("neutral " + std::to_string(id));
    return true;
  }
  bool setUploadState(CacheFileId id, bool queue) override {
    log.add("uploadState " + std::to_string(id) + (queue ? " U" : " S"));
    return true;
  }
  bool deleteLocalCacheFile(CacheFileId id) override {
    log.add("dropEntry " + std::to_string(id));
    return true;
  }
  // Claims every job, with the texts it was read with.
  bool claimUpload(CacheFileId id, std::string& targetUrl, std::string& localPath) override {
    // There is no break: if an id came in two batches, the later row's texts win. An id found in
    // no row leaves both outputs as the caller set them, and the claim still succeeds.
    for (const ResultRow& r : jobRowsForClaim)
      if (r.count("cache_file_id") && r.at("cache_file_id") == std::to_string(id)) {
        targetUrl = r.count("option_text2") ? r.at("option_text2") : "";
        localPath = r.count("option_text") ? r.at("option_text") : "";
      }
    return true;
  }
  std::vector<ResultRow> jobRowsForClaim;
  bool requeueBehind(CacheFileId id, bool withLaterJobs) override {
    log.add("requeue " + std::to_string(id) + (withLaterJobs ? " withLater" : ""));
    return true;
  }
  bool queueFolderCreation(FileInfoId folder) override {
    log.add("queueFolder " + std::to_string(folder));
    return true;
  }
  std::string getCacheFileLocalPath(CacheFileId id) override { return "/cache/" + std::to_string(id); }
  bool setAccountPropFindRecode(AccountId) override {
    log.add("refreshRoots");
    return true;
  }
  bool setRootPropFindState(AccountId) override {
    log.add("refreshRoot");
    return true;
  }
  std::set<std::string> unknownServerIds;  // ids that name no record
  bool setPropFindStateByServerFileId(const std::string& id) override {
    // Logged ahead of the answer, so an id the store refuses appears in the log too.
    log.add("refreshId " + id);
    return unknownServerIds.count(id) == 0;
  }
  void beginListing(CacheFileId) override {}
  bool finishListing(CacheFileId) override { return false; }
  // Runs the callback at once on the caller's thread, so what it calls is logged before this
  // returns.
  void withGatheredDiskWrites(const std::function<void()>& apply) override { apply(); }
  bool getFileUrl(FileInfoId id, std::string& url) override {
    url = "http://srv/dav/f" + std::to_string(id);
    return urlOk;
  }
  bool getServerUrl(FileInfoId, std::string& url) override {
    url = "http://srv/dav";
    return true;
  }
  // An absent id fails, while one mapped to an empty text succeeds with that text;
  // getCreationState treats both as having no server id.
  bool getServerFileId(FileInfoId id, std::string& s) override {
    auto it = serverIds.find(id);
    if (it == serverIds.end()) return false;
    s = it->second;
    return true;
  }
  // Records without a server id, by their state (absent: missing).
  std::map<FileInfoId, CreationState> creation;
  CreationState getCreationState(FileInfoId id) override {
    // count comes first because operator[] would insert an empty entry for an unknown id, and
    // getServerFileId would then succeed for it.
    if (serverIds.count(id) && !serverIds[id].empty()) return CreationState::HasServerId;
    auto it = creation.find(id);
    return it == creation.end() ? CreationState::Missing : it->second;
  }
  bool setFileName(const std::string& name, FileInfoId id) override {
    log.add("rename " + std::to_string(id) + " " + name);
    return true;
  }
  bool updateFileInfoAfterUpload(FileInfoId id, const std::string& s, const std::string& c,
                                 const std::string& r) override {
    log.add("afterUpload " + std::to_string(id) + " " + s + " " + c + " " + r);
    return true;
  }
  bool raiseUpdateCounter(FileInfoId id, const std::string& c, bool& wcd) override {
    log.add("raise " + std::to_string(id) + " " + c);
    wcd = waitCompDel;
    return true;
  }
  bool setWaitCompDel(FileInfoId id, bool, bool remove) override {
    log.add("waitCompDel " + std::to_string(id) + (remove ? " remove" : ""));
    return true;
  }
  int deleteLocalFile(FileInfoId id, bool checkPending) override {
    log.add("deleteLocal " + std::to_string(id) + (checkPending ? " check" : ""));
    auto it = deleteResult.find(id);
    return it == deleteResult.end() ? 0 : it->second;
  }
  bool keepConflictCopy(CacheFileId id, const std::string& computer, std::wstring& copyPath) override {
    log.add("conflictCopy " + std::to_string(id) + " " + computer);
    copyPath = L"K:\\a (conflicted copy).txt";
    return true;
  }
  bool copyUploadErrorFile(FileInfoId id, const std::string& p) override {
    log.add("errorFile " + std::to_string(id) + " " + p);
    return false;
  }
  std::atomic<int> pendingChecks{0};
  bool hasNoPendingUploadIn(FileInfoId) override {
    // The count spans all folders and is not reset here. With pendingAfterFirstCheck set, the
    // first check still answers from pendingUploads and each later one asks the callback, whose
    // true means pending, hence the negation.
    int n = pendingChecks++;
    if (n > 0 && pendingAfterFirstCheck) return !pendingAfterFirstCheck();
    return !pendingUploads;
  }
  bool decrementUpdateCounter(FileInfoId id) override {
    log.add("decrement " + std::to_string(id));
    return true;
  }
  bool updateStorageSize(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                         AccountId) override {
    log.add("quota " + a + " " + b + " " + c + " " + d);
    return true;
  }
  std::vector<PropfindEntry> entries;
  bool updateFileInfoAfterPropfind(const PropfindEntry& e) override {
    entries.push_back(e);
    log.add("reconcile " + e.path + " parent=" + e.parentServerId + " id=" + e.serverFileId);
    return true;
  }
  bool getChildrenByServerId(FileInfoId folder, ServerChildren& c) override {
    auto it = children.find(folder);
    // A folder without scripted children reads as empty, not as a failure, and whatever c held
    // before is replaced.
    c = it == children.end() ? ServerChildren{} : it->second;
    return true;
  }
  void clearDustRecord(bool force) override { log.add(force ? "dust force" : "dust"); }
};

// A scripted transport: each call takes the next result of its kind.
class FakeTransport : public ISyncTransport {
 public:
  explicit FakeTransport(CallLog& log) : log(log) {}
  CallLog& log;
  std::deque<int> results;  // for any call; 200 when empty
  std::string body;         // PROPFIND answer
  std::string fileId = "F9", updateCounter = "5", exchangeName, realFileId = "R9";
  std::atomic<int> aborts{0};
  // Called during a transfer with the progress object (e.g. to report a chunk).
  std::function<void(ITransferProgress*, std::int64_t)> during;

  // One queue serves all kinds of call in the order they are made: with {404, 201} the first gets
  // 404, the second 201 and later ones 200. setAccount, setBaseUpdateCounter and abort take
  // nothing from it.
  int next() {
    if (results.empty()) return 200;
    int r = results.front();
    results.pop_front();
    return r;
  }
  void setAccount(const DavCredentials& c) override { log.add("account " + c.accountName + " " + c.operationSource); }
  int propfind(const std::string& url, const std::string& id, std::string& text) override {
    log.add("PROPFIND " + url + " id=" + id);
    text = body;
    return next();
  }
  int mkcol(const std::string& url, const std::string& parent, std::string& id, std::string& c,
            std::string& ex) override {
    log.add("MKCOL " + url + " parent=" + parent);
    // The outputs are filled whatever code next() returns, so a scripted failure still delivers an
    // id and a counter.
    id = fileId;
    c = updateCounter;
    ex = exchangeName;
    return next();
  }
  int remove(const std::string& url, const std::string& id, std::string& c) override {
    log.add("DELETE " + url + " id=" + id);
    c = updateCounter;
    return next();
  }
  int move(const std::string& s, const std::string& d, const std::string& id, const std::string& dst, bool isFolder,
           std::string& ex) override {
    log.add("MOVE " + s + "->" + d + " id=" + id + " dst=" + dst + (isFolder ? " folder" : ""));
    ex = exchangeName;
    return next();
  }
  int download(const std::string& url, const std::string& local, std::uint64_t total, const std::string& id,
               std::uint64_t start, ITransferProgress* p, std::int64_t entry, const std::string& real) override {
    log.add("GET " + url + " " + local + " total=" + std::to_string(total) + " id=" + id +
            " start=" + std::to_string(start) + " real=" + real);
    // Runs before next(), so the callback can still queue the result that this very transfer
    // returns.
    if (during) during(p, entry);
    return next();
  }
  int upload(const std::string& url, const std::string& local, const std::string& id, std::string& outId,
             std::string& outCounter, std::string& outEx, std::uint64_t start, ITransferProgress* p, std::int64_t entry,
             const std::string& parent, std::string& real) override {
    log.add("PUT " + url + " " + local + " id=" + id + " start=" + std::to_string(start) + " parent=" + parent +
            " real=" + real);
    if (during) during(p, entry);
    outId = fileId;
    outCounter = updateCounter;
    outEx = exchangeName;
    // A real file id the caller passed in is kept; only an empty one is replaced. The log line
    // above shows it as it came in.
    if (real.empty()) real = realFileId;
    return next();
  }
  void setBaseUpdateCounter(const std::string& counter) override {
    // An empty counter leaves no entry, so a log without "base" does not prove that the call was
    // not made.
    if (!counter.empty()) log.add("base " + counter);
  }
  int postFileControllerAPI(const std::string& target, const std::string& param, std::string& resp) override {
    log.add("POST " + target + param);
    resp = "{}";
    return next();
  }
  void abort() override { ++aborts; }
};

// Collects the frame messages posted while it is installed.
class MessageSink : public IFrameMessageSink {
 public:
  // The destructor clears the sink rather than restoring an earlier one, so the lifetimes of two
  // instances must not overlap.
  MessageSink() { setFrameMessageSink(this); }
  ~MessageSink() override { setFrameMessageSink(nullptr); }
  struct M {
    unsigned msg;
    std::uint64_t w;
    std::int64_t l;
  };
  std::mutex lock;
  std::vector<M> messages;
  void postFrameMessage(unsigned m, std::uint64_t w, std::int64_t l) override {
    std::lock_guard<std::mutex> g(lock);
    messages.push_back({m, w, l});
  }
  int count(unsigned m, std::int64_t l) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (auto& x : messages)
      if (x.msg == m && x.l == l) ++n;
    return n;
  }
};

inline ResultRow accountRow() {
  return {{"account_info_id", "7"}, {"type", "3"},         {"oem_id", "oem1"},
          {"account_name", "alice"}, {"password", "pw"},   {"node_name", ""},
          {"root_dir", "u1"},        {"webdav_url", "http://srv/dav"}, {"notify_url", "http://srv:81/notify/x"}};
}

// The defaults describe file 2 in folder 1, with 0 of 100 bytes done. values replaces or adds
// columns: row({{"done_size", "40"}}) differs only in having 40 done. A default column can be
// blanked this way but not removed.
inline ResultRow row(std::initializer_list<std::pair<const std::string, std::string>> values) {
  ResultRow r{{"cache_file_id", "10"}, {"file_info_id", "2"},      {"parent_directory_id", "1"},
              {"server_file_id", "F2"}, {"file_directory_flag", "F"}, {"real_file_id", "R2"},
              {"update_counter", "4"},  {"done_size", "0"},        {"file_size", "100"}};
  for (auto& [k, v] : values) r[k] = v;
  return r;
}

}  // namespace tarnhold::test
