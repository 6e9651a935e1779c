#pragma once
// Where the extension finds the client: its disk database and lock file,
// the mount root that holds one folder per drive letter, and the runtime
// folder of its message socket and change notices. All follow the same
// environment the client reads (XDG folders, TARNHOLD_INI), so a file
// manager started in a test's or a demo's environment sees that client.
#include <optional>
#include <string>

namespace tarnhold::shellext {

struct ShellExtConfig {
  std::string dbPath;      // <app data>/localDB/internaldb
  std::string lockPath;    // <app data>/localDB/TarnholdDiskLocalDbMutex.lock
  std::string mountRoot;   // [DriveInfo] MountRoot, "~" expanded, no trailing "/"
  std::string runtimeDir;  // <runtime dir> of the program's socket

  // From the environment: the app data folder of the XDG data home, and the
  // ini named by TARNHOLD_INI, else the installed program's ini, else the
  // defaults.
  static ShellExtConfig fromEnvironment();
  static ShellExtConfig forAppData(const std::string& appDataDir, const std::string& mountRoot,
                                   const std::string& runtimeDir);
};

// "<mountRoot>/K/docs/a.txt" -> "K:\docs\a.txt"; "<mountRoot>/K" -> "K:\".
// Empty for a path outside the mount root, for a folder of the mount root
// that is not one character long, and for a name holding a backslash (no
// name on a drive can, so it could only resolve to some other item).
std::string drivePathOf(const std::string& mountRoot, const std::string& posixPath);
// The reverse: "K:\docs\a.txt" -> "<mountRoot>/K/docs/a.txt"; empty when
// the text is not a drive path.
std::string posixPathOf(const std::string& mountRoot, const std::string& drivePath);

}  // namespace tarnhold::shellext
