/*
 * Runs the configuration loader on real files in temporary folders and checks what it stores and
 * what it says. A test writes INI text to a path, loadAndCheckConfig fills an IniFile and returns
 * its findings, and the assertions compare the stored values, the fatal flag and the problem
 * texts. Messages are matched by fragments, so rewording one in the checker can fail a case here.
 * Cases that expect silence build on kComplete, which must give no problem by itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>

#include "common/ConfigCheck.h"

using namespace tarnhold;

namespace {

// Holds the five keys whose absence would be reported, so a case that appends to it sees only its
// own problem. If another key becomes required, it has to be added here too. The text is seven
// lines long and ends in a newline, which lets a further section follow directly.
const char* kComplete =
    "[ServerInfo]\nStorageWebdavHost=h:1\nNotifyUrl=http://h:2/\nNodeWebdavUrl=http://h:3/\n"
    "SharedFolderWebdavUrl=http://h:4/\n[ServiceInfo]\nNodeLookupUrl=http://h:5/x\n";

// One file to load and the findings it must give. The text pointer also decides the expected
// loaded flag: a row with text must load, even when its lines are damaged.
struct Row {
  const char* name;
  const char* text;  // nullptr: no file at all
  bool namedByUser;
  bool fatal;
  std::vector<std::string> expected;  // each found in some problem; none expected when empty
};

}  // namespace

TEST(ConfigCheck, TellsWhichFileLineAndKey) {
  char dir[] = "/tmp/configcheckXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string garbage = std::string("this is not an ini file\n") + kComplete + "[Broken\n";
  const std::vector<Row> rows = {
      {"complete", kComplete, false, false, {}},
      {"missing beside the program", nullptr, false, false, {"cannot be read (No such file", "built-in settings"}},
      {"missing, named by TARNHOLD_INI", nullptr, true, true, {"named by TARNHOLD_INI cannot be read: No such file"}},
      {"garbage lines", garbage.c_str(), false, false,
       {"line 1 is not a [Section]", "\"this is not an ini file\"", "line 9 ", "\"[Broken\""}},
      {"keys missing", "[ServerInfo]\nStorageWebdavHost=h:1\n", false, false,
       {"has no [ServerInfo] NotifyUrl, [ServerInfo] NodeWebdavUrl, [ServerInfo] SharedFolderWebdavUrl, "
        "[ServiceInfo] NodeLookupUrl"}},
  };
  for (const Row& r : rows) {
    // The row's index in the vector gives the file name, 0.ini for the first. This needs the loop
    // variable to be a reference into rows; a copy would have an unrelated address.
    std::string path = std::string(dir) + "/" + std::to_string(&r - rows.data()) + ".ini";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the load. A row without text creates nothing, which is the missing-file case.
    if (r.text) std::ofstream(path) << r.text;
    IniFile ini;
    ConfigFileCheck c = loadAndCheckConfig(path, r.namedByUser, ini);
    EXPECT_EQ(c.fatal, r.fatal) << r.name;
    EXPECT_EQ(c.loaded, r.text != nullptr) << r.name;
    std::string all;
    for (const auto& p : c.problems) {
      EXPECT_NE(p.find(path), std::string::npos) << r.name << ": the file is named in " << p;
      all += p + "\n";
    }
    if (r.expected.empty()) {
      EXPECT_EQ(all, "") << r.name;
    }
    // Fragments are searched in the joined text, so neither the order of the problems nor their
    // number is fixed here.
    for (const auto& e : r.expected) EXPECT_NE(all.find(e), std::string::npos) << r.name << ": " << e << "\n" << all;
    // The good lines of a damaged file still count.
    if (r.text == garbage.c_str()) {
      // The row is recognised by its pointer, not its content. Its host line stands between two
      // bad lines and must still be stored.
      EXPECT_EQ(ini.getString("ServerInfo", "StorageWebdavHost", ""), "h:1");
    }
    // The folder must be empty for the rmdir after the loop to succeed. For a row without a file
    // this call fails, and the result is ignored.
    unlink(path.c_str());
  }
  rmdir(dir);
}

namespace {

struct TempFolder {
  std::string path;
  TempFolder() {
    char dir[] = "/tmp/configcheckXXXXXX";
    if (mkdtemp(dir)) path = dir;
  }
  // Removes the folder with whatever a test left in it, also when a failed ASSERT returns early
  // from the test body.
  ~TempFolder() {
    std::string cmd = "rm -rf '" + path + "'";
    int rc = std::system(cmd.c_str());
    (void)rc;
  }
};

// Each problem adds at least its newline, so an empty result proves that there were no problems.
std::string joined(const std::vector<std::string>& problems) {
  std::string all;
  for (const auto& p : problems) all += p + "\n";
  return all;
}

}  // namespace

// Each numeric setting has a range: outside it, or not a whole number, the
// default applies and one problem names the file, the key and the value.
TEST(ConfigCheck, NumericSettingsOutsideTheirRangeGiveTheDefault) {
  // The large values probe narrowing: 4294967296 is 2^32, whose low 32 bits are 0, and
  // 99999999999999999999 does not even fit in 64 bits. 3600 and 3601 stand on either side of an
  // upper limit. Zero is accepted or refused depending on the setting.
  struct Case {
    NumericSetting setting;
    const char* value;
    long long expected;
    bool reported;
  } cases[] = {
      {setting::kRequestTimeLimit, "4294967296", 120, true},  // once "no limit"
      {setting::kListingMaxMB, "4294967297", 128, true},      // once 1 MiB
      {setting::kDownloadWaitSeconds, "-1", 300, true},       // once 4294967295 s
      {setting::kDownloadWaitSeconds, "0", 300, true},
      {setting::kDownloadWaitSeconds, "12abc", 300, true},
      {setting::kDownloadWaitSeconds, "20", 20, false},
      {setting::kRequestTimeLimit, "0", 0, false},  // 0 is "no limit", a choice
      {setting::kTransferMinRate, "99999999999999999999", 1024, true},
      {setting::kAttrTimeoutSeconds, "3600", 3600, false},
      {setting::kAttrTimeoutSeconds, "3601", 30, true},
      {setting::kLogLevel, "-3", 4, true},
      {setting::kInstallerMaxMB, "0", 512, true},
      {setting::kProfileTimeLimit, "601", 30, true},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    std::string path = dir.path + "/TarnholdDisk.ini";
    // Opening the path again truncates it, so no case sees the previous one's setting.
    std::ofstream(path) << kComplete << "[" << c.setting.section << "]\n" << c.setting.key << "=" << c.value << "\n";
    IniFile ini;
    ConfigFileCheck check = loadAndCheckConfig(path, true, ini);
    std::string what = std::string(c.setting.key) + "=" + c.value;
    EXPECT_EQ(settingValue(ini, c.setting), c.expected) << what;
    std::string all = joined(check.problems);
    if (c.reported) {
      // Exactly one problem is allowed. For DownloadWaitSeconds=-1 it must quote "-1" and say that
      // the default 300 applies.
      ASSERT_EQ(check.problems.size(), 1u) << what << "\n" << all;
      EXPECT_NE(all.find(path + ": [" + c.setting.section + "] " + c.setting.key + "=\"" + c.value + "\""),
                std::string::npos)
          << all;
      EXPECT_NE(all.find("the default " + std::to_string(c.setting.def) + " applies"), std::string::npos) << all;
    } else {
      EXPECT_EQ(all, "") << what;
    }
  }
}

TEST(ConfigCheck, NonsenseSwitchesMasksAndAddressesAreReported) {
  // Accepted and refused values stand side by side: TRUE passes in capitals, 0x123456789 has nine
  // hex digits where 0x6 is fine, and ports 0 and 99999 lie outside 1 to 65535.
  struct Case {
    const char* text;
    const char* said;  // nullptr: nothing said
  } cases[] = {
      {"[ClientInfo]\nUseSSL=maybe\n", "UseSSL=\"maybe\" is not \"true\" or \"false\""},
      {"[ClientInfo]\nUseSSL=TRUE\n", nullptr},
      {"[LogInfo]\nLogOutput=sometimes\n", "LogOutput=\"sometimes\""},
      {"[LogInfo]\nDebugLogMask=0xZZ\n", "DebugLogMask=\"0xZZ\" is not a hexadecimal mask"},
      {"[LogInfo]\nDebugLogMask=0x123456789\n", "DebugLogMask=\"0x123456789\""},
      {"[LogInfo]\nDebugLogMask=0x6\n", nullptr},
      {"[ServiceInfo]\nWebSiteUrl=javascript:alert(1)\n", "WebSiteUrl=\"javascript:alert(1)\" is not an http"},
      {"[ServiceInfo]\nHelpUrl=file:///etc/passwd\n", "HelpUrl=\"file:///etc/passwd\""},
      {"[ServiceInfo]\nShareInfoUrl=http://h:99999/\n", "ShareInfoUrl=\"http://h:99999/\""},
      {"[ServiceInfo]\nShareInfoUrl=https://[::1]:8443/x\n", nullptr},
      {"[UpdateServerInfo]\nVersionUrl=ftp://h/p.ini\n", "VersionUrl=\"ftp://h/p.ini\""},
      {"[ServerInfo]\nStorageWebdavHost=h:0\n", "StorageWebdavHost=\"h:0\" is not a host"},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    // With the order reversed, the h:0 case would be hidden by the h:1 in kComplete and nothing
    // would be reported.
    std::string path = dir.path + "/TarnholdDisk.ini";
    // The case's keys first: the first occurrence of a key counts.
    std::ofstream(path) << c.text << kComplete;
    IniFile ini;
    std::string all = joined(loadAndCheckConfig(path, true, ini).problems);
    if (!c.said) {
      EXPECT_EQ(all, "") << c.text;
    } else {
      EXPECT_NE(all.find(path + ": ["), std::string::npos) << all;
      EXPECT_NE(all.find(c.said), std::string::npos) << c.text << "\n" << all;
    }
  }
}

// Only a regular file is read: a FIFO would block the start for good, a
// device has no end, a folder is no configuration. Each is refused at once
// with its path.
TEST(ConfigCheck, OnlyARegularFileIsRead) {
  TempFolder dir;
  std::string fifo = dir.path + "/fifo.ini", folder = dir.path + "/folder.ini", big = dir.path + "/big.ini";
  // Nothing ever opens the FIFO for writing, so a loader that opened it in blocking mode would
  // hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // One byte over the limit, the smallest size that must be refused.
  std::ofstream(big) << std::string(IniFile::kMaxFileBytes + 1, ';');
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {{fifo, "is not a regular file"},
               {"/dev/zero", "is not a regular file"},
               {folder, "is a folder, not a file"},
               {big, "is larger than"},
               {dir.path + "/missing.ini", "No such file"}};
  for (const Case& c : cases) {
    IniFile ini;
    ConfigFileCheck check = loadAndCheckConfig(c.path, true, ini);
    EXPECT_TRUE(check.fatal) << c.path;
    // A file that cannot be read gives a single problem; its required keys are not listed as
    // missing on top of that.
    ASSERT_EQ(check.problems.size(), 1u) << c.path;
    EXPECT_NE(check.problems[0].find(c.path), std::string::npos) << check.problems[0];
    EXPECT_NE(check.problems[0].find(c.why), std::string::npos) << check.problems[0];
    // Beside the program the same file is no reason to stop.
    EXPECT_FALSE(loadAndCheckConfig(c.path, false, ini).fatal) << c.path;
  }
}

// The user's own file is laid over the installed one; the installed version
// stays the installed file's, and a problem names the file it is in.
TEST(ConfigCheck, UserFileIsReadOverTheInstalledOne) {
  TempFolder dir;
  std::string installed = dir.path + "/installed.ini", user = dir.path + "/user.ini";
  std::ofstream(installed) << kComplete << "[VersionInfo]\nCurrentVersion=1.0.0\n[DriveInfo]\nMountRoot=/srv\n";
  std::ofstream(user) << "[ServerInfo]\nStorageWebdavHost=mine:8080\n[VersionInfo]\nCurrentVersion=9.9.9\n"
                      << "[DriveInfo]\nDownloadWaitSeconds=-1\n";
  IniFile ini;
  ConfigFileCheck check = loadAndCheckConfig(installed, false, ini, user);
  EXPECT_EQ(ini.getString("ServerInfo", "StorageWebdavHost", ""), "mine:8080");
  // The merge goes key by key: the user file has its own [ServerInfo] but no NotifyUrl, so the
  // installed value shows through.
  EXPECT_EQ(ini.getString("ServerInfo", "NotifyUrl", ""), "http://h:2/");
  EXPECT_EQ(ini.getString("DriveInfo", "MountRoot", ""), "/srv");
  EXPECT_EQ(ini.getString("VersionInfo", "CurrentVersion", ""), "1.0.0");
  // The user file lacks four of the required keys, yet only the bad number is reported, since the
  // installed file supplies them. The ignored CurrentVersion=9.9.9 is not reported either.
  ASSERT_EQ(check.problems.size(), 1u) << joined(check.problems);
  // rfind with position 0 can match only at the start, so the message must begin with the user
  // file's path.
  EXPECT_EQ(check.problems[0].rfind(user + ": [DriveInfo] DownloadWaitSeconds=\"-1\"", 0), 0u) << check.problems[0];
  IniFile quiet;
  EXPECT_TRUE(loadConfigFiles(installed, user, quiet));
  EXPECT_EQ(quiet.getString("ServerInfo", "StorageWebdavHost", ""), "mine:8080");
  // No user file: the installed one alone.
  IniFile alone;
  // A user file that does not exist is no failure: the result is still true.
  EXPECT_TRUE(loadConfigFiles(installed, dir.path + "/none.ini", alone));
  EXPECT_EQ(alone.getString("ServerInfo", "StorageWebdavHost", ""), "h:1");
}
