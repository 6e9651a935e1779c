#pragma once
// Reading the configuration file and saying what is wrong with it. The
// program starts with the built-in defaults when the file next to it is
// missing or a key is absent, as it always has; but a user who edited the
// file, or named one with TARNHOLD_INI, is told which file, which line and
// which key, instead of meeting a "Connection Failure" later.
//
// Two files make the configuration: the installed one (or the one named by
// TARNHOLD_INI) and, over it, the user's own
// ($XDG_CONFIG_HOME/tarnhold-disk/TarnholdDisk.ini), whose keys win; the
// [VersionInfo] section always comes from the installed file, as it
// describes the installed program.
//
// Every numeric setting has a default and a range (the table of
// NumericSetting values below). A value outside its range, or one that is
// not a whole number, gives the default; the check says so once, naming the
// file, the key and the value.
#include <string>
#include <vector>

#include "common/IniFile.h"

namespace tarnhold {

struct ConfigFileCheck {
  bool loaded = false;
  // True when the program must not start: a file named by TARNHOLD_INI that
  // cannot be read (the user asked for that file, not for the defaults).
  bool fatal = false;
  // One sentence each, naming the file (and the line or key).
  std::vector<std::string> problems;
};

// Loads `path` (and `userPath` over it when that file exists) into `ini` and
// checks both. `namedByUser`: the path came from TARNHOLD_INI rather than
// from beside the program.
ConfigFileCheck loadAndCheckConfig(const std::string& path, bool namedByUser, IniFile& ini,
                                   const std::string& userPath = "");

// The same layers without the check, for the programs' short-lived readers.
// False when the first file cannot be read (the user's file may still have
// been read).
bool loadConfigFiles(const std::string& path, const std::string& userPath, IniFile& ini);

struct NumericSetting {
  const char* section;
  const char* key;
  long long def;
  long long min;
  long long max;
};

namespace setting {
inline constexpr NumericSetting kLogLevel{"LogInfo", "LogLevel", 4, 0, 100};
inline constexpr NumericSetting kLogMaxSizeMB{"LogInfo", "LogMaxSizeMB", 10, 0, 4096};
inline constexpr NumericSetting kLogKeepFiles{"LogInfo", "LogKeepFiles", 3, 0, 100};
inline constexpr NumericSetting kRelistSeconds{"ClientInfo", "RelistSeconds", 60, 1, 86400};
inline constexpr NumericSetting kRequestTimeLimit{"NetworkInfo", "RequestTimeLimit", 120, 0, 86400};
inline constexpr NumericSetting kRequestTimeLimitMs{"NetworkInfo", "RequestTimeLimitMs", 120000, 0, 86400000};
inline constexpr NumericSetting kTransferMinRate{"NetworkInfo", "TransferMinRate", 1024, 0, 1LL << 30};
inline constexpr NumericSetting kTransferMinRateTime{"NetworkInfo", "TransferMinRateTime", 30, 0, 3600};
inline constexpr NumericSetting kTransferMinRateTimeMs{"NetworkInfo", "TransferMinRateTimeMs", 30000, 0, 3600000};
inline constexpr NumericSetting kListingMaxMB{"NetworkInfo", "ListingMaxMB", 128, 1, 4096};
inline constexpr NumericSetting kListingMaxBytes{"NetworkInfo", "ListingMaxBytes", 128LL << 20, 1, 4096LL << 20};
inline constexpr NumericSetting kDownloadStreams{"NetworkInfo", "DownloadStreams", 16, 1, 32};
inline constexpr NumericSetting kDownloadWaitSeconds{"DriveInfo", "DownloadWaitSeconds", 300, 1, 86400};
inline constexpr NumericSetting kAttrTimeoutSeconds{"DriveInfo", "AttrTimeoutSeconds", 30, 0, 3600};
inline constexpr NumericSetting kPublicLinkPeriodSeconds{"ServiceInfo", "PublicLinkPeriodSeconds", 300, 1, 86400};
inline constexpr NumericSetting kInstallerMaxMB{"UpdateServerInfo", "InstallerMaxMB", 512, 1, 4096};
inline constexpr NumericSetting kProfileTimeLimit{"UpdateServerInfo", "ProfileTimeLimit", 30, 1, 600};
inline constexpr NumericSetting kInstallerTimeLimit{"UpdateServerInfo", "InstallerTimeLimit", 3600, 10, 86400};
}  // namespace setting

// The setting's value: the file's when it is a whole number inside the
// range, otherwise the default (the check has said why).
long long settingValue(const IniFile& ini, const NumericSetting& s);
// Whether the file holds a valid value for the setting (missing: false).
bool settingGiven(const IniFile& ini, const NumericSetting& s);

}  // namespace tarnhold
