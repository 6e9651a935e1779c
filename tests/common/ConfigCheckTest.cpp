/*
 * Runs loadAndCheckConfig over a table of ini texts and checks whether the file loaded, whether
 * the outcome is fatal and which problems it reports. Each row gets its own file in a temporary
 * directory and a fresh IniFile, and the file is removed before the next row.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "common/ConfigCheck.h"

using namespace tarnhold;

namespace {

const char* kComplete =
    "[ServerInfo]\nStorageWebdavHost=h:1\nNotifyUrl=http://h:2/\nNodeWebdavUrl=http://h:3/\n"
    "SharedFolderWebdavUrl=http://h:4/\n[ServiceInfo]\nNodeLookupUrl=http://h:5/x\n";

struct Row {
  const char* name;
  const char* text;  // nullptr: no file at all
  // With no file to read, this flag decides the outcome: fatal when true, only a reported problem
  // when false.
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
    std::string path = std::string(dir) + "/" + std::to_string(&r - rows.data()) + ".ini";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load.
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
    for (const auto& e : r.expected) EXPECT_NE(all.find(e), std::string::npos) << r.name << ": " << e << "\n" << all;
    // The good lines of a damaged file still count.
    if (r.text == garbage.c_str()) {
      EXPECT_EQ(ini.getString("ServerInfo", "StorageWebdavHost", ""), "h:1");
    }
    unlink(path.c_str());
  }
  rmdir(dir);
}
