// The store's part of creating a new file on the drive, as the store grows:
// the record, its cache entry and its queueing for upload (what a create
// and the close that follows ask of the store), in a store of 50,000
// records with an entry each, against the same in a store of 1,000.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/store/BenchStore.h"

using namespace tarnhold;
using namespace tarnhold::bench;

namespace {

double createSeconds(int total) {
  BenchStore b;
  FileInfoId bulk = 0;
  b.store().createNewFile(L'K', L"\\bulk", true, bulk);
  b.fill(bulk, total, "old-");
  b.store().execQuery(
      "INSERT INTO cache_file (file_info_id, real_file_id, update_counter, state, file_size, done_size, priority,"
      " ope_src) SELECT file_info_id, 'real', 1, 'N', 1000, 1000, 0, '' FROM file_info"
      " WHERE parent_directory_id = ?;",
      {bulk});
  FileInfoId folder = 0;
  b.store().createNewFile(L'K', L"\\new", true, folder);
  int next = 0;
  return bestSecondsPerCall(3, 300, [&] {
    FileInfoId id = 0;
    if (b.store().createNewFile(L'K', L"\\new\\f" + std::to_wstring(next++), false, id) != 0) std::abort();
    CacheFileId entry = 0;
    if (b.store().getCacheFilePath(id, false, &entry) < 0 || entry == 0) std::abort();
    if (!b.store().setCacheFileState(entry, 'U')) std::abort();
  });
}

}  // namespace

int main() {
  double big = createSeconds(50000);
  double small = createSeconds(1000);
  std::printf("%-52s %12s %12s\n", "store part of creating a file", "ours", "baseline");
  printRow("create, entry, queue: 50k records vs 1k records", big * 1e6, small * 1e6, "us/file");
  printRatio("store.create.50k_vs_1k.time", big / small);
  return 0;
}
