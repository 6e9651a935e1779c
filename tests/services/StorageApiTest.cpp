// The storage services' request strings, size texts, disk figures and link
// rules.
#include <gtest/gtest.h>

#include <limits>

#include "services/DiskProperties.h"
#include "services/PublicLinks.h"
#include "services/StoreTime.h"
#include "services/Units.h"
#include "transport/StorageApi.h"

namespace tarnhold {
namespace {

// Checks the helpers beneath the storage windows by comparing their results with exact texts and
// numbers, without opening a window. Plain structs go in and request strings come out, JSON
// answers are read into version records, and byte counts become size texts, disk figures and chart
// slices. The wanted strings also fix the order of the parameters. Several tests change one object
// step by step, so a later expectation depends on the fields set before it.
TEST(StorageApi, ParameterStringsAreExactAndEncodeEveryValue) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {fileIdParameter("F12"), "?file_id=F12"},
      {fileIdParameter("F12", "V3"), "?file_id=F12&data_id=V3"},
      {fileIdParameter("F1&x=2"), "?file_id=F1%26x%3D2"},
      {historyNumberParameter("A1", 0), "?file_id=A1&historynumber=0"},
      {storageDetailParameter("bob@example.com", "deleted"), "?acname=bob%40example.com&detail=deleted"},
      {selectSharesParameters("A1"), "&accountId=A1"},
      {deleteSharesParameters({"c0", "c1"}), "&accessCode[0]=c0&accessCode[1]=c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(StorageApi, NewLinkParametersFollowTheKind) {
  NewShare file;
  file.accountRootId = "A1";
  file.fileId = "F7";
  file.createUser = "PC";
  // "No Limit" sends no limit, and no date sends no date.
  EXPECT_EQ(insertShareParameters(file), "&accountId=A1&fileId=F7&fileFolderFlag=1&createUser=PC");
  file.countLimit = "5";
  file.dateLimit = "2030/01/31";
  EXPECT_EQ(insertShareParameters(file),
            "&accountId=A1&fileId=F7&fileFolderFlag=1&accessCountLimit=5&accessDateLimit=2030/01/31&createUser=PC");
  // The copy still carries the count limit "5", yet the wanted string has no accessCountLimit: a
  // folder link leaves it out and sends shareKind instead.
  NewShare folder = file;
  folder.isFolder = true;
  folder.password = "pw";
  folder.shareKind = 3;
  folder.dateLimit.clear();
  EXPECT_EQ(insertShareParameters(folder),
            "&accountId=A1&fileId=F7&fileFolderFlag=2&accessPassword=pw&shareKind=3&createUser=PC");
}

TEST(StorageApi, ChangeSendsOnlyWhatDiffers) {
  ShareChange c;
  c.accessCode = "abc";
  c.updateUser = "PC";
  // The access code and the updating user only say which link and who, so they do not count as a
  // change.
  EXPECT_TRUE(c.empty());
  c.setDateLimit = true;
  c.dateLimit = "2030/02/01";
  EXPECT_EQ(updateShareParameters(c), "&accessCode=abc&accessDateLimit=2030/02/01&updateUser=PC");
  // Positional values, so they must follow the member order of ShareChange. A count of 0 with its
  // flag set is sent as an empty accessCountLimit, while values whose flag is false are left out
  // altogether.
  c = ShareChange{"abc", false, "", true, 0, false, "", true, 2, "PC"};
  EXPECT_EQ(updateShareParameters(c), "&accessCode=abc&accessCountLimit=&shareKind=2&updateUser=PC");
}

TEST(StorageApi, HistoryAnswersAreReadMemberByMember) {
  Json::Value answer;
  Json::Value a, b, c;
  a["data_id"] = "Deleted";
  a["update_date"] = "20261221101112";
  b["data_id"] = "V2";
  b["size"] = "1536000";
  b["ope_src"] = "PC";
  c["data_id"] = "V1";
  c["size"] = 12;  // a number where text belongs: left empty, not a crash
  answer["history"].append(a);
  answer["history"].append(b);
  answer["history"].append("not an object");
  answer["history"].append(c);
  std::vector<HistoryVersion> v;
  ASSERT_TRUE(readHistory(answer, v));
  // Four entries were appended; the bare string is skipped and does not end the reading.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[0].isDeletion());
  EXPECT_EQ(historyDateText(v[0].updateDate), "2026/12/21 10:11:12");
  EXPECT_EQ(v[1].size, 1536000u);
  EXPECT_EQ(v[2].size, 0u);
  // An answer without a "history" member is a failure, not an empty history.
  EXPECT_FALSE(readHistory(Json::Value(Json::objectValue), v));
  std::uint64_t n = 0;
  Json::Value limit;
  limit["historynumber"] = "15";
  EXPECT_TRUE(readDecimal(limit, "historynumber", n));
  EXPECT_EQ(n, 15u);
  // A sign is refused, so a negative number cannot wrap to a huge unsigned one.
  limit["historynumber"] = "-1";
  EXPECT_FALSE(readDecimal(limit, "historynumber", n));
}

TEST(Units, SizeTexts) {
  struct Case {
    std::uint64_t bytes;
    const char *kilobytes, *units, *thousands;
  } cases[] = {
      {0, "1 KB", "0.00 KB", "0"},
      {500, "1 KB", "0.49 KB", "500"},
      {1023, "1 KB", "1.00 KB", "1,023"},
      {1000000, "976 KB", "976.56 KB", "1,000,000"},
      {1500000, "1,464 KB", "1.43 MB", "1,500,000"},
      {1536000, "1,500 KB", "1.46 MB", "1,536,000"},
      {std::numeric_limits<std::uint64_t>::max(), "18,014,398,509,481,983 KB", "16,777,216 TB",
       "-1"},
  };
  // Kilobytes round down but never below 1: 1,000,000 / 1024 = 976.56 gives "976 KB". The unit
  // text keeps two decimals below the TB row, so 1023 bytes round up to "1.00 KB".
  for (const auto& c : cases) {
    EXPECT_EQ(FormatKilobytes(c.bytes), c.kilobytes) << c.bytes;
    EXPECT_EQ(FormatByteUnits(c.bytes), c.units) << c.bytes;
    EXPECT_EQ(FormatThousands(static_cast<std::int64_t>(c.bytes)), c.thousands) << c.bytes;
  }
}

TEST(DiskProperties, HistoryIsTheRestAndAnExcessIsNotFree) {
  DiskFigures f;
  f.capacity = 10000;
  f.real = 600;
  f.deleted = 500;
  f.full = 1000;
  computeDiskFigures(f, 5000);
  // 600 + 500 is 100 more than the full 1,000. History stops at 0 instead of wrapping, and the 100
  // comes off the free figure: 4,900 against 5,000 below.
  EXPECT_EQ(f.history, 0u);
  EXPECT_EQ(f.free, 4900u);
  f.full = 2000;
  computeDiskFigures(f, 5000);
  EXPECT_EQ(f.history, 900u);
  EXPECT_EQ(f.free, 5000u);
  EXPECT_FLOAT_EQ(f.realShare, 6.0f);
  EXPECT_FLOAT_EQ(f.historyShare, 9.0f);
  EXPECT_FLOAT_EQ(f.deletedShare, 5.0f);
}

TEST(DiskProperties, SmallSharesAreDrawnHalfAPercentAndFreeKeepsHalfAPercent) {
  // The ends are running percentages: 0.05 is widened to 0.5, zero adds nothing, and 0.3 is
  // widened to 0.5, ending at 1.0.
  PieSlices p = pieSlices(0.05f, 0.0f, 0.3f);
  EXPECT_TRUE(p.drawn[0]);
  EXPECT_FALSE(p.drawn[1]);
  EXPECT_TRUE(p.drawn[2]);
  EXPECT_FLOAT_EQ(p.end[0], 0.5f);
  EXPECT_FLOAT_EQ(p.end[1], 0.5f);
  EXPECT_FLOAT_EQ(p.end[2], 1.0f);
  // The shares add up to 110, so the last end is held at 99.5.
  p = pieSlices(60.0f, 30.0f, 20.0f);
  EXPECT_FLOAT_EQ(p.end[2], 99.5f);
  EXPECT_LE(p.end[0], p.end[1]);
  EXPECT_LE(p.end[1], p.end[2]);
}

TEST(PublicLinks, DatesPasswordsOfTheService) {
  EXPECT_EQ(shareDateText("2026-12-21 10:11:12"), "2026/12/21 10:11:12");
  EXPECT_EQ(shareDateText("2026-12-21 10:11:12.0"), "2026/12/21 10:11:12");
  EXPECT_EQ(checkLinkPassword("abcdefABC123"), 0);
  EXPECT_EQ(checkLinkPassword("abcdefABC1234"), 185);
  EXPECT_EQ(checkLinkPassword("with-hyphen"), 186);
  // The length is in characters: seven accented letters are 14 bytes.
  EXPECT_EQ(checkLinkPassword("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 186);
  // Fourteen characters, one of them not allowed: the length is checked first. The literal is
  // split because the "a" would otherwise be read as part of the hex escape.
  EXPECT_EQ(checkLinkPassword("\xE3\x81\x82" "abcdefABC1234"), 185);
  EXPECT_EQ(checkLinkPassword(""), 0);
}

}  // namespace
}  // namespace tarnhold
