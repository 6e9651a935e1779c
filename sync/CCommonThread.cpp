#include "sync/CCommonThread.h"

#include <boost/thread.hpp>
#include <chrono>

namespace tarnhold {

CCommonThread::CCommonThread() = default;

CCommonThread::~CCommonThread() {
  // The owner has joined; a thread object left joinable (the owner skipped
  // the join) is detached by boost rather than terminating the program.
  mThread.reset();
}

bool CCommonThread::startThread() {
  if (!canStart() || mThread) return false;
  try {
    mThread = std::make_unique<boost::thread>([this] { threadMain(); });
  } catch (const boost::thread_resource_error&) {
    mEnded = true;
    return false;
  }
  return true;
}

void CCommonThread::threadMain() {
  onStarted();
  while (mRunning.load()) {
    bool again = false;
    try {
      again = exec();
    } catch (...) {
      // Workers catch everything inside a pass; this only guards the
      // framework against a worker that does not.
      again = true;
    }
    if (!mRunning.load()) break;
    mRunning = again;
    if (!again) break;
  }
  finalize();
  mEnded = true;
}

void CCommonThread::stop() {
  mRunning = false;
  requestStop();
  std::lock_guard<std::mutex> lock(mWakeLock);
  mWake.notify_all();
}

void CCommonThread::join() {
  if (mThread && mThread->joinable()) mThread->join();
}

bool CCommonThread::sleepWhileRunning(int milliseconds) {
  // stop() clears running before it notifies under mWakeLock, so one wait
  // to the end sees a stop at once; no slices are needed for that.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(mWakeLock);
  return !mWake.wait_until(lock, end, [this] { return !mRunning.load(); });
}

}  // namespace tarnhold
