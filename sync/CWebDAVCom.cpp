#include "sync/CWebDAVCom.h"

#include <charconv>

#include "common/FrameMessages.h"
#include "common/Log.h"
#include "common/NameRule.h"
#include "store/AccountHealth.h"

namespace tarnhold {

std::string rowText(const ResultRow& row, const char* column) {
  auto it = row.find(column);
  return it == row.end() ? std::string() : it->second;
}

// Parsing stops at the first character that doesn't fit, so "12abc" gives 12, while " 12", "+12"
// and a value beyond 64 bits give 0.
std::int64_t rowInt(const ResultRow& row, const char* column) {
  std::string text = rowText(row, column);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  return ec == std::errc() ? value : 0;
}

// A minus sign is not accepted here: "-1" gives 0 instead of wrapping to a huge number.
std::uint64_t rowUInt(const ResultRow& row, const char* column) {
  std::string text = rowText(row, column);
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  return ec == std::errc() ? value : 0;
}

AccountInfo AccountInfo::fromRow(const ResultRow& row) {
  AccountInfo a;
  a.id = static_cast<AccountId>(rowInt(row, "account_info_id"));
  a.type = static_cast<int>(rowInt(row, "type"));
  a.oemId = rowText(row, "oem_id");
  a.accountName = rowText(row, "account_name");
  a.password = rowText(row, "password");
  a.nodeName = rowText(row, "node_name");
  a.rootDir = rowText(row, "root_dir");
  a.webdavUrl = rowText(row, "webdav_url");
  a.notifyUrl = rowText(row, "notify_url");
  a.driveLetter = rowText(row, "drive_letter");
  return a;
}

CWebDAVCom::CWebDAVCom(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<ISyncTransport> transport)
    : mAccount(AccountInfo::fromRow(accountRow)), mStore(store), mTransport(std::move(transport)) {
  if (mTransport)
    mTransport->setAccount({mAccount.accountName, mAccount.password, mAccount.oemId, mStore.computerName()});
}

CWebDAVCom::~CWebDAVCom() = default;

void CWebDAVCom::requestStop() {
  mStopFlag = true;
  // A worker waiting for work sleeps until told; this is its telling.
  mStore.wakeWaiters();
  // A request in flight ends now rather than when the server is done.
  if (mTransport) mTransport->abort();
}

std::string CWebDAVCom::servableExchangeName(const std::string& name) const {
  if (name.empty() || isServableName(name)) return name;
  logRefusedName(LOG_UPLOAD, "CWebDAVCom::servableExchangeName", name);
  return std::string();
}

void CWebDAVCom::setDoneSize(std::int64_t id, std::uint64_t doneSize, std::uint64_t, std::uint64_t totalSize) {
  resetErrorCounter();
  // A total of 0 leaves the stored progress alone, yet the report still counts as a sign of life
  // and resets the errors.
  if (totalSize != 0) mStore.updateCacheFileDoneSize(id, doneSize);
}

void CWebDAVCom::setRealFileId(std::int64_t id, const std::string& realFileId) {
  mStore.updateCacheFileRealFileId(id, realFileId);
}

bool CWebDAVCom::pausedWhileUnreachable(const std::atomic<bool>* serverReachable) {
  // Without a flag the server counts as reachable.
  if (!serverReachable || serverReachable->load()) return false;
  pauseMs(1000);
  return true;
}

namespace {
const char* workerOf(std::uint32_t category) {
  switch (category) {
    case LOG_PROPFIND: return "refresh";
    case LOG_UPLOAD: return "upload";
    case LOG_DOWNLOAD: return "download";
    default: return "notify";
  }
}

// A transfer result in words: an HTTP status, or no answer at all.
std::string answerText(int status) {
  if (status < 0 || status > 1000) return "no answer from the server (code " + std::to_string(status) + ")";
  return "the server answered " + std::to_string(status);
}
}  // namespace

void CWebDAVCom::noteProblem(std::uint32_t category, int status, const std::string& what) {
  AccountHealth::instance().noteProblem(mAccount.id, workerOf(category), status, what);
}

void CWebDAVCom::noteWorking(std::uint32_t category) {
  AccountHealth::instance().clearProblem(mAccount.id, workerOf(category));
}

void CWebDAVCom::noteReachable(bool reachable) { AccountHealth::instance().setReachable(mAccount.id, reachable); }

bool CWebDAVCom::loginRefused(const char* function, std::uint32_t category) {
  writeLog(category, function, "login refused, account_info_id = [%d].", mAccount.id);
  noteProblem(category, 401, "the server refused the login (401): the account's password must be entered again");
  postToMainFrame(Msg::kAccountProblem, static_cast<std::uint64_t>(mAccount.id), 0);
  return false;
}

void CWebDAVCom::backoffWait(int& errorCounter, const char* function, std::uint32_t category) {
  errorCounter = std::min(errorCounter + 1, 6);
  int seconds = 1 << errorCounter;
  writeLog(category, function, "temporary failure, wait %d seconds.", seconds);
  for (int i = 0; i < seconds; ++i)
    if (!pauseMs(1000)) break;
}

bool CWebDAVCom::temporaryFailureBackoff(int& errorCounter, std::atomic<bool>* serverReachable,
                                         const char* function, std::uint32_t category, int status) {
  noteProblem(category, status, answerText(status) + "; tried again after a pause");
  backoffWait(errorCounter, function, category);
  mStore.setAccountPropFindRecode(mAccount.id);
  if (serverReachable) {
    *serverReachable = false;
    noteReachable(false);
  }
  return true;
}

}  // namespace tarnhold
