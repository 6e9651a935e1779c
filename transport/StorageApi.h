#pragma once
// The storage services' requests of the two web APIs (recycle bin, file
// history, history limit, disk usage, public links): their exact parameter
// strings and what their answers carry. Every value that goes into a query
// is percent-encoded (UrlEncode) so that it stays one parameter whatever it
// holds; the rest is WebApi's envelope checks.
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "transport/WebApi.h"

namespace tarnhold {

class CDownloadObject;

// ---- file-controller parameter strings --------------------------------------
// "?file_id=<id>", and "&data_id=<version>" when a version is given.
std::string fileIdParameter(const std::string& serverFileId, const std::string& dataId = "");
// "?file_id=<id>&historynumber=<n>".
std::string historyNumberParameter(const std::string& serverFileId, int historyNumber);
// "?acname=<account>&detail=<real|deleted|full>".
std::string storageDetailParameter(const std::string& accountName, const std::string& detail);

// One file-controller call: POST to serverRoot/api/<command>/ with the
// parameter, then the check (the recycle bin's variant when recycleBin).
// True on success; `result` (may be null) gets what the answer said.
bool postFileController(CDownloadObject& transfer, const std::string& serverRoot, const std::string& command,
                        const std::string& parameter, bool recycleBin, FileControllerResult* result = nullptr);

// One element of "gethistory"'s "history". Missing members stay empty (0).
struct HistoryVersion {
  std::string dataId;      // "Deleted" marks the file's deletion
  std::string updateDate;  // 14 digits, year to second
  std::uint64_t size = 0;
  std::string opeSrc;
  bool isDeletion() const { return dataId == "Deleted"; }
};
// False when "history" is not an array; elements that are not objects and
// members of the wrong type are skipped.
bool readHistory(const Json::Value& answer, std::vector<HistoryVersion>& versions);
// A decimal text member ("size", "historynumber"); false when absent, not
// text or not a number.
bool readDecimal(const Json::Value& answer, const char* member, std::uint64_t& value);

// ---- share-information own parameters (after "?account=..&password=..") -----
std::string selectSharesParameters(const std::string& accountRootId);

// What a new link asks for. Texts as the user gave them; empty: not set.
struct NewShare {
  std::string accountRootId;
  std::string fileId;
  bool isFolder = false;
  std::string countLimit;  // files: the limit's text, sent when its number is not 0
  std::string password;    // folders
  int shareKind = 1;       // folders: 1 both, 2 download only, 3 upload only
  std::string dateLimit;   // "%Y/%m/%d"
  std::string createUser;  // the local computer name
};
std::string insertShareParameters(const NewShare& share);

// A change: only what differs is sent. A field without a value is not sent.
struct ShareChange {
  std::string accessCode;
  bool setPassword = false;
  std::string password;
  bool setCountLimit = false;
  int countLimit = 0;  // 0: no limit (nothing after the equals sign)
  bool setDateLimit = false;
  std::string dateLimit;  // empty: none
  bool setShareKind = false;
  int shareKind = 1;
  std::string updateUser;
  bool empty() const { return !setPassword && !setCountLimit && !setDateLimit && !setShareKind; }
};
std::string updateShareParameters(const ShareChange& change);
std::string deleteSharesParameters(const std::vector<std::string>& accessCodes);

}  // namespace tarnhold
