// Pinned trees against a real store: the table and its place in the file,
// what belongs to a tree and what of it is still to be fetched, the
// downloads a pass queues, pins following moves and going with deletions,
// and the cache eviction leaving pinned content alone.
#include <fstream>

#include "store/CacheEviction.h"
#include "store/PinKeeper.h"
#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

class Pins : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open();
    k = addAccount(L'K');
    bool dir = false;
    store->getFileID(L'K', L"\\", rootId, dir);
  }
  // A record the service listed: a folder, or a file of 1 MiB whose content
  // was never fetched (no entry).
  FileInfoId listed(FileInfoId parent, const std::wstring& name, bool isDir = false) {
    FileInfoId id = parent;
    EXPECT_TRUE(store->insertFileInfo(id, k, name, "S-" + toUtf8(name), "5", isDir ? "" : "real-1",
                                      isDir ? "0" : std::to_string(kMiB), "2011-05-02 13:04:05", isDir));
    return id;
  }
  // A listed file whose content was downloaded (entry N, 1 MiB in its file).
  FileInfoId downloaded(FileInfoId parent, const std::wstring& name, CacheFileId* entry = nullptr) {
    FileInfoId id = listed(parent, name);
    CacheFileId c = 0;
    EXPECT_EQ(1, store->getCacheFilePath(id, false, &c));
    EXPECT_TRUE(store->setCacheFileState(c, State::D));
    std::ofstream(store->cacheFilePathOf(c), std::ios::binary) << std::string(kMiB, 'x');
    EXPECT_EQ(0, store->updateCacheFile(c, 5, true, "real-1"));
    if (entry) *entry = c;
    return id;
  }
  std::string newestState(FileInfoId id) {
    return value("SELECT state FROM cache_file WHERE file_info_id = ? ORDER BY cache_file_id DESC LIMIT 1;", {id});
  }
  CSQLiteCom::PinnedTree onlyPin() {
    std::vector<CSQLiteCom::PinnedTree> trees;
    EXPECT_TRUE(store->getPinnedTrees(trees));
    EXPECT_EQ(1u, trees.size());
    return trees.empty() ? CSQLiteCom::PinnedTree{} : trees.front();
  }
  std::size_t diskTables() { return diskQuery("SELECT name FROM sqlite_master WHERE type = 'table';").size(); }

  AccountId k = 0;
  FileInfoId rootId = 0;
};

TEST_F(Pins, TheTableComesWithTheFirstPinAndPinsSurviveAReopen) {
  FileInfoId docs = listed(rootId, L"docs", true);
  FileInfoId inner = listed(docs, L"inner", true);
  // A file without pins keeps the schema's seven tables.
  EXPECT_EQ(7u, diskTables());
  EXPECT_EQ(1, store->unpinTree(docs));
  EXPECT_EQ(0, store->pinTree(docs));
  EXPECT_EQ(8u, diskTables());
  FileInfoId above = 0;
  EXPECT_EQ(1, store->pinTree(docs, &above));
  EXPECT_EQ(docs, above);
  EXPECT_EQ(1, store->pinTree(inner, &above)) << "part of the pinned tree already";
  EXPECT_EQ(docs, above);
  EXPECT_EQ(2, store->unpinTree(inner, &above));
  EXPECT_EQ(docs, above);

  reopen();  // the file with its eighth table is valid and its pins come back
  EXPECT_EQ(1u, query("SELECT * FROM account_info;").size());
  CSQLiteCom::PinnedTree t = onlyPin();
  EXPECT_EQ(docs, t.fileInfoId);
  EXPECT_EQ(k, t.accountInfoId);
  EXPECT_TRUE(t.exists);
  EXPECT_TRUE(t.isDirectory);
  EXPECT_EQ(L"K:\\docs", t.drivePath);
  EXPECT_EQ(docs, store->pinnedAncestorOf(inner));

  EXPECT_EQ(0, store->unpinTree(docs));
  EXPECT_EQ(1, store->unpinTree(docs));
  std::vector<CSQLiteCom::PinnedTree> none;
  ASSERT_TRUE(store->getPinnedTrees(none));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(0, store->pinnedAncestorOf(inner));
  reopen();
  ASSERT_TRUE(store->getPinnedTrees(none));
  EXPECT_TRUE(none.empty());
  // A record that does not exist (or no longer does) cannot be pinned.
  EXPECT_EQ(-1, store->pinTree(999999));

  // A file that must be reset loses its pins with its records (the ids
  // start again and would name other records).
  ASSERT_EQ(0, store->pinTree(docs));
  ASSERT_EQ(0, store->execQueryForOnlyDisk("UPDATE client_info SET local_db_version = 2;"));
  reopen();
  EXPECT_EQ(7u, diskTables());
  ASSERT_TRUE(store->getPinnedTrees(none));
  EXPECT_TRUE(none.empty());
}

TEST_F(Pins, WhatIsStillToFetchIsQueuedAFewAtATimeAndFilesArrivingLaterToo) {
  FileInfoId docs = listed(rootId, L"docs", true);
  FileInfoId sub = listed(docs, L"sub", true);
  FileInfoId here = downloaded(docs, L"here.bin");
  FileInfoId never = listed(docs, L"never.bin");
  FileInfoId deep = listed(sub, L"deep.bin");
  // Dropped from the cache: back to "nothing downloaded".
  CacheFileId droppedEntry = 0;
  FileInfoId dropped = downloaded(docs, L"dropped.bin", &droppedEntry);
  store->execQuery("UPDATE cache_file SET state = 'W', done_size = 0 WHERE cache_file_id = ?;", {droppedEntry});
  // Changed on the service since it was fetched.
  FileInfoId changed = downloaded(docs, L"changed.bin");
  store->execQuery("UPDATE file_info SET last_update_counter = 9 WHERE file_info_id = ?;", {changed});
  // Written here, not uploaded yet: its content is here by definition.
  create(L'K', L"\\docs\\local.txt");
  // Outside the tree.
  FileInfoId outside = listed(rootId, L"outside.bin");

  ASSERT_EQ(0, store->pinTree(docs));
  CSQLiteCom::PinnedTree t = onlyPin();
  EXPECT_EQ(6, t.files);
  EXPECT_EQ(4, t.toDownload);  // never, deep, dropped, changed
  EXPECT_EQ(0, t.downloading);

  // Open on the drive: left to the drive.
  store->noteFileOpened(never);
  CPinKeeper keeper(*store);
  PinPassResult r = keeper.runPass();
  EXPECT_EQ(1, r.pins);
  EXPECT_EQ(3, r.queued);
  for (FileInfoId id : {deep, dropped, changed}) EXPECT_EQ("D", newestState(id)) << id;
  EXPECT_EQ("<none>", newestState(never));
  EXPECT_EQ("N", newestState(here));
  EXPECT_EQ("<none>", newestState(outside));
  t = onlyPin();
  EXPECT_EQ(4, t.toDownload);
  EXPECT_EQ(3, t.downloading);
  store->noteFileClosed(never);
  EXPECT_EQ(1, keeper.runPass().queued);
  EXPECT_EQ("D", newestState(never));

  // A file that the service lists later in a pinned folder belongs to it.
  FileInfoId later = listed(sub, L"later.bin");
  EXPECT_EQ(1, keeper.runPass().queued);
  EXPECT_EQ("D", newestState(later));

  // Many at once: only a few wait at a time, the rest come as they finish.
  FileInfoId many = listed(docs, L"many", true);
  for (int i = 0; i < 30; ++i) listed(many, L"m" + std::to_wstring(i));
  r = keeper.runPass();
  EXPECT_EQ(5, r.downloading);
  EXPECT_EQ(static_cast<int>(CPinKeeper::kDownloadsAtATime) - 5, r.queued);
  EXPECT_EQ(0, keeper.runPass().queued);
}

TEST_F(Pins, APinFollowsItsRecordThroughAMoveAndGoesWithItsDeletion) {
  FileInfoId docs = listed(rootId, L"docs", true);
  listed(rootId, L"archive", true);
  FileInfoId file = listed(docs, L"a.bin");
  ASSERT_EQ(0, store->pinTree(docs));
  EXPECT_EQ(1, store->pinTree(file));  // part of docs already
  ASSERT_EQ(0, store->moveFile(L"\\docs", L"\\archive\\docs2", L'K', false, 0));
  CSQLiteCom::PinnedTree t = onlyPin();
  EXPECT_TRUE(t.exists);
  EXPECT_EQ(L"K:\\archive\\docs2", t.drivePath);
  EXPECT_EQ(1, t.toDownload);

  // Deleted: shown as gone until the next pass removes the pin.
  ASSERT_TRUE(store->setDeleted(docs));
  t = onlyPin();
  EXPECT_FALSE(t.exists);
  EXPECT_EQ(0, t.toDownload);
  CPinKeeper keeper(*store);
  PinPassResult r = keeper.runPass();
  EXPECT_EQ(1, r.dropped);
  EXPECT_EQ(0, r.pins);
  std::vector<CSQLiteCom::PinnedTree> none;
  ASSERT_TRUE(store->getPinnedTrees(none));
  EXPECT_TRUE(none.empty());
  EXPECT_NE(log().find("no longer kept offline"), std::string::npos);
  // A record removed altogether (its account deleted) drops its pin too.
  FileInfoId other = listed(rootId, L"other.bin");
  ASSERT_EQ(0, store->pinTree(other));
  store->execQuery("DELETE FROM file_info WHERE file_info_id = ?;", {other});
  EXPECT_EQ(1, keeper.runPass().dropped);
}

TEST_F(Pins, TheEvictionNeverDropsPinnedContentAndUnpinnedContentMayGoAgain) {
  FileInfoId docs = listed(rootId, L"docs", true);
  CacheFileId inPinned = 0, alone = 0, other = 0;
  downloaded(docs, L"kept.bin", &inPinned);
  FileInfoId single = downloaded(rootId, L"single.bin", &alone);
  downloaded(rootId, L"other.bin", &other);
  ASSERT_EQ(0, store->pinTree(docs));
  ASSERT_EQ(0, store->pinTree(single));
  CCacheEviction eviction(*store);
  eviction.setLimitBytes(kMiB / 2);
  CacheUse use = eviction.runPass();
  EXPECT_TRUE(use.overLimit);
  EXPECT_EQ(1u, use.droppedFiles);
  EXPECT_EQ("W", value("SELECT state FROM cache_file WHERE cache_file_id = ?;", {other}));
  for (CacheFileId kept : {inPinned, alone}) {
    EXPECT_EQ("N", value("SELECT state FROM cache_file WHERE cache_file_id = ?;", {kept}));
    EXPECT_EQ(0, access(store->cacheFilePathOf(kept).c_str(), F_OK)) << kept;
  }
  // Unpinned, the files stay until the space is needed, and then may go.
  ASSERT_EQ(0, store->unpinTree(docs));
  EXPECT_EQ(0, access(store->cacheFilePathOf(inPinned).c_str(), F_OK));
  use = eviction.runPass();
  EXPECT_EQ(2u, use.droppedFiles);  // since the start
  EXPECT_NE(0, access(store->cacheFilePathOf(inPinned).c_str(), F_OK));
  EXPECT_EQ(0, access(store->cacheFilePathOf(alone).c_str(), F_OK));
}

}  // namespace
}  // namespace tarnhold
