#pragma once
// The storage services as commands, run by the running application (the
// request came over its socket) or by tarnholdctl itself when none runs.
// Requests and answers are JSON; files are named by their drive path
// ("K:\docs\a.txt"), a deleted one by the path it had.
//
//   {"command":"bin","action":"list|restore|delete|empty","path":..}
//   {"command":"history","action":"list|save|restore","path":..,"version":N,"to":FILE}
//   {"command":"history","action":"limit","drive":"K"[,"limit":N]}
//   {"command":"link","action":"create","path":..[,"limit":N,"password":..,"expires":"YYYY-MM-DD","kind":"updown|down|up"]}
//   {"command":"link","action":"list"}
//   {"command":"link","action":"change","code":..[,"limit":N|0,"password":..,"expires":..|"","kind":..]}
//   {"command":"link","action":"delete","codes":[..]}
//   {"command":"usage","drive":"K"}
//
//   answer: {"ok":bool,"message":text, ...command's own members}
//
// Versions are numbered from the oldest stored one, 1 first. Passwords
// travel only in requests; no answer and no log line holds one.
#include <string>

#include "services/AccountContext.h"

namespace tarnhold {

class CSQLiteCom;

bool isServiceCommand(const std::string& command);
// The "command" member of a request text; empty when there is none.
std::string controlCommandOf(const std::string& requestText);
std::string runServiceCommand(CSQLiteCom& store, const ServiceSettings& settings, const std::string& requestText);

}  // namespace tarnhold
