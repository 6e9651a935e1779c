// The configuration file and the logger set-up it drives.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/AppConfig.h"
#include "common/Log.h"
#include "platform/paths/Paths.h"

using namespace tarnhold;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory that serves as HOME, as the place of the ini file and, under
// data, as the place of the log.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tarnhold-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The logger's file and mask are process-wide and loadConfig sets them; without the reset the
    // next test would start with the settings of this one.
    setLogFile("");
    setLogMask(0);
    fs::remove_all(dir_);
  }
  std::string writeIni(const std::string& text) {
    std::string p = dir_ + "/TarnholdDisk.ini";
    // The temporary stream is flushed and closed at the end of this statement, so the text is
    // complete on disk before the path is returned.
    std::ofstream(p) << text;
    return p;
  }
  // A log that was never created reads as an empty string, so a test for "nothing written" passes
  // with or without a file.
  std::string readLog() {
    std::ifstream in(dir_ + "/data/TarnholdDisk.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
};

}  // namespace

TEST_F(ConfigTest, MissingEmptyAndGarbageFilesGiveTheDefaults) {
  const std::string garbage("\x01\x02[[[LogInfo\nDebugLogMask\n=====\n\xff\xfe junk", 38);
  // An empty optional means that no file is written at all, which is a different case from a file
  // of length zero.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional(garbage)}) {
    std::string path = text ? writeIni(*text) : dir_ + "/none.ini";
    AppConfig c = loadConfig(path, dir_ + "/data");
    EXPECT_EQ(c.logLevel, 4);
    EXPECT_EQ(c.debugLogMask, 0u);
    EXPECT_FALSE(c.logOutput);
    EXPECT_TRUE(c.useSSL);
    EXPECT_EQ(c.mountRoot, dir_ + "/TarnholdDisk");
    EXPECT_EQ(logFile(), "");
  }
}

// The mask is hexadecimal with or without 0x: 10000001 gives 0x10000001, and unreadable digits
// give 0. Section names, keys and values ignore case. LogOutput accepts yes and true, but
// UseSSL=yes counts as false, while a missing UseSSL stays true. In the last row the 11 characters
// kept are 0x000000001, so the final F is dropped and the result is 1, not 31.
TEST_F(ConfigTest, ValuesAreReadAsTheFileSays) {
  struct {
    const char* ini;
    std::uint32_t mask;
    bool output;
    bool ssl;
  } cases[] = {
      {"[LogInfo]\nDebugLogMask=0x6\nLogOutput=YES\n[ClientInfo]\nUseSSL=TRUE\n", 6, true, true},
      {"[loginfo]\ndebuglogmask=10000001\nlogoutput=True\n[clientinfo]\nusessl=yes\n", 0x10000001, true, false},
      {"[LogInfo]\nDebugLogMask=0xzz\nLogOutput=1\n[ClientInfo]\nUseSSL=false\n", 0, false, false},
      // at most 11 characters of the mask are read
      {"[LogInfo]\nDebugLogMask=0x000000001F\n", 1, false, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.ini);
    AppConfig c = loadConfig(writeIni(t.ini), dir_ + "/data");
    EXPECT_EQ(c.debugLogMask, t.mask);
    EXPECT_EQ(c.logOutput, t.output);
    EXPECT_EQ(c.useSSL, t.ssl);
  }
}

// LogOutput alone is not enough: a line also needs its category bit in the mask.
TEST_F(ConfigTest, MaskZeroWritesNothingEvenWithOutputOn) {
  loadConfig(writeIni("[LogInfo]\nDebugLogMask=0x0\nLogOutput=yes\n"), dir_ + "/data");
  writeLog(LOG_STORE, "CSQLiteCom::openDB", "%s", "store line");
  EXPECT_EQ(readLog(), "");
}

// 6 is 0x2 | 0x4, the store and drive bits that the expected lines show; the application and SQL
// lines fall outside it.
TEST_F(ConfigTest, MaskSixLogsStoreAndDriveLinesOnly) {
  loadConfig(writeIni("[LogInfo]\nDebugLogMask=0x6\nLogOutput=yes\n"), dir_ + "/data");
  writeLog(LOG_APP, "CSkyloomApp::x", "%s", "app line");
  writeLog(LOG_STORE, "CSQLiteCom::openDB", "%s", "store line");
  writeLog(LOG_DRIVE, "CSLDokanCom::cbCreateFile", "%s", "drive line");
  writeLog(LOG_SQL, "CSQLiteCom::execQuery", "%s", "sql line");
  std::string log = readLog();
  EXPECT_EQ(log.find("app line"), std::string::npos);
  EXPECT_EQ(log.find("sql line"), std::string::npos);
  EXPECT_NE(log.find(" 0x00000002 [DEBUG] CSQLiteCom::openDB(): store line\n"), std::string::npos);
  EXPECT_NE(log.find(" 0x00000004 [DEBUG] CSLDokanCom::cbCreateFile(): drive line\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/data/TarnholdDisk.log").c_str(), &st), 0);
  // The & 0777 strips the file type bits from st_mode. Log and directory are open to their owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The line comes from loadConfig itself, so the logger must already be set up before that function
// returns.
TEST_F(ConfigTest, LoadConfigWritesOneEmptyAppLine) {
  loadConfig(writeIni("[LogInfo]\nDebugLogMask=0x1\nLogOutput=true\n"), dir_ + "/data");
  EXPECT_NE(readLog().find(" 0x00000001 [DEBUG] CSkyloomApp::loadConfig(): \n"), std::string::npos);
}

namespace {

// The computer name the service tells installations apart by: the host name
// with a suffix of this installation (kept in its app data, so stable across
// starts and different for another home), or the ini's own name.
TEST_F(ConfigTest, EachInstallationHasAComputerNameOfItsOwn) {
  // Switching XDG_DATA_HOME stands for a second installation within one process, so the name must
  // follow the variable on each call. The ini path names no file, which leaves the name to be
  // derived.
  setenv("XDG_DATA_HOME", (dir_ + "/a").c_str(), 1);
  setenv("TARNHOLD_INI", (dir_ + "/none.ini").c_str(), 1);
  const std::string a = paths::computerName();
  EXPECT_LE(a.size(), paths::kComputerNameMax);
  EXPECT_EQ(paths::computerName(), a) << "stable across calls (and starts)";
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/a/Brantel/TarnholdDisk/computer-id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  setenv("XDG_DATA_HOME", (dir_ + "/b").c_str(), 1);
  const std::string b = paths::computerName();
  EXPECT_NE(a, b) << "another installation on the same host";
  // The suffix is the last four characters; what precedes it must match because the host is the
  // same.
  EXPECT_EQ(a.substr(0, a.size() - 4), b.substr(0, b.size() - 4)) << "the same host name before the suffix";

  setenv("TARNHOLD_INI", writeIni("[ClientInfo]\nComputerName = office-pc\n").c_str(), 1);
  EXPECT_EQ(paths::computerName(), "office-pc");
  // A configured name is cut too: the first 15 characters are a-much-longer-n.
  setenv("TARNHOLD_INI", writeIni("[ClientInfo]\nComputerName=a-much-longer-name-than-allowed\n").c_str(), 1);
  EXPECT_EQ(paths::computerName(), "a-much-longer-n");
  unsetenv("TARNHOLD_INI");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
