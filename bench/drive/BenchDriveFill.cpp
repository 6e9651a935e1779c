// bench_drive_fill: a folder of 100,000 empty files made on the service at
// once (the admin op `fill`, one notification) while the client runs, from
// the service's answer until the drive lists all of them, against the
// service's own listing of that folder (one PROPFIND of depth 1 with curl)
// in the same run.
//
//   ratio drive.fill100k.time
//
//   BENCH_FILL_FILES   number of files (default 100000)
//   BENCH_FILL_LOG     keep the client's log in this file (BENCH_FILL_LOG_MASK: its categories)
//
// The service keeps its data on /dev/shm where there is one, so that its own
// disk syncs are not what is measured; the client's store and cache are in
// TMPDIR as a user's are on their disk. The client logs nothing, as a
// user's program does by default.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "bench/common/BenchCommon.h"
#include "tests/e2e/E2eHarness.h"

using namespace tarnhold::e2e;
using tarnhold::bench::curlCommand;
using tarnhold::bench::secondsSince;
using Clock = std::chrono::steady_clock;

namespace {

// Entries of a folder through the mount (-1 while it is not there).
long countEntries(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return -1;
  long n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// CPU time (clock ticks) a process used so far.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// Waits (at most 30 s) until the process used no CPU for 2 s in a row.
void waitUntilIdle(pid_t pid) {
  auto start = Clock::now();
  long last = cpuTicks(pid);
  int quiet = 0;
  while (quiet < 4 && secondsSince(start) < 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long now = cpuTicks(pid);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
}

// A folder on /dev/shm for the service's data, removed at the end.
struct ShmFolder {
  std::string path;
  ShmFolder() {
    char name[] = "/dev/shm/bench-fill.XXXXXX";
    if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(name)) path = name;
  }
  ~ShmFolder() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

}  // namespace

int main() {
  long files = 100000;
  if (const char* n = std::getenv("BENCH_FILL_FILES")) files = std::atol(n);
  ShmFolder shm;
  E2eEnv env;
  if (!shm.path.empty()) env.setServiceDataDir(shm.path);
  // BENCH_FILL_LOG=<file> keeps the client's log of LOG_MASK's categories
  // (a number, default all) there, to see where a run's time went.
  const char* keepLog = std::getenv("BENCH_FILL_LOG");
  const char* mask = std::getenv("BENCH_FILL_LOG_MASK");
  env.setClientLogMask(keepLog ? (mask ? static_cast<std::uint32_t>(std::strtoul(mask, nullptr, 0)) : 0xffffffffu) : 0);
  if (!env.start(60)) {
    std::fprintf(stderr, "bench_drive_fill: %s\n", env.error().c_str());
    return 1;
  }
  // The start-up listings of the roots (and the re-listing when the workers
  // first fall idle) are over before the folder comes: a listing of the
  // half-made folder would be part of the figure.
  waitUntilIdle(env.client().pid());

  // curl: the service takes its time to make a large folder (about a
  // millisecond a file), longer than the harness's admin calls wait.
  const std::string fill = "{\"user\":\"" + std::string(E2eEnv::kUser) +
                           "\",\"op\":\"fill\",\"path\":\"/big\",\"count\":" + std::to_string(files) + "}";
  auto made = Clock::now();
  if (env.sh("curl -s -f -o /dev/null -X POST " + env.baseUrl() + "_admin/ops -d '" + fill + "'") != 0) {
    std::fprintf(stderr, "bench_drive_fill: the service did not make the folder\n");
    return 1;
  }
  const double making = secondsSince(made);
  auto start = Clock::now();
  const std::string folder = env.drive("big");
  long seen = -1;
  const double limit = 60.0 + files / 100.0;
  while ((seen = countEntries(folder)) < files && secondsSince(start) < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double listed = secondsSince(start);
  if (seen < files) {
    std::fprintf(stderr, "bench_drive_fill: only %ld of %ld listed after %.0f s\n", seen, files, listed);
    return 1;
  }

  const std::string dav = env.baseUrl() + "zovoda/webdav/";
  const std::string curl = curlCommand(E2eEnv::kUser, E2eEnv::kPassword);
  double propfind = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    if (env.sh(curl + "-X PROPFIND -H 'Depth: 1' -o /dev/null " + dav + "big/") != 0) {
      std::fprintf(stderr, "bench_drive_fill: PROPFIND failed\n");
      return 1;
    }
    propfind = std::min(propfind, secondsSince(t0));
  }
  if (keepLog) E2eEnv::writeFile(keepLog, env.clientLog());
  std::printf("%ld empty files made on the service in %.2f s\n", files, making);
  std::printf("%-44s %10s %10s\n", "folder made on the service (seconds)", "drive", "PROPFIND");
  std::printf("%-44s %10.2f %10.2f\n", (std::to_string(files) + " files, until all are listed").c_str(), listed,
              propfind);
  std::printf("ratio drive.fill100k.time %.2f\n", listed / propfind);
  return 0;
}
