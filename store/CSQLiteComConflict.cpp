// Concurrent edits: the service refused an upload because another computer
// made a newer content of the file current since this one last had it.
// This computer's content is kept as a copy next to the file, uploaded as a
// new file, and the file itself takes the service's content again.
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "common/PlainServerIds.h"
#include "common/TextConv.h"
#include "store/CSQLiteCom.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

std::wstring CSQLiteCom::conflictCopyName(const std::wstring& fileName, const std::string& computer,
                                          std::time_t when, int attempt) {
  std::tm local{};
  localtime_r(&when, &local);
  wchar_t stamp[32];
  std::wcsftime(stamp, 32, L"%Y-%m-%d %H%M%S", &local);
  // The extension stays last, so the copy opens with the same program; a
  // leading dot is a hidden file's name, not an extension.
  std::size_t dot = fileName.rfind(L'.');
  if (dot == 0 || dot == std::wstring::npos) dot = fileName.size();
  std::wstring mark = L" (conflicted copy " + fromUtf8(computer) + L" " + stamp +
                      (attempt > 1 ? L" " + std::to_wstring(attempt) : std::wstring()) + L")";
  return fileName.substr(0, dot) + mark + fileName.substr(dot);
}

bool CSQLiteCom::createCacheOverDownload(FileInfoId fileInfoId, CacheFileId* cacheFileId) {
  CacheFileId made = 0;
  if (!createNewCache(fileInfoId, &made, "") || made == 0) return false;
  if (cacheFileId) *cacheFileId = made;
  execQuery("UPDATE cache_file SET update_counter = (SELECT MAX(n.update_counter) FROM cache_file n"
            " WHERE n.file_info_id = ? AND n.state = 'N') WHERE cache_file_id = ? AND EXISTS"
            " (SELECT 1 FROM cache_file n WHERE n.file_info_id = ? AND n.state = 'N');",
            {fileInfoId, made, fileInfoId});
  return true;
}

bool CSQLiteCom::keepConflictCopy(CacheFileId cacheFileId, const std::string& computer, std::wstring& copyPath) {
  ResultRows rows;
  if (execQuery("SELECT f.file_info_id, f.account_info_id, f.parent_directory_id, f.file_name, f.file_size,"
                " f.update_datetime, c.option_text FROM cache_file c JOIN file_info f"
                " ON f.file_info_id = c.file_info_id WHERE c.cache_file_id = ?;",
                {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const ResultRow& r = rows.front();
  const FileInfoId record = toInt64(field(r, "file_info_id"));
  const AccountId account = static_cast<AccountId>(toInt64(field(r, "account_info_id")));
  const FileInfoId folder = toInt64(field(r, "parent_directory_id"));
  const std::string content = field(r, "option_text");
  const std::time_t now = std::time(nullptr);

  // A free name in the folder (a deleted record's name is free too, but
  // kept apart so that nothing of its history is mixed in).
  FileInfoId copy = 0;
  std::wstring name;
  for (int attempt = 1; attempt <= 100 && copy == 0; ++attempt) {
    name = conflictCopyName(fromUtf8(field(r, "file_name")), computer, now, attempt);
    PathCache::Answer answer;
    if (lookupChild(account, folder, name, answer) != SQLITE_OK) return false;
    if (answer.fileInfoId != 0) continue;
    FileInfoId made = folder;
    if (insertFileInfo(made, account, name, "", "", "", "", "", false)) copy = made;
  }
  if (copy == 0) return false;
  CacheFileId entry = 0;
  if (execQuery("UPDATE file_info SET file_size = ?, update_datetime = ? WHERE file_info_id = ?;",
                {toInt64(field(r, "file_size")), field(r, "update_datetime"), copy}) != SQLITE_OK ||
      !createNewCache(copy, &entry, "") || entry == 0)
    return false;
  // A copy, not a rename: a program may still hold the file open.
  const std::string copyFile = cacheFilePathOf(entry);
  std::error_code ec;
  std::filesystem::copy_file(content, copyFile, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    STORE_LOG(LOG_STORE, "cannot copy [%s] to [%s]: %s.", content.c_str(), copyFile.c_str(), ec.message().c_str());
    deleteLocalFile(copy, false);
    return false;
  }
  ::chmod(copyFile.c_str(), 0600);
  std::string url;
  if (!getFileUrl(copy, url) || !setOptionText(entry, copyFile, url) || !setCacheFileState(entry, State::U))
    return false;
  // The file itself: its upload is done with. Its content stays what the
  // drive serves until the next listing of its folder reads the service's
  // content back (the record names a version it never had, so the listing
  // takes it for a change). A listing waits for the folder's uploads, the
  // copy's among them: the upload worker asks for it once they are done.
  STORE_LOG(LOG_STORE, "conflict: cacheFileId = [%lld] kept as fileInfoId = [%lld].",
            static_cast<long long>(cacheFileId), static_cast<long long>(copy));
  if (!setCacheFileStateNeutral(cacheFileId) || execQuery("UPDATE file_info SET latest_real_file_id = ? WHERE file_info_id = ?;",
                {kPlainVersionUnknown, record}) != SQLITE_OK)
    return false;
  getFilePath(copy, copyPath);
  return true;
}

}  // namespace tarnhold
