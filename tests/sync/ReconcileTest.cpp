// The listing reconciliation on a real store file, and workers over that store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "Fakes.h"
#include "common/TextConv.h"
#include "platform/shellnotify/ShellNotify.h"
#include "store/CSQLiteCom.h"
#include "sync/CDownloadThread.h"
#include "sync/CUploadThread.h"
#include "sync/live/LiveAdapters.h"

namespace tarnhold {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the history entries the store hands to the transfer monitor.
class HistoryQueue : public ITransferMonitorQueue {
 public:
  void enqueue(std::unique_ptr<HistoryEntry> e) override {
    std::lock_guard<std::mutex> g(lock);
    if (e->fileInfoId != 0) entries.push_back(*e);
  }
  int count(char operation) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (auto& e : entries)
      if (e.operation == operation) ++n;
    return n;
  }
  std::mutex lock;
  std::vector<HistoryEntry> entries;
};

class Reconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnhold-reconcile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("XDG_DOCUMENTS_DIR", (dir + "/docs").c_str(), 1);
    store = std::make_unique<CSQLiteCom>(dir + "/app");
    store->setTransferMonitor(&historyQueue);
    ASSERT_EQ(store->openDB(false), 0);
    ASSERT_EQ(store->addAccount("alice", "pw", kKindStorage, "SL001", "Tarnhold@Disk", "zovoda/webdav", L"Disk", 9, L'K',
                                account),
              0);
    // The root learns its id from its own entry.
    ASSERT_TRUE(list(L"/root/", "A1", "A1", "1", "", "0", true));
    ASSERT_TRUE(list(L"/root/docs/", "A1", "D1", "1", "", "0", true));
    ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "1", "R1", "5", false));
    clearRecentShellNotices();
  }
  void TearDown() override {
    store->closeDB();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  bool list(const std::wstring& path, const std::string& parent, const std::string& id, const std::string& counter,
            const std::string& real, const std::string& size, bool dir, const std::string& opeSrc = "other") {
    return store->updateFileInfoAfterPropfind(path, account, parent, id, counter, real, size,
                                              "Mon, 21 Dec 2026 08:00:00 GMT", opeSrc, dir);
  }
  ResultRow record(const std::string& serverId) {
    ResultRows rows;
    store->execQuery("SELECT * FROM file_info WHERE server_file_id = ?;", {serverId}, &rows);
    return rows.empty() ? ResultRow{} : rows.front();
  }
  std::string states(const std::string& serverId) {
    ResultRows rows;
    store->execQuery(
        "SELECT c.state AS state FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id "
        "WHERE f.server_file_id = ? ORDER BY c.cache_file_id;",
        {serverId}, &rows);
    std::string s;
    for (auto& r : rows) s += r["state"];
    return s;
  }
  // Letter A (changed on the server) is kept as operation 'R', B (deleted
  // on the server) as 'D'.
  int history(char letter) { return historyQueue.count(letter == 'A' ? 'R' : 'D'); }
  bool notified(ShellEvent e, const std::wstring& path) {
    for (auto& n : recentShellNotices())
      if (n.event == e && n.path == path) return true;
    return false;
  }

  std::string dir;
  HistoryQueue historyQueue;
  std::unique_ptr<CSQLiteCom> store;
  AccountId account = 0;
};

TEST_F(Reconcile, NewEntriesAreInsertedAndDownloadsQueued) {
  EXPECT_EQ(record("F1")["file_name"], "a.txt");
  EXPECT_EQ(record("F1")["update_datetime"], "2026-12-21 08:00:00");
  EXPECT_EQ(record("D1")["file_directory_flag"], "D");
  EXPECT_NE(states("F1").find('D'), std::string::npos);
  EXPECT_EQ(record("A1")["file_name"], "root");
}

TEST_F(Reconcile, UnchangedEntriesChangeNothing) {
  std::string before = states("F1");
  FileInfoId id = 0;
  bool wasDeleted = false;
  store->execQuery("UPDATE cache_file SET state = 'N';");
  EXPECT_EQ(store->getFileInfoFromServerFileId(id, "F1", "1", "A1", L"/root/a.txt", account, wasDeleted, "", "R1"), 2);
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "1", "R1", "5", false));
  EXPECT_EQ(states("F1"), std::string(before.size(), 'N'));  // no new download
}

TEST_F(Reconcile, ChangedFileAndFolder) {
  store->execQuery("UPDATE cache_file SET state = 'N';");
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "2", "R2", "9", false));
  EXPECT_EQ(record("F1")["latest_real_file_id"], "R2");
  EXPECT_EQ(record("F1")["file_size"], "9");
  EXPECT_EQ(states("F1").back(), 'D');
  ASSERT_TRUE(list(L"/root/docs/", "A1", "D1", "2", "", "0", true));
  EXPECT_NE(states("D1").find('P'), std::string::npos);
}

// A node lists the roots of its shared folders among its children with
// "A" ids: below the account root they are folders of the tree.
TEST_F(Reconcile, RootOfASharedFolderInsideTheTreeIsAFolder) {
  ASSERT_TRUE(list(L"/root/share/", "A1", "A7", "3", "", "0", true));
  EXPECT_EQ(record("A7")["file_name"], "share");
  EXPECT_EQ(record("A7")["parent_directory_id"], record("A1")["file_info_id"]);
  EXPECT_NE(states("A7").find('P'), std::string::npos);
  ASSERT_TRUE(list(L"/root/share/in.txt", "A7", "F7", "3", "R7", "2", false));
  EXPECT_EQ(record("F7")["parent_directory_id"], record("A7")["file_info_id"]);
}

// A plain WebDAV server's items are named by their paths: a local record at
// the listed path takes the id unless work on it is pending, and a version
// the server never named reads as changed once.
TEST_F(Reconcile, PlainServerIdsAreTakenByTheRecordAtThePath) {
  store->execQuery("UPDATE cache_file SET state = 'N';");
  ASSERT_TRUE(list(L"/root/made.txt", "A1", "F9", "1", "R9", "3", false));
  const std::string made = record("F9")["file_info_id"];
  store->execQuery("UPDATE file_info SET server_file_id = NULL, latest_real_file_id = NULL WHERE file_info_id = " +
                   made + ";");
  store->execQuery("UPDATE cache_file SET state = 'U' WHERE file_info_id = " + made + ";");
  ASSERT_TRUE(list(L"/root/made.txt", "A1", "dav:1:/root/made.txt", "0", "\"e1\"", "3", false));
  EXPECT_TRUE(record("dav:1:/root/made.txt").empty());  // an upload is pending: left alone
  store->execQuery("UPDATE cache_file SET state = 'N' WHERE file_info_id = " + made + ";");
  ASSERT_TRUE(list(L"/root/made.txt", "A1", "dav:1:/root/made.txt", "0", "\"e1\"", "3", false));
  EXPECT_EQ(record("dav:1:/root/made.txt")["file_info_id"], made);
  EXPECT_EQ(record("dav:1:/root/made.txt")["latest_real_file_id"], "\"e1\"");
  // Moved: the record under the new name keeps its old path id until listed.
  store->execQuery("UPDATE cache_file SET state = 'N';");  // the read back of the version is done
  store->execQuery("UPDATE file_info SET file_name = 'moved.txt' WHERE file_info_id = " + made + ";");
  ASSERT_TRUE(list(L"/root/moved.txt", "A1", "dav:1:/root/moved.txt", "0", "\"e1\"", "3", false));
  EXPECT_EQ(record("dav:1:/root/moved.txt")["file_info_id"], made);
  // A record with the service's own id, or of the other kind, keeps its id.
  ASSERT_TRUE(list(L"/root/docs/", "A1", "dav:1:/root/docs", "5", "", "0", true));
  EXPECT_TRUE(record("dav:1:/root/docs").empty());
  store->execQuery("UPDATE file_info SET server_file_id = NULL WHERE file_info_id = " + made + ";");
  ASSERT_TRUE(list(L"/root/moved.txt/", "A1", "dav:1:/root/moved.txt", "0", "", "0", true));
  EXPECT_TRUE(record("dav:1:/root/moved.txt").empty());
}

TEST_F(Reconcile, RenameAndMoveKeepTheRecord) {
  store->execQuery("UPDATE cache_file SET state = 'N';");
  const std::string id = record("F1")["file_info_id"];
  // The drive resolved the old path before (its answer is kept).
  auto resolved = [&](const std::wstring& path) {
    FileInfoId found = 0;
    bool isDirectory = false;
    return store->getFileID(L'K', path, found, isDirectory) == 0 ? std::to_string(found) : std::string("-");
  };
  EXPECT_EQ(resolved(L"\\a.txt"), id);
  int renames = history('A');
  ASSERT_TRUE(list(L"/root/b.txt", "A1", "F1", "2", "R1", "5", false));
  EXPECT_EQ(record("F1")["file_info_id"], id);
  EXPECT_EQ(record("F1")["file_name"], "b.txt");
  EXPECT_EQ(resolved(L"\\a.txt"), "-");
  EXPECT_EQ(resolved(L"\\B.txt"), id);
  EXPECT_GT(history('A'), renames);
  EXPECT_TRUE(notified(ShellEvent::Delete, L"K:\\a.txt"));
  store->execQuery("UPDATE cache_file SET state = 'N';");
  ASSERT_TRUE(list(L"/root/docs/b.txt", "D1", "F1", "3", "R1", "5", false));
  EXPECT_EQ(record("F1")["parent_directory_id"], record("D1")["file_info_id"]);
  EXPECT_EQ(resolved(L"\\b.txt"), "-");
  EXPECT_EQ(resolved(L"\\docs\\b.txt"), id);
  EXPECT_TRUE(notified(ShellEvent::UpdateItem, L"K:\\docs\\b.txt"));
  // The listed folder's own entry is not a move.
  store->execQuery("UPDATE cache_file SET state = 'N';");
  const std::string parent = record("D1")["parent_directory_id"];
  ASSERT_TRUE(list(L"/root/docs/", "D1", "D1", "3", "", "0", true));
  EXPECT_EQ(record("D1")["parent_directory_id"], parent);
}

// An empty file has nothing to fetch: its entry is complete at once, with
// the history of a finished download, and no cache file until the first
// open makes one (a file of its name left from before this opening is gone
// first); a file with content still waits for its download.
TEST_F(Reconcile, AnEmptyFileNeedsNoDownload) {
  const CacheFileId next = store->newestCacheFileId() + 1;
  const std::string stale = store->cacheFilePathOf(next);
  {
    std::ofstream(stale) << "an older database's content";
  }
  store->closeDB();
  ASSERT_EQ(store->openDB(false), 0);
  ASSERT_TRUE(list(L"/root/empty.txt", "A1", "F9", "4", "R9", "0", false));
  EXPECT_EQ(states("F9"), "N");
  ResultRows rows;
  store->execQuery("SELECT c.cache_file_id, c.done_size, c.update_counter, c.real_file_id FROM cache_file c"
                   " JOIN file_info f ON f.file_info_id = c.file_info_id WHERE f.server_file_id = 'F9';",
                   {}, &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["update_counter"], "4");
  EXPECT_EQ(rows[0]["real_file_id"], "R9");
  const CacheFileId made = std::stoll(rows[0]["cache_file_id"]);
  EXPECT_EQ(made, next);
  std::string path;
  ASSERT_TRUE(store->getCacheFileLocalPath(made, path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(store->isEmptyContent(made));
  // The drive may open it at once: the content is local.
  CacheFileId entry = 0;
  EXPECT_EQ(store->getCacheFilePath(std::stoll(record("F9")["file_info_id"]), false, &entry), 0);
  EXPECT_EQ(entry, made);
  {
    std::lock_guard<std::mutex> g(historyQueue.lock);
    ASSERT_FALSE(historyQueue.entries.empty());
    const HistoryEntry& h = historyQueue.entries.back();
    EXPECT_EQ(h.fileName, "empty.txt");
    EXPECT_EQ(h.operation, 'U');
    EXPECT_EQ(h.state, 'D');
    EXPECT_EQ(h.filePath, "K:\\empty.txt");
    EXPECT_EQ(h.opeHost, "other");
    EXPECT_EQ(h.updateDatetime, "2026-12-21 08:00:00");
    EXPECT_EQ(h.cacheFileId, made);
  }
  // Emptied on the service later (its download done): a new complete entry.
  store->execQuery("UPDATE cache_file SET state = 'N';");
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "2", "R2", "0", false));
  EXPECT_EQ(states("F1"), "NN");
  // Given content again: a download.
  ASSERT_TRUE(list(L"/root/empty.txt", "A1", "F9", "5", "R10", "3", false));
  EXPECT_EQ(states("F9"), "ND");
  // Its old entry no longer stands for the content.
  EXPECT_FALSE(store->isEmptyContent(made));
}

TEST_F(Reconcile, AListingWithGatheredDiskWritesIsOnTheDiskWhenItReturns) {
  // What a restart would read back (the disk file) is what the memory
  // database holds: new folder, new empty and non-empty files, a changed and
  // a renamed file, each with its cache entries.
  store->execQuery("UPDATE cache_file SET state = 'N';");
  SQLiteSyncStore sync(*store);
  sync.withGatheredDiskWrites([&] {
    ASSERT_TRUE(list(L"/root/big/", "A1", "D2", "1", "", "0", true));
    for (int i = 1; i <= 40; ++i)
      ASSERT_TRUE(list(L"/root/big/f" + std::to_wstring(i), "D2", "F" + std::to_string(100 + i), "1",
                       "R" + std::to_string(100 + i), i % 4 == 0 ? "7" : "0", false));
    ASSERT_TRUE(list(L"/root/b.txt", "A1", "F1", "2", "R2", "9", false));
  });
  const char* tables[] = {
      "SELECT file_info_id, server_file_id, file_name, parent_directory_id, last_update_counter,"
      " latest_real_file_id, file_size, update_datetime, cache_flag FROM file_info ORDER BY file_info_id;",
      "SELECT cache_file_id, file_info_id, state, real_file_id, update_counter, file_size, done_size"
      " FROM cache_file ORDER BY cache_file_id;"};
  for (const char* query : tables) {
    ResultRows memory, disk;
    ASSERT_EQ(store->execQuery(query, {}, &memory), 0);
    ASSERT_EQ(store->execQueryForOnlyDisk(query, {}, &disk), 0);
    EXPECT_EQ(memory.size(), disk.size()) << query;
    EXPECT_TRUE(memory == disk) << query;
  }
  EXPECT_EQ(states("F101"), "N");
  EXPECT_EQ(states("F104"), "D");
  EXPECT_EQ(record("F1")["file_name"], "b.txt");
}

TEST_F(Reconcile, DeletedOnTheServer) {
  store->execQuery("UPDATE cache_file SET state = 'N';");
  int deletions = history('B');
  std::string before = states("F1");
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "2", "Deleted", "5", false));
  EXPECT_EQ(record("F1")["latest_real_file_id"], "Deleted");
  EXPECT_EQ(history('B'), deletions + 1);
  EXPECT_TRUE(notified(ShellEvent::Delete, L"K:\\a.txt"));
  EXPECT_EQ(states("F1"), before);  // nothing downloaded
}

// A name deleted and made again: the listing's new item (an id never seen)
// is shown, whatever the drive's history of the name. The deleted record
// takes it; one whose delete is still queued gives the name up instead.
TEST_F(Reconcile, ANameDeletedAndMadeAgainShowsTheNewItem) {
  ASSERT_TRUE(list(L"/root/b.txt", "A1", "F2", "1", "R2", "5", false));
  store->execQuery("UPDATE cache_file SET state = 'N';");
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "2", "Deleted", "5", false));
  ASSERT_TRUE(list(L"/root/docs/", "A1", "D1", "2", "Deleted", "0", true));
  store->execQuery("UPDATE cache_file SET state = 'N';");
  FileInfoId id = 0;
  bool isDir = false;
  ASSERT_EQ(store->getFileID(L'K', L"\\b.txt", id, isDir), 0);
  ASSERT_TRUE(store->deleteFile(id));  // its DELETE is still queued
  clearRecentShellNotices();

  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F9", "3", "R9", "7", false));
  ASSERT_TRUE(list(L"/root/docs/", "A1", "D9", "3", "", "0", true));
  ASSERT_TRUE(list(L"/root/docs/in.txt", "D9", "F10", "3", "R10", "2", false));
  ASSERT_TRUE(list(L"/root/b.txt", "A1", "F11", "3", "R11", "4", false));
  for (const char* sid : {"F9", "F11"}) EXPECT_EQ(states(sid).back(), 'D') << sid;  // its download
  EXPECT_EQ(record("F9")["latest_real_file_id"], "R9");
  EXPECT_TRUE(notified(ShellEvent::UpdateItem, L"K:\\a.txt"));
  EXPECT_EQ(record("F2")["latest_real_file_id"], "Deleted");  // kept for its delete
  for (auto [path, sid] : {std::pair{L"\\a.txt", "F9"}, {L"\\docs\\in.txt", "F10"}, {L"\\b.txt", "F11"}}) {
    ASSERT_EQ(store->getFileID(L'K', path, id, isDir), 0) << sid;
    EXPECT_EQ(std::to_string(id), record(sid)["file_info_id"]);
  }
  // Listings that still show the old items deleted change nothing of that.
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "2", "Deleted", "5", false));
  ASSERT_TRUE(list(L"/root/b.txt", "A1", "F2", "2", "Deleted", "5", false));
  ASSERT_EQ(store->getFileID(L'K', L"\\a.txt", id, isDir), 0);
  EXPECT_EQ(std::to_string(id), record("F9")["file_info_id"]);
  ASSERT_EQ(store->getFileID(L'K', L"\\b.txt", id, isDir), 0);
  EXPECT_EQ(std::to_string(id), record("F11")["file_info_id"]);
}

// The upload of a.txt was refused (another computer changed it meanwhile):
// its content becomes a new file beside it, queued for upload, and the next
// listing brings the service's content back under the file's own name.
TEST_F(Reconcile, AConflictKeepsTheLocalContentAsACopyBesideTheFile) {
  store->execQuery("UPDATE cache_file SET state = 'N';");
  FileInfoId id = 0;
  bool isDir = false;
  ASSERT_EQ(store->getFileID(L'K', L"\\a.txt", id, isDir), 0);
  CacheFileId entry = 0;
  ASSERT_TRUE(store->createNewCache(id, &entry, ""));
  const std::string content = store->cacheFilePathOf(entry);
  std::filesystem::create_directories(std::filesystem::path(content).parent_path());
  std::ofstream(content) << "mine";
  ASSERT_TRUE(store->setOptionText(entry, content, "http://srv/zovoda/webdav/a.txt"));
  ASSERT_TRUE(store->setCacheFileState(entry, 'U'));

  std::wstring copyPath;
  ASSERT_TRUE(store->keepConflictCopy(entry, "pc-1", copyPath));
  ASSERT_EQ(copyPath.rfind(L"K:\\a (conflicted copy pc-1 ", 0), 0u) << toUtf8(copyPath);
  ASSERT_EQ(copyPath.substr(copyPath.size() - 5), L").txt");
  FileInfoId copy = 0;
  ASSERT_EQ(store->getFileID(L'K', copyPath.substr(2), copy, isDir), 0);
  ResultRows rows;
  store->execQuery("SELECT state, option_text, option_text2 FROM cache_file WHERE file_info_id = ?;", {copy}, &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "U");
  EXPECT_EQ(readAll(rows[0]["option_text"]), "mine");
  EXPECT_NE(rows[0]["option_text2"].find("/a%20%28conflicted%20copy%20pc%2D1%20"), std::string::npos)
      << rows[0]["option_text2"];
  EXPECT_EQ(states("F1"), "NN");  // the file's own upload is done with; its content stays served
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "9", "R9", "3", false));
  EXPECT_EQ(record("F1")["latest_real_file_id"], "R9");
  EXPECT_EQ(states("F1"), "NND");  // the service's content comes down

  // Named by the local time; the extension stays last.
  const char* tz = std::getenv("TZ");
  const std::string oldTz = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  for (auto [name, expect] : std::initializer_list<std::pair<const wchar_t*, const wchar_t*>>{
           {L"c.txt", L"c (conflicted copy pc 2027-01-03 122843).txt"},
           {L".bashrc", L".bashrc (conflicted copy pc 2027-01-03 122843)"},
           {L"Makefile", L"Makefile (conflicted copy pc 2027-01-03 122843)"},
           {L"a.tar.gz", L"a.tar (conflicted copy pc 2027-01-03 122843).gz"}}) {
    EXPECT_EQ(CSQLiteCom::conflictCopyName(name, "pc", 1798979323, 1), expect);
  }
  EXPECT_EQ(CSQLiteCom::conflictCopyName(L"c.txt", "pc", 1798979323, 2),
            L"c (conflicted copy pc 2027-01-03 122843 2).txt");
  if (tz) setenv("TZ", oldTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// A write that replaces a file while the download of another computer's
// version is in flight is based on the content that was here: its entry
// names that content's counter, so its upload is refused as a conflict.
TEST_F(Reconcile, AWriteOverADownloadInFlightIsBasedOnTheContentThatWasHere) {
  store->execQuery("UPDATE cache_file SET state = 'N';");
  ASSERT_TRUE(list(L"/root/a.txt", "A1", "F1", "7", "R7", "5", false));  // another computer's version
  ASSERT_EQ(states("F1"), "ND");
  FileInfoId id = 0;
  bool isDir = false;
  ASSERT_EQ(store->getFileID(L'K', L"\\a.txt", id, isDir), 0);
  CacheFileId fresh = 0;
  ASSERT_TRUE(store->createCacheOverDownload(id, &fresh));
  ResultRows rows;
  store->execQuery("SELECT update_counter FROM cache_file WHERE cache_file_id = ?;", {fresh}, &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["update_counter"], "1");
}

TEST_F(Reconcile, PendingLocalWorkIsLeftAlone) {
  // The download queued by the listing is still pending: an older or newer
  // listing does not touch the record.
  ASSERT_NE(states("F1").find('D'), std::string::npos);
  ASSERT_TRUE(list(L"/root/renamed.txt", "A1", "F1", "7", "R7", "1", false));
  EXPECT_EQ(record("F1")["file_name"], "a.txt");
  EXPECT_EQ(record("F1")["latest_real_file_id"], "R1");
}

TEST_F(Reconcile, RefusedEntries) {
  // Parent folder missing locally.
  EXPECT_FALSE(list(L"/root/nowhere/x.txt", "D9", "F9", "1", "R9", "1", false));
  EXPECT_TRUE(record("F9").empty());
  // Names the drive cannot hold.
  for (const wchar_t* bad : {L"/root/a\\b.txt", L"/root/..", L"/root/c\x01.txt"})
    EXPECT_FALSE(list(bad, "A1", "F8", "1", "R8", "1", false)) << toUtf8(bad);
  EXPECT_TRUE(record("F8").empty());
}

TEST_F(Reconcile, ChildrenByServerId) {
  std::map<std::string, ServerChild> children;
  ASSERT_TRUE(store->getChildrenByServerId(std::stoll(record("A1")["file_info_id"]), children));
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(children["D1"].isDirectory);
  EXPECT_EQ(children["F1"].latestRealFileId, "R1");
}

}  // namespace
}  // namespace tarnhold

// Workers over the real store: closing it ends every worker that waits.

namespace tarnhold {
namespace {

TEST_F(Reconcile, ClosingTheStoreEndsTheWaitingWorkers) {
  ResultRows accounts;
  ASSERT_TRUE(store->getAccountList(account, accounts));
  ASSERT_EQ(accounts.size(), 1u);
  store->execQuery("UPDATE cache_file SET state = 'N';");
  SQLiteSyncStore adapter(*store);
  test::CallLog log;
  std::atomic<bool> reachable{true};
  CDownloadThread down(accounts.front(), adapter, std::make_unique<test::FakeTransport>(log), &reachable);
  CUploadThread up(accounts.front(), adapter, std::make_unique<test::FakeTransport>(log), &reachable);
  ASSERT_TRUE(down.startThread());
  ASSERT_TRUE(up.startThread());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  store->closeDB();
  auto t0 = std::chrono::steady_clock::now();
  while ((!down.hasEnded() || !up.hasEnded()) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(down.hasEnded());
  EXPECT_TRUE(up.hasEnded());
  EXPECT_EQ(log.count("GET") + log.count("PUT"), 0);
  down.stop();
  up.stop();
  down.join();
  up.join();
}

}  // namespace
}  // namespace tarnhold
