#pragma once
// UploadHolds: the uploads the drive holds back, and the uploads a worker
// has started.
//
// A file is sent only as it was at a close that left no writer: while a
// program still has it open for writing (a shell's "> f" closes a
// duplicate of its descriptor before it writes anything), what the cache
// file holds is no content the file ever had at a close. The entry is
// queued (durable) at every close all the same, so that a crash loses
// nothing that was closed; the worker just does not take it yet.
//
// A name that looks temporary ("~x", "a.tmp") is held for a few seconds
// after its last close: a lock or swap file removed at once is then never
// sent, one that stays is sent as any file.
//
// A worker claims a job before it sends anything (claim); from then on the
// job may have reached the service, and a removal or rename of its file no
// longer settles it locally.
//
// Memory only: after a restart nothing is open and nothing is held, and
// every job queued before counts as possibly started.
//
// One mutex guards everything; it is innermost but for the logger's lock.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/Types.h"

namespace tarnhold {

class UploadHolds {
 public:
  using Clock = std::chrono::steady_clock;

  // A handle open for writing on the record (once at its opening), and on
  // the content file it writes (once that file is opened).
  void writerOpened(FileInfoId record);
  void writerClosed(FileInfoId record);
  void contentOpened(const std::string& contentPath);
  void contentClosed(const std::string& contentPath);
  // The record's upload waits until `delay` after now.
  void holdFor(FileInfoId record, Clock::duration delay);
  // The held records and content paths as JSON arrays, for the job query
  // (one bound value each, so the statement text stays the same).
  void heldAsJson(std::string& records, std::string& contentPaths);
  bool isHeld(FileInfoId record, const std::string& contentPath);
  // When the next timed hold ends; false when none is pending.
  bool nextExpiry(Clock::time_point& when);
  // A change of the holds since `seen` (a writer closed, a hold ended);
  // the caller keeps the count it got.
  std::uint64_t generation();

  void claim(CacheFileId entry);
  bool claimed(CacheFileId entry);
  // The entry is gone.
  void forget(CacheFileId entry);

 private:
  void dropExpiredLocked(Clock::time_point now);

  std::mutex mLock;
  std::map<FileInfoId, int> mWriters;
  std::map<std::string, int> mContents;
  std::map<FileInfoId, Clock::time_point> mUntil;
  std::set<CacheFileId> mClaimed;
  std::uint64_t mGeneration = 0;
};

// A text as a JSON string literal (quotes, backslashes and control
// characters escaped).
std::string jsonString(const std::string& text);

}  // namespace tarnhold
