#pragma once
// The user-interface copy of one account row, kept in the application's
// accounts map (display name -> item). Touched only by the main thread.
#include <map>
#include <string>

#include "common/Types.h"

namespace tarnhold {

struct NodeItem {
  std::wstring displayName;
  int type = kKindNone;
  std::wstring nodeName;
  std::wstring accountName;
  // Clear text, as the store returns it; never logged.
  std::string password;
  std::wstring rootDir;
  int deviceType = 0;
  AccountId accountInfoId = 0;
  char driveLetter = 0;

  static NodeItem fromRow(const ResultRow& row);
};

// The accounts map: display name -> item; owns its items.
using AccountsMap = std::map<std::wstring, NodeItem>;

}  // namespace tarnhold
