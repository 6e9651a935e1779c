#pragma once
// tarnhold-setup: installs, updates and removes the client on this machine.
// The package's maintainer scripts run it; it can also be run by hand.
//
// install / update (root):
//   1. a hand-run update refuses the same or an older version over the
//      installed one (the package's preinst makes the same check before
//      anything is unpacked);
//   2. fresh install: the FUSE 3 runtime (setup/driverpkg);
//   3. the package's configuration is copied over the installed one, which
//      the programs read and never write;
//   4. the file-manager extension is registered, or reported missing;
//   5. the application menu learns the entry;
//   6. for the desktop user (the one who asked for root through pkexec or
//      sudo): the autostart entry and the desktop shortcut, then the client
//      is started for that user, never with root's rights; clients stopped
//      for an update are started again as their users.
// remove (root): stops the running clients, removes the helper's entries of
//   every user, the installed configuration and the helper's state; the
//   users' data folders stay unless --purge-data is given.
// user install / user remove: the per-user steps for the calling user.
#include <string>

#include "setup/SetupPaths.h"

namespace tarnhold::setup {

struct InstallOptions {
  bool update = false;       // an update of an installed version
  bool fromPackage = false;  // run by the maintainer scripts: the version was
                             // checked before the unpack, and dpkg holds apt's lock
  bool startClient = true;
};

// The helper's texts.
inline constexpr const char* kCaption = "Tarnhold@Disk Setup";
inline constexpr const char* kNeedRoot =
    "Administrator rights is necessary for installation.\nPlease try it in administrator rights again.";
inline constexpr const char* kSameVersion =
    "同じバージョンのアプリケーションが既にインストール済みです。\nセットアップを中止します。";
inline constexpr const char* kNewerInstalled =
    "新しいバージョンのアプリケーションが既にインストール済みです。\nセットアップを中止します。";

// 0 may go on, 1 the same version, 2 a newer version is installed.
int compareForInstall(const std::string& newVersion, const std::string& installedVersion);

int install(const SetupPaths& paths, const InstallOptions& options);
int remove(const SetupPaths& paths, bool purgeData);
// The running clients (the installed program) are asked to end; each one's
// user and session are remembered so that an update can start it again.
int stopClients(const SetupPaths& paths, bool remember);
int userInstall(const SetupPaths& paths, bool startClient);
int userRemove(bool purgeData);

}  // namespace tarnhold::setup
