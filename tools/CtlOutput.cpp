/*
 * Turns sizes, paths, pins and cache figures into text for the terminal, and runs a live status
 * display fed by the running application. The watch loop asks over the control socket for the
 * current transfers, builds a list of keyed lines from the JSON answer, and either redraws the
 * screen or, when piped, appends what changed. Rates and end-of-transfer notices come from
 * comparing one answer with the previous one, so the loop carries state between rounds. Text taken
 * from the answer's names and paths passes through the control character escaping before it is
 * printed.
 */
#include "tools/CtlOutput.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "common/CommandJson.h"
#include "platform/ipc/ControlChannel.h"
#include "platform/ipc/InstanceRecord.h"
#include "platform/paths/Paths.h"

namespace tarnhold {
namespace {

constexpr int kWatchRequestTimeoutMs = 10000;
constexpr auto kWatchInterval = std::chrono::milliseconds(500);
constexpr int kBarWidth = 20;

// The handler does nothing but set this flag, because little else may be done in a signal handler.
// The watch loop polls it.
volatile sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

// Integer division rounds down, so 50 of 200 bytes gives 50 * 20 / 200 = 5 marks and 15 dashes. An
// unknown total (0) gives an empty bar, and done beyond total is held at a full one.
std::string bar(std::int64_t done, std::int64_t total) {
  int filled = total > 0 ? static_cast<int>(done * kBarWidth / total) : 0;
  if (filled > kBarWidth) filled = kBarWidth;
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
}

// The last sample of one transfer. A time point still at its epoch means no sample yet, and a rate
// of 0 means none measured yet.
struct Seen {
  std::int64_t done = 0;
  std::chrono::steady_clock::time_point at;
  double rate = 0;  // bytes per second, smoothed
};

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped; they
  // pass through unchanged.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Divides by 1024 until the value is below it or TB is reached: 1536 becomes "1.5 KB", while 1023
// stays the exact "1023 bytes".
std::string sizeText(std::uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

void printCacheUse(const Json::Value& cache) {
  if (!cache.isObject()) return;
  std::uint64_t limit = cache["limit_bytes"].asUInt64();
  std::printf("Cache: %s in %llu files, %s\n", sizeText(cache["used_bytes"].asUInt64()).c_str(),
              static_cast<unsigned long long>(cache["files"].asUInt64()),
              limit == 0 ? "no limit" : ("limit " + sizeText(limit)).c_str());
  if (cache["over_limit"].asBool()) {
    std::printf("  over its limit: the files left are not on the server yet, are open or are kept offline\n");
  }
}

std::string pinnedText(const Json::Value& pin, bool running) {
  // Drive paths keep their backslashes; control characters are escaped.
  std::string path = printable(paths::userPathOf(pin["path"].asString()));
  std::string state = pin["state"].asString();
  int files = pin["files"].asInt(), toDownload = pin["to_download"].asInt();
  const char* plural = files == 1 ? "" : "s";
  if (state == "missing") return (path.empty() ? std::string("(unknown)") : path) + ": pinned path no longer exists";
  if (state == "complete") return path + ": complete, " + std::to_string(files) + " file" + plural;
  return path + ": " + std::to_string(toDownload) + " of " + std::to_string(files) + " file" + plural +
         " to download" + (running ? "" : " (when Tarnhold@Disk runs)");
}

int runStatusWatch() {
  std::string runtime = paths::runtimeDir();
  ipc::InstanceLock lock(runtime + "/TarnholdDisk.instance.lock");
  // Getting the lock means that no instance holds it. A lock error is reported the same way.
  if (lock.tryAcquire() || lock.error() != 0) {
    std::fprintf(stderr, "tarnholdctl: Tarnhold@Disk is not running.\n");
    return 1;
  }
  struct sigaction sa {};
  // The zeroed flags leave out SA_RESTART, so a signal can cut short a blocking system call.
  sa.sa_handler = onInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const bool tty = isatty(STDOUT_FILENO);
  std::map<std::int64_t, Seen> seen;
  std::map<std::string, std::string> lastLines;  // piped: key -> last line written
  std::map<std::int64_t, std::string> running;   // cache entry -> its key, to tell when it ends
  while (!gInterrupted) {
    auto answer = ipc::sendControlRequest(ipc::socketPath(runtime), R"({"command":"transfers"})",
                                          kWatchRequestTimeoutMs);
    Json::Value a;
    // Tested before the answer, since a request broken off by Ctrl+C must end the watch normally
    // and not be reported as a lost application.
    if (gInterrupted) break;
    if (!answer || !command::parseObject(*answer, a) || !a["ok"].asBool()) {
      std::fprintf(stderr, "tarnholdctl: Tarnhold@Disk does not answer any more.\n");
      return 1;
    }
    auto now = std::chrono::steady_clock::now();
    // Lines with a key each; the key names what the line is about, and a
    // piped line is written again only when its text (rate left out) changed.
    std::vector<std::pair<std::string, std::string>> lines;  // key, text without rate
    std::vector<std::string> rates;
    std::map<std::int64_t, std::string> nowRunning;
    for (const auto& t : a["transfers"]) {
      std::int64_t id = t["cache_file_id"].asInt64();
      std::int64_t done = t["done_bytes"].asInt64(), total = t["total_bytes"].asInt64();
      Seen& s = seen[id];
      // The first sample has nothing to compare with, and a count that went backwards gives no
      // usable difference; both only store the new values.
      if (s.at.time_since_epoch().count() != 0 && done >= s.done) {
        double secs = std::chrono::duration<double>(now - s.at).count();
        // The first measurement is taken as it is, later ones count half: at 1000 B/s, another
        // 1000 bytes in 0.5 s measure 2000 and give 1500.
        if (secs > 0) s.rate = s.rate == 0 ? (done - s.done) / secs : 0.5 * s.rate + 0.5 * (done - s.done) / secs;
      }
      s.done = done;
      s.at = now;
      std::string key = "transfer " + std::to_string(id);
      int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
      char buf[160];
      std::snprintf(buf, sizeof buf, "%s %s of %s (%d%%) %s", t["direction"].asCString(), sizeText(done).c_str(),
                    sizeText(total).c_str(), percent, bar(done, total).c_str());
      // The path is joined outside the fixed buffer, so its length cannot truncate the figures.
      lines.emplace_back(key, printable(paths::userPathOf(t["path"].asString())) + " " + buf);
      rates.push_back(s.rate > 0 ? " " + sizeText(static_cast<std::uint64_t>(s.rate)) + "/s" : "");
      nowRunning[id] = printable(paths::userPathOf(t["path"].asString())) + " " + t["direction"].asString();
    }
    // Forgets transfers absent from this answer, so that an id seen again later starts without an
    // old rate.
    for (auto it = seen.begin(); it != seen.end();) it = nowRunning.count(it->first) ? std::next(it) : seen.erase(it);
    for (const auto& acc : a["accounts"]) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "uploads pending %d, suspended %d; downloads waiting %d", acc["pending"].asInt(),
                    acc["uploads_suspended"].asInt(), acc["downloads_waiting"].asInt());
      lines.emplace_back("account " + acc["display_name"].asString(),
                         printable(acc["display_name"].asString()) + ": " + buf);
      rates.emplace_back();
    }
    for (const auto& pin : a["pinned"]) {
      lines.emplace_back("pinned " + pin["path"].asString(), "kept offline " + pinnedText(pin, true));
      rates.emplace_back();
    }
    const Json::Value& cache = a["cache"];
    std::uint64_t limit = cache["limit_bytes"].asUInt64();
    lines.emplace_back("cache", "cache " + sizeText(cache["used_bytes"].asUInt64()) + " of " +
                                    (limit ? sizeText(limit) : std::string("no limit")) +
                                    (cache["over_limit"].asBool() ? " (over the limit)" : ""));
    rates.emplace_back();

    if (tty) {
      // Cursor home, then clear to the end. The screen is built as one string and written
      // together.
      std::string screen = "\x1b[H\x1b[J";
      if (a["transfers"].empty()) screen += "No transfers running.\n";
      for (size_t i = 0; i < lines.size(); ++i) screen += lines[i].second + rates[i] + "\n";
      screen += "(Ctrl+C ends)\n";
      std::fputs(screen.c_str(), stdout);
    } else {
      // Compares with the previous round; "finished" means only that the transfer is no longer
      // listed. Dropping its last line lets the same id be written again later.
      for (const auto& [id, what] : running) {
        if (!nowRunning.count(id)) {
          std::printf("finished %s\n", what.c_str());
          lastLines.erase("transfer " + std::to_string(id));
        }
      }
      for (size_t i = 0; i < lines.size(); ++i) {
        std::string& last = lastLines[lines[i].first];
        if (last == lines[i].second) continue;
        last = lines[i].second;
        std::printf("%s%s\n", lines[i].second.c_str(), rates[i].c_str());
      }
    }
    running = nowRunning;
    std::fflush(stdout);
    // Sleeps in 50 ms slices, ten to an interval, so that an interrupt is noticed quickly.
    for (auto waited = std::chrono::milliseconds(0); waited < kWatchInterval && !gInterrupted;
         waited += std::chrono::milliseconds(50))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (tty) std::printf("\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace tarnhold
