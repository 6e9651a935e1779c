// bench_drive_fill: a folder of 100,000 empty files made on the service,
// from the start of the client until the drive lists all of them, against
// the service's own listing of that folder (one PROPFIND of depth 1 with
// curl) in the same run.
//
//   ratio drive.fill100k.time
//
//   BENCH_FILL_FILES   number of files (default 100000)
//
// The files are made with one curl process (one kept-alive connection) as a
// stock WebDAV client would; put TMPDIR on a tmpfs to keep the service's
// own disk syncs out of the figure.
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/E2eHarness.h"

using namespace tarnhold::e2e;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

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

std::string curl(const E2eEnv&) {
  return std::string("curl -s -S --fail -H Expect: -u ") + E2eEnv::kUser + ":" + E2eEnv::kPassword + " ";
}

}  // namespace

int main() {
  long files = 100000;
  if (const char* n = std::getenv("BENCH_FILL_FILES")) files = std::atol(n);
  E2eEnv env;
  if (!env.startService(60)) {
    std::fprintf(stderr, "bench_drive_fill: %s\n", env.error().c_str());
    return 1;
  }
  const std::string dav = env.baseUrl() + "zovoda/webdav/";
  const std::string config = env.scratch("puts.curl"), empty = env.scratch("empty");
  if (!E2eEnv::writeFile(empty, "") || env.sh(curl(env) + "-X MKCOL " + dav + "big/ -o /dev/null") != 0) {
    std::fprintf(stderr, "bench_drive_fill: the folder cannot be made\n");
    return 1;
  }
  {
    std::ofstream out(config);
    for (long i = 0; i < files; ++i)
      out << "url = \"" << dav << "big/f" << i << "\"\nupload-file = \"" << empty << "\"\noutput = \"/dev/null\"\n";
  }
  auto made = Clock::now();
  if (env.sh(curl(env) + "--parallel --parallel-max 4 --no-progress-meter -K " + config) != 0) {
    std::fprintf(stderr, "bench_drive_fill: the files cannot be made\n");
    return 1;
  }
  std::printf("%ld empty files made on the service in %.1f s\n", files, seconds(made));

  double propfind = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    if (env.sh(curl(env) + "-X PROPFIND -H 'Depth: 1' -o /dev/null " + dav + "big/") != 0) {
      std::fprintf(stderr, "bench_drive_fill: PROPFIND failed\n");
      return 1;
    }
    propfind = std::min(propfind, seconds(t0));
  }

  auto start = Clock::now();
  if (!env.startClient()) {
    std::fprintf(stderr, "bench_drive_fill: %s\n", env.error().c_str());
    return 1;
  }
  const std::string folder = env.drive("big");
  long seen = -1;
  const double limit = 60.0 + files / 100.0;
  while ((seen = countEntries(folder)) < files && seconds(start) < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  double fill = seconds(start);
  if (seen < files) {
    std::fprintf(stderr, "bench_drive_fill: only %ld of %ld listed after %.0f s\n", seen, files, fill);
    return 1;
  }
  std::printf("%-44s %10s %10s\n", "folder made on the service (seconds)", "drive", "PROPFIND");
  std::printf("%-44s %10.2f %10.2f\n", (std::to_string(files) + " files, until all are listed").c_str(), fill,
              propfind);
  std::printf("ratio drive.fill100k.time %.2f\n", fill / propfind);
  return 0;
}
