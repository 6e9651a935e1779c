#pragma once
// The account commands of tarnholdctl, run either by the running
// application (the request came over its socket) or by tarnholdctl itself
// against the store when no application runs. Requests and answers are JSON:
//
//   {"command":"add","kind":"storage|node|shared","user":..,"password":..,
//    "device":N,"address":"node/folder","drive":"K"}
//   {"command":"list"}   {"command":"remove","name":DISPLAYNAME[,"force":true]}   {"command":"status"}
//   cache_limit (accounts/CacheCommands.h), pin and unpin (accounts/PinCommands.h)
//
//   answer: {"ok":bool,"message":text,"accounts":[{...}],"pending":N}
//   remove also: "moved":[{"file":drive path,"moved_to":path}], the unsent
//   files a forced removal moved into the error files folder
//
// Passwords travel only in requests; no answer and no log line holds one.
#include <string>

#include "accounts/NodeAddDlg.h"

namespace tarnhold {

class CSQLiteCom;

std::string runAccountCommand(CSQLiteCom& store, AccountsMap& accounts, IAccountHost* host,
                              const AccountSettings& settings, const std::string& requestText);

// The kind word of the command line: "storage" 3, "node" 1, "shared" 2; 0
// for anything else.
int kindFromWord(const std::string& word);
const char* kindWord(int kind);

}  // namespace tarnhold
