// The recycle bin's operations against the local service, on a store that
// holds the account's records.
#include <gtest/gtest.h>

#include "services/RecycleBin.h"
#include "tests/services/UiFixture.h"

namespace tarnhold::ui::test {
namespace {

class RecycleBin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.setUp()) << f.error(); }
  // The record's latest-content marker as the store holds it now.
  std::string marker(FileInfoId id) {
    ResultRows r;
    f.store->execQuery("SELECT latest_real_file_id FROM file_info WHERE file_info_id = ?;", {id}, &r);
    return r.empty() ? "" : r.front()["latest_real_file_id"];
  }
  long rowOf(const CRecycleBin& bin, const std::wstring& path) {
    for (std::size_t i = 0; i < bin.entries().size(); ++i)
      if (bin.entries()[i].path == path) return static_cast<long>(i);
    return -1;
  }
  void deleteOnBoth(const std::string& path) {
    f.service().admin("POST", "ops", "{\"user\":\"alice@example.com\",\"op\":\"delete\",\"path\":\"" + path + "\"}");
    f.store->setLatestRealFileId(f.records[path], "Deleted");
  }
  UiFixture f;
};

TEST_F(RecycleBin, RestoringAFileInADeletedFolderRestoresTheFolderFirst) {
  deleteOnBoth("/docs");
  f.store->setLatestRealFileId(f.records["/docs/report.txt"], "Deleted");
  CRecycleBin bin(*f.store);
  ASSERT_TRUE(bin.load());
  long row = rowOf(bin, L"K:\\docs\\report.txt");
  ASSERT_GE(row, 0);
  ASSERT_GE(rowOf(bin, L"K:\\docs"), 0);
  EXPECT_TRUE(bin.restoreSelected({static_cast<std::size_t>(row)}));
  EXPECT_FALSE(f.service().itemAt("/docs", "alice@example.com").empty());
  EXPECT_EQ(marker(f.records["/docs"]), "Recycled");
  EXPECT_EQ(marker(f.records["/docs/report.txt"]), "Recycled");
}

TEST_F(RecycleBin, DeletingForGoodCountsAGoneItemAsDoneAndReportsTheLastRow) {
  // A record the service no longer has ("404"), then one it has but not in
  // its bin (refused): the selection reports the last row.
  FileInfoId gone = f.records[""];
  ASSERT_TRUE(f.store->insertFileInfo(gone, 1, L"vanished.txt", "F999", "1", "Deleted", "3", "2026-12-01 09:00:00",
                                      false));
  f.store->setLatestRealFileId(f.records["/docs/report.txt"], "Deleted");  // still live on the service
  CRecycleBin bin(*f.store);
  ASSERT_TRUE(bin.load());
  long vanished = rowOf(bin, L"K:\\vanished.txt"), live = rowOf(bin, L"K:\\docs\\report.txt");
  ASSERT_GE(vanished, 0);
  ASSERT_GE(live, 0);
  EXPECT_TRUE(bin.deleteSelected({static_cast<std::size_t>(vanished)}));
  EXPECT_EQ(marker(gone), "WaitCompDel");
  EXPECT_FALSE(bin.deleteSelected({static_cast<std::size_t>(vanished), static_cast<std::size_t>(live)}));
  // Emptying the bin purges the service's binned items.
  EXPECT_TRUE(bin.emptyBin());
  EXPECT_TRUE(f.service().itemAt("/gone.txt", "alice@example.com", true).empty());
}

}  // namespace
}  // namespace tarnhold::ui::test
