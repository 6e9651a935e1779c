// Cache entries: whether the cache can be opened, state changes with their
// priorities, transfer results, and the listing refresh requests.
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/shellnotify/ShellNotify.h"
#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

class Cache : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open();
    k = addAccount(L'K');
  }
  // A file as a listing leaves it: server id, counter, real id, size.
  FileInfoId serverFile(const std::wstring& name, std::int64_t counter, std::int64_t size,
                        FileInfoId parent = 0) {
    if (parent == 0) {
      bool dir = false;
      store->getFileID(L'K', L"\\", parent, dir);
    }
    FileInfoId id = parent;
    EXPECT_TRUE(store->insertFileInfo(id, k, name, "S-" + toUtf8Test(name), std::to_string(counter), "real-1",
                                      std::to_string(size), "2011-05-02 13:04:05", false));
    return id;
  }
  std::string entryCol(const std::string& column, CacheFileId id) {
    return value("SELECT " + column + " FROM cache_file WHERE cache_file_id = ?;", {id});
  }
  AccountId k = 0;
};

TEST_F(Cache, GetCacheFilePathAnswers) {
  FileInfoId local = create(L'K', L"\\local.txt");
  FileInfoId remote = serverFile(L"remote.bin", 5, 100);
  FileInfoId empty = serverFile(L"empty.bin", 5, 0);
  CacheFileId id = 0;
  EXPECT_EQ(0, store->getCacheFilePath(local, false, &id));
  EXPECT_NE(0, id);
  EXPECT_EQ("W", entryCol("state", id));
  EXPECT_EQ(1, store->getCacheFilePath(remote, false, &id));
  EXPECT_EQ(0, store->getCacheFilePath(empty, false, &id));
  // Downloading: 2; an upload pending: 3; neutral: 0.
  CacheFileId r = 0;
  ASSERT_EQ(1, store->getCacheFilePath(remote, false, &r));
  ASSERT_TRUE(store->setCacheFileState(r, State::D));
  EXPECT_EQ(2, store->getCacheFilePath(remote, false, &id));
  EXPECT_EQ(r, id);
  ASSERT_EQ(0, store->updateCacheFile(r, 5, true, "real-1"));
  EXPECT_EQ(0, store->getCacheFilePath(remote, false, &id));
  // The record's counter above the entry's: 1 before the state is looked at.
  store->execQuery("UPDATE file_info SET last_update_counter = 6 WHERE file_info_id = ?;", {remote});
  EXPECT_EQ(1, store->getCacheFilePath(remote, false, &id));
  ASSERT_TRUE(store->setCacheFileState(id, State::U));
  EXPECT_EQ(3, store->getCacheFilePath(remote, false, &id));
  // Only W and N entries: the U entry is skipped, a new W entry is made.
  CacheFileId wn = 0;
  store->getCacheFilePath(remote, true, &wn);
  EXPECT_NE(id, wn);
  EXPECT_EQ("W", entryCol("state", wn));
  EXPECT_EQ(-1, store->getCacheFilePath(424242, false, &id));
}

TEST_F(Cache, CreateNewCacheStartsEmptyAndOptionTextCanPointElsewhere) {
  FileInfoId f = create(L'K', L"\\f");
  CacheFileId first = 0;
  ASSERT_TRUE(store->createNewCache(f, &first, ""));
  // A stale file with the next entry's number, left before this opening
  // (by an older database, or entries a crash kept from the disk).
  std::string stale = store->cacheFilePathOf(first + 1);
  std::ofstream(stale) << "stale";
  reopen();
  CacheFileId second = 0;
  ASSERT_TRUE(store->createNewCache(f, &second, "host-b"));
  EXPECT_EQ(first + 1, second);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ("host-b", entryCol("ope_src", second));
  EXPECT_EQ("", entryCol("ope_src", first));
  std::string path;
  ASSERT_TRUE(store->getCacheFileLocalPath(second, path));
  EXPECT_EQ(appData + "/cache/" + std::to_string(second), path);
  ASSERT_TRUE(store->setOptionText(second, store->cacheFilePathOf(first), ""));
  ASSERT_TRUE(store->getCacheFileLocalPath(second, path));
  EXPECT_EQ(store->cacheFilePathOf(first), path);
  // A path outside the application data folder never stands for content.
  ASSERT_TRUE(store->setOptionText(second, "/etc/passwd", ""));
  ASSERT_TRUE(store->getCacheFileLocalPath(second, path));
  EXPECT_EQ(store->cacheFilePathOf(second), path);
  ASSERT_TRUE(store->setOptionText(second, appData + "/../../etc/passwd", ""));
  ASSERT_TRUE(store->getCacheFileLocalPath(second, path));
  EXPECT_EQ(store->cacheFilePathOf(second), path);
  EXPECT_FALSE(store->createNewCache(999999, nullptr, ""));
}

TEST_F(Cache, StatesPrioritiesAndFolders) {
  FileInfoId d = create(L'K', L"\\d", true);
  FileInfoId a = serverFile(L"a", 1, 10);
  FileInfoId b = serverFile(L"b", 1, 10);
  CacheFileId ca = 0, cb = 0, cd = 0;
  ASSERT_TRUE(store->createNewCache(a, &ca, ""));
  ASSERT_TRUE(store->createNewCache(b, &cb, ""));
  ASSERT_TRUE(store->createNewCache(d, &cd, ""));
  ASSERT_TRUE(store->setCacheFileState(ca, State::D));
  ASSERT_TRUE(store->setCacheFileState(cb, State::D));
  EXPECT_EQ(std::stoll(entryCol("priority", ca)) + 1, std::stoll(entryCol("priority", cb)));
  // Again D: nothing changes.
  std::string pb = entryCol("priority", cb);
  ASSERT_TRUE(store->setCacheFileState(cb, State::D));
  EXPECT_EQ(pb, entryCol("priority", cb));
  // D on a folder queues a refresh.
  ASSERT_TRUE(store->setCacheFileState(cd, State::D));
  EXPECT_EQ("P", entryCol("state", cd));
  EXPECT_FALSE(store->setCacheFileState(ca, 'X'));
  EXPECT_FALSE(store->setCacheFileState(999999, State::D));
  // U clears the entry's real file id.
  ASSERT_TRUE(store->updateCacheFileRealFileId(ca, "r-x"));
  ASSERT_TRUE(store->setCacheFileState(ca, State::U));
  EXPECT_EQ("", entryCol("real_file_id", ca));
  ASSERT_TRUE(store->setUploadState(ca, false));
  EXPECT_EQ("S", entryCol("state", ca));
  EXPECT_EQ("0", entryCol("priority", ca));
  ASSERT_TRUE(store->setCacheFileStateNeutral(cb));
  EXPECT_EQ("N", entryCol("state", cb));
  EXPECT_EQ("0", entryCol("priority", cb));
  EXPECT_EQ('N', store->getCacheFileState(cb));
  EXPECT_EQ(0, store->getCacheFileState(999999));
}

TEST_F(Cache, CreationStatesAndJobsPutBehindTheOthers) {
  EXPECT_EQ(CreationState::Missing, store->getCreationState(999999));
  FileInfoId root = 0;
  bool dir = false;
  ASSERT_EQ(0, store->getFileID(L'K', L"\\", root, dir));
  EXPECT_EQ(CreationState::Root, store->getCreationState(root));
  FileInfoId d = create(L'K', L"\\d", true);
  EXPECT_EQ(CreationState::NotQueued, store->getCreationState(d));
  ASSERT_TRUE(store->queueFolderCreation(d));
  EXPECT_EQ(CreationState::Queued, store->getCreationState(d));
  FileInfoId e = create(L'K', L"\\e", true);
  ASSERT_TRUE(store->setDeleted(e));
  EXPECT_EQ(CreationState::Deleted, store->getCreationState(e));
  EXPECT_EQ(CreationState::HasServerId, store->getCreationState(serverFile(L"s", 1, 10)));

  // Queue: the folder's creation, a file's upload and its delete, another file.
  CacheFileId folderJob = 0;
  ASSERT_GE(store->getCacheFilePath(d, true, &folderJob), 0);
  FileInfoId a = create(L'K', L"\\d\\a");
  FileInfoId b = create(L'K', L"\\b");
  CacheFileId ua = 0, ub = 0;
  ASSERT_TRUE(store->createNewCache(a, &ua, ""));
  ASSERT_TRUE(store->setCacheFileState(ua, State::U));
  ASSERT_TRUE(store->claimUpload(ua));  // sent: its delete follows it
  ASSERT_TRUE(store->deleteFile(a));
  ASSERT_TRUE(store->createNewCache(b, &ub, ""));
  ASSERT_TRUE(store->setCacheFileState(ub, State::U));
  auto order = [&] {
    std::vector<std::string> ids;
    for (auto& r : query("SELECT c.file_info_id, c.state FROM cache_file c WHERE c.state IN ('U','R','M')"
                         " ORDER BY c.priority;"))
      ids.push_back(r["file_info_id"] + r["state"]);
    return ids;
  };
  const std::string D = std::to_string(d), A = std::to_string(a), B = std::to_string(b);
  ASSERT_EQ((std::vector<std::string>{D + "U", A + "U", A + "R", B + "U"}), order());
  // The file's upload goes behind everything, its delete with it.
  ASSERT_TRUE(store->requeueBehind(ua, true));
  EXPECT_EQ((std::vector<std::string>{D + "U", B + "U", A + "U", A + "R"}), order());
  // Alone: only that entry moves.
  ASSERT_TRUE(store->requeueBehind(ua, false));
  EXPECT_EQ((std::vector<std::string>{D + "U", B + "U", A + "R", A + "U"}), order());
}

TEST_F(Cache, WaitReturnsAtMostFourByPriorityAndEachKindItsStates) {
  std::vector<CacheFileId> ids;
  for (int i = 0; i < 6; ++i) {
    FileInfoId f = serverFile(L"f" + std::to_wstring(i), 1, 10);
    CacheFileId c = 0;
    ASSERT_TRUE(store->createNewCache(f, &c, ""));
    ids.push_back(c);
  }
  // Queue in reverse order: the last queued has the highest priority.
  for (int i = 5; i >= 0; --i) ASSERT_TRUE(store->setCacheFileState(ids[i], State::D));
  std::atomic<bool> stop{false};
  ResultRows rows;
  ASSERT_TRUE(store->waitCacheFileStateChanged(rows, kWaitDownload, k, stop));
  ASSERT_EQ(4u, rows.size());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::to_string(ids[5 - i]), rows[i]["cache_file_id"]);
  EXPECT_EQ("10", rows[0]["file_size"]);
  EXPECT_EQ("F", rows[0]["file_directory_flag"]);
  // A suspended upload belongs to the refresh worker.
  ASSERT_TRUE(store->setCacheFileState(ids[0], State::U));
  ASSERT_TRUE(store->setUploadState(ids[0], false));
  ASSERT_TRUE(store->waitCacheFileStateChanged(rows, kWaitRefresh, k, stop));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("S", rows[0]["state"]);
  ASSERT_TRUE(store->setUploadState(ids[0], true));
  ASSERT_TRUE(store->waitCacheFileStateChanged(rows, kWaitUpload, k, stop));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("U", rows[0]["state"]);
  // Another account's entries are not returned.
  AccountId other = addAccount(L'L');
  stop = true;
  EXPECT_FALSE(store->waitCacheFileStateChanged(rows, kWaitUpload, other, stop));
  EXPECT_TRUE(rows.empty());
}

// The upload worker's states are taken together in priority order, and
// another account's jobs queued before them neither come back nor push
// them out of the four.
TEST_F(Cache, WaitMergesTheUploadStatesByPriorityPerAccount) {
  AccountId other = addAccount(L'L');
  FileInfoId otherRoot = 0;
  bool dir = false;
  ASSERT_EQ(0, store->getFileID(L'L', L"\\", otherRoot, dir));
  for (int i = 0; i < 5; ++i) {
    FileInfoId f = otherRoot;
    ASSERT_TRUE(store->insertFileInfo(f, other, L"o" + std::to_wstring(i), "O-" + std::to_string(i), "1", "real-1",
                                      "10", "2011-05-02 13:04:05", false));
    CacheFileId c = 0;
    ASSERT_TRUE(store->createNewCache(f, &c, ""));
    ASSERT_TRUE(store->setCacheFileState(c, State::U));
  }
  const char states[] = {State::M, State::U, State::R, State::U, State::M, State::R};
  std::vector<std::string> queued;
  for (int i = 0; i < 6; ++i) {
    CacheFileId c = 0;
    ASSERT_TRUE(store->createNewCache(serverFile(L"f" + std::to_wstring(i), 1, 10), &c, ""));
    ASSERT_TRUE(store->setCacheFileState(c, states[i]));
    queued.push_back(std::to_string(c) + states[i]);
  }
  std::atomic<bool> stop{false};
  ResultRows rows;
  ASSERT_TRUE(store->waitCacheFileStateChanged(rows, kWaitUpload, k, stop));
  std::vector<std::string> taken;
  for (ResultRow& r : rows) taken.push_back(r["cache_file_id"] + r["state"]);
  EXPECT_EQ(std::vector<std::string>(queued.begin(), queued.begin() + 4), taken);
  ASSERT_TRUE(store->waitCacheFileStateChanged(rows, kWaitUpload, other, stop));
  ASSERT_EQ(4u, rows.size());
  for (ResultRow& r : rows) EXPECT_EQ("U", r["state"]);
}

// An upload the drive holds back (its file open for writing, or just closed
// under a temporary-looking name) is not handed to the worker, and does not
// stand in the way of the jobs behind it; once the hold ends it is taken.
TEST_F(Cache, HeldUploadsWaitWithoutBlockingTheQueue) {
  FileInfoId open = create(L'K', L"\\open.log");
  FileInfoId temp = create(L'K', L"\\~lock");
  FileInfoId other = create(L'K', L"\\other.txt");
  std::map<FileInfoId, CacheFileId> jobs;
  store->noteWriterOpened(open);
  store->holdTemporaryUpload(temp);
  for (FileInfoId id : {open, temp, other}) {
    ASSERT_TRUE(store->createNewCache(id, &jobs[id], ""));
    ASSERT_TRUE(store->setCacheFileState(jobs[id], State::U));
  }
  std::atomic<bool> stop{false};
  ResultRows rows;
  auto taken = [&] {
    std::set<FileInfoId> ids;
    EXPECT_TRUE(store->waitCacheFileStateChanged(rows, kWaitUpload, k, stop));
    for (ResultRow& r : rows) ids.insert(std::stoll(r["file_info_id"]));
    return ids;
  };
  EXPECT_EQ(std::set<FileInfoId>{other}, taken());
  EXPECT_FALSE(store->claimUpload(jobs[open]));
  EXPECT_TRUE(store->claimUpload(jobs[other]));
  ASSERT_TRUE(store->updateCacheFile(jobs[other], 1, false, "") == 0);
  // The writer closes: its upload is taken at once; the temporary name's
  // within a few seconds, without another wake-up.
  store->noteWriterClosed(open);
  EXPECT_EQ(std::set<FileInfoId>{open}, taken());
  ASSERT_TRUE(store->claimUpload(jobs[open]));
  ASSERT_TRUE(store->updateCacheFile(jobs[open], 1, false, "") == 0);
  EXPECT_EQ(std::set<FileInfoId>{temp}, taken());
  EXPECT_TRUE(store->claimUpload(jobs[temp]));
}

// A worker's pass must not read every record of its account: with thousands
// of files it ran for milliseconds, holding the database while the drive's
// callbacks waited. Every step of the statement goes by an index.
TEST_F(Cache, NextJobsAreFoundByIndexWithoutReadingTheAccountsRecords) {
  for (const char* states : {"D", "PS", "URM"}) {
    ResultRows plan;
    ASSERT_EQ(0, store->execQuery("EXPLAIN QUERY PLAN " + CSQLiteCom::nextJobsQuery(states),
                                  CSQLiteCom::nextJobsArgs(states, k), &plan));
    int cacheSteps = 0, recordSteps = 0;
    for (ResultRow& step : plan) {
      const std::string& detail = step["detail"];
      EXPECT_EQ(std::string::npos, detail.find("SCAN c")) << states << ": " << detail;
      EXPECT_EQ(std::string::npos, detail.find("SCAN f")) << states << ": " << detail;
      if (detail.find("SEARCH c ") != std::string::npos) {
        ++cacheSteps;
        EXPECT_NE(std::string::npos, detail.find("mem_cache_file_state (state=?)")) << states << ": " << detail;
      }
      if (detail.find("SEARCH f ") != std::string::npos) {
        ++recordSteps;
        EXPECT_NE(std::string::npos, detail.find("INTEGER PRIMARY KEY")) << states << ": " << detail;
      }
    }
    EXPECT_EQ(static_cast<int>(std::strlen(states)), cacheSteps) << states;
    EXPECT_EQ(cacheSteps, recordSteps) << states;
  }
}

TEST_F(Cache, UpdateCacheFileFinishesOrReplacesAnOutdatedTransfer) {
  FileInfoId f = serverFile(L"f.txt", 5, 10);
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->setCacheFileState(c, State::D));
  clearRecentShellNotices();
  EXPECT_EQ(0, store->updateCacheFile(c, 5, true, "real-2"));
  EXPECT_EQ("N", entryCol("state", c));
  EXPECT_EQ("real-2", entryCol("real_file_id", c));
  EXPECT_EQ("5", entryCol("update_counter", c));
  auto notices = recentShellNotices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(L"K:\\f.txt", notices.back().path);
  // Only the sync state changed: the drive keeps the kernel's pages.
  EXPECT_TRUE(notices.back().stateOnly);
  // The record moved on meanwhile: the entry goes, a new download is queued.
  store->execQuery("UPDATE file_info SET last_update_counter = 9, latest_real_file_id = 'real-9'"
                   " WHERE file_info_id = ?;",
                   {f});
  CacheFileId c2 = 0;
  ASSERT_TRUE(store->createNewCache(f, &c2, ""));
  ASSERT_TRUE(store->setCacheFileState(c2, State::D));
  EXPECT_EQ(1, store->updateCacheFile(c2, 5, true, "real-5"));
  EXPECT_EQ("<none>", entryCol("state", c2));
  auto rows = query("SELECT cache_file_id, state, real_file_id FROM cache_file WHERE file_info_id = ?"
                    " ORDER BY cache_file_id DESC LIMIT 1;",
                    {f});
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("D", rows[0]["state"]);
  EXPECT_EQ("real-9", rows[0]["real_file_id"]);
  // Pages read from the outdated content while it came must go.
  notices = recentShellNotices();
  ASSERT_FALSE(notices.empty());
  EXPECT_FALSE(notices.back().stateOnly);
  EXPECT_EQ(-1, store->updateCacheFile(999999, 1, true, ""));
}

// What a read of a file being downloaded waits for: the done size to reach
// its end (or the whole content), the entry to settle, go, or its attempt to
// fail; otherwise the slice runs out.
TEST_F(Cache, WaitForDownloadedBytes) {
  using W = CSQLiteCom::DownloadWait;
  using namespace std::chrono_literals;
  FileInfoId f = serverFile(L"w.bin", 5, 2000000);
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->setCacheFileState(c, State::D));
  std::uint64_t size = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(W::Pending, store->waitForDownloadedBytes(c, 4096, 100ms, &size));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_EQ(2000000u, size);
  std::thread worker([&] {
    std::this_thread::sleep_for(50ms);
    store->updateCacheFileDoneSize(c, 524288);
  });
  EXPECT_EQ(W::Covered, store->waitForDownloadedBytes(c, 4096, 5s, &size));
  worker.join();
  EXPECT_EQ(W::Pending, store->waitForDownloadedBytes(c, 2000000, 10ms, &size));
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 2000000));
  EXPECT_EQ(W::Covered, store->waitForDownloadedBytes(c, 5000000, 10ms, &size));  // past the end: the end
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 524288));
  store->noteDownloadFailed(c);
  EXPECT_EQ(W::Failed, store->waitForDownloadedBytes(c, 2000000, 1s, &size));
  std::this_thread::sleep_for(300ms);  // a later read waits for the next attempt
  EXPECT_EQ(W::Pending, store->waitForDownloadedBytes(c, 2000000, 10ms, &size));
  ASSERT_EQ(0, store->updateCacheFile(c, 5, true, "real-1"));
  EXPECT_EQ(W::Settled, store->waitForDownloadedBytes(c, 2000000, 1s, &size));
  ASSERT_TRUE(store->deleteLocalCacheFile(c));
  EXPECT_EQ(W::Gone, store->waitForDownloadedBytes(c, 2000000, 1s, &size));
}

// Changes the upload worker recorded while a listing was on its way make
// that listing stale for the folders and items they concern, and only for
// those; a change recorded before the listing was sent does not.
TEST_F(Cache, AListingPredatesOnlyTheChangesRecordedWhileItWasOnItsWay) {
  FileInfoId root = 0;
  bool dir = false;
  ASSERT_EQ(store->getFileID(L'K', L"\\", root, dir), 0);
  FileInfoId x = root, y = root;
  ASSERT_TRUE(store->insertFileInfo(x, k, L"x", "S-x", "1", "", "0", "2011-05-02 13:04:05", true));
  ASSERT_TRUE(store->insertFileInfo(y, k, L"y", "S-y", "1", "", "0", "2011-05-02 13:04:05", true));
  FileInfoId early = serverFile(L"early.txt", 5, 1, x);
  FileInfoId inX = serverFile(L"a.txt", 5, 1, x);
  FileInfoId inY = serverFile(L"b.txt", 5, 1, y);
  CacheFileId listX = 0, listY = 0;
  ASSERT_TRUE(store->createNewCache(x, &listX, ""));
  ASSERT_TRUE(store->createNewCache(y, &listY, ""));
  auto names = [](const std::string& id) { return [id](const std::string& s) { return s == id; }; };
  auto none = [](const std::string&) { return false; };

  store->noteServerChange(early);  // no listing on its way: nothing to note
  store->beginListing(listX);
  EXPECT_FALSE(store->listingPredatesChange(listX, x, none));
  store->noteServerChange(inY);
  EXPECT_FALSE(store->listingPredatesChange(listX, x, none));
  EXPECT_TRUE(store->listingPredatesChange(listX, x, names("S-b.txt")));  // the answer names it (moved away)
  store->beginListing(listY);
  EXPECT_FALSE(store->listingPredatesChange(listY, y, none));  // sent after it
  store->noteServerChange(inX);
  EXPECT_TRUE(store->listingPredatesChange(listX, x, none));
  EXPECT_FALSE(store->listingPredatesChange(listY, y, none));
  store->noteServerChange(y);  // the listed folder itself (renamed)
  EXPECT_TRUE(store->listingPredatesChange(listY, y, none));
  store->finishListing(listX);
  store->finishListing(listY);
  EXPECT_FALSE(store->listingPredatesChange(listX, x, none));  // not on its way
  store->beginListing(listX);
  EXPECT_FALSE(store->listingPredatesChange(listX, x, names("S-a.txt")));
  store->finishListing(listX);
}

// A download's progress lands only while its entry is still queued for the
// version it fetches: a range of an earlier attempt or version that arrives
// after the entry was queued again never overwrites the 0 of that queueing
// (a resume would start the new content at the old offset).
TEST_F(Cache, ADownloadsProgressLandsOnlyForTheQueuedVersion) {
  FileInfoId f = serverFile(L"v.bin", 5, 2000000);
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->syncCacheRealFileId(c, f));
  ASSERT_TRUE(store->setCacheFileState(c, State::D));
  ASSERT_TRUE(store->updateDownloadDoneSize(c, 524288, "real-1"));
  EXPECT_EQ("524288", entryCol("done_size", c));
  // Taken out of the queue (the attempt still runs), then queued again for
  // the record's newer version.
  ASSERT_TRUE(store->setCacheFileStateNeutral(c));
  ASSERT_TRUE(store->updateDownloadDoneSize(c, 1048576, "real-1"));
  EXPECT_EQ("524288", entryCol("done_size", c));
  store->execQuery("UPDATE file_info SET last_update_counter = 6, latest_real_file_id = 'real-2'"
                   " WHERE file_info_id = ?;",
                   {f});
  ASSERT_TRUE(store->syncCacheRealFileId(c, f));
  ASSERT_TRUE(store->setCacheFileState(c, State::D));
  EXPECT_EQ("0", entryCol("done_size", c));
  ASSERT_TRUE(store->updateDownloadDoneSize(c, 1572864, "real-1"));
  EXPECT_EQ("0", entryCol("done_size", c));
  ASSERT_TRUE(store->updateDownloadDoneSize(c, 524288, "real-2"));
  EXPECT_EQ("524288", entryCol("done_size", c));
}

// An upload that finishes after the drive queued the file again (it was
// written meanwhile) leaves the entry queued; one that was not overtaken
// settles it.
TEST_F(Cache, AFinishedUploadDoesNotSettleAnEntryQueuedAgainMeanwhile) {
  FileInfoId f = serverFile(L"u.txt", 5, 10);
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));
  ASSERT_TRUE(store->updateCacheFileRealFileId(c, "V7"));
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 10));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));  // the drive: written again
  EXPECT_EQ(0, store->updateCacheFile(c, 6, false, "V7", true));
  EXPECT_EQ("U", entryCol("state", c));
  EXPECT_EQ("", entryCol("real_file_id", c));
  ASSERT_TRUE(store->updateCacheFileRealFileId(c, "V8"));
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 10));
  EXPECT_EQ(0, store->updateCacheFile(c, 7, false, "V8", true));
  EXPECT_EQ("N", entryCol("state", c));
  EXPECT_EQ("V8", entryCol("real_file_id", c));
}

// The same when the service got a newer version meanwhile (another writer):
// the local write that overtook the upload is the only copy of its content,
// so the entry and its cache file stay and it is sent next.
TEST_F(Cache, AnOutdatedUploadKeepsAnEntryWrittenAgainMeanwhile) {
  FileInfoId f = serverFile(L"o.txt", 5, 10);
  CacheFileId c = 0;
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));
  ASSERT_TRUE(store->updateCacheFileRealFileId(c, "V7"));
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 10));
  ASSERT_TRUE(store->setCacheFileState(c, State::U));  // the drive: written again
  store->execQuery("UPDATE file_info SET last_update_counter = 9 WHERE file_info_id = ?;", {f});
  EXPECT_EQ(0, store->updateCacheFile(c, 6, false, "V7", true));
  EXPECT_EQ("U", entryCol("state", c));
  EXPECT_EQ(1u, query("SELECT cache_file_id FROM cache_file WHERE file_info_id = ?;", {f}).size());
  // Not overtaken: the outdated upload's entry goes and the newer version is fetched.
  ASSERT_TRUE(store->updateCacheFileRealFileId(c, "V8"));
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 10));
  EXPECT_EQ(1, store->updateCacheFile(c, 7, false, "V8", true));
  EXPECT_EQ("<none>", entryCol("state", c));
}

TEST_F(Cache, CountersAfterUploads) {
  FileInfoId f = create(L'K', L"\\f.txt");
  bool wcd = true;
  ASSERT_TRUE(store->raiseUpdateCounter(f, "7", wcd));
  EXPECT_FALSE(wcd);
  EXPECT_EQ("7", value("SELECT last_update_counter FROM file_info WHERE file_info_id = ?;", {f}));
  ASSERT_TRUE(store->raiseUpdateCounter(f, "3", wcd));
  EXPECT_EQ("7", value("SELECT last_update_counter FROM file_info WHERE file_info_id = ?;", {f}));
  ASSERT_TRUE(store->updateFileInfoAfterUpload(f, "S-f", "8", "real-8"));
  EXPECT_EQ("S-f", value("SELECT server_file_id FROM file_info WHERE file_info_id = ?;", {f}));
  EXPECT_EQ("real-8", value("SELECT latest_real_file_id FROM file_info WHERE file_info_id = ?;", {f}));
  // An older answer changes nothing.
  ASSERT_TRUE(store->updateFileInfoAfterUpload(f, "S-x", "2", "real-2"));
  EXPECT_EQ("S-f", value("SELECT server_file_id FROM file_info WHERE file_info_id = ?;", {f}));
  EXPECT_FALSE(store->updateFileInfoAfterUpload(f, "S-f", "nine", "r"));
  ASSERT_TRUE(store->setDeleted(f));
  ASSERT_TRUE(store->updateFileInfoAfterUpload(f, "S-f", "9", "real-9"));
  EXPECT_EQ("Deleted", value("SELECT latest_real_file_id FROM file_info WHERE file_info_id = ?;", {f}));
  ASSERT_TRUE(store->decrementUpdateCounter(f));
  EXPECT_EQ("8", value("SELECT last_update_counter FROM file_info WHERE file_info_id = ?;", {f}));
  ASSERT_TRUE(store->setWaitCompDel(f, false, false));
  ASSERT_TRUE(store->raiseUpdateCounter(f, "", wcd));
  EXPECT_TRUE(wcd);
}

TEST_F(Cache, PropFindRequests) {
  FileInfoId d = create(L'K', L"\\d", true);
  ASSERT_TRUE(store->setPropFindState(d, "host-x", false));
  auto rows = query("SELECT cache_file_id, state, ope_src FROM cache_file WHERE file_info_id = ?;", {d});
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("P", rows[0]["state"]);
  EXPECT_EQ("host-x", rows[0]["ope_src"]);
  auto history = queue.take();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ('W', history[0].state);
  EXPECT_EQ("host-x", history[0].opeHost);
  // A pending refresh covers the next request.
  ASSERT_TRUE(store->setPropFindState(d, "", false));
  EXPECT_EQ(1u, query("SELECT * FROM cache_file WHERE file_info_id = ?;", {d}).size());
  EXPECT_NE(std::string::npos, log().find("There is P state"));
  // Roots: no history entry.
  ASSERT_TRUE(store->setAccountPropFindRecode(k));
  FileInfoId root = 0;
  bool dir = false;
  store->getFileID(L'K', L"\\", root, dir);
  EXPECT_EQ("P", value("SELECT state FROM cache_file WHERE file_info_id = ?;", {root}));
  for (const auto& h : queue.take()) EXPECT_NE(root, h.fileInfoId);
  ASSERT_TRUE(store->setRootPropFindState(k));
  store->execQuery("UPDATE file_info SET server_file_id = 'S-d' WHERE file_info_id = ?;", {d});
  ASSERT_TRUE(store->setPropFindStateByServerFileId("S-d"));
  EXPECT_FALSE(store->setPropFindStateByServerFileId("nope"));
}

TEST_F(Cache, TransferListsAndChecks) {
  FileInfoId d = create(L'K', L"\\d", true);
  FileInfoId f = create(L'K', L"\\d\\f");
  EXPECT_TRUE(store->hasNoPendingUploadIn(d));
  CacheFileId c = 0;
  EXPECT_FALSE(store->checkLastRealFileId(f, c));  // no entry yet
  ASSERT_TRUE(store->createNewCache(f, &c, ""));
  CacheFileId last = 0;
  EXPECT_TRUE(store->checkLastRealFileId(f, last));
  EXPECT_EQ(c, last);
  EXPECT_FALSE(store->checkLastRealFileId(d, last));
  EXPECT_FALSE(store->isTransferring());
  ASSERT_TRUE(store->setCacheFileState(c, State::U));
  EXPECT_TRUE(store->isTransferring());
  EXPECT_FALSE(store->hasNoPendingUploadIn(d));
  ResultRows rows;
  ASSERT_TRUE(store->getTransferList(0, rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("f", rows[0]["file_name"]);
  ASSERT_TRUE(store->getTransferList(k + 1, rows = {}));
  EXPECT_TRUE(rows.empty());
  std::wstring path;
  ASSERT_TRUE(store->getFilePathOfCache(c, path));
  EXPECT_EQ(L"K:\\d\\f", path);
  EXPECT_EQ(c, store->setOpeSrc(f, "host-z"));
  EXPECT_EQ("host-z", entryCol("ope_src", c));
  EXPECT_EQ(0, store->setOpeSrc(d, "x"));
  ASSERT_TRUE(store->updateCacheFileDoneSize(c, 7));
  EXPECT_EQ("7", entryCol("done_size", c));
  store->execQuery("UPDATE file_info SET latest_real_file_id = 'r-f' WHERE file_info_id = ?;", {f});
  ASSERT_TRUE(store->syncCacheRealFileId(c, f));
  EXPECT_EQ("r-f", entryCol("real_file_id", c));
}

TEST_F(Cache, EntriesAreCountedByWhatTheyWaitFor) {
  const std::vector<std::pair<const wchar_t*, char>> files = {
      {L"\\u1", State::U}, {L"\\u2", State::M}, {L"\\u3", State::R}, {L"\\s", State::S},
      {L"\\d1", State::D}, {L"\\d2", State::D}, {L"\\n", State::N},  {L"\\w", State::W}};
  for (const auto& [name, state] : files) {
    CacheFileId c = 0;
    ASSERT_TRUE(store->createNewCache(create(L'K', name), &c, ""));  // a new entry is in W
    if (state == State::S) {
      ASSERT_TRUE(store->setUploadState(c, false));  // suspended after a refusal
    } else if (state == State::N) {
      ASSERT_TRUE(store->setCacheFileStateNeutral(c));
    } else if (state != State::W) {
      ASSERT_TRUE(store->setCacheFileState(c, state)) << state;
    }
  }
  CSQLiteCom::EntryCounts counts;
  ASSERT_TRUE(store->countEntries(k, counts));
  EXPECT_EQ(counts.uploadsPending, 3);
  EXPECT_EQ(counts.uploadsSuspended, 1);
  EXPECT_EQ(counts.downloadsWaiting, 2);
  ASSERT_TRUE(store->countEntries(k + 1, counts));  // another account: nothing
  EXPECT_EQ(counts.uploadsPending + counts.uploadsSuspended + counts.downloadsWaiting, 0);
}

}  // namespace
}  // namespace tarnhold
