#pragma once
// The single-instance record of the main program.
//
// Two pieces, because shared memory alone does not prove a live instance on
// Linux (a block outlives a crashed process):
//  - InstanceLock: an flock on "<runtime dir>/TarnholdDisk.instance.lock". The
//    first instance holds it for its whole life; the kernel drops it when the
//    process dies, also on SIGKILL. A start that gets the lock is the first
//    instance, whatever the shared memory says.
//  - InstanceRecord: the 528-byte block in POSIX shared memory that a second
//    start fills before it posts its hand-over message:
//      offset 0   4 bytes  window of the first instance (0 here: the socket
//                          path stands for the window); the first instance
//                          sets it to kHandOverTaken when it takes a
//                          hand-over, which the second start waits for
//      offset 4   520      argument, 260 UTF-16 units, zero-terminated
//      offset 524 4        kind (32-bit integer)
//
// The block's name is "/CInstanceChecker_MMF_TarnholdDisk_<app name>" followed
// by the user id and a hash of the runtime folder: POSIX shared memory is
// shared by every user of the machine, and the runtime folder is what sets one
// user session (or one test) apart from another. The block is created 0600
// and refused when another user owns it.
//
// That name can be foreseen, so another user may create it first (and
// /dev/shm being sticky, we cannot remove theirs). The first instance then
// takes a fresh name with a random tail and writes it to
// "<runtime dir>/TarnholdDisk.instance.name" (0600, in the user's private
// folder), where instanceRecordName() finds it; with the usual name free, the
// file is removed.
#include <cstdint>
#include <string>

namespace tarnhold::ipc {

inline constexpr std::size_t kInstanceRecordSize = 528;
inline constexpr std::size_t kInstanceArgumentUnits = 260;
inline constexpr std::uint32_t kHandOverTaken = 1;

struct InstanceRecordData {
  std::uint32_t window = 0;
  char16_t argument[kInstanceArgumentUnits] = {};
  std::int32_t kind = 0;
};
static_assert(sizeof(InstanceRecordData) == kInstanceRecordSize, "instance record layout");

class InstanceLock {
 public:
  explicit InstanceLock(std::string path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock without waiting. True when this process now holds it
  // (it is the first instance); false when a live process holds it or the
  // lock file cannot be opened (error() tells which).
  bool tryAcquire();
  void release();
  bool held() const { return fd_ >= 0 && held_; }
  // errno of the last failure other than "held by someone else", or 0.
  int error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool held_ = false;
  int error_ = 0;
};

class InstanceRecord {
 public:
  // appName: the program's module name without extension ("TarnholdDisk").
  // runtimeDir: the folder that holds the lock file and the socket.
  InstanceRecord(const std::string& appName, const std::string& runtimeDir);
  ~InstanceRecord();
  InstanceRecord(const InstanceRecord&) = delete;
  InstanceRecord& operator=(const InstanceRecord&) = delete;

  const std::string& name() const { return name_; }

  // First instance: replaces any block left by a dead instance with a fresh
  // one holding window 0, an empty argument and kind 0, and keeps it mapped.
  bool create();
  // Removes the block's name (the first instance at exit).
  void remove();

  // Second instance or the open request: reads or writes the block by name.
  // False when there is no block, it is not ours or has the wrong size.
  static bool read(const std::string& name, InstanceRecordData& out);
  static bool write(const std::string& name, const InstanceRecordData& data);
  // The first instance took the hand-over in the block (window =
  // kHandOverTaken; argument and kind stay for it to read).
  static bool markTaken(const std::string& name);

  // Fills data.argument from text: at most maxUnits UTF-16 units kept (never
  // more than 259, so the terminator always fits), rest zero.
  static void setArgument(InstanceRecordData& data, const std::wstring& text,
                          std::size_t maxUnits = kInstanceArgumentUnits - 1);
  // The argument up to its terminator, at most maxUnits units.
  static std::wstring argument(const InstanceRecordData& data,
                               std::size_t maxUnits = kInstanceArgumentUnits - 1);

 private:
  std::string name_;
  std::string runtimeDir_;
  void* view_ = nullptr;
  bool created_ = false;
};

// The name used by InstanceRecord for this app and runtime folder: the one
// recorded by the first instance when it had to take a fresh one, otherwise
// the usual name.
std::string instanceRecordName(const std::string& appName, const std::string& runtimeDir);

}  // namespace tarnhold::ipc
