#pragma once
// CFileInfo: the object behind one open handle on a drive.
//
// It remembers how the caller opened the file, opens the matching cache file
// when it is first needed, and carries the flags the clean-up uses to decide
// whether to upload. When the content is not local it queues the download;
// a read is then served as soon as the download has written the bytes it
// asks for, anything else answers a sharing violation, so that the caller
// retries.
//
// Invariants:
//  1. The cache file is opened at most once per object at a time (mOpenLock),
//     however many threads of the library use the object at once.
//  2. Reads and writes are positioned (pread/pwrite): concurrent calls on one
//     object each take effect at their own offset.
//  3. The record's real-file id is cleared at the first content change made
//     through the object (write, truncation, extension), never again.
//  4. The store is told of the open record once at construction and once at
//     destruction (noteFileOpened/noteFileClosed), so its clean-up pass never
//     removes a record that is open on a drive.
//  5. While the entry is being downloaded the object only reads its cache
//     file (read-only, below the entry's done size): the download worker is
//     its only writer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/Types.h"
#include "platform/fsdrive/FsDrive.h"

namespace tarnhold {

// A file's number is its record id: it stays the file's for as long as the
// record does (a listing or an upload result changes the record, never its
// id), and it is what programs see as the inode number.
inline void setFileIndex(fsdrive::BY_HANDLE_FILE_INFORMATION* information, FileInfoId id) {
  information->nFileIndexHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(id) >> 32);
  information->nFileIndexLow = static_cast<std::uint32_t>(static_cast<std::uint64_t>(id) & 0xffffffffu);
}

class CSQLiteCom;

class CFileInfo {
 public:
  CFileInfo(CSQLiteCom& store, FileInfoId fileInfoId, CacheFileId cacheFileId, std::uint32_t accessMode,
            std::uint32_t shareMode, std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes, bool isNew);
  ~CFileInfo();
  CFileInfo(const CFileInfo&) = delete;
  CFileInfo& operator=(const CFileInfo&) = delete;

  // 0 open; 1 the content must be downloaded first; 2 a download is under
  // way; negative: the Windows error negated.
  int createFile(bool retryOnSharingViolation);
  // Exactly one buffer is given. A negative offset means the end of the file.
  int readWriteFile(void* readBuffer, const void* writeBuffer, std::uint32_t length, std::uint32_t* done,
                    std::int64_t offset);
  // A descriptor for a read of [offset, offset + length) done by the layer
  // itself (after the same checks, download request and wait as
  // readWriteFile); 0 or the error negated.
  int readDescriptor(std::int64_t offset, std::uint32_t length, int* descriptor);
  bool getFileInformation(fsdrive::BY_HANDLE_FILE_INFORMATION* information);
  // Bytes fetched so far by the download of this object's entry (its
  // done_size); false when the object has no entry or the store cannot say.
  bool downloadProgress(std::uint64_t* doneBytes);
  int setEndOfFile(std::int64_t length);
  int setAllocationSize(std::int64_t size);
  int lockFile(std::int64_t offset, std::int64_t length, bool lock);
  // Records the cache file's size (and a time set while open) in the store.
  // Safe while other threads write through the object.
  bool updateFileInfo();
  // Flushes what was written since the last flush; 0 or the error negated.
  int flushFileBuffers();
  void closeCacheFile();
  bool isCacheFileOpen() const { return mhCachefile.load() >= 0; }
  // A last-write time set while the object is open (Unix time): it
  // outlives the clean-up's "now" and is applied to the open cache file.
  void rememberWriteTime(std::int64_t unixSeconds, long nanoseconds);

  std::atomic<int> mhCachefile{-1};
  // The entry's cache file opened read-only while the download worker still
  // writes it (reads served before the download ends); -1 when not open.
  std::atomic<int> mhDownloading{-1};
  std::uint32_t mAccessMode;
  std::uint32_t mShareMode;
  std::uint32_t mCreationDisposition;
  std::uint32_t mFlagsAndAttributes;
  std::atomic<bool> mbUploading{false};
  bool mbNew;
  const FileInfoId mFileInfoId;
  std::atomic<CacheFileId> mCacheFileId;
  std::atomic<bool> mbUpdated;
  // mCacheFileId was chosen by the store as usable (not only remembered
  // for a download request); until then every open asks the store again.
  std::atomic<bool> mbResolved;
  std::atomic<bool> mbDeleteOnClose{false};
  bool mbCleanedUp = false;
  bool mbNonUpload = false;

 private:
  // How long one wait of a read for its bytes lasts; the layer repeats it
  // while the download makes progress (up to [DriveInfo] DownloadWaitSeconds).
  static constexpr std::chrono::milliseconds kDownloadWaitSlice{500};
  static constexpr int kNotLocal = 1;      // openOrQueueDownload: the download is queued or running
  static constexpr int kDownloadOver = 1;  // readWhileDownloading: the entry is settled, open it as usual

  int openCacheFileLocked(bool retry);
  // createFile, and the download request when the content is not local:
  // 0 open, kNotLocal, or the error negated.
  int openOrQueueDownload(std::uint32_t length, std::int64_t offset);
  // Serves a read from the cache file that the download worker is writing,
  // once the store's done size covers it: 0 (the bytes, or with `descriptor`
  // a descriptor to read them from), kDownloadOver, a sharing violation when
  // they are not in yet, or EIO's error when the download stopped.
  int readWhileDownloading(void* buffer, std::uint32_t length, std::uint32_t* done, std::int64_t offset,
                           int* descriptor);
  // The read-only descriptor of the file being downloaded; -1 when it cannot be opened.
  int downloadingDescriptor(CacheFileId id);
  void markContentChanged();
  std::string recordPath();
  // What a read or write of content that is not local answers: a sharing
  // violation (the drive waits for the download), or at once "network
  // unreachable" when the account's server is known not to answer.
  int notLocalAnswer();

  // Access bits that let a handle change the content (generic write, write
  // data, append data, generic all).
  static constexpr std::uint32_t kWriteAccess = 0x40000000u | 0x10000000u | 0x2u | 0x4u;

  CSQLiteCom& mStore;
  // Opened for writing: the record's upload (and that of its content file)
  // waits while this object lives (the store's UploadHolds).
  const bool mbWriter;
  std::string mHeldContentPath;  // the content file noted open for writing (under mOpenLock)
  std::mutex mOpenLock;  // guards opening and closing of the cache file; taken before the store's locks
  std::mutex mAppendLock;  // serialises appends (size read and write) on this object
  std::atomic<bool> mbRealFileIdCleared{false};
  std::atomic<bool> mbDirtySinceFlush{false};
  std::atomic<std::int64_t> mSetWriteSeconds{0};  // 0: none set
  std::atomic<std::uint32_t> mSetWriteNanoseconds{0};
  std::atomic<bool> mbReportedLost{false};  // the loss of the content is logged once per open
};

// Windows error number for an errno of a cache-file operation.
int winErrorOfErrno(int err);

}  // namespace tarnhold
