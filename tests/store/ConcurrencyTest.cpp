// Many threads at once on one store, and workers waiting while the store
// changes or closes. These also run in the sanitizer build.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "common/FrameMessages.h"
#include "platform/mutex/NamedMutex.h"

#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

using Clock = std::chrono::steady_clock;

// Every test starts with an open store and one account, k, on drive K. The threads call the store
// directly but hold no assertions: they leave return codes in slots of their own or in atomics,
// and the test's own thread checks them after joining.
class Concurrency : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Has to be set again by a test that reads the log, as the clean-up test below does.
    setLogMask(0);  // thousands of statements: keep the run fast
    open();
    k = addAccount(L'K');
  }
  AccountId k = 0;
};

TEST_F(Concurrency, SameNameCreatedByManyThreadsGivesOneRecord) {
  constexpr int kThreads = 8, kNames = 25;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed. With one push per name, results[t][n] is thread t's answer for name n.
  std::vector<std::vector<int>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < kNames; ++n) {
        // Odd threads use upper case: the same name for the drive.
        std::wstring name = L"\\name-" + std::to_wstring(n) + (t % 2 ? L".TXT" : L".txt");
        FileInfoId id = 0;
        results[t].push_back(store->createNewFile(L'K', name, false, id));
      }
    });
  for (auto& th : threads) th.join();
  for (int n = 0; n < kNames; ++n) {
    int created = 0, exists = 0;
    for (int t = 0; t < kThreads; ++t) {
      // 0 means this call made the record, 1 that the name was already there. With 8 threads each
      // name needs one 0 and seven 1s; an error such as -1 counts as neither, so the sums below
      // catch it too.
      created += results[t][n] == 0;
      exists += results[t][n] == 1;
    }
    EXPECT_EQ(1, created) << n;
    EXPECT_EQ(kThreads - 1, exists) << n;
  }
  // Roots have parent 0 and are left out, so 25 names must give exactly 25 rows, in memory here
  // and on disk below.
  EXPECT_EQ(std::to_string(kNames), value("SELECT COUNT(*) FROM file_info WHERE parent_directory_id <> 0;"));
  EXPECT_EQ(std::to_string(kNames),
            diskQuery("SELECT COUNT(*) AS n FROM file_info WHERE parent_directory_id <> 0;")[0]["n"]);
}

// A folder renamed back and forth while other threads resolve paths below
// it: every answer is one of the two true ones, never a mix (a child found
// under a name its folder no longer has), and the cache ends as the
// statements say.
TEST_F(Concurrency, PathsResolveTrueWhileTheirFolderIsRenamed) {
  FileInfoId id = 0;
  bool isDirectory = false;
  ASSERT_EQ(0, store->getFileID(L'K', L"\\", id, isDirectory));
  ASSERT_EQ(0, store->createNewFile(L'K', L"\\one", true, id));
  FileInfoId file = 0;
  ASSERT_EQ(0, store->createNewFile(L'K', L"\\one\\f.txt", false, file));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread renamer([&] {
    for (int i = 0; i < 200; ++i) {
      // Even rounds move \one to \two, odd rounds move it back. The count of rounds has to be even
      // for the final lookups to find the file under \one.
      store->moveFile(i % 2 ? L"\\two" : L"\\one", i % 2 ? L"\\one" : L"\\two", L'K', false, 0);
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        FileInfoId a = 0, b = 0;
        bool d = false;
        int ra = store->getFileID(L'K', L"\\one\\f.txt", a, d);
        int rb = store->getFileID(L'K', L"\\two\\F.TXT", b, d);
        // A found path (0) must give the file's own id, and the only other answer allowed is 2,
        // not found. The two lookups are not compared with each other: a rename can fall between
        // them, so both may succeed or both may miss.
        if ((ra == 0 && a != file) || (rb == 0 && b != file) || (ra != 0 && ra != 2) || (rb != 0 && rb != 2)) ++wrong;
      }
    });
  renamer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(0, wrong.load());
  // 200 renames: back under the first name.
  FileInfoId found = 0;
  EXPECT_EQ(0, store->getFileID(L'K', L"\\one\\f.txt", found, isDirectory));
  EXPECT_EQ(file, found);
  EXPECT_EQ(2, store->getFileID(L'K', L"\\two\\f.txt", found, isDirectory));
}

// Each thread works in a folder of its own, so names never collide and a failed call is a real
// failure. What the threads share is the account, the priority numbering and the two databases.
TEST_F(Concurrency, MixedOperationsKeepBothDatabasesEqual) {
  constexpr int kThreads = 6, kFiles = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::wstring dir = L"\\t" + std::to_wstring(t);
      FileInfoId d = 0;
      if (store->createNewFile(L'K', dir, true, d) != 0) ++failures;
      for (int i = 0; i < kFiles; ++i) {
        FileInfoId f = 0;
        std::wstring path = dir + L"\\f" + std::to_wstring(i);
        CacheFileId c = 0;
        {
          // Half the threads defer their creates' disk writes, as the drive does.
          std::optional<CSQLiteCom::DeferDiskWrites> defer;
          // The guard lives only to the end of this block, so it is gone before the flush and the
          // state change below. Odd threads leave it empty and write without deferring.
          if (t % 2 == 0) defer.emplace(*store);
          if (store->createNewFile(L'K', path, false, f) != 0) ++failures;
          if (!store->createNewCache(f, &c, "")) ++failures;
          store->setFileSize(c, f, static_cast<std::uint64_t>(i));
        }
        if (i % 3 == 0 && !store->flushDiskWrites()) ++failures;
        if (!store->setCacheFileState(c, i % 2 ? State::U : State::D)) ++failures;
        std::vector<StoreFindEntry> entries;
        if (!store->findFiles(L'K', dir, entries)) ++failures;
        // Files 0, 5, 10 and 15 are renamed after their entry was queued, so moves mix with queued
        // transfers. The suffix keeps the new name apart from the later files of the loop.
        if (i % 5 == 0 && store->moveFile(path, path + L".moved", L'K', false, 0) != 0) ++failures;
        if (i % 7 == 0) store->clearDustRecord(false);
      }
    });
  for (auto& th : threads) th.join();
  // A clean-up pass may outlive the thread that asked for it. It has to end first and the flush
  // has to follow, or the comparison could see memory and disk at different moments.
  store->waitClearDustRecord();
  EXPECT_TRUE(store->flushDiskWrites());
  EXPECT_EQ(0, failures.load());
  const std::string sql = "SELECT file_info_id, file_name, parent_directory_id, file_size FROM file_info"
                          " ORDER BY file_info_id;";
  EXPECT_EQ(query(sql), diskQuery(sql));
  const std::string entries = "SELECT cache_file_id, state, priority FROM cache_file ORDER BY cache_file_id;";
  auto mem = query(entries);
  EXPECT_EQ(mem, diskQuery(entries));
  // Every queued entry has its own priority.
  std::set<std::string> priorities;
  // Works because every entry was set to U or D above. Settled entries have priority 0 and would
  // count as duplicates here.
  for (auto& r : mem) EXPECT_TRUE(priorities.insert(r["priority"]).second) << r["priority"];
}

TEST_F(Concurrency, WaitingWorkersWakeOnNewWork) {
  FileInfoId f = create(L'K', L"\\f");
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  std::atomic<bool> stop{false};
  ResultRows rows;
  bool found = false;
  auto start = Clock::now();
  std::thread worker([&] { found = store->waitCacheFileStateChanged(rows, kWaitUpload, k, stop); });
  // Gives the worker time to be waiting before the work appears. The 200 ms count towards the 1500
  // ms limit below, which leaves about 1.3 s for the wake-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));
  worker.join();
  EXPECT_TRUE(found);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(std::to_string(c), rows[0]["cache_file_id"]);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
}

// An idle worker sleeps until it is woken: no wake-ups of its own in the
// seconds before its idle notice (it used to look every second).
TEST_F(Concurrency, AnIdleWaitSleepsUntilWoken) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tid{0};
  std::thread worker([&] {
    tid = static_cast<pid_t>(::gettid());
    ResultRows rows;
    store->waitCacheFileStateChanged(rows, kWaitDownload, k, stop);
  });
  auto switches = [&] {
    std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(in, line))
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    return total;
  };
  while (tid.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long before = switches();
  std::this_thread::sleep_for(std::chrono::milliseconds(2400));
  EXPECT_LE(switches() - before, 1);
  stop = true;
  store->wakeWaiters();
  worker.join();
}

TEST_F(Concurrency, WaitingWorkersReturnWhenStoppedOrClosed) {
  std::vector<std::thread> workers;
  std::atomic<int> returned{0};
  for (int kind = 0; kind < 3; ++kind)
    workers.emplace_back([&, kind] {
      ResultRows rows;
      std::atomic<bool> never{false};
      if (!store->waitCacheFileStateChanged(rows, kind, k, never) && rows.empty()) ++returned;
    });
  std::atomic<bool> stop{false};
  workers.emplace_back([&] {
    ResultRows rows;
    if (!store->waitCacheFileStateChanged(rows, kWaitDownload, k, stop)) ++returned;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  stop = true;
  store->wakeWaiters();
  workers.back().join();
  workers.pop_back();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  start = Clock::now();
  store->closeDB();
  for (auto& w : workers) w.join();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(4, returned.load());
  // Later calls fail cleanly.
  ResultRows rows;
  std::atomic<bool> never{false};
  EXPECT_FALSE(store->waitCacheFileStateChanged(rows, kWaitUpload, k, never));
  FileInfoId id = 0;
  EXPECT_EQ(-1, store->createNewFile(L'K', L"\\late", false, id));
}

TEST_F(Concurrency, OnlyOneCleanUpPassAtATime) {
  // SetUp turned logging off, but this test counts passes by the START and FINISH lines in the
  // log.
  setLogMask(LOG_SQL);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) store->clearDustRecord(true);
    });
  for (auto& th : threads) th.join();
  store->waitClearDustRecord();
  std::string text = log();
  size_t starts = 0, finishes = 0;
  for (size_t p = 0; (p = text.find("START.", p)) != std::string::npos; ++p) ++starts;
  for (size_t p = 0; (p = text.find("FINISH.", p)) != std::string::npos; ++p) ++finishes;
  // 160 calls are made, but how many become passes depends on timing, so only a minimum of one is
  // required.
  EXPECT_GE(starts, 1u);
  EXPECT_EQ(starts, finishes);
  // Passes never overlap: START and FINISH alternate.
  size_t pos = 0;
  bool inPass = false;
  while (true) {
    size_t s = text.find("START.", pos), f = text.find("FINISH.", pos);
    if (s == std::string::npos && f == std::string::npos) break;
    // npos is the largest size_t, so the comparison also holds when only one of the two words is
    // left: a last FINISH gives s = npos and takes the else branch.
    if (s < f) {
      EXPECT_FALSE(inPass);
      inPass = true;
      pos = s + 1;
    } else {
      EXPECT_TRUE(inPass);
      inPass = false;
      pos = f + 1;
    }
  }
}

// Messages arrive on the worker threads, hence the mutex. Only transfer activity with a nonzero
// wParam is kept, as pairs that the test reads as account and wait kind.
class CountingFrame : public IFrameMessageSink {
 public:
  void postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) override {
    std::lock_guard<std::mutex> g(mutex);
    if (message == Msg::kTransferActivity && wParam != 0) idle.emplace_back(wParam, lParam);
  }
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::int64_t>> idle;
};

// An idle download worker tells the main window once per call and asks for
// a refresh of its account's roots, which wakes the refresh worker.
TEST_F(Concurrency, IdleWorkerReportsAndAsksForARefresh) {
  CountingFrame frame;
  setFrameMessageSink(&frame);
  std::atomic<bool> stop{false};
  ResultRows downloads, refreshes;
  bool refreshFound = false;
  std::thread downloader([&] { store->waitCacheFileStateChanged(downloads, kWaitDownload, k, stop); });
  std::thread refresher([&] { refreshFound = store->waitCacheFileStateChanged(refreshes, kWaitRefresh, k, stop); });
  refresher.join();  // woken by the download worker's refresh request
  EXPECT_TRUE(refreshFound);
  ASSERT_EQ(1u, refreshes.size());
  EXPECT_EQ("P", refreshes[0]["state"]);
  EXPECT_EQ("0", refreshes[0]["parent_directory_id"]);
  stop = true;
  downloader.join();
  // The sink is a plain pointer to the local frame, so it is cleared before frame goes out of
  // scope, and after both workers have ended.
  setFrameMessageSink(nullptr);
  std::lock_guard<std::mutex> g(frame.mutex);
  // Both workers went idle; each reports once, with its account and kind.
  int downloadNotices = 0;
  for (const auto& [account, kind] : frame.idle) {
    EXPECT_EQ(static_cast<std::uint64_t>(k), account);
    downloadNotices += kind == kWaitDownload;
  }
  EXPECT_EQ(1, downloadNotices);
}

// Another program (the file-manager extension) holding the database mutex
// keeps the disk writes out; reads of the memory database go on.
TEST_F(Concurrency, AnotherProcessHoldingTheMutexHoldsBackDiskWrites) {
  FileInfoId f = create(L'K', L"\\f");
  // Made before the fork so that both processes share it. The child's single byte tells the parent
  // that the mutex is now held.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedMutex other(NamedMutex::databaseLockPath(appData));
    other.lock();
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    usleep(700000);
    other.unlock();
    // _exit ends the child at once, without running the test program's exit handlers or the
    // remaining tests in a second process.
    _exit(0);
  }
  char c;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  auto start = Clock::now();
  StoreFileInformation info;
  EXPECT_TRUE(store->getFileInformation(f, info));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_TRUE(store->setFileName(L"g", f));
  // The child holds the mutex for 700 ms, but the clock starts only once its byte is read. The 450
  // ms bound allows for that delay and still lies above the 400 ms allowed for the read.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(450));
  int status = 0;
  waitpid(child, &status, 0);
  // 0 shows that the child sent its byte and released the mutex; a failed write would give 2.
  EXPECT_EQ(0, WEXITSTATUS(status));
  close(ready[0]);
  close(ready[1]);
}

TEST_F(Concurrency, TalliesCountEveryChange) {
  constexpr int kThreads = 4, kEach = 50;
  FileInfoId f = create(L'K', L"\\f");
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, "pc"));
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  std::thread taker([&] {
    std::string account, host;
    std::wstring name;
    int count = 0;
    while (!done.load()) {
      if (store->takeChangeTally(false, k, account, name, count, host)) taken += count;
    }
    // Changes may arrive between the last take in the loop and done being seen. All writers are
    // joined before done is set, so this final take collects the rest.
    if (store->takeChangeTally(false, k, account, name, count, host)) taken += count;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) store->setInsertNodeHistory(c, L'B', false);
    });
  for (auto& th : threads) th.join();
  done = true;
  taker.join();
  // 4 threads with 50 changes each must add up to 200: a lost change gives less, one handed out
  // twice gives more.
  EXPECT_EQ(kThreads * kEach, taken.load());
}

}  // namespace
}  // namespace tarnhold
