#pragma once
// Server ids for items of a plain WebDAV server, one that sends none of the
// service's own properties: the client names such an item by its path in
// the account ("dav:<account>:/root/docs/a.txt"), and the account root with
// the root mark "A" in front, as the service names its roots. The account id
// keeps the ids of two accounts apart (the store keeps each id once).
#include <string>

#include "common/Types.h"

namespace tarnhold {

inline constexpr const char* kPlainIdPrefix = "dav:";

// storePath: "/root/..." as the listing gives it; trailing slashes do not count.
inline std::string plainServerId(AccountId account, std::string storePath) {
  while (storePath.size() > 5 && storePath.back() == '/') storePath.pop_back();
  std::string id = std::string(kPlainIdPrefix) + std::to_string(account) + ":" + storePath;
  return storePath == "/root" ? "A" + id : id;
}

// The content version of a plain server's file that the client sent itself
// (the server names none): the next listing's entity tag differs from it,
// so the file is taken as changed once and read back.
inline constexpr const char* kPlainVersionUnknown = "unknown";

inline bool isPlainServerId(const std::string& id) {
  return id.rfind(kPlainIdPrefix, 0) == 0 || id.rfind(std::string("A") + kPlainIdPrefix, 0) == 0;
}

}  // namespace tarnhold
