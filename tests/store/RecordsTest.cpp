// Accounts and file records: look-ups, resolution, creating, moving,
// deleting, listings, URLs, quota figures and sharing marks.
#include <limits>
#include <map>

#include "platform/shellnotify/ShellNotify.h"
#include "store/StoreInternal.h"
#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

// Opens a store with one account on drive K for each test. The helpers read file_info and
// cache_file rows directly by SQL, so a test can compare what a store call returned with the rows
// it left behind.
class Records : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open();
    k = addAccount(L'K');
    // Set-up comes first and the clearing last, so that a test counting notices sees only those of
    // its own calls.
    clearRecentShellNotices();
  }
  std::string col(const std::string& column, FileInfoId id) {
    return value("SELECT " + column + " FROM file_info WHERE file_info_id = ?;", {id});
  }
  // The newest entry of a record: its state and option texts.
  ResultRow newestEntry(FileInfoId id) {
    // The newest entry is the one with the highest cache_file_id. A record without entries gives
    // an empty row, so a check of its state fails instead of reading from an empty result.
    auto rows = query("SELECT * FROM cache_file WHERE file_info_id = ? ORDER BY cache_file_id DESC LIMIT 1;", {id});
    return rows.empty() ? ResultRow{} : rows.front();
  }
  AccountId k = 0;
};

// Stored times are read as the C library reads them, for the texts the
// store writes and for the odd ones it may find in an older file.
TEST(StoreTimes, ReadAsStrptimeAndTimegmRead) {
  // The reference gives 0 for text that strptime refuses, the same number as the epoch itself, so
  // a refused text and 1970-01-01 00:00:00 cannot be told apart by the result.
  auto reference = [](const std::string& text) -> std::int64_t {
    // The zeroed struct matters because strptime sets only the fields named in the format.
    struct tm tmv {};
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tmv)) return 0;
    return static_cast<std::int64_t>(timegm(&tmv));
  };
  // The odd texts pin down lenient reading: strptime ignores what follows the seconds, so ".123"
  // changes nothing, and timegm carries overflow, so 2011-02-31 becomes 3 March and 23:59:60
  // becomes midnight of the next day. Month 13, month 00 and a date without a time are refused and
  // read as 0.
  for (const char* text : {"1970-01-01 00:00:00", "2026-12-21 08:00:00", "2000-02-29 23:59:59", "1900-03-01 00:00:00",
                           "2100-02-28 12:00:00", "2011-02-31 10:00:00", "2024-12-31 23:59:60", "1969-12-31 23:59:59",
                           "9999-12-31 23:59:59", "2026-12-21 08:00:00.123", "2026-1-2 3:04:05", " 2026-12-21 08:00:00",
                           "2026-13-01 00:00:00", "2026-00-10 00:00:00", "2026-12-21", "", "garbage"})
    EXPECT_EQ(storeinternal::parseUtcDatetime(text), reference(text)) << text;
  // Round trip from about 1890 to about 2169. The extra 3671 seconds are 1 hour, 1 minute and 11
  // seconds, so each step shifts the time of day as well as the date, and negative times are
  // covered too.
  for (std::int64_t t = -86400LL * 365 * 80; t < 86400LL * 365 * 200; t += 86400LL * 37 + 3671)
    ASSERT_EQ(storeinternal::parseUtcDatetime(storeinternal::formatUtcDatetime(t)), t) << t;
}

// addAccount and updateAccount answer 1 for a clash with another account and -1 for a bad drive
// letter. A refused call must leave no trace: the later checks on letters, names and root records
// count only K and L.
TEST_F(Records, AccountDuplicatesAndLookUps) {
  AccountId id = 0;
  // Same display name, same drive letter, same name+oem+node: each a duplicate.
  EXPECT_EQ(1, store->addAccount("other", "p", 3, "oem", "node", "/", L"Disk K", 9, L'L', id));
  // The display name is new here, so only the letter K can cause the refusal.
  EXPECT_EQ(1, store->addAccount("other", "p", 3, "oem", "node", "/", L"Other", 9, L'K', id));
  // Letter and display name are both free here; the clash is the name userK together with the same
  // oem and node.
  EXPECT_EQ(1, store->addAccount("userK", "p", 3, "oem", "node", "/", L"Other", 9, L'L', id));
  // A lower-case letter is an error in itself. It is not folded to K, which would have given 1 for
  // a duplicate.
  EXPECT_EQ(-1, store->addAccount("bad", "p", 3, "oem", "node", "/", L"Bad", 9, L'k', id));
  AccountId l = addAccount(L'L', 1);
  EXPECT_EQ(1, store->setDisplayName(l, L"Disk K"));
  EXPECT_EQ(0, store->setDisplayName(l, L"ノード"));
  std::wstring name;
  store->getVolumeName(L'L', name);
  EXPECT_EQ(L"ノード", name);
  // A letter without an account still gets a usable volume name, the plain "Disk".
  store->getVolumeName(L'Q', name);
  EXPECT_EQ(L"Disk", name);
  // The update would give L the display name of K, so it is refused. The account keeps the name
  // set before.
  EXPECT_EQ(1, store->updateAccount(l, "userL", "p", "oem", "node", "/", L"Disk K", 9, L'L'));
  // One bit per letter, counted from A: K is bit 10 and L is bit 11, so the mask is 1024 + 2048 =
  // 3072.
  EXPECT_EQ((1 << ('K' - 'A')) | (1 << ('L' - 'A')), store->getUsedDriveLetters());
  EXPECT_EQ(k, store->getAccountInfoId(L'K'));
  EXPECT_EQ(-1, store->getAccountInfoId(L'Z'));
  ResultRows rows;
  ASSERT_TRUE(store->getAccountByDriveLetter(L'L', rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("1", rows[0]["type"]);
  EXPECT_EQ("E", rows[0]["show_deleted_flag"]);
  EXPECT_EQ("secret-pw", rows[0]["password"]);
  std::string account;
  EXPECT_TRUE(store->getAccountName(l, account));
  EXPECT_EQ("userL", account);
  EXPECT_FALSE(store->getAccountName(999, account));
  // The root record of each account.
  ResultRows roots;
  // Two roots, one for each account that was really added; the refused addAccount calls made none.
  ASSERT_TRUE(store->getRootList(roots));
  EXPECT_EQ(2u, roots.size());
}

// The result code tells how far the path resolved: 0 is found, 1 means only the last part is
// missing, 2 means the folder above it is missing or is not a folder, and -1 means the drive has
// no account. Callers need the difference between 1 and 2 to know whether the name could be
// created there.
TEST_F(Records, GetFileIdResolution) {
  create(L'K', L"\\Docs", true);
  create(L'K', L"\\Docs\\Report.TXT");
  struct Case {
    const wchar_t* path;
    int rc;
    bool isDir;
  } cases[] = {
      {L"\\", 0, true},
      {L"\\docs", 0, true},
      {L"\\DOCS\\", 0, true},
      {L"\\docs\\report.txt", 0, false},
      {L"\\Docs\\REPORT.txt", 0, false},
      {L"\\docs\\missing.txt", 1, false},
      {L"\\missing\\b", 2, false},
      {L"\\docs\\report.txt\\below", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8Test(c.path));
    FileInfoId id = 0;
    bool dir = false;
    EXPECT_EQ(c.rc, store->getFileID(L'K', c.path, id, dir));
    // The directory flag has a meaning only for a path that was found; in the other rows isDir is
    // just a filler.
    if (c.rc == 0) {
      EXPECT_EQ(c.isDir, dir);
    }
  }
  FileInfoId id = 0;
  bool dir = false;
  EXPECT_EQ(-1, store->getFileID(L'Q', L"\\", id, dir));
}

// The server may hold names that differ only in case: both are stored and
// listed; the drive resolves the name to the live one.
TEST_F(Records, ServerNamesDifferingOnlyInCase) {
  FileInfoId root = 0;
  bool dir = false;
  ASSERT_EQ(0, store->getFileID(L'K', L"\\", root, dir));
  // The id argument works both ways: it goes in as the parent's id and comes back as the id of the
  // new record. Both variables therefore start as the root.
  FileInfoId lower = root, upper = root;
  ASSERT_TRUE(store->insertFileInfo(lower, k, L"readme", "S-1", "1", "r1", "5", "2011-05-02 13:04:05", false));
  ASSERT_TRUE(store->insertFileInfo(upper, k, L"README", "S-2", "1", "r2", "7", "2011-05-02 13:04:05", false));
  EXPECT_NE(lower, upper);
  std::vector<StoreFindEntry> entries;
  ASSERT_TRUE(store->findFiles(L'K', L"\\", entries));
  EXPECT_EQ(2u, entries.size());
  // With the lower-case record deleted, the look-up of "Readme", which matches neither name
  // exactly, has to pass over it and settle on the live one.
  ASSERT_TRUE(store->setDeleted(lower));
  FileInfoId id = 0;
  ASSERT_EQ(0, store->getFileID(L'K', L"\\Readme", id, dir));
  EXPECT_EQ(upper, id);
  // A bad number from the server is refused, nothing is inserted.
  FileInfoId bad = root;
  EXPECT_FALSE(store->insertFileInfo(bad, k, L"x", "S-3", "1e3", "r", "5", "2011-05-02 13:04:05", false));
  // The three records are the root and the two names. The deleted one still has its row, and the
  // refused insert added none.
  EXPECT_EQ("3", value("SELECT COUNT(*) FROM file_info;"));
}

TEST_F(Records, RootRecordIsMadeWhenMissing) {
  // This removes every record of the account, the root included, so the look-up of "\" below has
  // to make a new root instead of reporting it missing.
  store->execQuery("DELETE FROM file_info WHERE account_info_id = ?;", {k});
  FileInfoId id = 0;
  bool dir = false;
  EXPECT_EQ(0, store->getFileID(L'K', L"\\", id, dir));
  EXPECT_TRUE(dir);
  EXPECT_NE(0, id);
  EXPECT_EQ("root", col("file_name", id));
  // A parent id of 0 is what marks a root record; other tests rely on it to leave roots out of
  // their counts.
  EXPECT_EQ("0", col("parent_directory_id", id));
}

// createNewFile answers 0 when the name was created, 1 when a live record already has it, 2 when
// the parent folder is missing and -1 for an unknown drive or a malformed path.
TEST_F(Records, CreateNewFileResults) {
  FileInfoId a = create(L'K', L"\\a.txt");
  FileInfoId id = 0;
  // Names clash regardless of case, and the id handed back is that of the record already there.
  EXPECT_EQ(1, store->createNewFile(L'K', L"\\A.TXT", false, id));
  EXPECT_EQ(a, id);
  EXPECT_EQ(2, store->createNewFile(L'K', L"\\nofolder\\x.txt", false, id));
  EXPECT_EQ(-1, store->createNewFile(L'Q', L"\\x.txt", false, id));
  // Refused forms: an empty path, one without a leading backslash, one with an empty part in the
  // middle and one of backslashes alone.
  for (const wchar_t* bad : {L"", L"x.txt", L"\\a.txt\\\\b", L"\\\\"})
    EXPECT_EQ(-1, store->createNewFile(L'K', bad, false, id)) << toUtf8Test(bad);
  // Only the root and a.txt exist, so none of the refused calls left a record behind.
  EXPECT_EQ("2", value("SELECT COUNT(*) FROM file_info;"));
  FileInfoId d = create(L'K', L"\\dir", true);
  EXPECT_EQ("D", col("file_directory_flag", d));
  // These are the Windows attribute values: 16 is FILE_ATTRIBUTE_DIRECTORY and 128 is
  // FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ("16", col("file_attributes", d));
  EXPECT_EQ("128", col("file_attributes", a));
  EXPECT_EQ("A", col("cache_flag", a));
  EXPECT_EQ("D", col("sharing_flag", a));
}

// A deleted record of the same kind and without queued jobs is used again for a new item of that
// name. Its id stays, but what described the old content must be reset, or the new file would
// appear with the old size and real file id.
TEST_F(Records, CreatingTheNameOfADeletedRecordRevivesIt) {
  FileInfoId a = create(L'K', L"\\a.txt");
  store->execQuery("UPDATE file_info SET latest_real_file_id = 'real-1', server_file_id = 's1', file_size = 9"
                   " WHERE file_info_id = ?;",
                   {a});
  ASSERT_TRUE(store->setDeleted(a));
  FileInfoId id = 0;
  bool dir = false;
  // To a look-up the deleted record counts as missing, with code 1, although its row is still in
  // the table.
  EXPECT_EQ(1, store->getFileID(L'K', L"\\a.txt", id, dir));
  std::vector<StoreFindEntry> entries;
  ASSERT_TRUE(store->findFiles(L'K', L"\\", entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(0, store->createNewFile(L'K', L"\\A.txt", false, id));
  EXPECT_EQ(a, id);
  EXPECT_EQ("", col("latest_real_file_id", a));
  EXPECT_EQ("0", col("file_size", a));
  // Roots have parent 0 and are left out, so the single row shows that the record was reused and
  // not added beside the old one.
  EXPECT_EQ("1", value("SELECT COUNT(*) FROM file_info WHERE parent_directory_id <> 0;"));
  EXPECT_EQ("W", newestEntry(a)["state"]);
}

// A deleted record whose jobs are still queued, or that was of the other
// kind, keeps its jobs as they were: the new item gets a record of its own.
TEST_F(Records, ANewItemNeverTakesADeletedRecordWithQueuedJobsOrOfTheOtherKind) {
  struct Case {
    bool wasDir, queued, isDir;
  };
  // In order: a folder with a job becomes a file, a file with a job becomes a file, a file without
  // a job becomes a folder, and a folder without a job becomes a file. Either condition alone, a
  // queued job or a change of kind, is enough to demand a new record.
  const Case cases[] = {{true, true, false}, {false, true, false}, {false, false, true}, {true, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case a name of its own. After the increment it also equals the number
    // of new items made so far, which the listing check at the end of the loop uses.
    const std::wstring path = L"\\x" + std::to_wstring(n++);
    FileInfoId old = create(L'K', path, c.wasDir);
    // The server id makes the old record one the service knows, so that deleting it queues a job.
    // Its value is checked again below, because a delete job still needs the id of the old item.
    store->execQuery("UPDATE file_info SET server_file_id = ? WHERE file_info_id = ?;",
                     {"s" + std::to_string(old), old});
    if (c.queued) {
      ASSERT_TRUE(store->deleteFile(old));  // an R job
    } else {
      ASSERT_TRUE(store->setDeleted(old));
    }
    FileInfoId id = 0;
    ASSERT_EQ(0, store->createNewFile(L'K', path, c.isDir, id)) << n;
    EXPECT_NE(old, id) << n;
    EXPECT_EQ(c.isDir ? "D" : "F", col("file_directory_flag", id)) << n;
    EXPECT_EQ(c.wasDir ? "D" : "F", col("file_directory_flag", old)) << n;
    EXPECT_EQ("Deleted", col("latest_real_file_id", old)) << n;
    EXPECT_EQ("s" + std::to_string(old), col("server_file_id", old)) << n;
    if (c.queued) {
      EXPECT_EQ("R", newestEntry(old)["state"]) << n;
    }
    FileInfoId found = 0;
    bool dir = false;
    EXPECT_EQ(0, store->getFileID(L'K', path, found, dir)) << n;
    EXPECT_EQ(id, found) << n;
    std::vector<StoreFindEntry> entries;
    ASSERT_TRUE(store->findFiles(L'K', L"\\", entries));
    // Only the new items are listed; the old records of the same names stay hidden.
    EXPECT_EQ(static_cast<std::size_t>(n), entries.size());
  }
}

TEST_F(Records, ListingsHideDeletedAndWaitCompDel) {
  create(L'K', L"\\live.txt");
  FileInfoId del = create(L'K', L"\\deleted.txt");
  FileInfoId wcd = create(L'K', L"\\final.txt");
  ASSERT_TRUE(store->setDeleted(del));
  // Without the recursive flag the mark goes on the named record itself; with it, only deleted
  // records below are touched, as a later test shows.
  ASSERT_TRUE(store->setWaitCompDel(wcd, false, false));
  std::vector<StoreFindEntry> entries;
  ASSERT_TRUE(store->findFiles(L'K', L"\\", entries));
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(L"live.txt", entries[0].fileName);
  EXPECT_EQ(128u, entries[0].attributes);
  // Times are in seconds since 1970, and 1600000000 lies in September 2020. The check shows that a
  // new record gets a real time and not 0.
  EXPECT_GT(entries[0].lastWriteTime, 1600000000);
  EXPECT_EQ(entries[0].creationTime, entries[0].lastWriteTime);
  // A missing folder gives false, which keeps it apart from an empty folder, where the call
  // succeeds with no entries.
  EXPECT_FALSE(store->findFiles(L'K', L"\\nofolder\\", entries));
}

TEST_F(Records, AttributesTimesAndSizes) {
  FileInfoId d = create(L'K', L"\\dir", true);
  FileInfoId f = create(L'K', L"\\dir\\f.bin");
  // The directory bit survives whatever the caller passes: 0x1 on a folder is stored as 16 + 1 =
  // 17, and 0x11, which already has the bit, gives 17 again. For the file below, 0x21 is stored
  // unchanged as 33.
  ASSERT_TRUE(store->setFileAttributes(L'K', L"\\dir", 0x1));
  EXPECT_EQ("17", col("file_attributes", d));
  ASSERT_TRUE(store->setFileAttributes(L'K', L"\\dir", 0x11));
  EXPECT_EQ("17", col("file_attributes", d));
  ASSERT_TRUE(store->setFileAttributes(f, 0x21));
  EXPECT_EQ("33", col("file_attributes", f));
  EXPECT_FALSE(store->setFileAttributes(L'K', L"\\nothing", 0));
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  // The size is larger than 32 bits can hold (4294967295), so a narrowing anywhere on the way
  // would show. One call has to update both tables: file_info is read through getFileInformation
  // and cache_file directly.
  ASSERT_TRUE(store->setFileSize(c, f, 5000000000ull));
  StoreFileInformation info;
  ASSERT_TRUE(store->getFileInformation(L'K', L"\\dir\\f.bin", info));
  EXPECT_EQ(5000000000ull, info.fileSize);
  EXPECT_EQ("5000000000", value("SELECT file_size FROM cache_file WHERE cache_file_id = ?;", {c}));
  ASSERT_TRUE(store->setFileTime(1300000000, f));
  ASSERT_TRUE(store->getFileInformation(f, info));
  EXPECT_EQ(1300000000, info.lastWriteTime);
  EXPECT_FALSE(store->getFileInformation(999999, info));
}

TEST_F(Records, PathsAndUrlsOfEveryAccountKind) {
  AccountId node = addAccount(L'N', 1);
  AccountId shared = 0;
  // Type 2 takes its URL from the node and the root path, here with a blank in it to test the
  // escaping; type 1 adds a port instead.
  ASSERT_EQ(0, store->addAccount("s", "p", 2, "oem", "box", "/share dir", L"Shared", 0, L'S', shared));
  FileInfoId d = create(L'K', L"\\My Docs", true);
  FileInfoId f = create(L'K', L"\\My Docs\\été 100%.txt");
  FileInfoId nf = create(L'N', L"\\n.txt");
  FileInfoId sf = create(L'S', L"\\s.txt");
  std::string url;
  ASSERT_TRUE(store->getFileUrl(f, url));
  // Each part of the path is escaped as UTF-8 bytes: a blank becomes %20, é becomes %C3%A9 and the
  // percent sign itself %25. The slashes between the parts stay as they are.
  EXPECT_EQ("http://webdav.tarnhold.example//home/My%20Docs/%C3%A9t%C3%A9%20100%25.txt", url);
  ASSERT_TRUE(store->getFileUrl(nf, url));
  EXPECT_EQ("http://www.tarnhold.example:8080/node/n.txt", url);
  ASSERT_TRUE(store->getFileUrl(sf, url));
  EXPECT_EQ("http://www.tarnhold.example/box/share%20dir/s.txt", url);
  ASSERT_TRUE(store->getServerUrl(node, url));
  EXPECT_EQ("http://www.tarnhold.example:8080/node", url);
  std::wstring path;
  ASSERT_TRUE(store->getFilePath(f, path));
  EXPECT_EQ(L"K:\\My Docs\\été 100%.txt", path);
  // The separator chooses the form: '/' or '\' joins the parts from the root down without a drive
  // letter, and 0 gives the file name alone.
  ASSERT_TRUE(store->buildFilePath(f, path, L'/'));
  EXPECT_EQ(L"/My Docs/été 100%.txt", path);
  ASSERT_TRUE(store->buildFilePath(f, path, 0));
  EXPECT_EQ(L"été 100%.txt", path);
  FileInfoId root = 0;
  bool dir = false;
  ASSERT_EQ(0, store->getFileID(L'K', L"\\", root, dir));
  ASSERT_TRUE(store->buildFilePath(root, path, L'\\'));
  // The root contributes no name, so its path is empty although its record is called "root".
  EXPECT_EQ(L"", path);
  // The leading "/root" is replaced by the drive and the trailing slash is dropped. An unknown
  // account empties the output, so the path of an earlier call cannot remain in it.
  store->getDrivePathOfAccount(k, L"/root/My Docs/a/", path);
  EXPECT_EQ(L"K:\\My Docs\\a", path);
  store->getDrivePathOfAccount(999, L"/root/x", path);
  EXPECT_EQ(L"", path);
  // A parent loop in damaged data ends with an error, not a hang.
  store->execQuery("UPDATE file_info SET parent_directory_id = ? WHERE file_info_id = ?;", {f, d});
  EXPECT_FALSE(store->buildFilePath(f, path, L'\\'));
}

TEST_F(Records, ServerIdLookUps) {
  FileInfoId d = create(L'K', L"\\d", true);
  FileInfoId f = create(L'K', L"\\d\\f");
  FileInfoId g = create(L'K', L"\\d\\g");
  store->execQuery("UPDATE file_info SET server_file_id = 'S-d', latest_real_file_id = 'r-d' WHERE file_info_id = ?;",
                   {d});
  store->execQuery("UPDATE file_info SET server_file_id = 'S-f' WHERE file_info_id = ?;", {f});
  store->execQuery("UPDATE file_info SET server_file_id = 'S-g' WHERE file_info_id = ?;", {g});
  // hasNoDeletedFiles is checked on both sides of one setDeleted call, so g alone is responsible
  // for the change.
  EXPECT_TRUE(store->hasNoDeletedFiles());
  ASSERT_TRUE(store->setDeleted(g));
  EXPECT_FALSE(store->hasNoDeletedFiles());
  std::string real, parent;
  // Both outputs describe the folder above the file, not the file: r-d and S-d belong to d.
  ASSERT_TRUE(store->getParentInfo("S-f", real, parent));
  EXPECT_EQ("r-d", real);
  EXPECT_EQ("S-d", parent);
  ResultRows rows;
  ASSERT_TRUE(store->getDeletedChildren("S-d", rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("S-g", rows[0]["server_file_id"]);
  FileInfoId id = 0;
  ASSERT_TRUE(store->getFileInfoIdByServerFileId("S-f", id));
  EXPECT_EQ(f, id);
  EXPECT_FALSE(store->getFileInfoIdByServerFileId("nope", id));
  std::wstring path;
  ASSERT_TRUE(store->getFilePathByServerFileId("S-f", path));
  EXPECT_EQ(L"K:\\d\\f", path);
  ResultRows info;
  ASSERT_TRUE(store->getFileAccountInfo(f, info));
  ASSERT_EQ(1u, info.size());
  EXPECT_EQ("S-f", info[0]["server_file_id"]);
  EXPECT_EQ("userK", info[0]["account_name"]);
  EXPECT_EQ("secret-pw", info[0]["password"]);
  // walkDeletedFiles reports g with its folder's drive path.
  std::vector<std::pair<std::string, std::wstring>> seen;
  // The walk is given neither a drive nor a start folder; it works out the prefix K:\d itself on
  // the way down to g. The live records d and f are not reported.
  ASSERT_TRUE(store->walkDeletedFiles(
      0, L"",
      [&](void*, const ResultRow& row, const std::wstring& prefix) {
        seen.emplace_back(row.at("server_file_id"), prefix);
        return true;
      },
      nullptr));
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("S-g", seen[0].first);
  EXPECT_EQ(L"K:\\d", seen[0].second);
}

// moveFile answers 0 when moved, 1 when the destination is taken, -1 when its folder is missing
// and -2 when the source is missing. The last argument is the cache entry of an open file; with 0
// the record keeps its id and an M job is queued.
TEST_F(Records, MoveOfAStoredRecordQueuesAServerMove) {
  create(L'K', L"\\src", true);
  create(L'K', L"\\dst", true);
  FileInfoId f = create(L'K', L"\\src\\a.txt");
  EXPECT_EQ(0, store->moveFile(L"\\src\\a.txt", L"\\dst\\b.txt", L'K', false, 0));
  FileInfoId id = 0;
  bool dir = false;
  ASSERT_EQ(0, store->getFileID(L'K', L"\\dst\\b.txt", id, dir));
  EXPECT_EQ(f, id);
  auto e = newestEntry(f);
  EXPECT_EQ("M", e["state"]);
  // The M job stores both URLs as they stood at the move, the old one in option_text and the new
  // one in option_text2. The old one could not be built from the record afterwards.
  EXPECT_EQ("http://webdav.tarnhold.example//home/src/a.txt", e["option_text"]);
  EXPECT_EQ("http://webdav.tarnhold.example//home/dst/b.txt", e["option_text2"]);
  // The first move took the file away from this path, so now the source is missing.
  EXPECT_EQ(-2, store->moveFile(L"\\src\\a.txt", L"\\dst\\c.txt", L'K', false, 0));
  EXPECT_EQ(-1, store->moveFile(L"\\dst\\b.txt", L"\\nofolder\\c.txt", L'K', false, 0));
  create(L'K', L"\\dst\\live.txt");
  // Onto a live name: never, with or without replace.
  EXPECT_EQ(1, store->moveFile(L"\\dst\\b.txt", L"\\dst\\live.txt", L'K', false, 0));
  EXPECT_EQ(1, store->moveFile(L"\\dst\\b.txt", L"\\dst\\live.txt", L'K', true, 0));
  EXPECT_NE(std::string::npos, log().find("success, \\src\\a.txt -> \\dst\\b.txt."));
}

// A look-up ignores case, so the destination of such a rename resolves to the source itself. That
// must not count as a taken name, nor lead to a second record.
TEST_F(Records, CaseRenameChangesOnlyTheName) {
  create(L'K', L"\\d", true);
  FileInfoId f = create(L'K', L"\\d\\abc");
  std::string parent = col("parent_directory_id", f);
  EXPECT_EQ(0, store->moveFile(L"\\d\\abc", L"\\d\\ABC", L'K', false, 0));
  EXPECT_EQ("ABC", col("file_name", f));
  EXPECT_EQ(parent, col("parent_directory_id", f));
  EXPECT_EQ("M", newestEntry(f)["state"]);
  EXPECT_EQ("1", value("SELECT COUNT(*) FROM file_info WHERE parent_directory_id = ?;", {parent}));
}

TEST_F(Records, MoveOntoADeletedRecordMovesItAsideFirst) {
  FileInfoId old = create(L'K', L"\\a.txt");
  ASSERT_TRUE(store->setDeleted(old));
  FileInfoId f = create(L'K', L"\\b.txt");
  // The deleted record still holds the name a.txt, so it is renamed before f takes its place. It
  // keeps its id and its deleted mark.
  EXPECT_EQ(0, store->moveFile(L"\\b.txt", L"\\a.txt", L'K', false, 0));
  EXPECT_EQ("a.txt", col("file_name", f));
  std::string aside = col("file_name", old);
  // a.txt_YYYYMMDDhhmmss_(0)
  ASSERT_EQ(std::string("a.txt_20000101000000_(0)").size(), aside.size()) << aside;
  // Only the fixed parts and the length are compared, because the 14 digits between them depend on
  // the clock: 6 + 14 + 4 = 24 characters.
  EXPECT_EQ("a.txt_", aside.substr(0, 6));
  EXPECT_EQ("_(0)", aside.substr(aside.size() - 4));
  EXPECT_EQ("Deleted", col("latest_real_file_id", old));
  // A second deleted record of that name gets the next number.
  ASSERT_TRUE(store->setDeleted(f));
  FileInfoId g = create(L'K', L"\\c.txt");
  store->execQuery("UPDATE file_info SET file_name = ? WHERE file_info_id = ?;",
                   {aside.substr(0, aside.size() - 4) + "_(1)", g});
  ASSERT_TRUE(store->setDeleted(g));
  // now names "..._(0)" and "..._(1)" are taken only when the second resolves
  // within the same second; either way the move succeeds.
  FileInfoId h = create(L'K', L"\\d.txt");
  EXPECT_EQ(0, store->moveFile(L"\\d.txt", L"\\a.txt", L'K', false, 0));
  EXPECT_EQ("a.txt", col("file_name", h));
  // Now f is the deleted record in the way, so it must have been given another name before h could
  // become a.txt.
  EXPECT_NE("a.txt", col("file_name", f));
}

// With an open cache entry the move is not a rename. The destination gets a record of its own with
// a U job, and the source is deleted, because the written content has yet to be uploaded under the
// new name.
TEST_F(Records, MoveOfAnOpenWrittenFileUploadsToTheDestination) {
  FileInfoId f = create(L'K', L"\\new.txt");
  CacheFileId open = 0;
  ASSERT_TRUE(store->createNewCache(f, &open, ""));
  ASSERT_TRUE(store->setFileSize(open, f, 42));
  // With a server id the source is known to the service, so it needs a delete job there. The
  // temporary file further down has none and its record is simply removed.
  store->execQuery("UPDATE file_info SET server_file_id = 'S-new', latest_real_file_id = 'r1' WHERE file_info_id = ?;",
                   {f});
  EXPECT_EQ(0, store->moveFile(L"\\new.txt", L"\\moved.txt", L'K', false, open));
  FileInfoId dst = 0;
  bool dir = false;
  ASSERT_EQ(0, store->getFileID(L'K', L"\\moved.txt", dst, dir));
  EXPECT_NE(f, dst);
  EXPECT_EQ("42", col("file_size", dst));
  auto e = newestEntry(dst);
  EXPECT_EQ("U", e["state"]);
  // The upload reads the cache file of the entry that was open under the old name, so the content
  // is not tied to the new record's own entry. That file has to stay in place until the job is
  // done.
  EXPECT_EQ(store->cacheFilePathOf(open), e["option_text"]);
  EXPECT_EQ("http://webdav.tarnhold.example//home/moved.txt", e["option_text2"]);
  // The source is marked deleted with a delete job.
  EXPECT_EQ("Deleted", col("latest_real_file_id", f));
  EXPECT_EQ("R", newestEntry(f)["state"]);
  auto notices = recentShellNotices();
  ASSERT_GE(notices.size(), 2u);
  // Read from the back because earlier calls may have left notices too. The old path is reported
  // as deleted before the new one is announced.
  EXPECT_EQ(ShellEvent::Delete, notices[notices.size() - 2].event);
  EXPECT_EQ(L"K:\\new.txt", notices[notices.size() - 2].path);
  EXPECT_EQ(L"K:\\moved.txt", notices.back().path);
  // A temporary destination is queued as any file (its upload is held
  // back a while); a temporary source that never reached the service goes.
  FileInfoId t = create(L'K', L"\\~tmp1");
  CacheFileId topen = 0;
  ASSERT_TRUE(store->createNewCache(t, &topen, ""));
  EXPECT_EQ(0, store->moveFile(L"\\~tmp1", L"\\x.tmp", L'K', false, topen));
  ASSERT_EQ(0, store->getFileID(L'K', L"\\x.tmp", dst, dir));
  EXPECT_EQ("U", newestEntry(dst)["state"]);
  // The job is in state U, yet it cannot be claimed at once: temporary names are held back.
  EXPECT_FALSE(store->claimUpload(storeinternal::toInt64(newestEntry(dst)["cache_file_id"])));
  EXPECT_EQ("<none>", col("file_name", t));
  // The content's own size is what moves: a file renamed before the
  // clean-up of its last write has not recorded that size yet.
  FileInfoId late = create(L'K', L"\\.late.txt.Xy12");
  CacheFileId lateOpen = 0;
  ASSERT_TRUE(store->createNewCache(late, &lateOpen, ""));
  // The temporary stream is closed at the end of the statement, so the 7 bytes are on disk before
  // the move. There is no setFileSize call, and the expected 7 can only come from the cache file.
  std::ofstream(store->cacheFilePathOf(lateOpen)) << "7 bytes";
  EXPECT_EQ(0, store->moveFile(L"\\.late.txt.Xy12", L"\\late.txt", L'K', false, lateOpen));
  ASSERT_EQ(0, store->getFileID(L'K', L"\\late.txt", dst, dir));
  EXPECT_EQ("7", col("file_size", dst));
  EXPECT_EQ("U", newestEntry(dst)["state"]);
}

TEST_F(Records, MoveOfAnOpenFileOntoAFolderIsRefused) {
  create(L'K', L"\\folder", true);
  FileInfoId f = create(L'K', L"\\f.txt");
  CacheFileId open = 0;
  ASSERT_TRUE(store->createNewCache(f, &open, ""));
  // The replace flag makes no difference here: a file with an open entry does not take the place
  // of a folder.
  EXPECT_EQ(1, store->moveFile(L"\\f.txt", L"\\folder", L'K', true, open));
  EXPECT_EQ(1, store->moveFile(L"\\f.txt", L"\\folder", L'K', false, open));
}

TEST_F(Records, DeleteFileLocalDeleteAndTrees) {
  FileInfoId d = create(L'K', L"\\d", true);
  FileInfoId a = create(L'K', L"\\d\\a");
  FileInfoId sub = create(L'K', L"\\d\\sub", true);
  FileInfoId b = create(L'K', L"\\d\\sub\\b");
  // The server ids make all four records known to the service, so each of them needs its own R job
  // when the tree goes.
  for (FileInfoId id : {d, a, sub, b})
    store->execQuery("UPDATE file_info SET server_file_id = ? WHERE file_info_id = ?;",
                     {"S" + std::to_string(id), id});
  ASSERT_TRUE(store->deleteTree(L"K:\\d"));
  for (FileInfoId id : {d, a, sub, b}) {
    EXPECT_EQ("Deleted", col("latest_real_file_id", id));
    EXPECT_EQ("R", newestEntry(id)["state"]);
  }
  // The whole path is still built although the folders above b were deleted in the same call, so
  // marking them must not change their names or parents.
  EXPECT_EQ("http://webdav.tarnhold.example//home/d/sub/b", newestEntry(b)["option_text2"]);
  EXPECT_FALSE(store->deleteTree(L"K:\\nothing"));
  // Pending entries keep the record unless the check is skipped.
  EXPECT_EQ(1, store->deleteLocalFile(b, true));
  EXPECT_EQ(0, store->deleteLocalFile(b, false));
  EXPECT_EQ("<none>", col("file_name", b));
  FileInfoId c = create(L'K', L"\\c");
  clearRecentShellNotices();
  EXPECT_EQ(0, store->deleteLocalFile(c, true));
  auto notices = recentShellNotices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(L"K:\\c", notices[0].path);
}

// A tree removed before anything of it was sent is settled at once: its
// records and their queued uploads go, no delete is queued. A job a worker
// has claimed may have reached the service: its record is deleted there.
TEST_F(Records, DeleteOfATreeNeverSentSettlesItsJobsAtOnce) {
  FileInfoId d = create(L'K', L"\\new", true);
  FileInfoId a = create(L'K', L"\\new\\a");
  FileInfoId b = create(L'K', L"\\new\\b");
  FileInfoId started = create(L'K', L"\\started");
  std::map<FileInfoId, CacheFileId> jobs;
  for (FileInfoId id : {d, a, b, started}) {
    // std::map does not move its elements, so the address of jobs[id] stays valid while the other
    // entries are added.
    ASSERT_TRUE(store->createNewCache(id, &jobs[id], ""));
    ASSERT_TRUE(store->setCacheFileState(jobs[id], State::U));
  }
  // Claiming is the only difference between this file and the ones in the tree, so it alone
  // decides whether a delete job is queued.
  ASSERT_TRUE(store->claimUpload(jobs[started]));
  ASSERT_TRUE(store->deleteTree(L"K:\\new"));
  ASSERT_TRUE(store->deleteFile(started));
  for (FileInfoId id : {d, a, b}) {
    EXPECT_EQ("<none>", col("file_name", id));
    // The queued uploads must go together with the records, or a worker could later pick up a job
    // whose record no longer exists.
    EXPECT_TRUE(query("SELECT cache_file_id FROM cache_file WHERE file_info_id = ?;", {id}).empty());
  }
  EXPECT_EQ("Deleted", col("latest_real_file_id", started));
  EXPECT_EQ("R", newestEntry(started)["state"]);
  // A folder with something left in it is not settled.
  FileInfoId keep = create(L'K', L"\\keep", true);
  create(L'K', L"\\keep\\inside");
  // This folder was not sent either, but its live child still refers to it as parent, so the
  // record stays and is only marked.
  ASSERT_TRUE(store->deleteFile(keep));
  EXPECT_EQ("Deleted", col("latest_real_file_id", keep));
}

TEST_F(Records, SetWaitCompDelRecursiveTouchesOnlyDeletedChildren) {
  FileInfoId d = create(L'K', L"\\d", true);
  FileInfoId live = create(L'K', L"\\d\\live");
  FileInfoId gone = create(L'K', L"\\d\\gone");
  FileInfoId sub = create(L'K', L"\\d\\sub", true);
  FileInfoId deep = create(L'K', L"\\d\\sub\\deep");
  for (FileInfoId id : {gone, deep}) ASSERT_TRUE(store->setDeleted(id));
  // The walk goes through live folders, here d and sub, to reach deleted records at any depth, but
  // leaves the folders themselves unmarked.
  ASSERT_TRUE(store->setWaitCompDel(d, true, false));
  EXPECT_EQ("", col("latest_real_file_id", d));
  EXPECT_EQ("", col("latest_real_file_id", live));
  EXPECT_EQ("WaitCompDel", col("latest_real_file_id", gone));
  EXPECT_EQ("WaitCompDel", col("latest_real_file_id", deep));
  // The first pass turned both marks into WaitCompDel, so they are put back to give the second
  // pass the same starting point.
  store->execQuery("UPDATE file_info SET latest_real_file_id = 'Deleted' WHERE file_info_id IN (?, ?);", {gone, deep});
  // With the last argument set, the deleted records are removed outright instead of being marked;
  // live and sub stay.
  ASSERT_TRUE(store->setWaitCompDel(d, true, true));
  EXPECT_EQ("<none>", col("file_name", gone));
  EXPECT_EQ("<none>", col("file_name", deep));
  EXPECT_EQ("live", col("file_name", live));
  EXPECT_EQ("sub", col("file_name", sub));
}

TEST_F(Records, IsTempFileTable) {
  struct Case {
    const wchar_t* path;
    bool temp;
  } cases[] = {
      {L"\\~$doc.docx", true}, {L"\\.hidden", false},   {L"\\.gitignore", false}, {L"\\.~lock.a.odt#", true},     {L"\\~", false},        {L"\\.", false},
      {L"\\a.TMP", true},      {L"\\a.tmp", true},       {L"\\x.crdownload", true}, {L"\\x.CrDownload", true},
      {L"\\a.txt", false},     {L"\\notes", false},      {L"\\a.doc#", true},    {L"\\a.do#", false},
      {L"\\d\\~lock", true},   {L"\\a.b.txt", false},
  };
  // With id 0 there is no record to consult, so the name alone decides. A leading "~" needs
  // something after it, a leading dot is not enough without "~", the extensions tmp and crdownload
  // match in any case, and a final "#" counts in a.doc# but not in a.do#. Only the last part of
  // the path matters.
  for (const Case& c : cases) EXPECT_EQ(c.temp, store->isTempFile(0, c.path)) << toUtf8Test(c.path);
  FileInfoId f = create(L'K', L"\\~server.tmp");
  EXPECT_TRUE(store->isTempFile(f, L"\\~server.tmp"));
  // Once the service knows the file it is treated as an ordinary one, whatever its name looks
  // like.
  store->execQuery("UPDATE file_info SET server_file_id = 'S1' WHERE file_info_id = ?;", {f});
  EXPECT_FALSE(store->isTempFile(f, L"\\~server.tmp"));
}

TEST_F(Records, QuotaFiguresAndFreeSpace) {
  std::uint64_t freeBytes = 1, total = 1, free2 = 1;
  ASSERT_TRUE(store->getDiskFreeSpace(L'K', &freeBytes, &total, &free2));
  // Before any figures have arrived, total and free are reported as the largest 64-bit number, so
  // the drive does not look full.
  EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), total);
  EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(), freeBytes);
  // A number with trailing characters and an empty text are both refused.
  EXPECT_FALSE(store->updateStorageSize("10x", "1", "1", "1", k));
  EXPECT_FALSE(store->updateStorageSize("", "1", "1", "1", k));
  ASSERT_TRUE(store->updateStorageSize("1000", "400", "50", "5", k));
  ASSERT_TRUE(store->getDiskFreeSpace(L'K', &freeBytes, &total, nullptr));
  EXPECT_EQ(1000u, total);
  // Free space is the maximum less the used size: 1000 - 400 = 600.
  EXPECT_EQ(600u, freeBytes);
  // Same used size: nothing changes, even a new maximum.
  ASSERT_TRUE(store->updateStorageSize("2000", "400", "50", "5", k));
  // Each output pointer may be null when the caller does not need that figure.
  ASSERT_TRUE(store->getDiskFreeSpace(L'K', nullptr, &total, nullptr));
  EXPECT_EQ(1000u, total);
  ASSERT_TRUE(store->updateStorageSize("2000", "2500", "50", "6", k));
  ASSERT_TRUE(store->getDiskFreeSpace(L'K', &freeBytes, &total, nullptr));
  // More is used than allowed, 2500 of 2000. The unsigned difference would wrap round to a huge
  // number, so the result must stop at 0.
  EXPECT_EQ(0u, freeBytes);
  EXPECT_FALSE(store->getDiskFreeSpace(L'Q', &freeBytes, &total, nullptr));
}

TEST_F(Records, SyncSharingFlags) {
  FileInfoId a = create(L'K', L"\\a");
  FileInfoId b = create(L'K', L"\\b");
  FileInfoId c = create(L'K', L"\\c");
  store->execQuery("UPDATE file_info SET server_file_id = 'S-' || file_name WHERE file_info_id IN (?, ?, ?);",
                   {a, b, c});
  ASSERT_TRUE(store->setSharingFlag(true, "S-a"));
  ASSERT_TRUE(store->setSharingFlag(true, "S-b"));
  EXPECT_EQ(L"K:\\b", recentShellNotices().back().path);
  std::string before = log();
  ASSERT_TRUE(store->syncSharingFlags({"S-b", "S-a"}));
  // The log only grows, so the part after the earlier length belongs to this call. The same set in
  // another order must not open a transaction.
  EXPECT_EQ(std::string::npos, log().substr(before.size()).find(":[BEGIN]"));
  // The list is the full set of shared items: c gains the mark, b keeps it and a, no longer named,
  // loses it.
  ASSERT_TRUE(store->syncSharingFlags({"S-b", "S-c"}));
  EXPECT_NE(std::string::npos, log().substr(before.size()).find(":[BEGIN]"));
  EXPECT_EQ("D", col("sharing_flag", a));
  EXPECT_EQ("S", col("sharing_flag", b));
  EXPECT_EQ("S", col("sharing_flag", c));
  // Reopening shows that the marks were stored and did not live only in the running store.
  reopen();
  EXPECT_EQ("S", col("sharing_flag", c));

  // Only the accounts that answered are reconciled: one that failed keeps
  // its marks, and does not hold the others back.
  AccountId h = addAccount(L'H');
  FileInfoId d = create(L'H', L"\\d");
  store->execQuery("UPDATE file_info SET server_file_id = 'S-d' WHERE file_info_id = ?;", {d});
  ASSERT_TRUE(store->setSharingFlag(true, "S-d"));
  ASSERT_TRUE(store->syncSharingFlags({"S-a"}, std::vector<AccountId>{k}));
  EXPECT_EQ("S", col("sharing_flag", a));
  EXPECT_EQ("D", col("sharing_flag", b));
  EXPECT_EQ("S", col("sharing_flag", d));  // H did not answer
  // An empty list from an account that did answer means nothing is shared there, so d loses its
  // mark. The marks of K are outside the list of accounts and stay.
  ASSERT_TRUE(store->syncSharingFlags({}, std::vector<AccountId>{h}));
  EXPECT_EQ("D", col("sharing_flag", d));
  EXPECT_EQ("S", col("sharing_flag", a));
}

TEST_F(Records, DeleteAccountRemovesItsRecordsInTheForcedPass) {
  create(L'K', L"\\a");
  EXPECT_TRUE(store->deleteAccount(k));
  // The records are counted only after this wait. A zero count includes the root record, which has
  // to go with the account's files.
  store->waitClearDustRecord();
  EXPECT_EQ("0", value("SELECT COUNT(*) FROM file_info;"));
  EXPECT_EQ("0", diskQuery("SELECT COUNT(*) AS n FROM file_info;")[0]["n"]);
}

}  // namespace
}  // namespace tarnhold
