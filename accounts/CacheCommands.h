#pragma once
// The cache commands of tarnholdctl, answered like the account commands
// (accounts/AccountCommands.h) by the running program or, when none runs,
// by tarnholdctl itself:
//
//   {"command":"cache_limit","megabytes":N}   (0: no limit)
//
// and the "cache" part of the status answer:
//
//   "cache":{"used_bytes":N,"limit_bytes":N,"files":N,"over_limit":bool,
//            "dropped_files":N,"dropped_bytes":N}
#include <json/json.h>

namespace tarnhold {

class CSQLiteCom;

Json::Value describeCache(CSQLiteCom& store);
Json::Value setCacheLimit(CSQLiteCom& store, const Json::Value& request);

}  // namespace tarnhold
