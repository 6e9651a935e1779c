/*
 * Checks the log writer through the files it leaves: stamp format, category mask, line layout,
 * message length, file mode and rotation, and also the masking of passwords in text. Log file,
 * mask and rotation are set through free functions and outlive a test, so the tests that change
 * them put them back at their end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "common/Log.h"

using namespace tarnhold;

namespace {
// Gives an empty string for a file that cannot be opened too, so the check after mask 0 holds
// whether or not the file was created.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(Log, TimestampForm) {
  // 2011-11-29 14:08:17 in the local zone of the test run.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatLogTimestamp(1322575697, 123456), "2011-Nov-29 14:08:17.123456");
  // A zero fraction is left out entirely, while 5 microseconds are padded to six digits.
  EXPECT_EQ(formatLogTimestamp(1322575697, 0), "2011-Nov-29 14:08:17");
  EXPECT_EQ(formatLogTimestamp(1322575697, 5), "2011-Nov-29 14:08:17.000005");
}

TEST(Log, MaskSelectsCategoriesAndLineFormats) {
  char dir[] = "/tmp/logtestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/t.log";
  setLogFile(path);
  setLogMask(0);
  writeLog(LOG_APP, "X::y", "nothing");
  EXPECT_EQ(readAll(path), "");
  // 0x6 is 0x2 plus 0x4, the store and drive categories seen in the lines below; LOG_APP stays
  // out.
  setLogMask(0x6);
  writeLog(LOG_APP, "X::y", "app line");
  writeLog(LOG_STORE, "CSQLiteCom::openDB", "value=%d", 42);
  writeLogW(LOG_DRIVE, "CSLDokanCom::cbCreateFile", L"path=%ls", L"K:\\\u3042");
  std::string text = readAll(path);
  EXPECT_EQ(text.find("app line"), std::string::npos);
  // "<stamp> 0x00000002 [DEBUG] CSQLiteCom::openDB(): value=42": the stamp is
  // "YYYY-Mon-DD HH:MM:SS" with an optional ".ffffff".
  size_t narrow = text.find(" 0x00000002 [DEBUG] CSQLiteCom::openDB(): value=42\n");
  ASSERT_NE(narrow, std::string::npos) << text;
  size_t lineStart = text.rfind('\n', narrow);
  // Without a newline before the match, the line is the first in the file and starts at 0.
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  std::string stamp = text.substr(lineStart, narrow - lineStart);
  // The date and time take 20 characters, and a dot with six digits makes 27.
  ASSERT_TRUE(stamp.size() == 20 || stamp.size() == 27) << stamp;
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[8], '-');
  EXPECT_EQ(stamp[11], ' ');
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(stamp[5])) && std::islower(static_cast<unsigned char>(stamp[6])));
  if (stamp.size() == 27) {
    EXPECT_EQ(stamp[20], '.');
  }
  // Wide lines have no blank after the colon.
  EXPECT_NE(text.find(" 0x00000004 [DEBUG] CSLDokanCom::cbCreateFile():path=K:\\\xE3\x81\x82\n"), std::string::npos)
      << text;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Messages are cut at 1023 bytes.
  writeLog(LOG_STORE, "F", "%s", std::string(3000, 'x').c_str());
  text = readAll(path);
  EXPECT_NE(text.find(std::string(1023, 'x') + "\n"), std::string::npos);
  // No run of 1024 shows that the cut falls exactly at 1023, with the newline added after it.
  EXPECT_EQ(text.find(std::string(1024, 'x')), std::string::npos);
  setLogFile("");
  setLogMask(0);
}

TEST(Log, PasswordsMasked) {
  // The value ends at the next & or at the end of the text; the key keeps its own case.
  EXPECT_EQ(maskPasswords("/api/x?account=a&password=s3cr%20t&b=1"), "/api/x?account=a&password=****&b=1");
  EXPECT_EQ(maskPasswords("PassWord=abc"), "PassWord=****");
  EXPECT_EQ(maskPasswords("no secrets"), "no secrets");
}

TEST(Log, RotatesBySizeKeepingAFewFiles) {
  char dir[] = "/tmp/logtestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/t.log";
  setLogFile(path);
  setLogMask(LOG_APP);
  setLogRotation(4096, 2);
  // About 100 bytes a line: 200 lines make five rotations of 4 KB.
  for (int i = 0; i < 200; ++i) writeLog(LOG_APP, "X::y", "line %03d %s", i, std::string(60, 'x').c_str());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The line that crosses the limit is still written whole, so a file may pass 4096 by up to one
  // line; 200 bytes leave room for that.
  EXPECT_LT(st.st_size, 4096 + 200);
  ASSERT_EQ(stat((path + ".1").c_str(), &st), 0);
  EXPECT_GE(st.st_size, 4096);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((path + ".2").c_str(), &st), 0);
  EXPECT_NE(stat((path + ".3").c_str(), &st), 0);  // only two old files kept
  // Nothing is lost between the current file and the newest old one, and
  // the newest line is in the current file.
  std::string current = readAll(path), older = readAll(path + ".1");
  EXPECT_NE(current.find("line 199"), std::string::npos);
  // Takes the 8 characters of the last "line NNN"; the search starts before the closing newline.
  std::string last = older.substr(older.rfind("line ", older.size() - 2), 8);
  int n = std::stoi(last.substr(5));
  EXPECT_NE(current.find("line " + std::string(n + 1 < 10 ? "00" : n + 1 < 100 ? "0" : "") + std::to_string(n + 1)),
            std::string::npos);
  setLogRotation(kDefaultLogRotateBytes, kDefaultLogRotateKeep);
  setLogFile("");
  setLogMask(0);
}
