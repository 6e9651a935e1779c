// stat of 10,000 files, ls -l of a folder of 10,000 entries and creating
// 10,000 empty files, through the drive against a local folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchDrive.h"

using namespace tarnhold;
using namespace tarnhold::bench;

namespace {

int gCount = 10000;

void createAll(const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < gCount; ++i) {
    int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
}

void statAll(const std::string& folder) {
  struct stat st;
  for (int i = 0; i < gCount; ++i) ::stat((folder + "/f" + std::to_string(i)).c_str(), &st);
}

void lsLong(const std::string& folder) {
  std::string cmd = "ls -l '" + folder + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ls failed\n");
}

// Lets the kernel's entry and attribute time-outs (1 s) run out, so the
// drive answers every look-up itself.
void expireKernelCaches() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

double timed(const std::function<void()>& fn) { return bestSeconds(1, fn); }

// Best of three, each after the kernel caches ran out.
double timedCold(const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    expireKernelCaches();
    best = std::min(best, timed(fn));
  }
  return best;
}

}  // namespace

int main() {
  if (const char* n = std::getenv("BENCH_DRIVE_FILES")) gCount = std::atoi(n);
  BenchDrive drive;
  std::string local = drive.dir() + "/local";
  const Tuning tunings[] = {{"readdirplus", true, true, 1024}, {"no-readdirplus", true, false, 1024}};

  double createBase = timed([&] { createAll(local + "/c"); });
  double statBase = timedCold([&] { statAll(local + "/c"); });
  double lsBase = timedCold([&] { lsLong(local + "/c"); });

  std::printf("drive metadata, %d files (seconds)\n", gCount);
  std::printf("%-20s %10s %10s %10s\n", "setting", "create", "stat", "ls -l");
  std::printf("%-20s %10.3f %10.3f %10.3f\n", "local folder (base)", createBase, statBase, lsBase);
  double chosen[3] = {0, 0, 0};
  int round = 0;
  for (const Tuning& t : tunings) {
    if (!drive.mount(t)) return 1;
    std::string folder = drive.mountPoint() + "/m" + std::to_string(round++);
    double c = timed([&] { createAll(folder); });
    double s = timedCold([&] { statAll(folder); });
    double l = timedCold([&] { lsLong(folder); });
    std::printf("%-20s %10.3f %10.3f %10.3f\n", t.name, c, s, l);
    if (&t == &tunings[0]) {
      chosen[0] = s / statBase;
      chosen[1] = l / lsBase;
      chosen[2] = c / createBase;
    }
    drive.unmount();
  }
  std::printf("ratio drive.stat.10k.time %.2f\n", chosen[0]);
  std::printf("ratio drive.ls.10k.time %.2f\n", chosen[1]);
  std::printf("ratio drive.create.10k.time %.2f\n", chosen[2]);
  return 0;
}
