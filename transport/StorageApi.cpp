/*
 * Builds the query strings for the storage web API calls and turns the answers' JSON into plain
 * values. The file-controller builders start their string with "?" because it directly follows the
 * target; the share builders start with "&" because account and password come before it.
 * postFileController sends such a string through the caller's CDownloadObject, so that object's
 * rule of one call at a time holds here too. The code keeps no state of its own.
 */
#include "transport/StorageApi.h"

#include <cstdlib>

#include "common/Log.h"
#include "common/UrlCoding.h"
#include "transport/DownloadObject.h"

namespace tarnhold {
namespace {

std::string enc(const std::string& value) { return UrlEncodeUtf8(value); }

bool parseDecimal(const std::string& text, std::uint64_t& value) {
  // The digit check comes first because strtoull alone would accept leading blanks and a sign,
  // turning "-1" into a huge number. Twenty digits suffice for the largest 64-bit value,
  // 18446744073709551615.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull reports overflow only through errno and never resets it, so an old error would
  // otherwise reject a good number. "99999999999999999999" passes the length check and is refused
  // here.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

}  // namespace

std::string fileIdParameter(const std::string& serverFileId, const std::string& dataId) {
  std::string p = "?file_id=" + enc(serverFileId);
  if (!dataId.empty()) p += "&data_id=" + enc(dataId);
  return p;
}

std::string historyNumberParameter(const std::string& serverFileId, int historyNumber) {
  return "?file_id=" + enc(serverFileId) + "&historynumber=" + std::to_string(historyNumber);
}

std::string storageDetailParameter(const std::string& accountName, const std::string& detail) {
  return "?acname=" + enc(accountName) + "&detail=" + enc(detail);
}

bool postFileController(CDownloadObject& transfer, const std::string& serverRoot, const std::string& command,
                        const std::string& parameter, bool recycleBin, FileControllerResult* result) {
  std::string body;
  int post = transfer.PostFileControllerAPI(fileControllerTarget(serverRoot, command), parameter, body);
  // Only logged: the status still goes to the check below, which decides the outcome.
  if (post != 200)
    writeLog(recycleBin ? LOG_RECYCLE : LOG_HTTP, "postFileController", "%s: PostFileControllerAPI() returned %d.",
             command.c_str(), post);
  return recycleBin ? checkRecycleBinResult(post, body, result) : checkFileControllerResult(post, body, result);
}

bool readDecimal(const Json::Value& answer, const char* member, std::uint64_t& value) {
  std::string text;
  return jsonText(answer, member, text) && parseDecimal(text, value);
}

bool readHistory(const Json::Value& answer, std::vector<HistoryVersion>& versions) {
  // Cleared before the checks, so a false return leaves an empty list rather than the previous
  // answer's versions.
  versions.clear();
  if (!answer.isObject() || !answer.isMember("history") || !answer["history"].isArray()) return false;
  for (const Json::Value& e : answer["history"]) {
    if (!e.isObject()) continue;
    HistoryVersion v;
    jsonText(e, "data_id", v.dataId);
    jsonText(e, "update_date", v.updateDate);
    jsonText(e, "ope_src", v.opeSrc);
    // The result can be ignored: a failed parse does not write to its output, so size stays 0.
    readDecimal(e, "size", v.size);
    versions.push_back(v);
  }
  return true;
}

std::string selectSharesParameters(const std::string& accountRootId) { return "&accountId=" + enc(accountRootId); }

std::string insertShareParameters(const NewShare& s) {
  std::string p = "&accountId=" + enc(s.accountRootId) + "&fileId=" + enc(s.fileId) + "&fileFolderFlag=";
  if (!s.isFolder) {
    p += "1";
    // A text without a leading number counts as 0 and is left out, as "0" is.
    if (std::atoi(s.countLimit.c_str()) != 0) p += "&accessCountLimit=" + enc(s.countLimit);
  } else {
    p += "2";
    if (!s.password.empty()) p += "&accessPassword=" + enc(s.password);
    p += "&shareKind=" + std::to_string(s.shareKind);
  }
  if (!s.dateLimit.empty()) p += "&accessDateLimit=" + enc(s.dateLimit);
  p += "&createUser=" + enc(s.createUser);
  return p;
}

std::string updateShareParameters(const ShareChange& c) {
  std::string p = "&accessCode=" + enc(c.accessCode);
  if (c.setPassword) p += "&accessPassword=" + enc(c.password);
  // The flag decides whether the name is sent, the number only what follows it: 5 gives
  // "&accessCountLimit=5", 0 gives "&accessCountLimit=".
  if (c.setCountLimit) p += "&accessCountLimit=" + (c.countLimit > 0 ? std::to_string(c.countLimit) : std::string());
  if (c.setDateLimit) p += "&accessDateLimit=" + enc(c.dateLimit);
  if (c.setShareKind) p += "&shareKind=" + std::to_string(c.shareKind);
  p += "&updateUser=" + enc(c.updateUser);
  return p;
}

std::string deleteSharesParameters(const std::vector<std::string>& accessCodes) {
  std::string p;
  // Indexes start at 0 and have no gaps; an empty list gives an empty string.
  for (std::size_t i = 0; i < accessCodes.size(); ++i)
    p += "&accessCode[" + std::to_string(i) + "]=" + enc(accessCodes[i]);
  return p;
}

}  // namespace tarnhold
