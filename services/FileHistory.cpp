/*
 * Reads and changes the stored versions of a file and the history limit of its account through
 * file-controller calls. Both classes first resolve the local record to a path, an account and a
 * server file id, and the later calls reuse what load() found. load() therefore has to succeed
 * before a version can be saved or restored, or a limit changed.
 */
#include "services/FileHistory.h"

#include "common/Log.h"
#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {

// The account row of a record, for its context.
bool accountRowOf(CSQLiteCom& store, FileInfoId fileInfoId, ResultRow& row) {
  // An account id of -1 means that the record belongs to no account.
  AccountId account = store.getAccountInfoIdOfFile(fileInfoId);
  ResultRows rows;
  if (account == -1 || !store.getAccountList(account, rows) || rows.empty()) return false;
  row = rows.front();
  return true;
}

}  // namespace

// Drops the drive prefix and turns the backslashes before encoding: "K:\my docs\a.txt" becomes
// "/my docs/a.txt", then its percent-encoded UTF-8 form. A path without a drive is taken whole.
std::string drivePathToUrlPath(const std::wstring& drivePath) {
  std::wstring below = drivePath.size() >= 2 && drivePath[1] == L':' ? drivePath.substr(2) : drivePath;
  for (wchar_t& c : below)
    if (c == L'\\') c = L'/';
  return toUtf8(UrlEncode(below));
}

bool CFileHistory::readContext() {
  ResultRow row;
  if (!mStore.getFilePath(mFileInfoId, mPath) || !accountRowOf(mStore, mFileInfoId, row) ||
      !mContext.fill(mStore, row))
    return false;
  // A record without a server id cannot be named in a history request, so it counts as a failure.
  return mStore.getServerFileId(mFileInfoId, mServerFileId) && !mServerFileId.empty();
}

bool CFileHistory::post(const char* command, const std::string& parameter) {
  // The transfer object exists only once load() has filled the context.
  if (!mContext.transfer) return false;
  return postFileController(*mContext.transfer, mContext.serverRoot, command, parameter, false);
}

bool CFileHistory::load() {
  // Cleared first, so a failed load leaves an empty list and not the versions of an earlier one.
  mVersions.clear();
  mTotal = 0;
  if (!readContext()) return false;
  FileControllerResult result;
  if (!postFileController(*mContext.transfer, mContext.serverRoot, fc::kGetHistory, fileIdParameter(mServerFileId),
                          false, &result))
    return false;
  readHistory(result.root, mVersions);
  for (const HistoryVersion& v : mVersions)
    if (!v.isDeletion()) mTotal += v.size;
  return true;
}

bool CFileHistory::saveVersion(std::size_t index, const std::string& localPath) {
  // The index refers to the list of the last load(). A deletion entry has no content to fetch.
  if (index >= mVersions.size() || mVersions[index].isDeletion() || !mContext.transfer) return false;
  const HistoryVersion& v = mVersions[index];
  std::string url = mContext.serverRoot + drivePathToUrlPath(mPath);
  // The URL is that of the file's path; the data id tells which version is wanted.
  int rc = mContext.transfer->Download(url, localPath, v.size, mServerFileId, 0, nullptr, 0, v.dataId);
  writeLog(LOG_TRANSFER, "CHistoryDlg::saveVersion", "Download %s version %s: %d.", url.c_str(), v.dataId.c_str(), rc);
  return rc >= 200 && rc <= 299;
}

void CFileHistory::refreshFolder() {
  // The service does not notify this client of its own change: the folder
  // is listed again so the drive picks up the new current content.
  std::string marker, parent;
  if (mStore.getParentInfo(mServerFileId, marker, parent) && !parent.empty())
    mStore.setPropFindStateByServerFileId(parent);
}

bool CFileHistory::restoreVersion(std::size_t index) {
  if (index >= mVersions.size() || mVersions[index].isDeletion()) return false;
  if (!post(fc::kRewHistory, fileIdParameter(mServerFileId, mVersions[index].dataId))) return false;
  refreshFolder();
  return true;
}

// Deletion entries are accepted here, unlike in restoreVersion(). The list in memory is not
// changed, so load() has to run again before an index is used after a success.
bool CFileHistory::deleteOlder(std::size_t index) {
  if (index >= mVersions.size()) return false;
  return post(fc::kDelHistory, fileIdParameter(mServerFileId, mVersions[index].dataId));
}

// Leaving out the data id makes the same command cover everything but the newest version.
bool CFileHistory::deleteAllButNewest() { return post(fc::kDelHistory, fileIdParameter(mServerFileId)); }

bool CHistoryLimit::load() {
  // Reset first, so that change() refuses to send after a failed load.
  mLoaded = false;
  ResultRow row;
  std::wstring path;
  if (!mStore.getFilePath(mFileInfoId, path) || !mStore.getServerFileId(mFileInfoId, mServerFileId) ||
      !accountRowOf(mStore, mFileInfoId, row) || !mContext.fill(mStore, row))
    return false;
  // The limit belongs to the account: its name shows for its root folder.
  if (!mServerFileId.empty() && mServerFileId[0] == 'A') mAccountName = mContext.accountName;
  FileControllerResult result;
  if (!postFileController(*mContext.transfer, mContext.serverRoot, fc::kGetHistoryNumber,
                          "?file_id=" + UrlEncodeUtf8(mServerFileId), false, &result))
    return false;
  std::uint64_t n = 0;
  if (!readDecimal(result.root, "historynumber", n)) return false;
  // Capped before the cast so that a huge answer fits an int. An answer of 25 gives a server limit
  // of 25, aboveTen true and a shown limit of 10.
  mServerLimit = n > 1000000 ? 1000000 : static_cast<int>(n);
  mAboveTen = n > kMaxShown;
  mLimit = mAboveTen ? kMaxShown : static_cast<int>(n);
  mLoaded = true;
  return true;
}

bool CHistoryLimit::change(int newLimit) {
  if (!mLoaded || newLimit < 0 || newLimit > kMaxShown) return false;
  if (!postFileController(*mContext.transfer, mContext.serverRoot, fc::kChangeHistoryNumber,
                          historyNumberParameter(mServerFileId, newLimit), false))
    return false;
  // After a success both limits agree and lie within 0 to 10, so the mark for a larger server
  // limit is cleared.
  mLimit = mServerLimit = newLimit;
  mAboveTen = false;
  return true;
}

}  // namespace tarnhold
