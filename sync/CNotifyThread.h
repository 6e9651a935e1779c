#pragma once
// The change-notification worker of a storage account: holds a long-poll
// GET open on the service's notification endpoint; an answer naming a
// folder queues that folder's refresh, and every new connection queues a
// refresh of the account's root (changes may have been missed meanwhile).
//
// Pacing, so that a server that answers at once, or wrongly, is not asked
// without end: a poll after one that named a changed folder goes out at once
// (a backlog of changes drains at the speed of the link); otherwise two polls
// start at least kMinPollIntervalMs apart; an answer
// that names nothing usable (not the JSON envelope, members of the wrong
// type, an id the store does not know) waits the framework's backoff (2 to
// 64 s) before the next poll; a failed poll waits ten seconds, more when
// failures repeat (the same backoff, never less than ten seconds). A usable
// answer resets the backoff. Bodies are logged as a bounded excerpt.
#include <chrono>
#include <atomic>
#include <memory>
#include <string>

#include "common/Types.h"
#include "sync/CCommonThread.h"
#include "sync/SyncStore.h"

namespace Json {
class Value;
}

namespace tarnhold {

// The HTTP side of the channel; LiveNotifyChannel is the real one.
class INotifyChannel {
 public:
  virtual ~INotifyChannel() = default;
  struct Answer {
    int status = 0;                  // HTTP status, or a result code above 1000
    std::int64_t contentLength = -1;  // -1 when the answer gave none
    std::string body;                // at most contentLength bytes
  };
  // One GET with Digest credentials and the 140 s time-outs, on the kept
  // connection (opened when needed).
  virtual Answer get(const std::string& url, const std::string& user, const std::string& password) = 0;
  // Drops the connection (the worker's thread).
  virtual void closeConnection() = 0;
  // Any thread: makes a waiting get() fail at once, now and later.
  virtual void cancel() = 0;
  // The polls name this installation (its computer name) as the waiting
  // client, so that the service tells it every change another one made,
  // whoever else polls for the same account from the same address.
  virtual void setOperationSource(const std::string&) {}
};

class CNotifyThread : public CCommonThread {
 public:
  static constexpr const char* kAgent = "Skyloom";
  static constexpr long kTimeoutMs = 140000;
  static constexpr int kMinPollIntervalMs = 1000;

  CNotifyThread(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<INotifyChannel> channel);
  ~CNotifyThread() override;

  bool exec() override;
  void onStarted() override;
  void requestStop() override;
  void finalize() override;

  bool connect();
  bool ReqAndResp(std::string& id);
  static bool CheckPostResult(const std::string& body, int status, Json::Value& value);

  // The request URL: scheme, host and port of the notify URL, path "/<oem>/".
  std::string requestUrl() const;

 protected:
  virtual bool pauseMs(int milliseconds) { return sleepWhileRunning(milliseconds); }

  // Failing answers since the last usable one; the worker's thread only.
  int errorCounter() const { return mErrorCounter; }

 private:
  ISyncStore& mStore;
  std::unique_ptr<INotifyChannel> mChannel;
  std::string mNotifyUrl, mOemId, mAccountName, mPassword;
  AccountId mAccountId = 0;
  bool mConnected = false;
  // Set by ReqAndResp: the answer was one the worker could act on.
  bool mAnswerUsable = false;
  int mErrorCounter = 0;
  std::chrono::steady_clock::time_point mLastPoll{};
  bool mLastAnswerNamedChange = false;
  void waitBeforePoll();
  void backoffWait(int atLeastSeconds);
  std::string mScheme, mHostPort;
};

}  // namespace tarnhold
