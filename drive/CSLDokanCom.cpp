#include "drive/CSLDokanCom.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <cwchar>
#include <thread>

#include "common/FrameMessages.h"
#include "common/ConfigCheck.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "common/Types.h"
#include "drive/CFileInfo.h"
#include "drive/FirstListingWait.h"
#include "platform/shellnotify/ShellNotify.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {

using namespace fsdrive;

namespace {

using ull = unsigned long long;

// Undoes the cast that makeOptions stores in GlobalContext. The reference is good only while that
// adapter exists, so the adapter has to outlive the drives it mounted.
CSLDokanCom& self(PDOKAN_FILE_INFO info) {
  return *reinterpret_cast<CSLDokanCom*>(info->DokanOptions->GlobalContext);
}
// makeOptions builds the mount point with the letter first, so "T:\" gives T. Another form of
// mount point would break each store lookup by letter.
wchar_t letterOf(PDOKAN_FILE_INFO info) { return info->DokanOptions->MountPoint[0]; }
ull requestOf(PDOKAN_FILE_INFO info) { return static_cast<ull>(info->DokanContext); }
// Null when the context is 0: before an open has succeeded, and again after freeObject. Reads and
// writes then build an object from the name; the other callbacks that need one answer an error.
CFileInfo* objectOf(PDOKAN_FILE_INFO info) { return reinterpret_cast<CFileInfo*>(info->Context); }
// A null text becomes an empty string, so the log lines can print the result without a check.
std::string u8(LPCWSTR text) { return toUtf8(text ? std::wstring(text) : std::wstring()); }

// The open callbacks refuse paths of 260 UTF-16 units or more.
bool tooLong(const char* fn, LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  // The limit is in UTF-16 units, not in wchar_t elements, which are 32 bits wide on Linux. A
  // character outside the basic plane takes two units, so a path of 130 such characters counts as
  // 260.
  std::size_t count = utf16Length(fileName);
  if (count <= kMaxDrivePath) return false;
  writeLog(LOG_DRIVE, fn, "%llu: file Pass is TOO LONG. count = %d, return ERROR_FILENAME_EXCED_RANGE",
           requestOf(info), static_cast<int>(count));
  return true;
}

FILETIME fileTimeOf(std::int64_t unixSeconds, std::uint32_t nanoseconds) {
  return fileTimeFromUnix(unixSeconds, static_cast<long>(nanoseconds));
}

// A folder's link count is that of a local disk: its name, its ".", and
// the ".." of each folder in it.
std::uint32_t linksOf(const StoreFileInformation& record) {
  return (record.attributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 + record.subfolders : 1;
}

void fillInformation(const StoreFileInformation& record, BY_HANDLE_FILE_INFORMATION* out) {
  out->dwFileAttributes = record.attributes;
  out->ftCreationTime = fileTimeOf(record.creationTime, record.creationNanoseconds);
  out->ftLastAccessTime = fileTimeOf(record.lastAccessTime, record.lastAccessNanoseconds);
  out->ftLastWriteTime = fileTimeOf(record.lastWriteTime, record.lastWriteNanoseconds);
  out->nFileSizeHigh = static_cast<std::uint32_t>(record.fileSize >> 32);
  out->nFileSizeLow = static_cast<std::uint32_t>(record.fileSize & 0xffffffffu);
  out->nNumberOfLinks = linksOf(record);
  setFileIndex(out, record.fileInfoId);
}

// Copies a text into a buffer whose size is given in bytes of UTF-16 units,
// cut to fit (size / 2 - 1 characters).
int copyCut(wchar_t* buffer, std::uint32_t sizeBytes, const std::wstring& text) {
  // A null buffer means the caller did not ask for this text, which counts as success.
  if (!buffer) return 0;
  // Below two bytes there is no room even for the terminator, and sizeBytes / 2 - 1 would wrap
  // round to a huge unsigned count.
  if (sizeBytes < 2) return -kErrorInvalidParameter;
  // A size of 16 bytes means 8 units: at most 7 for the text and one for the terminator copied
  // below. The buffer must have sizeBytes / 2 elements of wchar_t, whatever the width of a
  // wchar_t.
  std::wstring cut = truncateUtf16(text, sizeBytes / 2 - 1);
  std::wmemcpy(buffer, cut.c_str(), cut.size() + 1);
  return 0;
}

// The record is still the one its path names on the drive (not deleted,
// not replaced by another record under the same name).
bool isLiveRecord(CSQLiteCom& store, wchar_t letter, FileInfoId id, const std::wstring& path) {
  FileInfoId found = 0;
  bool isDirectory = false;
  // An empty path is looked up as the root. The ids are compared because a lookup that succeeds is
  // not enough: a file saved anew under the old name is found as well, but with another id.
  return store.getFileID(letter, path.empty() ? L"\\" : path, found, isDirectory) == 0 && found == id;
}

// A file renamed while still open keeps being written through its old
// object; the layer hands the clean-up the name it has now. When that name
// is a record whose newest entry holds this object's cache file, that entry
// is queued for upload again with the final size.
bool reuploadMovedContent(CSQLiteCom& store, wchar_t letter, LPCWSTR currentName, CFileInfo& object) {
  FileInfoId target = 0;
  bool isDirectory = false;
  // Nothing has moved when the name is unknown, belongs to a folder or still leads to the object's
  // own record.
  if (store.getFileID(letter, currentName, target, isDirectory) != 0 || isDirectory || target == object.mFileInfoId)
    return false;
  CacheFileId own = object.mCacheFileId.load();
  std::string ownPath;
  // When the store has no path for the entry, the path is worked out from the entry's id.
  if (!store.getCacheFileLocalPath(own, ownPath)) ownPath = store.cacheFilePathOf(own);
  CacheFileId entry = 0;
  if (store.getCacheFilePath(target, false, &entry) < 0 || entry == 0) return false;
  std::string entryPath;
  // Equal paths prove that the new record took over the very file this object wrote. Without the
  // test, an unrelated file that now has the name would be given this object's size and be queued.
  if (!store.getCacheFileLocalPath(entry, entryPath) || entryPath != ownPath) return false;
  struct stat st;
  // The size is taken from the file itself, since writes may have gone on after the rename was
  // recorded.
  if (stat(ownPath.c_str(), &st) != 0) return false;
  store.setFileSize(entry, target, static_cast<std::uint64_t>(st.st_size));
  std::string url;
  store.getFileUrl(target, url);
  store.setOptionText(entry, ownPath, url);
  // The state is set last, so that the size, path and URL are already in the entry when it becomes
  // an upload.
  return store.setCacheFileState(entry, State::U);
}

// Whether the file is temporary is decided by the name it has now: a
// temporary file renamed to its final name before its close is real.
// Renamed while still open (or before the layer's late release), such a
// file gave its record up to the one of its new name: the name the layer
// hands the close is then the one to judge.
bool isTempNow(CSQLiteCom& store, LPCWSTR fileName, CFileInfo& object, const std::wstring* currentPath) {
  // Here the record still has a path, which may differ from the name the handle was opened with,
  // so the record's own path is judged.
  if (currentPath) return store.isTempFile(object.mFileInfoId, *currentPath);
  return store.isTempFile(0, fileName);
}


// What the close of a changed file leaves in the store: the content's size
// and time in the record, and its entry queued for upload (neutral for a
// temporary file and for one deleted while open). 0, or -1 when the size
// could not be recorded.
int recordContentChange(CSQLiteCom& store, PDOKAN_FILE_INFO info, LPCWSTR fileName, CFileInfo& object,
                        const char* fn) {
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, fn, "%llu: %s: fileInfo->mbUpdated.", req, name.c_str());
  if (!object.updateFileInfo()) {
    writeLog(LOG_DRIVE, fn, "%llu: %s: !fileInfo->updateFileInfo(). return:ERROR_INVALID_FUNCTION", req,
             name.c_str());
    return -kErrorInvalidFunction;
  }
  CacheFileId cacheId = object.mCacheFileId.load();
  std::wstring path;
  bool havePath = store.buildFilePath(object.mFileInfoId, path, L'\\');
  if (!havePath || !isLiveRecord(store, letterOf(info), object.mFileInfoId, path)) {
    if (reuploadMovedContent(store, letterOf(info), fileName, object)) {
      // Renamed while still being written: the record the content moved
      // to uploads the final content again.
      writeLog(LOG_DRIVE, fn, "%llu: %s: moved while open, uploaded under the new name.", req, name.c_str());
    } else {
      // Deleted (or replaced) while this handle was still open, as POSIX
      // allows: uploading it now would bring the file back on the server.
      writeLog(LOG_DRIVE, fn, "%llu: %s: removed while open, not uploaded.", req, name.c_str());
      store.setCacheFileStateNeutral(cacheId);
    }
  } else {
    std::string cachePath;
    if (!store.getCacheFileLocalPath(cacheId, cachePath)) cachePath = store.cacheFilePathOf(cacheId);
    std::string url;
    store.getFileUrl(object.mFileInfoId, path, url);
    store.setOptionText(cacheId, cachePath, url);
    // Queued at once as any file, so that a crash or a stop keeps it; a
    // temporary-looking name is sent only if it is still there a few
    // seconds after its last close.
    if (isTempNow(store, fileName, object, &path)) {
      writeLog(LOG_DRIVE, fn, "%llu: %s: temporary name, upload held back.", req, name.c_str());
      store.holdTemporaryUpload(object.mFileInfoId);
    }
    // The history entry takes the path built above.
    std::wstring drivePath = std::wstring(1, letterOf(info)) + L":" + (path.empty() ? std::wstring(L"\\") : path);
    store.setCacheFileState(cacheId, State::U, drivePath);
  }
  return 0;
}

// "\a\b" -> "\a", "\a" -> "\".
std::wstring parentPathOf(const std::wstring& path) {
  auto pos = path.find_last_of(L'\\');
  // A separator at position 0 is the root's own; cutting there would leave an empty path instead
  // of "\".
  return pos == std::wstring::npos || pos == 0 ? std::wstring(L"\\") : path.substr(0, pos);
}

// "\a\b" -> "b".
std::wstring lastNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// A rename onto a name that exists in another case (mv a1 a2 with A2 there)
// replaces that file, whose record takes the content and keeps its old
// name; the name left is the one the program gave, as on a local disk.
void keepRequestedName(CSQLiteCom& store, wchar_t letter, FileInfoId record, LPCWSTR requested) {
  std::wstring current;
  if (!store.buildFilePath(record, current, L'\\') || current.empty()) return;
  const std::wstring wanted = lastNameOf(requested);
  if (lastNameOf(current) == wanted) return;
  std::wstring parent = parentPathOf(current);
  std::wstring target = (parent == L"\\" ? parent : parent + L"\\") + wanted;
  writeLog(LOG_DRIVE, "CSLDokanCom::cbMoveFile", "%s keeps the name it was given: %s", u8(current.c_str()).c_str(),
           u8(target.c_str()).c_str());
  store.moveFile(current, target, letter, true, 0);
}

// Ends the object's ownership by the handle. Zeroing the context makes later callbacks see "no
// object" in place of a deleted pointer, and makes a second call harmless. Pointers to the object
// taken earlier must not be used afterwards.
void freeObject(PDOKAN_FILE_INFO info) {
  CFileInfo* object = objectOf(info);
  if (object) {
    object->closeCacheFile();
    delete object;
  }
  info->Context = 0;
}

// A size the file cannot have: negative, or more than the account can
// ever hold (its whole quota). 0 when the size may be tried.
int refusedSize(CSQLiteCom& store, wchar_t letter, std::int64_t size) {
  // Tested before the cast below, which would turn a negative size into a huge one and give the
  // wrong error.
  if (size < 0) return -kErrorInvalidParameter;
  std::uint64_t freeBytes = 0, total = 0, totalFree = 0;
  // The comparison is with the total, not with what is free now: with a total of 10 GiB, exactly
  // 10 GiB passes and one byte more is refused. When the store cannot tell the total, the size is
  // let through.
  if (store.getDiskFreeSpace(letter, &freeBytes, &total, &totalFree) && static_cast<std::uint64_t>(size) > total)
    return -kErrorFileTooLarge;
  return 0;
}

}  // namespace

CSLDokanCom::CSLDokanCom(CSQLiteCom& store) : mStore(store) {}

void CSLDokanCom::loadSettings(const IniFile& ini) {
  std::string root = ini.getString("DriveInfo", "MountRoot", "~/TarnholdDisk");
  mMountRoot = root.empty() ? "~/TarnholdDisk" : root;
  mDownloadWaitSeconds = static_cast<unsigned>(settingValue(ini, setting::kDownloadWaitSeconds));
  if (ini.has("DriveInfo", "AttrTimeoutSeconds"))
    mAttrTimeoutSeconds = static_cast<double>(settingValue(ini, setting::kAttrTimeoutSeconds));
}

// Builds the table the layer calls through. The members left null have no handler in this adapter,
// so a new callback takes effect only once it is entered here.
DOKAN_OPERATIONS CSLDokanCom::operations() {
  DOKAN_OPERATIONS ops;
  ops.CreateFile = cbCreateFile;
  ops.OpenDirectory = cbOpenDirectory;
  ops.CreateDirectory = cbCreateDirectory;
  ops.Cleanup = cbCleanup;
  ops.CloseFile = cbCloseFile;
  ops.ReadFile = cbReadFile;
  ops.WriteFile = cbWriteFile;
  ops.FlushFileBuffers = cbFlushFileBuffers;
  ops.GetFileInformation = cbGetFileInformation;
  ops.FindFiles = cbFindFiles;
  // cbFindFiles lists a whole folder and takes no pattern, so there is nothing to enter for a
  // filtered search.
  ops.FindFilesWithPattern = nullptr;
  ops.SetFileAttributes = cbSetFileAttributes;
  ops.SetFileTime = cbSetFileTime;
  ops.DeleteFile = cbDeleteFile;
  ops.DeleteDirectory = cbDeleteDirectory;
  ops.MoveFile = cbMoveFile;
  ops.SetEndOfFile = cbSetEndOfFile;
  ops.SetAllocationSize = cbSetAllocationSize;
  ops.LockFile = cbLockFile;
  ops.UnlockFile = cbUnlockFile;
  ops.GetDiskFreeSpace = cbGetDiskFreeSpace;
  ops.GetVolumeInformation = cbGetVolumeInformation;
  ops.Unmount = cbUnmount;
  ops.GetFileSecurity = nullptr;
  ops.SetFileSecurity = nullptr;
  // These three go beyond Dokan's usual table. They let the layer read from a descriptor by
  // itself, follow a running download, and have a changed file recorded when a descriptor closes,
  // ahead of the clean-up.
  ops.GetReadDescriptor = cbGetReadDescriptor;
  ops.GetDownloadProgress = cbGetDownloadProgress;
  ops.FlushOnClose = cbFlushOnClose;
  return ops;
}

DOKAN_OPTIONS CSLDokanCom::makeOptions(wchar_t driveLetter) {
  DOKAN_OPTIONS options;
  options.Version = 600;
  options.ThreadCount = 14;
  options.Options = DOKAN_OPTION_REMOVABLE;
  // The callbacks are static; they find this adapter (and its store) here.
  options.GlobalContext = reinterpret_cast<std::uint64_t>(this);
  options.MountPoint = std::wstring(1, driveLetter) + L":\\";
  options.MountRoot = mMountRoot;
  options.DownloadWaitSeconds = mDownloadWaitSeconds;
  options.DownloadStallMs = mDownloadStallMs;
  options.KeepPageCache = mKeepPageCache;
  options.ReaddirPlus = mReaddirPlus;
  options.MaxRequestKiB = mMaxRequestKiB;
  options.AttrTimeoutSeconds = mAttrTimeoutSeconds;
  return options;
}

// ------------------------------------------------------------- volume

int CSLDokanCom::cbGetVolumeInformation(wchar_t* volumeNameBuffer, std::uint32_t volumeNameSize,
                                        std::uint32_t* volumeSerialNumber, std::uint32_t* maximumComponentLength,
                                        std::uint32_t* fileSystemFlags, wchar_t* fileSystemNameBuffer,
                                        std::uint32_t fileSystemNameSize, PDOKAN_FILE_INFO info) {
  // Each output pointer may be null when the caller does not want that value, so each is tested by
  // itself.
  static const char* kFn = "CSLDokanCom::cbGetVolumeInformation";
  writeLog(LOG_DRIVE, kFn, "%llu", requestOf(info));
  wchar_t letter = letterOf(info);
  if (volumeNameBuffer) {
    std::wstring name;
    self(info).mStore.getVolumeName(letter, name);
    // The store's result is not looked at; an empty name, for whatever cause, is replaced so that
    // the drive still has a label.
    if (name.empty()) name = L"Disk";
    int r = copyCut(volumeNameBuffer, volumeNameSize, name);
    if (r != 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: wcscpy() failed, return %d", requestOf(info), r);
      return r;
    }
  }
  // Derived from the letter so that it is the same at each mount and differs between letters: T is
  // 0x54 and gives 0x22222276.
  if (volumeSerialNumber) *volumeSerialNumber = static_cast<std::uint32_t>(letter) + 0x22222222u;
  if (maximumComponentLength) *maximumComponentLength = 256;
  if (fileSystemFlags) *fileSystemFlags = 0x107;
  if (fileSystemNameBuffer) {
    int r = copyCut(fileSystemNameBuffer, fileSystemNameSize, L"SLFS");
    if (r != 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: wcscpy() failed, return %d", requestOf(info), r);
      return r;
    }
  }
  writeLog(LOG_DRIVE, kFn, "%llu: Success, return 0", requestOf(info));
  return 0;
}

int CSLDokanCom::cbGetDiskFreeSpace(std::uint64_t* freeBytesAvailable, std::uint64_t* totalNumberOfBytes,
                                    std::uint64_t* totalNumberOfFreeBytes, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbGetDiskFreeSpace";
  // The total given here comes from the same store call that refusedSize measures requested sizes
  // against, so the size shown for the drive and the limit on a file agree.
  if (!self(info).mStore.getDiskFreeSpace(letterOf(info), freeBytesAvailable, totalNumberOfBytes,
                                          totalNumberOfFreeBytes)) {
    writeLog(LOG_DRIVE, kFn, "%llu: failed, return -1.", requestOf(info));
    return -kErrorInvalidFunction;
  }
  writeLog(LOG_DRIVE, kFn, "%llu: success, return 0.", requestOf(info));
  return 0;
}

// Nothing is released here: the open files belong to their handles, and this adapter may still
// serve other letters.
int CSLDokanCom::cbUnmount(PDOKAN_FILE_INFO info) {
  writeLog(LOG_DRIVE, "CSLDokanCom::cbUnmount", "%llu", requestOf(info));
  return 0;
}

// ------------------------------------------------------------- namespace

int CSLDokanCom::cbCreateFile(LPCWSTR fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                              std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes,
                              PDOKAN_FILE_INFO info) {
  // Works in three stages: settle the record, pick its cache entry, then build the object and open
  // the cache file. A negative result is a failure and leaves no object. The positive
  // kErrorAlreadyExists is a success on a file that was there before, with the context set.
  static const char* kFn = "CSLDokanCom::cbCreateFile";
  CSQLiteCom& store = self(info).mStore;
  wchar_t letter = letterOf(info);
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: access=0x%08x, share=0x%08x, disposition=%u, flags=0x%08x", req, name.c_str(),
           desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  // Cleared before the first return, so that a failed open cannot leave the handle with a stale
  // pointer.
  info->Context = 0;
  // The record and entry a create makes reach the disk with the close of
  // the file (cbFlushOnClose), in one transaction with what it records.
  CSQLiteCom::DeferDiskWrites defer(store);
  if (tooLong(kFn, fileName, info)) return -kErrorFilenameExcedRange;

  FileInfoId id = 0;
  bool isDirectory = false;
  bool created = false;
  bool existing = false;
  bool resolve = false;
  switch (creationDisposition) {
    case CREATE_NEW:
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
      // Creation is tried first and the name looked up only when it is taken, so the store decides
      // in one call whether the file is new. Its result 0 means made and a negative one failed; 2
      // is answered as not found, and anything else is treated as already there.
      int r = store.createNewFile(letter, fileName, false, id);
      if (r < 0) {
        writeLog(LOG_DRIVE, kFn, "%llu: %s: createNewFile error, return ERROR_CANNOT_MAKE", req, name.c_str());
        return -kErrorCannotMake;
      }
      if (r == 2) return -kErrorFileNotFound;
      if (r == 0) {
        // A new (or revived) record carries the normal attributes (128)
        // already: writing them again would only cost a store write.
        if (flagsAndAttributes != kAttrNormal && !store.setFileAttributes(id, flagsAndAttributes)) {
          writeLog(LOG_DRIVE, kFn, "%llu: %s: setFileAttributes error, return ERROR_CANNOT_MAKE", req, name.c_str());
          return -kErrorCannotMake;
        }
        created = true;
        // Called only when a record was really made, since opening an existing file does not
        // change its folder.
        store.touchParentFolder(id);
      } else if (creationDisposition == CREATE_NEW) {
        writeLog(LOG_DRIVE, kFn, "%llu: %s: createNewFile ret = 1, return:ERROR_ALREADY_EXISTS", req, name.c_str());
        return -kErrorAlreadyExists;
      } else {
        existing = true;
        // The record that exists may be a folder: resolve it in both cases.
        resolve = true;
      }
      break;
    }
    case OPEN_EXISTING:
    // Both need an existing record and do not differ at this point; the disposition is handed on
    // to the CFileInfo built below.
    case TRUNCATE_EXISTING:
      resolve = true;
      break;
    default:
      writeLog(LOG_DRIVE, kFn, "%llu: %s: creationDisposition unknown value, return:ERROR_INVALID_FUNCTION", req,
               name.c_str());
      return -kErrorInvalidFunction;
  }
  if (resolve) {
    int r = store.getFileID(letter, fileName, id, isDirectory);
    if (r < 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileID error, return ERROR_CANNOT_MAKE", req, name.c_str());
      return -kErrorCannotMake;
    }
    if (r != 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileID error ret = 1, return:ERROR_FILE_NOT_FOUND", req, name.c_str());
      return -kErrorFileNotFound;
    }
  }

  CacheFileId cacheId = 0;
  if (isDirectory) {
    flagsAndAttributes |= 0x2000010;
    // Later callbacks rely on this flag to keep folders away from the work on content, such as the
    // recording of a size at close or clean-up.
    info->IsDirectory = true;
  } else {
    CacheFileId found = 0;
    int r = store.getCacheFilePath(id, false, &found);
    if (r < 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: %s: getCacheFilePath error, return:ERROR_CANNOT_MAKE", req, name.c_str());
      return -kErrorCannotMake;
    }
    // Only the results 0 and 3 are taken as naming an entry. After any other result that is not an
    // error, the object starts with entry 0.
    if (r == 0 || r == 3) cacheId = found;
  }
  // The nothrow form turns a lack of memory for the object into an ordinary error code, instead of
  // an exception passing through the layer's callback.
  CFileInfo* object = new (std::nothrow) CFileInfo(store, id, cacheId, desiredAccess, shareMode, creationDisposition,
                                                    flagsAndAttributes, created);
  if (!object) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: new CFileInfo error, return:ERROR_CANNOT_MAKE", req, name.c_str());
    return -kErrorCannotMake;
  }
  // Kept in the object because it comes from the caller's own open flags; the clean-up honours it
  // even when the layer does not report DeleteOnClose.
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) object->mbDeleteOnClose = true;
  if (!isDirectory) {
    if (store.isTempFile(id, fileName)) {
      object->mbNonUpload = true;
      writeLog(LOG_DRIVE, kFn, "isTempFile Non upload[%s].", name.c_str());
    }
    int r = object->createFile(false);
    writeLog(LOG_DRIVE, kFn, "%llu: %s: createFile() return %d.", req, name.c_str(), r);
    // Only a negative result fails the open. Results 1 and 2 mean that the content is not local
    // yet: the handle is good all the same, and a read then waits for the download.
    if (r < 0) {
      // The context is not set yet, so the object is deleted directly and freeObject is not
      // needed.
      delete object;
      return r;
    }
  }
  // A new file counts as changed before a byte is written; otherwise an empty file would be closed
  // without ever being queued for upload.
  if (created) object->mbUpdated = true;
  info->Context = reinterpret_cast<std::uint64_t>(object);
  if (existing) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: SUCCESS return ERROR_ALREADY_EXISTS.", req, name.c_str());
    return kErrorAlreadyExists;
  }
  writeLog(LOG_DRIVE, kFn, "%llu: %s: SUCCESS return 0.", req, name.c_str());
  return 0;
}

int CSLDokanCom::cbOpenDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbOpenDirectory";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s", req, name.c_str());
  if (tooLong(kFn, fileName, info)) return -kErrorFilenameExcedRange;
  // The handle already has an object. Building another would overwrite the only pointer to it, and
  // the first would never be deleted.
  if (info->Context != 0) return 0;
  CSQLiteCom& store = self(info).mStore;
  FileInfoId id = 0;
  bool isDirectory = false;
  int r = store.getFileID(letterOf(info), fileName, id, isDirectory);
  if (r < 0) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileID error, return:ERROR_CANNOT_MAKE.", req, name.c_str());
    return -kErrorCannotMake;
  }
  if (r != 0) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileID ret = 1, return:ERROR_FILE_NOT_FOUND.", req, name.c_str());
    return -kErrorFileNotFound;
  }
  if (!isDirectory) return -kErrorInvalidFunction;
  // The object has entry 0 and no access rights, as a folder has no content to open. It carries
  // the record id for later callbacks, and its construction tells the store that the record is
  // open.
  auto* object = new CFileInfo(store, id, 0, 0, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, false);
  info->Context = reinterpret_cast<std::uint64_t>(object);
  info->IsDirectory = true;
  writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileID success, return:0.", req, name.c_str());
  return 0;
}

int CSLDokanCom::cbCreateDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  // Makes the record and queues it for upload at once, since no close with changed content will
  // follow for a folder. No object is made and the context is left alone.
  static const char* kFn = "CSLDokanCom::cbCreateDirectory";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s", req, name.c_str());
  if (tooLong(kFn, fileName, info)) return -kErrorFilenameExcedRange;
  CSQLiteCom& store = self(info).mStore;
  FileInfoId id = 0;
  int r = store.createNewFile(letterOf(info), fileName, true, id);
  int result = 0;
  if (r == 1) {
    result = -kErrorAlreadyExists;
  } else if (r != 0) {
    result = -kErrorCannotMake;
  } else {
    store.touchParentFolder(id);
    CacheFileId cacheId = 0;
    if (store.getCacheFilePath(id, true, &cacheId) < 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: %s: getCacheFilePath error return:ERROR_CANNOT_MAKE", req, name.c_str());
      return -kErrorCannotMake;
    }
    std::string url;
    store.getFileUrl(id, url);
    // The path is empty because a folder has no cache file. The entry exists so that the new
    // folder can be queued like a file.
    store.setOptionText(cacheId, "", url);
    store.setCacheFileState(cacheId, State::U);
  }
  writeLog(LOG_DRIVE, kFn, "%llu: %s: finish return:%d.", req, name.c_str(), result);
  return result;
}

int CSLDokanCom::cbCleanup(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbCleanup";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s", req, name.c_str());
  CFileInfo* object = objectOf(info);
  if (!object) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: NULL == fileInfo, return:ERROR_INVALID_FUNCTION", req, name.c_str());
    return -kErrorInvalidFunction;
  }
  if (std::wstring(fileName) == L"\\") {
    writeLog(LOG_DRIVE, kFn, " %llu: %s: ROOT Directory. return 0.", req, name.c_str());
    return 0;
  }
  CSQLiteCom& store = self(info).mStore;
  object->mbCleanedUp = true;
  if (info->Unlinked && !info->IsDirectory) {
    // Its file was unlinked, or a rename put another file in its place,
    // while this handle was open: what the handle wrote belongs to no file
    // any more, as on a local disk. Neither uploaded nor recorded, so that
    // a file saved over it keeps the content saved.
    if (object->mbUpdated) store.setCacheFileStateNeutral(object->mCacheFileId.load());
    writeLog(LOG_DRIVE, kFn, "%llu: %s: lost its name while open, not uploaded.", req, name.c_str());
    freeObject(info);
    return 0;
  }
  int result = 0;
  // A removed file goes through deleteFile whatever its name: one that
  // never reached the service is settled there at once, one whose upload
  // started is deleted on the service after it.
  if (object->mbDeleteOnClose || info->DeleteOnClose) store.touchParentFolder(object->mFileInfoId);
  if (object->mbDeleteOnClose) {
    store.deleteLocalFile(object->mFileInfoId, false);
    shellNotify(info->IsDirectory ? ShellEvent::RmDir : ShellEvent::Delete,
                std::wstring(1, letterOf(info)) + L":" + fileName);
  } else if (info->DeleteOnClose) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: pDokanFileInfo->DeleteOnClose", req, name.c_str());
    // This handle is done with the content: a removal that gives the
    // content's space back (a file that filled the disk) gets it at once.
    object->closeCacheFile();
    if (!store.deleteFile(object->mFileInfoId)) {
      writeLog(LOG_DRIVE, kFn, "%llu: %s: sqLite.deleteFile() Error. return:ERROR_INVALID_FUNCTION", req, name.c_str());
      result = -kErrorInvalidFunction;
    }
  } else if (!info->IsDirectory && object->mbUpdated.exchange(false)) {
    // Changed since the last close of a descriptor recorded it.
    result = recordContentChange(store, info, fileName, *object, kFn);
  }
  freeObject(info);
  writeLog(LOG_DRIVE, kFn, " %llu: %s: last return %d.", req, name.c_str(), result);
  return result;
}

int CSLDokanCom::cbCloseFile(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  writeLog(LOG_DRIVE, "CSLDokanCom::cbCloseFile", "%llu: %s", requestOf(info), u8(fileName).c_str());
  CFileInfo* object = objectOf(info);
  // After a normal clean-up the context is 0 and nothing is left to do. This frees an object the
  // clean-up did not handle, such as that of the root.
  if (object && !object->mbCleanedUp) freeObject(info);
  return 0;
}

int CSLDokanCom::cbGetFileInformation(LPCWSTR fileName, BY_HANDLE_FILE_INFORMATION* buffer, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbGetFileInformation";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s", req, name.c_str());
  CSQLiteCom& store = self(info).mStore;
  CFileInfo* object = objectOf(info);
  // A path no open could make names nothing: too long, not missing.
  if (!object && tooLong(kFn, fileName, info)) return -kErrorFilenameExcedRange;
  if (object && !info->IsDirectory && object->getFileInformation(buffer)) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: success, return 0.", req, name.c_str());
    return 0;
  }
  StoreFileInformation record;
  if (object && object->mFileInfoId != 0) {
    if (store.getFileInformation(object->mFileInfoId, record)) {
      fillInformation(record, buffer);
      writeLog(LOG_DRIVE, kFn, "%llu: %s: found fileInfoId, getFileInformation success, filesize high=%u, low=%u.",
               req, name.c_str(), buffer->nFileSizeHigh, buffer->nFileSizeLow);
      return 0;
    }
  }
  if (store.getFileInformation(letterOf(info), fileName, record)) {
    fillInformation(record, buffer);
    // Another spelling of the name (its case) gets a number of its own:
    // "mv a.txt A.txt" must not find both names the same file.
    if (record.otherCase) {
      std::uint64_t spelling = std::hash<std::wstring>()(fileName) & 0x3fffffffu;
      std::uint64_t index = (1ULL << 62) | (spelling << 32) | (static_cast<std::uint64_t>(record.fileInfoId) & 0xffffffffu);
      buffer->nFileIndexHigh = static_cast<std::uint32_t>(index >> 32);
      buffer->nFileIndexLow = static_cast<std::uint32_t>(index);
    }
    writeLog(LOG_DRIVE, kFn, "%llu: %s: not found fileInfoId, but getFileInformation success.", req, name.c_str());
    return 0;
  }
  // Not in the store: the name may still come with its folder's first
  // listing (a look-up right after the mount).
  if (!object) {
    int w = waitForFirstListingOfParent(store, letterOf(info), fileName, self(info).listingWait());
    if (w < 0) return w;
    if (store.getFileInformation(letterOf(info), fileName, record)) {
      fillInformation(record, buffer);
      writeLog(LOG_DRIVE, kFn, "%llu: %s: found after its folder's first listing.", req, name.c_str());
      return 0;
    }
  }
  writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileInformation error.", req, name.c_str());
  return -kErrorInvalidFunction;
}

int CSLDokanCom::cbFindFiles(LPCWSTR pathName, PFillFindData fill, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbFindFiles";
  ull req = requestOf(info);
  std::string name = u8(pathName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s", req, name.c_str());
  CSQLiteCom& store = self(info).mStore;
  CFileInfo* object = objectOf(info);
  // A folder whose listing never arrived is not empty: it is not known yet.
  if (object && object->mFileInfoId != 0) {
    int w = waitForFirstListing(store, object->mFileInfoId, self(info).listingWait());
    if (w < 0) return w;
  }
  std::vector<StoreFindEntry> entries;
  if (!store.findFiles(letterOf(info), pathName, entries)) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: findFiles error", req, name.c_str());
    return -kErrorInvalidFunction;
  }
  for (const StoreFindEntry& e : entries) {
    WIN32_FIND_DATAW data;
    data.dwFileAttributes = e.attributes;
    data.ftCreationTime = fileTimeOf(e.creationTime, e.creationNanoseconds);
    data.ftLastAccessTime = fileTimeOf(e.lastAccessTime, e.lastAccessNanoseconds);
    data.ftLastWriteTime = fileTimeOf(e.lastWriteTime, e.lastWriteNanoseconds);
    data.nFileSizeHigh = static_cast<std::uint32_t>(e.fileSize >> 32);
    data.nFileSizeLow = static_cast<std::uint32_t>(e.fileSize & 0xffffffffu);
    data.cFileName = e.fileName;
    data.nNumberOfLinks = linksOf(e);
    data.FileIndex = static_cast<std::uint64_t>(e.fileInfoId);
    fill(&data, info);
  }
  writeLog(LOG_DRIVE, kFn, "%llu: %s: findFiles success", req, name.c_str());
  return 0;
}

int CSLDokanCom::cbSetFileAttributes(LPCWSTR fileName, std::uint32_t fileAttributes, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbSetFileAttributes";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s : Attributes = [0x%08x]", req, name.c_str(), fileAttributes);
  if (!self(info).mStore.setFileAttributes(letterOf(info), fileName, fileAttributes)) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: setFileAttributes error", req, name.c_str());
    return -kErrorInvalidFunction;
  }
  writeLog(LOG_DRIVE, kFn, "%llu: %s: setFileAttributes success", req, name.c_str());
  return 0;
}

int CSLDokanCom::cbSetFileTime(LPCWSTR fileName, const FILETIME*, const FILETIME* lastAccessTime,
                               const FILETIME* lastWriteTime, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbSetFileTime";
  CFileInfo* object = objectOf(info);
  int result = -kErrorInvalidFunction;
  if (object && object->mFileInfoId != 0) {
    CSQLiteCom& store = self(info).mStore;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    if (lastWriteTime && fileTimeToU64(*lastWriteTime) != 0) fileTimeToUnix(*lastWriteTime, &seconds, &nanoseconds);
    bool ok = store.setFileTime(seconds, static_cast<std::uint32_t>(nanoseconds), object->mFileInfoId);
    if (ok && seconds != 0) object->rememberWriteTime(seconds, nanoseconds);
    // The records hold no access time: programs on this machine see the
    // one they set (touch -a, tar, rsync -U) while the program runs.
    if (ok && lastAccessTime && fileTimeToU64(*lastAccessTime) != 0) {
      std::int64_t accessSeconds = 0;
      long accessNanoseconds = 0;
      fileTimeToUnix(*lastAccessTime, &accessSeconds, &accessNanoseconds);
      store.setAccessTime(object->mFileInfoId, accessSeconds, static_cast<std::uint32_t>(accessNanoseconds));
    }
    result = ok ? 0 : -kErrorInvalidFunction;
  }
  writeLog(LOG_DRIVE, kFn, "%llu: %s: setFileTime END. return %d", requestOf(info), u8(fileName).c_str(), result);
  return result;
}

int CSLDokanCom::cbDeleteFile(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  // The deletion itself happens at clean-up, when the library reports delete-on-close.
  writeLog(LOG_DRIVE, "CSLDokanCom::cbDeleteFile", "%llu: %s: return 0.", requestOf(info), u8(fileName).c_str());
  return 0;
}

int CSLDokanCom::cbDeleteDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  // Only checks whether the folder may go; the deletion follows in cbCleanup when the layer
  // reports DeleteOnClose.
  static const char* kFn = "CSLDokanCom::cbDeleteDirectory";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  if (std::wstring(fileName) == L"\\") {
    writeLog(LOG_DRIVE, kFn, "%llu: Cannot delete ROOT Directory", req);
    // Answering 0 removes nothing, because cbCleanup returns for the root before it reaches its
    // deletion branches.
    return 0;
  }
  std::vector<StoreFindEntry> entries;
  if (!self(info).mStore.findFiles(letterOf(info), fileName, entries)) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: findFiles error", req, name.c_str());
    return -kErrorInvalidFunction;
  }
  int result = entries.empty() ? 0 : -kErrorDirNotEmpty;
  writeLog(LOG_DRIVE, kFn, "%llu: %s: return %d.", req, name.c_str(), result);
  return result;
}

int CSLDokanCom::cbMoveFile(LPCWSTR existingFileName, LPCWSTR newFileName, bool replaceExisting,
                            PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbMoveFile";
  ull req = requestOf(info);
  std::string from = u8(existingFileName);
  std::string to = u8(newFileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s -> %s", req, from.c_str(), to.c_str());
  CSQLiteCom& store = self(info).mStore;
  wchar_t letter = letterOf(info);
  CacheFileId openCacheId = 0;
  bool sourceIsDirectory = info->IsDirectory;
  CFileInfo* object = objectOf(info);
  // The destination is held to the limits of a create, and so is every path
  // below a folder that moves: a name the drive cannot open again would be
  // stranded on the service.
  std::size_t below = sourceIsDirectory && object ? store.longestPathBelow(object->mFileInfoId) : 0;
  if (utf16Length(newFileName) + below > kMaxDrivePath) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s -> %s: file Pass is TOO LONG. count = %d, return ERROR_FILENAME_EXCED_RANGE",
             req, from.c_str(), to.c_str(), static_cast<int>(utf16Length(newFileName) + below));
    return -kErrorFilenameExcedRange;
  }
  if (object) {
    // To a free name (or a change of case), the content moves with the name
    // as an upload only when it is new to the service: written through this
    // handle, or never uploaded. Any other such rename is a move on the
    // service, which keeps the file's id, versions and links. Onto an
    // existing file (a save by rename, a lock file put in place) the local
    // content becomes the new version of the file replaced, which keeps that
    // file's id and history. An entry remembered for a download holds
    // nothing to move.
    FileInfoId target = 0;
    bool targetIsDirectory = false;
    bool replacesAnother = store.getFileID(letter, newFileName, target, targetIsDirectory) == 0 &&
                           target != object->mFileInfoId;
    std::string serverFileId;
    bool neverUploaded = store.getServerFileId(object->mFileInfoId, serverFileId) && serverFileId.empty();
    if (object->mbResolved.load() && (replacesAnother || object->mbUpdated.load() || neverUploaded))
      openCacheId = object->mCacheFileId.load();
    freeObject(info);
  }
  StoreFileInformation source;
  bool haveSource = !sourceIsDirectory && store.getFileInformation(letter, existingFileName, source);
  // The folder the name leaves, found before the record moves.
  FileInfoId sourceFolder = 0;
  bool sourceFolderIsDirectory = false;
  if (store.getFileID(letter, parentPathOf(existingFileName), sourceFolder, sourceFolderIsDirectory) != 0)
    sourceFolder = 0;
  int r = store.moveFile(existingFileName, newFileName, letter, replaceExisting, openCacheId);
  if (r == 1 && replaceExisting) {
    // POSIX rename replaces an existing file, and a folder an empty folder:
    // when the store cannot replace it in place, the old one is deleted
    // first and the move repeated.
    FileInfoId target = 0;
    bool targetIsDirectory = false;
    bool replaceable = store.getFileID(letter, newFileName, target, targetIsDirectory) == 0 &&
                       targetIsDirectory == sourceIsDirectory;
    if (replaceable && targetIsDirectory) {
      std::vector<StoreFindEntry> entries;
      replaceable = store.findFiles(letter, newFileName, entries) && entries.empty();
    }
    if (replaceable && store.deleteFile(target))
      r = store.moveFile(existingFileName, newFileName, letter, replaceExisting, openCacheId);
  }
  if (r == 0) {
    FileInfoId moved = 0;
    bool movedIsDirectory = false;
    if (store.getFileID(letter, newFileName, moved, movedIsDirectory) == 0) {
      // A move that makes a new record keeps the file's time (rsync and tar
      // set it on the temporary name before the rename).
      if (haveSource && source.lastWriteTime != 0) {
        store.setFileTime(source.lastWriteTime, source.lastWriteNanoseconds, moved);
        if (source.lastAccessTime != source.lastWriteTime || source.lastAccessNanoseconds != source.lastWriteNanoseconds)
          store.setAccessTime(moved, source.lastAccessTime, source.lastAccessNanoseconds);
      }
      store.touchParentFolder(moved);
      keepRequestedName(store, letter, moved, newFileName);
    }
    if (sourceFolder != 0) store.setFileTime(static_cast<std::int64_t>(std::time(nullptr)), sourceFolder);
  }
  int result = r == 1    ? -kErrorAlreadyExists
               : r == -2 ? -kErrorFileNotFound
               : r == -3 ? -kErrorInvalidParameter  // into its own subtree
               : r < 0   ? -kErrorCannotMake
                         : r;
  writeLog(LOG_DRIVE, kFn, "%llu: %s -> %s: finish, return:%d.", req, from.c_str(), to.c_str(), result);
  return result;
}

// ------------------------------------------------------------- I/O

int CSLDokanCom::cbReadFile(LPCWSTR fileName, void* buffer, std::uint32_t numberOfBytesToRead,
                            std::uint32_t* numberOfBytesRead, std::int64_t offset, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbReadFile";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: offset=%lld, numberOfBytesToRead=%u.", req, name.c_str(),
           static_cast<long long>(offset), numberOfBytesToRead);
  CFileInfo* object = objectOf(info);
  // A handle can be without an object, for example after cbMoveFile freed it. One is then built
  // from the current name and left in the context, so that the clean-up or close frees it.
  if (!object) {
    FileInfoId id = 0;
    bool isDirectory = false;
    int r = self(info).mStore.getFileID(letterOf(info), fileName, id, isDirectory);
    if (r != 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileID() error, ret = [%d], return:ERROR_INVALID_FUNCTION", req,
               name.c_str(), r);
      return -kErrorInvalidFunction;
    }
    object = new CFileInfo(self(info).mStore, id, 0, GENERIC_READ, 1, OPEN_EXISTING, 0, false);
    info->Context = reinterpret_cast<std::uint64_t>(object);
  }
  int result = object->readWriteFile(buffer, nullptr, numberOfBytesToRead, numberOfBytesRead, offset);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: success, return:%d.", req, name.c_str(), result);
  return result;
}

int CSLDokanCom::cbWriteFile(LPCWSTR fileName, const void* buffer, std::uint32_t numberOfBytesToWrite,
                             std::uint32_t* numberOfBytesWritten, std::int64_t offset, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbWriteFile";
  ull req = requestOf(info);
  std::string name = u8(fileName);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: %u, %lld.", req, name.c_str(), numberOfBytesToWrite,
           static_cast<long long>(offset));
  CSQLiteCom& store = self(info).mStore;
  CFileInfo* object = objectOf(info);
  if (!object) {
    FileInfoId id = 0;
    bool isDirectory = false;
    if (store.getFileID(letterOf(info), fileName, id, isDirectory) != 0) {
      writeLog(LOG_DRIVE, kFn, "%llu: %s: getFileID error, return:ERROR_INVALID_FUNCTION", req, name.c_str());
      return -kErrorInvalidFunction;
    }
    object = new CFileInfo(store, id, 0, GENERIC_WRITE, 2, OPEN_EXISTING, 0, false);
    info->Context = reinterpret_cast<std::uint64_t>(object);
  }
  if (info->WriteToEndOfFile) offset = -1;
  int result = object->readWriteFile(nullptr, buffer, numberOfBytesToWrite, numberOfBytesWritten, offset);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: success, return:%d.", req, name.c_str(), result);
  if (result == -kErrorHandleDiskFull || result == -kErrorDiskFull) {
    AccountId account = store.getAccountInfoIdOfFile(object->mFileInfoId);
    postToMainFrame(Msg::kAccountProblem, static_cast<std::uint64_t>(account), 4);
    // The file keeps what its writes were acknowledged, new or not, as on a
    // local disk that ran full, and is uploaded at its close: dropping a new
    // one made it vanish although its close answered success. Removed, it
    // gives its space back at once.
  }
  return result;
}

int CSLDokanCom::cbGetReadDescriptor(LPCWSTR fileName, std::int64_t offset, std::uint32_t length, int* descriptor,
                                     PDOKAN_FILE_INFO info) {
  CFileInfo* object = objectOf(info);
  if (!object) {
    writeLog(LOG_DRIVE, "CSLDokanCom::cbGetReadDescriptor", "%llu: %s: NULL == fileInfo, return:-1.", requestOf(info),
             u8(fileName).c_str());
    // Unlike cbReadFile, this builds no object for a handle without one and simply refuses.
    return -kErrorInvalidFunction;
  }
  return object->readDescriptor(offset, length, descriptor);
}

int CSLDokanCom::cbGetDownloadProgress(LPCWSTR fileName, std::uint64_t* doneBytes, PDOKAN_FILE_INFO info) {
  (void)fileName;
  CFileInfo* object = objectOf(info);
  // The answer goes through doneBytes, so a missing pointer is refused just like a missing object.
  if (!object || !doneBytes) return -kErrorInvalidHandle;
  return object->downloadProgress(doneBytes) ? 0 : -kErrorFileNotFound;
}

int CSLDokanCom::cbFlushFileBuffers(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbFlushFileBuffers";
  CFileInfo* object = objectOf(info);
  // Without an object or an open cache file nothing is waiting to be flushed, which counts as
  // success. A real failure is reported as kErrorInvalidFunction, whatever its cause was.
  if (object && object->isCacheFileOpen() && object->flushFileBuffers() != 0) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: flushFileBuffers error, return:-1.", requestOf(info), u8(fileName).c_str());
    return -kErrorInvalidFunction;
  }
  writeLog(LOG_DRIVE, kFn, "%llu: %s: success, return 0.", requestOf(info), u8(fileName).c_str());
  return 0;
}

int CSLDokanCom::cbFlushOnClose(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  // Works from the content outwards: the cache file is flushed, then its size and upload state are
  // recorded, then the store's database is written. If the first step fails nothing is recorded,
  // so the records do not describe content that may not have reached the disk.
  static const char* kFn = "CSLDokanCom::cbFlushOnClose";
  int result = cbFlushFileBuffers(fileName, info);
  CFileInfo* object = objectOf(info);
  if (result != 0 || !object || info->IsDirectory) return result;
  // A handle whose file lost its name while open records nothing: what it
  // wrote belongs to no file any more (its clean-up settles the entry).
  if (info->Unlinked) return result;
  CSQLiteCom& store = self(info).mStore;
  {
    // With the create's own writes: one transaction for the file.
    CSQLiteCom::DeferDiskWrites defer(store);
    // A file to be deleted at its clean-up (the disk was full) is the
    // clean-up's alone. The flag is taken before the size is read: a write
    // through another descriptor meanwhile sets it again for the next close.
    if (!object->mbDeleteOnClose && object->mbUpdated.exchange(false)) {
      result = recordContentChange(store, info, fileName, *object, kFn);
      if (result != 0) object->mbUpdated = true;  // the clean-up tries again
    }
  }
  // The inner block has ended, so the deferral is over when the store is told to write. This runs
  // even when the flag was not set, as writes made by the create may still be waiting. A failure
  // here replaces an earlier result.
  if (!store.flushDiskWrites()) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: the disk database was not written, return:-1.", requestOf(info),
             u8(fileName).c_str());
    result = -kErrorInvalidFunction;
  }
  return result;
}

int CSLDokanCom::cbSetEndOfFile(LPCWSTR fileName, std::int64_t byteOffset, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbSetEndOfFile";
  CFileInfo* object = objectOf(info);
  if (!object) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: NULL == fileInfo, return:-1.", requestOf(info), u8(fileName).c_str());
    return -kErrorInvalidFunction;
  }
  // Checked before the object is asked, so that a refused size leaves the file and its record as
  // they were.
  int result = refusedSize(self(info).mStore, letterOf(info), byteOffset);
  if (result == 0) result = object->setEndOfFile(byteOffset);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: finish, length=%lld, return:%d.", requestOf(info), u8(fileName).c_str(),
           static_cast<long long>(byteOffset), result);
  return result;
}

int CSLDokanCom::cbSetAllocationSize(LPCWSTR fileName, std::int64_t allocSize, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbSetAllocationSize";
  CFileInfo* object = objectOf(info);
  if (!object) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: NULL == fileInfo, return:-1.", requestOf(info), u8(fileName).c_str());
    return -kErrorInvalidFunction;
  }
  // The same limits hold as for the end of the file, since space beyond the whole quota could not
  // be used either.
  int result = refusedSize(self(info).mStore, letterOf(info), allocSize);
  if (result == 0) result = object->setAllocationSize(allocSize);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: finish, return:%d, %lld.", requestOf(info), u8(fileName).c_str(), result,
           static_cast<long long>(allocSize));
  return result;
}

int CSLDokanCom::cbLockFile(LPCWSTR fileName, std::int64_t byteOffset, std::int64_t length, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbLockFile";
  CFileInfo* object = objectOf(info);
  if (!object) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: NULL == fileInfo, return:-1.", requestOf(info), u8(fileName).c_str());
    return -kErrorInvalidFunction;
  }
  // Locking and unlocking share one method of the object; the last argument, true here and false
  // in cbUnlockFile, tells them apart.
  int result = object->lockFile(byteOffset, length, true);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: finish, return:%d.", requestOf(info), u8(fileName).c_str(), result);
  return result;
}

int CSLDokanCom::cbUnlockFile(LPCWSTR fileName, std::int64_t byteOffset, std::int64_t length, PDOKAN_FILE_INFO info) {
  static const char* kFn = "CSLDokanCom::cbUnlockFile";
  CFileInfo* object = objectOf(info);
  if (!object) {
    writeLog(LOG_DRIVE, kFn, "%llu: %s: NULL == fileInfo, return:-1.", requestOf(info), u8(fileName).c_str());
    return -kErrorInvalidFunction;
  }
  int result = object->lockFile(byteOffset, length, false);
  writeLog(LOG_DRIVE, kFn, "%llu: %s: finish, return:%d.", requestOf(info), u8(fileName).c_str(), result);
  return result;
}

}  // namespace tarnhold
