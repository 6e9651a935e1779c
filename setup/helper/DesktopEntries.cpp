/*
 * Writes and removes the client's two desktop entries for the current user, one for autostart and
 * one on the desktop. Both get their text from desktopEntryText, which ends with a marker line,
 * and go to disk through writeEntry. Removal looks for that marker again, so a file of the same
 * name without it stays.
 */
#include "setup/helper/DesktopEntries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths/Paths.h"
#include "setup/SetupPaths.h"

namespace tarnhold::setup {
namespace {

std::string configHome() {
  const char* v = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is accepted; an unset, empty or relative value falls back to .config in
  // the home folder.
  if (v && v[0] == '/') return v;
  return paths::homeDir() + "/.config";
}

bool writeEntry(const std::string& path, const std::string& text, unsigned mode) {
  // The text goes to a neighbouring file that is then renamed over the target, so readers meet
  // either the old entry or the complete new one, already with its final mode.
  std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    // Flushing here brings out a write error before the old entry is replaced.
    if (!out.flush()) return false;
  }
  chmod(tmp.c_str(), mode);
  return rename(tmp.c_str(), path.c_str()) == 0;
}

bool isOurs(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line == std::string(kMarkerKey) + "=true") return true;
  return false;
}

}  // namespace

std::string autostartEntryPath() { return configHome() + "/autostart/" + kDesktopFileName; }
std::string desktopShortcutPath() { return paths::desktopDir() + "/" + kDesktopFileName; }

std::string desktopEntryText(const std::string& clientProgram, const std::string& args, const std::string& comment) {
  std::ostringstream t;
  t << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tarnhold@Disk\n"
    << "Comment=" << comment << "\n"
    << "Exec=" << clientProgram << (args.empty() ? "" : " " + args) << "\n"
    << "Icon=tarnholddisk\nTerminal=false\nCategories=Network;FileTransfer;\n"
    << kMarkerKey << "=true\n";
  return t.str();
}

bool createUserEntries(const std::string& clientProgram) {
  bool ok = true;
  std::string autostart = autostartEntryPath();
  // The call stands before "&& ok" so that it runs whatever failed earlier; one failure does not
  // stop the other entry from being tried.
  ok = paths::makeDirs(autostart.substr(0, autostart.rfind('/')), 0700) && ok;
  // The extra key can simply be appended because the text ends in a newline and holds a single
  // group.
  ok = writeEntry(autostart,
                  desktopEntryText(clientProgram, "/startup", "Mounts the Tarnhold@Disk drives at log-in") +
                      "X-GNOME-Autostart-enabled=true\n",
                  0644) &&
       ok;
  // The shortcut's description is the one the product has always carried.
  std::string shortcut = desktopShortcutPath();
  if (paths::makeDirs(shortcut.substr(0, shortcut.rfind('/')), 0755)) {
    // Executable, so that desktops that insist on it start it on a click.
    ok = writeEntry(shortcut, desktopEntryText(clientProgram, "", "Tarnhold@Diskを起動します"), 0755) && ok;
  } else {
    ok = false;
  }
  return ok;
}

void removeUserEntries() {
  for (const std::string& path : {autostartEntryPath(), desktopShortcutPath()}) {
    if (isOurs(path)) unlink(path.c_str());
  }
}

}  // namespace tarnhold::setup
