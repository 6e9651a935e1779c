#pragma once
// The configuration file "TarnholdDisk.ini" (read-only for the client) and
// the logger set-up that follows from it.
#include <cstdint>
#include <string>

#include "common/ConfigCheck.h"
#include "common/IniFile.h"

namespace tarnhold {

struct AppConfig {
  int logLevel = 4;
  std::uint32_t debugLogMask = 0;
  bool logOutput = false;
  // [LogInfo] LogMaxSizeMB (0: never rotate) and LogKeepFiles.
  int logMaxSizeMB = 10;
  int logKeepFiles = 3;
  bool useSSL = true;
  // [DriveInfo] MountRoot, "~" expanded.
  std::string mountRoot;
  // The whole file, for the settings of other parts (server rows, drive).
  IniFile ini;
  // What is wrong with the file, for the user; fatal stops the start.
  ConfigFileCheck check;
};

// The settings of the sections LogInfo, ClientInfo and DriveInfo; a missing
// key or file gives the defaults.
AppConfig readAppConfig(const IniFile& ini);

// Hexadecimal mask text, "0x" prefix allowed; digits up to the first other
// character count, nothing readable gives 0.
std::uint32_t parseLogMask(const std::string& text);

// loadConfig: reads the file at iniPath (a file that cannot be read gives
// the defaults), sets up the logger (level, mask, and the log file
// "<appDataDir>/TarnholdDisk.log" when LogOutput is on) and writes one
// LOG_APP line with an empty message.
// namedByUser: the path came from TARNHOLD_INI (a file that cannot be read
// is then fatal, see ConfigFileCheck).
AppConfig loadConfig(const std::string& iniPath, const std::string& appDataDir, bool namedByUser = false);

}  // namespace tarnhold
