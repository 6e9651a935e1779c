// Mounting and unmounting: one thread per mounted letter, owned by the
// adapter. stop() waits for the letter's thread, so that nothing of the drive
// runs on (or touches the store) once it returns, and no thread of the drive
// outlives the program's main().
#include <chrono>
#include <cwchar>

#include "common/Log.h"
#include "common/TextConv.h"
#include "drive/CSLDokanCom.h"

namespace tarnhold {

using namespace fsdrive;

namespace {
// How often stop() asks again while a thread has not ended: a thread that was
// setting its mount up when the first unmount came serves it afterwards.
constexpr auto kUnmountRetry = std::chrono::milliseconds(20);
// A stop that waits longer than this says so in the log, once per period.
constexpr auto kSlowStopReport = std::chrono::seconds(5);
}  // namespace

// Gathers each letter once, although several threads may be listed for the same one, and releases
// the mutex before calling stop(), which locks it again itself. Returning from here with a thread
// still running would leave it using a destroyed adapter.
CSLDokanCom::~CSLDokanCom() {
  std::wstring letters;
  {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    for (const auto& t : mThreads)
      if (letters.find(t->letter) == std::wstring::npos) letters += t->letter;
  }
  if (!letters.empty()) stop(letters);
}

// Starts one thread per letter and returns 0 without waiting for a mount, so the result says
// nothing about whether a drive came up; a failed mount is reported by mountLetter() on its own
// thread.
int CSLDokanCom::start(const std::wstring& driveLetters, bool startedAtLogon) {
  static const char* kFn = "CSLDokanCom::start";
  writeLog(LOG_DRIVE, kFn, "driveLetters=[%s]", toUtf8(driveLetters).c_str());
  const unsigned spacing = startedAtLogon ? mLogonSpacingMs : mSpacingMs;
  for (std::size_t i = 0; i < driveLetters.size(); ++i) {
    const wchar_t letter = driveLetters[i];
    // Clears away ended threads of an earlier mount of this letter. It has to come before the lock
    // below, because joinEnded() takes the same mutex.
    joinEnded(letter);
    // Spreads the mounts out in time: with a spacing of 500 ms the first letter starts at once,
    // the second after 500 ms and the third after 1000 ms.
    const unsigned delayMs = static_cast<unsigned>(i) * spacing;
    // Held until the entry is in the list: the new thread needs this mutex in its pause, so it
    // cannot mount or mark itself ended before stop() is able to find it.
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    auto t = std::make_unique<MountThread>();
    MountThread* raw = t.get();
    raw->letter = letter;
    raw->thread = std::thread([this, raw, delayMs] {
      // A stop during the start delay makes this false, and the letter is then not mounted at all.
      if (pauseUnlessStopped(raw, delayMs)) mountLetter(raw->letter, raw);
      std::lock_guard<std::mutex> ended(mThreadsMutex);
      // Set as the thread's last act and under the mutex, so whoever sees it set can join the
      // thread with next to no wait.
      raw->ended = true;
      mThreadsChanged.notify_all();
    });
    mThreads.push_back(std::move(t));
  }
  writeLog(LOG_DRIVE, kFn, "return 0.");
  return 0;
}

// Handles the letters one after the other. It must not run on a mount thread of one of these
// letters, since that thread could then never mark itself ended and the loop would not finish.
void CSLDokanCom::stop(const std::wstring& driveLetters) {
  static const char* kFn = "CSLDokanCom::stop";
  writeLog(LOG_DRIVE, kFn, "Drive Letters=[%s]", toUtf8(driveLetters).c_str());
  for (wchar_t letter : driveLetters) {
    const std::string letter8 = toUtf8(std::wstring(1, letter));
    {
      // The flag goes up before the first unmount, so a thread sitting in its start delay or retry
      // pause wakes and leaves without mounting.
      std::lock_guard<std::mutex> lock(mThreadsMutex);
      for (const auto& t : mThreads)
        if (t->letter == letter) t->stopRequested = true;
      mThreadsChanged.notify_all();
    }
    DokanUnmount(letter);
    writeLog(LOG_DRIVE, kFn, "Called DokanUnmount() : Drive Letters=[%s]", letter8.c_str());
    auto since = std::chrono::steady_clock::now();
    auto report = since + kSlowStopReport;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mThreadsMutex);
        auto running = [&] {
          for (const auto& t : mThreads)
            if (t->letter == letter && !t->ended) return true;
          return false;
        };
        // False means that 20 ms passed and a thread of the letter still runs. A letter without
        // threads satisfies the condition at once and leaves the loop.
        if (!mThreadsChanged.wait_for(lock, kUnmountRetry, [&] { return !running(); })) {
          // Released before logging and unmounting, because the mount thread needs the mutex to
          // mark itself ended.
          lock.unlock();
          if (std::chrono::steady_clock::now() >= report) {
            // Moves the mark on by one period, which gives a line after about 5 s, 10 s, 15 s and
            // so on, not one per 20 ms round.
            report += kSlowStopReport;
            writeLog(LOG_DRIVE, kFn, "Drive Letter=[%s] : still waiting for the drive to end (%lld s).",
                     letter8.c_str(),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::steady_clock::now() - since)
                                                .count()));
          }
          DokanUnmount(letter);
          continue;
        }
      }
      break;
    }
    joinEnded(letter);
  }
}

// Counts list entries, so a thread that has ended but was not joined yet is still included.
std::size_t CSLDokanCom::mountThreadCount() {
  std::lock_guard<std::mutex> lock(mThreadsMutex);
  return mThreads.size();
}

// Joins the ended threads of one letter, or of every letter when driveLetter is 0. The entries
// move to a local list under the mutex and are joined after it is released; each must be joined
// before that list goes, as destroying a joinable std::thread terminates the program.
void CSLDokanCom::joinEnded(wchar_t driveLetter) {
  std::list<std::unique_ptr<MountThread>> ended;
  {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    for (auto it = mThreads.begin(); it != mThreads.end();) {
      if ((*it)->ended && (driveLetter == 0 || (*it)->letter == driveLetter)) {
        // The iterator steps on before its node changes lists; afterwards it would walk through
        // the local list instead.
        ended.splice(ended.end(), mThreads, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : ended) t->thread.join();
}

// Returns true when the full time passed and false when a stop was requested, even one made before
// the call. Without a thread entry there is no flag to watch, so it simply sleeps.
bool CSLDokanCom::pauseUnlessStopped(MountThread* thread, unsigned milliseconds) {
  if (!thread) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return true;
  }
  std::unique_lock<std::mutex> lock(mThreadsMutex);
  mThreadsChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return thread->stopRequested; });
  return !thread->stopRequested;
}

void CSLDokanCom::showMessage(const std::wstring& text) {
  writeLog(LOG_DRIVE, "CSLDokanCom::callDokanMain", "message: %s", toUtf8(text).c_str());
  if (mMessageBox) mMessageBox(text);
}

// Mounts on the calling thread. With no thread entry, stop() neither waits for this mount nor cuts
// its retry pauses short.
void CSLDokanCom::callDokanMain(wchar_t driveLetter) { mountLetter(driveLetter, nullptr); }

void CSLDokanCom::mountLetter(wchar_t driveLetter, MountThread* thread) {
  static const char* kFn = "CSLDokanCom::callDokanMain";
  writeLog(LOG_DRIVE, kFn, "%s", "");
  DOKAN_OPTIONS options = makeOptions(driveLetter);
  DOKAN_OPERATIONS ops = operations();
  std::string letter8 = toUtf8(std::wstring(1, driveLetter));
  // At most three attempts, and only the error group below that pauses can use them up with a
  // message at the end; a letter or mount point error gives its message on the first one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int result = mMain ? mMain(&options, &ops) : DokanMain(&options, &ops);
    writeLog(LOG_DRIVE, kFn, "Drive Letter=[%s] : DokanMain() returned. Code=[%d]", letter8.c_str(), result);
    if (result == DOKAN_SUCCESS) return;
    wchar_t text[256] = {0};
    bool message = false;
    switch (result) {
      case DOKAN_DRIVE_LETTER_ERROR:
      case DOKAN_MOUNT_ERROR:
      case DOKAN_MOUNT_POINT_ERROR:
        std::swprintf(text, 256, L"You cannot Mount with this Drive Letter.\nDrive Letter : %lc", driveLetter);
        message = true;
        break;
      case DOKAN_ERROR:
      case DOKAN_DRIVER_INSTALL_ERROR:
      case DOKAN_START_ERROR:
        // Attempts 0 and 1 pause and try again; attempt 2 is the last and reports the error code.
        if (attempt == 2) {
          std::swprintf(text, 256,
                        L"Mounting the Drive was Failure.\nPlease Re-Install this Application.\nError Code : %d",
                        result);
          message = true;
        } else {
          // A stop during the pause ends the thread without a retry.
          if (!pauseUnlessStopped(thread, mRetryMs)) return;
          writeLog(LOG_DRIVE, kFn, "Drive Letter=[%s] : Retry to Mount...", letter8.c_str());
        }
        break;
      default:
        break;
    }
    if (message) {
      // The message names the Linux cause too: the path and the reason.
      std::string reason = mMain ? std::string() : DokanMountFailure(driveLetter);
      showMessage(reason.empty() ? std::wstring(text) : std::wstring(text) + L"\n(" + fromUtf8(reason) + L")");
      return;
    }
  }
}

}  // namespace tarnhold
