// Dropping 1,000 cache files: the eviction pass (folder scan, the entries'
// query, two statements and an unlink per file) against deleting the same
// files with rm, the cost of the unlinks alone. And the pass of the pinned
// trees with those 1,000 files pinned and all of them here (what it costs
// every few seconds while nothing is to be fetched) against listing their
// folder once, as a program's readdir does.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchCommon.h"
#include "bench/store/BenchStore.h"
#include "store/CacheEviction.h"
#include "store/PinKeeper.h"

extern char** environ;

using namespace tarnhold;
using namespace tarnhold::bench;

namespace {

constexpr int kFiles = 1000;
constexpr int kRuns = 3;

// Every record below the root becomes a downloaded file: server id, real
// id, an entry in N and its cache file.
std::vector<std::string> makeDownloaded(CSQLiteCom& store, FileInfoId root) {
  store.execQuery("DELETE FROM cache_file;");
  store.execQuery("UPDATE file_info SET server_file_id = 'S' || file_info_id, latest_real_file_id = 'real',"
                  " last_update_counter = 1, file_size = 4096 WHERE parent_directory_id = ?;",
                  {root});
  store.execQuery("INSERT INTO cache_file (file_info_id, real_file_id, update_counter, state, file_size, done_size,"
                  " priority) SELECT file_info_id, 'real', 1, 'N', 4096, 4096, 0 FROM file_info"
                  " WHERE parent_directory_id = ?;",
                  {root});
  ResultRows rows;
  store.execQuery("SELECT cache_file_id FROM cache_file;", {}, &rows);
  std::vector<std::string> paths;
  std::string block(4096, 'x');
  for (auto& r : rows) {
    paths.push_back(store.cacheFilePathOf(std::stoll(r["cache_file_id"])));
    std::ofstream(paths.back(), std::ios::binary) << block;
  }
  return paths;
}

}  // namespace

int main() {
  BenchStore b;
  CSQLiteCom& store = b.store();
  FileInfoId root = b.rootId();
  b.fill(root, kFiles, "cached");
  double ours = 1e9, baseline = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    makeDownloaded(store, root);
    CCacheEviction eviction(store);
    eviction.setLimitBytes(1);
    auto start = std::chrono::steady_clock::now();
    CacheUse use = eviction.runPass();
    ours = std::min(ours, secondsSince(start));
    if (use.droppedFiles != kFiles) {
      std::fprintf(stderr, "the pass dropped %llu files, not %d\n", static_cast<unsigned long long>(use.droppedFiles),
                   kFiles);
      return 1;
    }

    std::vector<std::string> paths = makeDownloaded(store, root);
    std::vector<char*> argv;
    std::string rm = "/bin/rm", f = "-f";
    argv.push_back(rm.data());
    argv.push_back(f.data());
    for (auto& p : paths) argv.push_back(p.data());
    argv.push_back(nullptr);
    start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        status != 0) {
      std::fprintf(stderr, "rm failed\n");
      return 1;
    }
    baseline = std::min(baseline, secondsSince(start));
  }
  printRow("drop 1,000 cache files", ours * 1000, baseline * 1000, "ms");
  printRatio("cache.evict.vs_delete.time", ours / baseline);

  makeDownloaded(store, root);
  if (store.pinTree(root) != 0) {
    std::fprintf(stderr, "the root could not be pinned\n");
    return 1;
  }
  CPinKeeper keeper(store);
  bool idle = true;
  double pinPass = bestSecondsPerCall(kRuns, 20, [&] { idle = keeper.runPass().queued == 0 && idle; });
  std::vector<StoreFindEntry> entries;
  double listing = bestSecondsPerCall(kRuns, 20, [&] {
    entries.clear();
    store.findFiles(L'K', L"\\", entries);
  });
  if (!idle || entries.size() != static_cast<std::size_t>(kFiles)) {
    std::fprintf(stderr, "the pinned files were not all here (%zu listed)\n", entries.size());
    return 1;
  }
  printRow("pin pass over 1,000 pinned files, nothing to fetch", pinPass * 1000, listing * 1000, "ms");
  printRatio("cache.pinpass.idle.vs_listing.time", pinPass / listing);
  return 0;
}
