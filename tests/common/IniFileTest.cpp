/*
 * Feeds IniFile text and missing files, then checks the lookups: names match in either case, and a
 * value that is absent or unusable gives the caller's default.
 */
#include <gtest/gtest.h>

#include "common/IniFile.h"

using namespace tarnhold;

TEST(IniFile, PrivateProfileSemantics) {
  IniFile ini;
  ini.loadFromText(
      "\xEF\xBB\xBF; comment\r\n"
      "orphan=1\r\n"
      "[LogInfo]\r\n"
      "  DebugLogMask = 0x6 \r\n"
      "LogOutput=\"yes\"\r\n"
      "logoutput=no\r\n"
      "[clientinfo]\n"
      "UseSSL=TRUE\n"
      "garbage line without equals\n"
      "Level=-12abc\n"
      "Bad=abc\n");
  EXPECT_EQ(ini.getString("loginfo", "debuglogmask", "0x0"), "0x6");
  EXPECT_EQ(ini.getString("LogInfo", "LogOutput", "false"), "yes");  // first wins, quotes dropped
  EXPECT_EQ(ini.getString("ClientInfo", "UseSSL", "true"), "TRUE");
  EXPECT_EQ(ini.getString("ClientInfo", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini.getString("None", "orphan", "d"), "d");
  // Leading digits count and the rest is ignored; with no digits at all, as in Bad, the default is
  // returned.
  EXPECT_EQ(ini.getInt("ClientInfo", "Level", 4), -12);
  EXPECT_EQ(ini.getInt("ClientInfo", "Bad", 4), 4);
  // The last argument caps the length: 0x6 cut to 2 characters is 0x.
  EXPECT_EQ(ini.getString("LogInfo", "DebugLogMask", "", 2), "0x");
}

TEST(IniFile, MissingOrGarbageFileGivesDefaults) {
  IniFile ini;
  EXPECT_FALSE(ini.load("/nonexistent/TarnholdDisk.ini"));
  EXPECT_EQ(ini.getInt("LogInfo", "LogLevel", 4), 4);
  // The length is passed because the text starts with a NUL, which would otherwise end it at once.
  ini.loadFromText(std::string("\x00\x01\xff[[[==\n\n", 10));
  EXPECT_EQ(ini.getString("LogInfo", "LogOutput", "false"), "false");
}
