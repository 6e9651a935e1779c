// The configuration file reader and the settings read from it.
#include <cstdint>
#include <string>

#include "common/IniFile.h"
#include "common/TextConv.h"
#include "transport/NetworkLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarnhold::IniFile ini;
  ini.loadFromText(std::string(reinterpret_cast<const char*>(data), size));
  // Cut to 11 characters (an invalid byte counts as one).
  if (tarnhold::fromUtf8(ini.getString("LogInfo", "DebugLogMask", "d", 11)).size() > 11) __builtin_trap();
  ini.getInt("LogInfo", "LogLevel", 4);
  ini.has("DriveInfo", "MountRoot");
  tarnhold::NetworkLimits limits = tarnhold::readNetworkLimits(ini);
  if (limits.requestDeadlineMs < 0 || limits.transferMinRateBytes < 0 || limits.transferMinRateWindowMs < 0 ||
      limits.listingMaxBytes == 0)
    __builtin_trap();
  return 0;
}
