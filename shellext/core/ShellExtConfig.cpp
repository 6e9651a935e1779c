/*
 * Works out from the environment where the client's files are, and translates between paths below
 * the mount root and drive paths. fromEnvironment picks the ini, reads the mount root from it and
 * hands that to forAppData, which joins the remaining paths as plain strings. The two converters
 * at the end work on text alone, without looking at the disk, and rely on a mount root without a
 * trailing slash.
 */
#include "shellext/core/ShellExtConfig.h"

#include <cstdlib>

#include "common/ConfigCheck.h"
#include "common/IniFile.h"
#include "platform/mutex/NamedMutex.h"
#include "platform/paths/Paths.h"

#ifndef TARNHOLD_INSTALLED_INI
#define TARNHOLD_INSTALLED_INI ""
#endif

namespace tarnhold::shellext {
namespace {

// Stops at one character, so "/" stays "/" while "/a//" becomes "/a".
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

ShellExtConfig ShellExtConfig::forAppData(const std::string& appDataDir, const std::string& mountRoot,
                                          const std::string& runtimeDir) {
  ShellExtConfig c;
  std::string app = withoutTrailingSlash(appDataDir);
  c.dbPath = app + "/localDB/internaldb";
  c.lockPath = NamedMutex::databaseLockPath(app);
  c.mountRoot = withoutTrailingSlash(paths::expandHome(mountRoot));
  c.runtimeDir = runtimeDir;
  return c;
}

ShellExtConfig ShellExtConfig::fromEnvironment() {
  const char* named = std::getenv("TARNHOLD_INI");
  // A variable that is set but empty counts as not set.
  std::string iniPath = named && *named ? named : TARNHOLD_INSTALLED_INI;
  IniFile ini;
  // Unreadable: the defaults. The user's own file is read over it, as the
  // programs do, so that a mount root set there is the one looked in.
  if (!iniPath.empty()) loadConfigFiles(iniPath, paths::userIniPath(), ini);
  return forAppData(paths::appDataDir(), ini.getString("DriveInfo", "MountRoot", "~/TarnholdDisk"),
                    paths::runtimeDir());
}

std::string drivePathOf(const std::string& mountRoot, const std::string& posixPath) {
  // With the root "/m", "/m/" (3 characters) is turned away and "/m/K" (4) passes, so the text
  // below the root is never empty.
  if (mountRoot.empty() || posixPath.size() <= mountRoot.size() + 1) return {};
  if (posixPath.compare(0, mountRoot.size(), mountRoot) != 0 || posixPath[mountRoot.size()] != '/') return {};
  std::string below = posixPath.substr(mountRoot.size() + 1);  // "K/docs/a.txt"
  std::size_t slash = below.find('/');
  if (slash != 1 && !(slash == std::string::npos && below.size() == 1)) return {};
  std::string rest = slash == std::string::npos ? std::string() : below.substr(1);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('\\') != std::string::npos) return {};
  std::string out(1, below[0]);
  out += ":";
  for (char c : rest) out += c == '/' ? '\\' : c;
  // "K" and "K/" both leave just "K:" here, and the drive's root needs its backslash.
  if (out.size() == 2) out += '\\';
  return out;
}

std::string posixPathOf(const std::string& mountRoot, const std::string& drivePath) {
  if (drivePath.size() < 3 || drivePath[1] != ':' || drivePath[2] != '\\') return {};
  std::string out = mountRoot + "/" + drivePath[0];
  // The leading backslash is kept: it becomes the "/" after the letter.
  std::string rest = drivePath.substr(2);
  while (rest.size() > 1 && rest.back() == '\\') rest.pop_back();
  if (rest == "\\") return out;
  for (char c : rest) out += c == '\\' ? '/' : c;
  return out;
}

}  // namespace tarnhold::shellext
