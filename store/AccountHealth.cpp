/*
 * Reports create an account's entry in the shared map on first use, while queries and clearing
 * only look it up, so asking about an unknown account adds nothing. snapshot() hands out a copy
 * that its caller can read without the lock.
 */
#include "store/AccountHealth.h"

#include <algorithm>
#include <ctime>

namespace tarnhold {

AccountHealth& AccountHealth::instance() {
  static AccountHealth health;
  return health;
}

void AccountHealth::setReachable(AccountId accountId, bool reachable) {
  std::lock_guard<std::mutex> lock(mMutex);
  State& s = mAccounts[accountId];
  // An empty optional equals neither true nor false, so the first report is stamped too; repeats
  // stop here and leave since at the last change.
  if (s.reachable == reachable) return;
  s.reachable = reachable;
  s.since = static_cast<std::int64_t>(std::time(nullptr));
  if (reachable) s.unreadable.clear();  // they can be read again
}

std::optional<bool> AccountHealth::reachable(AccountId accountId) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mAccounts.find(accountId);
  // Also empty for an account that has only had problems or unreadable files noted.
  return it == mAccounts.end() ? std::nullopt : it->second.reachable;
}

void AccountHealth::noteProblem(AccountId accountId, const std::string& worker, int status, const std::string& what) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAccounts[accountId].problems[worker] = {worker, status, what, static_cast<std::int64_t>(std::time(nullptr))};
}

void AccountHealth::clearProblem(AccountId accountId, const std::string& worker) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mAccounts.find(accountId);
  if (it != mAccounts.end()) it->second.problems.erase(worker);
}

void AccountHealth::noteUnreadable(AccountId accountId, const std::string& drivePath) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto& list = mAccounts[accountId].unreadable;
  // Removing the path first keeps it unique and makes it newest: a b c d e with b noted again
  // becomes a c d e b, and a new f then drops a.
  list.erase(std::remove(list.begin(), list.end(), drivePath), list.end());
  list.push_back(drivePath);
  if (list.size() > kUnreadableKept) list.erase(list.begin());
}

AccountHealthSnapshot AccountHealth::snapshot(AccountId accountId) const {
  std::lock_guard<std::mutex> lock(mMutex);
  AccountHealthSnapshot out;
  auto it = mAccounts.find(accountId);
  if (it == mAccounts.end()) return out;
  out.reachable = it->second.reachable;
  out.since = it->second.since;
  for (const auto& [worker, p] : it->second.problems) out.problems.push_back(p);
  // The map yields problems by worker name, not by time.
  std::sort(out.problems.begin(), out.problems.end(),
            [](const WorkerProblem& a, const WorkerProblem& b) { return a.at < b.at; });
  out.unreadable = it->second.unreadable;
  return out;
}

void AccountHealth::forget(AccountId accountId) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAccounts.erase(accountId);
}

}  // namespace tarnhold
