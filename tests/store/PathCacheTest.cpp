// Path resolution from the store's path cache: every change of a record,
// whoever makes it and by whatever statement, shows in the next look-up, as
// it does without the cache.
#include <random>

#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

class PathCacheTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open();
    addAccount(L'K');
    FileInfoId root = 0;
    bool isDirectory = false;
    ASSERT_EQ(0, store->getFileID(L'K', L"\\", root, isDirectory));
  }
  // getFileID's result and record, as "rc:id" (id only when found).
  std::string resolve(const std::wstring& path) {
    FileInfoId id = 0;
    bool isDirectory = false;
    int rc = store->getFileID(L'K', path, id, isDirectory);
    return std::to_string(rc) + (rc == 0 ? ":" + std::to_string(id) + (isDirectory ? "D" : "F") : "");
  }
  // The same without the cache: what the statements say now.
  std::string resolveUncached(const std::wstring& path) {
    store->setPathCacheEnabled(false);
    std::string r = resolve(path);
    store->setPathCacheEnabled(true);
    return r;
  }
  FileInfoId make(const std::wstring& path, bool dir = false) {
    FileInfoId id = 0;
    EXPECT_EQ(0, store->createNewFile(L'K', path, dir, id)) << toUtf8(path);
    return id;
  }
};

TEST_F(PathCacheTest, ARenamedFolderResolvesItsChildrenUnderTheNewPathOnly) {
  make(L"\\a", true);
  make(L"\\a\\b", true);
  FileInfoId f = make(L"\\a\\b\\f.txt");
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\a\\b\\f.txt"));
  ASSERT_EQ(0, store->moveFile(L"\\a", L"\\z", L'K', false, 0));
  EXPECT_EQ("2", resolve(L"\\a\\b\\f.txt"));
  EXPECT_EQ("1", resolve(L"\\a"));
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\z\\b\\f.txt"));
  // Moved below another folder: the old parent no longer holds it.
  make(L"\\y", true);
  ASSERT_EQ(0, store->moveFile(L"\\z\\b", L"\\y\\b", L'K', false, 0));
  EXPECT_EQ("2", resolve(L"\\z\\b\\f.txt"));
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\y\\b\\f.txt"));
}

TEST_F(PathCacheTest, ADeletedNameIsGoneAndARecreatedOneIsFound) {
  FileInfoId f = make(L"\\f.txt");
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\f.txt"));
  EXPECT_EQ("1", resolve(L"\\missing.txt"));
  ASSERT_TRUE(store->deleteFile(f));
  EXPECT_EQ("1", resolve(L"\\f.txt"));
  // Created again (as a folder this time): a record of its own, found as such.
  FileInfoId again = make(L"\\f.txt", true);
  EXPECT_EQ("0:" + std::to_string(again) + "D", resolve(L"\\F.TXT"));
  // A name that was looked up while missing is found once it is made.
  FileInfoId late = make(L"\\missing.txt");
  EXPECT_EQ("0:" + std::to_string(late) + "F", resolve(L"\\missing.txt"));
  // Removed for good (a server delete completed).
  ASSERT_EQ(0, store->deleteLocalFile(late, false));
  EXPECT_EQ("1", resolve(L"\\missing.txt"));
}

TEST_F(PathCacheTest, ACaseOnlyRenameKeepsTheRecordUnderEveryCase) {
  FileInfoId f = make(L"\\abc.txt");
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\ABC.TXT"));
  ASSERT_EQ(0, store->moveFile(L"\\abc.txt", L"\\Abc.txt", L'K', false, 0));
  for (const wchar_t* p : {L"\\abc.txt", L"\\Abc.txt", L"\\ABC.TXT"})
    EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(p)) << toUtf8(p);
  EXPECT_EQ("Abc.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {f}));
}

TEST_F(PathCacheTest, WritesOfAnyStatementAndRolledBackOnesShowAtOnce) {
  FileInfoId f = make(L"\\a.txt");
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\a.txt"));
  // Any writer's statement, not only the store's own operations.
  ASSERT_EQ(0, store->execQuery("UPDATE file_info SET file_name = 'b.txt' WHERE file_info_id = ?;", {f}));
  EXPECT_EQ("1", resolve(L"\\a.txt"));
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\b.txt"));
  ASSERT_EQ(0, store->execQuery("UPDATE file_info SET latest_real_file_id = 'WaitCompDel' WHERE file_info_id = ?;",
                                {f}));
  EXPECT_EQ("1", resolve(L"\\b.txt"));
  ASSERT_EQ(0, store->execQuery("UPDATE file_info SET latest_real_file_id = 'V1' WHERE file_info_id = ?;", {f}));
  // A rename seen inside a transaction that is then undone.
  ASSERT_EQ(0, store->beginTransaction());
  ASSERT_EQ(0, store->execQuery("UPDATE file_info SET file_name = 'c.txt' WHERE file_info_id = ?;", {f}));
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\c.txt"));
  ASSERT_EQ(0, store->rollbackTransaction());
  EXPECT_EQ("1", resolve(L"\\c.txt"));
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\b.txt"));
  // Closing and opening again rebuilds the memory database.
  reopen();
  EXPECT_EQ("0:" + std::to_string(f) + "F", resolve(L"\\B.txt"));
}

TEST_F(PathCacheTest, NamesDifferingOnlyInCaseAnswerTheLiveOne) {
  FileInfoId folder = make(L"\\d", true);
  // The server may hold both; the deleted one was listed first.
  ASSERT_EQ(0, store->execQuery("INSERT INTO file_info (account_info_id, file_name, file_directory_flag,"
                                " parent_directory_id, cache_flag, last_update_counter, latest_real_file_id,"
                                " file_attributes, file_size, sharing_flag, synchronizing_flag, update_datetime)"
                                " SELECT account_info_id, 'X.txt', 'F', ?, 'A', 0, 'Deleted', 128, 0, 'D', 0,"
                                " datetime() FROM file_info WHERE file_info_id = ?;",
                                {folder, folder}));
  EXPECT_EQ("1", resolve(L"\\d\\x.txt"));
  FileInfoId live = make(L"\\d\\x.TXT");
  EXPECT_EQ("0:" + std::to_string(live) + "F", resolve(L"\\d\\X.txt"));
  ASSERT_TRUE(store->setDeleted(live));
  EXPECT_EQ("1", resolve(L"\\d\\x.txt"));
}

TEST_F(PathCacheTest, TheAccountOfADriveLetterFollowsEveryChangeOfTheAccounts) {
  AccountId k = store->getAccountInfoId(L'K');
  ASSERT_GT(k, 0);
  EXPECT_EQ(-1, store->getAccountInfoId(L'M'));
  // Another letter for the account, by the store's own operation.
  ASSERT_EQ(0, store->updateAccount(k, "userK", "pw", "oem", "node", "", L"K", 9, L'M'));
  EXPECT_EQ(k, store->getAccountInfoId(L'M'));
  EXPECT_EQ(-1, store->getAccountInfoId(L'K'));
  // By any statement, and undone with its transaction.
  ASSERT_EQ(0, store->beginTransaction());
  ASSERT_EQ(0, store->execQuery("UPDATE account_info SET drive_letter = 'N' WHERE account_info_id = ?;", {k}));
  EXPECT_EQ(k, store->getAccountInfoId(L'N'));
  ASSERT_EQ(0, store->rollbackTransaction());
  EXPECT_EQ(-1, store->getAccountInfoId(L'N'));
  EXPECT_EQ(k, store->getAccountInfoId(L'M'));
  // A deleted account has no letter; a new one takes it.
  ASSERT_TRUE(store->deleteAccount(k));
  EXPECT_EQ(-1, store->getAccountInfoId(L'M'));
  AccountId again = addAccount(L'M');
  EXPECT_NE(k, again);
  EXPECT_EQ(again, store->getAccountInfoId(L'M'));
  reopen();
  EXPECT_EQ(again, store->getAccountInfoId(L'M'));
}

// Random renames, moves, deletes and creates of a small tree; after each
// step every path (in other letter cases too) resolves as the statements
// alone resolve it.
TEST_F(PathCacheTest, RandomChangesNeverLeaveAStaleAnswer) {
  std::mt19937 random(20261221);
  const std::vector<std::wstring> names = {L"a", L"B", L"c.txt", L"A", L"d"};
  std::vector<std::wstring> paths;
  auto pick = [&](const std::vector<std::wstring>& v) { return v[random() % v.size()]; };
  auto allPaths = [&] {
    std::vector<std::wstring> out{L"\\"};
    for (const auto& n1 : names) {
      out.push_back(L"\\" + n1);
      for (const auto& n2 : names) out.push_back(L"\\" + n1 + L"\\" + n2);
    }
    return out;
  };
  paths = allPaths();
  for (int step = 0; step < 300; ++step) {
    std::wstring from = pick(paths), to = pick(paths);
    FileInfoId id = 0;
    switch (random() % 6) {
      case 0: store->createNewFile(L'K', from, random() % 2 == 0, id); break;
      case 1: store->moveFile(from, to, L'K', random() % 2 == 0, 0); break;
      case 2: {
        bool isDirectory = false;
        if (store->getFileID(L'K', from, id, isDirectory) == 0 && from != L"\\") store->deleteTree(L"K:" + from);
        break;
      }
      case 3: {
        bool isDirectory = false;
        if (store->getFileID(L'K', from, id, isDirectory) == 0 && from != L"\\")
          store->deleteLocalFile(id, false);
        break;
      }
      case 4: {
        // A write of columns no path answer depends on (the drive's
        // close) keeps the answers; one of the kind changes them.
        bool isDirectory = false;
        if (store->getFileID(L'K', from, id, isDirectory) == 0 && from != L"\\") {
          const char* sql = random() % 2 ? "UPDATE file_info SET file_size = file_size + 1,"
                                           " update_datetime = datetime() WHERE file_info_id = ?;"
                                         : "UPDATE file_info SET file_directory_flag ="
                                           " CASE file_directory_flag WHEN 'D' THEN 'F' ELSE 'D' END"
                                           " WHERE file_info_id = ?;";
          store->execQuery(sql, {id});
        }
        break;
      }
      case 5: {
        // Hidden and shown again, by its deleted mark.
        bool isDirectory = false;
        if (store->getFileID(L'K', from, id, isDirectory) == 0 && from != L"\\")
          store->execQuery("UPDATE file_info SET latest_real_file_id = ? WHERE file_info_id = ?;",
                           {random() % 2 ? "Deleted" : "V2", id});
        break;
      }
    }
    for (const auto& p : paths) {
      std::wstring upper = p;
      for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
      for (const auto& q : {p, upper}) ASSERT_EQ(resolveUncached(q), resolve(q)) << "step " << step << " " << toUtf8(q);
    }
  }
}

}  // namespace
}  // namespace tarnhold
