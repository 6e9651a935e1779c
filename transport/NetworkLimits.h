#pragma once
// How long a request may take, and how large an answer may be, so that a
// server that answers slowly or without end never holds a worker for good.
//
// Set once at start-up (from the [NetworkInfo] section of the configuration
// file) before any worker runs; read by every request afterwards.
//
//   RequestTimeLimit   seconds a small request (a WebDAV request, a web API
//                      call) may take from start to complete answer
//                      (default 120; 0 = none)
//   TransferMinRate    bytes that a ranged transfer must move in every
//                      TransferMinRateTime seconds, or it is cut (defaults
//                      1024 and 30; 0 = none)
//   ListingMaxMB       megabytes of a folder listing that are read at most
//                      (default 128, about 200,000 entries; a listing is
//                      parsed whole and takes about 2.6 times its size)
//   DownloadStreams    ranges of one file a download has in flight at once,
//                      each on a kept connection of its own (default 16;
//                      1 to 32): every range costs a round trip before its
//                      first byte, so a stream moves at most 512 KB per
//                      round trip (6.5 MB/s at 80 ms); a 64 MiB read at
//                      80 ms took 1.6 times rclone's time with 4 streams,
//                      1.0 with 8 and 0.9 with 16
//
// Milliseconds are accepted too (keys ending in "Ms") so that tests can use
// limits of a second or less.
#include <cstdint>

#include "platform/http/HttpClient.h"

namespace tarnhold {

class IniFile;

struct NetworkLimits {
  long requestDeadlineMs = 120000;
  long transferMinRateBytes = 1024;
  long transferMinRateWindowMs = 30000;
  std::uint64_t listingMaxBytes = 128ull << 20;
  unsigned downloadStreams = 16;
};

inline constexpr unsigned kMaxDownloadStreams = 32;

NetworkLimits readNetworkLimits(const IniFile& ini);
void setNetworkLimits(const NetworkLimits& limits);
NetworkLimits networkLimits();

// How long the drive waits for a folder's first listing: the request
// deadline, or two minutes where requests have none.
inline long listingWaitMsOf(const NetworkLimits& limits) {
  return limits.requestDeadlineMs > 0 ? limits.requestDeadlineMs : 120000;
}

// The time-outs of a small request: the idle limits given, and the
// deadline.
http::Timeouts smallRequestTimeouts(long resolveMs, long connectMs, long sendMs, long receiveMs);
// The time-outs of a ranged transfer: the idle limits given, and the lowest
// rate.
http::Timeouts transferTimeouts(long idleMs);

}  // namespace tarnhold
