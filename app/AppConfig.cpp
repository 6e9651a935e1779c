/*
 * Turns the ini file into an AppConfig and sets the process-wide logger from it. loadConfig reads
 * and checks the file, has readAppConfig pick out the values, then applies level, mask and
 * rotation before it chooses the log file. The problems found are logged last, so they go through
 * the finished set-up.
 */
#include "app/AppConfig.h"

#include <algorithm>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"

namespace tarnhold {

std::uint32_t parseLogMask(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Without this skip the "x" would end the scan: "0x1F" would give 0 instead of 31.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  std::uint32_t mask = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) break;
    mask = (mask << 4) | static_cast<std::uint32_t>(d);  // 8 digits at most fit; more wrap
  }
  return mask;
}

AppConfig readAppConfig(const IniFile& ini) {
  AppConfig c;
  c.logLevel = static_cast<int>(settingValue(ini, setting::kLogLevel));
  c.debugLogMask = parseLogMask(ini.getString("LogInfo", "DebugLogMask", "0x0", 11));
  std::string out = asciiLower(ini.getString("LogInfo", "LogOutput", "false"));
  c.logOutput = out == "true" || out == "yes";
  c.logMaxSizeMB = static_cast<int>(settingValue(ini, setting::kLogMaxSizeMB));
  c.logKeepFiles = static_cast<int>(settingValue(ini, setting::kLogKeepFiles));
  // Unlike LogOutput, "yes" counts as false here.
  c.useSSL = asciiLower(ini.getString("ClientInfo", "UseSSL", "true")) == "true";
  c.mountRoot = paths::expandHome(ini.getString("DriveInfo", "MountRoot", "~/TarnholdDisk"));
  // Covers a MountRoot that is present but expands to nothing.
  if (c.mountRoot.empty()) c.mountRoot = paths::expandHome("~/TarnholdDisk");
  return c;
}

AppConfig loadConfig(const std::string& iniPath, const std::string& appDataDir, bool namedByUser) {
  IniFile ini;
  // A file beside the program that cannot be read gives the defaults; what
  // is wrong is said in check.problems.
  ConfigFileCheck check = loadAndCheckConfig(iniPath, namedByUser, ini, paths::userIniPath());
  AppConfig c = readAppConfig(ini);
  // readAppConfig leaves ini and check unset, so they are filled in here.
  c.ini = ini;
  c.check = check;
  setLogLevel(c.logLevel);
  setLogMask(c.debugLogMask);
  // Widened before multiplying, since 2048 MB is already 2^31 bytes and overflows a 32-bit int.
  setLogRotation(static_cast<std::uint64_t>(c.logMaxSizeMB) * 1024 * 1024, c.logKeepFiles);
  if (c.logOutput) {
    paths::makeDirs(appDataDir, 0700);
    setLogFile(appDataDir + "/TarnholdDisk.log");
  } else {
    setLogFile("");
  }
  writeLog(LOG_APP, "CSkyloomApp::loadConfig", "%s", "");
  for (const std::string& p : c.check.problems) writeLog(LOG_APP, "CSkyloomApp::loadConfig", "%s", p.c_str());
  return c;
}

}  // namespace tarnhold
