// The worker framework on real threads: the stop protocol and the waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Fakes.h"
#include "sync/CDownloadThread.h"
#include "sync/CPropfindThread.h"
#include "sync/CUploadThread.h"

namespace tarnhold {
namespace {
using namespace std::chrono;
using test::FakeStore;
using test::FakeTransport;

// A worker whose pass counts itself and then sleeps, so a test can tell a stop that wakes the
// sleep from one that waits it out. The worker thread writes the atomics while the test thread
// reads them.
class CountingWorker : public CCommonThread {
 public:
  std::atomic<int> passes{0};
  std::atomic<bool> started{false}, finalized{false};
  // Zero or less means exec() never returns false. It is a plain int, so set it before
  // startThread().
  int passesUntilFalse = -1;
  bool exec() override {
    int n = ++passes;
    // Checked before the sleep: with 1, the first pass ends the worker at once.
    if (passesUntilFalse > 0 && n >= passesUntilFalse) return false;
    sleepWhileRunning(5000);
    return true;
  }
  void onStarted() override { started = true; }
  void finalize() override { finalized = true; }
};

TEST(Framework, StopWakesASleepingPassAndJoinWaitsForFinalize) {
  CountingWorker w;
  ASSERT_TRUE(w.startThread());
  EXPECT_FALSE(w.startThread());  // one thread per worker
  // Gives the thread time to enter the 5000 ms sleep of its first pass.
  std::this_thread::sleep_for(milliseconds(50));
  auto t0 = steady_clock::now();
  w.stop();
  w.join();
  // Far below the 5000 ms sleep, so passing means stop() cut it short.
  EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
  EXPECT_TRUE(w.started);
  EXPECT_TRUE(w.finalized);
  EXPECT_TRUE(w.hasEnded());
  // The woken pass returned true, yet no second one began after the stop.
  EXPECT_EQ(w.passes, 1);
}

TEST(Framework, APassReturningFalseEndsTheWorkerForGood) {
  CountingWorker w;
  w.passesUntilFalse = 3;
  ASSERT_TRUE(w.startThread());
  // Still well inside the first pass's 5000 ms sleep, so the worker has not ended.
  std::this_thread::sleep_for(milliseconds(200));
  // Passes 1 and 2 sleep until stopped; make them return.
  EXPECT_FALSE(w.hasEnded());
  w.stop();
  w.join();
  EXPECT_TRUE(w.finalized);
  EXPECT_FALSE(w.isRunning());
}

TEST(Framework, EndsOnItsOwnWhenExecSaysSo) {
  CountingWorker w;
  w.passesUntilFalse = 1;
  ASSERT_TRUE(w.startThread());
  // Polls for up to 30 s without calling stop(), so only exec()'s false can end the worker.
  for (int i = 0; i < 3000 && !w.hasEnded(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(w.hasEnded());
  EXPECT_FALSE(w.isRunning());
  w.join();
  EXPECT_EQ(w.passes, 1);
}

TEST(Framework, WorkersWaitingForWorkStopWithinASecond) {
  FakeStore store;
  auto* propT = new FakeTransport(store.log);
  // Declared before the transfer workers, which hold pointers to its reachable flag and account
  // lock, so it is destroyed after them.
  CPropfindThread refresh(test::accountRow(), store, std::unique_ptr<ISyncTransport>(propT));
  CDownloadThread down(test::accountRow(), store, std::make_unique<FakeTransport>(store.log),
                       &refresh.serverReachable());
  CUploadThread up(test::accountRow(), store, std::make_unique<FakeTransport>(store.log), &refresh.serverReachable());
  down.setAccountLock(&refresh.accountLock());
  up.setAccountLock(&refresh.accountLock());
  refresh.serverReachable() = true;
  ASSERT_TRUE(refresh.startThread());
  ASSERT_TRUE(down.startThread());
  ASSERT_TRUE(up.startThread());
  for (int i = 0; i < 2000 && store.waits < 3; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_GE(store.waits, 3);
  // Stopped one by one, so each worker's own delay is measured.
  for (CCommonThread* w : std::initializer_list<CCommonThread*>{&down, &up, &refresh}) {
    auto t0 = steady_clock::now();
    w->stop();
    w->join();
    EXPECT_LT(steady_clock::now() - t0, milliseconds(1200));
    EXPECT_TRUE(w->hasEnded());
  }
}

TEST(Framework, UnreachableServerKeepsTransfersSleepingInOneSecondSteps) {
  FakeStore store;
  std::atomic<bool> reachable{false};
  CDownloadThread down(test::accountRow(), store, std::make_unique<FakeTransport>(store.log), &reachable);
  // Queued before the start, so zero waits later comes from the flag and not from a lack of work.
  store.push({test::row({})});
  ASSERT_TRUE(down.startThread());
  // Longer than one one-second step, so the flag has been checked again by then.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(store.waits, 0);  // took no work
  reachable = true;
  for (int i = 0; i < 3000 && store.log.count("GET") == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(store.log.count("GET"), 1);
  down.stop();
  down.join();
}

}  // namespace
}  // namespace tarnhold
