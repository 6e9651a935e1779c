// The queue round trip: setCacheFileState on one thread, the waiting worker
// receiving the entry through waitCacheFileStateChanged on another, per
// entry; the baseline is the same hand-over through a bare mutex and
// condition variable (the cost of the thread wake-up alone).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/store/BenchStore.h"

using namespace tarnhold;
using namespace tarnhold::bench;

int main() {
  constexpr int kEntries = 300;
  BenchStore b;
  CSQLiteCom& store = b.store();
  std::vector<CacheFileId> entries;
  for (int i = 0; i < kEntries; ++i) {
    FileInfoId f = 0;
    store.createNewFile(L'K', L"\\f" + std::to_wstring(i), false, f);
    CacheFileId c = 0;
    store.createNewCache(f, &c, "");
    entries.push_back(c);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::thread worker([&] {
    while (!stop.load()) {
      ResultRows rows;
      if (!store.waitCacheFileStateChanged(rows, kWaitUpload, b.account(), stop)) break;
      for (auto& r : rows) {
        store.setCacheFileStateNeutral(std::stoll(r["cache_file_id"]));
        ++received;
      }
    }
  });
  auto start = std::chrono::steady_clock::now();
  for (CacheFileId c : entries) {
    int before = received.load();
    store.setCacheFileState(c, State::U);
    while (received.load() == before) std::this_thread::yield();
  }
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kEntries;
  stop = true;
  store.uploadSignal.notify_all();
  worker.join();

  // Baseline: the same ping-pong through a mutex and a condition variable.
  std::mutex m;
  std::condition_variable cv;
  int posted = 0, taken = 0;
  bool done = false;
  std::thread taker([&] {
    std::unique_lock<std::mutex> lock(m);
    while (!done) {
      cv.wait(lock, [&] { return done || posted > taken; });
      if (posted > taken) {
        ++taken;
        cv.notify_all();
      }
    }
  });
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kEntries; ++i) {
    std::unique_lock<std::mutex> lock(m);
    ++posted;
    cv.notify_all();
    cv.wait(lock, [&] { return taken == posted; });
  }
  double base = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kEntries;
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  taker.join();

  std::printf("%-52s %12s %12s\n", "store queue round trip", "ours", "baseline");
  printRow("setCacheFileState + waitCacheFileStateChanged", ours * 1e6, base * 1e6, "us/entry");
  printRatio("store.queue.roundtrip.time", ours / base);
  return 0;
}
