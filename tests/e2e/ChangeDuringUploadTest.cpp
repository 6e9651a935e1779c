// What happens to a file on the drive while its upload runs: a program
// that only reads it sends nothing more, one that writes it has the new
// content sent, also when the write keeps the size and the time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

// The state of the newest cache entry of the file `name`, from the disk database.
std::string entryState(const E2eEnv& env, const std::string& name) {
  std::string state;
  sqlite3* db = nullptr;
  std::string path = env.appData() + "/localDB/internaldb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT c.state FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
        " WHERE f.file_name = ? ORDER BY c.cache_file_id DESC LIMIT 1;";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) state = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return state;
}

// The number of versions the service keeps of the live item at path.
int versionsOf(E2eEnv& env, const std::string& path) {
  Json::Value st;
  if (!env.state(st)) return -1;
  for (const Json::Value& item : st["items"])
    if (item["path"].asString() == path && !item["deleted"].asBool()) return static_cast<int>(item["versions"].size());
  return 0;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Writes name on the drive with its PUT held for a while, and returns once
// the upload worker is inside that PUT.
void writeWithSlowPut(E2eEnv& env, const std::string& name, const std::string& content) {
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/" + name, 0, 1, -1, false, 3000), 200);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive(name), content));
  ASSERT_TRUE(waitUntil([&] { return env.clientLog().find("call PUT " + env.baseUrl() + "zovoda/webdav/" + name + ".") !=
                                     std::string::npos; },
                        20s));
}

// Waits until the file's entry is in sync (every upload it needed is done).
void waitSettled(E2eEnv& env, const std::string& name) {
  ASSERT_TRUE(waitUntil([&] { return entryState(env, name) == "N"; }, 40s)) << entryState(env, name);
}

TEST(E2eChangeDuringUpload, ReadingTheFileWhileItIsSentSendsItOnce) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  writeWithSlowPut(env, "read.txt", "only once\n");
  // Several programs open it read-only and read it while the PUT hangs.
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    EXPECT_EQ(E2eEnv::readFile(env.drive("read.txt"), &ok), "only once\n");
    EXPECT_TRUE(ok);
  }
  waitSettled(env, "read.txt");
  const std::string log = env.clientLog();
  EXPECT_EQ(countOf(log, "call PUT " + env.baseUrl() + "zovoda/webdav/read.txt."), 1);
  EXPECT_EQ(log.find("the file changed during the upload"), std::string::npos);
  EXPECT_EQ(versionsOf(env, "/read.txt"), 1);
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["read.txt"], "only once\n");
}

// rsync's habit: new content of the same size, then the old time set back.
TEST(E2eChangeDuringUpload, AWriteKeepingSizeAndTimeWhileTheFileIsSentSendsTheNewContent) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  writeWithSlowPut(env, "same.txt", "first text\n");
  struct stat before;
  ASSERT_EQ(stat(env.drive("same.txt").c_str(), &before), 0);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("same.txt"), "other text\n"));
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, env.drive("same.txt").c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(env.drive("same.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  waitSettled(env, "same.txt");
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["same.txt"], "other text\n");
}

}  // namespace
}  // namespace tarnhold::e2e
