#pragma once
// The account runtime over the real parts: the workers of sync/ and the
// drives of drive/.
//
// Worker lists: one entry per started account, in start order, each holding
// that account's notify (storage accounts only), refresh, download and
// upload workers. Touched only by the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AccountRuntime.h"
#include "services/AccountContext.h"

namespace tarnhold {

class CSQLiteCom;
class CSLDokanCom;
class CAccountWorkers;
class CPublicInfoThread;

class CLiveAccountRuntime : public IAccountRuntime {
 public:
  CLiveAccountRuntime(CSQLiteCom& store, std::string mountRoot, unsigned downloadWaitSeconds,
                      std::function<void(const std::wstring&)> messageBox);
  ~CLiveAccountRuntime() override;

  void startWorkers(const ResultRow& account) override;
  void ensurePublicLinkWorker() override;
  void stopWorkers(AccountId accountId) override;
  void stopAllWorkers() override;
  void mountDrives(const std::string& letters, bool atLogon) override;
  void unmountDrive(char letter) override;
  std::string mountPoint(char letter) const override;
  std::string mountProblem(char letter) const override;

  CSLDokanCom& drive() { return *drive_; }
  // Before the first account starts: the public-link worker's settings.
  void setServiceSettings(ServiceSettings settings) { serviceSettings_ = std::move(settings); }

  // [ClientInfo] RelistSeconds: how often node and shared-folder accounts,
  // which have no change channel, list their roots again while idle.
  void setRelistSeconds(int seconds) { relistSeconds_ = seconds; }
  // [ClientInfo] UploadPauseMs as the file has it: read when each account's
  // workers start (a bad value is logged then, once the log is set up).
  void setUploadPauseSetting(std::string text) { uploadPauseSetting_ = std::move(text); }
  // [DriveInfo] AttrTimeoutSeconds: how long the kernel keeps the drives'
  // entries and attributes (drives mounted afterwards).
  void setAttrTimeoutSeconds(double seconds);

 private:
  struct Entry {
    AccountId accountId;
    std::unique_ptr<CAccountWorkers> workers;
  };
  CSQLiteCom& store_;
  std::string mountRoot_;
  std::unique_ptr<CSLDokanCom> drive_;
  void stopPublicLinkWorker();

  std::vector<Entry> workers_;
  ServiceSettings serviceSettings_;
  std::unique_ptr<CPublicInfoThread> publicLinks_;  // the one public-link list worker
  int relistSeconds_;
  std::string uploadPauseSetting_;
};

}  // namespace tarnhold
