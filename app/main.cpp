// TarnholdDisk: the main program.
#include <cstdio>
#include <string>
#include <vector>

#include "accounts/AccountCommands.h"
#include "app/DesktopNotices.h"
#include "app/SkyloomApp.h"
#include "app/StoreAdapter.h"
#include "common/ConfigCheck.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "platform/ipc/ControlChannel.h"
#include "platform/shell/Shell.h"
#include "services/ServiceCommands.h"
#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"
#ifdef TARNHOLD_HAVE_RUNTIME
#include "app/LiveAccountRuntime.h"
#include "sync/live/AccountWorkers.h"
#endif
#ifdef TARNHOLD_HAVE_GUI
#include "app/gui/DesktopMain.h"
#endif
#ifndef TARNHOLD_PRODUCT_VERSION
#define TARNHOLD_PRODUCT_VERSION "1.0.0.0"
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

constexpr const char* kUsage =
    "Usage: TarnholdDisk [/thdnode | /shfolder | /zovoda | /startup] [/shortcut \"NAME:PATH\"]\n"
    "\n"
    "Tarnhold@Disk: every account becomes a drive under the mount root, synchronised\n"
    "with the service in the background. A second start hands its request to the\n"
    "running instance and ends.\n"
    "\n"
    "  /startup            started at log-on: wait 30 s, show no window\n"
    "  /zovoda /shortcut \"ACCOUNT:zovoda/webdav\"\n"
    "  /thdnode /shortcut \"NODE:ROOT\"\n"
    "  /shfolder /shortcut \"NODE:/FOLDER/\"\n"
    "                      open that account's drive (as its shortcut does)\n"
    "  --help              this text\n"
    "  --version           the program's version\n"
    "\n"
    "Environment: TARNHOLD_HEADLESS=1 runs without windows (also without a display);\n"
    "TARNHOLD_INI names the configuration file (default: TarnholdDisk.ini beside the\n"
    "program). Accounts can also be set up with tarnholdctl.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnhold;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    // The About box's form.
    std::printf("%s Version %s\n", CSkyloomApp::kCaption, CSkyloomApp::builtProductVersion());
    return 0;
  }
  // Before any thread exists, so that every thread inherits the mask and the
  // main loop alone takes SIGTERM and SIGINT.
  CSkyloomApp::blockStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  AppPaths paths = AppPaths::fromEnvironment();
  IniFile ini;
  loadConfigFiles(paths.iniPath, ::tarnhold::paths::userIniPath(), ini);
  AccountSettings settings = AccountSettings::fromIni(ini);
  ServiceSettings services = ServiceSettings::fromIni(ini);

  CSQLiteCom& store = CSQLiteCom::getInstance();
  StoreAdapter adapter(store);
  IAccountRuntime* runtime = nullptr;
#ifdef TARNHOLD_HAVE_RUNTIME
  // A mount failure is shown like every message box of a desktop-less run,
  // and on a desktop by the main frame.
  auto driveMessage = [](const std::wstring& text) {
    std::string t = toUtf8(text);
    std::fprintf(stderr, "%s: %s\n", CSkyloomApp::kCaption, t.c_str());
    writeLog(LOG_APP, "CSLDokanCom::messageBox", "%s", t.c_str());
    postDesktopNotice(t);
  };
  CLiveAccountRuntime live(store, settings.mountRoot,
                           static_cast<unsigned>(settingValue(ini, setting::kDownloadWaitSeconds)), driveMessage);
  live.setRelistSeconds(static_cast<int>(settingValue(ini, setting::kRelistSeconds)));
  live.setUploadPauseSetting(ini.getString("ClientInfo", "UploadPauseMs", ""));
  live.setAttrTimeoutSeconds(static_cast<double>(settingValue(ini, setting::kAttrTimeoutSeconds)));
  live.setServiceSettings(services);
  runtime = &live;
#endif
  // Keeps the cache folder within its limit while the program runs; it
  // waits for the store to be opened by the start-up and is stopped when
  // main returns.
  CCacheEviction eviction(store);
  eviction.setLimitBytes(configuredCacheLimitBytes(ini, store.appDataDir(), store.cacheDir()));
  eviction.start();
  CSkyloomApp app(adapter, runtime, paths);
  AppHost host(app);
  app.setControlHandler([&](CSkyloomApp& a, const std::string& request) {
    if (isServiceCommand(controlCommandOf(request))) return runServiceCommand(store, services, request);
    return runAccountCommand(store, a.accountsMap(), &host, settings, request);
  });
#ifdef TARNHOLD_HAVE_GUI
  if (!shell::isHeadless()) {
    std::string why;
    if (shell::displayReachable(&why)) return runDesktop(argc, argv, app, adapter, store, &host, settings, ini, args);
    // A display that does not answer would end the windowing library's
    // start; the drives still work without windows.
    std::fprintf(stderr, "%s: %s; running without windows.\n", CSkyloomApp::kCaption, why.c_str());
  }
#endif
  return app.run(args);
}
