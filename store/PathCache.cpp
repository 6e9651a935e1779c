#include "store/PathCache.h"

#include <cstring>

namespace tarnhold {

// The account and the folder as raw bytes, then the folded name: one string
// to hash, and no two keys alike (the first twelve bytes are fixed-size).
std::string PathCache::keyOf(AccountId account, FileInfoId parent, const std::string& utf8Name) {
  std::string key(sizeof account + sizeof parent + utf8Name.size(), '\0');
  std::memcpy(key.data(), &account, sizeof account);
  std::memcpy(key.data() + sizeof account, &parent, sizeof parent);
  char* name = key.data() + sizeof account + sizeof parent;
  for (std::size_t i = 0; i < utf8Name.size(); ++i) {
    char c = utf8Name[i];
    name[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

bool PathCache::find(AccountId account, FileInfoId parent, const std::string& utf8Name, Answer& answer) const {
  if (!mEnabled || mAnswers.empty()) return false;
  auto it = mAnswers.find(keyOf(account, parent, utf8Name));
  if (it == mAnswers.end()) return false;
  answer = it->second;
  return true;
}

void PathCache::put(AccountId account, FileInfoId parent, const std::string& utf8Name, const Answer& answer) {
  if (!mEnabled) return;
  if (mAnswers.size() >= kMaxEntries) mAnswers.clear();
  mAnswers[keyOf(account, parent, utf8Name)] = answer;
}

void PathCache::forget(AccountId account, FileInfoId parent, const std::string& utf8Name) {
  if (mAnswers.empty()) return;
  mAnswers.erase(keyOf(account, parent, utf8Name));
}

void PathCache::clear() { mAnswers.clear(); }

}  // namespace tarnhold
