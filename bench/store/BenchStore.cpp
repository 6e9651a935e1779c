/*
 * Sets up a throwaway store for a benchmark and fills it. The constructor makes the scratch
 * folder, opens the store in it and adds the account whose id fill() writes into its records; the
 * destructor closes the store before it deletes the folder.
 */
#include "bench/store/BenchStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/Log.h"

namespace tarnhold::bench {

BenchStore::BenchStore() {
  mDir = makeScratchHome("tarnhold-bench-store");
  setLogFile("");
  mStore = std::make_unique<CSQLiteCom>(mDir + "/data/Brantel/TarnholdDisk");
  if (mStore->openDB(false) != 0) {
    std::fprintf(stderr, "cannot open the store in %s\n", mDir.c_str());
    std::exit(1);
  }
  mStore->addAccount("bench", "pw", 3, "oem", "node", "/", L"Bench", 9, L'K', mAccount);
}

BenchStore::~BenchStore() {
  // Waits for the store's clearing work before the store goes away.
  mStore->waitClearDustRecord();
  mStore.reset();
  std::error_code ec;
  std::filesystem::remove_all(mDir, ec);
}

FileInfoId BenchStore::rootId() {
  FileInfoId id = 0;
  bool dir = false;
  mStore->getFileID(L'K', L"\\", id, dir);
  return id;
}

// One recursive statement makes all the rows: count 3 gives v = 0, 1, 2. It yields v = 0 whatever
// the limit, hence the early return for counts below 1.
void BenchStore::fill(FileInfoId parent, int count, const std::string& prefix, bool folders) {
  if (count <= 0) return;
  mStore->execQuery(
      "WITH RECURSIVE s(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM s WHERE v < ?) "
      "INSERT INTO file_info (account_info_id, file_name, file_directory_flag, parent_directory_id, cache_flag,"
      " last_update_counter, latest_real_file_id, file_attributes, file_size, sharing_flag, synchronizing_flag,"
      " update_datetime) SELECT ?, ? || v, ?, ?, 'A', 1, 'real', ?, 1000, 'D', 0, datetime() FROM s;",
      {count - 1, mAccount, prefix, folders ? "D" : "F", parent, folders ? 16 : 128});
}

// Creates parents first, as each path extends the last: depth 2 with "d" makes \d0, then \d0\d1.
// Depth 0 returns 0 and an empty path.
FileInfoId BenchStore::chain(int depth, const std::wstring& namePrefix, std::wstring& path) {
  path.clear();
  FileInfoId id = 0;
  for (int i = 0; i < depth; ++i) {
    path += L"\\" + namePrefix + std::to_wstring(i);
    mStore->createNewFile(L'K', path, true, id);
  }
  return id;
}

void printRow(const char* what, double ours, double baseline, const char* unit) {
  std::printf("%-52s %12.3f %12.3f %s\n", what, ours, baseline, unit);
}

void printRatio(const char* name, double value) { std::printf("ratio %s %.3f\n", name, value); }

}  // namespace tarnhold::bench
