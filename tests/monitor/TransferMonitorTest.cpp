// The transfer monitor's queue: new entries become node_history rows,
// progress records update their entry, the list stays bounded and sorted.
#include <thread>

#include "monitor/CTransferMonitor.h"
#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

class Monitor : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open();
    k = addAccount(L'K');
    monitor = std::make_unique<CTransferMonitor>(*store);
  }
  void TearDown() override {
    monitor.reset();
    StoreTest::TearDown();
  }
  std::unique_ptr<HistoryEntry> entry(CacheFileId cache, char state, std::uint64_t size = 100,
                                      const std::string& name = "f.txt") {
    auto e = std::make_unique<HistoryEntry>();
    e->fileName = name;
    e->filePath = "K:\\" + name;
    e->fileSize = size;
    e->state = state;
    e->operation = 'U';
    e->updateDatetime = "2011-05-02 13:04:05";
    e->accountInfoId = k;
    e->fileInfoId = 1;
    e->cacheFileId = cache;
    return e;
  }
  std::unique_ptr<HistoryEntry> progress(CacheFileId cache, std::uint64_t done, char state) {
    auto e = std::make_unique<HistoryEntry>();
    e->cacheFileId = cache;
    e->doneSize = done;
    e->state = state;
    return e;
  }
  void drain() { ASSERT_TRUE(monitor->waitIdle(5000)); }
  AccountId k = 0;
  std::unique_ptr<CTransferMonitor> monitor;
};

TEST_F(Monitor, QueuedStateChangesBecomeHistoryRowsAndFinish) {
  ASSERT_TRUE(monitor->start());
  FileInfoId f = create(L'K', L"\\a.txt");
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->setFileSize(c, f, 10));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));  // history entry, state U
  drain();
  auto rows = diskQuery("SELECT history_id, operation, state, file_path, ope_host FROM node_history;");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("U", rows[0]["operation"]);
  EXPECT_EQ("U", rows[0]["state"]);
  EXPECT_EQ("K:\\a.txt", rows[0]["file_path"]);
  EXPECT_EQ(store->computerName(), rows[0]["ope_host"]);
  HistoryEntry e;
  ASSERT_TRUE(monitor->entryAt(0, e));
  EXPECT_EQ(std::stoi(rows[0]["history_id"]), e.historyId);
  EXPECT_EQ(23u, e.opeDatetime.size());
  EXPECT_EQ(L"0 %", CTransferMonitor::progressText(e));
  EXPECT_EQ(L"1／1", monitor->statusText());
  // The upload finished: the entry shows done.
  ASSERT_EQ(0, store->updateCacheFile(c, 1, false, "real-1"));
  drain();
  ASSERT_TRUE(monitor->entryAt(0, e));
  EXPECT_EQ(State::N, e.state);
  EXPECT_EQ(L"完了", CTransferMonitor::progressText(e));
  EXPECT_EQ(L"0／1", monitor->statusText());
}

TEST_F(Monitor, ProgressRecords) {
  ASSERT_TRUE(monitor->start());
  monitor->enqueue(entry(7, 'D', 100));
  monitor->enqueue(progress(7, 40, 'D'));
  drain();
  HistoryEntry e;
  ASSERT_TRUE(monitor->entryAt(0, e));
  EXPECT_EQ(40u, e.doneSize);
  EXPECT_EQ(L"40 %", CTransferMonitor::progressText(e));
  // done_size equal to file_size finishes it whatever the letter says.
  monitor->enqueue(progress(7, 100, 'D'));
  drain();
  ASSERT_TRUE(monitor->entryAt(0, e));
  EXPECT_EQ(State::N, e.state);
  // A finished entry is not changed; a later entry of the same cache id is.
  monitor->enqueue(entry(7, 'U', 100));
  monitor->enqueue(progress(7, 0, 'S'));
  drain();
  auto all = monitor->snapshot();
  ASSERT_EQ(2u, all.size());
  int finished = 0, suspended = 0;
  for (auto& x : all) {
    finished += x.state == State::N;
    suspended += x.state == State::S;
  }
  EXPECT_EQ(1, finished);
  EXPECT_EQ(1, suspended);
  // A record without a state and without progress changes nothing.
  monitor->enqueue(progress(7, 0, 0));
  drain();
  EXPECT_EQ(1u, [&] {
    unsigned n = 0;
    for (auto& x : monitor->snapshot()) n += x.state == State::S;
    return n;
  }());
}

// The bar follows the bytes the workers record; a transfer recorded twice
// (written again before its upload) finishes in both rows; an entry recorded
// while its file was still empty takes the size being sent.
TEST_F(Monitor, FollowsTheStoresDoneSizeAndFinishesEveryRowOfATransfer) {
  ASSERT_TRUE(monitor->start());
  FileInfoId f = create(L'K', L"\\big.bin");
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));  // recorded empty, as "cat >" leaves it
  ASSERT_TRUE(store->setFileSize(c, f, 5000000000ull));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));  // written: recorded again
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 2500000000ull));
  drain();
  auto rows = monitor->snapshot();
  ASSERT_EQ(2u, rows.size());
  for (const HistoryEntry& e : rows) {
    EXPECT_EQ(L"50 %", CTransferMonitor::progressText(e));
    EXPECT_EQ(5000000000ull, e.fileSize);
  }
  ASSERT_EQ(0, store->updateCacheFile(c, 1, false, "real-1"));
  drain();
  for (const HistoryEntry& e : monitor->snapshot()) EXPECT_EQ(L"完了", CTransferMonitor::progressText(e));
  EXPECT_EQ(L"0／2", monitor->statusText());
}

// Rows of an earlier run show what their cache entries say now: at rest
// (N, W, gone) is finished, a transfer still queued shows its bytes so far.
TEST_F(Monitor, RestoredRowsShowTheirRealState) {
  auto cacheIn = [&](const wchar_t* path, char state, std::uint64_t size, std::uint64_t done) {
    FileInfoId f = create(L'K', path);
    CacheFileId c = 0;
    EXPECT_TRUE(store->createNewCache(f, &c, ""));
    EXPECT_TRUE(store->setFileSize(c, f, size));
    if (state == State::U) {
      EXPECT_TRUE(store->setCacheFileState(c, state));
    }
    if (done) {
      EXPECT_TRUE(store->updateCacheFileDoneSize(c, done));
    }
    if (state == State::N) {
      EXPECT_TRUE(store->setCacheFileStateNeutral(c));
    }
    return c;
  };
  struct Row {
    const wchar_t* path;
    char cacheState;
    std::uint64_t size, done;
    const wchar_t* shown;
  } cases[] = {{L"\\done.txt", State::N, 100, 0, L"完了"},
               {L"\\resting.txt", State::W, 100, 0, L"完了"},
               {L"\\sending.txt", State::U, 1000, 250, L"25 %"},
               {L"\\gone.txt", 0, 100, 0, L"完了"}};
  for (const Row& r : cases) {
    HistoryEntry h;
    h.fileName = "x";
    h.filePath = "K:\\x";
    h.fileSize = r.size;
    h.state = 'U';
    h.operation = 'U';
    h.updateDatetime = "2011-05-02 13:04:05";
    h.accountInfoId = k;
    h.fileInfoId = 5;
    h.cacheFileId = r.cacheState ? cacheIn(r.path, r.cacheState, r.size, r.done) : 424242;
    ASSERT_TRUE(store->insertNodeHistory(h));
  }
  ASSERT_TRUE(monitor->start());
  auto rows = monitor->snapshot();
  ASSERT_EQ(4u, rows.size());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(cases[i].shown, CTransferMonitor::progressText(rows[i])) << i;
  EXPECT_EQ(L"1／4", monitor->statusText());
}

TEST_F(Monitor, OpeningLoadsRowsAndAMissingEntryReadsFinished) {
  HistoryEntry h;
  h.fileName = "old.txt";
  h.filePath = "K:\\old.txt";
  h.state = 'U';
  h.operation = 'U';
  h.opeHost = "pc";
  h.updateDatetime = "2011-05-02 13:04:05";
  h.accountInfoId = k;
  h.fileInfoId = 5;
  h.cacheFileId = 424242;  // no such entry
  ASSERT_TRUE(store->insertNodeHistory(h));
  ASSERT_TRUE(monitor->start());
  HistoryEntry e;
  ASSERT_TRUE(monitor->entryAt(0, e));
  EXPECT_EQ(State::N, e.state);
  EXPECT_EQ("old.txt", e.fileName);
  EXPECT_EQ(CTransferMonitor::toLocalTimeText("2011-05-02 13:04:05"), e.updateDatetime);
}

TEST_F(Monitor, BoundedAtTenThousandDroppingTheOldestFinished) {
  setLogMask(0);
  // 10,000 rows whose cache entries are all pending: none finished.
  FileInfoId f = create(L'K', L"\\x");
  const std::string series = "WITH RECURSIVE s(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM s WHERE v < 9999) ";
  ASSERT_EQ(0, store->execQueryForOnlyDisk(
                   series +
                   "INSERT INTO node_history (file_name, file_path, file_size, file_directory_flag, update_datetime,"
                   " ope_datetime, operation, ope_host, state, account_info_id, file_info_id, cache_file_id)"
                   " SELECT 'n' || v, 'K:\\x', 1, 'F', '2011-05-02 13:04:05',"
                   " printf('2011-05-02 13:%02d:%02d.%03d', v / 3600, (v / 60) % 60, v % 60), 'U', 'pc', 'U', ?, 1,"
                   " 100000 + v FROM s;",
                   {k}));
  ASSERT_EQ(0, store->execQuery(series +
                                "INSERT INTO cache_file (cache_file_id, file_info_id, update_counter, state, file_size,"
                                " done_size, priority) SELECT 100000 + v, ?, 0, 'U', 1, 0, 1 FROM s;",
                                {f}));
  ASSERT_TRUE(monitor->start());
  ASSERT_EQ(10000u, monitor->size());
  ASSERT_EQ(10000u, monitor->pendingAndTotal().first);
  // None finished: a new entry makes 10,001 and nothing goes.
  monitor->enqueue(entry(1, 'U'));
  drain();
  EXPECT_EQ(10001u, monitor->size());
  // Finish one, then a new entry drops exactly that one.
  auto all = monitor->snapshot();
  CacheFileId target = all[17].cacheFileId;
  std::int32_t targetId = all[17].historyId;
  monitor->enqueue(progress(target, 1, 'U'));  // done 1 of 1: finished
  drain();
  std::size_t before = monitor->size();
  monitor->enqueue(entry(2, 'U'));
  drain();
  EXPECT_EQ(before, monitor->size());
  for (auto& x : monitor->snapshot()) EXPECT_NE(targetId, x.historyId);
  EXPECT_EQ(0u, diskQuery("SELECT history_id FROM node_history WHERE history_id = " + std::to_string(targetId) + ";")
                    .size());
}

TEST_F(Monitor, SortingByHeaderClicks) {
  ASSERT_TRUE(monitor->start());
  monitor->enqueue(entry(1, 'U', 4000000000ull, "b"));
  monitor->enqueue(entry(2, 'U', 5000000000ull, "a"));
  monitor->enqueue(entry(3, 'U', 10, "c"));
  drain();
  EXPECT_EQ(CTransferMonitor::kOpeDatetime, monitor->sortColumn());
  monitor->sortBy(CTransferMonitor::kName);
  EXPECT_TRUE(monitor->ascending());
  auto s = monitor->snapshot();
  EXPECT_EQ("a", s[0].fileName);
  EXPECT_EQ("c", s[2].fileName);
  monitor->sortBy(CTransferMonitor::kName);
  EXPECT_FALSE(monitor->ascending());
  EXPECT_EQ("c", monitor->snapshot()[0].fileName);
  monitor->sortBy(CTransferMonitor::kSize);
  s = monitor->snapshot();
  EXPECT_EQ(10u, s[0].fileSize);
  EXPECT_EQ(4000000000ull, s[1].fileSize);
  EXPECT_EQ(5000000000ull, s[2].fileSize);
  EXPECT_EQ(L"名変", CTransferMonitor::operationText('R'));
  EXPECT_EQ(L"UNKNOWN", CTransferMonitor::operationText('?'));
}

// Entries arriving (and progressing) while the list is sorted by another
// column go straight to their places: the list is always as a full sort
// would leave it.
TEST_F(Monitor, ArrivingEntriesTakeTheirPlaceInTheSortedList) {
  ASSERT_TRUE(monitor->start());
  monitor->sortBy(CTransferMonitor::kName);
  monitor->sortBy(CTransferMonitor::kName);  // descending
  const char* names[] = {"m", "b", "x", "b", "a", "z", "k"};
  CacheFileId id = 0;
  for (const char* n : names) monitor->enqueue(entry(++id, 'D', 100, n));
  drain();
  auto s = monitor->snapshot();
  ASSERT_EQ(7u, s.size());
  for (std::size_t i = 1; i < s.size(); ++i) EXPECT_GE(s[i - 1].fileName, s[i].fileName) << i;
  // Equal names keep their arrival order.
  EXPECT_EQ(2, s[4].cacheFileId);
  EXPECT_EQ(4, s[5].cacheFileId);
  // By progress (all at 0 %, so in the order by name): a progressing entry
  // moves to its new place, behind those of the same progress.
  monitor->sortBy(CTransferMonitor::kProgress);
  monitor->enqueue(progress(3, 50, 'D'));
  monitor->enqueue(progress(5, 100, 'N'));
  monitor->enqueue(progress(1, 10, 'D'));
  drain();
  s = monitor->snapshot();
  std::vector<CacheFileId> order;
  for (const auto& e : s) order.push_back(e.cacheFileId);
  EXPECT_EQ((std::vector<CacheFileId>{6, 7, 2, 4, 1, 3, 5}), order);
}

TEST_F(Monitor, DeleteFinished) {
  ASSERT_TRUE(monitor->start());
  FileInfoId f = create(L'K', L"\\f");
  CacheFileId pending = 0;
  ASSERT_TRUE(store->createNewCache(f, &pending, ""));
  ASSERT_TRUE(store->setCacheFileState(pending, State::U));
  drain();
  // Nothing finished: nothing deleted.
  EXPECT_TRUE(monitor->deleteFinished().empty());
  EXPECT_EQ(1u, diskQuery("SELECT * FROM node_history;").size());
  monitor->enqueue(entry(424242, 'U'));  // its cache entry does not exist: finished on refresh
  drain();
  auto removed = monitor->deleteFinished();
  EXPECT_EQ(1u, removed.size());
  EXPECT_EQ(1u, monitor->size());
  EXPECT_EQ(1u, diskQuery("SELECT * FROM node_history;").size());
}

TEST_F(Monitor, ManyProducersOneConsumer) {
  setLogMask(0);
  ASSERT_TRUE(monitor->start());
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) monitor->enqueue(entry(1000 * t + i, 'U'));
    });
  for (auto& p : producers) p.join();
  drain();
  EXPECT_EQ(200u, monitor->size());
  EXPECT_EQ(200u, diskQuery("SELECT history_id FROM node_history;").size());
  monitor->stop();
  EXPECT_FALSE(monitor->isRunning());
  // A stopped monitor is no longer the store's queue.
  FileInfoId f = create(L'K', L"\\after");
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));
  EXPECT_EQ(200u, diskQuery("SELECT history_id FROM node_history;").size());
}

}  // namespace
}  // namespace tarnhold
