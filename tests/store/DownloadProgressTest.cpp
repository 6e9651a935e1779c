// The board that reads of a file being downloaded wait on: a read is let
// through by what may answer it, and not by every range of every download.
#include "store/DownloadProgress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tarnhold;
using namespace std::chrono_literals;

namespace {

// A deadline already past: waitChanged then only says whether the read
// would be let through now.
DownloadProgress::Clock::time_point now() { return DownloadProgress::Clock::now(); }

TEST(DownloadProgress, AReadIsLetThroughOnlyByWhatMayAnswerIt) {
  DownloadProgress board;
  DownloadProgress::Seen seen = board.seen(7);
  EXPECT_FALSE(board.waitChanged(7, 1000, seen, now()));
  board.progressed(7, 500);   // short of the read's end
  board.progressed(8, 5000);  // another entry's download
  EXPECT_FALSE(board.waitChanged(7, 1000, seen, now()));
  board.progressed(7, 1000);
  EXPECT_TRUE(board.waitChanged(7, 1000, seen, now()));
  // A report the read saw before it looked at the store lets it through no
  // more (the entry may have started again for a new version since).
  seen = board.seen(7);
  EXPECT_FALSE(board.waitChanged(7, 1000, seen, now()));
  board.changed();  // a transfer ended, an entry went: every read looks again
  EXPECT_TRUE(board.waitChanged(7, 1000, seen, now()));
  seen = board.seen(7);
  board.forget(7);
  EXPECT_TRUE(board.waitChanged(7, 1000, seen, now()));
  // A failed attempt lets the reads through as well.
  seen = board.seen(7);
  board.failed(7);
  EXPECT_TRUE(board.waitChanged(7, 1000, seen, now()));
  EXPECT_TRUE(board.failedSince(7, now() - 1s));
}

TEST(DownloadProgress, AWaitingReadWakesWhenItsBytesAreReported) {
  DownloadProgress board;
  DownloadProgress::Seen seen = board.seen(3);
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    board.progressed(3, 100);
    board.progressed(3, 4096);
  });
  auto t0 = now();
  EXPECT_TRUE(board.waitChanged(3, 4096, seen, t0 + 30s));
  EXPECT_LT(now() - t0, 20s);
  worker.join();
}

}  // namespace
