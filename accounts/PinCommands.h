#pragma once
// The keep-offline commands of tarnholdctl, answered like the account
// commands (accounts/AccountCommands.h) by the running program or, when none
// runs, by tarnholdctl itself against the store:
//
//   {"command":"pin","path":"K:\\docs"}     {"command":"unpin","path":"K:\\docs"}
//
// and the "pinned" part of the status answer:
//
//   "pinned":[{"path":"K:\\docs","kind":"folder|file","state":"complete|downloading|missing",
//              "files":N,"to_download":N,"downloading":N,"pinned_at":"YYYY-MM-DD HH:MM:SS"}]
//
// A path is a drive path (the letter, ":" and the backslash path below the
// account root); tarnholdctl turns the path the user gave into one.
#include <json/json.h>

namespace tarnhold {

class CSQLiteCom;

Json::Value pinPath(CSQLiteCom& store, const Json::Value& request);
Json::Value unpinPath(CSQLiteCom& store, const Json::Value& request);
Json::Value describePins(CSQLiteCom& store);

}  // namespace tarnhold
