#pragma once
// The per-account machinery the application starts and stops: the workers
// of each account and its drive. The application object decides when
// (start-up, startAccount, stopAccount, stopAll); this interface does it.
#include <string>

#include "common/Types.h"

namespace tarnhold {

class IAccountRuntime {
 public:
  virtual ~IAccountRuntime() = default;
  // Creates and starts the workers of one account row: a change-notification
  // worker for a storage account, then a refresh worker and the download and
  // upload workers bound to its account lock and server-reachable flag.
  virtual void startWorkers(const ResultRow& account) = 0;
  // Makes sure the public-link list worker runs (a storage account exists).
  virtual void ensurePublicLinkWorker() = 0;
  // Stops the first notify, download, upload and refresh worker of the
  // account, in this order; then the public-link worker when no refresh
  // worker is left.
  virtual void stopWorkers(AccountId accountId) = 0;
  // Stops every worker: notify, download, upload, refresh, public link.
  virtual void stopAllWorkers() = 0;

  // Mounts the letters (at log-on spaced 10 s apart, else 1 s).
  virtual void mountDrives(const std::string& letters, bool atLogon) = 0;
  virtual void unmountDrive(char letter) = 0;
  // Where the letter's drive is (or would be) mounted.
  virtual std::string mountPoint(char letter) const = 0;
  // Why the letter's last mount failed (path and reason); empty when it did
  // not fail.
  virtual std::string mountProblem(char letter) const {
    (void)letter;
    return "";
  }
};

}  // namespace tarnhold
