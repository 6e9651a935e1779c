#include "app/SkyloomApp.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "platform/shell/Shell.h"
#include "transport/NetworkLimits.h"

#ifndef TARNHOLD_PRODUCT_VERSION
#define TARNHOLD_PRODUCT_VERSION "1.0.0.0"
#endif

namespace tarnhold {
namespace {

constexpr const char* kUnknownParameter = "Unknown command-line parameter!";
constexpr const char* kNodeNotFound = "Specified node was not found!";
constexpr int kHandOverWaitMs = 3000;
// How long a second start waits for the first instance to take its request,
// and for an ending first instance to end.
constexpr int kHandOverTakenWaitMs = 2000;
constexpr int kInstanceEndWaitMs = 120000;

std::string launchFailure(int code) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Failed to launch Tarnhold@Disk. code:%d", code);
  return buf;
}

std::string col(const ResultRow& row, const char* name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

const char* CSkyloomApp::builtProductVersion() { return TARNHOLD_PRODUCT_VERSION; }

AppPaths AppPaths::fromEnvironment() {
  AppPaths p;
  p.moduleDir = paths::moduleDir();
  p.iniPath = paths::iniPath();
  const char* named = std::getenv("TARNHOLD_INI");
  // A variable that is set but empty counts as not named, so an unreadable file is then not
  // treated as the user's own choice.
  p.iniNamedByUser = named != nullptr && *named != '\0';
  p.appDataDir = paths::appDataDir();
  p.runtimeDir = paths::runtimeDir();
  return p;
}

// updater_ reads the member paths_, because the parameter has been moved from by then; paths_ must
// therefore stay declared before updater_.
CSkyloomApp::CSkyloomApp(IAppStore& store, IAccountRuntime* runtime, AppPaths paths)
    : store_(store),
      runtime_(runtime),
      paths_(std::move(paths)),
      productVersion_(TARNHOLD_PRODUCT_VERSION),
      updater_(paths_.iniPath) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);  // the terminal went away: stop as cleanly
  // A signalfd receives only signals that are blocked, so this set has to match the one in
  // blockStopSignals.
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// After run this second ExitInstance finds nothing left to do: stopAll returns at once and the
// lock and record pointers are empty. It does the work when the object goes away without run
// having finished.
CSkyloomApp::~CSkyloomApp() {
  ExitInstance();
  if (signalFd_ >= 0) close(signalFd_);
}

// Call it before the first thread starts. Threads inherit the mask, and a thread that leaves these
// signals unblocked could receive one with its default action, which ends the process without a
// clean stop.
void CSkyloomApp::blockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);  // the terminal went away: stop as cleanly
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a closed pipe or socket then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

int CSkyloomApp::run(const std::vector<std::string>& args) {
  if (InitInstance(args)) {
    messageLoop();
  }
  // Also runs after a failed start, to give back whatever InitInstance had claimed by then. A
  // start-up error code wins over its result, such as 2 for a refused command line.
  int rc = ExitInstance();
  return exitCode_ != 0 ? exitCode_ : rc;
}

void CSkyloomApp::messageBox(const std::string& text) {
  // Standard error and the log always (a desktop user who started the
  // program from a terminal sees it there too); the box when there are
  // windows.
  std::fprintf(stderr, "%s: %s\n", kCaption, text.c_str());
  std::fflush(stderr);
  writeLog(LOG_APP, "CSkyloomApp::messageBox", "%s", text.c_str());
  if (windowFront_) windowFront_->messageBox(text);
}

std::vector<int> CSkyloomApp::waitFds() const {
  return {signalFd_, endpoint_.fd(), front_.waitFd(), controlQueue_.waitFd()};
}

// ---- start-up, first half ----

bool CSkyloomApp::InitInstance(const std::vector<std::string>& args) {
  cmdInfo_ = CSkyloomCommandLineInfo::parse(args);
  if (cmdInfo_.isRefused()) {
    messageBox(kUnknownParameter);
    exitCode_ = 2;
    return false;
  }

  if (!paths::makeDirs(paths_.runtimeDir, 0700) || !ipc::isPrivateFolder(paths_.runtimeDir)) {
    messageBox("The folder " + paths_.runtimeDir +
               " cannot be made or is open to other users; Tarnhold@Disk does not start.");
    exitCode_ = 1;
    return false;
  }
  instanceLock_ = std::make_unique<ipc::InstanceLock>(paths_.runtimeDir + "/TarnholdDisk.instance.lock");
  if (!instanceLock_->tryAcquire()) {
    if (instanceLock_->error() != 0) {
      messageBox("The instance lock " + instanceLock_->path() + " cannot be opened.");
      exitCode_ = 1;
      return false;
    }
    // A live first instance holds the lock: hand the request over and end.
    // One that is ending takes no request any more: this start waits for
    // its end and then is the first instance itself.
    if (handOver()) {
      exitCode_ = 0;
      return false;
    }
    if (!waitForInstanceLock()) {
      exitCode_ = 1;
      return false;
    }
  }
  if (!claimInstance()) {
    messageBox("The single-instance record cannot be created.");
    exitCode_ = 1;
    return false;
  }

  if (cmdInfo_.mKind == kKindStartup && !waitStartup()) return false;  // stopped while waiting

  // The hidden first frame: its front carries the private messages.
  setFrameMessageSink(&front_);
  if (windowFront_) windowFront_->createMainFrame();

  productVersion_ = builtProductVersion();

  // The setup helper's update marker.
  std::string marker = paths_.moduleDir + "TempFileForUpdate";
  if (unlink(marker.c_str()) == 0) {
    writeLog(LOG_APP, "CSkyloomApp::InitInstance", "deleted %s.", marker.c_str());
  }

  config_ = loadConfig(paths_.iniPath, paths_.appDataDir, paths_.iniNamedByUser);
  if (config_.check.fatal) {
    messageBox(config_.check.problems.front());
    exitCode_ = 1;
    return false;
  }
  for (const std::string& problem : config_.check.problems) {
    std::fprintf(stderr, "%s: %s\n", kCaption, problem.c_str());
  }
  setNetworkLimits(readNetworkLimits(config_.ini));

  store_.configure(config_.ini);
  int rc = store_.openDB(config_.useSSL);
  if (rc != 0) {
    std::string reason = store_.openFailureReason();
    messageBox(launchFailure(1000 + rc) + (reason.empty() ? "" : "\n(" + reason + ")"));
    exitCode_ = 1;
    return false;
  }
  storeOpen_ = true;
  // A damaged database was kept aside and replaced: the user must know at
  // once that the accounts are gone and where the unsent files went.
  std::string damage = store_.damageNotice();
  if (!damage.empty()) messageBox(damage);
  return continueStartup();
}

// Needs the instance lock, which keeps two processes from making the record and socket at once. If
// the socket fails, the record stays until ExitInstance removes it.
bool CSkyloomApp::claimInstance() {
  instanceRecord_ = std::make_unique<ipc::InstanceRecord>(kAppName, paths_.runtimeDir);
  if (!instanceRecord_->create()) return false;
  // The socket stands for the first frame's window. It is bound now, before
  // the start-up wait, so that a hand-over during the wait is queued rather
  // than lost.
  return endpoint_.open(ipc::socketPath(paths_.runtimeDir));
}

bool CSkyloomApp::handOver() {
  std::string name = ipc::instanceRecordName(kAppName, paths_.runtimeDir);
  std::string sock = ipc::socketPath(paths_.runtimeDir);
  ipc::WireMessage msg;
  ipc::InstanceRecordData rec;
  // The first instance may hold the lock but not have made its record and
  // socket yet: give it a moment.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool ok = ipc::InstanceRecord::read(name, rec);
    if (ok) {
      rec.window = 0;  // kHandOverTaken once the first instance took it
      if (cmdInfo_.mbShortcutGiven) {
        ipc::InstanceRecord::setArgument(rec, cmdInfo_.mShortcutTarget);
        rec.kind = cmdInfo_.mKind;
        msg.message = Msg::kInstanceOpen;
      } else {
        ipc::InstanceRecord::setArgument(rec, L"");
        rec.kind = 0;
        msg.message = Msg::kInstanceShow;
        // A node or shared-folder switch asks for that kind's new account.
        if (cmdInfo_.mKind == kKindNode || cmdInfo_.mKind == kKindSharedFolder)
          msg.wParam = static_cast<std::uint64_t>(cmdInfo_.mKind);
      }
      ok = ipc::InstanceRecord::write(name, rec) && ipc::postMessage(sock, msg);
    }
    if (ok) {
      if (!handOverTaken(name, sock)) return false;
      std::fprintf(stderr, "%s: Tarnhold@Disk is already running; the request was handed over to it.\n", kCaption);
      return true;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kHandOverWaitMs)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool CSkyloomApp::handOverTaken(const std::string& name, const std::string& sock) {
  // The first instance marks the record when it takes the request; one
  // that began to end meanwhile has closed its socket and never will. A
  // first instance too busy to answer within the wait is trusted to take
  // it later.
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kHandOverTakenWaitMs)) {
    ipc::InstanceRecordData rec;
    if (ipc::InstanceRecord::read(name, rec) && rec.window == ipc::kHandOverTaken) return true;
    if (!ipc::isListening(sock)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool CSkyloomApp::waitForInstanceLock() {
  writeLog(LOG_APP, "CSkyloomApp::InitInstance", "%s", "the running instance takes no request: waiting for its end.");
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kInstanceEndWaitMs)) {
    if (instanceLock_->tryAcquire()) return true;
    if (instanceLock_->error() != 0 || waitForStopSignal(100)) return false;
  }
  std::fprintf(stderr, "%s: another instance is running but does not answer.\n", kCaption);
  return false;
}

// True when a stop signal came within the time. The signal is consumed by the read, so the main
// loop will not see it again and the caller has to end the program itself. Without a signalfd it
// sleeps the full time and returns false.
bool CSkyloomApp::waitForStopSignal(int timeoutMs) {
  if (signalFd_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Worked out anew each round so that an interrupted poll does not lengthen the wait: of 1000
    // ms, a break after 400 leaves 600.
    auto left = timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    if (left <= 0) return false;
    pollfd p{signalFd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r > 0) {
      signalfd_siginfo si;
      if (read(signalFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) return true;
    }
  }
}

bool CSkyloomApp::waitStartup() {
  // Started at log-on: give the desktop and the network time to come up.
  if (waitForStopSignal(kStartupWaitMs)) {
    exitCode_ = 0;
    return false;
  }
  return true;
}

// ---- start-up, second half ----

bool CSkyloomApp::continueStartup() {
  // The transfer monitor (its window, when there is a desktop, shows it).
  store_.startTransferMonitor();

  std::vector<ResultRow> rows;
  if (!store_.getAccountList(-1, rows)) {
    messageBox(launchFailure(1003));
    exitCode_ = 1;
    return false;
  }
  std::string letters;
  bool storageExists = false;
  for (const ResultRow& row : rows) {
    NodeItem item = NodeItem::fromRow(row);
    if (item.driveLetter) letters += item.driveLetter;
    if (item.type == kKindStorage) storageExists = true;
    if (runtime_) runtime_->startWorkers(row);
    accounts_[item.displayName] = std::move(item);
  }
  if (storageExists && runtime_) runtime_->ensurePublicLinkWorker();
  if (!letters.empty() && runtime_) {
    for (char l : letters) runtime_->unmountDrive(l);  // mounts left by an earlier run
    runtime_->mountDrives(letters, cmdInfo_.mKind == kKindStartup);
  }
  writeLog(LOG_APP, "CSkyloomApp::InitInstance", "%zu account(s), drives [%s].", rows.size(),
           letters.c_str());
  // The clean-up pass runs on a thread of its own; started once the drives
  // are mounted, its statements over every record (each under the database
  // mutex) no longer hold the start-up back: a store of 100,000 records
  // mounted 0.17 s later for them.
  store_.runHousekeeping();

  if (cmdInfo_.mbShortcutGiven) {
    if (!openShortcut(cmdInfo_.mShortcutTarget, cmdInfo_.mKind)) {
      stopAll();
      exitCode_ = 1;
      return false;
    }
  } else if (cmdInfo_.mKind != kKindStartup) {
    handleFrameMessage(Msg::kCommand, Msg::kShowAccounts, 0);
    showNewAccountDialog(cmdInfo_.mKind);
  }
  startUpdateCheck(UpdateMode::Automatic);
  return true;
}

// ---- main loop ----

void CSkyloomApp::messageLoop() {
  if (windowFront_) {
    windowFront_->runLoop(*this);
  } else {
    // Asleep until a signal, a message or a request comes: quit() is only
    // called while a message is handled, on this thread.
    while (!quit_ && pumpOnce(-1)) {
    }
  }
  stopAll();
}

bool CSkyloomApp::pumpOnce(int timeoutMs) {
  pollfd p[4] = {{signalFd_, POLLIN, 0},
                 {endpoint_.fd(), POLLIN, 0},
                 {front_.waitFd(), POLLIN, 0},
                 {controlQueue_.waitFd(), POLLIN, 0}};
  int r = poll(p, 4, timeoutMs);
  if (r < 0) return errno == EINTR;
  if (p[0].revents & POLLIN) {
    signalfd_siginfo si;
    if (read(signalFd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
      writeLog(LOG_APP, "CSkyloomApp::messageLoop", "signal %u: shutting down.", si.ssi_signo);
      return false;
    }
  }
  if (p[1].revents & POLLIN) {
    while (auto m = endpoint_.receive(0)) PreTranslateMessage(*m);
  }
  if (p[2].revents & POLLIN) {
    while (auto m = front_.take()) handleFrameMessage(m->message, m->wParam, m->lParam);
  }
  if (p[3].revents & POLLIN) {
    while (auto request = controlQueue_.take()) {
      std::string answer = controlHandler_ ? controlHandler_(*this, request->text)
                                           : R"({"ok":false,"message":"The request is not understood."})";
      controlQueue_.answer(*request, std::move(answer));
    }
  }
  return true;
}

int CSkyloomApp::ExitInstance() {
  if (storeOpen_) stopAll();
  setFrameMessageSink(nullptr);
  endpoint_.close();
  if (instanceRecord_) instanceRecord_->remove();
  instanceRecord_.reset();
  // Released last. Once the lock is free, another instance may create its record and socket under
  // the same names, and a later clean-up here would remove those.
  if (instanceLock_) instanceLock_->release();
  instanceLock_.reset();
  return 0;
}

bool CSkyloomApp::PreTranslateMessage(ipc::ReceivedMessage& received) {
  const ipc::WireMessage& m = received.msg;
  switch (m.message) {
    case Msg::kInstanceShow:
      ipc::InstanceRecord::markTaken(ipc::instanceRecordName(kAppName, paths_.runtimeDir));
      handleFrameMessage(Msg::kCommand, Msg::kShowAccounts, 0);
      showNewAccountDialog(static_cast<int>(m.wParam));
      return true;
    case Msg::kInstanceOpen:
      ipc::InstanceRecord::markTaken(ipc::instanceRecordName(kAppName, paths_.runtimeDir));
      onInstanceOpen();
      return true;
    default:
      break;
  }
  if (m.message == ipc::kControlRequestMessage) {
    // Read off the main loop; the main loop runs it once it is complete.
    controlQueue_.accept(received);
    return true;
  }
  handleFrameMessage(m.message, m.wParam, m.lParam);
  return true;
}

// With a window front the message is passed on whole; the switch below serves only runs without
// windows.
void CSkyloomApp::handleFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
  if (windowFront_) {
    // The main frame's windows handle every private message.
    windowFront_->postFrameMessage(message, wParam, lParam);
    return;
  }
  switch (message) {
    case Msg::kCommand:
      if (wParam == Msg::kShowAccounts) {
        writeLog(LOG_APP, "CMainFrame::OnShowAccountList",
                 "the account list has no window on a desktop-less run (%zu account(s)).", accounts_.size());
      } else {
        writeLog(LOG_APP, "CMainFrame::OnCommand", "command %llu needs a window; not run on a desktop-less run.",
                 static_cast<unsigned long long>(wParam));
      }
      return;
    // wParam brings the low half and lParam the high one: 5 and 1 give 4294967296 + 5 =
    // 4294967301. The mask keeps stray upper bits of wParam out of the high half.
    case Msg::kUploadFailed: {
      // The record id comes in two 32-bit halves.
      FileInfoId record = static_cast<FileInfoId>((wParam & 0xffffffffu) |
                                                  (static_cast<std::uint64_t>(lParam) << 32));
      messageBox(uploadFailureText(record));
      return;
    }
    case Msg::kAccountProblem: {
      const NodeItem* item = findAccountById(static_cast<AccountId>(wParam));
      if (!item) return;  // an account that is gone: nothing to say
      // A balloon's title is the node name; on a terminal the line already
      // starts with the caption, and a storage account's node name is that
      // caption again, so the account is named by its display name and drive.
      messageBox(toUtf8(item->displayName) + " (" + std::string(1, item->driveLetter) + ":): " +
                 CHeadlessFront::workerErrorText(lParam));
      // Kind 0 is the authentication failure; other kinds leave the workers running. The letter 0
      // makes stopAccount skip the unmount. As this runs in the message loop and not on the worker
      // that posted, that worker can be joined.
      if (lParam == 0) stopAccount(item->accountInfoId, 0);  // the drive stays mounted
      return;
    }
    case Msg::kTransferActivity:
      writeLog(LOG_APP, "CMainFrame::OnActivity", "account %llu, notice %lld.",
               static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
      return;
    default:
      writeLog(LOG_APP, "CMainFrame::WindowProc",
               "message %u (%llu, %lld) needs a window; not shown on a desktop-less run.", message,
               static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
      return;
  }
}

// Leaves out what the store cannot tell. With no known path and no error folder, record 7 gives "A
// file (record 7) could not be uploaded. Please try again."
std::string CSkyloomApp::uploadFailureText(FileInfoId record) {
  std::wstring path;
  std::string file = store_.getFilePath(record, path) ? "The file " + toUtf8(path)
                                                       : "A file (record " + std::to_string(record) + ")";
  std::string dir = store_.errorFilesDir();
  std::string kept = dir.empty() ? "" : " Its content was moved to the error files folder " + dir + ".";
  return file + " could not be uploaded." + kept + " Please try again.";
}

// ---- the open request and shortcuts ----

void CSkyloomApp::showNewAccountDialog(int kind) {
  if (kind == kKindNode) handleFrameMessage(Msg::kCommand, Msg::kAddNodeAccount, 0);
  if (kind == kKindSharedFolder) handleFrameMessage(Msg::kCommand, Msg::kAddSharedFolderAccount, 0);
}

void CSkyloomApp::onInstanceOpen() {
  ipc::InstanceRecordData rec;
  std::wstring target;
  int kind = 0;
  if (ipc::InstanceRecord::read(ipc::instanceRecordName(kAppName, paths_.runtimeDir), rec)) {
    target = ipc::InstanceRecord::argument(rec);
    kind = rec.kind;
  }
  // An unreadable record also ends here, as target is then still empty.
  if (target.empty()) {
    messageBox(kNodeNotFound);
    return;
  }
  openShortcut(target, kind);
}

// Finds the account by kind and by the name before the first colon, then opens its drive root; the
// path after the colon is not used. False makes start-up fail, while a running instance that got
// the request only shows the message.
bool CSkyloomApp::openShortcut(const std::wstring& target, int kind) {
  size_t colon = target.find(L':');
  // Without a colon, or with one in first place, the name is empty and matches no account.
  std::wstring name = colon == std::wstring::npos ? std::wstring() : target.substr(0, colon);
  const NodeItem* found = nullptr;
  if (!name.empty()) {
    for (const auto& [display, item] : accounts_) {
      if (item.type != kind) continue;
      // Storage accounts are matched by account name, the other kinds by node name.
      const std::wstring& itemName = kind == kKindStorage ? item.accountName : item.nodeName;
      if (itemName == name) {
        found = &item;
        break;
      }
    }
  }
  if (!found) {
    messageBox(kNodeNotFound);
    return false;
  }
  openDriveRoot(found->driveLetter);
  return true;
}

void CSkyloomApp::openDriveRoot(char letter) {
  // Without a runtime there is no mount folder, so the letter itself is shown, such as "K:\".
  std::string root = runtime_ ? runtime_->mountPoint(letter) : std::string(1, letter) + ":\\";
  if (shell::openWithDesktop(root)) {
    writeLog(LOG_APP, "CSkyloomApp::openDriveRoot", "opened %s.", root.c_str());
  } else {
    std::fprintf(stderr, "%s: drive %c is at %s\n", kCaption, letter, root.c_str());
    writeLog(LOG_APP, "CSkyloomApp::openDriveRoot", "no desktop to open %s.", root.c_str());
  }
}

// Searches every entry because the map is keyed by display name. The pointer is good only until
// that entry is erased.
const NodeItem* CSkyloomApp::findAccountById(AccountId id) const {
  for (const auto& [display, item] : accounts_) {
    if (item.accountInfoId == id) return &item;
  }
  return nullptr;
}

// ---- account runtime ----

bool CSkyloomApp::startAccount(AccountId accountId, bool mount) {
  std::vector<ResultRow> rows;
  // An unknown account returns here, before anything has been started or changed.
  if (!store_.getAccountList(accountId, rows) || rows.empty()) return false;
  const ResultRow& row = rows.front();
  if (runtime_) {
    runtime_->startWorkers(row);
    if (std::atoi(col(row, "type").c_str()) == kKindStorage) runtime_->ensurePublicLinkWorker();
  }
  NodeItem item = NodeItem::fromRow(row);
  // Removed by id, not by name: after a renaming, the old display name would otherwise remain as a
  // second entry for the account.
  removeAccountItem(accountId);
  char letter = item.driveLetter;
  accounts_[item.displayName] = std::move(item);
  // Mounted last, when the workers and the list entry are in place.
  if (mount && letter && runtime_) runtime_->mountDrives(std::string(1, letter), false);
  return true;
}

// Takes the drive away before the workers, so no new file requests arrive while they stop. The
// entry in accounts_ stays; removeAccountItem is the step that drops it.
void CSkyloomApp::stopAccount(AccountId accountId, char driveLetter) {
  if (!runtime_) return;
  if (driveLetter != 0) runtime_->unmountDrive(driveLetter);
  runtime_->stopWorkers(accountId);
}

// Rereads one account after a change. The old entry goes first and stays gone when the store has
// no such row or cannot be read.
void CSkyloomApp::refreshAccountItem(AccountId accountId) {
  std::vector<ResultRow> rows;
  removeAccountItem(accountId);
  if (store_.getAccountList(accountId, rows) && !rows.empty()) {
    NodeItem item = NodeItem::fromRow(rows.front());
    accounts_[item.displayName] = std::move(item);
  }
}

void CSkyloomApp::removeAccountItem(AccountId accountId) {
  for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
    if (it->second.accountInfoId == accountId) {
      accounts_.erase(it);
      // Leaves at once, since the erase has made the iterator invalid.
      return;
    }
  }
}

void CSkyloomApp::stopAll() {
  if (shutDown_) return;
  shutDown_ = true;
  // An ending instance takes no hand-over: a start from now on waits for
  // its end instead of handing its request to a program about to exit.
  endpoint_.close();
  if (windowFront_) windowFront_->removeTrayIcon();
  if (runtime_) {
    for (const auto& [display, item] : accounts_) {
      if (item.driveLetter) runtime_->unmountDrive(item.driveLetter);
    }
  }
  updater_.stop();
  if (storeOpen_) store_.closeDB();
  if (runtime_) runtime_->stopAllWorkers();
  store_.stopTransferMonitor();
  setFrameMessageSink(nullptr);
  writeLog(LOG_APP, "CSkyloomApp::stopAll", "%s", "done.");
}

}  // namespace tarnhold
