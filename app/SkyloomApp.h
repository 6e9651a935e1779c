#pragma once
// CSkyloomApp: the application object of the main program. Start-up from the
// command line to the open store, the hand-over to a running instance, the
// account runtime (start, stop, shutdown) and the main loop that stands in
// for the platform's message loop.
//
// Threads: everything here runs on the main thread, except postFrameMessage
// of the front. The accounts map and the account runtime's worker lists are
// touched only by the main thread.
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/AccountRuntime.h"
#include "app/AppConfig.h"
#include "app/AppStore.h"
#include "app/CommandLineInfo.h"
#include "app/HeadlessFront.h"
#include "app/HeadlessUpdater.h"
#include "app/WindowFront.h"
#include "accounts/NodeItem.h"
#include "platform/ipc/ControlChannel.h"
#include "platform/ipc/InstanceRecord.h"
#include "platform/ipc/MessageSocket.h"

namespace tarnhold {

// Where the application looks for its files; by default the XDG places of
// platform/paths, so tests point them elsewhere through the environment.
struct AppPaths {
  std::string moduleDir;   // with trailing "/"
  std::string iniPath;
  std::string appDataDir;
  std::string runtimeDir;
  bool iniNamedByUser = false;  // iniPath came from TARNHOLD_INI
  static AppPaths fromEnvironment();
};

class CSkyloomApp {
 public:
  static constexpr const char* kAppName = "TarnholdDisk";
  static constexpr const char* kCaption = "Tarnhold@Disk";
  static constexpr int kStartupWaitMs = 30000;

  // Answers a control request (tarnholdctl) that came in over the socket;
  // runs on the main thread with the whole request text.
  using ControlHandler = std::function<std::string(CSkyloomApp&, const std::string& request)>;

  CSkyloomApp(IAppStore& store, IAccountRuntime* runtime, AppPaths paths);
  ~CSkyloomApp();
  CSkyloomApp(const CSkyloomApp&) = delete;
  CSkyloomApp& operator=(const CSkyloomApp&) = delete;

  // The whole life of the process: start-up, the main loop until SIGTERM,
  // SIGINT or SIGHUP, shutdown. Returns the exit code. Those signals must be
  // blocked in every thread before this is called (blockStopSignals).
  int run(const std::vector<std::string>& args);
  static void blockStopSignals();

  // Start-up; false ends the process with exitCode().
  bool InitInstance(const std::vector<std::string>& args);
  // Runs until a stop signal or quit(); then stopAll.
  void messageLoop();
  // One turn of the loop: waits up to timeoutMs, handles what came. False
  // when a stop signal came.
  bool pumpOnce(int timeoutMs);
  int ExitInstance();
  void quit() {
    quit_ = true;
    if (windowFront_) windowFront_->quit();
  }
  int exitCode() const { return exitCode_; }

  // Routing of one message from the socket; true when it was consumed.
  bool PreTranslateMessage(ipc::ReceivedMessage& received);
  // A private message of the main frame (from the front or the socket).
  void handleFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam);
  // What the user is told of a file that could not be uploaded: its drive
  // path and where its content went.
  std::string uploadFailureText(FileInfoId record);

  bool startAccount(AccountId accountId, bool mount);
  void stopAccount(AccountId accountId, char driveLetter);
  std::string mountProblem(char driveLetter) const { return runtime_ ? runtime_->mountProblem(driveLetter) : ""; }
  void stopAll();
  // Re-reads one account row into the accounts map (after an edit), or drops
  // the item when the row is gone.
  void refreshAccountItem(AccountId accountId);
  void removeAccountItem(AccountId accountId);

  // A message box: on a desktop-less run, standard error and the log.
  void messageBox(const std::string& text);

  const AccountsMap& accounts() const { return accounts_; }
  AccountsMap& accountsMap() { return accounts_; }
  const CSkyloomCommandLineInfo& commandLine() const { return cmdInfo_; }
  const AppConfig& config() const { return config_; }
  const std::string& productVersion() const { return productVersion_; }
  IAppStore& store() { return store_; }
  IAccountRuntime* runtime() { return runtime_; }
  void setControlHandler(ControlHandler handler) { controlHandler_ = std::move(handler); }
  bool isShutDown() const { return shutDown_; }
  // The version the program was built as ("1.0.0.0").
  static const char* builtProductVersion();
  // The update check: automatic at the end of start-up, manual from the
  // "Check for Updates" command; ignored while one runs.
  bool startUpdateCheck(UpdateMode mode) {
    if (windowFront_ && windowFront_->startUpdateCheck(mode == UpdateMode::Manual)) return true;
    return updater_.start(mode);
  }

  // The windows, when there is a desktop; set before run(). Without one the
  // frame messages that need windows are logged.
  void setWindowFront(IWindowFront* front) { windowFront_ = front; }
  IWindowFront* windowFront() const { return windowFront_; }
  // The configuration file the program reads.
  const std::string& iniPath() const { return paths_.iniPath; }
  // What pumpOnce waits on: the stop signals, the socket, the front's
  // queue, the complete control requests.
  std::vector<int> waitFds() const;
  // The account the worker messages name, or null.
  const NodeItem* findAccountById(AccountId id) const;
  // Opens a drive's root folder in the file manager.
  void openDriveRoot(char letter);

 private:
  bool handOver();
  bool handOverTaken(const std::string& recordName, const std::string& socketPath);
  // Waits for the instance lock while an ending first instance holds it.
  bool waitForInstanceLock();
  bool claimInstance();
  bool waitStartup();
  bool continueStartup();
  void onInstanceOpen();
  // The new-account dialog of a node or shared folder (kind 1, 2); other
  // kinds nothing.
  void showNewAccountDialog(int kind);
  // Splits "name:path", finds the account of that kind and name and opens
  // its drive root; false (after the message) when there is none.
  bool openShortcut(const std::wstring& target, int kind);
  // Waits up to timeoutMs for a stop signal; true when one came.
  bool waitForStopSignal(int timeoutMs);

  IAppStore& store_;
  IAccountRuntime* runtime_;
  AppPaths paths_;
  CSkyloomCommandLineInfo cmdInfo_;
  AppConfig config_;
  std::string productVersion_;
  AccountsMap accounts_;
  CHeadlessFront front_;
  std::unique_ptr<ipc::InstanceLock> instanceLock_;
  std::unique_ptr<ipc::InstanceRecord> instanceRecord_;
  ipc::MessageEndpoint endpoint_;
  ControlHandler controlHandler_;
  // Reads each control request and writes its answer off the main loop.
  ipc::ControlRequestQueue controlQueue_;
  CHeadlessUpdater updater_;
  IWindowFront* windowFront_ = nullptr;
  int signalFd_ = -1;
  bool storeOpen_ = false;
  bool shutDown_ = false;
  bool quit_ = false;
  int exitCode_ = 0;
};

}  // namespace tarnhold
