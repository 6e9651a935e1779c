#pragma once
// What is known right now of each account's link to its server, for the
// user: whether the server answers (and since when), the last problem of each
// worker, and the files a program could not read because the server was out
// of reach. Workers write it, the drive asks it before it waits for a
// download, and the status answer reads it. Memory only: after a restart
// nothing is known until the workers have tried again.
//
// One mutex guards everything; it is innermost but for the logger's lock,
// and no call of another object is made while it is held.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Types.h"

namespace tarnhold {

struct WorkerProblem {
  std::string worker;  // "refresh", "download", "upload", "notify"
  int status = 0;      // the HTTP status or client code of the failing request
  std::string what;    // one sentence, e.g. "PROPFIND http://host/zovoda/webdav/ answered 503"
  std::int64_t at = 0;  // seconds since the epoch
};

struct AccountHealthSnapshot {
  std::optional<bool> reachable;  // empty: no worker has talked to the server yet
  std::int64_t since = 0;         // when reachable last changed
  std::vector<WorkerProblem> problems;     // one per worker, oldest first
  std::vector<std::string> unreadable;     // drive paths, newest last, a few at most
};

class AccountHealth {
 public:
  static AccountHealth& instance();

  void setReachable(AccountId accountId, bool reachable);
  // Empty when nothing is known of the account yet.
  std::optional<bool> reachable(AccountId accountId) const;
  void noteProblem(AccountId accountId, const std::string& worker, int status, const std::string& what);
  // The worker's request went through again: its problem is over.
  void clearProblem(AccountId accountId, const std::string& worker);
  void noteUnreadable(AccountId accountId, const std::string& drivePath);
  AccountHealthSnapshot snapshot(AccountId accountId) const;
  // The account is stopped or removed.
  void forget(AccountId accountId);

  static constexpr std::size_t kUnreadableKept = 5;

 private:
  struct State {
    std::optional<bool> reachable;
    std::int64_t since = 0;
    std::map<std::string, WorkerProblem> problems;
    std::vector<std::string> unreadable;
  };
  mutable std::mutex mMutex;
  std::map<AccountId, State> mAccounts;  // guarded by mMutex
};

}  // namespace tarnhold
