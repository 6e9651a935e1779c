#pragma once
// CSQLiteCom: the local metadata store.
//
// Two SQLite databases side by side: the disk database
// (<app data>/localDB/internaldb) and a memory database with the same schema
// (plus indexes of its own). Opening rebuilds the memory database from the
// disk file; every read is answered by the memory database; every write goes
// to the memory database first and is then repeated on the disk database,
// except the memory-only writes (file time and size while a file is written,
// latest real file id, raised update counter, option texts), which reach the
// disk when flushFileInfo rewrites the whole record before a state change.
// A thread may defer its disk writes (DeferDiskWrites): they are queued in
// the order of all writes and reach the disk together, in one transaction.
//
// Invariants:
//  1. Every statement runs while the database mutex is held; the mutex is
//     never held across two statements (transactions do not keep other
//     threads out).
//  2. Every value is a bound parameter of a prepared statement, cached per
//     statement text and connection; the log shows the statement with its
//     values, passwords masked.
//  3. Callers only ever see clear passwords; the files only ever hold the
//     protected form (a clear value written by an older program is accepted
//     on reading).
//  4. node_history has rows in the disk database only.
//  5. The clean-up pass never removes the record of a file that may be open
//     on a drive: a record the drive reported open (noteFileOpened), or one
//     with a cache entry in state W created since this opening, is kept even
//     when its parent is gone (it goes in the first pass after it was closed
//     and its entry left W, or after a restart). Records of a deleted
//     account go at once (its drive is unmounted first).
//  6. Memory reads take only this process's mutex; the lock file that other
//     programs share is held around each disk statement.
//
// Wiring: the application sets the server settings and the transfer
// monitor's queue (monitor/CTransferMonitor) before openDB, and clears the
// queue before the monitor goes away.
//
// Text: record paths and names are wide (std::wstring, drive paths with "\"
// separators below the drive root). Texts that come from or go to the
// server (server file ids, update counters, real file ids, URLs, hosts) and
// account settings are UTF-8 std::string. ResultRow values are UTF-8 text.
//
// Errors are values: bool, or 0 success / 1 exists or not done / 2 a parent
// missing / negative errors; SQLite's code from the statement executor.
//
// Cache entry states (the letter in cache_file.state):
//
//      createNewCache          setCacheFileState(D|P|U|M|R)        updateCacheFile /
//   ------------------> W -------------------------------> D,P,U,M,R --> N
//                       |                                   |  U  ^      setCacheFileStateNeutral
//                       | (getCacheFilePath: usable/        |     | setUploadState(true)
//                       |  to download)                     v     |
//                       +--> N <---------------------------- S ---+ setUploadState(false)
//
//   D download worker, P and S refresh worker, U M R upload worker.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <condition_variable>

#include "common/Types.h"
#include "platform/mutex/NamedMutex.h"
#include "platform/paths/Paths.h"
#include "store/DownloadProgress.h"
#include "store/FirstListings.h"
#include "store/HistoryEntry.h"
#include "store/PathCache.h"
#include "store/UploadHolds.h"
#include "store/PreciseTimes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnhold {

class IniFile;

// One bound value of a statement.
class SqlValue {
 public:
  enum class Kind { Null, Integer, Text };
  SqlValue() = default;
  SqlValue(std::int64_t v) : kind_(Kind::Integer), int_(v) {}  // NOLINT(implicit)
  SqlValue(int v) : kind_(Kind::Integer), int_(v) {}            // NOLINT
  SqlValue(unsigned v) : kind_(Kind::Integer), int_(v) {}       // NOLINT
  SqlValue(long long v) : kind_(Kind::Integer), int_(static_cast<std::int64_t>(v)) {}  // NOLINT
  SqlValue(const std::string& v) : kind_(Kind::Text), text_(v) {}  // NOLINT
  SqlValue(std::string&& v) : kind_(Kind::Text), text_(std::move(v)) {}  // NOLINT
  SqlValue(const char* v) : kind_(Kind::Text), text_(v) {}          // NOLINT
  SqlValue(const std::wstring& v);                                  // NOLINT; stored as UTF-8
  static SqlValue null() { return SqlValue(); }
  // NULL for an empty text (server_file_id, ope_src).
  static SqlValue textOrNull(const std::string& v) { return v.empty() ? SqlValue() : SqlValue(v); }
  // A value shown as '****' in the log (passwords).
  static SqlValue secret(const std::string& v) {
    SqlValue s(v);
    s.secret_ = true;
    return s;
  }
  Kind kind() const { return kind_; }
  std::int64_t integer() const { return int_; }
  const std::string& text() const { return text_; }
  bool isSecret() const { return secret_; }
  // The value as an SQL literal for the log ('text' with quotes doubled, digits, NULL, '****').
  std::string logText() const;

 private:
  Kind kind_ = Kind::Null;
  std::int64_t int_ = 0;
  std::string text_;
  bool secret_ = false;
};
using SqlArgs = std::vector<SqlValue>;
using ResultRows = std::vector<ResultRow>;

// The server rows written when the databases are created or reset (and the
// type 3 WebDAV URL at every opening). Keys of the [ServerInfo] section.
struct StoreServerSettings {
  std::string nodeWebdavUrl = "http://www.tarnhold.example:8080/";
  std::string sharedFolderWebdavUrl = "http://www.tarnhold.example/";
  std::string storageWebdavHost = "webdav.tarnhold.example";  // host[:port]; scheme from UseSSL
  std::string notifyUrl = "http://notify.tarnhold.example/";
  static StoreServerSettings fromIni(const IniFile& ini);
};

// Attributes, times and size of a record as the drive reports them. Times
// are seconds since the Unix epoch, UTC; all three equal update_datetime.
struct StoreFileInformation {
  FileInfoId fileInfoId = 0;  // the record's id
  // Looked up by a name that differs from the record's in case only.
  bool otherCase = false;
  std::uint32_t attributes = 0;
  std::int64_t creationTime = 0;
  std::int64_t lastAccessTime = 0;
  std::int64_t lastWriteTime = 0;
  std::uint64_t fileSize = 0;
  // The times' parts below the second, as far as the program knows them
  // (PreciseTimes); 0 otherwise.
  std::uint32_t creationNanoseconds = 0;
  std::uint32_t lastAccessNanoseconds = 0;
  std::uint32_t lastWriteNanoseconds = 0;
  // A folder's folders (not deleted), for its link count.
  std::uint32_t subfolders = 0;
};

// One child of a folder listing (findFiles).
struct StoreFindEntry : StoreFileInformation {
  std::wstring fileName;
};

// One child of a folder that the server knows (getChildrenByServerId).
struct ServerChild {
  FileInfoId fileInfoId = 0;
  std::string serverFileId;
  bool isDirectory = false;
  std::string latestRealFileId;
};

// File attribute bits as the drive reports them.
inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrNormal = 0x80;

// Worker kinds of waitCacheFileStateChanged.
inline constexpr int kWaitDownload = 1;
inline constexpr int kWaitRefresh = 2;
inline constexpr int kWaitUpload = 0;

// Schema version this program writes and requires.
inline constexpr int kLocalDbVersion = 3;

class CSQLiteCom {
 public:
  // The single store object of the process, created on first call.
  static CSQLiteCom& getInstance();

  // A store on its own (tests, benchmarks, tools). appDataDir empty: the
  // application data folder of the user (paths::appDataDir()).
  explicit CSQLiteCom(const std::string& appDataDir = "");
  ~CSQLiteCom();
  CSQLiteCom(const CSQLiteCom&) = delete;
  CSQLiteCom& operator=(const CSQLiteCom&) = delete;

  // ---- configuration (before openDB) --------------------------------------
  void setServerSettings(const StoreServerSettings& settings);
  // The transfer monitor's queue, or null (entries are then discarded).
  void setTransferMonitor(ITransferMonitorQueue* queue);
  // Clears the queue only when it is still this one.
  void clearTransferMonitor(ITransferMonitorQueue* queue);

  const std::string& appDataDir() const { return mAppDataDir; }
  std::string dbDir() const;         // <app data>/localDB/
  std::string dbPath() const;        // <app data>/localDB/internaldb
  std::string cacheDir() const;      // <app data>/cache/
  const std::string& errorFilesDir() const { return mErrorFilesDir; }  // <documents>/TarnholdDisk/ErrorFiles/
  // Made on first use: the name's suffix is kept in the app data folder, which
  // a store that is only read must not create.
  const std::string& computerName() const {
    std::call_once(mComputerNameOnce, [this] { mComputerName = paths::computerName(); });
    return mComputerName;
  }

  // ---- lifecycle and executor ---------------------------------------------
  // 0 success; 1 already open; 2 a folder or database could not be made.
  int openDB(bool useSSL);
  // Why the last openDB returned 2, naming the folder or file; empty after a
  // success.
  const std::string& openFailureReason() const { return mOpenFailure; }

  // A database file that exists but cannot be used (not a database, cut
  // short, damaged pages, another version) is never deleted: openDB moves it
  // aside, keeps it, starts a new database, and moves the files of the cache
  // folder (the only copy of content not yet uploaded) into a folder of the
  // error files folder. What it did is reported here and in a notice file
  // beside the kept copy. Only a file that is plainly absent is created
  // without a word.
  struct DamageReport {
    std::string damagedFile;    // the database's own path
    std::string keptAs;         // where the damaged file is now
    std::string reason;         // why it could not be used
    std::string savedFilesDir;  // where the cache folder's files went
    int savedFiles = 0;
    int unsavedFiles = 0;       // could not be moved; they stay in the cache folder
    bool replaced = true;       // a new database was made in its place
  };
  // The report of the last openDB; null when it found nothing damaged.
  const DamageReport* damageReport() const { return mDamage ? &*mDamage : nullptr; }
  // The user's words for a report: which file, where it is kept, that the
  // accounts must be added again and where the saved files are.
  std::string damageText(const DamageReport& report) const;
  // The notices of every damaged database still kept in the database
  // folder, oldest first. Reads only; works on a closed store.
  std::vector<std::string> damageNotices() const;
  // Opens the database for reading only (tarnholdctl's questions while the
  // program is stopped): nothing is created, moved or written. 0 open; 3
  // there is no database, 4 the file cannot be used (openFailureReason says
  // why, as "it ..."; the next openDB keeps it aside): in both the store answers as an
  // empty one that lives in memory only; 2 other failures; 1 already open.
  // Only reads may be run on it.
  int openDBReadOnly();
  // Closes both databases and wakes every waiting worker. Harmless twice.
  void closeDB();
  bool isOpen() const;
  // Path resolution without its cache (off) or with it (on, the default),
  // for tests and benchmarks that compare the two. Answers kept stay true
  // while it is off.
  void setPathCacheEnabled(bool enabled);

  // Runs one statement (placeholders "?") on the memory database and, for a
  // write that succeeded there and is not memoryOnly, on the disk database.
  // With results, only the memory database is read. Returns SQLite's code
  // (0 success, 19 constraint); 21 (misuse) when the store is closed.
  int execQuery(const std::string& statement, const SqlArgs& args = {}, ResultRows* results = nullptr,
                bool memoryOnly = false);
  // A write whose parameter before the last is the next priority: one more
  // than the highest of any entry. The value is read from the memory
  // database (where priority has an index) and bound into both statements
  // under one hold of the mutex, so both get the same value, no other write
  // comes between, and the disk file (which has no index of its own) is not
  // read whole for every state change.
  int execQueryAtNextPriority(const std::string& statement, const SqlArgs& args);
  // An INSERT as execQuery runs it; rowId is the row it made in the memory
  // database (0: it made none), read under the same hold of the mutex, so
  // that no other insert comes between. Both databases give a row the same
  // id: every write reaches them in the same order.
  int execInsert(const std::string& statement, const SqlArgs& args, std::int64_t& rowId);
  // The same on the disk database only (node_history).
  int execQueryForOnlyDisk(const std::string& statement, const SqlArgs& args = {},
                           ResultRows* results = nullptr);
  bool syncDBs();
  int beginTransaction();
  int commitTransaction();
  int rollbackTransaction();
  static std::string escapeQuote(const std::string& text);
  static std::wstring escapeQuote(const std::wstring& text);
  // Writes the record's current memory values to both databases.
  bool flushFileInfo(FileInfoId fileInfoId);
  // The same with the record's values read by the caller just now (the
  // columns flushFileInfo reads).
  bool flushFileInfoRow(FileInfoId fileInfoId, const ResultRow& row);

  // ---- deferred disk writes ------------------------------------------------
  // While a DeferDiskWrites lives on a thread, the writes that thread makes
  // through this store change the memory database at once (with the results
  // and errors of always) and are queued for the disk database instead of
  // being repeated there one transaction each. The queue keeps the order of
  // all writes: every write that is not deferred (another thread's, or this
  // thread's later) first writes what is queued, in one transaction with
  // itself. Transaction statements are never deferred. The queue reaches
  // the disk at flushDiskWrites, at closeDB, and by itself once its oldest
  // write has waited kDiskWriteDelayMs: a crash loses at most the deferred
  // writes of that last moment (the drive defers only what the close of a
  // file writes again, in one transaction, before the close returns).
  class DeferDiskWrites {
   public:
    explicit DeferDiskWrites(CSQLiteCom& store);
    ~DeferDiskWrites();
    DeferDiskWrites(const DeferDiskWrites&) = delete;
    DeferDiskWrites& operator=(const DeferDiskWrites&) = delete;

   private:
    const CSQLiteCom* mPrevious;
  };
  static constexpr int kDiskWriteDelayMs = 1000;
  // Writes the queued disk writes now, as one transaction. True when all of
  // them are in the disk database (also when none were queued).
  bool flushDiskWrites();

  // ---- accounts ------------------------------------------------------------
  // 0 added; 1 duplicate (display name, drive letter, or name+oem+node); -1 error.
  int addAccount(const std::string& accountName, const std::string& password, int serverType,
                 const std::string& oemId, const std::string& nodeName, const std::string& rootDir,
                 const std::wstring& displayName, int deviceType, wchar_t driveLetter,
                 AccountId& accountInfoId);
  int updateAccount(AccountId accountInfoId, const std::string& accountName, const std::string& password,
                    const std::string& oemId, const std::string& nodeName, const std::string& rootDir,
                    const std::wstring& displayName, int deviceType, wchar_t driveLetter);
  int setDisplayName(AccountId accountInfoId, const std::wstring& displayName);
  // Deletes the row, then runs a forced clean-up pass.
  bool deleteAccount(AccountId accountInfoId);
  // -1 for all accounts. Rows: every account column (password clear) plus
  // type, webdav_url, notify_url.
  bool getAccountList(AccountId accountInfoId, ResultRows& rows);
  bool getAccountByDriveLetter(wchar_t driveLetter, ResultRows& rows);
  bool getAccountName(AccountId accountInfoId, std::string& accountName);
  AccountId getAccountInfoId(wchar_t driveLetter);  // -1 when none
  AccountId getAccountInfoIdOfFile(FileInfoId fileInfoId);  // -1 when none
  // Bit (letter - 'A') for every used letter; -1 on a query error.
  std::int64_t getUsedDriveLetters();
  // server_file_id (of the root), account_name, password, oem_id of every
  // storage account (only the one whose root has that id, when not empty).
  bool getStorageRoots(const std::string& serverFileId, ResultRows& rows);
  // server_account_id, server_file_id, file_name, file_directory_flag,
  // account_name, password, oem_id.
  bool getFileAccountInfo(FileInfoId fileInfoId, ResultRows& rows);
  bool getStorageWebdavUrl(std::string& url);
  bool getServerUrl(AccountId accountInfoId, std::string& url);
  bool getServerUrlByFile(FileInfoId fileInfoId, std::string& url);
  // Decimal texts as received from the server.
  bool updateStorageSize(const std::string& maxSize, const std::string& usedSize, const std::string& maxCount,
                         const std::string& usedCount, AccountId accountInfoId);
  // A maximum of 0 counts as 2^64-1. Each out may be null.
  bool getDiskFreeSpace(wchar_t driveLetter, std::uint64_t* freeBytesAvailable, std::uint64_t* totalBytes,
                        std::uint64_t* totalFreeBytes);
  // display_name, or "Disk".
  void getVolumeName(wchar_t driveLetter, std::wstring& name);

  // ---- records ---------------------------------------------------------------
  // Drive form: 0 found; 1 last component missing (or only deleted);
  // 2 a folder on the way missing; -1 error.
  int getFileID(wchar_t driveLetter, const std::wstring& path, FileInfoId& fileInfoId, bool& isDirectory);
  // Account form: fileInfoId in: start folder (normally 0), out: the record,
  // or the deepest folder found. deletedId: the deleted record that matched
  // the last component (without includeDeleted).
  int getFileID(const std::wstring& path, AccountId accountInfoId, FileInfoId& fileInfoId, bool& isDirectory,
                wchar_t separator, FileInfoId& deletedId, bool includeDeleted);
  // fileInfoId in: parent folder; out: the new record. Texts empty for a
  // local record.
  bool insertFileInfo(FileInfoId& fileInfoId, AccountId accountInfoId, const std::wstring& fileName,
                      const std::string& serverFileId, const std::string& updateCounter,
                      const std::string& realFileId, const std::string& fileSize,
                      const std::string& updateDatetime, bool isDirectory);
  // 0 created or revived; 1 exists (its id in fileInfoId); 2 parent missing; -1 error.
  int createNewFile(wchar_t driveLetter, const std::wstring& path, bool isDirectory, FileInfoId& fileInfoId);
  // Whether a deleted record can be revived for a new item of that kind.
  bool canRevive(FileInfoId deletedId, bool isDirectory);
  bool keepDeletedForItsJobs(FileInfoId deletedId, const std::wstring& name);
  bool getFileInformation(FileInfoId fileInfoId, StoreFileInformation& info);
  // The same, with the record's name (UTF-8).
  bool getFileInformation(FileInfoId fileInfoId, StoreFileInformation& info, std::string& name);
  bool getFileInformation(wchar_t driveLetter, const std::wstring& path, StoreFileInformation& info);
  bool findFiles(wchar_t driveLetter, const std::wstring& path, std::vector<StoreFindEntry>& entries);
  bool setFileAttributes(wchar_t driveLetter, const std::wstring& path, std::uint32_t attributes);
  bool setFileAttributes(FileInfoId fileInfoId, std::uint32_t attributes);
  // Unix seconds, UTC; 0 changes nothing. Memory only.
  bool setFileTime(std::int64_t fileTime, FileInfoId fileInfoId);
  // The same with the part below the second, kept in memory (PreciseTimes).
  bool setFileTime(std::int64_t fileTime, std::uint32_t nanoseconds, FileInfoId fileInfoId);
  // The access time, kept in memory only: the records hold no access time.
  void setAccessTime(FileInfoId fileInfoId, std::int64_t seconds, std::uint32_t nanoseconds);
  // The last-write time's part below the second of a record whose stored
  // time was just written from a more precise one.
  void notePreciseWriteTime(FileInfoId fileInfoId, std::int64_t seconds, std::uint32_t nanoseconds);
  // The folder holding the record changed now (an entry made, removed or
  // moved in it). Memory only, as the other times the drive keeps.
  bool touchParentFolder(FileInfoId fileInfoId);
  // Memory only. The record's time becomes writeTime (Unix seconds), or
  // now when 0.
  bool setFileSize(CacheFileId cacheFileId, FileInfoId fileInfoId, std::uint64_t size, std::int64_t writeTime = 0);
  bool setFileName(const std::wstring& fileName, FileInfoId fileInfoId);
  // 0 moved; 1 destination exists / file and folder mixed; -1 error; -2 no source;
  // -3 the destination lies inside the folder that is moved (nothing changed).
  int moveFile(const std::wstring& srcPath, const std::wstring& dstPath, wchar_t driveLetter,
               bool replaceIfExisting, CacheFileId openCacheFileId);
  // The longest path below a folder, relative to it, in UTF-16 units
  // (a child folder "a" holding "b" gives "\a\b": 4); 0 for a file or an empty folder.
  std::size_t longestPathBelow(FileInfoId folder);
  bool deleteFile(FileInfoId fileInfoId);
  bool setDeleted(FileInfoId fileInfoId);
  // 0 deleted; 1 transfers pending; -1 error.
  int deleteLocalFile(FileInfoId fileInfoId, bool checkPending);
  bool setWaitCompDel(FileInfoId fileInfoId, bool recursive, bool remove);
  // drivePath: "X:" followed by the path.
  bool deleteTree(const std::wstring& drivePath);
  bool deleteTree(FileInfoId fileInfoId);
  // Called for every "Deleted" record with a server id below the folder, with
  // the row and the current prefix; returning false ends the walk with false.
  using DeletedFileCallback = std::function<bool(void* data, const ResultRow& row, const std::wstring& prefix)>;
  bool walkDeletedFiles(FileInfoId folderId, const std::wstring& prefix, const DeletedFileCallback& callback,
                        void* data);
  bool getRootList(ResultRows& rows);
  bool hasNoDeletedFiles();
  bool getParentInfo(const std::string& serverFileId, std::string& realFileId, std::string& parentServerFileId);
  bool getDeletedChildren(const std::string& serverFileId, ResultRows& rows);
  bool getFileInfoIdByServerFileId(const std::string& serverFileId, FileInfoId& fileInfoId);
  bool getServerFileId(FileInfoId fileInfoId, std::string& serverFileId);
  // Path below the account root, each component preceded by separator; the
  // root gives empty text; separator 0 gives the record's own name.
  bool buildFilePath(FileInfoId fileInfoId, std::wstring& path, wchar_t separator);
  // "X:\path". The outs may be null.
  bool getFilePath(FileInfoId fileInfoId, std::wstring& path, std::string* oemId = nullptr,
                   std::string* accountName = nullptr, std::string* password = nullptr);
  bool getFilePathByServerFileId(const std::string& serverFileId, std::wstring& path);
  // listingPath starts with "/root/"; empty text when the account is missing.
  void getDrivePathOfAccount(AccountId accountInfoId, const std::wstring& listingPath, std::wstring& path);
  bool getFileUrl(FileInfoId fileInfoId, std::string& url);
  // The same from the record's path as buildFilePath gives it with "\\"
  // (for a caller that has it already).
  bool getFileUrl(FileInfoId fileInfoId, const std::wstring& recordPath, std::string& url);
  bool isTempFile(FileInfoId fileInfoId, const std::wstring& path);
  bool setSharingFlag(bool shared, const std::string& serverFileId);
  bool syncSharingFlags(const std::vector<std::string>& sharedServerFileIds);
  // The same for the records of the accounts given only (those whose links
  // were read); the marks of the others stay as they are.
  bool syncSharingFlags(const std::vector<std::string>& sharedServerFileIds, const std::vector<AccountId>& accounts);

  // ---- cache entries and transfer states -------------------------------------
  bool createNewCache(FileInfoId fileInfoId, CacheFileId* cacheFileId, const std::string& opeSrc);
  // -1 error; 0 usable; 1 to be downloaded; 2 download running; 3 upload pending.
  int getCacheFilePath(FileInfoId fileInfoId, bool onlyWaitingOrNeutral, CacheFileId* cacheFileId);
  bool getCacheFileLocalPath(CacheFileId cacheFileId, std::string& path);
  // The path of entry n when its option_text does not point elsewhere.
  std::string cacheFilePathOf(CacheFileId cacheFileId) const;
  bool setCacheFileState(CacheFileId cacheFileId, char state);
  // The same for a caller that has just built the record's path on the
  // drive ("K:\\a\\b.txt"): the history entry takes it as it is, and the
  // record is read once for the state, the entry and the disk copy.
  bool setCacheFileState(CacheFileId cacheFileId, char state, const std::wstring& drivePath);
  bool setCacheFileStateNeutral(CacheFileId cacheFileId);
  // A new entry (W) of a file that is empty on the service: its content is
  // complete without a download. Makes the empty cache file and sets the
  // entry to N, recording the history of a download that finished at once.
  // False (nothing changed but maybe the file) when the entry is not a W
  // entry of size 0 or the cache file cannot be made: queue the download.
  // recordWritten: the record's values are in both databases already (it was
  // just made from the listing), so it needs no flush before the change.
  // drivePath, when given, names the file for the history entry (the
  // listing knows it) instead of a walk of the record's folders.
  bool completeEmptyDownload(CacheFileId cacheFileId, bool recordWritten = false,
                             const std::wstring* drivePath = nullptr);
  // The content entry of a file record that a listing has just inserted
  // (its values as the listing gave them, in both databases already): one
  // statement instead of an entry in W brought up to date, complete at once
  // (N) when the listing said the file is empty, else queued for download
  // (also when it gave no size). drivePath names the file for the history
  // entry. 0 when it could not be made.
  CacheFileId addListedFileEntry(FileInfoId fileInfoId, AccountId accountInfoId, const std::wstring& fileName,
                                 const std::string& realFileId, std::int64_t updateCounter, std::int64_t fileSize,
                                 bool listedEmpty, const std::string& updateDatetime, const std::string& opeSrc,
                                 const std::wstring& drivePath);
  // An entry in N whose file and record are both empty and current: its
  // content is complete without a cache file, which the first open makes
  // (an empty file listed by the service gets none before). True for such
  // an entry only.
  bool isEmptyContent(CacheFileId cacheFileId);
  bool setUploadState(CacheFileId cacheFileId, bool queue);
  bool setPropFindState(FileInfoId folderId, const std::string& opeSrc, bool noHistory);
  bool setAccountPropFindRecode(AccountId accountInfoId);
  bool setPropFindStateByServerFileId(const std::string& serverFileId);
  bool setRootPropFindState(AccountId accountInfoId);
  // A folder's listing is on its way (sent until its answer is applied).
  // A refresh asked for meanwhile finds the entry still queued (P), yet the
  // answer may well predate the change it was asked for: it is noted, and
  // finishListing queues the folder once more after the answer was applied.
  void beginListing(CacheFileId cacheFileId);
  // True when a refresh was asked for during the listing (queued again).
  bool finishListing(CacheFileId cacheFileId);
  // The upload worker carried out a change of fileInfoId on the service and
  // has recorded it (a new folder or file, new content, a move or rename, a
  // delete). A listing sent before that describes the service without it.
  void noteServerChange(FileInfoId fileInfoId);
  // True when a change noted since beginListing(cacheFileId) concerns the
  // listed folder: the folder itself, an item in it (when noted), or an item
  // the answer names (listed: whether it names that server id). Such an
  // answer would undo the change locally: it is not to be applied.
  bool listingPredatesChange(CacheFileId cacheFileId, FileInfoId folder,
                             const std::function<bool(const std::string& serverFileId)>& listed);
  // 0 done; 1 outdated, a new download was queued; -1 error.
  // uploadProgressRecorded: an upload worker that recorded the version and
  // the done size as it went; an entry the drive queued again meanwhile (no
  // version, nothing done) then stays queued instead of being settled.
  int updateCacheFile(CacheFileId cacheFileId, std::int64_t updateCounter, bool isDownload,
                      const std::string& realFileId, bool uploadProgressRecorded = false);
  bool updateCacheFileDoneSize(CacheFileId cacheFileId, std::uint64_t doneSize);
  // The same for a download of the content version realFileId: written only
  // while the entry is still in D for that version. An entry queued again
  // (done size 0) while a range of an older attempt was on its way keeps
  // its 0, so that a resume never starts the new content at an old offset.
  bool updateDownloadDoneSize(CacheFileId cacheFileId, std::uint64_t doneSize, const std::string& realFileId);

  // ---- folders whose first listing has not arrived (memory only) ---------
  // True while the service's listing of the folder has never been applied
  // (see FirstListings): what the store holds of it is not its content yet.
  // A folder whose refresh entry was settled without a listing (set aside
  // for pending uploads) is no longer waited for.
  bool awaitingFirstListing(FileInfoId folder);
  bool awaitingAnyFirstListing() const { return mFirstListings.any(); }
  // Waits at most until the deadline for that listing; true once applied
  // (or given up on: refused, removed).
  bool waitFirstListing(FileInfoId folder, std::chrono::steady_clock::time_point deadline) const {
    return mFirstListings.waitDone(folder, deadline);
  }

  // ---- reads of a file while its download runs (memory only) -------------
  enum class DownloadWait {
    Covered,  // done_size reaches the end asked for (or the whole content)
    Settled,  // the entry left state D: open the cache file as usual
    Failed,   // the attempt of the download worker ended without the content
    Gone,     // the entry was removed (the item cannot be fetched, or a newer entry took its place)
    Pending,  // the slice ran out first
  };
  // Waits at most `slice` until the first `end` bytes of the entry's content
  // are in its cache file (done_size, written in order), never holding a
  // store lock while it waits. *fileSize gets the entry's size.
  DownloadWait waitForDownloadedBytes(CacheFileId cacheFileId, std::uint64_t end, std::chrono::milliseconds slice,
                                      std::uint64_t* fileSize);
  // The download worker: an attempt for the entry ended without the whole
  // content (a failure, a refusal, an abort); the reads waiting for it end.
  void noteDownloadFailed(CacheFileId cacheFileId);
  bool updateCacheFileRealFileId(CacheFileId cacheFileId, const std::string& realFileId);
  bool syncCacheRealFileId(CacheFileId cacheFileId, FileInfoId fileInfoId);
  bool deleteLocalCacheFile(CacheFileId cacheFileId);
  // Frees the content of files removed on the drive once their deletion is
  // settled (the record marked deleted with no job of it pending, not open
  // on a drive): their cache entries and the cache files no other entry
  // names. A restore from the recycle bin takes the content from the
  // service. fileInfoId 0: every such record, and the entries left without
  // a record. Returns the files removed.
  std::size_t releaseRemovedContent(FileInfoId fileInfoId = 0);
  // Some entry holds `path` as its content (its option text, or the file of
  // its own id); true also when the store cannot tell.
  bool isContentNamed(const std::string& path);
  // Memory only.
  bool setOptionText(CacheFileId cacheFileId, const std::string& optionText, const std::string& optionText2);
  // The newest entry's id, 0 when the record has none (or on error).
  CacheFileId setOpeSrc(FileInfoId fileInfoId, const std::string& opeSrc);
  // Memory only.
  bool setLatestRealFileId(FileInfoId fileInfoId, const std::string& realFileId);
  bool setLatestRealFileId(FileInfoId fileInfoId, const std::string& realFileId, const std::string& updateDatetime);
  bool raiseUpdateCounter(FileInfoId fileInfoId, const std::string& counter, bool& isWaitCompDel);
  bool updateFileInfoAfterUpload(FileInfoId fileInfoId, const std::string& serverFileId,
                                 const std::string& counter, const std::string& realFileId);
  bool decrementUpdateCounter(FileInfoId fileInfoId);
  // Blocks until entries of the kind exist for the
  // account (at most four, lowest priority first) or stop is set, or the
  // store fails (closed). True when rows were found. relistAfterSeconds > 0
  // asks for a refresh of the account's roots after every that many
  // seconds without work (accounts without a change channel re-list so).
  bool waitCacheFileStateChanged(ResultRows& rows, int kind, AccountId accountInfoId,
                                 const std::atomic<bool>& stop, int relistAfterSeconds = 0);
  // Wakes every waiting worker to look at its stop flag (without counting a
  // wake: nothing was queued). The owner calls it after setting a stop flag.
  void wakeWaiters();
  // How long an idle worker waits before it queries again although nothing
  // woke it, and before its idle notice.
  static constexpr std::chrono::milliseconds kRequeryMs{10000};
  static constexpr std::chrono::milliseconds kIdleNoticeMs{3000};
  // The statement waitCacheFileStateChanged reads the jobs of the states
  // (letters) with; one account id is bound for every letter.
  static std::string nextJobsQuery(const char* states);
  // The refresh worker's gathering of a burst of requests: the longest gap
  // between two requests of one burst.
  static constexpr int kRefreshQuietMs = 10;
  // Its bound values: the account for each state, and the held records
  // (and content paths) as JSON arrays for the upload states.
  static SqlArgs nextJobsArgs(const char* states, AccountId accountInfoId, const std::string& heldRecords = "[]",
                              const std::string& heldContents = "[]");
  static std::string heldJobsFilter(char state);
  bool isTransferring();
  // 0 for all accounts.
  // Whether the record has, or will get, a server id.
  CreationState getCreationState(FileInfoId fileInfoId);
  // Puts a queued upload-kind entry (U, R, M) behind every other; with
  // withLaterJobs also the entries of the same record queued after it, in
  // their order, so that a record's jobs never overtake one another.
  bool requeueBehind(CacheFileId cacheFileId, bool withLaterJobs);
  // Queues the creation (MKCOL) of a folder that is on the drive without a
  // server id and without a job that would give it one.
  bool queueFolderCreation(FileInfoId folderId);
  bool getTransferList(AccountId accountInfoId, ResultRows& rows);
  // Files of an account whose content the service does not have yet: an
  // upload queued (U) or suspended (S). One row per file (its newest such
  // entry): file_info_id, cache_file_id, state, and local_path, the file
  // holding the content.
  bool getUnsentFiles(AccountId accountInfoId, ResultRows& rows);
  // What an account's entries wait for, for status displays: uploads
  // (U, M, R), uploads suspended after a refusal (S) and downloads (D).
  struct EntryCounts {
    int uploadsPending = 0;
    int uploadsSuspended = 0;
    int downloadsWaiting = 0;
  };
  bool countEntries(AccountId accountInfoId, EntryCounts& counts);
  bool getFilePathOfCache(CacheFileId cacheFileId, std::wstring& path);
  bool hasNoPendingUploadIn(FileInfoId folderId);
  bool checkLastRealFileId(FileInfoId fileInfoId, CacheFileId& cacheFileId);
  // The service holds a version of the record's content that a download can
  // fetch (a server id other than an account root's, and a content version).
  // False for a file never uploaded, or written since its last upload: its
  // cache file is then the only copy.
  bool hasServerContent(FileInfoId fileInfoId);
  // The highest cache entry id in use; 0 when there is none.
  CacheFileId newestCacheFileId();
  // The record was taken back from the recycle bin and the service's listing
  // has not brought its content version yet: nothing can be downloaded until
  // it does.
  bool isAwaitingRestore(FileInfoId fileInfoId);
  // The state letter, or 0 when the entry, its record or its account is gone.
  char getCacheFileState(CacheFileId cacheFileId);
  // The entry's state letter, size and bytes transferred (the transfer
  // monitor's view of a transfer it did not see start); false without a row.
  bool getCacheFileProgress(CacheFileId cacheFileId, char& state, std::uint64_t& fileSize, std::uint64_t& doneSize);
  void notifyTransferMonitor(CacheFileId cacheFileId, std::uint64_t doneSize, char state);

  // ---- pinned trees: kept available offline (store/CSQLiteComPins.cpp) -------
  // A pin names a record (a file, or a folder with everything below it, also
  // what arrives later), so it follows the record through moves and renames;
  // it goes when the record is deleted or removed (dropVanishedPins).
  struct PinnedTree {
    FileInfoId fileInfoId = 0;
    AccountId accountInfoId = 0;
    std::string pinnedAt;      // UTC "%Y-%m-%d %H:%M:%S"
    bool exists = false;       // the record is there and not deleted
    bool isDirectory = false;
    std::wstring drivePath;    // "K:\docs"; empty when the record is gone
    int files = 0;             // files below it (itself, for a file)
    int toDownload = 0;        // of which the content is not here
    int downloading = 0;       // of which a download is queued or running
  };
  // 0 pinned; 1 pinned already, itself or as part of the tree of
  // pinnedAncestor; -1 error.
  int pinTree(FileInfoId fileInfoId, FileInfoId* pinnedAncestor = nullptr);
  // 0 unpinned; 1 not pinned; 2 not pinned itself but part of the tree of
  // pinnedAncestor; -1 error.
  int unpinTree(FileInfoId fileInfoId, FileInfoId* pinnedAncestor = nullptr);
  // Every pin, with its counts (counts stay 0 for a record that is gone).
  bool getPinnedTrees(std::vector<PinnedTree>& trees);
  // The nearest pinned record at or above the record; 0 when none.
  FileInfoId pinnedAncestorOf(FileInfoId fileInfoId);
  // Every live record below a pinned tree, the pinned records included.
  bool getPinnedFileIds(std::unordered_set<FileInfoId>& ids);
  // Files below pinned trees whose content is not here: at most `limit`
  // that no download is queued for yet (record ids), and how many are
  // being downloaded already.
  bool getPinnedFilesToFetch(std::vector<FileInfoId>& ids, int& downloading, std::size_t limit);
  // Queues the download of a pinned file the way a read of it would, when
  // its content is still not here and the drive does not have it open.
  // True when a download was queued.
  bool queuePinnedDownload(FileInfoId fileInfoId);
  // Removes the pins whose record is deleted or gone; their drive paths (as
  // far as known) are appended to `dropped`.
  int dropVanishedPins(std::vector<std::wstring>* dropped = nullptr);

  // ---- concurrent edits (store/CSQLiteComConflict.cpp) ------------------------
  // The upload of the entry was refused because another computer changed
  // the file meanwhile: its content becomes a new file beside it, named
  // conflictCopyName(...), queued for upload; the file's own upload is
  // dropped, and the next listing of its folder brings the service's
  // content back. copyPath: the copy's drive path.
  bool keepConflictCopy(CacheFileId cacheFileId, const std::string& computer, std::wstring& copyPath);
  // A new entry for a write that does not wait for the download in flight
  // (it replaces the content): its counter is that of the newest content
  // this computer had (an entry in N), not the announced one coming down,
  // so that an upload over another computer's version is seen as the
  // conflict it is. Without such an entry, the record's.
  bool createCacheOverDownload(FileInfoId fileInfoId, CacheFileId* cacheFileId);
  // "c (conflicted copy <computer> <YYYY-MM-DD HHMMSS>[ n]).txt".
  static std::wstring conflictCopyName(const std::wstring& fileName, const std::string& computer, std::time_t when,
                                       int attempt);

  // ---- server listing reconciliation (store/CSQLiteComReconcile.cpp) --------
  // A local record at a plain WebDAV server's listed path takes the id.
  // A listed item that no record knows, at a name only a deleted record
  // holds (the item was deleted and made again): that record takes it.
  void takeNameOfDeletedRecord(const std::wstring& listingPath, AccountId accountInfoId,
                               const std::string& serverFileId, bool isDirectory);
  void adoptPlainRecord(const std::wstring& listingPath, AccountId accountInfoId, const std::string& serverFileId,
                        bool isDirectory);
  bool updateFileInfoAfterPropfind(const std::wstring& path, AccountId accountInfoId,
                                   const std::string& parentServerFileId, const std::string& serverFileId,
                                   const std::string& updateCounter, const std::string& realFileId,
                                   const std::string& fileSize, const std::string& lastModified,
                                   const std::string& opeSrc, bool isDirectory);
  // -1 error; 0 changed; 1 new (fileInfoId = parent folder); 2 nothing to do.
  int getFileInfoFromServerFileId(FileInfoId& fileInfoId, const std::string& serverFileId,
                                  const std::string& updateCounter, const std::string& parentServerFileId,
                                  const std::wstring& path, AccountId accountInfoId, bool& wasDeleted,
                                  const std::string& opeSrc, const std::string& realFileId);
  // "%Y-%m-%d %H:%M:%S" UTC from an HTTP date text; false when unparsable.
  bool convertLastModified(const std::string& lastModified, std::string& timeText);
  bool getChildrenByServerId(FileInfoId folderId, std::map<std::string, ServerChild>& children);

  // ---- history and housekeeping ----------------------------------------------
  bool setInsertNodeHistory(CacheFileId cacheFileId, wchar_t letter, bool isLocal);
  // The entry of a record read by the caller (the columns of historyColumns)
  // whose drive path is known or (null) is read here.
  void queueNodeHistory(const ResultRow& row, CacheFileId cacheFileId, wchar_t letter, bool isLocal,
                        const std::wstring* drivePath);
  bool insertNodeHistory(HistoryEntry& entry);
  bool deleteNodeHistory(std::int32_t historyId);
  // Comma-separated decimal ids; anything else is refused.
  bool deleteNodeHistories(const std::string& historyIds);
  bool deleteNodeHistories(const std::vector<std::int32_t>& historyIds);
  bool getNodeHistoryList(ResultRows& rows);
  // kind true: downloads, false: server deletions.
  bool takeChangeTally(bool kind, AccountId accountInfoId, std::string& accountName, std::wstring& fileName,
                       int& count, std::string& host);
  void clearDustRecord(bool force);
  // The drive counts its open handles per record here: the clean-up pass
  // never removes a record that is open (see invariant 5). Any thread.
  void noteFileOpened(FileInfoId fileInfoId);
  void noteFileClosed(FileInfoId fileInfoId);
  // Whether the drive has the record open now (cache eviction keeps it).
  bool isFileOpen(FileInfoId fileInfoId);

  // ---- uploads held back and settled before they start (UploadHolds) -------
  // A drive handle open for writing on the record, and on the content file
  // it writes: the record's upload waits for the last of them to close.
  void noteWriterOpened(FileInfoId fileInfoId);
  void noteWriterClosed(FileInfoId fileInfoId);
  void noteContentOpened(const std::string& contentPath);
  void noteContentClosed(const std::string& contentPath);
  // A file whose name looks temporary was closed: its upload waits a few
  // seconds, so that a lock or swap file removed at once is never sent.
  void holdTemporaryUpload(FileInfoId fileInfoId);
  // The upload worker is about to send the U job: false when it is no
  // longer queued (settled by a removal or rename meanwhile) or is held now;
  // true claims it (from then on it may have reached the service).
  bool claimUpload(CacheFileId cacheFileId, std::string* targetUrl = nullptr, std::string* localPath = nullptr);
  // A record that never reached the service and none of whose jobs was
  // started (queued in this run and never claimed) is removed at once with
  // its jobs: true when so settled (nothing is sent for it), false when its
  // removal must go through the service (or the store could not tell).
  // A folder is settled only once nothing is left in it.
  bool settleUnsentRecord(FileInfoId fileInfoId);
  // Waits until no clean-up pass runs (tests, shutdown).
  void waitClearDustRecord();
  // Pretends the last pass finished microsAgo microseconds ago (tests).
  void setClearDustTimeForTest(std::int64_t microsAgo);
  // movedTo, when given, receives the path the file was moved to.
  bool copyUploadErrorFile(FileInfoId fileInfoId, const std::string& sourcePath, std::string* movedTo = nullptr);

 private:
  // Marks the wanted ids shared and clears the marked rows not wanted.
  bool applySharingFlags(const std::vector<std::string>& sharedServerFileIds, const ResultRows& markedRows);
  struct Connection;
  struct Tally {
    int count = 0;
    FileInfoId lastFileInfoId = 0;
    std::string lastHost;
  };

  bool changeCacheFileState(CacheFileId cacheFileId, char state, const std::wstring* drivePath);
  // Each result row goes to visit (when given) instead of into results.
  using RowVisitor = std::function<void(sqlite3_stmt*)>;
  int runStatement(Connection& conn, const std::string& statement, const SqlArgs& args, ResultRows* results,
                   const RowVisitor* visit = nullptr);
  // A read of the memory database whose rows visit reads from the statement
  // (its columns by position) while the database mutex is held: a large
  // result costs no text map per row, and holds the mutex that much less.
  int visitRows(const std::string& statement, const SqlArgs& args, const RowVisitor& visit);
  // The body of execQuery and execQueryAtNextPriority (which binds the next
  // priority before the last value of args).
  int execLocked(const std::string& statement, const SqlArgs& given, ResultRows* results, bool memoryOnly,
                 bool atNextPriority, std::int64_t* insertedRowId = nullptr);
  int runScript(Connection& conn, const std::string& script);
  // Writes the queued disk writes and then `statement` (when given) as one
  // transaction of the disk database; both parts of the database mutex
  // held. Returns the result of `statement` (SQLITE_OK without one) and
  // tells in queuedOk whether every queued write succeeded.
  int writeQueuedLocked(const std::string* statement, const SqlArgs* args, bool& queuedOk);
  void startDiskWriter();
  void stopDiskWriter();
  void diskWriterLoop();
  void wakeDiskWriter();
  std::string logStatement(const std::string& statement, const SqlArgs& args) const;
  // The log lines of an executed statement (LOG_SQL; a closed store).
  void logExecuted(const std::string& statement, const SqlArgs& args, bool onlyMem, int rc);
  void postprocessRows(ResultRows& rows);
  // Empty when the disk file is a database of this version whose pages are
  // sound; otherwise why it cannot be used.
  std::string validateDiskDb();
  // Moves the unusable database file (and its journal) aside; false (with
  // mOpenFailure) when it cannot be moved, and nothing is changed.
  bool setAsideDamagedFile(const std::string& reason);
  // Moves the cache folder's files into the report's saved-files folder.
  void saveCacheFilesOfDamagedStore();
  void writeDamageNotice();
  bool createMemoryIndexes();
  bool replaceDiskFile(const std::string& reason);
  // Opens the disk file at path (readOnly: as it is, nothing created) and a
  // fresh memory database; 0, or 2 with mOpenFailure.
  int openConnections(const std::string& path, bool readOnly);
  bool resetDatabases(const std::string& storageUrl);
  bool refreshServerRows(const std::string& storageUrl);
  std::string mOpenFailure;  // user-interface thread only, like openDB
  std::optional<DamageReport> mDamage;  // likewise
  std::string storageWebdavUrl(bool useSSL) const;
  void failOpening(bool deleteFile);
  int getFileIDRecursive(const std::wstring& path, AccountId accountInfoId, FileInfoId& fileInfoId,
                         bool& isDirectory, wchar_t separator, FileInfoId& deletedId, bool includeDeleted);
  // One component of a path: the record named `component` below `parent`
  // (answer.fileInfoId 0: none), from the path cache or from one statement
  // whose answer the cache then keeps. SQLite's code.
  void gatherRefreshBurst(boost::condition_variable& signal, const std::uint64_t& wakes, std::uint64_t seen,
                          const std::atomic<bool>& stop);
  int lookupChild(AccountId accountInfoId, FileInfoId parent, const std::wstring& component,
                  PathCache::Answer& answer);
  // The memory database's hooks that keep the path cache true (invariants
  // of store/PathCache.h). Called by SQLite inside a statement, with the
  // database mutex held.
  static void memoryPreUpdate(void* self, sqlite3* db, int op, const char* dbName, const char* table,
                              long long oldRowId, long long newRowId);
  static void memoryRollback(void* self);
  // Registers the hooks on a fresh memory database; false (cache off) when
  // file_info's columns are not where the pre-update hook reads them.
  bool watchMemoryDatabase(sqlite3* db);
  int insertRootRecord(AccountId accountInfoId);
  // True when `folder` is `ancestor` or lies below it.
  bool isWithinFolder(FileInfoId folder, FileInfoId ancestor);
  int moveFileInner(const std::wstring& srcPath, const std::wstring& dstPath, wchar_t driveLetter,
                    bool replaceIfExisting, CacheFileId openCacheFileId);
  void addToChangeTally(bool kind, AccountId accountInfoId, FileInfoId fileInfoId, const std::string& host);
  void clearDustRecordThread();
  void finishClearDust(bool recordTime);
  void noteCacheIdAtOpen();
  // Reads the highest entry id that names a file in the cache folder (a
  // file left by an older database, or by entries a crash kept from the
  // disk): a new entry above it cannot find a stale file of its name.
  void noteCacheFileNamesAtOpen();
  // Removes a file of the new entry's name that may be left from before.
  void dropStaleCacheFile(CacheFileId cacheFileId);
  sqlite3* diskHandle() const;  // tests only (fault injection)
  void wakeSignal(boost::condition_variable& signal);
  std::uint64_t& wakesOf(boost::condition_variable& signal);
  void enqueueHistory(std::unique_ptr<HistoryEntry> entry);
  // Completes an entry that holds the record's values (opeHost: the entry's
  // ope_src) for the letter and hands it to the monitor, counting it in the
  // change tallies.
  void queueHistoryEntry(std::unique_ptr<HistoryEntry> entry, wchar_t letter, bool isLocal);

  std::string mAppDataDir;
  std::string mErrorFilesDir;
  mutable std::once_flag mComputerNameOnce;
  mutable std::string mComputerName;
  StoreServerSettings mServerSettings;

  // The database mutex: guards both connections and their statement caches;
  // held for one statement at a time (and for closing). Taken before the
  // logger's lock; nothing else is taken while it is held.
  NamedMutex mDbMutex;
  std::unique_ptr<Connection> mDisk;    // null while closed
  std::string mDiskAttachUri;           // the file as syncDBs attaches it (read-only)
  std::unique_ptr<Connection> mMemory;  // null while closed
  std::atomic<bool> mOpen{false};
  // Answers of path resolution per (account, folder, name); guarded by the
  // database mutex, like the memory database whose changes empty it.
  PathCache mPathCache;
  PreciseTimes mPreciseTimes;
  bool mPathCacheUsable = false;  // the pre-update hook watches file_info; guarded by the database mutex
  // The account of each drive letter, as getAccountInfoId last read it.
  // Every change of account_info (the pre-update hook), a rolled-back
  // transaction, a schema script, opening and closing forget them all; an
  // answer read across such a change is not kept (the generation tells).
  // Innermost lock: taken inside the hook, and no statement runs under it.
  void forgetAccountIds();
  std::mutex mAccountIdsMutex;
  std::map<wchar_t, AccountId> mAccountIds;     // guarded by mAccountIdsMutex
  // The drive letter of each account, as getDrivePathOfAccount last read it
  // (kept and forgotten as mAccountIds; a listing asks once per entry).
  std::map<AccountId, std::string> mDriveLetters;  // guarded by mAccountIdsMutex
  std::uint64_t mAccountIdsGeneration = 0;      // guarded by mAccountIdsMutex
  // Makes "resolve, then insert" of createNewFile one step against other
  // creates, so two threads creating the same name (in any letter case) get
  // one record. Taken before the database mutex, never inside a statement.
  std::mutex mCreateLock;
  // Folder listings on their way, each with whether a refresh was asked for
  // meanwhile (see beginListing) and the changes recorded on the service
  // since it was sent (see noteServerChange). Innermost lock.
  struct ListingInFlight {
    bool askedAgain = false;
    std::uint64_t sentAfter = 0;  // the last change noted before it was sent
    FileInfoId folder = 0;        // the listed folder
  };
  struct NotedServerChange {
    std::uint64_t sequence = 0;
    FileInfoId record = 0;
    FileInfoId parent = 0;
    std::string serverFileId;
  };
  std::mutex mListingsMutex;
  std::map<CacheFileId, ListingInFlight> mListingsInFlight;  // guarded by mListingsMutex
  // Kept only while a listing that may predate them is on its way.
  std::vector<NotedServerChange> mServerChanges;  // guarded by mListingsMutex
  std::uint64_t mServerChangeSequence = 0;        // guarded by mListingsMutex

 public:
  // The three worker signals and their mutex. Waiters hold signalLock only
  // around their timed wait; wakers never hold it (notify_all after the write).
  boost::mutex signalLock;
  boost::condition_variable downloadSignal;
  boost::condition_variable refreshSignal;
  boost::condition_variable uploadSignal;
  // Wake-up counts of the three signals, raised under signalLock by every
  // wake. A waiter that saw the count before its query does not sleep when
  // it has moved since, so a wake between the query and the wait is never
  // lost.
  std::uint64_t downloadWakes = 0, refreshWakes = 0, uploadWakes = 0;  // guarded by signalLock

 private:
  std::atomic<bool> mTransfersActive{true};
  std::atomic<ITransferMonitorQueue*> mTransferMonitor{nullptr};

  // Guards both tally maps; nothing else is taken while it is held.
  std::mutex mTallyLock;
  std::map<AccountId, Tally> mDownloadTallies;
  std::map<AccountId, Tally> mDeleteTallies;

  // Deferred disk writes (DeferDiskWrites): guarded by the local part of
  // mDbMutex. mDiskQueueSince is the steady-clock time (ms) of the oldest
  // queued write, 0 while the queue is empty.
  struct QueuedWrite {
    std::string statement;
    SqlArgs args;
  };
  std::vector<QueuedWrite> mDiskQueue;
  std::atomic<std::int64_t> mDiskQueueSince{0};
  // The thread that writes a queue nobody flushed; started with the first
  // deferred write, stopped by closeDB. mDiskWriterLock guards the stop flag;
  // it is taken after the database mutex, never before it.
  std::thread mDiskWriter;
  std::mutex mDiskWriterLock;
  std::condition_variable mDiskWriterWake;
  bool mDiskWriterStop = false;

  // Clean-up pass state.
  std::atomic<bool> mClearDustRunning{false};
  std::mutex mClearDustTimeLock;        // guards mLastClearDust* and mRescueDir (innermost)
  // After a damaged database was set aside: where the clean-up pass moves
  // cache files that no entry names, instead of deleting them.
  std::string mRescueDir;
  bool mHasLastClearDust = false;
  std::int64_t mLastClearDustMicros = 0;  // local time, microseconds
  std::mutex mClearDustThreadLock;      // guards the finished-pass condition
  std::condition_variable mClearDustDone;
  // The highest cache entry id when the store was opened: W entries above it
  // may belong to files open on a drive (the clean-up pass keeps them).
  std::atomic<std::int64_t> mCacheIdAtOpen{0};
  // The highest entry id named by a file in the cache folder at opening
  // (noteCacheFileNamesAtOpen); -1 until it is known: every new entry then
  // removes a file of its name first.
  std::atomic<std::int64_t> mCacheNamesAtOpen{-1};
  // What reads of files being downloaded wait on (its own lock, innermost).
  DownloadProgress mDownloadProgress;
  // The folders a readdir waits for (its own lock, innermost).
  FirstListings mFirstListings;
  // The uploads held back and the jobs the workers claimed (innermost).
  UploadHolds mUploadHolds;
  // Makes a worker's claim of a job and the drive's settlement of a
  // record's jobs exclusive: a job is either claimed or settled, never
  // both. Taken before the database mutex, held only across the few
  // statements of a claim or settlement, never across a network request.
  std::mutex mSettleLock;
  // True when every job of the record was queued in this run and never
  // claimed (mSettleLock held).
  bool jobsUnstartedLocked(FileInfoId fileInfoId, bool& hasServerId, bool& isFolder);
  // A file renamed before its upload started: its queued uploads are sent
  // to the new name instead of a move being queued after them. True when
  // so retargeted.
  bool retargetUnsentUpload(FileInfoId fileInfoId, const std::string& newUrl);
  // Removes the content files of a settled record that no live record's
  // entry refers to.
  void freeUnusedContent(FileInfoId settled, const std::vector<std::string>& contentPaths);
  // Guards mOpenFiles (record id -> open handles); innermost.
  std::mutex mOpenFilesLock;
  std::unordered_map<FileInfoId, int> mOpenFiles;

  // Tests only: called by the clean-up pass between its listing of the
  // cache folder and its reading of the entries.
  std::function<void()> mClearDustListedForTest;
  friend class CSQLiteComTestAccess;
};

}  // namespace tarnhold
