// History entries, change tallies, the clean-up pass and error files.
#include <fstream>

#include "common/FrameMessages.h"
#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

// One message as the store posted it. RecordingFrame fills it by position from the arguments of
// postFrameMessage, so the order of the fields must stay message, wParam, lParam.
struct Posted {
  unsigned message;
  std::uint64_t wParam;
  std::int64_t lParam;
};
// Keeps posted messages in a list instead of acting on them. The mutex covers only concurrent
// posts; the tests read and clear the list without it, so they must do that while no other thread
// is posting.
class RecordingFrame : public IFrameMessageSink {
 public:
  void postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) override {
    std::lock_guard<std::mutex> g(mutex);
    posted.push_back({message, wParam, lParam});
  }
  std::mutex mutex;
  std::vector<Posted> posted;
};

class History : public StoreTest {
 protected:
  // The sink is set before the store opens, so that messages posted during opening reach the frame
  // too. The account comes last because it needs an open store.
  void SetUp() override {
    StoreTest::SetUp();
    setFrameMessageSink(&frame);
    open();
    k = addAccount(L'K');
  }
  // The sink is a plain pointer to a member of this fixture. It is taken away before the base
  // class tears down, so nothing posted from then on can reach a frame that is about to be
  // destroyed.
  void TearDown() override {
    setFrameMessageSink(nullptr);
    StoreTest::TearDown();
  }
  // An empty opeSrc makes an entry that counts as this computer's own; any other text is the host
  // named later in its history. A failed creation is reported but does not stop the test, and may
  // leave the id 0.
  CacheFileId entryFor(FileInfoId f, const std::string& opeSrc = "") {
    CacheFileId c = 0;
    EXPECT_TRUE(store->createNewCache(f, &c, opeSrc));
    return c;
  }
  // Passing true skips the ten-minute rule, and the wait lets the caller check the results as soon
  // as this returns.
  void runPass() {
    store->clearDustRecord(true);
    store->waitClearDustRecord();
  }
  bool exists(const std::string& path) { return std::filesystem::exists(path); }
  RecordingFrame frame;
  AccountId k = 0;
};

// Each letter gives an operation and a state of its own: M becomes operation R with state M, while
// A and B share state N and differ only in the operation, R or D.
TEST_F(History, LettersGiveOperationAndState) {
  FileInfoId f = create(L'K', L"\\dir", true);
  FileInfoId g = create(L'K', L"\\dir\\g.txt");
  CacheFileId c = entryFor(g, "other-pc");
  struct Case {
    wchar_t letter;
    char operation, state;
  } cases[] = {{L'A', 'R', 'N'}, {L'B', 'D', 'N'}, {L'M', 'R', 'M'}, {L'R', 'D', 'R'},
               {L'D', 'U', 'D'}, {L'U', 'U', 'U'}, {L'W', 'U', 'W'}, {L'X', 'U', 'X'}};
  for (const Case& cs : cases) {
    // Empties the queue of what the set-up or the letter before left there, so that the single
    // entry expected below can only come from this call.
    queue.take();
    ASSERT_TRUE(store->setInsertNodeHistory(c, cs.letter, false));
    auto got = queue.take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(cs.operation, got[0].operation) << char(cs.letter);
    EXPECT_EQ(cs.state, got[0].state) << char(cs.letter);
    EXPECT_EQ("g.txt", got[0].fileName);
    EXPECT_EQ("K:\\dir\\g.txt", got[0].filePath);
    EXPECT_EQ("other-pc", got[0].opeHost);
    EXPECT_EQ(k, got[0].accountInfoId);
    EXPECT_EQ(g, got[0].fileInfoId);
    EXPECT_EQ(c, got[0].cacheFileId);
    EXPECT_FALSE(got[0].fileDirectoryFlag);
  }
  // Local changes carry this computer's name.
  ASSERT_TRUE(store->setInsertNodeHistory(c, L'U', true));
  // The entry was created with "other-pc", yet the host is this computer: the last argument, true
  // for a local change, outweighs the entry's source.
  EXPECT_EQ(store->computerName(), queue.take()[0].opeHost);
  // The opposite case: the change is not marked as local, but the entry has no source, so the host
  // falls back to this computer's name. The record is a folder, which also sets the directory
  // flag.
  CacheFileId local = entryFor(f);
  ASSERT_TRUE(store->setInsertNodeHistory(local, L'D', false));
  auto got = queue.take();
  EXPECT_EQ(store->computerName(), got[0].opeHost);
  EXPECT_TRUE(got[0].fileDirectoryFlag);
  EXPECT_FALSE(store->setInsertNodeHistory(999999, L'U', true));
}

// A history entry posts one activity message only while nothing is being transferred. An entry in
// state U counts as a transfer, so the same call then posts nothing.
TEST_F(History, ActivityNoticeWhileIdle) {
  FileInfoId f = create(L'K', L"\\f");
  CacheFileId c = entryFor(f);
  ASSERT_FALSE(store->isTransferring());
  frame.posted.clear();
  ASSERT_TRUE(store->setInsertNodeHistory(c, L'U', true));
  ASSERT_EQ(1u, frame.posted.size());
  EXPECT_EQ(Msg::kTransferActivity, frame.posted[0].message);
  EXPECT_EQ(0u, frame.posted[0].wParam);
  ASSERT_TRUE(store->setCacheFileState(c, State::U));
  ASSERT_TRUE(store->isTransferring());
  frame.posted.clear();
  ASSERT_TRUE(store->setInsertNodeHistory(c, L'U', true));
  EXPECT_TRUE(frame.posted.empty());
}

// Tallies are kept for each account and each direction. Two B changes and one D change on L give 2
// under false, with the name and host of the later one, b.txt from pc-2, and 1 under true.
TEST_F(History, ChangeTallies) {
  AccountId l = addAccount(L'L');
  FileInfoId a = create(L'L', L"\\a.txt");
  FileInfoId b = create(L'L', L"\\b.txt");
  CacheFileId ca = entryFor(a, "pc-1"), cb = entryFor(b, "pc-2");
  ASSERT_TRUE(store->setInsertNodeHistory(ca, L'B', false));
  ASSERT_TRUE(store->setInsertNodeHistory(cb, L'B', false));
  ASSERT_TRUE(store->setInsertNodeHistory(ca, L'D', false));
  std::string account, host;
  std::wstring name;
  int count = 0;
  ASSERT_TRUE(store->takeChangeTally(false, l, account, name, count, host));
  EXPECT_EQ(2, count);
  EXPECT_EQ("userL", account);
  EXPECT_EQ(L"b.txt", name);
  EXPECT_EQ("pc-2", host);
  // Taking a tally empties it, so a second take finds nothing. The other direction is untouched,
  // as the next call shows.
  EXPECT_FALSE(store->takeChangeTally(false, l, account, name, count, host));
  ASSERT_TRUE(store->takeChangeTally(true, l, account, name, count, host));
  EXPECT_EQ(1, count);
  EXPECT_EQ(L"a.txt", name);
  // An account without changes and an account that does not exist give the same answer, false.
  EXPECT_FALSE(store->takeChangeTally(true, k, account, name, count, host));
  EXPECT_FALSE(store->takeChangeTally(true, 999, account, name, count, host));
}

// The list shows the present state of the cache entry, not the one stored in the history row. Both
// rows are stored with U, but the first reads W, the state of a newly created entry, and the
// second is empty because its entry does not exist.
TEST_F(History, RowsAndTheirCurrentState) {
  FileInfoId f = create(L'K', L"\\it's.txt");
  CacheFileId c = entryFor(f);
  HistoryEntry e;
  e.fileName = "it's.txt";
  e.filePath = "K:\\it's.txt";
  // Larger than 4294967295, the highest 32-bit value, so a size cut to 32 bits on its way would
  // show.
  e.fileSize = 5000000000ull;
  e.state = 'U';
  e.operation = 'U';
  e.opeHost = "pc";
  e.updateDatetime = "2011-05-02 13:04:05";
  e.accountInfoId = k;
  e.fileInfoId = f;
  e.cacheFileId = c;
  ASSERT_TRUE(store->insertNodeHistory(e));
  // The insertion writes the new id and the time into the entry passed in. The copy made below
  // therefore starts with the first row's id, and its own insertion replaces that with the next
  // one.
  EXPECT_GT(e.historyId, 0);
  ASSERT_EQ(23u, e.opeDatetime.size()) << e.opeDatetime;  // 2011-05-02 13:04:05.123
  HistoryEntry gone = e;
  gone.cacheFileId = 999999;
  ASSERT_TRUE(store->insertNodeHistory(gone));
  EXPECT_EQ(e.historyId + 1, gone.historyId);
  ResultRows rows;
  ASSERT_TRUE(store->getNodeHistoryList(rows));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("W", rows[0]["state"]);
  EXPECT_EQ("", rows[1]["state"]);
  EXPECT_EQ("it's.txt", rows[0]["file_name"]);
  EXPECT_EQ("5000000000", rows[0]["file_size"]);
  // The memory database never holds history rows.
  EXPECT_EQ("0", value("SELECT COUNT(*) FROM node_history;"));
  // The ids arrive as text, so anything but a list of numbers must be refused as a whole. Here
  // both rows are still there afterwards.
  EXPECT_FALSE(store->deleteNodeHistories("1) OR (1=1"));
  ASSERT_TRUE(store->getNodeHistoryList(rows = {}));
  EXPECT_EQ(2u, rows.size());
  ASSERT_TRUE(store->deleteNodeHistories(std::to_string(e.historyId) + ", " + std::to_string(gone.historyId)));
  ASSERT_TRUE(store->getNodeHistoryList(rows = {}));
  EXPECT_TRUE(rows.empty());
  ASSERT_TRUE(store->insertNodeHistory(e));
  ASSERT_TRUE(store->deleteNodeHistory(e.historyId));
  ASSERT_TRUE(store->getNodeHistoryList(rows = {}));
  EXPECT_TRUE(rows.empty());
}

// An unforced call does nothing when the last pass was 5 minutes ago (300000000 microseconds) and
// runs a full pass when it was 11 minutes ago.
TEST_F(History, TenMinuteRuleAndRunningFlag) {
  runPass();
  std::string before = log();
  store->setClearDustTimeForTest(5ll * 60 * 1000000);
  store->clearDustRecord(false);
  store->waitClearDustRecord();
  // The log keeps growing and already holds the START of the forced pass above, so only the text
  // added since is searched.
  std::string added = log().substr(before.size());
  EXPECT_NE(std::string::npos, added.find("return because less 10 minute affter last done."));
  EXPECT_EQ(std::string::npos, added.find("START."));
  store->setClearDustTimeForTest(11ll * 60 * 1000000);
  before = log();
  store->clearDustRecord(false);
  store->waitClearDustRecord();
  EXPECT_NE(std::string::npos, log().substr(before.size()).find("FINISH."));
  // A forced call while a pass runs does nothing.
  CSQLiteComTestAccess::setCleanupRunning(*store, true);
  before = log();
  store->clearDustRecord(true);
  EXPECT_NE(std::string::npos, log().substr(before.size()).find("return because now doing."));
  // The flag was set by hand and no real pass will clear it. Left on, it would make the store turn
  // away later passes.
  CSQLiteComTestAccess::setCleanupRunning(*store, false);
}

// No pass is started here: deleting the account leads to the clean-up, and the test only waits for
// it. Records, entries and the cache file go, while the history row stays and its state turns from
// U to N.
TEST_F(History, PassAfterAccountDeletion) {
  FileInfoId f = create(L'K', L"\\f");
  CacheFileId c = entryFor(f);
  std::ofstream(store->cacheFilePathOf(c)) << "content";
  HistoryEntry e;
  e.fileName = "f";
  e.filePath = "K:\\f";
  e.state = 'U';
  e.operation = 'U';
  e.opeHost = "pc";
  e.updateDatetime = "2011-05-02 13:04:05";
  e.accountInfoId = k;
  e.fileInfoId = f;
  e.cacheFileId = c;
  ASSERT_TRUE(store->insertNodeHistory(e));
  ASSERT_TRUE(store->deleteAccount(k));
  store->waitClearDustRecord();
  EXPECT_EQ("0", value("SELECT COUNT(*) FROM file_info;"));
  EXPECT_EQ("0", value("SELECT COUNT(*) FROM cache_file;"));
  EXPECT_FALSE(exists(store->cacheFilePathOf(c)));
  EXPECT_EQ("N", diskQuery("SELECT state FROM node_history;")[0]["state"]);
}

// A pass removes records whose parent was already missing when it began. With \a deleted, the
// first pass takes b, but c still has its parent; the second pass takes c.
TEST_F(History, OrphansGoOneLevelPerPass) {
  FileInfoId a = create(L'K', L"\\a", true);
  FileInfoId b = create(L'K', L"\\a\\b", true);
  FileInfoId c = create(L'K', L"\\a\\b\\c");
  reopen();  // nothing is open any more
  ASSERT_EQ(0, store->deleteLocalFile(a, false));
  runPass();
  EXPECT_EQ("<none>", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {b}));
  EXPECT_EQ("c", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {c}));
  runPass();
  EXPECT_EQ("<none>", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {c}));
}

// Deleting the folder orphans both files. The entry created in this run and still in W holds its
// record back; the one from before the reopening does not.
TEST_F(History, RecordsOfOpenFilesAreKept) {
  FileInfoId d = create(L'K', L"\\d", true);
  FileInfoId before = create(L'K', L"\\d\\old.txt");
  CacheFileId oldEntry = entryFor(before);
  reopen();  // oldEntry is from an earlier run: its file cannot be open
  FileInfoId open = create(L'K', L"\\d\\open.txt");
  CacheFileId openEntry = entryFor(open);  // W: being written on the drive
  std::ofstream(store->cacheFilePathOf(openEntry)) << "being written";
  std::ofstream(store->cacheFilePathOf(oldEntry)) << "old";
  ASSERT_EQ(0, store->deleteLocalFile(d, false));
  runPass();
  EXPECT_EQ("open.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {open}));
  EXPECT_EQ("<none>", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {before}));
  EXPECT_TRUE(exists(store->cacheFilePathOf(openEntry)));
  EXPECT_EQ("W", value("SELECT state FROM cache_file WHERE cache_file_id = ?;", {openEntry}));
  // The old entry's record went in this pass; the entry goes in the next.
  runPass();
  EXPECT_EQ("<none>", value("SELECT state FROM cache_file WHERE cache_file_id = ?;", {oldEntry}));
  EXPECT_FALSE(exists(store->cacheFilePathOf(oldEntry)));
  EXPECT_TRUE(exists(store->cacheFilePathOf(openEntry)));
  // Once the writer closed and the entry left W, the record goes.
  ASSERT_TRUE(store->setCacheFileStateNeutral(openEntry));
  runPass();
  EXPECT_EQ("<none>", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {open}));
}

// Reports of opening are counted. Two opens and one close leave one, so the record survives the
// second pass; the second close brings the count to zero and the third pass removes it. b.txt,
// never reported, goes at once.
TEST_F(History, RecordsReportedOpenAreKept) {
  FileInfoId d = create(L'K', L"\\d", true);
  FileInfoId a = create(L'K', L"\\d\\a.txt");
  FileInfoId b = create(L'K', L"\\d\\b.txt");
  // Ends whatever counted as open from creating the records, so that only the reports below can
  // hold one back.
  reopen();
  store->noteFileOpened(a);
  store->noteFileOpened(a);  // two handles
  ASSERT_EQ(0, store->deleteLocalFile(d, false));
  runPass();
  EXPECT_EQ("a.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
  EXPECT_EQ("<none>", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {b}));
  store->noteFileClosed(a);
  runPass();
  EXPECT_EQ("a.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
  store->noteFileClosed(a);
  runPass();
  EXPECT_EQ("<none>", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
}

// Only 999 is deleted, a plain number that belongs to no entry. 0001 is no id because of its
// leading zeros, .hidden is no number, 777 is named by an entry's option text, and 555 is a
// folder.
TEST_F(History, CacheFolderFiles) {
  FileInfoId f = create(L'K', L"\\f");
  CacheFileId kept = entryFor(f);
  CacheFileId pointing = entryFor(f);
  std::string target = appData + "/cache/777";
  ASSERT_TRUE(store->setOptionText(pointing, target, ""));
  ASSERT_TRUE(store->setCacheFileState(pointing, State::U));  // writes the option text to disk too
  const std::string dir = appData + "/cache/";
  for (const char* name : {"0001", ".hidden", "999", "777"}) std::ofstream(dir + name) << name;
  std::ofstream(store->cacheFilePathOf(kept)) << "kept";
  std::filesystem::create_directory(dir + "555");
  runPass();
  EXPECT_TRUE(exists(dir + "0001"));
  EXPECT_TRUE(exists(dir + ".hidden"));
  EXPECT_FALSE(exists(dir + "999"));
  EXPECT_TRUE(exists(dir + "777"));
  EXPECT_TRUE(exists(store->cacheFilePathOf(kept)));
  EXPECT_TRUE(exists(dir + "555"));
  EXPECT_NE(std::string::npos, log().find("::DeleteFile(" + dir + "999)."));
}

// A program on a drive writes a new file while the pass runs: its entry
// and its cache file appear between the pass's look at the folder and its
// look at the entries. That file is the only copy of the content.
TEST_F(History, AFileWrittenWhileThePassRunsIsKept) {
  FileInfoId f = create(L'K', L"\\new.txt");
  CacheFileId late = 0;
  // The hook runs inside the pass, after the folder was listed, which makes the timing certain
  // instead of a matter of luck.
  CSQLiteComTestAccess::onClearDustListed(*store, [&] {
    late = entryFor(f);
    std::ofstream(store->cacheFilePathOf(late)) << "only copy";
  });
  runPass();
  // The hook refers to local variables of this test, so it must be gone before they are.
  CSQLiteComTestAccess::onClearDustListed(*store, nullptr);
  // Without this check the test could pass without the hook ever having run.
  ASSERT_NE(late, 0);
  EXPECT_EQ("only copy", readFile(store->cacheFilePathOf(late)));
}

TEST_F(History, ErrorFilesGetFreeNames) {
  const std::string errors = store->errorFilesDir();
  ASSERT_EQ(root + "/Documents/TarnholdDisk/ErrorFiles/", errors);
  FileInfoId a = create(L'K', L"\\a.b.txt");
  FileInfoId n = create(L'K', L"\\notes");
  std::ofstream(errors + "a.b.txt") << "1";
  std::ofstream(errors + "a.b (1).txt") << "2";
  std::string src = root + "/content";
  std::ofstream(src) << "refused";
  ASSERT_TRUE(store->copyUploadErrorFile(a, src));
  EXPECT_EQ("refused", readFile(errors + "a.b (2).txt"));
  EXPECT_FALSE(exists(src));
  // The source is written anew for each copy because a successful copy removes it.
  std::ofstream(src) << "n1";
  ASSERT_TRUE(store->copyUploadErrorFile(n, src));
  std::ofstream(src) << "n2";
  ASSERT_TRUE(store->copyUploadErrorFile(n, src));
  EXPECT_EQ("n1", readFile(errors + "notes"));
  EXPECT_EQ("n2", readFile(errors + "notes (1)"));
  // A missing source leaves everything as it was.
  EXPECT_FALSE(store->copyUploadErrorFile(n, root + "/nothing"));
  EXPECT_FALSE(store->copyUploadErrorFile(999999, src));
  // A name from the server can never leave the folder.
  FileInfoId evil = create(L'K', L"\\x");
  // The name is set by SQL directly, past whatever creating a file would do to it. The underscore
  // put in front turns the parent folder's name into an ordinary file name.
  store->execQuery("UPDATE file_info SET file_name = '..' WHERE file_info_id = ?;", {evil});
  std::ofstream(src) << "evil";
  ASSERT_TRUE(store->copyUploadErrorFile(evil, src));
  EXPECT_EQ("evil", readFile(errors + "_.."));
}

}  // namespace
}  // namespace tarnhold
