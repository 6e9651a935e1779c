// End to end: the cache folder kept within its limit while programs read
// through more than fits, with nothing lost that exists only here.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kFileSize = 10 * kMiB;

#define START_CACHE_ENV(env, limitMB)                                       \
  E2eEnv env;                                                               \
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse"; \
  env.setCacheLimitMB(limitMB);                                             \
  ASSERT_TRUE(env.start()) << env.error()

// What the files of the cache folder take on disk.
std::uint64_t cacheBytes(const E2eEnv& env) {
  std::string dir = env.appData() + "/cache/";
  std::uint64_t total = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st;
      if (e->d_name[0] != '.' && stat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
    closedir(d);
  }
  return total;
}

// file name -> state of its newest cache entry, from the disk database.
std::map<std::string, std::string> entryStates(const E2eEnv& env) {
  std::map<std::string, std::string> states;
  sqlite3* db = nullptr;
  std::string path = env.appData() + "/localDB/internaldb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT f.file_name, c.state FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
        " WHERE c.cache_file_id = (SELECT MAX(cache_file_id) FROM cache_file WHERE file_info_id = f.file_info_id);";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        states[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return states;
}

std::string name(int i) { return "f" + std::to_string(100 + i) + ".bin"; }

void putFile(E2eEnv& env, int i) {
  std::string content = E2eEnv::pattern(kFileSize, 10 + i);
  ASSERT_EQ(env.op("upload", "/" + name(i), "", &content), 200);
}

void waitShown(E2eEnv& env, int i) {
  struct stat st;
  std::string path = env.drive(name(i));
  ASSERT_TRUE(waitUntil([&] { return stat(path.c_str(), &st) == 0 && st.st_size == (off_t)kFileSize; }, 30s))
      << name(i) << " did not show on the drive";
}

// Files of distinct content on the service, each visible on the drive (the
// client fetches a listed file at once, whether or not it is read).
void putFiles(E2eEnv& env, int count) {
  for (int i = 0; i < count; ++i) putFile(env, i);
  for (int i = 0; i < count; ++i) waitShown(env, i);
}

void expectReadsBack(E2eEnv& env, int i) {
  bool ok = false;
  std::string got = E2eEnv::readFile(env.drive(name(i)), &ok);
  ASSERT_TRUE(ok) << name(i);
  EXPECT_TRUE(got == E2eEnv::pattern(kFileSize, 10 + i)) << name(i) << " read back other bytes";
}

TEST(CacheEviction, ReadingThroughMoreThanTheLimitKeepsTheCacheWithinItAndEveryFileReadsBack) {
  START_CACHE_ENV(env, 50);
  putFiles(env, 20);
  for (int i = 0; i < 20; ++i) expectReadsBack(env, i);
  EXPECT_TRUE(waitUntil([&] { return cacheBytes(env) <= 50 * kMiB; }, 20s)) << cacheBytes(env);
  auto states = entryStates(env);
  int dropped = 0;
  for (int i = 0; i < 20; ++i) dropped += states[name(i)] == "W";
  EXPECT_GE(dropped, 15) << "dropped entries go back to 'nothing downloaded'";
  // A new mount has no kernel pages: the dropped files are fetched again.
  ASSERT_TRUE(env.stopClient());
  ASSERT_TRUE(env.startClient()) << env.error();
  for (int i = 0; i < 20; ++i) expectReadsBack(env, i);
  EXPECT_TRUE(waitUntil([&] { return cacheBytes(env) <= 50 * kMiB; }, 20s)) << cacheBytes(env);
}

TEST(CacheEviction, ContentNotYetOnTheServiceIsNeverDroppedAndLeavesTheLimitExceeded) {
  START_CACHE_ENV(env, 20);
  putFiles(env, 2);
  for (int i = 0; i < 2; ++i) expectReadsBack(env, i);  // 20 MB: at the limit
  // The upload is held up for a while (two attempts that hang until the
  // client gives them up): the file exists only in the cache.
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/local.bin", 0, 2, -1, false, 40000), 200);
  const std::string local = E2eEnv::pattern(30 * kMiB, 7);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("local.bin"), local));
  EXPECT_TRUE(waitUntil([&] { return env.clientLog().find("over its limit") != std::string::npos; }, 20s));
  // Both downloaded files went; the local one stays although still over.
  EXPECT_TRUE(waitUntil([&] { return cacheBytes(env) <= 31 * kMiB; }, 20s)) << cacheBytes(env);
  EXPECT_GE(cacheBytes(env), 30 * kMiB);
  bool ok = false;
  EXPECT_TRUE(E2eEnv::readFile(env.drive("local.bin"), &ok) == local);
  EXPECT_TRUE(ok);
  auto states = entryStates(env);
  EXPECT_EQ(states["local.bin"], "U") << "the checks above ran after the upload";
  EXPECT_EQ(states[name(0)], "W");
  EXPECT_EQ(states[name(1)], "W");
  // Once uploaded it may go too, and the cache comes back within the limit.
  EXPECT_TRUE(waitUntil([&] { return cacheBytes(env) <= 20 * kMiB; }, 120s)) << cacheBytes(env);
  // The pass writes that line just after its last unlink.
  EXPECT_TRUE(waitUntil([&] { return env.clientLog().find("back within its limit") != std::string::npos; }, 10s));
  Tree tree;
  ASSERT_TRUE(env.serviceTree(tree));
  EXPECT_TRUE(tree["local.bin"] == local);
}

// Removing files gives their cache space back without any limit: one
// removed after its upload, one removed while a program still had it open
// (freed after that program closed it).
TEST(CacheEviction, RemovedFilesGiveTheirSpaceBack) {
  START_CACHE_ENV(env, 0);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("leak.bin"), E2eEnv::pattern(20 * kMiB, 3)));
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("held.bin"), E2eEnv::pattern(10 * kMiB, 4)));
  ASSERT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  ASSERT_GE(cacheBytes(env), 30 * kMiB);
  int held = ::open(env.drive("held.bin").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::unlink(env.drive("leak.bin").c_str()), 0);
  ASSERT_EQ(::unlink(env.drive("held.bin").c_str()), 0);
  EXPECT_TRUE(waitUntil([&] { return cacheBytes(env) < 11 * kMiB; }, 30s)) << cacheBytes(env);
  char byte = 0;
  EXPECT_EQ(::pread(held, &byte, 1, 0), 1) << "the open file keeps its content";
  ::close(held);
  EXPECT_TRUE(waitUntil([&] { return cacheBytes(env) < kMiB; }, 90s)) << cacheBytes(env);
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
}

TEST(CacheEviction, RecencyOfOpensSurvivesARestart) {
  START_CACHE_ENV(env, 45);
  // Four only: a fifth would be fetched at once, and the limit reached
  // before the reads below.
  putFiles(env, 4);
  for (int i = 0; i < 4; ++i) expectReadsBack(env, i);  // 40 MB: within the limit
  // f100 is the oldest read; opening it again makes f101 the oldest.
  std::this_thread::sleep_for(50ms);
  expectReadsBack(env, 0);
  ASSERT_TRUE(env.stopClient());
  // The fifth comes while the client is away: the listing at its start
  // brings it, and its fetch is the first work after the restart.
  putFile(env, 4);
  ASSERT_TRUE(env.startClient()) << env.error();
  waitShown(env, 4);
  expectReadsBack(env, 4);  // 50 MB: one must go
  ASSERT_TRUE(waitUntil([&] { return cacheBytes(env) <= 45 * kMiB; }, 20s)) << cacheBytes(env);
  auto states = entryStates(env);
  EXPECT_EQ(states[name(1)], "W");
  EXPECT_EQ(states[name(0)], "N");
  EXPECT_EQ(states[name(2)], "N");
  EXPECT_EQ(states[name(3)], "N");
  EXPECT_EQ(states[name(4)], "N");
}

}  // namespace
}  // namespace tarnhold::e2e
