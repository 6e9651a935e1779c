#pragma once
// What the drive needs of the system: the FUSE 3 runtime. It stands where a
// file-system driver package stands on other systems: the fuse3 package, the
// device /dev/fuse, the mount helper fusermount3 with its set-user-id bit
// (unprivileged users mount through it) and the kernel's fuse module.
//
//   check    says what is there and what is missing
//   install  installs what is missing through apt (needs root); without root
//            it says what is missing and the command that mends it
//   remove   removes the fuse3 package only when install put it there: other
//            software uses the system's FUSE, so it is otherwise left alone
#include <functional>
#include <string>
#include <vector>

#include "setup/SetupPaths.h"

namespace tarnhold::setup {

struct FuseItem {
  std::string name;    // "fuse3 package", "/dev/fuse", ...
  bool present = false;
  std::string detail;  // what was found, or what is wrong
  std::string fix;     // the root command that mends it
};

// Where the checks look; tests point them at a staged tree.
struct FuseProbe {
  std::string devFuse = "/dev/fuse";
  std::vector<std::string> fusermountPaths = {"/usr/bin/fusermount3", "/bin/fusermount3"};
  std::string sysModule = "/sys/module/fuse";
  std::string procFilesystems = "/proc/filesystems";
  // Whether the fuse3 package is installed (dpkg's database).
  std::function<bool()> packageInstalled;
  static FuseProbe system();
};

std::vector<FuseItem> checkFuse(const FuseProbe& probe);
bool allPresent(const std::vector<FuseItem>& items);

// The sub-commands; each prints its report and returns the exit code
// (0 all is well, 1 something is missing or failed).
int fuseCheck(const FuseProbe& probe);
int fuseInstall(const FuseProbe& probe, const SetupPaths& paths, bool haveRoot);
int fuseRemove(const SetupPaths& paths, bool haveRoot);

}  // namespace tarnhold::setup
