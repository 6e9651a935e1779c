/*
 * Builds targets and query parameters for two JSON web APIs and judges the answers. The
 * file-controller checks work on a body the caller has already fetched, while callApi posts,
 * parses and judges in one pass. Both sides share one parse helper and test a member's JSON type
 * before reading it. A catch-all in the checks and in callApi turns an exception into an ordinary
 * failure result.
 */
#include "transport/WebApi.h"

#include <memory>
#include <sstream>

#include "common/Log.h"
#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "transport/DownloadObject.h"

namespace tarnhold {
namespace {

// Parses a JSON answer; false (with the reader's messages) when it is not
// JSON at all.
bool parseJson(const std::string& body, Json::Value& root, std::string& errors) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The reader works between a begin and an end pointer, so the body's length ends the text, not a
  // NUL byte. True means only that the text is JSON: "[1]" passes too, so callers test isObject()
  // before asking for members.
  return reader->parse(body.data(), body.data() + body.size(), &root, &errors);
}

// "status"."statusCode" and "status"."message" of a file-controller answer;
// false when "status" or one of them is of the wrong type.
bool readStatus(FileControllerResult& out) {
  if (!out.root.isMember("status")) return true;
  const Json::Value& status = out.root["status"];
  if (!status.isObject()) return false;
  // jsonText is false both for an absent member and for one of another type, so isMember is asked
  // first to let absence pass: {} is accepted, {"statusCode":200} is not, because the number is
  // not text.
  if (status.isMember("statusCode") && !jsonText(status, "statusCode", out.statusCode)) return false;
  if (status.isMember("message") && !jsonText(status, "message", out.message)) return false;
  return true;
}

// "resultCode" (absent counts as empty); false when it is not text.
bool readResultCode(FileControllerResult& out) {
  // An absent code passes here but still fails the callers' comparison with "100".
  return !out.root.isMember("resultCode") || jsonText(out.root, "resultCode", out.resultCode);
}

}  // namespace

std::string fileControllerTarget(const std::string& serverRoot, const std::string& command) {
  return serverRoot + "/api/" + command + "/";
}

bool jsonText(const Json::Value& object, const char* member, std::string& value) {
  // JsonCpp throws when isMember is asked of an array or a number, so the object test has to come
  // first. On false, value keeps what it held.
  if (!object.isObject() || !object.isMember(member)) return false;
  const Json::Value& v = object[member];
  if (!v.isString()) return false;
  // Texts of the service are UTF-8; an invalid sequence becomes U+FFFD.
  value = toUtf8(fromUtf8(v.asString()));
  return true;
}

bool checkFileControllerResult(int postResult, const std::string& body, FileControllerResult* out) {
  // This return comes before the reset below, so out still holds the caller's old contents when
  // the POST failed.
  if (postResult != 200) return false;
  try {
    FileControllerResult local;
    FileControllerResult& result = out ? *out : local;
    // Clears a result the caller reuses, so that nothing from an earlier answer survives. A later
    // failure leaves in it what had been read up to then.
    result = FileControllerResult();
    std::string errors;
    if (!parseJson(body, result.root, errors) || !result.root.isObject()) return false;
    if (!readStatus(result) || !readResultCode(result)) return false;
    return result.resultCode == "100";
  } catch (...) {
    return false;
  }
}

bool checkRecycleBinResult(int postResult, const std::string& body, FileControllerResult* out) {
  static const char* kFn = "checkRecycleBinResult";
  if (postResult != 200) return false;
  try {
    FileControllerResult local;
    FileControllerResult& result = out ? *out : local;
    result = FileControllerResult();
    // Logged before parsing, so that an answer that is not JSON can be seen in the log as well.
    writeLog(LOG_RECYCLE, kFn, "result: %s", printableExcerpt(body).c_str());
    std::string errors;
    if (!parseJson(body, result.root, errors)) {
      writeLog(LOG_RECYCLE, kFn, "JSON error:%s", errors.c_str());
      return false;
    }
    if (!result.root.isObject() || !readStatus(result)) return false;
    writeLog(LOG_RECYCLE, kFn, "statusCode: %s", result.statusCode.c_str());
    // An item the service no longer has is gone already: that is what the
    // recycle bin wanted.
    if (result.statusCode == "404") return true;
    // Read only after the 404 test: a 404 answer whose "resultCode" is a number still counts as
    // success, with resultCode left empty.
    return readResultCode(result) && result.resultCode == "100";
  } catch (...) {
    return false;
  }
}

std::string shareInfoTarget(const std::string& base, const std::string& commandPath, const std::string& oemId) {
  return base + "/api/" + commandPath + "/" + oemId + "/";
}

std::string shareInfoParameter(const ShareAccount& account, const std::string& ownParameters) {
  // Encoding keeps a value in one piece: "a&b" goes out as "a%26b" and cannot start a new
  // parameter. ownParameters is appended as it is, so it must bring its own leading "&" and
  // encoding.
  return "?account=" + UrlEncodeUtf8(account.accountName) + "&password=" + UrlEncodeUtf8(account.password) +
         ownParameters;
}

int callApi(CDownloadObject& transfer, const std::string& base, const std::string& commandPath,
            const ShareAccount& account, const std::string& ownParameters, int* resultCount,
            Json::Value* resultDatas) {
  static const char* kFn = "callApi";
  try {
    std::string body;
    int result = transfer.PostFileControllerAPI(shareInfoTarget(base, commandPath, account.oemId),
                                                shareInfoParameter(account, ownParameters), body);
    if (result != 200) {
      writeLog(LOG_PUBLIC, kFn, "PostFileControllerAPI() Error. Return Cord = %d", result);
      return result;
    }
    Json::Value root;
    std::string errors;
    if (!parseJson(body, root, errors)) {
      writeLog(LOG_PUBLIC, kFn, "JSON error:%s", errors.c_str());
      return -1;
    }
    if (!root.isObject() || !root.isMember("status") || !root["status"].isObject()) return -1;
    const Json::Value& status = root["status"];
    // Here the code must be a number; the text "200", which the file-controller checks would read,
    // makes the answer malformed.
    if (!status.isMember("statusCode") || !status["statusCode"].isInt()) return -1;
    int statusCode = status["statusCode"].asInt();
    if (statusCode != 200) {
      writeLog(LOG_PUBLIC, kFn, "JSON Return Error. statusCode: %d", statusCode);
      std::string message;
      if (jsonText(status, "message", message))
        writeLog(LOG_PUBLIC, kFn, "JSON Return Error. message: %s", message.c_str());
      if (root.isMember("resultCode") && root["resultCode"].isInt())
        writeLog(LOG_PUBLIC, kFn, "JSON Return Error. resultCode: %d", root["resultCode"].asInt());
      // The status code of a refusal is what the callers show; 200 is
      // reserved for success, and -1 for a malformed answer.
      return statusCode;
    }
    if (root.isMember("resultCount")) {
      if (!root["resultCount"].isInt()) return -1;
      int count = root["resultCount"].asInt();
      // Stored before "resultDatas" is looked at, so a -1 from the array test below can still
      // leave a new count behind.
      if (resultCount) *resultCount = count;
      writeLog(LOG_PUBLIC, kFn, "resultCount: %d", count);
    }
    if (resultDatas && root.isMember("resultDatas")) {
      if (!root["resultDatas"].isArray()) return -1;
      *resultDatas = root["resultDatas"];
    }
    return 200;
  } catch (...) {
    writeLog(LOG_PUBLIC, kFn, "JSON error:%s", "exception");
    return -1;
  }
}

}  // namespace tarnhold
