// Metadata work on the drive against a local folder:
//  - creating 10,000 empty files, also on a null FUSE file system mounted
//    with the drive's settings (the floor FUSE alone sets);
//  - stat of 10,000 files on a fresh mount (every look-up reaches the drive);
//  - a warm ls -l (the second one on the same mount) of 10,000 entries and of
//    100,000 entries, and the 100,000 figure against the 10,000 one.
// The folders that are listed are made in the store directly (100,000
// creates through the mount would take minutes), as a listing from the
// service makes them.
//
//   BENCH_DRIVE_FILES   size of the small folder (default 10000)
//   BENCH_DRIVE_BIG     size of the large folder (default 100000; 0: left out)
//   BENCH_DRIVE_PARTS   any of "create", "stat", "ls", "big" (default all)
#include <fcntl.h>
#include <sys/resource.h>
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
#include "NullFs.h"
#include "platform/fsdrive/FsDrive.h"

using namespace tarnhold;
using namespace tarnhold::bench;

namespace {

int gCount = 10000;
int gBig = 100000;

bool wanted(const char* part) {
  const char* parts = std::getenv("BENCH_DRIVE_PARTS");
  return !parts || !*parts || std::string(parts).find(part) != std::string::npos;
}

void createAll(const std::string& folder, int count) {
  std::filesystem::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// Files made in the store, as a listing would: no mount is involved.
void fillInStore(CSQLiteCom& store, const std::wstring& folder, int count) {
  FileInfoId id = 0;
  bool isDirectory = false;
  store.getFileID(L'K', L"\\", id, isDirectory);  // makes the root record of a new account
  if (store.createNewFile(L'K', folder, true, id) != 0) std::fprintf(stderr, "the folder cannot be made\n");
  store.beginTransaction();
  for (int i = 0; i < count; ++i) store.createNewFile(L'K', folder + L"\\f" + std::to_wstring(i), false, id);
  store.commitTransaction();
}

void statAll(const std::string& folder, int count) {
  struct stat st;
  for (int i = 0; i < count; ++i) ::stat((folder + "/f" + std::to_string(i)).c_str(), &st);
}

void lsLong(const std::string& folder) {
  std::string cmd = "ls -l '" + folder + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ls failed\n");
}

double timed(const std::function<void()>& fn) { return bestSeconds(1, fn); }

// Processor time of this process (the program and, for the drive and the
// null file system, their FUSE threads) in seconds.
double cpuSeconds() {
  struct rusage use;
  getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Wall seconds of fn; *cpuMicrosEach is the processor time per create.
double timedCreates(const std::function<void()>& fn, double* cpuMicrosEach) {
  double cpu = cpuSeconds();
  double wall = timed(fn);
  *cpuMicrosEach = (cpuSeconds() - cpu) * 1e6 / gCount;
  return wall;
}

// Best of three on a fresh mount each: the kernel knows nothing yet.
double timedFresh(BenchDrive& drive, const Tuning& t, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    if (!drive.mount(t)) std::exit(1);
    best = std::min(best, timed(fn));
  }
  return best;
}

// The first run on a fresh mount, and the best of three runs after it.
std::pair<double, double> timedFirstAndWarm(BenchDrive& drive, const Tuning& t, const std::function<void()>& fn) {
  if (!drive.mount(t)) std::exit(1);
  double first = timed(fn);
  return {first, bestSeconds(3, fn)};
}

}  // namespace

int main() {
  if (const char* n = std::getenv("BENCH_DRIVE_FILES")) gCount = std::atoi(n);
  if (const char* n = std::getenv("BENCH_DRIVE_BIG")) gBig = std::atoi(n);
  BenchDrive drive;
  std::string local = drive.dir() + "/local";
  const Tuning tunings[] = {{"readdirplus", true, true, 1024}, {"no-readdirplus", true, false, 1024}};
  fillInStore(drive.store(), L"\\small", gCount);

  std::printf("drive metadata, %d files (seconds)\n", gCount);
  std::printf("%-20s %10s %10s %14s\n", "setting", "create", "stat", "ls -l (warm)");
  double createBase = wanted("create") ? timed([&] { createAll(local + "/c", gCount); }) : 0;
  if (!wanted("create")) createAll(local + "/c", gCount);
  double statBase = bestSeconds(3, [&] { statAll(local + "/c", gCount); });
  lsLong(local + "/c");
  double lsBase = bestSeconds(3, [&] { lsLong(local + "/c"); });
  std::printf("%-20s %10.3f %10.3f %14.3f\n", "local folder (base)", createBase, statBase, lsBase);
  double nullCreate = 0;
  if (wanted("create")) {
    NullFs null;
    std::string nullMount = drive.dir() + "/null";
    std::filesystem::create_directories(nullMount);
    fsdrive::DOKAN_OPTIONS defaults;  // the thread count and time-outs the drive mounts with
    if (!null.mount(nullMount, defaults.ThreadCount, defaults.AttrTimeoutSeconds)) {
      std::fprintf(stderr, "the null file system cannot be mounted\n");
      return 1;
    }
    double cpu = 0;
    nullCreate = timedCreates([&] { createAll(nullMount + "/c", gCount); }, &cpu);
    null.unmount();
    std::printf("%-20s %10.3f   (processor time %.0f us a create)\n", "null FUSE fs", nullCreate, cpu);
  }
  double chosen[3] = {0, 0, 0};
  int round = 0;
  // The mount point is known once the drive was mounted.
  const std::string small = drive.dir() + "/mnt/K/small";
  for (const Tuning& t : tunings) {
    double c = 0, s = 0, l = 0, cpu = 0;
    if (wanted("create")) {
      if (!drive.mount(t)) return 1;
      c = timedCreates([&] { createAll(drive.mountPoint() + "/m" + std::to_string(round++), gCount); }, &cpu);
    }
    if (wanted("stat")) s = timedFresh(drive, t, [&] { statAll(small, gCount); });
    if (wanted("ls")) l = timedFirstAndWarm(drive, t, [&] { lsLong(small); }).second;
    std::printf("%-20s %10.3f %10.3f %14.3f", t.name, c, s, l);
    if (wanted("create")) std::printf("   (create: processor time %.0f us a create)", cpu);
    std::printf("\n");
    if (&t == &tunings[0]) {
      chosen[0] = s / statBase;
      chosen[1] = l / lsBase;
      chosen[2] = c / createBase;
    }
    drive.unmount();
  }
  if (wanted("stat")) std::printf("ratio drive.stat.10k.time %.2f\n", chosen[0]);
  if (wanted("ls")) std::printf("ratio drive.ls.10k.time %.2f\n", chosen[1]);
  if (wanted("create")) {
    std::printf("ratio drive.create.10k.time %.2f\n", chosen[2]);
    // The same creates on the null file system: what FUSE alone costs here,
    // and the drive against that floor.
    std::printf("ratio drive.create.10k.nullfs.time %.2f\n", nullCreate / createBase);
    std::printf("ratio drive.create.10k.vs_nullfs.time %.2f\n", chosen[2] * createBase / nullCreate);
  }

  if (gBig > 0 && wanted("big")) {
    createAll(local + "/big", gBig);
    lsLong(local + "/big");
    double bigBase = bestSeconds(3, [&] { lsLong(local + "/big"); });
    fillInStore(drive.store(), L"\\big", gBig);
    auto [first, warm] = timedFirstAndWarm(drive, tunings[0], [&] { lsLong(drive.mountPoint() + "/big"); });
    double smallWarm = bestSeconds(3, [&] { lsLong(small); });
    drive.unmount();
    std::printf("ls -l of %d entries: local %.3f s, drive first %.3f s, warm %.3f s (%d entries warm: %.3f s)\n",
                gBig, bigBase, first, warm, gCount, smallWarm);
    std::printf("ratio drive.ls.100k.time %.2f\n", warm / bigBase);
    std::printf("ratio drive.ls.100k.first.time %.2f\n", first / bigBase);
    std::printf("ratio drive.ls.100k_vs_10k.time %.2f\n", warm / smallWarm);
  }
  return 0;
}
