#pragma once
// CSLDokanCom: the adapter between the file-system library and the client.
//
// It mounts and unmounts drives, hands the library one table of callbacks
// shared by all drives, and answers every file-system request from the store
// and the cache files. The callbacks never talk to the server: they leave
// work by putting cache entries into transfer states.
//
// Conventions of every callback: 0 or a negated Windows error number (only
// cbCreateFile returns the positive 183); the account is found by the drive
// letter in each store call, never cached; the object of an open handle
// (CFileInfo) lives in the library's per-request context.
//
// Mended for programs that save files the POSIX way (each differs from the
// Windows rules the callbacks were first written for):
//  1. A size change (truncation, extension, a truncating open of an existing
//     file) is a content change: the file is uploaded at clean-up.
//  2. A changed ".xls"/".xlsx" file is uploaded like any other file.
//  3. Whether a file is temporary is decided at clean-up from its current
//     name, so a temporary file renamed before its last close is uploaded.
//  4. A rename over an existing file that the store cannot replace in place
//     deletes the old file first, as POSIX rename does.
//  5. A full disk deletes only a file created by the same open; an existing
//     file keeps what was written.
//  6. A file deleted while a handle still has it open is not uploaded at
//     that handle's last close, nor is a file replaced by a rename while a
//     handle has it open (the layer's Unlinked flag); a file renamed while
//     open uploads its final content under the new name.
//  7. A changed file's size and its upload are recorded when a descriptor
//     of it is closed (cbFlushOnClose), in the disk database before close()
//     returns; the clean-up, which FUSE sends only afterwards, records again
//     only what changed since. A create's own disk writes are deferred to
//     that close, so both reach the disk in one transaction.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/fsdrive/FsDrive.h"

namespace tarnhold {

class CSQLiteCom;
class CFileInfo;
class IniFile;

// A read or write waiting for its download gives up after this long without
// the download's byte count growing; a download that keeps going is waited
// for up to [DriveInfo] DownloadWaitSeconds.
inline constexpr unsigned kDownloadStallMs = 30000;

class CSLDokanCom {
 public:
  using MessageBoxHandler = std::function<void(const std::wstring& text)>;
  using MainFunction = std::function<int(fsdrive::DOKAN_OPTIONS*, fsdrive::DOKAN_OPERATIONS*)>;

  explicit CSLDokanCom(CSQLiteCom& store);
  // Unmounts what is still mounted and waits for every mount thread.
  ~CSLDokanCom();
  CSLDokanCom(const CSLDokanCom&) = delete;
  CSLDokanCom& operator=(const CSLDokanCom&) = delete;

  // Reads [DriveInfo] MountRoot (default "~/TarnholdDisk"),
  // DownloadWaitSeconds (default 300; 1 to 86400) and AttrTimeoutSeconds
  // (how long the kernel keeps entries and attributes; default 30, 0 to 3600).
  void loadSettings(const IniFile& ini);
  // Settings of [DriveInfo]: the folder of the mount points, the longest wait
  // of a read for its download.
  void setMountRoot(const std::string& mountRoot) { mMountRoot = mountRoot; }
  const std::string& mountRoot() const { return mMountRoot; }
  void setDownloadWaitSeconds(unsigned seconds) { mDownloadWaitSeconds = seconds; }
  // A read waiting for its download gives up when the download's byte count
  // has not grown for this long (default 30 s; tests shorten it).
  void setDownloadStallMs(unsigned milliseconds) { mDownloadStallMs = milliseconds; }
  // A readdir of a folder whose first listing has not arrived, or a look-up
  // in it, waits for that listing at most this long (the request time limit
  // of [NetworkInfo] RequestTimeLimit; default 120 s).
  void setListingWaitMs(long milliseconds) { mListingWaitMs = milliseconds < 0 ? 0 : milliseconds; }
  std::chrono::milliseconds listingWait() const { return std::chrono::milliseconds(mListingWaitMs.load()); }
  // Shows a mount failure to the user (caption "Tarnhold@Disk", error icon,
  // OK). Without a handler the text is only logged.
  void setMessageBoxHandler(MessageBoxHandler handler) { mMessageBox = std::move(handler); }
  // Pauses of the mounting rules, in milliseconds (tests shorten them).
  void setDelays(unsigned logonSpacingMs, unsigned spacingMs, unsigned retryMs) {
    mLogonSpacingMs = logonSpacingMs;
    mSpacingMs = spacingMs;
    mRetryMs = retryMs;
  }
  // Kernel cache and request-size settings of the file-system layer
  // (benchmarks measure each; the defaults are the measured best).
  void setTuning(bool keepPageCache, bool readdirPlus, unsigned maxRequestKiB) {
    mKeepPageCache = keepPageCache;
    mReaddirPlus = readdirPlus;
    mMaxRequestKiB = maxRequestKiB;
  }
  void setAttrTimeoutSeconds(double seconds) { mAttrTimeoutSeconds = seconds; }
  // Replaces DokanMain (tests of the retry rules).
  void setMainFunction(MainFunction main) { mMain = std::move(main); }

  // Mounts every letter of the text on a thread of its own, spaced 1 s
  // apart (10 s when started at log-on). Returns 0 at once: each thread
  // waits for its turn itself, so that a stop is not held up by the
  // spacing.
  int start(const std::wstring& driveLetters, bool startedAtLogon);
  // Unmounts every letter of the text (results are ignored) and waits until
  // each letter's mount thread has ended: the drive's handles are closed and
  // their last records written, so that the store may be closed next. A
  // thread waiting for its turn or for a retry ends at once.
  void stop(const std::wstring& driveLetters);
  // The mount thread body: mounts and serves the letter until it is
  // unmounted, retrying and reporting as the mounting rules say.
  void callDokanMain(wchar_t driveLetter);
  // Mount threads that have not been joined yet (ended ones included).
  std::size_t mountThreadCount();

  // The option record and the callback table for a letter.
  fsdrive::DOKAN_OPTIONS makeOptions(wchar_t driveLetter);
  static fsdrive::DOKAN_OPERATIONS operations();

  CSQLiteCom& store() { return mStore; }

  // ---- callbacks (the library's signatures) ----------------------------------
  using LPCWSTR = fsdrive::LPCWSTR;
  using PDOKAN_FILE_INFO = fsdrive::PDOKAN_FILE_INFO;
  static int cbCreateFile(LPCWSTR fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                          std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes, PDOKAN_FILE_INFO info);
  static int cbOpenDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  static int cbCreateDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  static int cbCleanup(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  static int cbCloseFile(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  static int cbReadFile(LPCWSTR fileName, void* buffer, std::uint32_t numberOfBytesToRead,
                        std::uint32_t* numberOfBytesRead, std::int64_t offset, PDOKAN_FILE_INFO info);
  static int cbWriteFile(LPCWSTR fileName, const void* buffer, std::uint32_t numberOfBytesToWrite,
                         std::uint32_t* numberOfBytesWritten, std::int64_t offset, PDOKAN_FILE_INFO info);
  static int cbGetReadDescriptor(LPCWSTR fileName, std::int64_t offset, std::uint32_t length, int* descriptor,
                                 PDOKAN_FILE_INFO info);
  // The byte count of the download the handle waits for (cache_file.done_size).
  static int cbGetDownloadProgress(LPCWSTR fileName, std::uint64_t* doneBytes, PDOKAN_FILE_INFO info);
  static int cbFlushFileBuffers(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  // A descriptor of the handle closed: flushes as cbFlushFileBuffers, and
  // records a changed file's size and queues its upload as cbCleanup would,
  // so that this is in the disk database before the close returns (the
  // clean-up itself comes later; it finds nothing left to record).
  static int cbFlushOnClose(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  static int cbGetFileInformation(LPCWSTR fileName, fsdrive::BY_HANDLE_FILE_INFORMATION* buffer,
                                  PDOKAN_FILE_INFO info);
  static int cbFindFiles(LPCWSTR pathName, fsdrive::PFillFindData fill, PDOKAN_FILE_INFO info);
  static int cbSetFileAttributes(LPCWSTR fileName, std::uint32_t fileAttributes, PDOKAN_FILE_INFO info);
  static int cbSetFileTime(LPCWSTR fileName, const fsdrive::FILETIME* creationTime,
                           const fsdrive::FILETIME* lastAccessTime, const fsdrive::FILETIME* lastWriteTime,
                           PDOKAN_FILE_INFO info);
  static int cbDeleteFile(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  static int cbDeleteDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info);
  static int cbMoveFile(LPCWSTR existingFileName, LPCWSTR newFileName, bool replaceExisting, PDOKAN_FILE_INFO info);
  static int cbSetEndOfFile(LPCWSTR fileName, std::int64_t byteOffset, PDOKAN_FILE_INFO info);
  static int cbSetAllocationSize(LPCWSTR fileName, std::int64_t allocSize, PDOKAN_FILE_INFO info);
  static int cbLockFile(LPCWSTR fileName, std::int64_t byteOffset, std::int64_t length, PDOKAN_FILE_INFO info);
  static int cbUnlockFile(LPCWSTR fileName, std::int64_t byteOffset, std::int64_t length, PDOKAN_FILE_INFO info);
  static int cbGetDiskFreeSpace(std::uint64_t* freeBytesAvailable, std::uint64_t* totalNumberOfBytes,
                                std::uint64_t* totalNumberOfFreeBytes, PDOKAN_FILE_INFO info);
  static int cbGetVolumeInformation(wchar_t* volumeNameBuffer, std::uint32_t volumeNameSize,
                                    std::uint32_t* volumeSerialNumber, std::uint32_t* maximumComponentLength,
                                    std::uint32_t* fileSystemFlags, wchar_t* fileSystemNameBuffer,
                                    std::uint32_t fileSystemNameSize, PDOKAN_FILE_INFO info);
  static int cbUnmount(PDOKAN_FILE_INFO info);

 private:
  // One mount thread and what stop() and the thread share (guarded by
  // mThreadsMutex).
  struct MountThread {
    wchar_t letter = 0;
    bool stopRequested = false;
    bool ended = false;
    std::thread thread;
  };
  void showMessage(const std::wstring& text);
  void mountLetter(wchar_t driveLetter, MountThread* thread);
  // Waits for milliseconds; false when the thread was told to stop first.
  bool pauseUnlessStopped(MountThread* thread, unsigned milliseconds);
  // Joins the letter's threads once they have ended (all letters: 0).
  void joinEnded(wchar_t driveLetter);

  CSQLiteCom& mStore;
  std::string mMountRoot = "~/TarnholdDisk";
  unsigned mDownloadWaitSeconds = 300;
  unsigned mDownloadStallMs = kDownloadStallMs;
  std::atomic<long> mListingWaitMs{120000};
  unsigned mLogonSpacingMs = 10000;
  unsigned mSpacingMs = 1000;
  unsigned mRetryMs = 10000;
  bool mKeepPageCache = true;
  bool mReaddirPlus = true;
  unsigned mMaxRequestKiB = 1024;
  double mAttrTimeoutSeconds = fsdrive::DOKAN_OPTIONS().AttrTimeoutSeconds;
  MessageBoxHandler mMessageBox;
  MainFunction mMain;

  // The mount threads. Innermost lock but for the logger's; never held
  // while a thread is joined or DokanUnmount is called.
  std::mutex mThreadsMutex;
  std::condition_variable mThreadsChanged;
  std::list<std::unique_ptr<MountThread>> mThreads;
};

// Longest path the open callbacks accept, in UTF-16 units.
inline constexpr std::size_t kMaxDrivePath = 259;

}  // namespace tarnhold
