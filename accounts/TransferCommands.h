#pragma once
// The "transfers" command behind `tarnholdctl status --watch`: what moves
// now, what waits per account, and the cache use, in one answer that is
// cheap enough to ask for twice a second (memory database only):
//
//   {"ok":true,"transfers":[{"cache_file_id":N,"path":"K:\\a.bin",
//     "direction":"download|upload","done_bytes":N,"total_bytes":N}],
//    "accounts":[{"display_name":..,"pending":N,"uploads_suspended":N,
//     "downloads_waiting":N}],"cache":{...as in status},"pinned":[...as in status]}
//
// The transfer monitor is told of every queued and finished transfer but
// not of the bytes in between; those are the entries' done size, which the
// workers record after every range, so they are read from the store.
#include <json/json.h>

#include "accounts/NodeItem.h"

namespace tarnhold {

class CSQLiteCom;

Json::Value describeTransfers(CSQLiteCom& store, const AccountsMap& accounts);

}  // namespace tarnhold
