// TarnholdDisk: the main program.
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/AccountCommands.h"
#include "app/SkyloomApp.h"
#include "app/StoreAdapter.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/ipc/ControlChannel.h"
#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"
#ifdef TARNHOLD_HAVE_RUNTIME
#include "app/LiveAccountRuntime.h"
#include "sync/live/AccountWorkers.h"
#endif

namespace {

// The running application as the account commands see it.
class AppHost : public tarnhold::IAccountHost {
 public:
  explicit AppHost(tarnhold::CSkyloomApp& app) : app_(app) {}
  bool startAccount(tarnhold::AccountId id, bool mount) override { return app_.startAccount(id, mount); }
  void stopAccount(tarnhold::AccountId id, char letter) override { app_.stopAccount(id, letter); }
  std::string mountProblem(char letter) override { return app_.mountProblem(letter); }

 private:
  tarnhold::CSkyloomApp& app_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnhold;
  // Before any thread exists, so that every thread inherits the mask and the
  // main loop alone takes SIGTERM and SIGINT.
  CSkyloomApp::blockStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  AppPaths paths = AppPaths::fromEnvironment();
  IniFile ini;
  ini.load(paths.iniPath);
  AccountSettings settings = AccountSettings::fromIni(ini);

  CSQLiteCom& store = CSQLiteCom::getInstance();
  StoreAdapter adapter(store);
  IAccountRuntime* runtime = nullptr;
#ifdef TARNHOLD_HAVE_RUNTIME
  // A mount failure is shown like every message box of a desktop-less run.
  auto driveMessage = [](const std::wstring& text) {
    std::string t = toUtf8(text);
    std::fprintf(stderr, "%s: %s\n", CSkyloomApp::kCaption, t.c_str());
    writeLog(LOG_APP, "CSLDokanCom::messageBox", "%s", t.c_str());
  };
  CLiveAccountRuntime live(store, settings.mountRoot,
                           static_cast<unsigned>(ini.getInt("DriveInfo", "DownloadWaitSeconds", 300)), driveMessage);
  int relist = ini.getInt("ClientInfo", "RelistSeconds", CAccountWorkers::kDefaultRelistSeconds);
  live.setRelistSeconds(relist < 1 ? 1 : relist > 86400 ? 86400 : relist);
  runtime = &live;
#endif
  // Keeps the cache folder within its limit while the program runs; it
  // waits for the store to be opened by the start-up.
  CCacheEviction eviction(store);
  eviction.setLimitBytes(configuredCacheLimitBytes(ini, store.appDataDir(), store.cacheDir()));
  eviction.start();
  CSkyloomApp app(adapter, runtime, paths);
  AppHost host(app);
  app.setControlHandler([&](CSkyloomApp& a, ipc::ReceivedMessage& m) {
    ipc::serveControlRequest(m, [&](const std::string& request) {
      return runAccountCommand(store, a.accountsMap(), &host, settings, request);
    });
  });
  int rc = app.run(args);
  eviction.stop();
  return rc;
}
