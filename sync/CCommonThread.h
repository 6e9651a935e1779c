#pragma once
// The worker framework: one thread per worker repeating the worker's exec
// pass until it is told to stop.
//
// Stop protocol (the owner, for one worker at a time): stop() clears
// running, calls requestStop and wakes any wait of the framework, then
// join() waits until finalize has run on the worker's thread. The owner
// deletes the object afterwards; the destructor never joins.
//
// running is written by the owner and by the thread body, and read by the
// worker at every check; it is atomic so that every check sees it afresh.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace boost {
class thread;
}

namespace tarnhold {

class CCommonThread {
 public:
  CCommonThread();
  virtual ~CCommonThread();
  CCommonThread(const CCommonThread&) = delete;
  CCommonThread& operator=(const CCommonThread&) = delete;

  virtual bool canStart() { return true; }
  // One pass of work; true asks for another pass.
  virtual bool exec() = 0;
  virtual void onStarted() {}
  // Runs on the stopping thread right after running was cleared.
  virtual void requestStop() {}
  virtual void finalize() {}

  // False, and nothing happens, when canStart is false or a thread exists.
  bool startThread();
  // Clears running, calls requestStop and wakes the framework's waits.
  void stop();
  // Waits for the thread (and finalize) to end; no-op without a thread.
  void join();

  bool isRunning() const { return mRunning.load(); }
  // True once the thread body has left (after finalize).
  bool hasEnded() const { return mEnded.load(); }

 protected:
  // Sleeps up to milliseconds, leaving at once when stop() clears running.
  // False when it left because of a stop.
  bool sleepWhileRunning(int milliseconds);

  std::atomic<bool> mRunning{true};

 private:
  void threadMain();

  std::unique_ptr<boost::thread> mThread;
  std::atomic<bool> mEnded{false};
  // Guards nothing but the wake-up of sleepWhileRunning; innermost but for
  // the logger's lock.
  std::mutex mWakeLock;
  std::condition_variable mWake;
};

}  // namespace tarnhold
