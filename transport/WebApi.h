#pragma once
// The service's two JSON web APIs, both reached with
// CDownloadObject::PostFileControllerAPI (a POST whose parameters travel in
// the query string):
//   - the file-controller API, one per account (recycle bin, history,
//     history limit, disk usage): POST to <account server root>/api/<command>/,
//     every member of its answer a JSON string, "resultCode" "100" = success;
//   - the share-information API, one for the whole service (public links):
//     POST to <base>/api/<command path>/<oem id>/, codes and counts as JSON
//     numbers, "status"."statusCode" 200 = success.
//
// A member of the wrong JSON type is a failure of that call, never a crash;
// no exception leaves these routines.
#include <json/json.h>

#include <string>

namespace tarnhold {

class CDownloadObject;

// File-controller commands.
namespace fc {
inline constexpr const char* kCompleteDel = "completedel";
inline constexpr const char* kRewHistory = "rewhistory";
inline constexpr const char* kGetHistory = "gethistory";
inline constexpr const char* kDelHistory = "delhistory";
inline constexpr const char* kGetHistoryNumber = "gethistorynumber";
inline constexpr const char* kChangeHistoryNumber = "changehistorynumber";
inline constexpr const char* kGetStDetail = "getstdetail";
}  // namespace fc

// Share-information command paths.
namespace share {
inline constexpr const char* kSelectByAccount = "selshareinf/selbyacnt";
inline constexpr const char* kInsert = "insshareinf/ins";
inline constexpr const char* kUpdate = "updshareinf/upd";
inline constexpr const char* kDeleteByKeys = "delshareinf/delbykeys";
}  // namespace share

// serverRoot + "/api/" + command + "/".
std::string fileControllerTarget(const std::string& serverRoot, const std::string& command);

// What the file-controller check read from an answer.
struct FileControllerResult {
  std::string statusCode;  // "status"."statusCode", empty when absent
  std::string message;     // "status"."message", empty when absent
  std::string resultCode;  // "resultCode", empty when absent
  Json::Value root;        // the whole answer, for the command's own members
};

// The file-controller result check: success exactly when the POST result is
// 200, the body is a JSON object and its "resultCode" is the text "100".
// `out` (may be null) receives what was read.
bool checkFileControllerResult(int postResult, const std::string& body, FileControllerResult* out = nullptr);

// The recycle bin's variant: logs the body, a parse failure and the status
// code under LOG_RECYCLE, and counts a "status"."statusCode" of "404" as
// success whatever "resultCode" says.
bool checkRecycleBinResult(int postResult, const std::string& body, FileControllerResult* out = nullptr);

// A text member of an answer: true and its value when it is a JSON string,
// false when it is absent or of another type.
bool jsonText(const Json::Value& object, const char* member, std::string& value);

// The account a share-information call is made for.
struct ShareAccount {
  std::string oemId;
  std::string accountName;
  std::string password;
};

// The share-information request: target "<base>/api/<command path>/<oem id>/"
// and parameter "?account=<name>&password=<password>" (both percent-encoded)
// followed by ownParameters.
std::string shareInfoTarget(const std::string& base, const std::string& commandPath, const std::string& oemId);
std::string shareInfoParameter(const ShareAccount& account, const std::string& ownParameters);

// The share-information call. `transfer` must already carry the account
// (SetAccount). Returns the POST result when it is not 200, -1 when the answer
// is not JSON or has no numeric "status"."statusCode", that status code when
// it is not 200, and 200 on success; then a numeric "resultCount" is stored in
// *resultCount (left untouched when absent) and, when resultDatas is given,
// an array "resultDatas" is handed over.
int callApi(CDownloadObject& transfer, const std::string& base, const std::string& commandPath,
            const ShareAccount& account, const std::string& ownParameters, int* resultCount = nullptr,
            Json::Value* resultDatas = nullptr);

}  // namespace tarnhold
