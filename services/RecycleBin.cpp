/*
 * Restoring and deleting for good each pair a command posted through the account's transfer with a
 * change to the store's record. A restore marks the record first and posts second, while a
 * deletion posts first and touches the record once the post has succeeded. load() must run before
 * the operations on entries, since it fills both the rows they work on and the account contexts
 * that post() looks up; emptyBin() refreshes the contexts itself and goes by root folders. The
 * operations leave mEntries as it was, so it shows the old state until the next load().
 */
#include "services/RecycleBin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/shellnotify/ShellNotify.h"
#include "services/StoreTime.h"
#include "store/CSQLiteCom.h"
#include "sync/CWebDAVCom.h"
#include "transport/StorageApi.h"

namespace tarnhold {

// The column and direction chosen last survive a reload. Rows read before a failed walk stopped
// are kept and sorted too.
bool CRecycleBin::load() {
  mContexts.refresh();
  mEntries.clear();
  bool ok = mStore.walkDeletedFiles(
      0, L"",
      [this](void*, const ResultRow& row, const std::wstring& prefix) {
        DeletedEntry e;
        e.serverFileId = rowText(row, "server_file_id");
        e.isFolder = asciiLower(rowText(row, "file_directory_flag")) == "d";
        e.path = prefix + L"\\" + fromUtf8(rowText(row, "file_name"));
        e.deletedAt = parseUtcStoreTime(rowText(row, "update_datetime"));
        e.account = static_cast<AccountId>(std::atol(rowText(row, "account_info_id").c_str()));
        mEntries.push_back(std::move(e));
        return true;
      },
      nullptr);
  sort(mSortColumn, mAscending);
  return ok;
}

void CRecycleBin::sort(int column, bool ascending) {
  mSortColumn = column == 1 ? 1 : 0;
  mAscending = ascending;
  // Descending order swaps the operands instead of negating the result, so equal elements compare
  // false both ways, as stable_sort requires. With times 9 and 5 descending, a=9 and b=5 give x=5
  // and y=9; 5 < 9 holds, so 9 comes first.
  std::stable_sort(mEntries.begin(), mEntries.end(), [&](const DeletedEntry& a, const DeletedEntry& b) {
    const DeletedEntry& x = mAscending ? a : b;
    const DeletedEntry& y = mAscending ? b : a;
    return mSortColumn == 0 ? x.path < y.path : x.deletedAt < y.deletedAt;
  });
}

bool CRecycleBin::hasNoDeletedFiles() { return mStore.hasNoDeletedFiles(); }

bool CRecycleBin::post(AccountId account, const char* command, const std::string& serverFileId) {
  AccountContext* c = mContexts.find(account);
  if (!c) {
    writeLog(LOG_RECYCLE, "CDeletedDlg::post", "account %d is not known.", account);
    return false;
  }
  return postFileController(*c->transfer, c->serverRoot, command, fileIdParameter(serverFileId), true);
}

// The && chain stops at the first failure, so nothing is marked or flushed under the initial id 0
// when the lookup fails.
bool CRecycleBin::markRecycled(const std::string& serverFileId) {
  FileInfoId id = 0;
  // Written through to the disk file too: a command run without the
  // application leaves nothing in memory for the next start.
  return mStore.getFileInfoIdByServerFileId(serverFileId, id) && mStore.setLatestRealFileId(id, kRealFileRecycled) &&
         mStore.flushFileInfo(id);
}

void CRecycleBin::refreshParentOf(const std::string& serverFileId) {
  std::string marker, parent;
  if (mStore.getParentInfo(serverFileId, marker, parent) && !parent.empty())
    mStore.setPropFindStateByServerFileId(parent);
}

// Climbs through parents marked deleted and restores them from the top down: for a.txt in a
// deleted folder docs, docs is posted before a.txt. A parent that fails keeps the item itself
// untouched.
bool CRecycleBin::restoreEntry(AccountId account, const std::string& serverFileId) {
  std::string parentMarker, parentId;
  if (!mStore.getParentInfo(serverFileId, parentMarker, parentId)) return false;
  if (parentMarker == kRealFileDeleted && !restoreEntry(account, parentId)) return false;
  if (!markRecycled(serverFileId)) return false;
  if (!post(account, fc::kRewHistory, serverFileId)) return false;
  refreshParentOf(serverFileId);
  return true;
}

// Restores each child before descending into it. The first failure ends the whole descent, leaving
// earlier children restored; children without a server id are skipped, as the command has nothing
// to address them by.
bool CRecycleBin::restoreContents(AccountId account, const std::string& serverFileId) {
  ResultRows children;
  if (!mStore.getDeletedChildren(serverFileId, children)) return false;
  for (const ResultRow& child : children) {
    const std::string& id = rowText(child, "server_file_id");
    if (id.empty()) continue;
    if (!markRecycled(id) || !post(account, fc::kRewHistory, id)) return false;
    if (asciiLower(rowText(child, "file_directory_flag")) == "d" && !restoreContents(account, id)) return false;
  }
  mStore.setPropFindStateByServerFileId(serverFileId);
  return true;
}

bool CRecycleBin::deleteSelected(const std::vector<std::size_t>& rows) {
  bool outcome = false;
  for (std::size_t row : rows) {
    if (row >= mEntries.size()) continue;
    const DeletedEntry& e = mEntries[row];
    outcome = post(e.account, fc::kCompleteDel, e.serverFileId);
    // The store is changed only after the service accepted the command; a refused row does not
    // stop the rows after it.
    if (!outcome) continue;
    FileInfoId id = 0;
    outcome = mStore.getFileInfoIdByServerFileId(e.serverFileId, id) && mStore.setWaitCompDel(id, false, false);
  }
  return outcome;
}

bool CRecycleBin::restoreSelected(const std::vector<std::size_t>& rows) {
  bool outcome = false;
  for (std::size_t row : rows) {
    if (row >= mEntries.size()) continue;
    const DeletedEntry& e = mEntries[row];
    outcome = restoreEntry(e.account, e.serverFileId);
    if (outcome && e.isFolder) outcome = restoreContents(e.account, e.serverFileId);
    shellNotify(ShellEvent::UpdateItem, e.path);
  }
  return outcome;
}

bool CRecycleBin::emptyBin() {
  ResultRows roots;
  if (!mStore.getRootList(roots)) return false;
  mContexts.refresh();
  // One command per account, sent for its root folder, instead of one per deleted entry.
  for (const ResultRow& root : roots) {
    AccountId account = static_cast<AccountId>(std::atol(rowText(root, "account_info_id").c_str()));
    AccountContext* c = mContexts.find(account);
    if (!c || rowText(root, "server_file_id").empty()) continue;
    if (post(account, fc::kCompleteDel, rowText(root, "server_file_id")))
      mStore.setWaitCompDel(std::atoll(rowText(root, "file_info_id").c_str()), true, false);
  }
  return true;
}

bool CRecycleBin::restoreAll() {
  bool outcome = false;
  // Stops at the first failure, with the entries before it already restored. An empty list gives
  // false.
  for (const DeletedEntry& e : mEntries) {
    if (!markRecycled(e.serverFileId)) return false;
    outcome = post(e.account, fc::kRewHistory, e.serverFileId);
    if (!outcome) return false;
    refreshParentOf(e.serverFileId);
    shellNotify(ShellEvent::UpdateItem, e.path);
  }
  return outcome;
}

}  // namespace tarnhold
