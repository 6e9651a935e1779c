#pragma once
// The user-mode file-system library the drive is written against, carried on
// libfuse3 (high-level path API, multithreaded loop).
//
// DokanMain mounts <MountRoot>/<letter> and serves it with one callback table
// until DokanUnmount (or an external "fusermount3 -u") ends the mount. Each
// FUSE operation becomes the callback sequence a Windows program would cause
// (open -> CreateFile, release -> Cleanup + CloseFile, unlink -> a transient
// open, DeleteFile, Cleanup with the delete-on-close flag, CloseFile, ...).
//
// Callbacks return 0 or the negative of a Windows error number (CreateFile may
// return the positive 183: an existing file was opened); the layer turns them
// into errno values (winErrorToErrno).
//
// Paths handed to callbacks are backslash paths below the drive root ("\" is
// the root, "\docs\a.txt" a file), in wide text.
//
// What the layer does on its own, for POSIX programs:
//  1. Names the service cannot hold are refused with EINVAL before any
//     callback, names over 255 bytes with ENAMETOOLONG; links and special
//     files with EPERM, and so is a file manager's trash folder (".Trash",
//     ".Trash-<uid>") at the root: deletions go to the service's bin.
//  2. A read, write or size change answered with a sharing violation (the
//     content is being downloaded) is retried every RetryIntervalMs for up
//     to DownloadWaitSeconds, as long as the download makes progress: when
//     GetDownloadProgress reports the same byte count for DownloadStallMs
//     the wait ends early. Only then does the program see EAGAIN. (A read
//     of content being downloaded is served by GetReadDescriptor as soon as
//     its bytes are in; it answers a sharing violation only while they are
//     not.) A program interrupted while it waits gets EINTR.
//  3. FUSE releases a file after close() returned: stat() of a path that is
//     still open answers from the open object, and a rename or unlink of a
//     just-closed file waits briefly for its release (clean-up first). What
//     must be durable when close() returns is done by FlushOnClose.
//  4. Record locks (fcntl, flock) are kept by the kernel for the mount, which
//     is exact for programs on this machine; LockFile/UnlockFile are not
//     called for them (Windows range locks cannot express shared locks).
//  5. Handles the kernel never released are cleaned up when the loop ends.
//  6. An open keeps the kernel's pages of a file while the record has the
//     size and time they were read or written at (writes through the mount
//     keep them true themselves).
//  7. Change notices (platform/shellnotify) drop the kernel's cached entry,
//     attributes and pages of the path, except notices raised while serving
//     a request of the same mount (the kernel made that change itself) and
//     notices that only a transfer ended (the content is the one the kernel
//     holds).
//  9. Inode numbers are the files' own (nFileIndex, FileIndex), not the
//     library's node numbers: libfuse numbers a name anew each time the
//     kernel has forgotten it, and a program that compares the numbers of a
//     stat() and of the fstat() after its open (cp, tar, rsync) would take
//     the file for replaced.
//  8. A file that loses its name while open (unlinked, or replaced by a
//     rename) lives on through its descriptors until their last release, as
//     on a local disk: fstat() answers with no link left. Callbacks never
//     see the hidden name libfuse keeps it under; requests on such a handle
//     carry the Unlinked flag.
#include <cstdint>
#include <string>

namespace tarnhold::fsdrive {

// Windows error numbers the callbacks use.
inline constexpr int kErrorInvalidFunction = 1;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorSharingViolation = 32;
inline constexpr int kErrorLockViolation = 33;
inline constexpr int kErrorNetworkUnreachable = 1231;
inline constexpr int kErrorUnexpectedNetworkError = 59;  // a download stopped before the content came
inline constexpr int kErrorHandleDiskFull = 39;
inline constexpr int kErrorNotSupported = 50;
inline constexpr int kErrorFileExists = 80;
inline constexpr int kErrorCannotMake = 82;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorDiskFull = 112;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorDirNotEmpty = 145;
inline constexpr int kErrorAlreadyExists = 183;
inline constexpr int kErrorFilenameExcedRange = 206;
inline constexpr int kErrorFileTooLarge = 223;
inline constexpr int kErrorFileCorrupt = 1392;  // unreadable content: EIO
inline constexpr int kErrorOperationAborted = 995;  // the program was interrupted while it waited: EINTR

// Creation dispositions, access bits, flags and attributes (Win32 numbers).
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t DELETE_ACCESS = 0x00010000u;
inline constexpr std::uint32_t FILE_SHARE_READ = 1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 2;
inline constexpr std::uint32_t FILE_SHARE_DELETE = 4;

inline constexpr std::uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr std::uint32_t FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Option bits.
inline constexpr std::uint32_t DOKAN_OPTION_REMOVABLE = 0x20;

// Results of DokanMain.
inline constexpr int DOKAN_SUCCESS = 0;
inline constexpr int DOKAN_ERROR = -1;
inline constexpr int DOKAN_DRIVE_LETTER_ERROR = -2;
inline constexpr int DOKAN_DRIVER_INSTALL_ERROR = -3;
inline constexpr int DOKAN_START_ERROR = -4;
inline constexpr int DOKAN_MOUNT_ERROR = -5;
inline constexpr int DOKAN_MOUNT_POINT_ERROR = -6;

// 100-ns intervals since 1601-01-01 UTC, split as Windows keeps it.
struct FILETIME {
  std::uint32_t dwLowDateTime = 0;
  std::uint32_t dwHighDateTime = 0;
  // Linux extension: the nanoseconds below the 100 ns unit (0..99), so that
  // a time a program set reaches it again to the nanosecond.
  std::uint8_t nanosecondRest = 0;
};
std::uint64_t fileTimeToU64(const FILETIME& time);
FILETIME fileTimeFromU64(std::uint64_t value);
// Conversions with POSIX time (seconds and nanoseconds since 1970); the
// nanoseconds go both ways whole (the 100 ns units and the rest).
FILETIME fileTimeFromUnix(std::int64_t seconds, long nanoseconds);
void fileTimeToUnix(const FILETIME& time, std::int64_t* seconds, long* nanoseconds);

struct BY_HANDLE_FILE_INFORMATION {
  std::uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  std::uint32_t dwVolumeSerialNumber = 0;
  std::uint32_t nFileSizeHigh = 0;
  std::uint32_t nFileSizeLow = 0;
  std::uint32_t nNumberOfLinks = 0;
  // The file's number, as Windows keeps it: the layer reports it as the
  // inode number, so it must stay the same for as long as the file does
  // (0: not known; the layer then makes one from the path).
  std::uint32_t nFileIndexHigh = 0;
  std::uint32_t nFileIndexLow = 0;
};

struct WIN32_FIND_DATAW {
  std::uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  std::uint32_t nFileSizeHigh = 0;
  std::uint32_t nFileSizeLow = 0;
  std::wstring cFileName;
  std::wstring cAlternateFileName;
  // Linux extension: the entry's link count (a folder's is 2 and one for
  // each folder in it); 0: the layer's own (1 for a file, 2 for a folder).
  std::uint32_t nNumberOfLinks = 0;
  // Linux extension: the file's number, as GetFileInformation reports it
  // (a listing's attributes go to the kernel as they are).
  std::uint64_t FileIndex = 0;
};

struct DOKAN_OPTIONS {
  std::uint16_t Version = 600;
  std::uint16_t ThreadCount = 14;
  std::uint32_t Options = 0;
  std::uint64_t GlobalContext = 0;
  std::wstring MountPoint;  // "K:\" - the letter names the folder below MountRoot

  // Linux side of the option record.
  std::string MountRoot;               // folder holding one mount point per letter
  unsigned DownloadWaitSeconds = 300;  // longest wait of a read or write for its download
  unsigned RetryIntervalMs = 50;       // pause between two tries while waiting
  // A wait ends early when the download's byte count has not changed for
  // this long (0: wait the whole DownloadWaitSeconds).
  unsigned DownloadStallMs = 30000;
  // Kernel cache settings; the defaults are the measured best (bench/drive).
  bool KeepPageCache = true;     // keep pages across opens while size and time are unchanged
  bool ReaddirPlus = true;       // readdir answers attributes too
  unsigned MaxRequestKiB = 1024;  // max_read / max_write
  // How long the kernel keeps entries and attributes without asking again.
  // Every change that does not come through the mount (the service's, the
  // workers') drops them at once through the change notices (item 6 below),
  // and every listing brings them fresh, so they can be long: a short one
  // makes every stat after it a request of its own.
  double AttrTimeoutSeconds = 30.0;
};

// Per-request file information. Context belongs to the program (its open-file
// object); it lives with the open handle and is handed to every request on it.
struct DOKAN_FILE_INFO {
  std::uint64_t Context = 0;
  std::uint64_t DokanContext = 0;  // request number, only logged
  DOKAN_OPTIONS* DokanOptions = nullptr;
  std::uint32_t ProcessId = 0;
  bool IsDirectory = false;
  bool DeleteOnClose = false;
  bool PagingIo = false;
  bool SynchronousIo = false;
  bool Nocache = false;
  bool WriteToEndOfFile = false;
  // The handle's file has no name on the drive any more: it was unlinked, or
  // replaced by a rename, while this handle was open. What is written
  // through the handle belongs to no file (a POSIX orphan).
  bool Unlinked = false;
};
using PDOKAN_FILE_INFO = DOKAN_FILE_INFO*;
using LPCWSTR = const wchar_t*;

using PFillFindData = int (*)(WIN32_FIND_DATAW* data, PDOKAN_FILE_INFO info);

// The callback table, in the library's order. A null slot makes the layer
// apply its own default.
struct DOKAN_OPERATIONS {
  int (*CreateFile)(LPCWSTR fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                    std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes, PDOKAN_FILE_INFO) = nullptr;
  int (*OpenDirectory)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
  int (*CreateDirectory)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
  int (*Cleanup)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
  int (*CloseFile)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
  int (*ReadFile)(LPCWSTR fileName, void* buffer, std::uint32_t numberOfBytesToRead, std::uint32_t* numberOfBytesRead,
                  std::int64_t offset, PDOKAN_FILE_INFO) = nullptr;
  int (*WriteFile)(LPCWSTR fileName, const void* buffer, std::uint32_t numberOfBytesToWrite,
                   std::uint32_t* numberOfBytesWritten, std::int64_t offset, PDOKAN_FILE_INFO) = nullptr;
  int (*FlushFileBuffers)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
  int (*GetFileInformation)(LPCWSTR fileName, BY_HANDLE_FILE_INFORMATION* buffer, PDOKAN_FILE_INFO) = nullptr;
  int (*FindFiles)(LPCWSTR pathName, PFillFindData fill, PDOKAN_FILE_INFO) = nullptr;
  int (*FindFilesWithPattern)(LPCWSTR pathName, LPCWSTR searchPattern, PFillFindData fill,
                              PDOKAN_FILE_INFO) = nullptr;
  int (*SetFileAttributes)(LPCWSTR fileName, std::uint32_t fileAttributes, PDOKAN_FILE_INFO) = nullptr;
  int (*SetFileTime)(LPCWSTR fileName, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                     const FILETIME* lastWriteTime, PDOKAN_FILE_INFO) = nullptr;
  int (*DeleteFile)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
  int (*DeleteDirectory)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
  int (*MoveFile)(LPCWSTR existingFileName, LPCWSTR newFileName, bool replaceExisting, PDOKAN_FILE_INFO) = nullptr;
  int (*SetEndOfFile)(LPCWSTR fileName, std::int64_t byteOffset, PDOKAN_FILE_INFO) = nullptr;
  int (*SetAllocationSize)(LPCWSTR fileName, std::int64_t allocSize, PDOKAN_FILE_INFO) = nullptr;
  int (*LockFile)(LPCWSTR fileName, std::int64_t byteOffset, std::int64_t length, PDOKAN_FILE_INFO) = nullptr;
  int (*UnlockFile)(LPCWSTR fileName, std::int64_t byteOffset, std::int64_t length, PDOKAN_FILE_INFO) = nullptr;
  int (*GetDiskFreeSpace)(std::uint64_t* freeBytesAvailable, std::uint64_t* totalNumberOfBytes,
                          std::uint64_t* totalNumberOfFreeBytes, PDOKAN_FILE_INFO) = nullptr;
  int (*GetVolumeInformation)(wchar_t* volumeNameBuffer, std::uint32_t volumeNameSize,
                              std::uint32_t* volumeSerialNumber, std::uint32_t* maximumComponentLength,
                              std::uint32_t* fileSystemFlags, wchar_t* fileSystemNameBuffer,
                              std::uint32_t fileSystemNameSize, PDOKAN_FILE_INFO) = nullptr;
  int (*Unmount)(PDOKAN_FILE_INFO) = nullptr;
  void* GetFileSecurity = nullptr;  // never used on this platform
  void* SetFileSecurity = nullptr;

  // Linux extension: an open descriptor from which the handle's bytes
  // [offset, offset + length) can be read now, so that the layer hands reads
  // to the kernel straight from it (splice) and no data is copied through
  // the program. While the content is being downloaded it waits (a while)
  // for those bytes. Results as ReadFile's (a sharing violation while they
  // are not local yet). Null: reads use ReadFile.
  int (*GetReadDescriptor)(LPCWSTR fileName, std::int64_t offset, std::uint32_t length, int* descriptor,
                           PDOKAN_FILE_INFO) = nullptr;
  // Linux extension: how many bytes of the handle's content the download
  // has fetched so far, for the wait of a read or write that answered a
  // sharing violation. 0 with *doneBytes set; anything else: not known (the
  // wait then runs its full time). Null: never known.
  int (*GetDownloadProgress)(LPCWSTR fileName, std::uint64_t* doneBytes, PDOKAN_FILE_INFO) = nullptr;
  // Linux extension: a program closed a descriptor of the handle (FUSE
  // flush), and its close() returns when this does. Windows cleans a handle
  // up before its CloseHandle returns; FUSE releases it (Cleanup) only after
  // close() has returned, and not before every other descriptor of it (dup,
  // fork) is closed too: what a closed file must have made durable is made
  // so here. Results as FlushFileBuffers'. Null: FlushFileBuffers (which
  // fsync calls in every case).
  int (*FlushOnClose)(LPCWSTR fileName, PDOKAN_FILE_INFO) = nullptr;
};

// Mounts the drive named by options->MountPoint below options->MountRoot and
// serves it until it is unmounted; blocks. Results: DOKAN_SUCCESS after a
// mount that has ended, DOKAN_DRIVE_LETTER_ERROR for a letter outside H..Z,
// DOKAN_DRIVER_INSTALL_ERROR when /dev/fuse is missing or unusable,
// DOKAN_MOUNT_POINT_ERROR when the mount point cannot be made, DOKAN_MOUNT_ERROR
// when it is busy (already mounted) or the kernel refuses the mount,
// DOKAN_START_ERROR when the FUSE session cannot be set up.
int DokanMain(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* operations);

// Unmounts a drive mounted by this process (lazily, so that open files do not
// keep it). False when no such drive is mounted here.
bool DokanUnmount(wchar_t driveLetter);

// Why the last DokanMain of the letter could not mount it (the path and the
// system's reason, for the user); empty after a successful mount.
std::string DokanMountFailure(wchar_t driveLetter);

// True while DokanMain serves the letter (after the kernel accepted the mount).
bool isDokanMounted(wchar_t driveLetter);

// The mount point of a letter: <mountRoot>/<letter>.
std::string mountPointOf(const std::string& mountRoot, wchar_t driveLetter);

// True inside a callback whose program was interrupted (Ctrl+C) while the
// request waits, or whose drive is being unmounted: a callback that waits
// for the service ends its wait then.
bool requestInterrupted();

// errno for a callback result (0 for success and for 183 from CreateFile).
int winErrorToErrno(int result);

// True when a single name (no separators) can be held by the service:
// no \ : * ? " < > | and no control characters, not empty, not "." or "..".
bool isValidServiceName(const std::string& utf8Name);

// Drops the kernel's cached attributes, entries and pages for a POSIX path
// below the mount point of the letter (and its parent folder's listing). Safe
// to call from any thread, also from inside a callback: the work is queued to
// the mount's own notifier thread.
void invalidateKernelCache(wchar_t driveLetter, const std::string& posixPath);

}  // namespace tarnhold::fsdrive
