// The client side of the end-to-end tests, as its own process: the store,
// one mounted drive and the running workers of one storage account, exactly
// as the account runtime puts them together. The tests start it, kill it
// (also with SIGKILL) and start it again on the same data.
//
//   tarnhold_e2e_client --app-data DIR --mount-root DIR --host 127.0.0.1:PORT
//                       --notify URL --user NAME --letter K
// The password comes in the environment (TARNHOLD_E2E_PASSWORD), never on
// the command line; TARNHOLD_E2E_NO_NOTIFY leaves the change-notification
// worker out, TARNHOLD_E2E_NO_FRAME the frame-message front, and
// TARNHOLD_E2E_LISTING_POLL asks for a root listing every second,
// TARNHOLD_E2E_CACHE_LIMIT_MB gives the cache eviction that limit,
// TARNHOLD_E2E_LOG_MASK chooses the logged categories (default all),
// TARNHOLD_E2E_READ_FAULT names a file: while it exists, an upload's reads
// of its local file fail with EIO (a disk failing for a while); the
// configuration file's [DriveInfo] AttrTimeoutSeconds sets the drive's. Standard output: "READY <mount point>" once served, and
// one "MSG <message> <wParam> <lParam>" line per frame message.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>

#include "common/FrameMessages.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "transport/LocalReadFault.h"
#include "transport/NetworkLimits.h"
#include "drive/CSLDokanCom.h"
#include "drive/testing/DriveHarness.h"
#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"
#include "sync/live/AccountWorkers.h"

using namespace tarnhold;

namespace {

class StdoutSink : public IFrameMessageSink {
 public:
  void postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) override {
    std::lock_guard<std::mutex> lock(mLock);
    std::printf("MSG %u %llu %lld\n", message, static_cast<unsigned long long>(wParam),
                static_cast<long long>(lParam));
    std::fflush(stdout);
  }

 private:
  std::mutex mLock;
};

std::string gReadFaultFlag;

int readFaultWhileFlagged(const char*) { return ::access(gReadFaultFlag.c_str(), F_OK) == 0 ? EIO : 0; }
// Logs how long one step of the stop took, so that the log of a slow stop
// says which step it was.
class StopStep {
 public:
  explicit StopStep(const char* what) : mWhat(what), mStart(std::chrono::steady_clock::now()) {}
  ~StopStep() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mStart);
    writeLog(LOG_APP, "tarnhold_e2e_client::stop", "%s in %lld ms.", mWhat, static_cast<long long>(ms.count()));
  }

 private:
  const char* mWhat;
  std::chrono::steady_clock::time_point mStart;
};

int fail(const char* what) {
  std::fprintf(stderr, "tarnhold_e2e_client: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string appData, mountRoot, host, notify, user, letterText;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--app-data") appData = v;
    else if (a == "--mount-root") mountRoot = v;
    else if (a == "--host") host = v;
    else if (a == "--notify") notify = v;
    else if (a == "--user") user = v;
    else if (a == "--letter") letterText = v;
    else return fail("unknown argument");
  }
  const char* password = std::getenv("TARNHOLD_E2E_PASSWORD");
  if (appData.empty() || mountRoot.empty() || host.empty() || user.empty() || letterText.size() != 1 || !password)
    return fail("missing argument");
  const wchar_t letter = static_cast<wchar_t>(letterText[0]);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The request limits and the upload pause of the configuration file, as
  // the program reads them (tests shorten them).
  std::string uploadPause;
  int attrTimeoutSeconds = -1;  // the drive's default
  if (const char* iniPath = std::getenv("TARNHOLD_INI")) {
    IniFile ini;
    if (ini.load(iniPath)) {
      setNetworkLimits(readNetworkLimits(ini));
      uploadPause = ini.getString("ClientInfo", "UploadPauseMs", "");
      attrTimeoutSeconds = ini.getInt("DriveInfo", "AttrTimeoutSeconds", -1);
    }
  }
  setLogFile(appData + "/TarnholdDisk.log");
  // The tests read the whole log back (and a failed run is read by a
  // person): it is never rotated here.
  setLogRotation(0, 0);
  const char* mask = std::getenv("TARNHOLD_E2E_LOG_MASK");
  setLogMask(mask ? static_cast<std::uint32_t>(std::strtoul(mask, nullptr, 0)) : 0xffffffffu);
  // Without a main frame the store repeats the idle refresh of the roots
  // every second: that is the listing path the measurements compare with.
  StdoutSink sink;
  const bool withFrame = std::getenv("TARNHOLD_E2E_NO_FRAME") == nullptr;
  if (withFrame) setFrameMessageSink(&sink);

  if (const char* flag = std::getenv("TARNHOLD_E2E_READ_FAULT")) {
    gReadFaultFlag = flag;
    setLocalReadFaultForTesting(readFaultWhileFlagged);
  }

  CSQLiteCom store(appData);
  StoreServerSettings settings;
  settings.storageWebdavHost = host;
  settings.notifyUrl = notify;
  store.setServerSettings(settings);
  if (store.openDB(false) != 0) return fail("the store cannot be opened");

  ResultRows rows;
  if (!store.getAccountList(-1, rows)) return fail("getAccountList failed");
  AccountId id = 0;
  if (rows.empty()) {
    if (store.addAccount(user, password, kKindStorage, "SL001", "Tarnhold@Disk", "zovoda/webdav", L"Tarnhold@Disk", 9,
                         letter, id) != 0)
      return fail("addAccount failed");
  } else {
    id = static_cast<AccountId>(std::stol(rows.front()["account_info_id"]));
  }
  rows.clear();
  if (!store.getAccountList(id, rows) || rows.empty()) return fail("the account is missing");

  int rc = 0;
  {
    CAccountWorkers workers(store, rows.front(), std::getenv("TARNHOLD_E2E_NO_NOTIFY") == nullptr);
    workers.setUploadPauseMs(CUploadThread::pauseMsFromSetting(uploadPause));
    workers.start();
    // The listing path without notification: an idle account without a
    // main window asks for a listing of its roots every second.
    std::atomic<bool> polling{std::getenv("TARNHOLD_E2E_LISTING_POLL") != nullptr};
    std::thread poller([&] {
      while (polling.load()) {
        store.setAccountPropFindRecode(id);
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    // As in the program, the cache's keeper always runs (without a limit
    // unless one is asked for): it also frees what removed files left.
    CCacheEviction eviction(store);
    if (const char* limit = std::getenv("TARNHOLD_E2E_CACHE_LIMIT_MB"))
      eviction.setLimitBytes(std::strtoull(limit, nullptr, 10) * CCacheEviction::kMiB);
    eviction.start();
    DriveHarness drive;
    if (!drive.start(letter, store, mountRoot, 120, [&](CSLDokanCom& dokan) {
          dokan.setListingWaitMs(listingWaitMsOf(networkLimits()));
          if (attrTimeoutSeconds >= 0) dokan.setAttrTimeoutSeconds(attrTimeoutSeconds);
        })) {
      std::fprintf(stderr, "tarnhold_e2e_client: mount failed: %s\n", drive.error().c_str());
      rc = 1;
    } else {
      std::printf("READY %s\n", drive.mountPoint().c_str());
      std::fflush(stdout);
      int sig = 0;
      sigwait(&set, &sig);
      StopStep step("the drive unmounted");
      drive.stop();
    }
    polling = false;
    poller.join();
    {
      StopStep step("the cache eviction stopped");
      eviction.stop();
    }
    {
      StopStep step("the store closed");
      store.closeDB();
    }
    StopStep step("the workers stopped");
    workers.stop();
  }
  setFrameMessageSink(nullptr);
  return rc;
}
