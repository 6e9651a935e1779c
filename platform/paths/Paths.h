#pragma once
// Where the program keeps its files, following the XDG base directories.
// Every function reads the environment at call time, so tests can point
// HOME and the XDG_* variables at a folder of their own.
#include <cstddef>
#include <string>

namespace tarnhold::paths {

// $HOME, or the password database's home of the user.
std::string homeDir();
// $XDG_DATA_HOME/Brantel/TarnholdDisk (default ~/.local/share/Brantel/TarnholdDisk).
std::string appDataDir();
// $XDG_CONFIG_HOME/TarnholdDisk (default ~/.config/TarnholdDisk).
std::string configDir();
// $XDG_CACHE_HOME/TarnholdDisk (default ~/.cache/TarnholdDisk): the user's
// own place for files the program can make again (update downloads).
std::string cacheDir();
// $XDG_RUNTIME_DIR/TarnholdDisk; without a runtime dir, a folder of the
// user's own below cacheDir() ("run-<computer name>", as a home folder may
// be shared by several computers), never a name in /tmp that another user
// could take first.
std::string runtimeDir();
// The user's documents and desktop folders: $XDG_DOCUMENTS_DIR / $XDG_DESKTOP_DIR,
// then ~/.config/user-dirs.dirs, then ~/Documents and ~/Desktop.
std::string documentsDir();
std::string desktopDir();
// $TMPDIR or /tmp.
std::string tempDir();

// Folder of the running executable, with a trailing "/".
std::string moduleDir();
// $TARNHOLD_INI; for the installed programs (in the package's bindir) the
// package's file (/etc/tarnhold-disk/TarnholdDisk.ini); otherwise
// TarnholdDisk.ini next to the executable (the build tree).
std::string iniPath();
// The user's own configuration, read over iniPath():
// $XDG_CONFIG_HOME/tarnhold-disk/TarnholdDisk.ini (default under
// ~/.config). Empty when TARNHOLD_INI names the one file to read.
std::string userIniPath();

// Expands a leading "~" or "~/" to the home folder.
std::string expandHome(const std::string& path);

// The path a user knows for a drive path, below the mount root: with the
// mount root "/home/u/TarnholdDisk", "K:\docs\a.txt" is shown as
// "~/TarnholdDisk/K/docs/a.txt" (the home folder as "~") and "K:\" as
// "~/TarnholdDisk/K". Text that is not a drive path comes back unchanged.
std::string userPathOf(const std::string& drivePath, const std::string& mountRoot);
// The same with the mount root set for the process (windows, which are not
// given the settings); until it is set drive paths come back unchanged.
std::string userPathOf(const std::string& drivePath);
// Set once at start-up, before any window opens.
void setUserMountRoot(const std::string& mountRoot);

// Creates the folder and its missing parents with the given mode (0700 for
// everything the program owns). True when the folder exists afterwards.
bool makeDirs(const std::string& path, unsigned mode = 0700);

// The computer name, at most 15 characters, which the service takes for this
// installation's identity (its operation source): [ClientInfo] ComputerName
// of the ini when set; otherwise the host name, cut to 10 characters, a dash
// and 4 characters kept in the app data folder ("computer-id", made once),
// so that cloned machines and default host names are still told apart.
std::string computerName();
// The host name as gethostname gives it, printable ASCII only ("localhost"
// when it has none); creates nothing.
std::string hostName();
inline constexpr std::size_t kComputerNameMax = 15;

}  // namespace tarnhold::paths
