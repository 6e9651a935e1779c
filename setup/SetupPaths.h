#pragma once
// The installed files the setup helpers work on. The locations are those of
// the package (GNUInstallDirs of the build); TARNHOLD_SETUP_ROOT puts every
// system path below another folder, so the helpers can be tried on a staged
// tree without touching the machine.
#include <string>
#include <vector>

namespace tarnhold::setup {

struct SetupPaths {
  std::string root;             // TARNHOLD_SETUP_ROOT, or empty for the real system
  std::string newConfig;        // the configuration the package brings
  std::string installedConfig;  // the configuration the installed programs read
  std::string stateDir;         // what the helpers remember between runs
  std::string clientProgram;    // TarnholdDisk
  std::string applicationsDir;  // the application menu's entries
  std::string menuEntry;        // the package's menu entry
  std::vector<std::string> extensionDirs;  // where the file manager loads modules from

  static SetupPaths fromEnvironment();
  // The file listing the users whose desktop entries the helper made.
  std::string usersFile() const { return stateDir + "/users"; }
  // Present when the FUSE runtime was installed by the helper (and is
  // therefore the helper's to remove).
  std::string fuseMarker() const { return stateDir + "/fuse3-installed-by-setup"; }
};

// The desktop entries' file name (menu, autostart, desktop shortcut).
inline constexpr const char* kDesktopFileName = "tarnhold-disk.desktop";

}  // namespace tarnhold::setup
