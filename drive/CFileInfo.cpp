#include "drive/CFileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/Log.h"
#include "store/AccountHealth.h"
#include "common/TextConv.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {

using namespace fsdrive;

namespace {

constexpr int kSharingRetries = 10;
constexpr int kSharingRetryMs = 200;

bool truncatingDisposition(std::uint32_t disposition) {
  return disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING || disposition == CREATE_NEW;
}

}  // namespace

int winErrorOfErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EAGAIN: return kErrorLockViolation;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EEXIST: return kErrorFileExists;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EINVAL: return kErrorInvalidParameter;
    case EBADF: return kErrorInvalidHandle;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EFBIG: return kErrorFileTooLarge;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

CFileInfo::CFileInfo(CSQLiteCom& store, FileInfoId fileInfoId, CacheFileId cacheFileId, std::uint32_t accessMode,
                     std::uint32_t shareMode, std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes,
                     bool isNew)
    : mAccessMode(accessMode),
      mShareMode(shareMode | 7),
      mCreationDisposition(creationDisposition),
      mFlagsAndAttributes(flagsAndAttributes),
      mbNew(isNew),
      mFileInfoId(fileInfoId),
      mCacheFileId(cacheFileId),
      mbUpdated(isNew),
      mbResolved(cacheFileId != 0),
      mStore(store),
      mbWriter(fileInfoId != 0 && (accessMode & kWriteAccess) != 0 &&
               (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
  // The record stays in the store while this object lives: the clean-up
  // pass skips records the drive has open. Balanced by the destructor, which
  // every path that ends an open (close, a failed open, the layer's forced
  // clean-up at unmount) reaches.
  mStore.noteFileOpened(mFileInfoId);
  // What a handle open for writing holds is no content the file had at a
  // close: the record's upload waits until the last such handle is gone.
  if (mbWriter) mStore.noteWriterOpened(mFileInfoId);
}

CFileInfo::~CFileInfo() {
  closeCacheFile();
  if (mbWriter) mStore.noteWriterClosed(mFileInfoId);
  mStore.noteFileClosed(mFileInfoId);
}

std::string CFileInfo::recordPath() {
  std::wstring path;
  mStore.getFilePath(mFileInfoId, path);
  return toUtf8(path);
}

void CFileInfo::closeCacheFile() {
  std::lock_guard<std::mutex> lock(mOpenLock);
  int fd = mhCachefile.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (!mHeldContentPath.empty()) {
    mStore.noteContentClosed(mHeldContentPath);
    mHeldContentPath.clear();
  }
  fd = mhDownloading.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int CFileInfo::createFile(bool retry) {
  static const char* kFn = "CFileInfo::createFile";
  if (mhCachefile.load() >= 0) return 0;
  std::lock_guard<std::mutex> lock(mOpenLock);
  if (mhCachefile.load() >= 0) return 0;
  // A truncating open (and a new record) does not need the old content: the
  // cache file is made empty instead of waiting for a download.
  bool discardContent = truncatingDisposition(mCreationDisposition);
  if (mCacheFileId.load() == 0 || !mbResolved.load()) {
    CacheFileId id = 0;
    int r = mStore.getCacheFilePath(mFileInfoId, false, &id);
    if (r == 2 && discardContent) {
      // The download worker owns the entry's file; take a fresh entry (based
      // on the content that was here, not on the one coming down).
      CacheFileId fresh = 0;
      if (mStore.createCacheOverDownload(mFileInfoId, &fresh) && fresh != 0) {
        id = fresh;
        r = 0;
      }
    }
    mCacheFileId = id;
    if (r == 3) {
      writeLog(LOG_FILE, kFn, "getCacheFilePath() return 3, FileInfoId = [%lld]: CacheFileId = [%lld].",
               static_cast<long long>(mFileInfoId), static_cast<long long>(id));
      mbUploading = true;
    } else if (r != 0 && !(discardContent && r == 1 && id != 0)) {
      writeLog(LOG_FILE, kFn, "getCacheFilePath() error, FileInfoId = [%lld]: CacheFileId = [%lld].",
               static_cast<long long>(mFileInfoId), static_cast<long long>(id));
      return r;
    }
    mbResolved = true;
  }
  return openCacheFileLocked(retry);
}

int CFileInfo::openCacheFileLocked(bool retry) {
  static const char* kFn = "CFileInfo::createFile";
  std::string path;
  if (!mStore.getCacheFileLocalPath(mCacheFileId.load(), path)) path = mStore.cacheFilePathOf(mCacheFileId.load());
  int flags = O_RDWR | O_CLOEXEC;
  switch (mCreationDisposition) {
    case CREATE_NEW:
    case CREATE_ALWAYS:
    case TRUNCATE_EXISTING: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default: break;
  }
  for (int attempt = 0;; ++attempt) {
    int fd = -1;
    if ((flags & O_CREAT) && !(flags & O_TRUNC) && !mbNew) {
      // An existing record whose cache file is missing: when its content
      // was dropped from the cache (or never came), creating an empty file
      // here would serve it as empty; it must be downloaded instead.
      fd = ::open(path.c_str(), flags & ~O_CREAT);
      if (fd < 0 && errno == ENOENT && mStore.getCacheFilePath(mFileInfoId, false, nullptr) == 1) return 1;
    }
    if (fd < 0) fd = ::open(path.c_str(), flags, 0600);
    if (fd >= 0) {
      // The access time is the cache's recency (the eviction drops the
      // least recently opened files first); set here, it outlives a restart.
      // Not while the content waits for its upload or is being sent: setting
      // it changes the file's ctime, which the upload worker rightly takes
      // for a change of the content, and a mere read would send the file
      // again. Such an entry is never dropped, and the worker sets the time
      // when the upload is done. A record this open made has no upload yet.
      // A record this open made has a cache file made just now, whose
      // access time is now already.
      const char state = mbNew ? State::W : mStore.getCacheFileState(mCacheFileId.load());
      if (!mbNew && state != State::U && state != State::S) {
        const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        ::futimens(fd, times);
      }
      // The content file may be another record's upload too (a file
      // renamed while open): its upload waits for this handle as well.
      if (mbWriter && mHeldContentPath.empty()) {
        mHeldContentPath = path;
        mStore.noteContentOpened(path);
      }
      mhCachefile = fd;
      if (truncatingDisposition(mCreationDisposition) && !mbNew) markContentChanged();
      return 0;
    }
    int err = errno;
    if (err == ENOENT && !(flags & O_CREAT) && mStore.isEmptyContent(mCacheFileId.load())) {
      // Complete and empty, and no cache file made yet (an empty file the
      // service listed gets its file at its first open): made now.
      flags |= O_CREAT;
      continue;
    }
    writeLog(LOG_CACHE_FILE, kFn, "::CreateFile(%s) failed code=[%u].", path.c_str(),
             static_cast<unsigned>(winErrorOfErrno(err)));
    int win = winErrorOfErrno(err);
    if (win == kErrorSharingViolation) {
      if (retry && attempt < kSharingRetries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSharingRetryMs));
        continue;
      }
      if (retry) {
        writeLog(LOG_FILE, kFn, "Return ERROR_SHARING_VIOLATION with Retry Over, File = [%s]: CacheFileId = [%lld].",
                 recordPath().c_str(), static_cast<long long>(mCacheFileId.load()));
      } else {
        writeLog(LOG_FILE, kFn, "Return ERROR_SHARING_VIOLATION with NOT Retry: File=[%s], CacheFileId=[%lld].",
                 recordPath().c_str(), static_cast<long long>(mCacheFileId.load()));
      }
      return -kErrorSharingViolation;
    }
    if (win == kErrorFileNotFound) return 1;
    writeLog(LOG_FILE, kFn, "::CreateFile Failed: lastErr=[%u], File=[%s], CacheFilePath=[%s].",
             static_cast<unsigned>(win), recordPath().c_str(), path.c_str());
    writeLog(LOG_FILE, kFn,
             "accessMode=[0x%08x], shareMode=[0x%08x], creationDisposition=[0x%08x], flagsAndAttributes=[0x%08x].",
             mAccessMode, mShareMode, mCreationDisposition, mFlagsAndAttributes);
    return -win;
  }
}

void CFileInfo::markContentChanged() {
  mbUpdated = true;
  mbDirtySinceFlush = true;
  if (!mbRealFileIdCleared.exchange(true)) mStore.setLatestRealFileId(mFileInfoId, "");
}

int CFileInfo::notLocalAnswer() {
  // The workers know the server does not answer: waiting for the download
  // would only hold the program for the whole wait. It stays queued and
  // comes when the server is back.
  AccountId account = mStore.getAccountInfoIdOfFile(mFileInfoId);
  if (account <= 0 || AccountHealth::instance().reachable(account) != false) return -kErrorSharingViolation;
  std::string path = recordPath();
  writeLog(LOG_FILE, "CFileInfo::readWriteFile",
           "%s is not local and the server is not reachable: return ERROR_NETWORK_UNREACHABLE.", path.c_str());
  AccountHealth::instance().noteUnreadable(account, path);
  return -kErrorNetworkUnreachable;
}

int CFileInfo::readWriteFile(void* readBuffer, const void* writeBuffer, std::uint32_t length, std::uint32_t* done,
                             std::int64_t offset) {
  static const char* kFn = "CFileInfo::readWriteFile";
  if (done) *done = 0;
  if ((readBuffer == nullptr) == (writeBuffer == nullptr)) {
    writeLog(LOG_FILE, kFn, "not read and not write, bufferLength=%u, offset=%lld.", length,
             static_cast<long long>(offset));
    return -kErrorInvalidFunction;
  }
  bool isWrite = writeBuffer != nullptr;
  writeLog(LOG_FILE, kFn, "%s : mFileInfoId = [%lld], offset = [%lld], bufferLength = [%u].", isWrite ? "WRITE" : "READ",
           static_cast<long long>(mFileInfoId), static_cast<long long>(offset), length);
  while (mhCachefile.load() < 0) {
    int r = openOrQueueDownload(length, offset);
    if (r == 0) continue;
    if (r != kNotLocal) return r;
    // Being downloaded: a read is served as soon as its bytes are in.
    if (isWrite) return notLocalAnswer();
    r = readWhileDownloading(readBuffer, length, done, offset, nullptr);
    if (r != kDownloadOver) return r;
  }
  int fd = mhCachefile.load();
  ssize_t n;
  int err = 0;
  if (isWrite) {
    if (offset < 0) {
      std::lock_guard<std::mutex> lock(mAppendLock);
      struct stat st;
      if (fstat(fd, &st) != 0) {
        err = errno;
        writeLog(LOG_FILE, kFn, "error SetFilePointerEx() errno=%u.", static_cast<unsigned>(winErrorOfErrno(err)));
        return -winErrorOfErrno(err);
      }
      n = ::pwrite(fd, writeBuffer, length, st.st_size);
    } else {
      n = ::pwrite(fd, writeBuffer, length, offset);
    }
    if (n < 0) {
      err = errno;
      writeLog(LOG_FILE, kFn, "error WriteFile() errno=%u.", static_cast<unsigned>(winErrorOfErrno(err)));
    }
  } else {
    std::size_t total = 0;
    n = 0;
    // A short read before the end is retried, so the caller gets the whole range.
    while (total < length) {
      ssize_t k = ::pread(fd, static_cast<char*>(readBuffer) + total, length - total,
                          (offset < 0 ? 0 : offset) + static_cast<std::int64_t>(total));
      if (k < 0) {
        if (errno == EINTR) continue;
        err = errno;
        writeLog(LOG_FILE, kFn, "error ReadFile() errno=%u.", static_cast<unsigned>(winErrorOfErrno(err)));
        break;
      }
      if (k == 0) break;
      total += static_cast<std::size_t>(k);
    }
    n = err ? -1 : static_cast<ssize_t>(total);
  }
  if (n >= 0) {
    if (done) *done = static_cast<std::uint32_t>(n);
    if (isWrite) markContentChanged();
  }
  int result = n < 0 ? winErrorOfErrno(err) : 0;
  writeLog(LOG_FILE, kFn, "return -%u, bufferLength=%u, offset=%lld.", static_cast<unsigned>(result), length,
           static_cast<long long>(offset));
  return -result;
}

int CFileInfo::openOrQueueDownload(std::uint32_t length, std::int64_t offset) {
  static const char* kFn = "CFileInfo::readWriteFile";
  int r = createFile(true);
  writeLog(LOG_FILE, kFn, "createFile() return %d.", r);
  if (r == 0) {
    writeLog(LOG_FILE, kFn, "sucess 0 createFile().");
    return 0;
  }
  if (r == 1) {
    // The content is not local: drop the stale file and queue the download.
    std::lock_guard<std::mutex> lock(mOpenLock);
    CacheFileId id = mCacheFileId.load();
    char state = id != 0 ? mStore.getCacheFileState(id) : 0;
    if (id != 0 && state != State::D && state != State::W && state != State::N) {
      // The entry is gone (its download could not be carried out), or a
      // rename or delete took it for its job just as it was resolved (a
      // job's entry starts as W): the next try asks the store for the
      // record's content entry again. A job is never made a download.
      mCacheFileId = 0;
      mbResolved = false;
      return -kErrorSharingViolation;
    }
    if (!mStore.hasServerContent(mFileInfoId)) {
      // Nothing can bring it back: the file was never uploaded (or was
      // written since), so its cache file was the only copy. A download
      // request would be dropped at once and the caller would wait for ever.
      if (!mbReportedLost.exchange(true))
        writeLog(LOG_FILE, kFn, "the content of %s is neither in the cache nor on the server: return ERROR_FILE_CORRUPT.",
                 recordPath().c_str());
      return -kErrorFileCorrupt;
    }
    if (mStore.isAwaitingRestore(mFileInfoId)) {
      // Taken back from the recycle bin a moment ago: a download now asks
      // for a version the service does not serve yet, and its entry would
      // keep the listing that brings the version from updating the record.
      // The caller waits and tries again.
      writeLog(LOG_FILE, kFn, "%s is being restored: no download yet.", recordPath().c_str());
      return notLocalAnswer();
    }
    if (id != 0 && state != State::D) {
      std::string path;
      if (!mStore.getCacheFileLocalPath(id, path)) path = mStore.cacheFilePathOf(id);
      writeLog(LOG_CACHE_FILE, kFn, "::DeleteFile(%s).", path.c_str());
      ::unlink(path.c_str());
      mStore.syncCacheRealFileId(id, mFileInfoId);
      mStore.setCacheFileState(id, State::D);
    }
    writeLog(LOG_FILE, kFn, "createFile() = 1, bufferLength=%u, offset=%lld.", length, static_cast<long long>(offset));
    return kNotLocal;
  }
  if (r == 2) return kNotLocal;  // being downloaded
  writeLog(LOG_FILE, kFn, "error createFile() = %d.", r);
  return r;
}

int CFileInfo::downloadingDescriptor(CacheFileId id) {
  int fd = mhDownloading.load();
  if (fd >= 0) return fd;
  std::lock_guard<std::mutex> lock(mOpenLock);
  if (mhDownloading.load() >= 0) return mhDownloading.load();
  std::string path;
  if (!mStore.getCacheFileLocalPath(id, path)) path = mStore.cacheFilePathOf(id);
  // Read only: the download worker stays the only writer of the file.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    writeLog(LOG_CACHE_FILE, "CFileInfo::readWhileDownloading", "::CreateFile(%s) failed code=[%u].", path.c_str(),
             static_cast<unsigned>(winErrorOfErrno(errno)));
    return -1;
  }
  mhDownloading = fd;
  return fd;
}

int CFileInfo::readWhileDownloading(void* buffer, std::uint32_t length, std::uint32_t* done, std::int64_t offset,
                                    int* descriptor) {
  static const char* kFn = "CFileInfo::readWhileDownloading";
  CacheFileId id = mCacheFileId.load();
  if (id == 0) return notLocalAnswer();
  std::uint64_t start = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
  std::uint64_t size = 0;
  switch (mStore.waitForDownloadedBytes(id, start + length, kDownloadWaitSlice, &size)) {
    case CSQLiteCom::DownloadWait::Covered: break;
    case CSQLiteCom::DownloadWait::Settled: return kDownloadOver;
    case CSQLiteCom::DownloadWait::Pending: return notLocalAnswer();
    case CSQLiteCom::DownloadWait::Gone: {
      // A newer version of the file took the entry's place: wait for that one.
      CacheFileId fresh = 0;
      if (mStore.getCacheFilePath(mFileInfoId, false, &fresh) == 2 && fresh != 0 && fresh != id) {
        mCacheFileId = fresh;
        return notLocalAnswer();
      }
      writeLog(LOG_FILE, kFn, "the download of cacheFileId = [%lld] was dropped, return EIO.",
               static_cast<long long>(id));
      return -kErrorUnexpectedNetworkError;
    }
    case CSQLiteCom::DownloadWait::Failed: {
      // Stopped because the server is out of reach: said as such, as for a
      // read that starts while it is known to be away.
      int away = notLocalAnswer();
      if (away == -kErrorNetworkUnreachable) return away;
      writeLog(LOG_FILE, kFn, "the download of cacheFileId = [%lld] stopped, return EIO.", static_cast<long long>(id));
      return -kErrorUnexpectedNetworkError;
    }
  }
  int fd = downloadingDescriptor(id);
  if (fd < 0) return notLocalAnswer();
  if (descriptor) {
    *descriptor = fd;
    return 0;
  }
  // Up to the end of the content: the bytes the store says are in.
  std::uint64_t want = start >= size ? 0 : std::min<std::uint64_t>(length, size - start);
  std::uint64_t total = 0;
  while (total < want) {
    ssize_t k = ::pread(fd, static_cast<char*>(buffer) + total, want - total, static_cast<off_t>(start + total));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      int err = errno;
      writeLog(LOG_FILE, kFn, "error ReadFile() errno=%u.", static_cast<unsigned>(winErrorOfErrno(err)));
      return -winErrorOfErrno(err);
    }
    if (k == 0) return notLocalAnswer();  // not written after all: wait again
    total += static_cast<std::uint64_t>(k);
  }
  if (done) *done = static_cast<std::uint32_t>(total);
  writeLog(LOG_FILE, kFn, "READ while downloading: mFileInfoId = [%lld], offset = [%lld], bytes = [%llu].",
           static_cast<long long>(mFileInfoId), static_cast<long long>(start), static_cast<unsigned long long>(total));
  return 0;
}

int CFileInfo::readDescriptor(std::int64_t offset, std::uint32_t length, int* descriptor) {
  while (mhCachefile.load() < 0) {
    int r = openOrQueueDownload(length, offset);
    if (r == 0) continue;
    if (r != kNotLocal) return r;
    r = readWhileDownloading(nullptr, length, nullptr, offset, descriptor);
    if (r != kDownloadOver) return r;
  }
  *descriptor = mhCachefile.load();
  return *descriptor >= 0 ? 0 : -kErrorInvalidHandle;
}

bool CFileInfo::downloadProgress(std::uint64_t* doneBytes) {
  CacheFileId id = mCacheFileId.load();
  ResultRows rows;
  int r = id != 0 ? mStore.execQuery("SELECT done_size FROM cache_file WHERE cache_file_id = ?;", {id}, &rows)
                  : mStore.execQuery("SELECT done_size FROM cache_file WHERE file_info_id = ?"
                                     " ORDER BY cache_file_id DESC LIMIT 1;",
                                     {mFileInfoId}, &rows);
  if (r != 0 || rows.empty()) return false;
  auto it = rows[0].find("done_size");
  if (it == rows[0].end() || it->second.empty()) return false;
  *doneBytes = std::strtoull(it->second.c_str(), nullptr, 10);
  return true;
}

bool CFileInfo::getFileInformation(BY_HANDLE_FILE_INFORMATION* information) {
  static const char* kFn = "CFileInfo::getFileInformation";
  int fd = mhCachefile.load();
  int ownFd = -1;
  if (fd < 0) {
    CacheFileId id = 0;
    if (!mStore.checkLastRealFileId(mFileInfoId, id)) {
      writeLog(LOG_FILE, kFn, "checkLastRealFileId() called, return FALSE. mFileInfoId = [%lld].",
               static_cast<long long>(mFileInfoId));
      return false;
    }
    if (mbResolved.load() && mCacheFileId.load() != 0) id = mCacheFileId.load();
    // A descriptor of its own, opened for reading only: the object's handle
    // stays as it is for the reads and writes of other threads, and no
    // truncating disposition is applied by a mere query.
    std::string path;
    if (!mStore.getCacheFileLocalPath(id, path)) path = mStore.cacheFilePathOf(id);
    ownFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ownFd < 0) {
      writeLog(LOG_FILE, kFn, "createFile() FAILED. mFileInfoId = [%lld].", static_cast<long long>(mFileInfoId));
      return false;
    }
    fd = ownFd;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  writeLog(LOG_FILE, kFn, "GetFileInformationByHandle() called. mFileInfoId = [%lld], return = [%d].",
           static_cast<long long>(mFileInfoId), ok ? 1 : 0);
  if (ok) {
    StoreFileInformation record;
    std::uint32_t attributes = FILE_ATTRIBUTE_ARCHIVE;
    bool haveRecord = mStore.getFileInformation(mFileInfoId, record);
    if (haveRecord) attributes = record.attributes;
    *information = BY_HANDLE_FILE_INFORMATION();
    information->dwFileAttributes = attributes;
    // The same file shows the same time whether it is open or not: the
    // kernel keeps its pages across opens only while time and size stay as
    // they were. A downloaded cache file carries the time of its download,
    // not the content's, so its time is the record's until this handle
    // changes the content (the cache file's time then becomes the record's
    // at the clean-up), as precisely as the store knows it. A time set
    // while open is the one the clean-up records.
    const bool recordTime = haveRecord && !mbUpdated.load();
    std::int64_t seconds = recordTime ? record.lastWriteTime : st.st_mtim.tv_sec;
    long nanoseconds = recordTime ? static_cast<long>(record.lastWriteNanoseconds) : st.st_mtim.tv_nsec;
    if (!recordTime && mSetWriteSeconds.load() != 0) {
      seconds = mSetWriteSeconds.load();
      nanoseconds = static_cast<long>(mSetWriteNanoseconds.load());
    }
    information->ftCreationTime = fileTimeFromUnix(seconds, nanoseconds);
    information->ftLastWriteTime = information->ftCreationTime;
    // The access time is the record's when one was set apart from the write.
    const bool ownAccess = haveRecord && (record.lastAccessTime != record.lastWriteTime ||
                                          record.lastAccessNanoseconds != record.lastWriteNanoseconds);
    information->ftLastAccessTime =
        ownAccess ? fileTimeFromUnix(record.lastAccessTime, static_cast<long>(record.lastAccessNanoseconds))
                  : information->ftCreationTime;
    information->nFileSizeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size) >> 32);
    information->nFileSizeLow = static_cast<std::uint32_t>(st.st_size & 0xffffffff);
    information->nNumberOfLinks = 1;
    setFileIndex(information, mFileInfoId);
  }
  if (ownFd >= 0) ::close(ownFd);
  return ok;
}

int CFileInfo::setEndOfFile(std::int64_t length) {
  bool toZero = length == 0;
  // Cutting a file to nothing needs no download of its old content.
  std::uint32_t savedDisposition = mCreationDisposition;
  if (toZero && mhCachefile.load() < 0) mCreationDisposition = TRUNCATE_EXISTING;
  int r = createFile(true);
  mCreationDisposition = savedDisposition;
  if (r == 1 || r == 2) {
    // Content needed and not local: queue the download like a read does.
    char probe;
    std::uint32_t n = 0;
    int probed = readWriteFile(&probe, nullptr, 0, &n, 0);
    return probed == -kErrorFileCorrupt ? probed : -kErrorSharingViolation;
  }
  if (r < 0) return r;
  struct stat st;
  int fd = mhCachefile.load();
  if (fstat(fd, &st) != 0) return -winErrorOfErrno(errno);
  if (st.st_size == length) return 0;
  if (ftruncate(fd, length) != 0) return -winErrorOfErrno(errno);
  // A size change is a content change, even without a write.
  markContentChanged();
  return 0;
}

int CFileInfo::setAllocationSize(std::int64_t size) {
  int r = createFile(true);
  if (r == 1 || r == 2) return setEndOfFile(size);  // queues the download
  if (r < 0) return r;
  struct stat st;
  if (fstat(mhCachefile.load(), &st) != 0) return -winErrorOfErrno(errno);
  if (size > st.st_size) return setEndOfFile(size);
  return 0;
}

int CFileInfo::lockFile(std::int64_t offset, std::int64_t length, bool lock) {
  static const char* kFn = "CFileInfo::lockFile";
  writeLog(LOG_FILE, kFn, "offset = [%lld], length = [%lld].", static_cast<long long>(offset),
           static_cast<long long>(length));
  int r = createFile(true);
  if (r < 0) return r;
  if (mhCachefile.load() < 0) return -kErrorSharingViolation;
  struct flock fl{};
  fl.l_type = lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  // Open-file-description locks belong to this object's descriptor, as a
  // Windows range lock belongs to its handle.
  if (fcntl(mhCachefile.load(), F_OFD_SETLK, &fl) == 0) {
    writeLog(LOG_FILE, kFn, "SUCCESS, offset = [%lld], length = [%lld].", static_cast<long long>(offset),
             static_cast<long long>(length));
    return 0;
  }
  writeLog(LOG_FILE, kFn, "FAILED, offset = [%lld], length = [%lld].", static_cast<long long>(offset),
           static_cast<long long>(length));
  return -kErrorInvalidFunction;
}

bool CFileInfo::updateFileInfo() {
  static const char* kFn = "CFileInfo::updateFileInfo";
  if (mFileInfoId == 0 || mCacheFileId.load() == 0) return false;
  if (createFile(true) < 0 || mhCachefile.load() < 0) return false;
  struct stat st;
  std::int64_t size = -1;
  bool ok = fstat(mhCachefile.load(), &st) == 0;
  // (The end of the file is not set again at that size: it would change
  // nothing, except cut off a write of another descriptor of the handle
  // that extended the file since the fstat.)
  // The record's time is the content's: the time a program set while the
  // file was open, else the cache file's last write.
  if (ok) {
    size = st.st_size;
    const bool setWhileOpen = mSetWriteSeconds.load() != 0;
    const std::int64_t seconds = setWhileOpen ? mSetWriteSeconds.load() : st.st_mtim.tv_sec;
    const auto nanoseconds =
        static_cast<std::uint32_t>(setWhileOpen ? mSetWriteNanoseconds.load() : st.st_mtim.tv_nsec);
    ok = mStore.setFileSize(mCacheFileId.load(), mFileInfoId, static_cast<std::uint64_t>(size), seconds);
    if (ok) mStore.notePreciseWriteTime(mFileInfoId, seconds, nanoseconds);
  }
  if (!ok) {
    writeLog(LOG_FILE, kFn, "updateFileInfo() FAILED, FileInfoId=[%lld], CacheFileId=[%lld], FileSize=[%lld].",
             static_cast<long long>(mFileInfoId), static_cast<long long>(mCacheFileId.load()),
             static_cast<long long>(size));
  }
  return ok;
}

int CFileInfo::flushFileBuffers() {
  int fd = mhCachefile.load();
  if (fd < 0 || !mbDirtySinceFlush.exchange(false)) return 0;
  if (fdatasync(fd) != 0) {
    mbDirtySinceFlush = true;
    return -winErrorOfErrno(errno);
  }
  return 0;
}

void CFileInfo::rememberWriteTime(std::int64_t unixSeconds, long nanoseconds) {
  mSetWriteNanoseconds = static_cast<std::uint32_t>(nanoseconds);
  mSetWriteSeconds = unixSeconds;
  int fd = mhCachefile.load();
  if (fd >= 0) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixSeconds), nanoseconds}};
    futimens(fd, times);
  }
}

}  // namespace tarnhold
