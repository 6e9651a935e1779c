// The cache eviction pass against a real store and cache folder: which
// files it may drop, in which order, and what a dropped entry looks like.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "common/IniFile.h"
#include "store/CacheEviction.h"
#include "tests/store/StoreFixture.h"

namespace tarnhold {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

class Eviction : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    open();
    k = addAccount(L'K');
    bool dir = false;
    store->getFileID(L'K', L"\\", rootId, dir);
  }
  // A file downloaded from the service: its entry in N, 1 MiB in its cache
  // file, opened `age` seconds ago.
  CacheFileId downloaded(const std::wstring& name, int age, FileInfoId* record = nullptr) {
    FileInfoId id = rootId;
    EXPECT_TRUE(store->insertFileInfo(id, k, name, "S-" + toUtf8(name), "5", "real-1", std::to_string(kMiB),
                                      "2011-05-02 13:04:05", false));
    CacheFileId c = 0;
    EXPECT_EQ(1, store->getCacheFilePath(id, false, &c));
    EXPECT_TRUE(store->setCacheFileState(c, State::D));
    fill(c, age);
    EXPECT_EQ(0, store->updateCacheFile(c, 5, true, "real-1"));
    if (record) *record = id;
    return c;
  }
  void fill(CacheFileId c, int age) {
    std::string path = store->cacheFilePathOf(c);
    std::ofstream(path, std::ios::binary) << std::string(kMiB, 'x');
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= age;
    t[1].tv_nsec = UTIME_OMIT;
    utimensat(AT_FDCWD, path.c_str(), t, 0);
  }
  bool present(CacheFileId c) { return access(store->cacheFilePathOf(c).c_str(), F_OK) == 0; }
  std::string state(CacheFileId c) { return value("SELECT state FROM cache_file WHERE cache_file_id = ?;", {c}); }

  AccountId k = 0;
  FileInfoId rootId = 0;
};

// A file removed on the drive gives its cache space back once its
// deletion is settled, whatever the limit: before that (its delete still to
// be sent), while it is still open, and while a moved file's entry names
// its content, the content stays.
TEST_F(Eviction, TheContentOfARemovedFileIsFreedOnceItsDeletionIsSettled) {
  FileInfoId goneRecord = 0, openRecord = 0, sourceRecord = 0;
  CacheFileId gone = downloaded(L"gone.bin", 10, &goneRecord);
  CacheFileId open = downloaded(L"open.bin", 10, &openRecord);
  CacheFileId source = downloaded(L"source.bin", 10, &sourceRecord);
  FileInfoId moved = create(L'K', L"\\moved.bin");
  CacheFileId mover = 0;
  ASSERT_TRUE(store->createNewCache(moved, &mover, ""));
  ASSERT_TRUE(store->setOptionText(mover, store->cacheFilePathOf(source), ""));
  store->noteFileOpened(openRecord);
  for (FileInfoId r : {goneRecord, openRecord, sourceRecord}) ASSERT_TRUE(store->deleteFile(r));
  EXPECT_EQ(store->releaseRemovedContent(), 0u);  // the deletes are still to be sent
  EXPECT_TRUE(present(gone));
  // The upload worker sent the deletes.
  ASSERT_TRUE(store->execQuery("DELETE FROM cache_file WHERE state = 'R';") == 0);
  EXPECT_EQ(store->releaseRemovedContent(goneRecord), 1u);
  EXPECT_FALSE(present(gone));
  EXPECT_EQ(value("SELECT COUNT(*) FROM cache_file WHERE file_info_id = ?;", {goneRecord}), "0");
  EXPECT_EQ(store->releaseRemovedContent(), 0u);
  EXPECT_TRUE(present(open));
  EXPECT_TRUE(present(source));
  store->noteFileClosed(openRecord);
  EXPECT_EQ(store->releaseRemovedContent(), 1u);
  EXPECT_FALSE(present(open));
  EXPECT_TRUE(present(source));
  EXPECT_EQ(state(mover), "W");
  // Entries left without a record go, with their files.
  FileInfoId lost = create(L'K', L"\\lost.bin");
  CacheFileId lostEntry = 0;
  ASSERT_EQ(0, store->getCacheFilePath(lost, false, &lostEntry));
  fill(lostEntry, 10);
  ASSERT_EQ(0, store->deleteLocalFile(lost, false));
  EXPECT_EQ(store->releaseRemovedContent(), 1u);
  EXPECT_FALSE(present(lostEntry));
}

TEST_F(Eviction, DropsTheLeastRecentlyOpenedOfWhatTheServiceHoldsAndNothingElse) {
  CacheFileId oldest = downloaded(L"oldest.bin", 500);
  CacheFileId middle = downloaded(L"middle.bin", 400);
  CacheFileId newest = downloaded(L"newest.bin", 10);
  FileInfoId openRecord = 0;
  CacheFileId open = downloaded(L"open.bin", 900, &openRecord);
  store->noteFileOpened(openRecord);
  // Written here and never uploaded.
  FileInfoId localRecord = create(L'K', L"\\local.bin");
  CacheFileId local = 0;
  ASSERT_EQ(0, store->getCacheFilePath(localRecord, false, &local));
  fill(local, 1000);
  // A new version waiting for its upload.
  FileInfoId upRecord = 0;
  CacheFileId up = downloaded(L"up.bin", 1000, &upRecord);
  ASSERT_TRUE(store->setCacheFileState(up, State::U));
  // An entry whose content is another entry's file (as after a move).
  CacheFileId pointed = downloaded(L"pointed.bin", 1000);
  FileInfoId moved = create(L'K', L"\\moved.bin");
  CacheFileId mover = 0;
  ASSERT_TRUE(store->createNewCache(moved, &mover, ""));
  ASSERT_TRUE(store->setOptionText(mover, store->cacheFilePathOf(pointed), ""));

  CCacheEviction eviction(*store);
  eviction.setLimitBytes(5 * kMiB + kMiB / 2);  // 7 MiB in the folder
  CacheUse use = eviction.runPass();
  EXPECT_FALSE(use.overLimit);
  EXPECT_EQ(2u, use.droppedFiles);
  EXPECT_FALSE(present(oldest));
  EXPECT_FALSE(present(middle));
  for (CacheFileId kept : {newest, open, local, up, pointed}) EXPECT_TRUE(present(kept)) << kept;
  // A dropped entry looks like one never downloaded: the next open asks for it.
  EXPECT_EQ("W", state(oldest));
  EXPECT_EQ("0", value("SELECT done_size FROM cache_file WHERE cache_file_id = ?;", {oldest}));
  FileInfoId oldestRecord = std::stoll(value("SELECT file_info_id FROM cache_file WHERE cache_file_id = ?;", {oldest}));
  CacheFileId again = 0;
  EXPECT_EQ(1, store->getCacheFilePath(oldestRecord, false, &again));
  EXPECT_EQ(oldest, again);
  EXPECT_EQ("N", state(newest));

  // Far below: only what may go goes, and the limit stays exceeded.
  eviction.setLimitBytes(kMiB);
  use = eviction.runPass();
  EXPECT_TRUE(use.overLimit);
  EXPECT_FALSE(present(newest));
  for (CacheFileId kept : {open, local, up, pointed}) EXPECT_TRUE(present(kept)) << kept;
  EXPECT_NE(log().find("over its limit"), std::string::npos);
  // Closed, the open one may go as well.
  store->noteFileClosed(openRecord);
  eviction.runPass();
  EXPECT_FALSE(present(open));
  EXPECT_TRUE(present(local));
  // No limit: nothing is dropped.
  eviction.setLimitBytes(0);
  EXPECT_FALSE(eviction.runPass().overLimit);
  EXPECT_TRUE(present(pointed));
}

TEST_F(Eviction, LimitTextsAndWhereTheLimitComesFrom) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t mb;
  } cases[] = {{"500", true, 500},  {"500M", true, 500}, {"500mb", true, 500}, {"2G", true, 2048},
               {" 1 T ", true, 1048576}, {"0", true, 0},  {"none", true, 0},    {"1.5G", false, 0},
               {"", false, 0},      {"5X", false, 0},    {"-3", false, 0},     {"G", false, 0}};
  for (const Case& c : cases) {
    std::uint64_t mb = 12345;
    EXPECT_EQ(c.ok, parseCacheLimit(c.text, mb)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.mb, mb) << c.text;
    }
  }
  IniFile ini;
  std::uint64_t fallback = configuredCacheLimitBytes(ini, appData, store->cacheDir());
  EXPECT_EQ(fallback, defaultCacheLimitBytes(store->cacheDir()));
  // A tenth of the disk, at least 1 GiB, never more than half the disk.
  const std::uint64_t kGiB = 1024 * kMiB;
  EXPECT_EQ(cacheLimitForDiskSize(30 * kMiB), 15 * kMiB);
  EXPECT_EQ(cacheLimitForDiskSize(2 * kGiB), kGiB);
  EXPECT_EQ(cacheLimitForDiskSize(8 * kGiB), kGiB);
  EXPECT_EQ(cacheLimitForDiskSize(100 * kGiB), 10 * kGiB);
  ini.loadFromText("[DriveInfo]\nCacheLimitMB=50\n");
  EXPECT_EQ(50 * kMiB, configuredCacheLimitBytes(ini, appData, store->cacheDir()));
  // The one set from the command line wins over the configuration.
  ASSERT_TRUE(saveCacheLimitMB(appData, 0));
  EXPECT_EQ(0u, configuredCacheLimitBytes(ini, appData, store->cacheDir()));
  struct stat st;
  ASSERT_EQ(0, stat(savedCacheLimitPath(appData).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace
}  // namespace tarnhold
