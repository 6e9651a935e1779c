// Deferred disk writes: a thread's writes change the memory database at
// once and reach the disk file later, together, and in the order of all
// writes.
#include <chrono>
#include <thread>

#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

class DeferredWrites : public StoreTest {
 protected:
  // The record's name in the disk file, "<none>" while it is not there.
  std::string diskNameOf(FileInfoId id) {
    for (const ResultRow& r : diskQuery("SELECT file_info_id, file_name FROM file_info;"))
      if (r.at("file_info_id") == std::to_string(id)) return r.at("file_name");
    return "<none>";
  }
  // A new record whose disk writes are deferred.
  FileInfoId createDeferred(const std::wstring& path) {
    CSQLiteCom::DeferDiskWrites defer(*store);
    return create(L'K', path);
  }
};

TEST_F(DeferredWrites, AreReadAtOnceAndReachTheDiskTogetherAtTheFlush) {
  open();
  addAccount(L'K');
  FileInfoId a = 0;
  CacheFileId c = 0;
  {
    CSQLiteCom::DeferDiskWrites defer(*store);
    a = create(L'K', L"\\a.txt");
    ASSERT_TRUE(store->createNewCache(a, &c, ""));
  }
  EXPECT_EQ("a.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
  EXPECT_EQ("<none>", diskNameOf(a));
  EXPECT_TRUE(diskQuery("SELECT cache_file_id FROM cache_file;").empty());
  EXPECT_TRUE(store->flushDiskWrites());
  EXPECT_EQ("a.txt", diskNameOf(a));
  EXPECT_EQ(std::to_string(c), diskQuery("SELECT cache_file_id FROM cache_file;").at(0).at("cache_file_id"));
  EXPECT_TRUE(store->flushDiskWrites());  // nothing left
}

// Another thread's write of the same record, and a transaction, come after
// the queued writes on the disk as they did in memory.
TEST_F(DeferredWrites, AWriteThatIsNotDeferredWritesTheQueueFirst) {
  open();
  addAccount(L'K');
  FileInfoId a = createDeferred(L"\\a.txt"), b = 0;
  std::thread([&] { EXPECT_TRUE(store->setFileName(L"renamed.txt", a)); }).join();
  EXPECT_EQ("renamed.txt", diskNameOf(a));
  {
    CSQLiteCom::DeferDiskWrites defer(*store);
    b = create(L'K', L"\\b.txt");
    // Transaction statements are never deferred; what is queued goes first.
    ASSERT_EQ(0, store->beginTransaction());
    ASSERT_TRUE(store->setFileName(L"b2.txt", b));
    ASSERT_EQ(0, store->commitTransaction());
  }
  EXPECT_TRUE(store->flushDiskWrites());
  EXPECT_EQ("b2.txt", diskNameOf(b));
}

TEST_F(DeferredWrites, ReachTheDiskAtClosingAndByThemselvesAfterTheDelay) {
  open();
  addAccount(L'K');
  FileInfoId a = createDeferred(L"\\a.txt"), b = 0;
  reopen();
  EXPECT_EQ("a.txt", value("SELECT file_name FROM file_info WHERE file_info_id = ?;", {a}));
  b = createDeferred(L"\\b.txt");
  auto start = std::chrono::steady_clock::now();
  while (diskNameOf(b) == "<none>" && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ("b.txt", diskNameOf(b));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(CSQLiteCom::kDiskWriteDelayMs / 2));
}

TEST_F(DeferredWrites, AFlushThatCannotWriteTheDiskSaysSo) {
  open();
  addAccount(L'K');
  createDeferred(L"\\a.txt");
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(CSQLiteComTestAccess::disk(*store), "PRAGMA query_only = 1;", nullptr, nullptr,
                                    nullptr));
  EXPECT_FALSE(store->flushDiskWrites());
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(CSQLiteComTestAccess::disk(*store), "PRAGMA query_only = 0;", nullptr, nullptr,
                                    nullptr));
  EXPECT_TRUE(store->flushDiskWrites());
}

}  // namespace
}  // namespace tarnhold
