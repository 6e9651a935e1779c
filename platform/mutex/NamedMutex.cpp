/*
 * Serialises threads first and processes second: a caller takes the in-process mutex, then the
 * file step opens the descriptor if needed and flocks it. The descriptor is shared state that
 * relies on that mutex, and it stays open between locks, so unlocking drops just the flock. With
 * no descriptor the file step does nothing and the in-process mutex alone counts.
 */
#include "platform/mutex/NamedMutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "common/Log.h"
#include "platform/paths/Paths.h"

namespace tarnhold {

NamedMutex::NamedMutex(std::string lockFilePath) : mPath(std::move(lockFilePath)) {}

NamedMutex::~NamedMutex() {
  if (mFd >= 0) ::close(mFd);
}

void NamedMutex::setPath(const std::string& lockFilePath) {
  std::lock_guard<std::mutex> guard(mMutex);
  if (lockFilePath == mPath) return;
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
  mWarned = false;
  mPath = lockFilePath;
}

std::string NamedMutex::databaseLockPath(const std::string& appDataDir) {
  return appDataDir + "/localDB/TarnholdDiskLocalDbMutex.lock";
}

void NamedMutex::openFile() {
  if (mFd >= 0 || mPath.empty()) return;
  // Read access is enough for flock; while the file is missing mFd stays -1, so the next lock
  // tries to open it again.
  if (!mCreate) {
    mFd = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    return;
  }
  auto slash = mPath.rfind('/');
  if (slash != std::string::npos && slash > 0) paths::makeDirs(mPath.substr(0, slash), 0700);
  mFd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (mFd < 0 && !mWarned) {
    mWarned = true;
    writeLog(LOG_STORE, "NamedMutex::openFile", "cannot open lock file %s: %s; locking this process only.",
             mPath.c_str(), std::strerror(errno));
  }
}

void NamedMutex::lock() {
  mMutex.lock();
  lockFile();
}

void NamedMutex::lockFile() {
  openFile();
  if (mFd >= 0) {
    // A signal can interrupt the blocking wait with EINTR; the loop then resumes waiting.
    while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void NamedMutex::unlockFile() {
  if (mFd >= 0) ::flock(mFd, LOCK_UN);
}

bool NamedMutex::try_lock() {
  if (!mMutex.try_lock()) return false;
  openFile();
  // LOCK_NB fails at once when another process holds the file; the mutex is given back so that
  // false leaves nothing held.
  if (mFd >= 0 && ::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
    mMutex.unlock();
    return false;
  }
  return true;
}

void NamedMutex::unlock() {
  unlockFile();
  mMutex.unlock();
}

}  // namespace tarnhold
