#pragma once
// PathCache: what path resolution learnt about a name in a folder, so that a
// path is resolved from memory instead of one statement per component.
//
// Key: the account, the folder's record id and the name folded the way the
// store compares names (lower(file_name) = lower(?) in SQLite without ICU:
// ASCII letters in lower case, every other byte as it is). Value: the answer
// of the component query for that key: the record chosen among the rows of
// that name (a live one before a deleted one), whether it is a folder and
// whether it is hidden ("Deleted", "WaitCompDel"); or that no row has the
// name.
//
// Invariants:
//  1. Every member is called with the store's database mutex held (its
//     local part): the memory database's pre-update hook, which calls
//     forgetRow, runs inside the statements under that mutex, so no answer
//     is put after the change that made it wrong.
//  2. An insert, update or delete of a file_info row forgets the keys of the
//     row's old and of its new (account, folder, name): every key whose
//     answer the change can alter is gone before the statement returns. (An
//     update that leaves the account, folder, name, kind and deleted mark
//     of the row as they were alters no answer and forgets nothing.) A
//     folder's rename or move therefore needs nothing for the paths below
//     it: their keys name the folder by its record id, which stays.
//  3. A rolled-back transaction, a schema script and closing forget all
//     (their changes reach no pre-update hook).
//  4. Beyond kMaxEntries answers everything is forgotten; the next look-ups
//     fill it again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/Types.h"

namespace tarnhold {

class PathCache {
 public:
  static constexpr std::size_t kMaxEntries = 400000;

  struct Answer {
    FileInfoId fileInfoId = 0;  // 0: no row has the name
    bool isDirectory = false;
    bool hidden = false;
  };

  // False when nothing is known about the name (or the cache is off).
  bool find(AccountId account, FileInfoId parent, const std::string& utf8Name, Answer& answer) const;
  void put(AccountId account, FileInfoId parent, const std::string& utf8Name, const Answer& answer);
  void forget(AccountId account, FileInfoId parent, const std::string& utf8Name);
  void clear();
  std::size_t size() const { return mAnswers.size(); }

  // Off: find answers nothing and put keeps nothing, forget still works (so
  // answers kept from before stay true). Tests and benchmarks compare.
  void setEnabled(bool enabled) { mEnabled = enabled; }
  bool enabled() const { return mEnabled; }

 private:
  static std::string keyOf(AccountId account, FileInfoId parent, const std::string& utf8Name);

  bool mEnabled = true;
  std::unordered_map<std::string, Answer> mAnswers;
};

}  // namespace tarnhold
