/*
 * Gives each drive test a real store in its own temporary folder and plays the server's part by
 * changing and querying that store directly. SetUp builds from the outside in: folder,
 * environment, store, account on K, then the drive object that uses the store; TearDown takes them
 * apart in the opposite order. A test adds a record whose content is only on the server, lets a
 * callback ask for it, and completes the download through the same tables. The lookup helpers give
 * 0 or an empty string when there is no matching row.
 */
#include "DriveFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/TextConv.h"

namespace tarnhold::drivetest {

// A file that cannot be opened reads as "", just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

void StoreFixture::SetUp() {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/drive-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  // Set before the store and the drive object exist, so that paths taken from these variables fall
  // inside the temporary folder.
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (dir_ + "/docs").c_str(), 1);
  prepareAppData(dir_ + "/appdata");
  // A failed assertion or a skip inside prepareAppData() only leaves that function, so it has to
  // be asked for here.
  if (HasFatalFailure() || IsSkipped()) return;
  store_ = std::make_unique<CSQLiteCom>(dir_ + "/appdata");
  ASSERT_EQ(store_->openDB(false), 0);
  ASSERT_EQ(store_->addAccount("user@example", "secret", kKindStorage, "oem1", "", "", L"My Disk", 9, L'K', account_),
            0);
  dokan_ = std::make_unique<CSLDokanCom>(*store_);
  dokan_->setMountRoot(dir_ + "/mnt");
}

void StoreFixture::TearDown() {
  // The drive object was built on a reference to the store and goes first.
  dokan_.reset();
  if (store_) {
    // Lets the store's clearing work finish before the database under it is closed.
    store_->waitClearDustRecord();
    store_->closeDB();
  }
  store_.reset();
  // Comes before the removal because the folder may be a mount point, which could not be deleted
  // while in use.
  if (!dir_.empty()) releaseAppData(dir_ + "/appdata");
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

FileInfoId StoreFixture::addServerFile(const std::wstring& folderPath, const std::wstring& name,
                                       const std::string& content) {
  FileInfoId parent = 0;
  bool isDirectory = false;
  EXPECT_EQ(store_->getFileID(L'K', folderPath, parent, isDirectory), 0);
  // Passed in as the parent's id and changed by the insert to the id of the new record.
  FileInfoId id = parent;
  std::string serverId = "F" + toUtf8(name);
  EXPECT_TRUE(store_->insertFileInfo(id, account_, name, serverId, "1", "R" + toUtf8(name),
                                     std::to_string(content.size()), "2024-01-02 03:04:05", false));
  serverContent_[name] = content;
  return id;
}

bool StoreFixture::completeDownload(FileInfoId id, const std::string& content, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    ResultRows rows;
    store_->execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state = 'D';", {id}, &rows);
    if (!rows.empty()) {
      CacheFileId cacheId = std::stoll(rows[0]["cache_file_id"]);
      std::string path;
      if (!store_->getCacheFileLocalPath(cacheId, path)) path = store_->cacheFilePathOf(cacheId);
      if (!writeFile(path, content)) return false;
      store_->updateCacheFileDoneSize(cacheId, content.size());
      // The state changes last: once the entry leaves D a reader may use the file, so the content
      // must already be there.
      return store_->updateCacheFile(cacheId, 1, true, "") == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

CacheFileId StoreFixture::newestEntry(FileInfoId id) {
  ResultRows rows;
  store_->execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? ORDER BY cache_file_id DESC LIMIT 1;",
                    {id}, &rows);
  return rows.empty() ? 0 : std::stoll(rows[0]["cache_file_id"]);
}

char StoreFixture::newestState(FileInfoId id) {
  ResultRows rows;
  store_->execQuery("SELECT state FROM cache_file WHERE file_info_id = ? ORDER BY cache_file_id DESC LIMIT 1;", {id},
                    &rows);
  return rows.empty() || rows[0]["state"].empty() ? 0 : rows[0]["state"][0];
}

std::string StoreFixture::optionText(CacheFileId id, const char* column) {
  ResultRows rows;
  // A placeholder can stand for a value but not for a column name, so the name is joined into the
  // text.
  store_->execQuery(std::string("SELECT ") + column + " AS v FROM cache_file WHERE cache_file_id = ?;", {id}, &rows);
  return rows.empty() ? "" : rows[0]["v"];
}

std::string StoreFixture::realFileIdOf(FileInfoId id) {
  ResultRows rows;
  store_->execQuery("SELECT latest_real_file_id FROM file_info WHERE file_info_id = ?;", {id}, &rows);
  return rows.empty() ? "" : rows[0]["latest_real_file_id"];
}

FileInfoId StoreFixture::idOf(const std::wstring& path) {
  FileInfoId id = 0;
  bool isDirectory = false;
  return store_->getFileID(L'K', path, id, isDirectory) == 0 ? id : 0;
}

std::string StoreFixture::cacheContent(FileInfoId id) {
  CacheFileId cacheId = 0;
  store_->getCacheFilePath(id, false, &cacheId);
  std::string path;
  if (!store_->getCacheFileLocalPath(cacheId, path)) path = store_->cacheFilePathOf(cacheId);
  return readFile(path);
}

}  // namespace tarnhold::drivetest
