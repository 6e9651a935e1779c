#include "transport/NetworkLimits.h"

#include <mutex>

#include "common/IniFile.h"

namespace tarnhold {
namespace {

// Written at start-up, read by every request; the lock keeps a test that
// sets the limits from another thread well-defined.
std::mutex gLimitsLock;
NetworkLimits gLimits;

// A key in seconds, or the same key with "Ms" in milliseconds (which wins);
// a negative value counts as 0 (no limit).
long readMs(const IniFile& ini, const char* key, long defMs) {
  std::string msKey = std::string(key) + "Ms";
  long value = ini.has("NetworkInfo", msKey) ? ini.getInt("NetworkInfo", msKey, 0)
               : ini.has("NetworkInfo", key) ? 1000L * ini.getInt("NetworkInfo", key, 0)
                                             : defMs;
  return value < 0 ? 0 : value;
}

}  // namespace

NetworkLimits readNetworkLimits(const IniFile& ini) {
  NetworkLimits l;
  l.requestDeadlineMs = readMs(ini, "RequestTimeLimit", l.requestDeadlineMs);
  l.transferMinRateWindowMs = readMs(ini, "TransferMinRateTime", l.transferMinRateWindowMs);
  int rate = ini.getInt("NetworkInfo", "TransferMinRate", static_cast<int>(l.transferMinRateBytes));
  l.transferMinRateBytes = rate < 0 ? 0 : rate;
  int mb = ini.getInt("NetworkInfo", "ListingMaxMB", static_cast<int>(l.listingMaxBytes >> 20));
  if (ini.has("NetworkInfo", "ListingMaxBytes")) {
    int bytes = ini.getInt("NetworkInfo", "ListingMaxBytes", 0);
    l.listingMaxBytes = bytes > 0 ? static_cast<std::uint64_t>(bytes) : l.listingMaxBytes;
  } else if (mb > 0) {
    l.listingMaxBytes = static_cast<std::uint64_t>(mb) << 20;
  }
  int streams = ini.getInt("NetworkInfo", "DownloadStreams", static_cast<int>(l.downloadStreams));
  l.downloadStreams = streams < 1 ? 1 : streams > static_cast<int>(kMaxDownloadStreams) ? kMaxDownloadStreams
                                                                                        : static_cast<unsigned>(streams);
  return l;
}

void setNetworkLimits(const NetworkLimits& limits) {
  std::lock_guard<std::mutex> lock(gLimitsLock);
  gLimits = limits;
}

NetworkLimits networkLimits() {
  std::lock_guard<std::mutex> lock(gLimitsLock);
  return gLimits;
}

http::Timeouts smallRequestTimeouts(long resolveMs, long connectMs, long sendMs, long receiveMs) {
  http::Timeouts t{resolveMs, connectMs, sendMs, receiveMs};
  t.totalMs = networkLimits().requestDeadlineMs;
  return t;
}

http::Timeouts transferTimeouts(long idleMs) {
  NetworkLimits l = networkLimits();
  http::Timeouts t{idleMs, idleMs, idleMs, idleMs};
  t.minRateBytes = l.transferMinRateBytes;
  t.minRateWindowMs = l.transferMinRateWindowMs;
  return t;
}

}  // namespace tarnhold
