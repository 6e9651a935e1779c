#include "transport/NetworkLimits.h"

#include <mutex>

#include "common/ConfigCheck.h"
#include "common/IniFile.h"

namespace tarnhold {
namespace {

// Written at start-up, read by every request; the lock keeps a test that
// sets the limits from another thread well-defined.
std::mutex gLimitsLock;
NetworkLimits gLimits;

// A key in seconds, or the same key with "Ms" in milliseconds (which wins
// when it holds a valid value). Values outside a key's range give its
// default (the configuration check says so).
long readMs(const IniFile& ini, const NumericSetting& seconds, const NumericSetting& ms) {
  if (settingGiven(ini, ms)) return static_cast<long>(settingValue(ini, ms));
  return static_cast<long>(settingValue(ini, seconds) * 1000);
}

}  // namespace

NetworkLimits readNetworkLimits(const IniFile& ini) {
  NetworkLimits l;
  l.requestDeadlineMs = readMs(ini, setting::kRequestTimeLimit, setting::kRequestTimeLimitMs);
  l.transferMinRateWindowMs = readMs(ini, setting::kTransferMinRateTime, setting::kTransferMinRateTimeMs);
  l.transferMinRateBytes = static_cast<long>(settingValue(ini, setting::kTransferMinRate));
  l.listingMaxBytes = settingGiven(ini, setting::kListingMaxBytes)
                          ? static_cast<std::uint64_t>(settingValue(ini, setting::kListingMaxBytes))
                          : static_cast<std::uint64_t>(settingValue(ini, setting::kListingMaxMB)) << 20;
  l.downloadStreams = static_cast<unsigned>(settingValue(ini, setting::kDownloadStreams));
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
