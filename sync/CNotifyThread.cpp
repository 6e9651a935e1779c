/*
 * Runs the long-poll loop of one account: each exec pass prepares the connection, waits out the
 * pacing, sends one GET and turns the answer into refresh requests in the store. Two results of
 * ReqAndResp must be read together: its return value says that a complete body arrived,
 * mAnswerUsable that the body made sense. Without a complete body the connection is dropped, and
 * the next connect() queues the root's refresh; a complete but unusable one only backs off. The
 * pacing fields have no lock, so they must stay with the worker's thread; requestStop touches
 * nothing but the channel.
 */
#include "sync/CNotifyThread.h"

#include <json/json.h>

#include <algorithm>
#include <sstream>

#include "common/Log.h"
#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "store/AccountHealth.h"
#include "sync/CWebDAVCom.h"

namespace tarnhold {
namespace {
constexpr const char* kFnReq = "CNotifyThread::ReqAndResp";
constexpr const char* kFnCheck = "CNotifyThread::CheckPostResult";
}  // namespace

CNotifyThread::CNotifyThread(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<INotifyChannel> channel)
    : mStore(store),
      mChannel(std::move(channel)),
      mNotifyUrl(rowText(accountRow, "notify_url")),
      mOemId(rowText(accountRow, "oem_id")),
      mAccountName(rowText(accountRow, "account_name")),
      mPassword(rowText(accountRow, "password")),
      mAccountId(static_cast<AccountId>(rowInt(accountRow, "account_info_id"))) {}

CNotifyThread::~CNotifyThread() = default;

void CNotifyThread::onStarted() {
  writeLog(LOG_NOTIFY, "CNotifyThread::onStarted", "Notify Thread Start.[%s]", mAccountName.c_str());
}

void CNotifyThread::finalize() {
  writeLog(LOG_NOTIFY, "CNotifyThread::finalize", "Notify Thread Stopped.[%s]", mAccountName.c_str());
}

void CNotifyThread::requestStop() {
  // The worker may be blocked in get() here. The cancel also holds for later calls, so a stop that
  // falls between exec's check of mRunning and the GET is not lost.
  if (mChannel) mChannel->cancel();
}

bool CNotifyThread::exec() {
  connect();
  waitBeforePoll();
  if (!mRunning.load()) return false;
  std::string id;
  // Cleared only after waitBeforePoll has read it, and before the poll, so that a failed or
  // unusable answer cannot let the next poll skip the minimum interval.
  mLastAnswerNamedChange = false;
  if (ReqAndResp(id)) {
    bool usable = mAnswerUsable;
    if (usable && !id.empty() && !mStore.setPropFindStateByServerFileId(id)) {
      writeLog(LOG_NOTIFY, kFnReq, "the id names no folder: %s.", printableExcerpt(id).c_str());
      usable = false;
    }
    if (usable) {
      mLastAnswerNamedChange = !id.empty();
      mErrorCounter = 0;
      AccountHealth::instance().clearProblem(mAccountId, "notify");
    } else {
      AccountHealth::instance().noteProblem(mAccountId, "notify", 0,
                                            "the change-notification channel gave an answer that is not usable");
      backoffWait(0);
    }
    return true;
  }
  mChannel->closeConnection();
  // Makes the next connect() do its full work, including the root refresh that covers changes
  // missed while no poll was open.
  mConnected = false;
  // A poll that waited long before it failed (the long poll ran out) is no
  // storm: the wait stays at ten seconds.
  if (std::chrono::steady_clock::now() - mLastPoll > std::chrono::seconds(30)) {
    // backoffWait raises this to 1, and max(2, 10) gives the ten seconds.
    mErrorCounter = 0;
  } else {
    AccountHealth::instance().noteProblem(mAccountId, "notify", 0,
                                          "the change-notification channel did not answer; changes on the "
                                          "service arrive by the next listing");
  }
  if (mRunning.load()) backoffWait(10);
  return true;
}

void CNotifyThread::waitBeforePoll() {
  if (mLastAnswerNamedChange) {
    // Stamped even without a pause, because exec measures from here how long a failed poll had
    // waited.
    mLastPoll = std::chrono::steady_clock::now();
    return;
  }
  auto since = std::chrono::steady_clock::now() - mLastPoll;
  auto least = std::chrono::milliseconds(kMinPollIntervalMs);
  // The cast drops fractions of a millisecond, so one is added to keep the poll from starting
  // early: with 599.4 ms left the pause is 600 ms.
  if (since < least)
    pauseMs(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(least - since).count()) + 1);
  mLastPoll = std::chrono::steady_clock::now();
}

void CNotifyThread::backoffWait(int atLeastSeconds) {
  // The cap bounds the shift: successive calls give 2, 4, 8, 16, 32, then 64 seconds. With a floor
  // of 10 the first three become 10.
  mErrorCounter = std::min(mErrorCounter + 1, 6);
  int seconds = std::max(1 << mErrorCounter, atLeastSeconds);
  writeLog(LOG_NOTIFY, kFnReq, "no usable answer, wait %d seconds.[%s]", seconds, mAccountName.c_str());
  if (mRunning.load()) pauseMs(seconds * 1000);  // in one-second slices, left on a stop
}

bool CNotifyThread::connect() {
  if (mConnected) return true;
  mChannel->closeConnection();
  // Only scheme, host and port of the notify URL are used.
  std::size_t sep = mNotifyUrl.find("://");
  mScheme = sep == std::string::npos ? "http" : asciiLower(mNotifyUrl.substr(0, sep));
  std::size_t hostStart = sep == std::string::npos ? 0 : sep + 3;
  std::size_t hostEnd = mNotifyUrl.find_first_of("/?#", hostStart);
  mHostPort = mNotifyUrl.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  // Credentials in the notify URL are never used; the account's are.
  std::size_t at = mHostPort.rfind('@');
  // Cut at the last '@', so "u@h:81" leaves "h:81".
  if (at != std::string::npos) mHostPort = mHostPort.substr(at + 1);
  mConnected = true;
  mChannel->setOperationSource(mStore.computerName());
  mStore.setRootPropFindState(mAccountId);
  return true;
}

std::string CNotifyThread::requestUrl() const {
  return mScheme + "://" + mHostPort + "/" + UrlEncodeUtf8(mOemId) + "/";
}

bool CNotifyThread::ReqAndResp(std::string& id) {
  bool success = false;
  mAnswerUsable = false;
  try {
    writeLog(LOG_NOTIFY, kFnReq, "before SendRequest.[%s]", mAccountName.c_str());
    INotifyChannel::Answer answer = mChannel->get(requestUrl(), mAccountName, mPassword);
    // An absent length (-1) becomes 0, which the check below treats as a failed poll.
    unsigned contentLength = answer.contentLength > 0 ? static_cast<unsigned>(answer.contentLength) : 0;
    writeLog(LOG_NOTIFY, kFnReq, "after SendRequest. content_length = %u.[%s]", contentLength, mAccountName.c_str());
    if (answer.status == 200) {
      // A body shorter than its declared length was cut short and is not parsed; success stays
      // false.
      if (contentLength != 0 && answer.body.size() >= contentLength) {
        success = true;
        answer.body.resize(contentLength);
      }
      Json::Value value;
      if (success && CheckPostResult(answer.body, 200, value)) {
        if (!value.isMember("notify")) {
          // No "notify" member means nothing changed: id stays empty, so exec resets the backoff
          // but the next poll keeps the minimum interval.
          mAnswerUsable = true;
          mStore.clearDustRecord(false);
        } else if (value["notify"].isObject() && value["notify"].isMember("id")) {
          const Json::Value& v = value["notify"]["id"];
          // An id of another type leaves mAnswerUsable false while success stays true, so exec
          // backs off on the same connection.
          if (v.isString()) {
            id = v.asString();
            mAnswerUsable = true;
            writeLog(LOG_NOTIFY, kFnReq, "resp: id: %s.", printableExcerpt(id).c_str());
          }
        }
      }
    }
  } catch (...) {
    // Ends the handling of this answer.
  }
  return success;
}

bool CNotifyThread::CheckPostResult(const std::string& body, int status, Json::Value& value) {
  if (status != 200) return false;
  writeLog(LOG_NOTIFY, kFnCheck, "result: %s.", printableExcerpt(maskPasswords(body)).c_str());
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(body);
  bool parsed = false;
  try {
    // The reader throws on nesting deeper than its limit ("[[[[..."); that
    // is an answer that is not JSON, like any other.
    parsed = Json::parseFromStream(builder, in, &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!parsed) {
    writeLog(LOG_NOTIFY, kFnCheck, "JSON error:%s.", printableExcerpt(errors).c_str());
    // Leaves the caller no partly parsed value.
    value = Json::Value();
    return false;
  }
  // Must precede the isMember calls, which jsoncpp does not accept on an array or a number.
  if (!value.isObject()) return false;
  if (value.isMember("status")) {
    const Json::Value& st = value["status"];
    if (!st.isObject()) return false;
    std::string code;
    if (st.isMember("statusCode")) {
      if (!st["statusCode"].isString()) return false;
      code = st["statusCode"].asString();
      writeLog(LOG_NOTIFY, kFnCheck, "statusCode: %s.", printableExcerpt(code).c_str());
    }
    if (st.isMember("message")) {
      if (!st["message"].isString()) return false;
      writeLog(LOG_NOTIFY, kFnCheck, "message: %s\n", printableExcerpt(st["message"].asString()).c_str());
    }
    // A "status" object without a statusCode is refused too, as code is then empty; an answer with
    // no "status" at all passes.
    if (code != "200") return false;
  }
  if (value.isMember("resultCode")) {
    // Only the type counts here: the value is logged and does not affect the result.
    if (!value["resultCode"].isString()) return false;
    writeLog(LOG_NOTIFY, kFnCheck, "resultCode: %s.", printableExcerpt(value["resultCode"].asString()).c_str());
  }
  return true;
}

}  // namespace tarnhold
