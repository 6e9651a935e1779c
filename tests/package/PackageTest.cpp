// The Debian package as a user meets it: built from this tree's install
// rules, checked by lintian, installed with apt, its programs run from the
// installed paths against the local service, then removed again, leaving
// nothing of it but the user's data.
//
// Needs root (it installs into /usr) and a tree configured for the /usr
// layout; it skips with a line saying so otherwise. It never touches an
// installation it did not make, and removes its own also when it fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/runtime/Harness.h"

using namespace tarnhold::testing;
namespace fs = std::filesystem;

namespace {

const std::string kBuild = TARNHOLD_BUILD_DIR;

bool packageInstalled() {
  return std::system("dpkg-query -W -f='${Status}' tarnhold-disk 2>/dev/null | grep -q 'ok installed'") == 0;
}
// Installed, or removed with dpkg still remembering it (config-files).
bool packageKnownToDpkg() {
  return std::system("dpkg-query -W -f='${Status}' tarnhold-disk 2>/dev/null | grep -q ' installed$\\| config-files$'") == 0;
}

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing the package needs root; skipped (CI runs it as root)";
    if (std::string(TARNHOLD_INSTALL_PREFIX) != "/usr")
      GTEST_SKIP() << "this tree is configured for prefix " << TARNHOLD_INSTALL_PREFIX
                   << "; the package needs /usr (scripts/build configures it); skipped";
    if (std::system("command -v apt-get >/dev/null && command -v cpack >/dev/null") != 0)
      GTEST_SKIP() << "apt-get or cpack missing; skipped";
    // One package test at a time on a machine (runs of other checkouts
    // share it): another run's install and removal would pass for ours.
    lock_ = ::open("/tmp/tarnhold-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > end) GTEST_SKIP() << "another run's package test held the machine";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (packageKnownToDpkg()) GTEST_SKIP() << "tarnhold-disk is already installed here; not touching it";
    // apt and the maintainer scripts get the sandbox's clean environment:
    // no SUDO_UID, so no real user's desktop is set up.
    box_.env["DEBIAN_FRONTEND"] = "noninteractive";
    box_.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  }
  void TearDown() override {
    if (installed_) sh("apt-get purge --yes -o DPkg::Lock::Timeout=300 tarnhold-disk");
    if (lock_ >= 0) ::close(lock_);  // the lock goes with it
  }
  int sh(const std::string& command, std::string* out = nullptr) {
    std::string err;
    int rc = box_.run({"/bin/sh", "-c", command + " 2>&1"}, out, &err, "", 300000);
    return rc;
  }

  Sandbox box_;
  bool installed_ = false;
  int lock_ = -1;
};

TEST_F(DebianPackage, InstallsRunsMountsAndRemovesCleanly) {
  std::string out;
  std::string pkgDir = box_.dir + "/pkg";
  ASSERT_EQ(sh("cd '" + kBuild + "' && cpack -G DEB --config CPackConfig.cmake -B '" + pkgDir + "'", &out), 0) << out;
  std::string deb;
  for (const auto& e : fs::directory_iterator(pkgDir))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << out;
  ASSERT_EQ(sh("lintian --fail-on error '" + deb + "'", &out), 0) << out;

  // What the package holds, to check after the removal.
  ASSERT_EQ(sh("dpkg-deb --fsys-tarfile '" + deb + "' | tar -t", &out), 0);
  std::vector<std::string> files;
  std::istringstream list(out);
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line.back() != '/') files.push_back(line.substr(1));  // "./usr/..." -> "/usr/..."
  ASSERT_FALSE(files.empty());

  installed_ = true;
  ASSERT_EQ(sh("apt-get install --yes -o DPkg::Lock::Timeout=300 '" + deb + "'", &out), 0) << out;
  EXPECT_NE(out.find("configuration /etc/tarnhold-disk/TarnholdDisk.ini installed."), std::string::npos) << out;
  for (const char* f : {"/usr/bin/TarnholdDisk", "/usr/bin/tarnholdctl", "/usr/bin/tarnhold-service",
                        "/usr/bin/tarnhold-setup", "/usr/share/applications/tarnhold-disk.desktop",
                        "/usr/share/man/man1/TarnholdDisk.1.gz"})
    EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(readFile("/etc/tarnhold-disk/TarnholdDisk.ini"), readFile("/usr/share/tarnhold-disk/TarnholdDisk.ini"));

  ASSERT_EQ(sh("/usr/bin/TarnholdDisk --version", &out), 0);
  EXPECT_EQ(out, "Tarnhold@Disk Version " TARNHOLD_VERSION ".0\n");
  ASSERT_EQ(sh("/usr/bin/tarnhold-setup fuse check", &out), 0) << out;
  EXPECT_NE(out.find("FUSE 3 is ready."), std::string::npos) << out;

  // The installed programs read the installed configuration: its update
  // address is the public one, which this machine cannot reach (a missing
  // file would give the constitution message instead).
  box_.env.erase("TARNHOLD_INI");
  sh("/usr/bin/tarnholdctl update check", &out);
  EXPECT_NE(out.find("Connection Failure. Please check your Internet connection."), std::string::npos) << out;

  // The installed client against the installed local service.
  Child& service = box_.start({"/usr/bin/tarnhold-service", "--data", box_.dir + "/svc", "--listen", "127.0.0.1:0",
                               "--user", "demo@example.com:demo-pass"});
  ASSERT_TRUE(waitFor([&] { return service.out().find('\n') != std::string::npos; }, 10000)) << service.err();
  std::string url = service.out().substr(0, service.out().find('\n'));
  std::string hostPort = url.substr(7, url.size() - 8);
  box_.env["TARNHOLD_INI"] = box_.dir + "/TarnholdDisk.ini";
  box_.writeIni("[ClientInfo]\nUseSSL=false\n[ServerInfo]\nStorageWebdavHost=" + hostPort + "\nNotifyUrl=" + url + "\n");
  std::string err;
  ASSERT_EQ(box_.run({"/usr/bin/tarnholdctl", "account", "add", "--kind", "storage", "--user", "demo@example.com",
                      "--drive", "K"},
                     &out, &err, "demo-pass\n"),
            0)
      << out << err;
  Child& app = box_.start({"/usr/bin/TarnholdDisk"});
  std::string drive = box_.mountRoot() + "/K";
  ASSERT_TRUE(waitFor([&] { return isMountPoint(drive); }, 20000)) << app.err();
  std::ofstream(drive + "/hello.txt") << "from the installed client\n";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
  EXPECT_FALSE(isMountPoint(drive));

  ASSERT_EQ(sh("apt-get remove --yes -o DPkg::Lock::Timeout=300 tarnhold-disk", &out), 0) << out;
  EXPECT_FALSE(packageInstalled()) << "dpkg still lists it as installed";
  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f << " is left";
  EXPECT_FALSE(fs::exists("/etc/tarnhold-disk"));
  EXPECT_FALSE(fs::exists("/var/lib/tarnhold-disk"));
  EXPECT_TRUE(fs::exists(box_.dbPath())) << "the user's data stays";
  // dpkg remembers a removed package until it is purged (its postrm has a
  // purge step); the purge leaves nothing either.
  ASSERT_EQ(sh("apt-get purge --yes -o DPkg::Lock::Timeout=300 tarnhold-disk", &out), 0) << out;
  installed_ = packageKnownToDpkg();
  EXPECT_FALSE(installed_) << "dpkg still knows the package after the purge";
  EXPECT_TRUE(fs::exists(box_.dbPath())) << "the user's data stays, also after a purge";
}

}  // namespace
