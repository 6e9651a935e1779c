#pragma once
// The public-link list worker: one for the application, running while
// storage accounts are active. Each run reads the links of every storage
// account and marks in the store which items are published (the file
// manager's overlay shows it), then waits out the period in one sleep
// that a stop ends at once. Its stop request aborts the request in hand.
#include <atomic>

#include "services/AccountContext.h"
#include "sync/CCommonThread.h"

namespace tarnhold {

class CSQLiteCom;

class CPublicInfoThread : public CCommonThread {
 public:
  CPublicInfoThread(CSQLiteCom& store, ServiceSettings settings) : mStore(store), mSettings(std::move(settings)) {}

  bool exec() override;
  void requestStop() override { mTransfer.abort(); }

  // While set, a run waits before it reads anything.
  void setPaused(bool paused) { mPaused = paused; }
  bool isPaused() const { return mPaused.load(); }
  // Runs finished so far (each a complete pass, reconciled or not).
  int runs() const { return mRuns.load(); }

 private:
  CSQLiteCom& mStore;
  ServiceSettings mSettings;
  CDownloadObject mTransfer;
  std::atomic<bool> mPaused{false};
  std::atomic<int> mRuns{0};
};

}  // namespace tarnhold
