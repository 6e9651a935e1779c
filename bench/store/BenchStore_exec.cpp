// A point read through the statement executor (prepared once, cached, value
// bound) against the same read through sqlite3_exec of freshly built
// statement text, on an identical memory database.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/store/BenchStore.h"

using namespace tarnhold;
using namespace tarnhold::bench;

namespace {

// Row callback for sqlite3_exec that builds the same ResultRows as the store's side fills, with
// NULL as an empty string. Returning anything but 0 would abort the query.
int collect(void* data, int n, char** values, char** names) {
  auto* rows = static_cast<ResultRows*>(data);
  ResultRow row;
  for (int i = 0; i < n; ++i) row[names[i]] = values[i] ? values[i] : "";
  rows->push_back(std::move(row));
  return 0;
}

}  // namespace

int main() {
  constexpr int kRecords = 10000, kCalls = 20000, kRuns = 5;
  BenchStore b;
  b.fill(b.rootId(), kRecords, "file-");

  // The baseline: a memory database with the same rows and indexes.
  sqlite3* base = nullptr;
  sqlite3_open(":memory:", &base);
  sqlite3_exec(base,
               "CREATE TABLE file_info (file_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
               " account_info_id INTEGER NOT NULL, file_name TEXT NOT NULL, file_size INTEGER NOT NULL,"
               " update_datetime TEXT NOT NULL, latest_real_file_id TEXT);"
               "WITH RECURSIVE s(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM s WHERE v < 10000)"
               " INSERT INTO file_info (account_info_id, file_name, file_size, update_datetime, latest_real_file_id)"
               " SELECT 1, 'file-' || v, 1000, datetime(), 'real' FROM s;",
               nullptr, nullptr, nullptr);

  CSQLiteCom& store = b.store();
  // The ids go 2, 4, 6 up to 10000, then 10000 % 10000 + 2 = 2 again: 5000 different records,
  // which 20,000 calls go through four times. The baseline has ids 1 to 10001, so each read finds
  // a row there.
  FileInfoId next = 2;
  double ours = bestSecondsPerCall(kRuns, kCalls, [&] {
    ResultRows rows;
    store.execQuery("SELECT file_name, file_size, update_datetime, latest_real_file_id FROM file_info"
                    " WHERE file_info_id = ?;",
                    {next}, &rows);
    next = next % kRecords + 2;
  });
  // Starts over, so both sides read the same ids in the same order.
  next = 2;
  double text = bestSecondsPerCall(kRuns, kCalls, [&] {
    ResultRows rows;
    // Building the text is part of the timed call, and sqlite3_exec then compiles it anew each
    // time; these are the costs the cached statement is measured against.
    std::string sql =
        "SELECT file_name, file_size, update_datetime, latest_real_file_id FROM file_info WHERE file_info_id = " +
        std::to_string(next) + ";";
    sqlite3_exec(base, sql.c_str(), collect, &rows, nullptr);
    next = next % kRecords + 2;
  });
  sqlite3_close(base);

  std::printf("%-52s %12s %12s\n", "store point read", "ours", "baseline");
  printRow("execQuery (cached, bound) vs sqlite3_exec (text)", ours * 1e6, text * 1e6, "us/read");
  // Below 1 means that the executor is faster than the text.
  printRatio("store.exec.prepared_vs_text.time", ours / text);
  return 0;
}
