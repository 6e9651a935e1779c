// Opening, validation and reset, the rebuild of the memory database, the
// executor, memory-only writes and passwords.
#include <sys/stat.h>

#include "common/IniFile.h"
#include "platform/protect/Protect.h"
#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

using Lifecycle = StoreTest;

// Masks off the file type bits, so a folder gives 0700 and not its full mode. The struct starts
// zeroed, so a path that cannot be read gives 0, which matches none of the modes expected below.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Takes the file byte for byte, so damaged databases can be compared too. A missing file reads as
// an empty string, which fails a comparison with expected content.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs SQL on the disk file with a connection of its own (another program).
void rawExec(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  // An ASSERT leaves only this helper; the calling test goes on. The callers close the store
  // first, so the statement works on a file that the store does not hold open.
  ASSERT_EQ(SQLITE_OK, sqlite3_open(dbPath.c_str(), &db));
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(SQLITE_OK, rc) << (err ? err : "") << " in " << sql;
  // sqlite3_exec allocates the message and the caller frees it; on success it is still null, which
  // sqlite3_free accepts.
  sqlite3_free(err);
  sqlite3_close(db);
}

// Reads one value from the disk file with a connection of its own.
std::string rawValue(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  // Stays the answer when the file cannot be opened, the statement fails or no row comes back.
  std::string out = "<none>";
  // Read-only, so a look at the file neither creates nor changes it, and it can be taken while the
  // store is open.
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // The statement has to be finalized before the close: sqlite3_close refuses a connection that
    // still has statements. Finalizing a null one does nothing.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

TEST_F(Lifecycle, FreshOpeningCreatesSchemaRowsAndPrivateFiles) {
  StoreServerSettings settings;
  // Set before the opening, because that is when the server rows are written.
  settings.storageWebdavHost = "127.0.0.1:8443";
  store->setServerSettings(settings);
  ASSERT_EQ(0, store->openDB(true));
  EXPECT_EQ(7u, diskQuery("SELECT * FROM sqlite_master WHERE type = 'table';").size());
  // Beyond the declared ones, the disk file has just the two indexes of the
  // file-manager extension's questions.
  auto indexes = diskQuery("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name;");
  // The condition on the sql column left out the indexes SQLite makes by itself for UNIQUE and
  // PRIMARY KEY, whose sql is NULL.
  ASSERT_EQ(2u, indexes.size());
  EXPECT_EQ("disk_cache_file_record", indexes[0]["name"]);
  EXPECT_EQ("disk_file_info_parent", indexes[1]["name"]);
  auto version = diskQuery("SELECT local_db_version FROM client_info;");
  ASSERT_EQ(1u, version.size());
  EXPECT_EQ("3", version[0]["local_db_version"]);
  auto rows = query("SELECT type, webdav_url, notify_url FROM server_info_master ORDER BY type;");
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("http://www.tarnhold.example:8080/", rows[0]["webdav_url"]);
  EXPECT_EQ("", rows[0]["notify_url"]);
  EXPECT_EQ("http://www.tarnhold.example/", rows[1]["webdav_url"]);
  // The host setting has no scheme. Opening with true puts https in front and a slash behind,
  // while the two rows above keep http.
  EXPECT_EQ("https://127.0.0.1:8443/", rows[2]["webdav_url"]);
  EXPECT_EQ("http://notify.tarnhold.example/", rows[2]["notify_url"]);
  EXPECT_EQ(0700u, modeOf(appData + "/localDB"));
  EXPECT_EQ(0700u, modeOf(appData + "/cache"));
  EXPECT_EQ(0600u, modeOf(store->dbPath()));
  // Opening a store that is already open answers 1, which tells it apart from the 0 of a real
  // opening.
  EXPECT_EQ(1, store->openDB(true));
}

// Missing indexes do not count as damage, unlike a missing table: they are added in place. The
// account still being there shows that the file was not reset.
TEST_F(Lifecycle, AFileWithoutTheReadersIndexesGetsThemAtOpeningAndKeepsItsRows) {
  ASSERT_EQ(0, store->openDB(false));
  addAccount(L'K');
  store->closeDB();
  rawExec(store->dbPath(), "DROP INDEX disk_cache_file_record; DROP INDEX disk_file_info_parent;");
  ASSERT_EQ(0, store->openDB(false));
  // In LIKE the underscore stands for any one character, so the pattern covers both index names.
  EXPECT_EQ(2u, diskQuery("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'disk_%';").size());
  EXPECT_EQ(1u, diskQuery("SELECT * FROM account_info;").size());
}

TEST_F(Lifecycle, ServerRowsComeFromIniSettings) {
  IniFile ini;
  ini.loadFromText(
      "[ServerInfo]\nNodeWebdavUrl=http://127.0.0.1:1/n\nSharedFolderWebdavUrl=http://127.0.0.1:2/\n"
      "StorageWebdavHost=127.0.0.1:3\nNotifyUrl=http://127.0.0.1:4/\n");
  store->setServerSettings(StoreServerSettings::fromIni(ini));
  open();
  auto rows = query("SELECT webdav_url, notify_url FROM server_info_master ORDER BY type;");
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("http://127.0.0.1:1/n/", rows[0]["webdav_url"]);
  EXPECT_EQ("http://127.0.0.1:2/", rows[1]["webdav_url"]);
  EXPECT_EQ("http://127.0.0.1:3/", rows[2]["webdav_url"]);
  EXPECT_EQ("http://127.0.0.1:4/", rows[2]["notify_url"]);
}

TEST_F(Lifecycle, ServerRowsFollowACorrectedIniAtTheNextOpening) {
  open();
  IniFile ini;
  ini.loadFromText(
      "[ServerInfo]\nNodeWebdavUrl=http://127.0.0.1:11/\nSharedFolderWebdavUrl=http://127.0.0.1:12/s/\n"
      "StorageWebdavHost=127.0.0.1:13\nNotifyUrl=http://127.0.0.1:14/\n");
  // The store is open here and has its rows from the first opening already. The new settings reach
  // them through the reopening, which has to rewrite rows that exist and not just fill in absent
  // ones.
  store->setServerSettings(StoreServerSettings::fromIni(ini));
  reopen(false);
  // Both copies are compared, since a change made in the memory database alone would be lost at
  // the next rebuild from disk.
  for (const auto& rows : {query("SELECT webdav_url, notify_url FROM server_info_master ORDER BY type;"),
                           diskQuery("SELECT webdav_url, notify_url FROM server_info_master ORDER BY type;")}) {
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("http://127.0.0.1:11/", rows[0].at("webdav_url"));
    EXPECT_EQ("", rows[0].at("notify_url"));
    EXPECT_EQ("http://127.0.0.1:12/s/", rows[1].at("webdav_url"));
    EXPECT_EQ("http://127.0.0.1:13/", rows[2].at("webdav_url"));
    EXPECT_EQ("http://127.0.0.1:14/", rows[2].at("notify_url"));
  }
}

// The scheme is not fixed when the file is created: the same row goes from http to https and back
// as the argument of each opening changes.
TEST_F(Lifecycle, UseSslChoosesSchemeAtEveryOpening) {
  open(false);
  EXPECT_EQ("http://webdav.tarnhold.example/", value("SELECT webdav_url FROM server_info_master WHERE type = 3;"));
  reopen(true);
  EXPECT_EQ("https://webdav.tarnhold.example/", value("SELECT webdav_url FROM server_info_master WHERE type = 3;"));
  EXPECT_EQ("https://webdav.tarnhold.example/",
            diskQuery("SELECT webdav_url FROM server_info_master WHERE type = 3;")[0]["webdav_url"]);
  reopen(false);
  EXPECT_EQ("http://webdav.tarnhold.example/", value("SELECT webdav_url FROM server_info_master WHERE type = 3;"));
}

// Each damage replaces the file: no accounts afterwards, the default rows
// back; the damaged file is kept as it was found, and the cache folder's
// files are saved under their records' names where the kept file tells.
struct Damage {
  // More than a label for the trace: the test also picks the expected name of the saved file by
  // it, so renaming a case means changing that condition too.
  const char* name;
  // Runs on the file of a closed store.
  std::function<void(const std::string& dbPath)> apply;
};

TEST_F(Lifecycle, DamagedFilesAreReset) {
  const std::vector<Damage> damages = {
      {"version 2", [](const std::string& p) { rawExec(p, "UPDATE client_info SET local_db_version = 2;"); }},
      {"no version row", [](const std::string& p) { rawExec(p, "DELETE FROM client_info;"); }},
      {"a table missing", [](const std::string& p) { rawExec(p, "DROP TABLE node_history;"); }},
      {"an extra table", [](const std::string& p) { rawExec(p, "CREATE TABLE extra (a INTEGER);"); }},
      {"not a database",
       [](const std::string& p) {
         std::ofstream(p, std::ios::trunc) << "this is not an SQLite database at all, just some text.............";
       }},
      {"truncated",
       [](const std::string& p) {
         // The 100-byte SQLite header survives the cut, so this file still looks like a database
         // at its start, unlike the plain text above.
         std::filesystem::resize_file(p, 1000);
       }},
      {"empty file", [](const std::string& p) { std::ofstream(p, std::ios::trunc); }},
  };
  std::size_t notices = 0;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // Opens in the first round only; each later round finds the store left open by the one before.
    if (!store->isOpen()) open();
    addAccount(L'K');
    FileInfoId file = create(L'K', L"\\report.txt");
    CacheFileId entry = 0;
    ASSERT_TRUE(store->createNewCache(file, &entry, ""));
    // Cache files are named by their entry id in decimal, directly in the cache folder. This one
    // stands for content that exists nowhere else and must outlive the reset.
    std::ofstream(store->cacheDir() + std::to_string(entry)) << "unsent";
    store->closeDB();
    d.apply(store->dbPath());
    // Read after the damage but before the opening, which replaces the file at this path.
    const std::string damaged = readAll(store->dbPath());
    ASSERT_EQ(0, store->openDB(false));
    const CSQLiteCom::DamageReport* report = store->damageReport();
    ASSERT_NE(nullptr, report);
    EXPECT_TRUE(readAll(report->keptAs) == damaged);
    EXPECT_EQ(1, report->savedFiles);
    EXPECT_EQ(0, report->unsavedFiles);
    // In these cases SQLite can still read the records, so the saved file gets its real name,
    // "report.txt". In the others the names are lost with the records and the file is saved under
    // its entry id.
    bool readable = std::string(d.name).rfind("version", 0) == 0 || d.name == std::string("no version row") ||
                    d.name == std::string("a table missing") || d.name == std::string("an extra table");
    std::string saved = report->savedFilesDir + (readable ? "report.txt" : std::to_string(entry));
    EXPECT_EQ("unsent", readAll(saved)) << saved;
    // Notices add up over the rounds, one for each reset, and the sound openings in between do not
    // clear them. The seven cases end with seven.
    EXPECT_EQ(++notices, store->damageNotices().size());
    EXPECT_NE(std::string::npos, store->damageNotices().back().find(report->keptAs));
    EXPECT_EQ(0u, query("SELECT * FROM account_info;").size());
    EXPECT_EQ(3u, query("SELECT * FROM server_info_master;").size());
    EXPECT_EQ(7u, diskQuery("SELECT * FROM sqlite_master WHERE type = 'table';").size());
    EXPECT_EQ("3", diskQuery("SELECT local_db_version FROM client_info;")[0]["local_db_version"]);
    // The reset store works.
    EXPECT_NE(0, addAccount(L'K'));
    store->closeDB();
    // The replacement file must itself pass validation, with the account just added still in it.
    ASSERT_EQ(0, store->openDB(false));
    EXPECT_EQ(nullptr, store->damageReport());  // a sound file: nothing to tell
    EXPECT_EQ(1u, query("SELECT * FROM account_info;").size());
    // Empties the records so that the next round can add the same drive letter and path again.
    store->execQuery("DELETE FROM file_info;");
    store->execQuery("DELETE FROM account_info;");
  }
  // A notice goes with its kept copy.
  std::string first = store->damageNotices().front();
  // The search text is 15 characters long, so the cut starts at the path, and the next line ends
  // it at the semicolon. For "It was kept as /x/y; more" that leaves "/x/y".
  std::string kept = first.substr(first.find("It was kept as ") + 15);
  kept = kept.substr(0, kept.find(';'));
  ASSERT_EQ(0, ::unlink(kept.c_str())) << kept;
  // The count drops without a reopening, so the list is checked against the kept copies when it is
  // asked for.
  EXPECT_EQ(notices - 1, store->damageNotices().size());
}

TEST_F(Lifecycle, AppDataFolderThatCannotBeMadeGives2) {
  // A regular file stands where a folder is needed, so making anything below it fails whatever
  // rights the user running the test has.
  std::ofstream(root + "/blocker") << "x";
  CSQLiteCom blocked(root + "/blocker/TarnholdDisk");
  EXPECT_EQ(2, blocked.openDB(false));
  EXPECT_FALSE(blocked.isOpen());
  ResultRows rows;
  EXPECT_NE(0, blocked.execQuery("SELECT 1;", {}, &rows));
}

TEST_F(Lifecycle, IdsContinueAfterRestartIdenticallyInBothDatabases) {
  open();
  AccountId k = addAccount(L'K');
  FileInfoId a = create(L'K', L"\\a.txt");
  CacheFileId c1 = 0;
  ASSERT_TRUE(store->createNewCache(a, &c1, ""));
  // Gaps: the highest ids were deleted before the restart.
  FileInfoId b = create(L'K', L"\\b.txt");
  CacheFileId c2 = 0;
  ASSERT_TRUE(store->createNewCache(b, &c2, ""));
  ASSERT_EQ(0, store->deleteLocalFile(b, false));
  ASSERT_TRUE(store->deleteLocalCacheFile(c2));
  reopen();
  FileInfoId c = create(L'K', L"\\c.txt");
  // Plain SQLite rowids continue from the highest one present, so after deleting b its id could be
  // given out again. The ids must go on past deleted ones, even though the memory database has
  // been rebuilt in between.
  EXPECT_GT(c, b);
  CacheFileId c3 = 0;
  ASSERT_TRUE(store->createNewCache(c, &c3, ""));
  EXPECT_GT(c3, c2);
  // The disk holds the same ids as the memory database.
  EXPECT_EQ(std::to_string(c), diskQuery("SELECT MAX(file_info_id) AS m FROM file_info;")[0]["m"]);
  EXPECT_EQ(std::to_string(c3), diskQuery("SELECT MAX(cache_file_id) AS m FROM cache_file;")[0]["m"]);
  EXPECT_EQ(std::to_string(k), value("SELECT account_info_id FROM account_info;"));
}

TEST_F(Lifecycle, TextValuesRoundTripThroughBothDatabases) {
  open();
  addAccount(L'K');
  // Quotes, semicolons and comment marks would break statements pasted together from text, percent
  // signs would break format strings, and the rest tests the conversion between wide text and
  // UTF-8.
  const std::vector<std::wstring> names = {
      L"it's", L"100%", L"%d%s%n", L"a''b", L"--;DROP TABLE file_info;", L"日本語のファイル.txt",
      L"emoji 😀.png", L"tab\there", L"?", L"quote\"d", L"semi;colon"};
  for (const auto& n : names) create(L'K', L"\\" + n);
  reopen();
  std::vector<StoreFindEntry> entries;
  ASSERT_TRUE(store->findFiles(L'K', L"\\", entries));
  std::set<std::wstring> found;
  for (const auto& e : entries) found.insert(e.fileName);
  for (const auto& n : names) {
    EXPECT_TRUE(found.count(n)) << toUtf8Test(n);
    FileInfoId id = 0;
    // Starts as true so that the check below shows that the look-up really set it.
    bool dir = true;
    EXPECT_EQ(0, store->getFileID(L'K', L"\\" + n, id, dir)) << toUtf8Test(n);
    EXPECT_FALSE(dir);
  }
  // With every name found above, equal counts mean that the listing holds nothing else.
  EXPECT_EQ(names.size(), entries.size());
}

TEST_F(Lifecycle, MemoryOnlyChangeIsLostUnlessAStateChangeFlushesIt) {
  open();
  addAccount(L'K');
  FileInfoId quiet = create(L'K', L"\\quiet.txt");
  FileInfoId queued = create(L'K', L"\\queued.txt");
  const std::int64_t t = 1300000000;  // 2011-03-13 07:06:40 UTC
  // Changes the memory database only. Both files get the same time, and only the second goes
  // through a state change afterwards.
  ASSERT_TRUE(store->setFileTime(t, quiet));
  ASSERT_TRUE(store->setFileTime(t, queued));
  EXPECT_EQ("2011-03-13 07:06:40", value("SELECT update_datetime FROM file_info WHERE file_info_id = ?;", {quiet}));
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(queued, &c, ""));
  ASSERT_TRUE(store->setOptionText(c, "", "http://x/queued.txt"));
  // This is what carries the earlier changes to disk: after the reopening both the time of the
  // file's record and the option text of the entry are still there.
  ASSERT_TRUE(store->setCacheFileState(c, State::U));
  reopen();
  EXPECT_NE("2011-03-13 07:06:40", value("SELECT update_datetime FROM file_info WHERE file_info_id = ?;", {quiet}));
  EXPECT_EQ("2011-03-13 07:06:40", value("SELECT update_datetime FROM file_info WHERE file_info_id = ?;", {queued}));
  EXPECT_EQ("http://x/queued.txt", value("SELECT option_text2 FROM cache_file WHERE cache_file_id = ?;", {c}));
  // A zero time changes nothing.
  ASSERT_TRUE(store->setFileTime(0, queued));
  EXPECT_EQ("2011-03-13 07:06:40", value("SELECT update_datetime FROM file_info WHERE file_info_id = ?;", {queued}));
}

TEST_F(Lifecycle, StatementLogShowsValuesAndMasksPasswords) {
  open();
  AccountId id = addAccount(L'K', 3, "Hunter2-pw");
  ASSERT_EQ(0, store->updateAccount(id, "userK", "Other-Pw9", "oem", "node", "/home", L"Disk K", 9, L'K'));
  create(L'K', L"\\it's.txt");
  std::string text = log();
  // Writes are logged with false, as they go to both databases, and reads with true, as the memory
  // database answers them.
  EXPECT_NE(std::string::npos, text.find("OnlyMemDb=[false]:[INSERT INTO file_info"));
  // Values are logged as SQL literals, so the quote in the name appears doubled.
  EXPECT_NE(std::string::npos, text.find("'it''s.txt'"));
  EXPECT_NE(std::string::npos, text.find("OnlyMemDb=[true]:[SELECT"));
  EXPECT_EQ(std::string::npos, text.find("Hunter2-pw"));
  EXPECT_EQ(std::string::npos, text.find("Other-Pw9"));
  // The protected form must stay out of the log as well, not just the clear text.
  EXPECT_EQ(std::string::npos, text.find(kProtectPrefix));
  EXPECT_NE(std::string::npos, text.find("'****'"));
}

TEST_F(Lifecycle, PasswordsAreStoredProtectedAndReadClear) {
  open();
  AccountId id = addAccount(L'K', 3, "Hunter2-pw");
  store->closeDB();
  EXPECT_EQ(std::string::npos, readFile(store->dbPath()).find("Hunter2-pw"));
  ASSERT_EQ(0, store->openDB(false));
  ResultRows rows;
  ASSERT_TRUE(store->getAccountList(-1, rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("Hunter2-pw", rows[0]["password"]);
  // Read past the store, which would hand the password back in clear.
  EXPECT_TRUE(isProtectedText(rawValue(store->dbPath(), "SELECT password FROM account_info;")));
  // A clear value written by an older program is accepted, and the next
  // update stores it protected.
  store->closeDB();
  rawExec(store->dbPath(), "UPDATE account_info SET password = 'old-clear';");
  ASSERT_EQ(0, store->openDB(false));
  std::string pw;
  std::wstring path;
  // The password comes with the path of any file of the account, so a file is created just to ask
  // for it.
  ASSERT_TRUE(store->getFilePath(create(L'K', L"\\x"), path, nullptr, nullptr, &pw));
  EXPECT_EQ("old-clear", pw);
  ASSERT_EQ(0, store->updateAccount(id, "userK", pw, "oem", "node", "/home", L"Disk K", 9, L'K'));
  EXPECT_TRUE(isProtectedText(rawValue(store->dbPath(), "SELECT password FROM account_info;")));
  ResultRows roots;
  ASSERT_TRUE(store->getStorageRoots("", roots));
  ASSERT_EQ(1u, roots.size());
  EXPECT_EQ("old-clear", roots[0]["password"]);
}

TEST_F(Lifecycle, DiskWriteFailureIsReportedAndTheNextOpeningRebuildsFromDisk) {
  open();
  addAccount(L'K');
  FileInfoId a = create(L'K', L"\\a.txt");
  // Makes writes on the disk connection fail while its reads go on. The memory database has a
  // connection of its own and is not affected.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(CSQLiteComTestAccess::disk(*store), "PRAGMA query_only = 1;", nullptr, nullptr,
                                    nullptr));
  EXPECT_FALSE(store->setFileName(L"b.txt", a));
  int rc = store->execQuery("UPDATE file_info SET file_size = 5 WHERE file_info_id = ?;", {a});
  EXPECT_NE(0, rc);
  // The memory database took the write; reads still work.
  EXPECT_EQ("b.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
  reopen();
  EXPECT_EQ("a.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
}

TEST_F(Lifecycle, TransactionsApplyToBothDatabases) {
  open();
  addAccount(L'K');
  FileInfoId a = create(L'K', L"\\a.txt");
  ASSERT_EQ(0, store->beginTransaction());
  ASSERT_TRUE(store->setFileName(L"rolled.txt", a));
  ASSERT_EQ(0, store->rollbackTransaction());
  EXPECT_EQ("a.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
  // Row 1, because a record with a lower id comes before a.txt. Asking the disk directly shows
  // that the rollback was not confined to memory.
  EXPECT_EQ("a.txt", diskQuery("SELECT file_name FROM file_info ORDER BY file_info_id;")[1]["file_name"]);
  ASSERT_EQ(0, store->beginTransaction());
  ASSERT_TRUE(store->setFileName(L"kept.txt", a));
  ASSERT_EQ(0, store->commitTransaction());
  // The memory database is built anew from the file, so the name found next proves that the commit
  // reached the disk.
  reopen();
  EXPECT_EQ("kept.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
}

TEST_F(Lifecycle, ClosedStoreFailsCleanlyAndClosingTwiceIsHarmless) {
  open();
  addAccount(L'K');
  store->closeDB();
  store->closeDB();
  FileInfoId id = 0;
  bool dir = false;
  // Each kind of call has its own way to fail on a closed store: -1 where a code is returned,
  // false where success is, and the default name "Disk" for the volume.
  EXPECT_EQ(-1, store->getFileID(L'K', L"\\", id, dir));
  EXPECT_EQ(-1, store->createNewFile(L'K', L"\\x", false, id));
  ResultRows rows;
  EXPECT_FALSE(store->getAccountList(-1, rows));
  std::wstring name;
  store->getVolumeName(L'K', name);
  EXPECT_EQ(L"Disk", name);
}

TEST_F(Lifecycle, ExecutorRefusesWrongNumberOfValues) {
  open();
  // One value for two placeholders. SQLite itself would run this with the second one as NULL, so
  // the executor has to compare the counts.
  EXPECT_NE(0, store->execQuery("SELECT ? AS a, ? AS b;", {1}));
  ResultRows rows;
  EXPECT_EQ(0, store->execQuery("SELECT ? AS a, ? AS b;", {1, "x"}, &rows));
  ASSERT_EQ(1u, rows.size());
  // Results come back as text, whatever type was bound.
  EXPECT_EQ("1", rows[0]["a"]);
  EXPECT_EQ("x", rows[0]["b"]);
  // 19 is SQLITE_CONSTRAINT: SQLite's own result code reaches the caller unchanged.
  EXPECT_EQ(19, store->execQuery("INSERT INTO client_info VALUES ( NULL );"));
}

}  // namespace
}  // namespace tarnhold
