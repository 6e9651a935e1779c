#pragma once
// A real store in a temporary folder with one storage account on drive K,
// and helpers that stand in for the server side (records that exist only on
// the server, a download worker that completes a download).
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/Types.h"
#include "drive/CSLDokanCom.h"
#include "store/CSQLiteCom.h"

namespace tarnhold::drivetest {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Called with the store's data folder before the store is made, and after
  // it is closed (a test may put the folder on a file system of its own).
  virtual void prepareAppData(const std::string&) {}
  virtual void releaseAppData(const std::string&) {}

  // A file record known to the server (server id, counter 1, real file id
  // "R<name>"), whose content is not local; returns its record id.
  FileInfoId addServerFile(const std::wstring& folderPath, const std::wstring& name, const std::string& content);
  // The download worker's part: waits for the record's entry in state D,
  // writes the content into its cache file and sets the entry back to N.
  // False when no download was asked for within the time (generous: a
  // loaded or sanitizer-slowed machine may take seconds to ask).
  bool completeDownload(FileInfoId id, const std::string& content, int timeoutMs = 30000);
  // State letter of the record's newest entry (0 when none).
  char newestState(FileInfoId id);
  CacheFileId newestEntry(FileInfoId id);
  std::string optionText(CacheFileId id, const char* column);
  std::string realFileIdOf(FileInfoId id);
  FileInfoId idOf(const std::wstring& path);
  std::string cacheContent(FileInfoId id);

  std::string dir_;  // temporary folder of the test
  std::unique_ptr<CSQLiteCom> store_;
  std::unique_ptr<CSLDokanCom> dokan_;
  AccountId account_ = 0;
  std::map<std::wstring, std::string> serverContent_;
};

std::string readFile(const std::string& path);
// Polls cond every 10 ms until it holds or the time ran out; what the drive
// does after a call returned (a release after close(), say) is waited for,
// never assumed done after a fixed pause.
template <class F>
bool waitUntil(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}
bool writeFile(const std::string& path, const std::string& content);

}  // namespace tarnhold::drivetest
