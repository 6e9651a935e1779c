/*
 * Builds the transfers answer from the store on each call: a short list of queued or moving files,
 * the waiting counts of each account in the map, then the cache and pin parts made by their own
 * commands. Nothing is kept between calls.
 */
#include "accounts/TransferCommands.h"

#include <cstdlib>
#include <string>

#include "accounts/CacheCommands.h"
#include "accounts/PinCommands.h"
#include "common/TextConv.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {

// More would not fit a terminal; the rest shows in the pending counts.
constexpr int kMaxListed = 20;

// Absent columns count as 0; the 64-bit parse keeps file sizes above 2 GB intact.
std::int64_t number(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? 0 : std::strtoll(it->second.c_str(), nullptr, 10);
}

}  // namespace

Json::Value describeTransfers(CSQLiteCom& store, const AccountsMap& accounts) {
  Json::Value a(Json::objectValue);
  a["ok"] = true;
  a["transfers"] = Json::Value(Json::arrayValue);
  // Running first (something done), then in queue order.
  ResultRows rows;
  // The comparison done_size = 0 yields 0 for a started entry and 1 for an untouched one, so
  // ascending order puts started ones first. If the query fails, the list stays empty and ok stays
  // true.
  if (store.execQuery("SELECT c.cache_file_id, c.state, c.done_size, c.file_size FROM cache_file c"
                      " JOIN file_info f ON f.file_info_id = c.file_info_id"
                      " WHERE c.state IN ( 'D','U' ) AND f.file_directory_flag <> 'D'"
                      " ORDER BY c.done_size = 0, c.priority LIMIT ?;",
                      {kMaxListed}, &rows) == 0) {
    for (const ResultRow& r : rows) {
      Json::Value t(Json::objectValue);
      CacheFileId id = number(r, "cache_file_id");
      std::wstring path;
      store.getFilePathOfCache(id, path);
      t["cache_file_id"] = static_cast<Json::Int64>(id);
      t["path"] = toUtf8(path);
      // The query lets only D and U through, so whatever is not D is an upload.
      t["direction"] = r.at("state") == "D" ? "download" : "upload";
      t["done_bytes"] = static_cast<Json::Int64>(number(r, "done_size"));
      t["total_bytes"] = static_cast<Json::Int64>(number(r, "file_size"));
      a["transfers"].append(t);
    }
  }
  a["accounts"] = Json::Value(Json::arrayValue);
  for (const auto& [name, item] : accounts) {
    CSQLiteCom::EntryCounts counts;
    Json::Value v(Json::objectValue);
    v["display_name"] = toUtf8(item.displayName);
    bool counted = store.countEntries(item.accountInfoId, counts);
    // -1 marks counts that could not be read, which keeps them apart from a true 0.
    v["pending"] = counted ? counts.uploadsPending : -1;
    v["uploads_suspended"] = counted ? counts.uploadsSuspended : -1;
    v["downloads_waiting"] = counted ? counts.downloadsWaiting : -1;
    a["accounts"].append(v);
  }
  a["cache"] = describeCache(store);
  a["pinned"] = describePins(store);
  return a;
}

}  // namespace tarnhold
