// Sequential read and write of a large file through the drive, against the
// same on the cache folder directly, for each kernel-cache setting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchDrive.h"

using namespace tarnhold;
using namespace tarnhold::bench;

namespace {

constexpr std::size_t kBlock = 1 << 20;

bool writeFile(const std::string& path, std::size_t bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return false;
  std::vector<char> block(kBlock, 'w');
  for (std::size_t done = 0; done < bytes; done += kBlock) {
    if (::write(fd, block.data(), kBlock) != static_cast<ssize_t>(kBlock)) return false;
  }
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::size_t readFile(const std::string& path, bool dropPagesFirst) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  if (dropPagesFirst) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> block(kBlock);
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), kBlock);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

}  // namespace

int main() {
  std::size_t megabytes = 1024;
  if (const char* mb = std::getenv("BENCH_DRIVE_MB")) megabytes = std::strtoul(mb, nullptr, 10);
  const std::size_t bytes = megabytes * kBlock;
  const int runs = 3;
  BenchDrive drive;
  std::string baseline = drive.store().cacheDir() + "baseline.bin";
  double writeBase = bestSeconds(runs, [&] { writeFile(baseline, bytes); });
  readFile(baseline, false);
  double readBase = bestSeconds(runs, [&] { readFile(baseline, false); });

  const Tuning tunings[] = {
      {"keep-cache,1MiB", true, true, 1024},
      {"no-keep-cache,1MiB", false, true, 1024},
      {"keep-cache,128KiB", true, true, 128},
  };
  std::printf("drive I/O, %zu MiB, best of %d (MB/s)\n", megabytes, runs);
  std::printf("%-22s %10s %10s %10s %10s\n", "setting", "write", "read1", "read2", "2nd-after-write");
  std::printf("%-22s %10.0f %10.0f %10.0f %10.0f\n", "cache folder (base)", megabytes / writeBase,
              megabytes / readBase, megabytes / readBase, megabytes / readBase);
  double chosen[3] = {0, 0, 0};
  for (const Tuning& t : tunings) {
    if (!drive.mount(t)) return 1;
    std::string file = drive.mountPoint() + "/big.bin";
    double w = bestSeconds(runs, [&] { writeFile(file, bytes); });
    // Warm the cache file's pages, then read through the mount with its own
    // pages dropped (first read) and kept (second read).
    CacheFileId entry = 0;
    FileInfoId id = 0;
    bool isDir = false;
    drive.store().getFileID(L'K', L"\\big.bin", id, isDir);
    drive.store().getCacheFilePath(id, false, &entry);
    std::string cachePath;
    if (!drive.store().getCacheFileLocalPath(entry, cachePath)) cachePath = drive.store().cacheFilePathOf(entry);
    readFile(cachePath, false);
    // The second read of the file just written: the case that a page cache
    // check at open gets wrong when it compares with what it saw before the
    // write (the first read after a write may read through the drive).
    readFile(file, false);
    double again = bestSeconds(1, [&] { readFile(file, false); });
    double r1 = bestSeconds(runs, [&] {
      if (readFile(file, true) != bytes) std::fprintf(stderr, "short read\n");
    });
    readFile(file, false);
    double r2 = bestSeconds(runs, [&] { readFile(file, false); });
    std::printf("%-22s %10.0f %10.0f %10.0f %10.0f\n", t.name, megabytes / w, megabytes / r1, megabytes / r2,
                megabytes / again);
    if (&t == &tunings[0]) {
      chosen[0] = readBase / r1;
      // A re-read must come from the page cache in both cases.
      chosen[1] = readBase / std::max(r2, again);
      chosen[2] = writeBase / w;
    }
    ::unlink(file.c_str());
    drive.unmount();
  }
  ::unlink(baseline.c_str());
  std::printf("ratio drive.read.first %.2f\n", chosen[0]);
  std::printf("ratio drive.read.again %.2f\n", chosen[1]);
  std::printf("ratio drive.write %.2f\n", chosen[2]);
  return 0;
}
