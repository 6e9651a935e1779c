#pragma once
// The extension's side of an end-to-end test: the local service and the
// real client process with drive K mounted (the e2e harness), and the
// extension's own read-only view of the client's database, configured from
// the same folders the client uses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/mutex/NamedMutex.h"
#include "shellext/core/CStateLookup.h"
#include "shellext/core/ShellExtConfig.h"
#include "shellext/core/ShellExtDatabase.h"
#include "tests/e2e/E2eHarness.h"

namespace tarnhold::shellext::testing {

using namespace std::chrono_literals;

inline std::string runtimeDirOf(const e2e::E2eEnv& env) {
  // XDG_RUNTIME_DIR of the harness's environment, plus the program's folder.
  for (const std::string& e : env.environment())
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) return e.substr(16) + "/TarnholdDisk";
  return {};
}

inline ShellExtConfig configOf(const e2e::E2eEnv& env) {
  std::string mountPoint = env.mountPoint();
  return ShellExtConfig::forAppData(env.appData(), mountPoint.substr(0, mountPoint.rfind('/')), runtimeDirOf(env));
}

class ShellExtE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.start(2)) << env.error();
    config = configOf(env);
    db = std::make_unique<ShellExtDatabase>(config.dbPath, config.lockPath);
    lookup = std::make_unique<CStateLookup>(*db);
  }

  // Waits until the classes claiming the item are `expected`; the last
  // answer otherwise.
  unsigned waitForMask(const std::string& drivePath, unsigned attributes, unsigned expected,
                       std::chrono::milliseconds timeout = 30s) {
    unsigned got = 0;
    e2e::waitUntil([&] { return (got = lookup->overlaysOf(drivePath, attributes)) == expected; }, timeout);
    return got;
  }

  bool waitForRecord(const std::string& drivePath, std::chrono::milliseconds timeout = 30s) {
    FileInfoId id = 0;
    return e2e::waitUntil([&] { return lookup->recordOfPath(drivePath, id); }, timeout);
  }

  // Writes into the client's disk database as the client's own store does
  // (under its lock): for the one column the client has no caller for yet,
  // and for a pin, which this harness's client takes no command for. `sql`
  // changes exactly one row; its ? are bound to the texts in order.
  bool writeOneRow(const std::string& sql, const std::vector<std::string>& values, const char* before = nullptr) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(config.dbPath.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
    sqlite3_busy_timeout(h, 5000);
    NamedMutex lock(config.lockPath);
    lock.lock();
    bool ok = !before || sqlite3_exec(h, before, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    ok = ok && sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
      for (std::size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].c_str(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(h) == 1;
    }
    sqlite3_finalize(st);
    lock.unlock();
    sqlite3_close(h);
    return ok;
  }
  bool setSharingFlag(const std::string& fileName, const char* flag) {
    return writeOneRow("UPDATE file_info SET sharing_flag = ? WHERE file_name = ?;", {flag, fileName});
  }
  bool pin(FileInfoId id) {
    return writeOneRow("INSERT INTO pinned_tree VALUES ( ?, 1, datetime() );", {std::to_string(id)},
                       "CREATE TABLE IF NOT EXISTS pinned_tree (file_info_id INTEGER NOT NULL PRIMARY KEY,"
                       " account_info_id INTEGER NOT NULL, pinned_datetime TEXT NOT NULL);");
  }

  e2e::E2eEnv env;
  ShellExtConfig config;
  std::unique_ptr<ShellExtDatabase> db;
  std::unique_ptr<CStateLookup> lookup;
};

constexpr unsigned bit(int overlayClass) { return 1u << overlayClass; }

}  // namespace tarnhold::shellext::testing
