// tarnhold-setup and the package's preinst on a staged tree
// (TARNHOLD_SETUP_ROOT), as the maintainer scripts and a user run them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "setup/driverpkg/FusePrerequisites.h"
#include "tests/runtime/Harness.h"

using namespace tarnhold::testing;
using namespace tarnhold::setup;
namespace fs = std::filesystem;

namespace {

// Each staged test runs the built helper or the preinst script as a child process and judges it by
// exit code, printed text and the files left below the stage. The stage starts with only the new
// version's configuration; a test writes an installed one itself when it needs a version to
// compare against. Steps inside a test build on each other, since install, update and remove act
// on the same tree. The last test starts no helper process: it calls the FUSE check functions
// directly, with every probed path pointed into a temporary folder.
const std::string kSetup = std::string(TARNHOLD_BIN_DIR) + "/tarnhold-setup";
const std::string kPreinst = std::string(TARNHOLD_BUILD_DIR) + "/debian/preinst";
const std::string kPrefix = TARNHOLD_INSTALL_PREFIX;

class StagedSetup : public ::testing::Test {
 protected:
  // The stage path must be set first, because newConfig() is built on it. No installed
  // configuration is written, so a test begins as a fresh install.
  void SetUp() override {
    stage_ = box_.dir + "/stage";
    box_.env["TARNHOLD_SETUP_ROOT"] = stage_;
    fs::create_directories(fs::path(newConfig()).parent_path());
    writeNew("1.0.1");
  }
  std::string newConfig() const { return stage_ + kPrefix + "/share/tarnhold-disk/TarnholdDisk.ini"; }
  std::string installedConfig() const { return stage_ + TARNHOLD_SYSCONFDIR + "/tarnhold-disk/TarnholdDisk.ini"; }
  void writeNew(const std::string& v) { std::ofstream(newConfig()) << "[VersionInfo]\nCurrentVersion=" << v << "\n"; }
  // SetUp makes only the new configuration's folder, so this one is created here. The stream is a
  // temporary, closed at the end of its statement, so the child process finds the file complete.
  void writeInstalled(const std::string& v) {
    fs::create_directories(fs::path(installedConfig()).parent_path());
    std::ofstream(installedConfig()) << "[VersionInfo]\nCurrentVersion=" << v << "\n";
  }
  // Standard error has to stay empty even when the helper refuses, so the refusal texts are looked
  // for in the standard output.
  int setup(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{kSetup};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    int rc = box_.run(argv, out, &err);
    EXPECT_EQ(err, "");
    return rc;
  }

  Sandbox box_;
  std::string stage_;
};

// The new configuration holds 1.0.1 in every case. The two Japanese texts say that the same
// version, or a newer one, is already installed.
TEST_F(StagedSetup, HandRunUpdateRefusesTheSameOrAnOlderVersion) {
  struct Case {
    const char* installed;
    int rc;
    const char* message;
  } cases[] = {
      {"1.0.0", 0, "configuration"},
      {"1.0.1", 1, "同じバージョンのアプリケーションが既にインストール済みです。"},
      {"1.0.2", 1, "新しいバージョンのアプリケーションが既にインストール済みです。"},
      {"1.0.1.1", 1, "新しいバージョン"},  // the new text is the beginning of the installed one
  };
  for (const auto& c : cases) {
    // Written anew for each case: after the accepted 1.0.0 case the file reads 1.0.1, which would
    // turn the next case into a different one.
    writeInstalled(c.installed);
    std::string out;
    EXPECT_EQ(setup({"install", "--no-start"}, &out), c.rc) << c.installed << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // An accepted install leaves the new file's 1.0.1 in place; a refused one must leave the
    // installed text as it was.
    EXPECT_EQ(readFile(installedConfig()),
              "[VersionInfo]\nCurrentVersion=" + std::string(c.rc == 0 ? "1.0.1" : c.installed) + "\n");
  }
}

TEST_F(StagedSetup, PackageInstallCopiesTheConfigurationAndRemoveTakesItAway) {
  std::string out;
  ASSERT_EQ(setup({"install", "--package", "--no-start"}, &out), 0) << out;
  EXPECT_EQ(readFile(installedConfig()), readFile(newConfig()));
  struct stat st;
  ASSERT_EQ(stat(installedConfig().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "every user's client reads it";
  EXPECT_NE(out.find("no file-manager extension is installed"), std::string::npos) << out;
  EXPECT_NE(out.find("no desktop user to set up"), std::string::npos) << out;

  // An extension module in the file manager's folder is reported.
  std::string ext = stage_ + TARNHOLD_LIBDIR + "/nautilus/extensions-4";
  fs::create_directories(ext);
  std::ofstream(ext + "/libtarnhold-nautilus.so") << "x";
  // The installed configuration already equals the new one here. A hand-run install would be
  // refused with 1; the package run has to pass.
  ASSERT_EQ(setup({"update", "--package", "--no-start"}, &out), 0) << out;
  EXPECT_NE(out.find("file-manager extension registered: " + ext + "/libtarnhold-nautilus.so"), std::string::npos)
      << out;

  ASSERT_EQ(setup({"remove"}, &out), 0) << out;
  EXPECT_FALSE(fs::exists(installedConfig()));
  EXPECT_FALSE(fs::exists(fs::path(installedConfig()).parent_path()));
  EXPECT_TRUE(fs::exists(newConfig())) << "the package's own files are dpkg's to remove";
}

TEST_F(StagedSetup, PreinstRefusesBeforeAnythingIsUnpacked) {
  ASSERT_TRUE(fs::exists(kPreinst));
  // Taken from the build, so that the table follows a version change. The fixed 0.9 and 9 must
  // stay below and above it.
  std::string v = TARNHOLD_VERSION;  // the package's own version
  struct Case {
    std::vector<std::string> args;
    int rc;
  } cases[] = {
      {{"install"}, 0},                  // fresh
      {{"upgrade", "0.9"}, 0},           // older installed
      {{"upgrade", v}, 1},               // same
      {{"upgrade", v + ".1"}, 1},        // newer installed
      {{"upgrade", "9"}, 1},
  };
  for (const auto& c : cases) {
    // The script gets the action first and, for an upgrade, the version being replaced.
    std::vector<std::string> argv{kPreinst};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    EXPECT_EQ(box_.run(argv, &out, &err), c.rc) << c.args.back() << err;
  }
  // The installed configuration's version decides over dpkg's.
  writeInstalled(v);
  // The same arguments gave 0 in the table above; only the staged configuration, now at the
  // package's version, turns the answer into 1.
  EXPECT_EQ(box_.run({kPreinst, "upgrade", "0.9"}), 1);
}

TEST_F(StagedSetup, UserEntriesAreMadeAndOnlyTheHelpersAreRemoved) {
  std::string out;
  ASSERT_EQ(setup({"user", "install", "--no-start"}, &out), 0) << out;
  std::string autostart = box_.dir + "/config/autostart/tarnhold-disk.desktop";
  std::string shortcut = box_.dir + "/home/Desktop/tarnhold-disk.desktop";
  std::string text = readFile(autostart);
  // The line breaks on both sides pin the whole line. For the shortcut below they also prove that
  // it starts the program without /startup.
  EXPECT_NE(text.find("\nExec=" + kPrefix + "/bin/TarnholdDisk /startup\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nX-Tarnhold-Setup=true\n"), std::string::npos);
  EXPECT_NE(readFile(shortcut).find("\nExec=" + kPrefix + "/bin/TarnholdDisk\n"), std::string::npos);

  ASSERT_EQ(setup({"user", "remove"}, &out), 0);
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_FALSE(fs::exists(shortcut));

  // The user's own entry of that name is theirs.
  std::ofstream(autostart) << "[Desktop Entry]\nExec=something-else\n";
  std::string data = box_.dir + "/data/Brantel/TarnholdDisk";
  // Made by the test itself, because no client has run in this sandbox that could have left data.
  fs::create_directories(data);
  ASSERT_EQ(setup({"user", "remove"}, &out), 0);
  EXPECT_TRUE(fs::exists(autostart));
  EXPECT_TRUE(fs::exists(data)) << "the data folder stays unless a purge is asked for";
  ASSERT_EQ(setup({"user", "remove", "--purge-data"}, &out), 0);
  EXPECT_FALSE(fs::exists(data));
}

// The probe is set up so that all four checks fail at once, whatever the machine running the test
// has installed.
TEST(FusePrerequisites, EachMissingPieceIsNamedWithItsFix) {
  std::string dir = fs::temp_directory_path() / ("tarnhold-fuse-" + std::to_string(getpid()));
  fs::create_directories(dir + "/sys");
  std::ofstream(dir + "/fusermount3") << "#!/bin/sh\n";
  chmod((dir + "/fusermount3").c_str(), 0755);  // no set-user-id bit
  std::ofstream(dir + "/filesystems") << "nodev\tsysfs\nnodev\tproc\n";
  std::ofstream(dir + "/fuse") << "not a device";
  FuseProbe probe;
  probe.devFuse = dir + "/fuse";
  probe.fusermountPaths = {dir + "/fusermount3"};
  // Only the parent folder exists, and the file-system list has no fuse line, so both signs of the
  // kernel module are absent.
  probe.sysModule = dir + "/sys/fuse";
  probe.procFilesystems = dir + "/filesystems";
  probe.packageInstalled = [] { return false; };
  auto items = checkFuse(probe);
  // Stops the test on a wrong count, since the items are indexed by position from here on.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(allPresent(items));
  for (const auto& i : items) EXPECT_FALSE(i.present) << i.name;
  EXPECT_EQ(items[0].fix, "apt-get install --yes fuse3");
  EXPECT_EQ(items[1].detail, "not a character device");
  EXPECT_NE(items[2].detail.find("lacks its set-user-id bit"), std::string::npos);
  EXPECT_EQ(items[3].fix, "modprobe fuse");

  // Without root nothing is changed; the fixes are printed instead.
  SetupPaths paths;
  paths.stateDir = dir + "/state";
  testing::internal::CaptureStdout();
  // The last argument makes the call behave as without root, even when the suite itself runs as
  // root.
  EXPECT_EQ(fuseInstall(probe, paths, false), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("only root can install it"), std::string::npos) << out;
  EXPECT_NE(out.find("  apt-get install --yes fuse3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  modprobe fuse\n"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(paths.fuseMarker()));

  // The module built into the kernel counts, and so does the real machine's
  // FUSE as this suite uses it.
  std::ofstream(dir + "/filesystems") << "nodev\tfuse\n";
  // The probe holds the path and not the content, so rewriting the file is enough to change the
  // fourth answer.
  EXPECT_TRUE(checkFuse(probe)[3].present);
  EXPECT_EQ(fuseRemove(paths, false), 0) << "not installed by the helper: left alone";
  fs::remove_all(dir);
}

}  // namespace
