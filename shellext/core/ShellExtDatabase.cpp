/*
 * Runs the extension's SQL over one connection that is opened when needed, and keeps prepared
 * statements for reuse. query() holds mMutex throughout: ensureOpen() confirms or replaces the
 * connection, the statement is found by its SQL text or prepared, then it is bound and stepped
 * under the file lock. Cached statements belong to the connection that prepared them, so
 * closeLocked() discards both together.
 */
#include "shellext/core/ShellExtDatabase.h"

#include <sys/stat.h>

namespace tarnhold::shellext {
namespace {

constexpr auto kRecheck = std::chrono::seconds(1);

}  // namespace

ShellExtDatabase::ShellExtDatabase(std::string dbPath, std::string lockPath)
    : mDbPath(std::move(dbPath)), mDbMutex(std::move(lockPath)) {}

ShellExtDatabase::~ShellExtDatabase() {
  std::lock_guard<std::mutex> lock(mMutex);
  closeLocked();
}

void ShellExtDatabase::closeLocked() {
  // Finalized before the close, because sqlite3_close_v2 keeps a connection alive while statements
  // remain on it.
  for (auto& [text, stmt] : mStatements) sqlite3_finalize(stmt);
  mStatements.clear();
  if (mDb) sqlite3_close_v2(mDb);
  mDb = nullptr;
  mInode = 0;
}

bool ShellExtDatabase::ensureOpen() {
  auto now = std::chrono::steady_clock::now();
  // Within a second of the last check no stat is made, so a replaced file can go unnoticed for
  // that long.
  if (mDb && now - mLastCheck < kRecheck) return true;
  // A zero mLastCheck means no attempt yet, so the first call is not held back.
  if (!mDb && mLastCheck != std::chrono::steady_clock::time_point{} && now - mLastCheck < kRecheck) return false;
  mLastCheck = now;
  struct stat st;
  if (::stat(mDbPath.c_str(), &st) != 0) {
    closeLocked();
    return false;
  }
  if (mDb && st.st_ino == mInode) return true;
  closeLocked();
  // No URI, no creation: the path names the client's file and nothing else.
  if (sqlite3_open_v2(mDbPath.c_str(), &mDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    closeLocked();
    return false;
  }
  sqlite3_busy_timeout(mDb, 5000);
  mInode = st.st_ino;
  return true;
}

int ShellExtDatabase::query(const std::string& sql, const std::vector<SqlArg>& args, std::vector<ResultRow>* rows) {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mCount;
  if (!ensureOpen()) return SQLITE_CANTOPEN;
  sqlite3_stmt* stmt = nullptr;
  auto it = mStatements.find(sql);
  if (it != mStatements.end()) {
    stmt = it->second;
  } else {
    int rc = sqlite3_prepare_v2(mDb, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    mStatements.emplace(sql, stmt);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const SqlArg& a = args[i];
    int idx = static_cast<int>(i + 1);
    if (a.isText) sqlite3_bind_text(stmt, idx, a.text.data(), static_cast<int>(a.text.size()), SQLITE_TRANSIENT);
    else sqlite3_bind_int64(stmt, idx, a.integer);
  }
  int rc;
  {
    // The flock half only: this process's other users of the lock (none in
    // a file manager) are kept apart by mMutex already.
    mDbMutex.lockFile();
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (!rows) continue;
      ResultRow row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // A NULL column becomes an empty string, so callers cannot tell the two apart.
        const unsigned char* t = sqlite3_column_text(stmt, c);
        row[sqlite3_column_name(stmt, c)] = t ? reinterpret_cast<const char*>(t) : "";
      }
      rows->push_back(std::move(row));
    }
    // Reset inside the lock: it ends the read transaction.
    sqlite3_reset(stmt);
    mDbMutex.unlockFile();
  }
  // A reset keeps bound values; clearing them stops a cached statement from carrying old arguments
  // into its next use.
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::uint64_t ShellExtDatabase::statementCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCount;
}

}  // namespace tarnhold::shellext
