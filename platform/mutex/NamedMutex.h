#pragma once
// The cross-process database mutex ("TarnholdDiskLocalDbMutex"): an
// in-process mutex plus an flock on a lock file, taken in that order. The
// kernel releases the flock when a process dies, so a crash never leaves the
// store locked. The lock file is opened (and its folder made, 0700) on first
// use; when it cannot be opened the mutex still serialises this process and
// says so once in the log.
#include <mutex>
#include <string>

namespace tarnhold {

class NamedMutex {
 public:
  explicit NamedMutex(std::string lockFilePath = "");
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Changes the lock file (only while nobody holds the mutex).
  void setPath(const std::string& lockFilePath);
  const std::string& path() const { return mPath; }
  // Whether a missing lock file (and its folder) is made; a reader that must
  // leave no trace turns it off and then locks only when the file exists.
  void setCreateFile(bool create) { mCreate = create; }

  // Both parts: this process's mutex, then the lock file.
  void lock();
  void unlock();
  bool try_lock();

  // The parts on their own, for a holder whose work touches what other
  // processes see only part of the time: lockLocal first, then (while it is
  // held) lockFile / unlockFile around the shared part, then unlockLocal.
  void lockLocal() { mMutex.lock(); }
  void unlockLocal() { mMutex.unlock(); }
  void lockFile();
  void unlockFile();

  // <app data>/localDB/TarnholdDiskLocalDbMutex.lock
  static std::string databaseLockPath(const std::string& appDataDir);

 private:
  void openFile();
  std::mutex mMutex;  // guards mFd and the flock; outermost of the two
  std::string mPath;
  int mFd = -1;
  bool mWarned = false;
  bool mCreate = true;
};

}  // namespace tarnhold
