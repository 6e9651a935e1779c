// ratio shellext.lookup.10k.time: the emblem decisions a file manager asks
// for when it shows a folder of 10,000 files (each path mapped to its drive
// path, then the overlay classes from the client's disk database, without
// any cache) against a stat of the same 10,000 paths on the mounted drive.
// The files are in sync: each has one cache entry in state N.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchDrive.h"
#include "shellext/core/CStateLookup.h"
#include "shellext/core/ShellExtConfig.h"
#include "shellext/core/ShellExtDatabase.h"

using namespace tarnhold;
using namespace tarnhold::bench;
using namespace tarnhold::shellext;

int main() {
  constexpr int kFiles = 10000;
  BenchDrive drive;
  CSQLiteCom& store = drive.store();
  FileInfoId folder = 0;
  if (store.createNewFile(L'K', L"\\big", true, folder) != 0) return 1;
  store.execQuery(
      "WITH RECURSIVE s(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM s WHERE v < ?) "
      "INSERT INTO file_info (account_info_id, file_name, file_directory_flag, parent_directory_id, cache_flag,"
      " last_update_counter, latest_real_file_id, file_attributes, file_size, sharing_flag, synchronizing_flag,"
      " update_datetime) SELECT account_info_id, 'file' || v || '.txt', 'F', ?, 'A', 1, 'real', 128, 1000, 'D', 0,"
      " datetime() FROM s, account_info;",
      {kFiles - 1, folder});
  store.execQuery(
      "INSERT INTO cache_file (file_info_id, real_file_id, update_counter, state, file_size, done_size, priority)"
      " SELECT file_info_id, 'real', 1, 'N', 1000, 1000, 0 FROM file_info WHERE parent_directory_id = ?;",
      {folder});
  if (!drive.mount({"default", true, true, 1024})) return 1;

  ShellExtConfig config = ShellExtConfig::forAppData(drive.dir() + "/appdata", drive.dir() + "/mnt", "");
  ShellExtDatabase db(config.dbPath, config.lockPath);
  CStateLookup lookup(db);
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(drive.mountPoint() + "/big/file" + std::to_string(i) + ".txt");

  int wrong = 0;
  double ours = bestSeconds(3, [&] {
    for (const std::string& p : paths)
      if (primaryOverlay(lookup.overlaysOf(drivePathOf(config.mountRoot, p), kAttributeNormal)) != kOverlaySynced)
        ++wrong;
  });
  int missing = 0;
  double baseline = bestSeconds(3, [&] {
    struct stat st;
    for (const std::string& p : paths)
      if (::stat(p.c_str(), &st) != 0) ++missing;
  });
  if (wrong || missing) std::fprintf(stderr, "wrong answers: %d, missing files: %d\n", wrong, missing);
  std::printf("%-52s %12s %12s\n", "", "ours", "stat");
  std::printf("%-52s %12.1f %12.1f ms\n", "emblem decisions for 10,000 files", ours * 1e3, baseline * 1e3);
  std::printf("%-52s %12.1f\n", "statements per decision",
              static_cast<double>(db.statementCount()) / (3.0 * kFiles));
  std::printf("ratio shellext.lookup.10k.time %.3f\n", ours / baseline);
  return wrong || missing ? 1 : 0;
}
