#pragma once
// Base of the three WebDAV workers of an account (refresh, download,
// upload): the account's connection data, the stop flag the store's wait
// watches, the account lock, and the progress interface through which a
// transfer writes its progress into the store.
//
// What the three workers of one account share lives in the refresh worker:
// the account lock (a plain mutex: held while a listing is applied and while
// an upload result is recorded, never across a network request, never twice
// by one thread; taken before store calls, never inside one) and the
// server-reachable flag (downloads and uploads pause while it is false).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/Types.h"
#include "sync/CCommonThread.h"
#include "sync/SyncStore.h"
#include "sync/SyncTransport.h"

namespace tarnhold {

// The columns of one account row (account list joined with its server row).
struct AccountInfo {
  AccountId id = 0;
  int type = 0;
  std::string oemId, accountName, password, nodeName, rootDir, webdavUrl, notifyUrl, driveLetter;
  static AccountInfo fromRow(const ResultRow& row);
};

class CWebDAVCom : public CCommonThread, public ITransferProgress {
 public:
  CWebDAVCom(const ResultRow& accountRow, ISyncStore& store, std::unique_ptr<ISyncTransport> transport);
  ~CWebDAVCom() override;

  void requestStop() override;
  virtual void resetErrorCounter() {}

  void setDoneSize(std::int64_t id, std::uint64_t doneSize, std::uint64_t chunkOffset,
                   std::uint64_t totalSize) override;
  void setRealFileId(std::int64_t id, const std::string& realFileId) override;

  void setAccountLock(std::mutex* lock) { mAccountLock = lock ? lock : &mOwnLock; }
  const AccountInfo& account() const { return mAccount; }

 protected:
  // Waits of the workers (the backoff, the pauses while the server is not
  // reachable). False when a stop cut the wait short.
  virtual bool pauseMs(int milliseconds) { return sleepWhileRunning(milliseconds); }

  // While the account's server is not reachable the pass only sleeps a
  // second: true when it did. Asked at the start of a pass and again before
  // each job: the flag may have dropped while the worker waited in the
  // store for work, or during the batch.
  bool pausedWhileUnreachable(const std::atomic<bool>* serverReachable);

  // A refused login: message 32868 with lParam 0; the pass returns false.
  bool loginRefused(const char* function, std::uint32_t category);
  // The temporary-failure backoff of the download and upload workers; the
  // pass then returns true.
  bool temporaryFailureBackoff(int& errorCounter, std::atomic<bool>* serverReachable, const char* function,
                               std::uint32_t category);

  AccountInfo mAccount;
  ISyncStore& mStore;
  std::unique_ptr<ISyncTransport> mTransport;
  std::atomic<bool> mStopFlag{false};
  // The account lock proper is the refresh worker's; until the creator
  // wires it, a worker uses a lock of its own.
  std::mutex mOwnLock;
  std::mutex* mAccountLock = &mOwnLock;
};

// 64-bit decimal of a column, 0 when empty or not a number.
std::int64_t rowInt(const ResultRow& row, const char* column);
std::uint64_t rowUInt(const ResultRow& row, const char* column);
std::string rowText(const ResultRow& row, const char* column);

}  // namespace tarnhold
