// The store's lifecycle: both databases, the schema, validation and reset,
// the rebuild of the memory database, the statement executor, transactions
// and closing.
#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"

// Declares sqlite3_preupdate_hook and its readers (Debian's SQLite has them;
// the path cache relies on them).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "platform/protect/Protect.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

namespace {

// Drops the six tables (and the pinned trees, whose record ids would name
// other records once the ids start again) and creates the six again with
// their declarations. The disk file keeps exactly these tables (the
// file-manager extension and the validation rely on it) plus kDiskIndexes,
// and pinned_tree once something is pinned; the memory database adds
// kMemoryIndexes and always has pinned_tree.
const char* const kSchemaScript =
    "DROP TABLE IF EXISTS pinned_tree;"
    "DROP TABLE IF EXISTS node_history;"
    "DROP TABLE IF EXISTS cache_file;"
    "DROP TABLE IF EXISTS file_info;"
    "DROP TABLE IF EXISTS account_info;"
    "DROP TABLE IF EXISTS server_info_master;"
    "DROP TABLE IF EXISTS client_info;"
    "CREATE TABLE client_info ("
    " local_db_version INTEGER NOT NULL);"
    "CREATE TABLE server_info_master ("
    " server_info_master_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    " type INTEGER NOT NULL,"
    " webdav_url TEXT NOT NULL,"
    " notify_url TEXT NULL);"
    "CREATE TABLE account_info ("
    " account_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    " account_name TEXT NOT NULL,"
    " password TEXT NOT NULL,"
    " server_info_master_id INTEGER NOT NULL REFERENCES server_info_master(server_info_master_id),"
    " oem_id TEXT NOT NULL,"
    " node_name TEXT NOT NULL,"
    " root_dir TEXT NOT NULL,"
    " display_name TEXT NOT NULL UNIQUE,"
    " drive_letter TEXT NOT NULL UNIQUE,"
    " max_storage_size INTEGER NOT NULL,"
    " using_storage_size INTEGER NOT NULL,"
    " max_directory_count INTEGER NOT NULL,"
    " using_directory_count INTEGER NOT NULL,"
    " device_type INTEGER NULL,"
    " show_deleted_flag TEXT NOT NULL,"
    " UNIQUE (account_name, oem_id, node_name));"
    "CREATE TABLE file_info ("
    " file_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    " account_info_id INTEGER NOT NULL REFERENCES account_info(account_info_id),"
    " server_file_id TEXT UNIQUE,"
    " file_name TEXT NOT NULL,"
    " file_directory_flag TEXT NOT NULL,"
    " parent_directory_id INTEGER NOT NULL,"
    " cache_flag TEXT NOT NULL,"
    " last_update_counter INTEGER NOT NULL,"
    " latest_real_file_id TEXT,"
    " file_attributes INTEGER NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " sharing_flag TEXT NOT NULL,"
    " synchronizing_flag INTEGER NOT NULL,"
    " update_datetime TEXT NOT NULL,"
    " UNIQUE (account_info_id, file_name, parent_directory_id));"
    "CREATE TABLE cache_file ("
    " cache_file_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    " file_info_id INTEGER NOT NULL REFERENCES file_info(file_info_id),"
    " real_file_id TEXT,"
    " update_counter INTEGER NOT NULL,"
    " state TEXT NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " done_size INTEGER NOT NULL,"
    " priority INTEGER NOT NULL,"
    " ope_src TEXT,"
    " option_text TEXT,"
    " option_text2 TEXT);"
    "CREATE TABLE node_history ("
    " history_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
    " seq_no INTEGER NULL,"
    " file_name TEXT NOT NULL,"
    " file_path TEXT NOT NULL,"
    " file_size INTEGER NOT NULL,"
    " file_directory_flag TEXT NOT NULL,"
    " update_datetime TEXT NOT NULL,"
    " ope_datetime TEXT NOT NULL,"
    " operation TEXT NOT NULL,"
    " ope_host TEXT NOT NULL,"
    " state TEXT NOT NULL,"
    " account_info_id INTEGER NOT NULL,"
    " file_info_id INTEGER NOT NULL,"
    " cache_file_id INTEGER NOT NULL);";

// Indexes of the memory database only: a path component costs one index
// look-up, a record's entries one more. The newest entry of a record (the
// question of every open) is read from mem_cache_file_newest in id order:
// through the state index it needed a sort, and every sort sets up a
// temporary tree whose page cache (some 80 KB) is allocated, touched and
// given back to the system again, on every open.
const char* const kMemoryIndexes =
    "CREATE INDEX mem_file_info_child ON file_info (account_info_id, parent_directory_id, lower(file_name));"
    "CREATE INDEX mem_file_info_parent ON file_info (parent_directory_id);"
    "CREATE INDEX mem_cache_file_record ON cache_file (file_info_id, state);"
    "CREATE INDEX mem_cache_file_newest ON cache_file (file_info_id);"
    "CREATE INDEX mem_cache_file_state ON cache_file (state, priority);"
    "CREATE INDEX mem_cache_file_priority ON cache_file (priority);";

// Indexes of the disk file, for its one reader besides this program: the
// file-manager extension asks for the newest entry of a record and for the
// entries of a folder's children, for every item a folder shows. Without
// them each question scans the whole entry table (a folder of 10,000 files
// took seconds to decorate). Created where missing at every opening, so a
// file of an older version gets them too; readers of the tables only see
// faster answers.
const char* const kDiskIndexes =
    "CREATE INDEX IF NOT EXISTS disk_cache_file_record ON cache_file (file_info_id, update_counter);"
    "CREATE INDEX IF NOT EXISTS disk_file_info_parent ON file_info (parent_directory_id);";

constexpr std::size_t kMaxCachedStatements = 1024;

// Positions of the columns of file_info that a path component's key and
// answer are made of (checked against the table whenever the memory schema
// is made).
constexpr std::size_t kFileInfoAccountColumn = 1;
constexpr std::size_t kFileInfoNameColumn = 3;
constexpr std::size_t kFileInfoParentColumn = 5;
constexpr std::size_t kFileInfoFlagColumn = 4;
constexpr std::size_t kFileInfoRealIdColumn = 8;

// The resolution of one path component: every row of that name below the
// folder (names that differ only in letter case can all be there).
const char* const kChildQuery =
    "SELECT file_info_id, file_directory_flag, latest_real_file_id FROM file_info"
    " WHERE account_info_id = ? AND parent_directory_id = ? AND lower(file_name) = lower(?);";

bool isHiddenRealId(const std::string& realId) {
  return realId == kRealFileDeleted || realId == kRealFileWaitCompDel;
}

// Two column values of a row are the same value of the same type.
bool sameValue(sqlite3_value* a, sqlite3_value* b) {
  int type = sqlite3_value_type(a);
  if (type != sqlite3_value_type(b)) return false;
  switch (type) {
    case SQLITE_NULL: return true;
    case SQLITE_INTEGER: return sqlite3_value_int64(a) == sqlite3_value_int64(b);
    default: {
      int bytes = sqlite3_value_bytes(a);
      if (bytes != sqlite3_value_bytes(b)) return false;
      const void* x = sqlite3_value_blob(a);
      const void* y = sqlite3_value_blob(b);
      return bytes == 0 || (x && y && std::memcmp(x, y, static_cast<std::size_t>(bytes)) == 0);
    }
  }
}

bool hiddenValue(sqlite3_value* realId) {
  const unsigned char* text = sqlite3_value_text(realId);
  return text && isHiddenRealId(reinterpret_cast<const char*>(text));
}

// An update of file_info that leaves every column a path answer depends on
// as it was (a size, a time, a state; of the deleted mark only whether it
// hides the record counts): no answer can change.
bool pathColumnsUnchanged(sqlite3* db) {
  for (std::size_t column : {kFileInfoAccountColumn, kFileInfoNameColumn, kFileInfoParentColumn, kFileInfoFlagColumn,
                             kFileInfoRealIdColumn}) {
    sqlite3_value *before = nullptr, *after = nullptr;
    if (sqlite3_preupdate_old(db, static_cast<int>(column), &before) != SQLITE_OK ||
        sqlite3_preupdate_new(db, static_cast<int>(column), &after) != SQLITE_OK || !before || !after)
      return false;
    bool same = column == kFileInfoRealIdColumn ? hiddenValue(before) == hiddenValue(after) : sameValue(before, after);
    if (!same) return false;
  }
  return true;
}

// Copy order of syncDBs, with the text columns of each table (others are
// integers and are copied as read).
struct CopiedTable {
  const char* name;
  std::vector<const char*> textColumns;
};
const std::vector<CopiedTable>& copiedTables() {
  static const std::vector<CopiedTable> k = {
      {"sqlite_sequence", {"name"}},
      {"server_info_master", {"webdav_url", "notify_url"}},
      {"account_info",
       {"account_name", "password", "oem_id", "node_name", "root_dir", "display_name", "drive_letter",
        "show_deleted_flag"}},
      {"file_info",
       {"server_file_id", "file_name", "file_directory_flag", "cache_flag", "latest_real_file_id", "sharing_flag",
        "update_datetime"}},
      {"cache_file", {"real_file_id", "state", "ope_src", "option_text", "option_text2"}},
      {"pinned_tree", {"pinned_datetime"}},  // copied only when the file has it
  };
  return k;
}

bool isTextColumn(const CopiedTable& t, const char* column) {
  for (const char* c : t.textColumns)
    if (std::strcmp(c, column) == 0) return true;
  return false;
}

// The disk file is written in WAL mode with normal syncing: a write costs no
// fsync of its own (a checkpoint syncs), so the frequent state changes of
// the drive and the workers stay cheap, while a crash or power cut still
// leaves a consistent file (at most the newest writes are lost, which the
// next listing brings back). Readers of the file (the file-manager
// extension) need nothing else.
void tuneDiskConnection(sqlite3* db) {
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
}

// The store whose writes the calling thread defers (DeferDiskWrites).
thread_local const CSQLiteCom* tDeferring = nullptr;

bool isTransactionControl(const std::string& statement) {
  for (const char* word : {"BEGIN", "COMMIT", "ROLLBACK", "END", "SAVEPOINT", "RELEASE"}) {
    std::size_t n = std::strlen(word);
    if (statement.size() >= n && strncasecmp(statement.c_str(), word, n) == 0 &&
        (statement.size() == n || !std::isalpha(static_cast<unsigned char>(statement[n]))))
      return true;
  }
  return false;
}

std::int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void removeDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

void showOpenFailure() {
  // The message box of the windowed front; the store itself has no window,
  // so it goes to the log and to standard error.
  writeLog(LOG_STORE, "CSQLiteCom::openDB", "Error: %d", 1);
  std::fprintf(stderr, "Tarnhold@Disk: Error: %d\n", 1);
}

}  // namespace

// One SQLite connection and its prepared statements, cached per statement
// text. Used only while the database mutex is held.
struct CSQLiteCom::Connection {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements;

  ~Connection() { close(); }
  void clearStatements() {
    for (auto& [text, stmt] : statements) sqlite3_finalize(stmt);
    statements.clear();
  }
  void close() {
    clearStatements();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
  }
};

// ---- construction -----------------------------------------------------------

CSQLiteCom& CSQLiteCom::getInstance() {
  static CSQLiteCom instance;
  return instance;
}

CSQLiteCom::CSQLiteCom(const std::string& appDataDir)
    : mAppDataDir(appDataDir.empty() ? paths::appDataDir() : appDataDir) {
  while (mAppDataDir.size() > 1 && mAppDataDir.back() == '/') mAppDataDir.pop_back();
  // Made by openDB (and again before each move into it), not here: a store
  // that is only read leaves no folder behind.
  mErrorFilesDir = paths::documentsDir() + "/TarnholdDisk/ErrorFiles/";
  mDbMutex.setPath(NamedMutex::databaseLockPath(mAppDataDir));
}

CSQLiteCom::~CSQLiteCom() {
  waitClearDustRecord();
  closeDB();
}

void CSQLiteCom::setServerSettings(const StoreServerSettings& settings) { mServerSettings = settings; }
void CSQLiteCom::setTransferMonitor(ITransferMonitorQueue* queue) { mTransferMonitor.store(queue); }
void CSQLiteCom::clearTransferMonitor(ITransferMonitorQueue* queue) {
  mTransferMonitor.compare_exchange_strong(queue, nullptr);
}

std::string CSQLiteCom::dbDir() const { return mAppDataDir + "/localDB/"; }
std::string CSQLiteCom::dbPath() const { return dbDir() + "internaldb"; }
std::string CSQLiteCom::cacheDir() const { return mAppDataDir + "/cache/"; }
bool CSQLiteCom::isOpen() const { return mOpen.load(); }
sqlite3* CSQLiteCom::diskHandle() const { return mDisk ? mDisk->db : nullptr; }

std::string CSQLiteCom::storageWebdavUrl(bool useSSL) const {
  return std::string(useSSL ? "https://" : "http://") + mServerSettings.storageWebdavHost + "/";
}

// ---- executor ---------------------------------------------------------------

int CSQLiteCom::runStatement(Connection& conn, const std::string& statement, const SqlArgs& args,
                             ResultRows* results, const RowVisitor* visit) {
  if (!conn.db) return SQLITE_MISUSE;
  sqlite3_stmt* stmt = nullptr;
  auto it = conn.statements.find(statement);
  if (it != conn.statements.end()) {
    stmt = it->second;
  } else {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(conn.db, statement.c_str(), static_cast<int>(statement.size() + 1), &stmt, &tail);
    if (rc != SQLITE_OK || !stmt) {
      STORE_LOG(LOG_STORE, "::sqlite3_exec error : %s", sqlite3_errmsg(conn.db));
      STORE_LOG(LOG_STORE, "Query is [ %s ]", logStatement(statement, args).c_str());
      if (stmt) sqlite3_finalize(stmt);
      return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    }
    // Statement texts are fixed in this program; a caller that builds them
    // (lists of ids) must not make the cache grow without end.
    if (conn.statements.size() >= kMaxCachedStatements) conn.clearStatements();
    conn.statements.emplace(statement, stmt);
  }
  int count = sqlite3_bind_parameter_count(stmt);
  if (count != static_cast<int>(args.size())) {
    STORE_LOG(LOG_STORE, "::sqlite3_exec error : %d values for %d parameters", static_cast<int>(args.size()), count);
    STORE_LOG(LOG_STORE, "Query is [ %s ]", logStatement(statement, args).c_str());
    return SQLITE_RANGE;
  }
  for (int i = 0; i < count; ++i) {
    const SqlValue& v = args[static_cast<size_t>(i)];
    switch (v.kind()) {
      case SqlValue::Kind::Null: sqlite3_bind_null(stmt, i + 1); break;
      case SqlValue::Kind::Integer: sqlite3_bind_int64(stmt, i + 1, v.integer()); break;
      case SqlValue::Kind::Text:
        sqlite3_bind_text(stmt, i + 1, v.text().data(), static_cast<int>(v.text().size()), SQLITE_STATIC);
        break;
    }
  }
  int rc;
  int columns = sqlite3_column_count(stmt);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (visit) (*visit)(stmt);
    if (!results) continue;
    ResultRow row;
    for (int c = 0; c < columns; ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      row[sqlite3_column_name(stmt, c)] =
          text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, c)))
               : std::string();
    }
    results->push_back(std::move(row));
  }
  if (rc == SQLITE_DONE) rc = SQLITE_OK;
  if (rc != SQLITE_OK) {
    STORE_LOG(LOG_STORE, "::sqlite3_exec error : %s", sqlite3_errmsg(conn.db));
    STORE_LOG(LOG_STORE, "Query is [ %s ]", logStatement(statement, args).c_str());
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc & 0xff;
}

int CSQLiteCom::runScript(Connection& conn, const std::string& script) {
  if (!conn.db) return SQLITE_MISUSE;
  // Dropped tables invalidate the cached statements of this connection, and
  // the path cache's answers (a dropped table's rows reach no hook).
  conn.clearStatements();
  if (&conn == mMemory.get()) {
    mPathCache.clear();
    forgetAccountIds();
  }
  char* err = nullptr;
  int rc = sqlite3_exec(conn.db, script.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    STORE_LOG(LOG_STORE, "::sqlite3_exec error : %s", err ? err : sqlite3_errmsg(conn.db));
    STORE_LOG(LOG_STORE, "Query is [ %s ]", script.c_str());
  }
  sqlite3_free(err);
  return rc;
}

std::string CSQLiteCom::logStatement(const std::string& statement, const SqlArgs& args) const {
  std::string out;
  out.reserve(statement.size() + 16 * args.size());
  size_t next = 0;
  bool inQuote = false;
  for (char c : statement) {
    if (c == '\'') inQuote = !inQuote;
    if (c == '?' && !inQuote && next < args.size()) {
      out += args[next++].logText();
    } else {
      out += c;
    }
  }
  return maskPasswords(out);
}

void CSQLiteCom::postprocessRows(ResultRows& rows) {
  for (ResultRow& row : rows) {
    auto it = row.find("password");
    if (it != row.end()) it->second = unprotectText(it->second);
  }
}

int CSQLiteCom::execQuery(const std::string& statement, const SqlArgs& args, ResultRows* results,
                          bool memoryOnly) {
  return execLocked(statement, args, results, memoryOnly, false);
}

int CSQLiteCom::execQueryAtNextPriority(const std::string& statement, const SqlArgs& args) {
  return execLocked(statement, args, nullptr, false, true);
}

int CSQLiteCom::execInsert(const std::string& statement, const SqlArgs& args, std::int64_t& rowId) {
  rowId = 0;
  return execLocked(statement, args, nullptr, false, false, &rowId);
}

int CSQLiteCom::execLocked(const std::string& statement, const SqlArgs& given, ResultRows* results,
                           bool memoryOnly, bool atNextPriority, std::int64_t* insertedRowId) {
  SqlArgs withPriority;
  const SqlArgs* argsUsed = &given;
  int rc;
  bool onlyMem = true;
  bool startWriter = false;
  {
    // The memory database is this process's alone: the lock file, which
    // other programs (the file-manager extension) take around their reads
    // of the disk file, is held only while the disk database runs.
    mDbMutex.lockLocal();
    if (!mMemory || !mDisk) {
      rc = SQLITE_MISUSE;
    } else {
      rc = SQLITE_OK;
      if (atNextPriority) {
        ResultRows top;
        rc = runStatement(*mMemory, "SELECT IFNULL(MAX(priority), 0) + 1 AS next FROM cache_file;", {}, &top);
        if (rc == SQLITE_OK && given.empty()) rc = SQLITE_RANGE;
        if (rc == SQLITE_OK) {
          withPriority = given;
          withPriority.insert(withPriority.end() - 1, toInt64(top.empty() ? "1" : field(top.front(), "next")));
          argsUsed = &withPriority;
        }
      }
      const SqlArgs& args = *argsUsed;
      if (rc == SQLITE_OK) rc = runStatement(*mMemory, statement, args, results);
      if (insertedRowId && rc == SQLITE_OK && sqlite3_changes(mMemory->db) > 0)
        *insertedRowId = sqlite3_last_insert_rowid(mMemory->db);
      if (!results && rc == SQLITE_OK && !memoryOnly) {
        onlyMem = false;
        bool control = isTransactionControl(statement);
        if (tDeferring == this && !control) {
          const bool first = mDiskQueue.empty();
          if (first) mDiskQueueSince = steadyMillis();
          mDiskQueue.push_back({statement, args});
          startWriter = !mDiskWriter.joinable();
          if (first && !startWriter) wakeDiskWriter();
        } else {
          mDbMutex.lockFile();
          if (mDiskQueue.empty()) {
            rc = runStatement(*mDisk, statement, args, nullptr);
          } else if (control) {
            // The queue goes first, as a transaction of its own.
            bool queuedOk = true;
            writeQueuedLocked(nullptr, nullptr, queuedOk);
            rc = runStatement(*mDisk, statement, args, nullptr);
          } else {
            bool queuedOk = true;
            rc = writeQueuedLocked(&statement, &args, queuedOk);
          }
          mDbMutex.unlockFile();
        }
      }
    }
    if (startWriter) startDiskWriter();
    mDbMutex.unlockLocal();
  }
  logExecuted(statement, *argsUsed, onlyMem, rc);
  if (results && rc == SQLITE_OK) postprocessRows(*results);
  return rc;
}

void CSQLiteCom::logExecuted(const std::string& statement, const SqlArgs& args, bool onlyMem, int rc) {
  if (logEnabled(LOG_SQL))
    writeLog(LOG_SQL, "CSQLiteCom::execQuery", "OnlyMemDb=[%s]:[%s].", onlyMem ? "true" : "false",
             logStatement(statement, args).c_str());
  if (rc == SQLITE_MISUSE && !isOpen())
    STORE_LOG(LOG_STORE, "the store is closed: [%s].", logStatement(statement, args).c_str());
}

// ---- path cache ----------------------------------------------------------------

void CSQLiteCom::setPathCacheEnabled(bool enabled) {
  std::lock_guard<NamedMutex> guard(mDbMutex);
  mPathCache.setEnabled(enabled);
}

bool CSQLiteCom::watchMemoryDatabase(sqlite3* db) {
  mPathCache.clear();
  sqlite3_preupdate_hook(db, &CSQLiteCom::memoryPreUpdate, this);
  sqlite3_rollback_hook(db, &CSQLiteCom::memoryRollback, this);
  return true;
}

void CSQLiteCom::memoryPreUpdate(void* self, sqlite3* db, int op, const char*, const char* table, long long oldRowId,
                                 long long) {
  auto* store = static_cast<CSQLiteCom*>(self);
  if (std::strcmp(table, "account_info") == 0) store->forgetAccountIds();
  if (op == SQLITE_DELETE && std::strcmp(table, "file_info") == 0) store->mPreciseTimes.forget(oldRowId);
  if (std::strcmp(table, "file_info") != 0 || store->mPathCache.size() == 0) return;
  if (!store->mPathCacheUsable) {
    store->mPathCache.clear();
    return;
  }
  if (op == SQLITE_UPDATE && pathColumnsUnchanged(db)) return;
  using Reader = int (*)(sqlite3*, int, sqlite3_value**);
  auto forgetRow = [&](Reader read) {
    sqlite3_value *account = nullptr, *name = nullptr, *parent = nullptr;
    if (read(db, kFileInfoAccountColumn, &account) != SQLITE_OK || read(db, kFileInfoNameColumn, &name) != SQLITE_OK ||
        read(db, kFileInfoParentColumn, &parent) != SQLITE_OK || !account || !name || !parent) {
      // Not readable: nothing kept may be relied on any more.
      store->mPathCache.clear();
      return;
    }
    const unsigned char* text = sqlite3_value_text(name);
    std::string utf8 = text ? std::string(reinterpret_cast<const char*>(text),
                                          static_cast<std::size_t>(sqlite3_value_bytes(name)))
                            : std::string();
    store->mPathCache.forget(static_cast<AccountId>(sqlite3_value_int64(account)), sqlite3_value_int64(parent), utf8);
  };
  if (op != SQLITE_INSERT) forgetRow(&sqlite3_preupdate_old);
  if (op != SQLITE_DELETE) forgetRow(&sqlite3_preupdate_new);
}

void CSQLiteCom::memoryRollback(void* self) {
  // The changes undone reach no hook; answers taken from them meanwhile
  // (other threads read the memory database between the statements of a
  // transaction) would stay.
  static_cast<CSQLiteCom*>(self)->mPathCache.clear();
  static_cast<CSQLiteCom*>(self)->forgetAccountIds();
}

void CSQLiteCom::forgetAccountIds() {
  std::lock_guard<std::mutex> lock(mAccountIdsMutex);
  mAccountIds.clear();
  mDriveLetters.clear();
  ++mAccountIdsGeneration;
}

int CSQLiteCom::lookupChild(AccountId accountInfoId, FileInfoId parent, const std::wstring& component,
                            PathCache::Answer& answer) {
  const std::string name = toUtf8(component);
  const SqlArgs args{accountInfoId, parent, name};
  ResultRows rows;
  int rc;
  {
    // The answer is taken and kept under one hold of the mutex: a change
    // after it forgets it (the hook runs under the same mutex).
    mDbMutex.lockLocal();
    if (!mMemory) {
      rc = SQLITE_MISUSE;
    } else if (mPathCacheUsable && mPathCache.find(accountInfoId, parent, name, answer)) {
      mDbMutex.unlockLocal();
      return SQLITE_OK;
    } else {
      rc = runStatement(*mMemory, kChildQuery, args, &rows);
      if (rc == SQLITE_OK) {
        answer = PathCache::Answer{};
        if (!rows.empty()) {
          // A live row wins over a deleted one of the same name.
          const ResultRow* row = &rows.front();
          for (const ResultRow& r : rows)
            if (!isHiddenRealId(field(r, "latest_real_file_id"))) {
              row = &r;
              break;
            }
          answer.fileInfoId = toInt64(field(*row, "file_info_id"));
          answer.isDirectory = field(*row, "file_directory_flag") == "D";
          answer.hidden = isHiddenRealId(field(*row, "latest_real_file_id"));
        }
        if (mPathCacheUsable) mPathCache.put(accountInfoId, parent, name, answer);
      }
    }
    mDbMutex.unlockLocal();
  }
  logExecuted(kChildQuery, args, true, rc);
  return rc;
}

int CSQLiteCom::visitRows(const std::string& statement, const SqlArgs& args, const RowVisitor& visit) {
  int rc;
  {
    mDbMutex.lockLocal();
    rc = mMemory ? runStatement(*mMemory, statement, args, nullptr, &visit) : SQLITE_MISUSE;
    mDbMutex.unlockLocal();
  }
  logExecuted(statement, args, true, rc);
  return rc;
}

int CSQLiteCom::execQueryForOnlyDisk(const std::string& statement, const SqlArgs& args, ResultRows* results) {
  int rc;
  {
    std::lock_guard<NamedMutex> guard(mDbMutex);
    rc = mDisk ? runStatement(*mDisk, statement, args, results) : SQLITE_MISUSE;
  }
  if (logEnabled(LOG_SQL))
    writeLog(LOG_SQL, "CSQLiteCom::execQueryForOnlyDisk", "[%s].", logStatement(statement, args).c_str());
  if (results && rc == SQLITE_OK) postprocessRows(*results);
  return rc;
}

// ---- deferred disk writes ------------------------------------------------------

CSQLiteCom::DeferDiskWrites::DeferDiskWrites(CSQLiteCom& store) : mPrevious(tDeferring) { tDeferring = &store; }
CSQLiteCom::DeferDiskWrites::~DeferDiskWrites() { tDeferring = mPrevious; }

int CSQLiteCom::writeQueuedLocked(const std::string* statement, const SqlArgs* args, bool& queuedOk) {
  std::vector<QueuedWrite> queue;
  queue.swap(mDiskQueue);
  mDiskQueueSince = 0;
  queuedOk = true;
  // Inside a transaction a caller began (beginTransaction), its COMMIT ends
  // this one too.
  bool own = sqlite3_get_autocommit(mDisk->db) != 0 && runStatement(*mDisk, "BEGIN;", {}, nullptr) == SQLITE_OK;
  for (const QueuedWrite& w : queue)
    if (runStatement(*mDisk, w.statement, w.args, nullptr) != SQLITE_OK) queuedOk = false;
  int rc = statement ? runStatement(*mDisk, *statement, *args, nullptr) : SQLITE_OK;
  if (own) {
    int commit = runStatement(*mDisk, "COMMIT;", {}, nullptr);
    if (commit != SQLITE_OK) {
      runStatement(*mDisk, "ROLLBACK;", {}, nullptr);
      queuedOk = false;
      if (rc == SQLITE_OK) rc = commit;
    }
  }
  if (!queuedOk)
    STORE_LOG(LOG_STORE, "%d deferred writes did not all reach the disk database.", static_cast<int>(queue.size()));
  return rc;
}

bool CSQLiteCom::flushDiskWrites() {
  std::lock_guard<NamedMutex> guard(mDbMutex);
  if (mDiskQueue.empty()) return true;
  if (!mDisk) return false;
  bool queuedOk = true;
  writeQueuedLocked(nullptr, nullptr, queuedOk);
  return queuedOk;
}

// Held: the local part of mDbMutex (so that two first writes start one thread).
void CSQLiteCom::startDiskWriter() {
  {
    std::lock_guard<std::mutex> lock(mDiskWriterLock);
    mDiskWriterStop = false;
  }
  mDiskWriter = std::thread([this] { diskWriterLoop(); });
}

void CSQLiteCom::stopDiskWriter() {
  {
    std::lock_guard<std::mutex> lock(mDiskWriterLock);
    mDiskWriterStop = true;
  }
  mDiskWriterWake.notify_all();
  if (mDiskWriter.joinable()) mDiskWriter.join();
}

// Held: the local part of mDbMutex. Taken under mDiskWriterLock, so that
// a writer that just saw an empty queue is already waiting when told.
void CSQLiteCom::wakeDiskWriter() {
  std::lock_guard<std::mutex> lock(mDiskWriterLock);
  mDiskWriterWake.notify_all();
}

void CSQLiteCom::diskWriterLoop() {
  std::unique_lock<std::mutex> lock(mDiskWriterLock);
  while (!mDiskWriterStop) {
    // With nothing queued the thread sleeps until the first write of the
    // next batch wakes it (only the first: later ones of the batch cost no
    // wake-up), so an idle store never wakes it.
    std::int64_t since = mDiskQueueSince.load();
    if (since == 0) {
      mDiskWriterWake.wait(lock);
      continue;
    }
    std::int64_t wait = since + kDiskWriteDelayMs - steadyMillis();
    if (wait > 0) {
      mDiskWriterWake.wait_for(lock, std::chrono::milliseconds(wait));
      continue;
    }
    lock.unlock();
    flushDiskWrites();
    lock.lock();
  }
}

int CSQLiteCom::beginTransaction() { return execQuery("BEGIN"); }
int CSQLiteCom::commitTransaction() { return execQuery("COMMIT"); }
int CSQLiteCom::rollbackTransaction() { return execQuery("ROLLBACK"); }

// ---- opening ------------------------------------------------------------------

std::string CSQLiteCom::validateDiskDb() {
  ResultRows tables;
  if (runStatement(*mDisk, "SELECT * FROM sqlite_master Where type = 'table';", {}, &tables) != SQLITE_OK)
    return std::string("it cannot be read (") + sqlite3_errmsg(mDisk->db) + ")";
  if (tables.empty()) return "it holds no tables";
  // The seven tables of the schema, and the pinned trees once something was
  // pinned: a file without pins keeps exactly the shape that older versions
  // accept.
  std::size_t pins = 0;
  for (const ResultRow& t : tables) pins += field(t, "name") == kPinTable;
  if (tables.size() != 7 + pins || pins > 1)
    return "it holds " + std::to_string(tables.size()) + " tables instead of 7";
  ResultRows info;
  if (runStatement(*mDisk, "SELECT * FROM client_info;", {}, &info) != SQLITE_OK)
    return std::string("its version cannot be read (") + sqlite3_errmsg(mDisk->db) + ")";
  if (info.empty()) return "it has no version row";
  std::int64_t version = 0;
  if (!parseInt64(field(info.front(), "local_db_version"), version) || version != kLocalDbVersion)
    return "it is of version " + field(info.front(), "local_db_version") + ", not " +
           std::to_string(kLocalDbVersion);
  // Damaged pages of a table or index that the checks above do not touch
  // would only show when a later write fails, and what was written since
  // would be lost with the next start. The quick check reads every page
  // once (about a millisecond per megabyte).
  ResultRows check;
  if (runStatement(*mDisk, "PRAGMA quick_check(1);", {}, &check) != SQLITE_OK)
    return std::string("its pages cannot be checked (") + sqlite3_errmsg(mDisk->db) + ")";
  if (check.empty() || check.front().empty()) return "its pages cannot be checked";
  const std::string& verdict = check.front().begin()->second;
  if (verdict != "ok") {
    std::string shown = verdict;
    for (std::size_t nl; (nl = shown.find('\n')) != std::string::npos;) shown.replace(nl, 1, "; ");
    return "its pages are damaged (" + shown + ")";
  }
  return "";
}

// An unusable file is replaced as a whole (dropping the six tables would
// keep whatever else it holds, and a file that is not a database cannot be
// changed at all); the old one is kept aside, never deleted.
bool CSQLiteCom::replaceDiskFile(const std::string& reason) {
  std::string path = dbPath();
  std::lock_guard<NamedMutex> guard(mDbMutex);
  // Closing would play a write-ahead log into the damaged file: the log is
  // kept beside the copy instead, as it was found.
  if (mDisk && mDisk->db) sqlite3_db_config(mDisk->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  mDisk.reset();
  if (!setAsideDamagedFile(reason)) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  auto fresh = std::make_unique<Connection>();
  if (sqlite3_open_v2(path.c_str(), &fresh->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    mOpenFailure = "a new database " + path + " cannot be opened: " +
                   (fresh->db ? sqlite3_errmsg(fresh->db) : "out of memory");
    STORE_LOG(LOG_STORE, "%s.", mOpenFailure.c_str());
    return false;
  }
  tuneDiskConnection(fresh->db);
  mDisk = std::move(fresh);
  return true;
}

bool CSQLiteCom::createMemoryIndexes() {
  if (runScript(*mMemory, kMemoryIndexes) != SQLITE_OK) return false;
  // The pre-update hook reads file_info's columns by position.
  ResultRows columns;
  mPathCacheUsable =
      runStatement(*mMemory, "SELECT cid, name FROM pragma_table_info('file_info');", {}, &columns) == SQLITE_OK &&
      columns.size() > kFileInfoParentColumn && field(columns[kFileInfoAccountColumn], "name") == "account_info_id" &&
      field(columns[kFileInfoNameColumn], "name") == "file_name" &&
      field(columns[kFileInfoParentColumn], "name") == "parent_directory_id" &&
      columns.size() > kFileInfoRealIdColumn && field(columns[kFileInfoFlagColumn], "name") == "file_directory_flag" &&
      field(columns[kFileInfoRealIdColumn], "name") == "latest_real_file_id";
  if (!mPathCacheUsable) STORE_LOG(LOG_STORE, "file_info has other columns: path resolution goes without its cache.");
  return true;
}

bool CSQLiteCom::resetDatabases(const std::string& storageUrl) {
  // The disk file gets its tables and first rows in one transaction: another
  // reader of the file (the file manager's extension, a tool) sees either
  // nothing or the whole new database, never tables without their rows.
  bool ok = false;
  {
    std::lock_guard<NamedMutex> guard(mDbMutex);
    if (runScript(*mMemory, kSchemaScript) != SQLITE_OK || runScript(*mMemory, kPinTableDeclaration) != SQLITE_OK ||
        !createMemoryIndexes())
      return false;
    if (runScript(*mDisk, "BEGIN IMMEDIATE;") != SQLITE_OK) return false;
    ok = runScript(*mDisk, kSchemaScript) == SQLITE_OK && runScript(*mDisk, kDiskIndexes) == SQLITE_OK;
  }
  const char* insert = "INSERT INTO server_info_master (type, webdav_url, notify_url) VALUES ( ?, ?, ? );";
  ok = ok && execQueryForOnlyDisk("INSERT INTO client_info VALUES ( ? );", {kLocalDbVersion}) == SQLITE_OK &&
       execQuery(insert, {1, mServerSettings.nodeWebdavUrl, ""}) == SQLITE_OK &&
       execQuery(insert, {2, mServerSettings.sharedFolderWebdavUrl, ""}) == SQLITE_OK &&
       execQuery(insert, {3, storageUrl, mServerSettings.notifyUrl}) == SQLITE_OK;
  std::lock_guard<NamedMutex> guard(mDbMutex);
  ok = ok && runScript(*mDisk, "COMMIT;") == SQLITE_OK;
  if (!ok) runScript(*mDisk, "ROLLBACK;");
  return ok;
}

// The server rows follow the configuration: a corrected address in the ini
// takes effect at the next start, for every kind of account, as the storage
// row's scheme follows UseSSL.
bool CSQLiteCom::refreshServerRows(const std::string& storageUrl) {
  const char* update = "UPDATE server_info_master SET webdav_url = ?, notify_url = ? WHERE type = ?;";
  return execQuery(update, {mServerSettings.nodeWebdavUrl, "", 1}) == SQLITE_OK &&
         execQuery(update, {mServerSettings.sharedFolderWebdavUrl, "", 2}) == SQLITE_OK &&
         execQuery(update, {storageUrl, mServerSettings.notifyUrl, 3}) == SQLITE_OK;
}

void CSQLiteCom::failOpening(bool deleteFile) {
  showOpenFailure();
  std::lock_guard<NamedMutex> guard(mDbMutex);
  mOpen = false;
  mDisk.reset();
  mMemory.reset();
  // Only a file this opening made itself, which holds nothing of the
  // user's, is removed; any other stays for the next start to judge.
  if (deleteFile) {
    removeDatabaseFiles(dbPath());
  }
}

namespace {

// Whether the disk connection's last failure says that the file's content
// cannot be read (as opposed to memory, a full disk or permissions).
bool failedOnUnreadableFile(sqlite3* db) {
  int code = db ? (sqlite3_errcode(db) & 0xff) : SQLITE_OK;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR || code == SQLITE_FORMAT;
}

// Whether the last failure says nothing about the file's content: another
// program holds it, memory ran out, it may not be read. Such a file is
// left as it is and the opening fails.
bool failedForAnotherReason(sqlite3* db) {
  int code = db ? (sqlite3_errcode(db) & 0xff) : SQLITE_OK;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_NOMEM || code == SQLITE_PERM ||
         code == SQLITE_CANTOPEN || code == SQLITE_AUTH || code == SQLITE_READONLY;
}

// A reader that must leave no trace: without a write-ahead log beside it
// the file holds everything, and SQLite is told it will not change, so that
// it makes no shared-memory or log file of its own. (With a log, left by a
// program that ended without closing, the file is read with it.)
std::string traceFreeUri(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      uri += buf;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// The file read-only, as a URI (a second reader beside the disk connection).
std::string readOnlyUri(const std::string& path) {
  std::string uri = traceFreeUri(path);
  return uri.substr(0, uri.size() - std::strlen("?immutable=1")) + "?mode=ro";
}

}  // namespace

int CSQLiteCom::openConnections(const std::string& path, bool readOnly) {
  auto disk = std::make_unique<Connection>();
  auto memory = std::make_unique<Connection>();
  struct stat wal;
  bool immutable = readOnly && ::stat((path + "-wal").c_str(), &wal) != 0;
  int rcDisk = immutable ? sqlite3_open_v2(traceFreeUri(path).c_str(), &disk->db,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                         : sqlite3_open_v2(path.c_str(), &disk->db,
                                           readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                           nullptr);
  // URI names on the memory connection: syncDBs attaches the file by one.
  int rcMem = rcDisk == SQLITE_OK ? sqlite3_open_v2(":memory:", &memory->db,
                                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr)
                                  : SQLITE_ERROR;
  if (rcDisk != SQLITE_OK || rcMem != SQLITE_OK) {
    mOpenFailure = "the database " + path + " cannot be opened: " +
                   (disk->db ? sqlite3_errmsg(disk->db) : "out of memory");
    STORE_LOG(LOG_STORE, "%s.", mOpenFailure.c_str());
    return 2;
  }
  // WAL mode only once the file is known to be sound: the pragma writes
  // the header, and a file that is kept aside is kept as it was found.
  sqlite3_busy_timeout(disk->db, 10000);
  std::lock_guard<NamedMutex> guard(mDbMutex);
  watchMemoryDatabase(memory->db);
  mDisk = std::move(disk);
  mMemory = std::move(memory);
  mDiskAttachUri = immutable ? traceFreeUri(path) : readOnlyUri(path);
  mOpen = true;
  return 0;
}

int CSQLiteCom::openDB(bool useSSL) {
  if (mDisk) return 1;
  mDbMutex.setCreateFile(true);
  mOpenFailure.clear();
  mDamage.reset();
  {
    std::lock_guard<std::mutex> guard(mClearDustTimeLock);
    mRescueDir.clear();
  }
  for (const std::string& dir : {dbDir(), cacheDir()}) {
    if (paths::makeDirs(dir, 0700)) continue;
    std::string shown = dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
    mOpenFailure = "the folder " + shown + " cannot be created: " + std::strerror(errno);
    STORE_LOG(LOG_STORE, "%s.", mOpenFailure.c_str());
    return 2;
  }
  // Wanted only when a file has to go there; each move makes it again.
  paths::makeDirs(mErrorFilesDir, 0700);
  std::string path = dbPath();
  struct stat st;
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (!existed) {
    // Created here so that the file (and SQLite's journal, which copies its
    // mode) is private from the start.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  if (openConnections(path, false) != 0) {
    showOpenFailure();
    return 2;
  }
  std::string unusable;
  if (existed) {
    std::lock_guard<NamedMutex> guard(mDbMutex);
    unusable = st.st_size == 0 ? "it is empty (0 bytes)" : validateDiskDb();
    // A failure only makes the extension slower; the store works without.
    if (unusable.empty() && runScript(*mDisk, kDiskIndexes) != SQLITE_OK)
      STORE_LOG(LOG_STORE, "cannot add the indexes of %s.", path.c_str());
  }
  if (!unusable.empty() && st.st_size != 0 && failedForAnotherReason(mDisk->db)) {
    mOpenFailure = "the database " + path + " cannot be checked: " + unusable.substr(unusable.find('(') + 1);
    if (!mOpenFailure.empty() && mOpenFailure.back() == ')') mOpenFailure.pop_back();
    failOpening(false);
    return 2;
  }
  std::string storageUrl = storageWebdavUrl(useSSL);
  if (!existed || unusable.empty()) {
    std::lock_guard<NamedMutex> guard(mDbMutex);
    tuneDiskConnection(mDisk->db);
  }
  if (existed && unusable.empty()) {
    bool synced = syncDBs();
    if (synced && refreshServerRows(storageUrl)) {
      noteCacheIdAtOpen();
      noteCacheFileNamesAtOpen();
      return 0;
    }
    if (!failedOnUnreadableFile(mDisk ? mDisk->db : nullptr)) {
      mOpenFailure = "the database " + path + (synced ? " cannot be updated: " : " cannot be read into memory: ") +
                     (mDisk && mDisk->db ? sqlite3_errmsg(mDisk->db) : "closed");
      failOpening(false);
      return 2;
    }
    unusable = std::string(synced ? "it cannot be written (" : "its rows cannot be read (") +
               sqlite3_errmsg(mDisk->db) + ")";
  }
  if (existed) {
    STORE_LOG(LOG_STORE, "%s cannot be used: %s; it is kept aside and a new database is made.", path.c_str(),
              unusable.c_str());
  } else {
    STORE_LOG(LOG_STORE, "%s is missing; creating a new database.", path.c_str());
  }
  if ((existed && !replaceDiskFile(unusable)) || !resetDatabases(storageUrl)) {
    if (mOpenFailure.empty()) mOpenFailure = "a new database " + path + " cannot be written";
    // A file made by this opening is removed again; a damaged one that could
    // not be moved aside stays where it is. One that was moved aside is
    // told of, and the cache's files are saved all the same: the next start
    // finds no database and would take them for files nobody needs.
    if (mDamage) {
      mDamage->replaced = false;
      saveCacheFilesOfDamagedStore();
      writeDamageNotice();
      mOpenFailure += "; the damaged database was kept as " + mDamage->keptAs;
    }
    failOpening(!existed || mDamage.has_value());
    return 2;
  }
  mCacheIdAtOpen = 0;
  if (mDamage) {
    saveCacheFilesOfDamagedStore();
    writeDamageNotice();
  }
  noteCacheFileNamesAtOpen();
  return 0;
}

int CSQLiteCom::openDBReadOnly() {
  if (mDisk) return 1;
  mOpenFailure.clear();
  mDamage.reset();
  std::string path = dbPath();
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && st.st_size > 0) {
    mDbMutex.setCreateFile(false);
    if (openConnections(path, true) != 0) return 2;
    std::string unusable;
    {
      std::lock_guard<NamedMutex> guard(mDbMutex);
      unusable = validateDiskDb();
    }
    if (unusable.empty() && syncDBs()) return 0;
    bool unreadable = (!unusable.empty() && !failedForAnotherReason(mDisk->db)) || failedOnUnreadableFile(mDisk->db);
    if (unusable.empty()) unusable = std::string("its rows cannot be read (") + sqlite3_errmsg(mDisk->db) + ")";
    closeDB();
    if (!unreadable) {
      mOpenFailure = "the database " + path + " cannot be read: " + unusable;
      return 2;
    }
    mOpenFailure = unusable;
  } else if (exists) {
    mOpenFailure = "it is empty (0 bytes)";
  }
  // Nothing usable to read: the questions are answered from an empty store
  // that lives in memory only, so that no file or folder is made.
  mDbMutex.setPath("");
  if (openConnections(":memory:", false) != 0 || !resetDatabases(storageWebdavUrl(false))) {
    closeDB();
    return 2;
  }
  return mOpenFailure.empty() ? 3 : 4;
}

bool CSQLiteCom::syncDBs() {
  STORE_LOG(LOG_STORE, "START");
  std::lock_guard<NamedMutex> guard(mDbMutex);
  // The memory database's own indexes come after the copy: one sort each
  // instead of 100,000 insertions into them.
  if (!mDisk || !mMemory || runScript(*mMemory, kSchemaScript) != SQLITE_OK ||
      runScript(*mMemory, kPinTableDeclaration) != SQLITE_OK) {
    STORE_LOG(LOG_STORE, "return false");
    return false;
  }
  ResultRows pinTable;
  bool diskHasPins = runStatement(*mDisk, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?;",
                                  {kPinTable}, &pinTable) == SQLITE_OK &&
                     !pinTable.empty();
  // The memory connection reads the file itself (attached read-only), and
  // each table is copied by one INSERT ... SELECT inside SQLite: a row costs
  // no round trip through this code, which made a store of 100,000 records
  // take 0.65 s to open. The conversions are those of a row-by-row copy:
  // text columns as text (NULL as ''; server_file_id '' as NULL), every
  // other column as an integer.
  bool ok = runStatement(*mMemory, "ATTACH DATABASE ? AS disk;", {mDiskAttachUri}, nullptr) == SQLITE_OK;
  if (!ok) STORE_LOG(LOG_STORE, "::sqlite3_exec error : %s", sqlite3_errmsg(mMemory->db));
  ok = ok && runScript(*mMemory, "BEGIN") == SQLITE_OK;
  for (const CopiedTable& table : copiedTables()) {
    if (!ok) break;
    if (std::strcmp(table.name, kPinTable) == 0 && !diskHasPins) continue;
    ResultRows columns;
    if (runStatement(*mMemory, "SELECT name FROM pragma_table_info(?, 'disk');", {table.name}, &columns) != SQLITE_OK ||
        columns.empty()) {
      STORE_LOG(LOG_STORE, "::sqlite3_exec error : %s", sqlite3_errmsg(mMemory->db));
      ok = false;
      break;
    }
    std::string select;
    for (const ResultRow& c : columns) {
      const std::string& name = field(c, "name");
      std::string quoted = "\"" + name + "\"";  // a name of our own schema
      if (!select.empty()) select += ", ";
      if (name == "server_file_id")
        select += "NULLIF(IFNULL(CAST(" + quoted + " AS TEXT), ''), '')";
      else if (isTextColumn(table, name.c_str()))
        select += "IFNULL(CAST(" + quoted + " AS TEXT), '')";
      else
        select += "CAST(" + quoted + " AS INTEGER)";
    }
    std::string copy = std::string("INSERT INTO main.") + table.name + " SELECT " + select + " FROM disk." +
                       table.name + ";";
    if (runScript(*mMemory, copy) != SQLITE_OK) {
      STORE_LOG(LOG_STORE, "::sqlite3_exec error : %s", sqlite3_errmsg(mMemory->db));
      STORE_LOG(LOG_STORE, "Query is [ %s ]", copy.c_str());
      ok = false;
    }
  }
  ok = ok && createMemoryIndexes();
  if (ok) {
    ok = runScript(*mMemory, "COMMIT") == SQLITE_OK;
  } else {
    runScript(*mMemory, "ROLLBACK");
  }
  runScript(*mMemory, "DETACH DATABASE disk;");
  STORE_LOG(LOG_STORE, "return %s", ok ? "true" : "false");
  return ok;
}

void CSQLiteCom::noteCacheIdAtOpen() {
  ResultRows rows;
  if (execQuery("SELECT MAX(cache_file_id) AS max_id FROM cache_file;", {}, &rows) == SQLITE_OK && !rows.empty())
    mCacheIdAtOpen = toInt64(field(rows.front(), "max_id"));
  else
    mCacheIdAtOpen = 0;
}

// ---- closing -----------------------------------------------------------------

void CSQLiteCom::closeDB() {
  stopDiskWriter();
  {
    std::lock_guard<NamedMutex> guard(mDbMutex);
    if (mDisk && !mDiskQueue.empty()) {
      bool queuedOk = true;
      writeQueuedLocked(nullptr, nullptr, queuedOk);
    }
    mDiskQueue.clear();
    mDiskQueueSince = 0;
    mOpen = false;
    mDisk.reset();
    mMemory.reset();
    mPathCache.clear();
    mPathCacheUsable = false;
    forgetAccountIds();
    mCacheNamesAtOpen = -1;
  }
  wakeSignal(uploadSignal);
  wakeSignal(downloadSignal);
  wakeSignal(refreshSignal);
  // A clean-up pass under way (its own thread) finds every statement failing
  // now and ends: it is waited for, so that it never outlives the closing
  // (nor the program's main()).
  waitClearDustRecord();
}

std::uint64_t& CSQLiteCom::wakesOf(boost::condition_variable& signal) {
  if (&signal == &downloadSignal) return downloadWakes;
  if (&signal == &refreshSignal) return refreshWakes;
  return uploadWakes;
}

void CSQLiteCom::wakeSignal(boost::condition_variable& signal) {
  // signalLock is held only to count the wake; never across a statement.
  {
    boost::lock_guard<boost::mutex> guard(signalLock);
    ++wakesOf(signal);
  }
  signal.notify_all();
  if (CCacheEviction* eviction = CCacheEviction::active()) eviction->noteCacheActivity();
}

// ---- memory-only writes reaching the disk --------------------------------------

bool CSQLiteCom::flushFileInfo(FileInfoId fileInfoId) {
  ResultRows rows;
  if (execQuery("SELECT file_name, server_file_id, file_directory_flag, parent_directory_id,"
                " last_update_counter, latest_real_file_id, file_attributes, file_size, update_datetime"
                " FROM file_info WHERE file_info_id = ?;",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  return flushFileInfoRow(fileInfoId, rows.front());
}

bool CSQLiteCom::flushFileInfoRow(FileInfoId fileInfoId, const ResultRow& r) {
  SqlArgs args{field(r, "file_name")};
  std::string sql = "UPDATE file_info SET file_name = ?,";
  if (!field(r, "server_file_id").empty()) {
    sql += " server_file_id = ?,";
    args.emplace_back(field(r, "server_file_id"));
  }
  sql += " file_directory_flag = ?, parent_directory_id = ?, last_update_counter = ?, latest_real_file_id = ?,"
         " file_attributes = ?, file_size = ?, update_datetime = ? WHERE file_info_id = ?;";
  args.emplace_back(field(r, "file_directory_flag"));
  args.emplace_back(toInt64(field(r, "parent_directory_id")));
  args.emplace_back(toInt64(field(r, "last_update_counter")));
  args.emplace_back(field(r, "latest_real_file_id"));
  args.emplace_back(toInt64(field(r, "file_attributes")));
  args.emplace_back(toInt64(field(r, "file_size")));
  args.emplace_back(field(r, "update_datetime"));
  args.emplace_back(fileInfoId);
  return execQuery(sql, args) == SQLITE_OK;
}

// ---- helpers of storeinternal ----------------------------------------------------

namespace storeinternal {

bool parseInt64(const std::string& text, std::int64_t& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return false;
  value = v;
  return true;
}

bool parseUInt64(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  value = v;
  return true;
}

std::int64_t toInt64(const std::string& text) {
  std::int64_t v = 0;
  return parseInt64(text, v) ? v : 0;
}

namespace {

// Days from 1970-01-01 to the date (proleptic Gregorian calendar); a day
// beyond the month's end counts on into the next month, as timegm does.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::int64_t parseUtcDatetime(const std::string& text) { return parseUtcDatetime(text.c_str(), text.size()); }

std::int64_t parseUtcDatetime(const char* text, std::size_t size) {
  // The store writes every time as "YYYY-MM-DD HH:MM:SS": read directly (a
  // listing converts one per entry); anything else goes the general way.
  auto digits = [&](std::size_t at, std::size_t count, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned year, month, day, hour, minute, second;
  if (size >= 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
      text[16] == ':' && digits(0, 4, year) && digits(5, 2, month) && digits(8, 2, day) && digits(11, 2, hour) &&
      digits(14, 2, minute) && digits(17, 2, second) && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
      hour <= 23 && minute <= 59 && second <= 60)
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  struct tm tmv {};
  const std::string copy(text, size);  // strptime reads up to a terminating zero
  if (!strptime(copy.c_str(), "%Y-%m-%d %H:%M:%S", &tmv)) return 0;
  return static_cast<std::int64_t>(timegm(&tmv));
}

std::string formatUtcDatetime(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv {};
  gmtime_r(&t, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

}  // namespace storeinternal

}  // namespace tarnhold
