// Renames on the drive as the service sees them, files that lose their name
// while open, and work that starts the moment the drive appears.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The service's item at a path (live ones only), or a null value.
Json::Value itemAt(E2eEnv& env, const std::string& path) {
  Json::Value st;
  if (!env.state(st)) return Json::Value();
  for (const Json::Value& item : st["items"])
    if (item["path"].asString() == path && !item["deleted"].asBool()) return item;
  return Json::Value();
}

int binnedItems(E2eEnv& env) {
  Json::Value st;
  if (!env.state(st)) return -1;
  int n = 0;
  for (const Json::Value& item : st["items"]) n += item["deleted"].asBool() ? 1 : 0;
  return n;
}

TEST(E2eRenames, RenamesAreMovesOnTheServiceThatKeepTheFile) {
  START_ENV(env);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("Mixed.txt"), "first\n"));
  ASSERT_EQ(env.sh("mkdir \"" + env.drive("dir") + "\""), 0);
  ASSERT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value original = itemAt(env, "/Mixed.txt");
  ASSERT_FALSE(original.isNull());
  const Json::Value folder = itemAt(env, "/dir");
  ASSERT_FALSE(folder.isNull());

  // A rename, a move into a folder, a change of letter case only, of a file
  // and of a folder: each keeps the service's item (no new file, nothing binned).
  ASSERT_EQ(env.sh("mv \"" + env.drive("Mixed.txt") + "\" \"" + env.drive("renamed.txt") + "\" && mv \"" +
                   env.drive("renamed.txt") + "\" \"" + env.drive("dir/Mixed.txt") + "\" && mv \"" +
                   env.drive("dir/Mixed.txt") + "\" \"" + env.drive("dir/MIXED.txt") + "\" && mv -T \"" +
                   env.drive("dir") + "\" \"" + env.drive("DIR") + "\""),
            0);
  ASSERT_TRUE(waitUntil([&] { return !itemAt(env, "/DIR/MIXED.txt").isNull(); }, 20s));
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value moved = itemAt(env, "/DIR/MIXED.txt");
  EXPECT_EQ(moved["id"], original["id"]);
  EXPECT_EQ(moved["versions"], original["versions"]);
  EXPECT_EQ(itemAt(env, "/DIR")["id"], folder["id"]);
  EXPECT_EQ(binnedItems(env), 0);
  const std::string log = env.clientLog();
  EXPECT_EQ(log.find("call PUT " + env.baseUrl() + "zovoda/webdav/renamed.txt"), std::string::npos);
  EXPECT_EQ(log.find("call PUT " + env.baseUrl() + "zovoda/webdav/DIR/MIXED.txt"), std::string::npos);

  // Later listings of the folder (another device adds a file) keep the new case.
  const std::string other = "other\n";
  ASSERT_EQ(env.op("upload", "DIR/other.txt", "", &other), 200);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(env.drive("DIR/other.txt")); }, 20s));
  ASSERT_EQ(env.op("upload", "top.txt", "", &other), 200);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(env.drive("top.txt")); }, 20s));
  std::set<std::string> names, top;
  for (auto& e : fs::directory_iterator(env.drive("DIR"))) names.insert(e.path().filename());
  for (auto& e : fs::directory_iterator(env.mountPoint())) top.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"MIXED.txt", "other.txt"}));
  EXPECT_TRUE(top.count("DIR") == 1 && top.count("dir") == 0);

  // An editor's save (a new file renamed over the old one) still sends the
  // new content, as a new version of the same item.
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("DIR/.MIXED.txt.swp"), "second\n"));
  ASSERT_EQ(env.sh("mv -f \"" + env.drive("DIR/.MIXED.txt.swp") + "\" \"" + env.drive("DIR/MIXED.txt") + "\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value saved = itemAt(env, "/DIR/MIXED.txt");
  EXPECT_EQ(saved["id"], original["id"]);
  EXPECT_EQ(saved["versions"].size(), original["versions"].size() + 1);
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["DIR/MIXED.txt"], "second\n");
}

// The files of the cache folder whose content is `content`.
std::vector<std::string> cacheFilesHolding(const E2eEnv& env, const std::string& content) {
  std::vector<std::string> paths;
  for (auto& e : fs::directory_iterator(env.appData() + "/cache"))
    if (e.is_regular_file() && E2eEnv::readFile(e.path()) == content) paths.push_back(e.path());
  return paths;
}

// The count of the rows a query of the client's database answers.
int countRows(const E2eEnv& env, const std::string& sql, const std::string& text = "") {
  sqlite3* db = nullptr;
  int n = -1;
  std::string path = env.appData() + "/localDB/internaldb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      if (sqlite3_bind_parameter_count(st) > 0) sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      for (n = 0; sqlite3_step(st) == SQLITE_ROW;) ++n;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// A scratch file unlinked while open (tmpfile(), sqlite, compilers) lives on
// through its descriptor and then leaves no trace: nothing reaches the
// service, nothing stays in the listing or the cache. A save over a file
// that another program holds open is a new version of the same item, while
// the old descriptor goes on reading the old content.
TEST(E2eRenames, FilesThatLoseTheirNameWhileOpen) {
  START_ENV(env);
  const std::string scratch = E2eEnv::pattern(200000, 7);
  int fd = ::open(env.drive("scratch.dat").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, scratch.data(), 100000), 100000);
  ASSERT_EQ(::unlink(env.drive("scratch.dat").c_str()), 0);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 100000);
  ASSERT_EQ(::write(fd, scratch.data() + 100000, 100000), 100000);
  std::string back(scratch.size(), '\0');
  ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, scratch);
  ASSERT_EQ(::fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 200000);

  ASSERT_TRUE(E2eEnv::writeFile(env.drive("doc.txt"), "first version\n"));
  ASSERT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value original = itemAt(env, "/doc.txt");
  ASSERT_FALSE(original.isNull());
  int old = ::open(env.drive("doc.txt").c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  char c;
  ASSERT_EQ(::read(old, &c, 1), 1);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive(".doc.txt.swp"), "second\n"));
  ASSERT_EQ(env.sh("mv -f \"" + env.drive(".doc.txt.swp") + "\" \"" + env.drive("doc.txt") + "\""), 0);
  ASSERT_EQ(::fstat(old, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 14);
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  const Json::Value saved = itemAt(env, "/doc.txt");
  EXPECT_EQ(saved["id"], original["id"]);
  // A new version (a read through the drive while an upload runs may make
  // the worker send the file once more, as a further version).
  EXPECT_GT(saved["versions"].size(), original["versions"].size());
  std::string oldContent(14, '\0');
  ASSERT_EQ(::pread(old, oldContent.data(), oldContent.size(), 0), 14);
  EXPECT_EQ(oldContent, "first version\n");
  ::close(old);
  ::close(fd);

  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  // No record is left, and no entry of a record holds the scratch content:
  // the store's housekeeping pass frees such files of the cache folder, as
  // it does for every removed file that never reached the service.
  const char* records = "SELECT 1 FROM file_info WHERE file_name = 'scratch.dat' OR file_name LIKE '.fuse_hidden%';";
  EXPECT_TRUE(waitUntil([&] { return countRows(env, records) == 0; }, 20s));
  for (const std::string& path : cacheFilesHolding(env, scratch)) {
    std::string id = fs::path(path).filename();
    EXPECT_EQ(countRows(env,
                        "SELECT 1 FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
                        " WHERE c.option_text = ?1 OR c.cache_file_id = " +
                            std::to_string(std::atoll(id.c_str())) + ";",
                        path),
              0)
        << path;
  }
  Tree service, drive;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service, (Tree{{"doc.txt", "second\n"}}));
  ASSERT_TRUE(env.driveTree(drive));
  EXPECT_EQ(drive, service);
  EXPECT_EQ(binnedItems(env), 0);
  const std::string log = env.clientLog();
  for (const char* name : {"scratch.dat", ".fuse_hidden"})
    for (const char* method : {"PUT", "DELETE", "MOVE"}) {
      const std::string call = std::string("exec(): call ") + method + " " + env.baseUrl() + "zovoda/webdav/" + name;
      EXPECT_EQ(log.find(call), std::string::npos) << call;
    }
}

// A program that starts writing as soon as the drive appears (before the
// first listing of the root is in) loses nothing.
TEST(E2eRenames, AnUntarStartedAtOnceAfterTheMount) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  const std::string src = env.scratch("src");
  fs::create_directories(src + "/inc/sub");
  ASSERT_TRUE(E2eEnv::writeFile(src + "/inc/a.h", "a\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/inc/sub/b.h", "b\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/top.txt", "top\n"));
  ASSERT_EQ(env.sh("tar -cf \"" + env.scratch("t.tar") + "\" -C \"" + src + "\" ."), 0);
  ASSERT_TRUE(env.startService()) << env.error();
  for (int round = 0; round < 2; ++round) {
    // The listings of the root come in late: the drive is served before.
    ASSERT_EQ(env.fault("PROPFIND", "/zovoda/webdav/", 0, 3, -1, false, 3000), 200);
    ASSERT_TRUE(env.startClient()) << env.error();
    const std::string into = env.drive("x" + std::to_string(round));
    EXPECT_EQ(env.sh("mkdir \"" + into + "\" && tar -xf \"" + env.scratch("t.tar") + "\" -C \"" + into + "\""), 0)
        << round;
    EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
    ASSERT_TRUE(env.stopClient());
  }
}

}  // namespace
}  // namespace tarnhold::e2e
