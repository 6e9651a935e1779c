#pragma once
// The extension's connection to the client's disk database.
//
// Read-only: the extension never writes and never creates the file. Every
// statement runs while the client's cross-process database mutex is held
// (the flock half of NamedMutex), as the client runs each of its own disk
// statements, so the two serialise statement by statement. The file is in
// WAL mode: a read-only connection sees every committed write, and needs
// no write access to the folder while the client has the -wal and -shm
// files open.
//
// The connection is opened on first use rather than at load: a file
// manager starts long before the client has made its database, and must
// not need a restart to show states once it has. A failed open is retried
// at most once a second. When the client replaced the file (a reset makes
// a new one), the connection follows it to the new file.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Types.h"
#include "platform/mutex/NamedMutex.h"

namespace tarnhold::shellext {

// One bound value of a statement: an integer or a text.
struct SqlArg {
  SqlArg(std::int64_t v) : isText(false), integer(v) {}  // NOLINT: implicit on purpose
  SqlArg(int v) : isText(false), integer(v) {}           // NOLINT
  SqlArg(std::string v) : isText(true), text(std::move(v)) {}  // NOLINT
  SqlArg(const char* v) : isText(true), text(v) {}             // NOLINT
  bool isText;
  std::int64_t integer = 0;
  std::string text;
};

class ShellExtDatabase {
 public:
  // dbPath: the client's internaldb; lockPath: its database lock file.
  ShellExtDatabase(std::string dbPath, std::string lockPath);
  ~ShellExtDatabase();
  ShellExtDatabase(const ShellExtDatabase&) = delete;
  ShellExtDatabase& operator=(const ShellExtDatabase&) = delete;

  // Runs one statement with its values bound, under the database mutex.
  // Returns SQLite's code (SQLITE_OK when every row was read); rows may be
  // null for a statement whose rows are not wanted. Thread-safe.
  int query(const std::string& sql, const std::vector<SqlArg>& args, std::vector<ResultRow>* rows);

  // Statements run so far (tests and the benchmark count database access).
  std::uint64_t statementCount() const;

 private:
  bool ensureOpen();  // with mMutex held
  void closeLocked();

  const std::string mDbPath;
  // Guards everything below; taken before the database mutex, never while
  // it is held.
  mutable std::mutex mMutex;
  NamedMutex mDbMutex;
  sqlite3* mDb = nullptr;
  ino_t mInode = 0;
  std::unordered_map<std::string, sqlite3_stmt*> mStatements;
  std::chrono::steady_clock::time_point mLastCheck{};
  std::uint64_t mCount = 0;
};

}  // namespace tarnhold::shellext
