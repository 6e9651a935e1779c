/*
 * Derives the setup paths from the build's install directories, each prefixed with a root folder
 * read from the environment.
 */
#include "setup/SetupPaths.h"

#include <cstdlib>

namespace tarnhold::setup {

SetupPaths SetupPaths::fromEnvironment() {
  SetupPaths p;
  const char* r = std::getenv("TARNHOLD_SETUP_ROOT");
  // getenv gives null for an unset variable, which a std::string cannot take.
  p.root = r ? r : "";
  p.newConfig = p.root + TARNHOLD_DATADIR "/tarnhold-disk/TarnholdDisk.ini";
  p.installedConfig = p.root + TARNHOLD_SYSCONFDIR "/tarnhold-disk/TarnholdDisk.ini";
  p.stateDir = p.root + TARNHOLD_LOCALSTATEDIR "/lib/tarnhold-disk";
  p.clientProgram = p.root + TARNHOLD_BINDIR "/TarnholdDisk";
  p.applicationsDir = p.root + TARNHOLD_DATADIR "/applications";
  // Built from applicationsDir, so that field has to be filled first.
  p.menuEntry = p.applicationsDir + "/" + kDesktopFileName;
  p.extensionDirs = {p.root + TARNHOLD_LIBDIR "/nautilus/extensions-4",
                     p.root + TARNHOLD_LIBDIR "/nautilus/extensions-3.0"};
  return p;
}

}  // namespace tarnhold::setup
