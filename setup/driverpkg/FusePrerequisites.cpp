/*
 * Tests four things a FUSE 3 mount depends on and installs or removes the package behind them.
 * checkFuse turns a probe into a list of findings, each with the command that mends it, and the
 * check and install commands print that list. fuseInstall checks again after its repairs, so its
 * exit code follows the state found at the end and not the results of single commands. A marker
 * file links install and remove: it is written after this code brought the package in, and removal
 * does nothing without it.
 */
#include "setup/driverpkg/FusePrerequisites.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/shell/Shell.h"

namespace tarnhold::setup {
namespace {

constexpr const char* kAptInstall = "apt-get install --yes fuse3";

bool dpkgSaysInstalled() {
  // dpkg-query prints the status; its absence (not a Debian system) reads as
  // "not known to be installed", and the other checks decide.
  FILE* p = popen("dpkg-query -W -f='${Status}' fuse3 2>/dev/null", "r");
  if (!p) return false;
  char buf[128] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  // The format prints no newline, so the whole output can be compared. A package removed with its
  // configuration left behind reports a different status and counts as not installed.
  return std::string(buf, n) == "install ok installed";
}

bool kernelKnowsFuse(const FuseProbe& probe) {
  struct stat st;
  if (stat(probe.sysModule.c_str(), &st) == 0) return true;
  std::ifstream in(probe.procFilesystems);
  std::string line;
  while (std::getline(in, line)) {
    // A line is either "nodev" and a name or a name alone: "nodev fuse" puts the name in b, a lone
    // name lands in a. Whole words are compared, so "fuseblk" does not match.
    std::istringstream f(line);
    std::string a, b;
    f >> a >> b;
    if (a == "fuse" || b == "fuse") return true;
  }
  return false;
}

void print(const std::vector<FuseItem>& items) {
  for (const auto& i : items)
    std::printf("%-22s %-8s %s\n", (i.name + ":").c_str(), i.present ? "ok" : "MISSING", i.detail.c_str());
}

bool writeMarker(const SetupPaths& paths) {
  // The result is ignored because the folder may already exist. Only the last level is made, so
  // its parent must be there.
  mkdir(paths.stateDir.c_str(), 0755);
  std::ofstream out(paths.fuseMarker());
  out << "fuse3\n";
  return static_cast<bool>(out);
}

}  // namespace

FuseProbe FuseProbe::system() {
  FuseProbe p;
  p.packageInstalled = dpkgSaysInstalled;
  return p;
}

// The order is fixed: 0 package, 1 device, 2 mount helper, 3 kernel module. fuseInstall picks
// items by these indexes.
std::vector<FuseItem> checkFuse(const FuseProbe& probe) {
  std::vector<FuseItem> items;
  // A probe without a packageInstalled function counts as not installed.
  FuseItem pkg{"fuse3 package", probe.packageInstalled && probe.packageInstalled(), "", kAptInstall};
  pkg.detail = pkg.present ? "installed" : "not installed";
  items.push_back(pkg);

  FuseItem dev{"/dev/fuse", false, "", "modprobe fuse"};
  struct stat st;
  if (stat(probe.devFuse.c_str(), &st) != 0) {
    dev.detail = "no such device";
  } else if (!S_ISCHR(st.st_mode)) {
    dev.detail = "not a character device";
  } else if (access(probe.devFuse.c_str(), R_OK | W_OK) != 0) {
    dev.detail = "not readable and writable by this user";
    dev.fix = "chmod 0666 " + probe.devFuse;
  } else {
    dev.present = true;
    dev.detail = "character device, readable and writable";
  }
  items.push_back(dev);

  FuseItem helper{"fusermount3", false, "not found", kAptInstall};
  for (const auto& path : probe.fusermountPaths) {
    if (stat(path.c_str(), &st) != 0) continue;
    // Both conditions matter: the bit makes the program run as its owner, which gives root's
    // rights only when root owns it.
    if (!(st.st_mode & S_ISUID) || st.st_uid != 0) {
      helper.detail = path + " lacks its set-user-id bit or is not owned by root";
      // chown comes first because changing the owner can clear the set-user-id bit.
      helper.fix = "chown root " + path + " && chmod 4755 " + path;
    } else {
      helper.present = true;
      helper.detail = path + ", set-user-id root";
    }
    // The first path that exists decides, even when its rights are wrong.
    break;
  }
  items.push_back(helper);

  FuseItem module{"fuse kernel module", kernelKnowsFuse(probe), "", "modprobe fuse"};
  module.detail = module.present ? "loaded" : "not loaded";
  items.push_back(module);
  return items;
}

bool allPresent(const std::vector<FuseItem>& items) {
  for (const auto& i : items)
    if (!i.present) return false;
  return true;
}

int fuseCheck(const FuseProbe& probe) {
  auto items = checkFuse(probe);
  print(items);
  if (allPresent(items)) {
    std::printf("FUSE 3 is ready.\n");
    return 0;
  }
  std::printf("FUSE 3 is not ready: 'tarnhold-setup fuse install' as root mends it.\n");
  return 1;
}

int fuseInstall(const FuseProbe& probe, const SetupPaths& paths, bool haveRoot) {
  auto items = checkFuse(probe);
  if (allPresent(items)) {
    print(items);
    std::printf("FUSE 3 is ready; nothing to install.\n");
    return 0;
  }
  if (!haveRoot) {
    print(items);
    std::printf("Missing, and only root can install it. Run as root:\n");
    std::string last;
    for (const auto& i : items) {
      // Skips a command equal to the one just printed: with the package and the helper missing but
      // the device fine, the apt-get line appears once.
      if (i.present || i.fix == last) continue;
      std::printf("  %s\n", i.fix.c_str());
      last = i.fix;
    }
    return 1;
  }
  if (!items[0].present || !items[2].present) {
    // Taken before apt-get runs, since the marker may only be written when the package was absent
    // beforehand. With the package there but the helper missing, apt-get still runs and no marker
    // results.
    bool hadPackage = items[0].present;
    if (!hadPackage) std::printf("Installing the fuse3 package...\n");
    int rc = shell::runAndWait({"apt-get", "install", "--yes", "fuse3"});
    if (rc != 0) std::printf("apt-get install fuse3 failed (exit code %d).\n", rc);
    else if (!hadPackage) writeMarker(paths);
  }
  items = checkFuse(probe);
  // A fix starting with "chown" means the helper exists with a wrong owner or mode; a helper not
  // found carries the apt-get command instead.
  if (!items[2].present && items[2].fix.rfind("chown", 0) == 0) {
    for (const auto& path : probe.fusermountPaths) {
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && chown(path.c_str(), 0, st.st_gid) == 0) {
        chmod(path.c_str(), 04755);
        break;
      }
    }
  }
  // One modprobe serves both the device and the module; the check that follows judges the outcome.
  if (!items[1].present || !items[3].present) shell::runAndWait({"modprobe", "fuse"});
  items = checkFuse(probe);
  print(items);
  if (allPresent(items)) {
    std::printf("FUSE 3 is ready.\n");
    return 0;
  }
  std::printf("FUSE 3 is still not ready; see the lines marked MISSING.\n");
  return 1;
}

int fuseRemove(const SetupPaths& paths, bool haveRoot) {
  struct stat st;
  if (stat(paths.fuseMarker().c_str(), &st) != 0) {
    std::printf("The system's FUSE 3 was not installed by Tarnhold@Disk Setup; it is left alone.\n");
    return 0;
  }
  if (!haveRoot) {
    std::printf("Only root can remove the fuse3 package. Run as root: apt-get remove --yes fuse3\n");
    return 1;
  }
  int rc = shell::runAndWait({"apt-get", "remove", "--yes", "fuse3"});
  if (rc != 0) {
    std::printf("apt-get remove fuse3 failed (exit code %d).\n", rc);
    return 1;
  }
  // Dropped only after a successful removal, so a failed one can be tried again.
  unlink(paths.fuseMarker().c_str());
  std::printf("The fuse3 package has been removed.\n");
  return 0;
}

}  // namespace tarnhold::setup
