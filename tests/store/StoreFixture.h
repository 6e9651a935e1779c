/*
 * Gives a test its own store, with the environment and log set before the store is constructed. A
 * test calls open() first, then fills the store through addAccount and create and inspects it
 * through query, value and diskQuery. History entries that the store enqueues collect in the
 * fixture's queue until take() empties it. Teardown detaches the queue and destroys the store
 * before the folder below both is deleted.
 */
#pragma once
// A store of its own in a temporary folder: HOME, the XDG folders and TMPDIR
// point below it, the log goes to a file there with every category on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/TextConv.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {

// Reaches the store's connections (fault injection in tests only).
class CSQLiteComTestAccess {
 public:
  static sqlite3* disk(CSQLiteCom& s);
  static void setCleanupRunning(CSQLiteCom& s, bool running) { s.mClearDustRunning = running; }
  static void onClearDustListed(CSQLiteCom& s, std::function<void()> f) { s.mClearDustListedForTest = std::move(f); }
};

// Collects what the store hands to the transfer monitor.
class RecordingQueue : public ITransferMonitorQueue {
 public:
  // Copies the entry under the lock; the original is freed when the unique_ptr parameter goes out
  // of scope.
  void enqueue(std::unique_ptr<HistoryEntry> entry) override {
    std::lock_guard<std::mutex> g(mutex);
    entries.push_back(*entry);
  }
  std::vector<HistoryEntry> take() {
    std::lock_guard<std::mutex> g(mutex);
    auto out = entries;
    entries.clear();
    return out;
  }
  std::mutex mutex;
  std::vector<HistoryEntry> entries;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/tarnhold-store-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    setenv("TARNHOLD_INI", (root + "/TarnholdDisk.ini").c_str(), 1);
    logPath = root + "/test.log";
    setLogFile(logPath);
    setLogMask(0xFFFFFFFFu);
    appData = root + "/data/Brantel/TarnholdDisk";
    store = std::make_unique<CSQLiteCom>();
    store->setTransferMonitor(&queue);
  }
  void TearDown() override {
    if (store) store->setTransferMonitor(nullptr);
    store.reset();
    setLogFile("");
    std::error_code ec;
    // The error_code overload doesn't throw, so a leftover file can't fail a test here.
    std::filesystem::remove_all(root, ec);
  }

  // A failed ASSERT_EQ returns from this helper only; the calling test carries on.
  void open(bool ssl = false) { ASSERT_EQ(0, store->openDB(ssl)); }
  // Waits for the dust cleanup first, so that it isn't still running when the database closes.
  void reopen(bool ssl = false) {
    store->waitClearDustRecord();
    store->closeDB();
    ASSERT_EQ(0, store->openDB(ssl));
  }

  // The letter also names the account: L'Q' gives "userQ" and "Disk Q". It is narrowed to char, so
  // use ASCII letters.
  AccountId addAccount(wchar_t letter, int type = 3, const std::string& password = "secret-pw") {
    AccountId id = 0;
    std::wstring display = std::wstring(L"Disk ") + letter;
    EXPECT_EQ(0, store->addAccount("user" + std::string(1, char(letter)), password, type, "oem", "node",
                                   "/home", display, 9, letter, id));
    return id;
  }
  FileInfoId create(wchar_t letter, const std::wstring& path, bool dir = false) {
    FileInfoId id = 0;
    EXPECT_EQ(0, store->createNewFile(letter, path, dir, id)) << toUtf8(path);
    return id;
  }
  ResultRows query(const std::string& sql, const SqlArgs& args = {}) {
    ResultRows rows;
    EXPECT_EQ(0, store->execQuery(sql, args, &rows)) << sql;
    return rows;
  }
  std::string value(const std::string& sql, const SqlArgs& args = {}) {
    auto rows = query(sql, args);
    return rows.empty() ? std::string("<none>") : rows.front().begin()->second;
  }
  // Reads the disk file directly, as another program would.
  ResultRows diskQuery(const std::string& sql) {
    ResultRows rows;
    EXPECT_EQ(0, store->execQueryForOnlyDisk(sql, {}, &rows)) << sql;
    return rows;
  }
  std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string log() { return readFile(logPath); }

  std::string root, logPath, appData;
  RecordingQueue queue;
  std::unique_ptr<CSQLiteCom> store;
};

std::string toUtf8Test(const std::wstring& w);

}  // namespace tarnhold
