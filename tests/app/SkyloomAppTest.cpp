// The application object with a store and a runtime of the test's own: the
// start-up failures and their codes, the hand-over between two instances,
// the order of start-up and shutdown.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/SkyloomApp.h"
#include "common/Log.h"

using namespace tarnhold;
namespace fs = std::filesystem;

namespace {

// Notes the start-up and shutdown calls in order and answers from fields the test sets beforehand.
// Account listings and path lookups are not noted, so an expected call list does not depend on how
// often the application reads.
class FakeStore : public IAppStore {
 public:
  void configure(const IniFile&) override { calls.push_back("configure"); }
  int openDB(bool useSSL) override {
    // Notes the flag as well, so a test can see that the ini's UseSSL reached the store.
    calls.push_back(useSSL ? "openDB(ssl)" : "openDB(plain)");
    return openResult;
  }
  void closeDB() override { calls.push_back("closeDB"); }
  void runHousekeeping() override { calls.push_back("housekeeping"); }
  void startTransferMonitor() override { calls.push_back("monitor"); }
  void stopTransferMonitor() override { calls.push_back("monitor stop"); }
  bool getAccountList(AccountId id, std::vector<ResultRow>& rows) override {
    if (!listOk) return false;
    for (const auto& r : accounts) {
      // An id of -1 selects every account; any other id is compared as text, because row values
      // are strings.
      if (id == -1 || r.at("account_info_id") == std::to_string(id)) rows.push_back(r);
    }
    return true;
  }
  bool getFilePath(FileInfoId id, std::wstring& path) override {
    // Only this one record has a path; any other makes the application word its message without
    // one.
    if (id != knownRecord) return false;
    path = L"H:\\docs\\report.odt";
    return true;
  }
  std::string errorFilesDir() const override { return "/home/u/Documents/TarnholdDisk/ErrorFiles/"; }
  FileInfoId knownRecord = 0x100000005;  // past 32 bits: both halves count
  int openResult = 0;
  bool listOk = true;
  std::vector<ResultRow> accounts;
  std::vector<std::string> calls;
};

// Records what the application asks of the workers and drives, in order.
class FakeRuntime : public IAccountRuntime {
 public:
  // The list belongs to the test, which can clear it between phases and still read it after the
  // application is gone. It must outlive the runtime.
  explicit FakeRuntime(std::vector<std::string>& log) : log_(log) {}
  void startWorkers(const ResultRow& a) override { log_.push_back("start " + a.at("account_info_id")); }
  void ensurePublicLinkWorker() override { log_.push_back("publiclink"); }
  void stopWorkers(AccountId id) override { log_.push_back("stop " + std::to_string(id)); }
  void stopAllWorkers() override { log_.push_back("stopall"); }
  // All letters arrive in one call, so two drives give the single entry "mount HK".
  void mountDrives(const std::string& l, bool logon) override {
    log_.push_back("mount " + l + (logon ? " logon" : ""));
  }
  void unmountDrive(char l) override { log_.push_back(std::string("unmount ") + l); }
  std::string mountPoint(char l) const override { return "/mnt/td/" + std::string(1, l); }

 private:
  std::vector<std::string>& log_;
};

// Builds a row as the store would return it, with all values as text. Only type 3 gets a node_name
// that differs from the account name. The types line up with the command-line kinds, so /zovoda
// (kind 3) looks for type 3.
ResultRow account(int id, int type, const std::string& name, char letter) {
  return {{"account_info_id", std::to_string(id)}, {"type", std::to_string(type)},
          {"account_name", name}, {"node_name", type == 3 ? "Tarnhold@Disk" : name},
          {"display_name", "Disk " + std::to_string(id)}, {"password", "s3cret"},
          {"root_dir", ""}, {"device_type", "9"}, {"drive_letter", std::string(1, letter)}};
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnhold-app-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    // Without windows the messages go to stderr, where the tests capture and compare them.
    setenv("TARNHOLD_HEADLESS", "1", 1);
    paths_.moduleDir = dir_ + "/bin/";
    paths_.iniPath = dir_ + "/TarnholdDisk.ini";
    paths_.appDataDir = dir_ + "/data";
    // The socket through which instances find each other lies in this directory, so a private one
    // keeps the tests apart from a program already running on the machine.
    paths_.runtimeDir = dir_ + "/run/TarnholdDisk";
    fs::create_directories(paths_.moduleDir);
    // A complete file: the application names what a file lacks on stderr.
    std::ofstream(paths_.iniPath) << "[LogInfo]\nDebugLogMask=0x1\nLogOutput=yes\n"
                                  << "[ServerInfo]\nStorageWebdavHost=127.0.0.1:9\nNotifyUrl=http://127.0.0.1:9/\n"
                                  << "NodeWebdavUrl=http://127.0.0.1:9/\nSharedFolderWebdavUrl=http://127.0.0.1:9/\n"
                                  << "[ServiceInfo]\nNodeLookupUrl=http://127.0.0.1:9/x\n";
  }
  void TearDown() override {
    setLogFile("");
    setLogMask(0);
    fs::remove_all(dir_);
  }
  // Two applications built from the same paths_ share this log; tests that start a second instance
  // read the lines of both.
  std::string log() {
    std::ifstream in(paths_.appDataDir + "/TarnholdDisk.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Pumps the first instance's loop until nothing more comes.
  static void pump(CSkyloomApp& app) {
    // Runs a fixed five rounds with a limit of 50 each, so it returns even when no message comes
    // and still handles one that was posted during an earlier round.
    for (int i = 0; i < 5; ++i) app.pumpOnce(50);
  }
  std::string dir_;
  AppPaths paths_;
};

}  // namespace

// The shown code is 1000 plus the result of openDB, here 1000 + 2.
TEST_F(AppTest, StoreFailureShowsItsCodePlus1000AndEnds) {
  FakeStore store;
  store.openResult = 2;
  // The runtime may be null: no workers or drives are started then, and only the store calls
  // remain to be checked.
  CSkyloomApp app(store, nullptr, paths_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance({}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Tarnhold@Disk: Failed to launch Tarnhold@Disk. code:1002\n"), std::string::npos);
  EXPECT_NE(app.exitCode(), 0);
  EXPECT_NE(log().find("Failed to launch Tarnhold@Disk. code:1002"), std::string::npos);
}

// openDB succeeds here with result 0, so 1003 can only stem from the failed listing.
TEST_F(AppTest, AccountListingFailureShowsCode1003) {
  FakeStore store;
  store.listOk = false;
  CSkyloomApp app(store, nullptr, paths_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance({}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("code:1003"), std::string::npos);
  EXPECT_NE(app.exitCode(), 0);
}

// The second kind switch makes the command line invalid. The refusal has to come before the store
// is opened and before the instance socket is created, hence the checks for no store calls and no
// socket file.
TEST_F(AppTest, UnknownParameterEndsBeforeAnythingIsOpened) {
  FakeStore store;
  CSkyloomApp app(store, nullptr, paths_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance({"/zovoda", "/thdnode"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tarnhold@Disk: Unknown command-line parameter!\n");
  EXPECT_TRUE(store.calls.empty());
  EXPECT_NE(app.exitCode(), 0);
  EXPECT_FALSE(fs::exists(paths_.runtimeDir + "/SkyloomClass.sock"));
}

TEST_F(AppTest, StartUpRemovesTheUpdateMarkerAndConfiguresTheStore) {
  std::ofstream(paths_.moduleDir + "TempFileForUpdate") << "x";
  // Appends to the file SetUp wrote, which has no UseSSL of its own; "openDB(plain)" below then
  // proves that the value was read and passed on.
  std::ofstream(paths_.iniPath, std::ios::app) << "[ClientInfo]\nUseSSL=no\n";
  FakeStore store;
  CSkyloomApp app(store, nullptr, paths_);
  ASSERT_TRUE(app.InitInstance({}));
  EXPECT_FALSE(fs::exists(paths_.moduleDir + "TempFileForUpdate"));
  // The clean-up pass starts after the accounts and their drives.
  std::vector<std::string> want{"configure", "openDB(plain)", "monitor", "housekeeping"};
  EXPECT_EQ(store.calls, want);
  EXPECT_NE(log().find("CSkyloomApp::loadConfig(): \n"), std::string::npos);
  // Only the owner may enter the directory that holds the hand-over socket.
  EXPECT_EQ(fs::status(paths_.runtimeDir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AppTest, SecondStartHandsOverAndTheFirstShowsItsAccountList) {
  FakeStore store;
  CSkyloomApp first(store, nullptr, paths_);
  ASSERT_TRUE(first.InitInstance({}));
  FakeStore store2;
  CSkyloomApp second(store2, nullptr, paths_);
  // false together with exit code 0 means that the start was handed over: the process should end,
  // but nothing failed.
  EXPECT_FALSE(second.InitInstance({}));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(store2.calls.empty());  // the second never opens the store
  // Remembers the last occurrence so far. The hand-over is handled only when the first instance
  // pumps its loop, and a later position, or a first one in place of npos, shows that it was.
  size_t before = log().rfind("OnShowAccountList");
  pump(first);
  EXPECT_NE(log().rfind("OnShowAccountList"), before);
}

TEST_F(AppTest, SecondStartWithShortcutOpensTheDriveInTheFirst) {
  FakeStore store;
  // Both accounts carry the same name and differ in type, so the name alone cannot decide: /zovoda
  // must pick the first, on drive K.
  store.accounts = {account(1, 3, "kumi@example.com", 'K'), account(2, 1, "kumi@example.com", 'L')};
  std::vector<std::string> calls;
  FakeRuntime runtime(calls);
  CSkyloomApp first(store, &runtime, paths_);
  ASSERT_TRUE(first.InitInstance({}));

  FakeStore store2;
  CSkyloomApp second(store2, nullptr, paths_);
  EXPECT_FALSE(second.InitInstance({"/zovoda", "/shortcut", "kumi@example.com:\\docs"}));
  EXPECT_EQ(second.exitCode(), 0);
  testing::internal::CaptureStderr();
  // The second instance only passes the request on; the answer is printed by the first while it
  // pumps, so the capture surrounds this call.
  pump(first);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("drive K is at /mnt/td/K"), std::string::npos) << err;

  CSkyloomApp third(store2, nullptr, paths_);
  // /shfolder is kind 2 and neither account has type 2, so the search fails although the name
  // exists.
  EXPECT_FALSE(third.InitInstance({"/shfolder", "/shortcut", "kumi@example.com:\\docs"}));
  testing::internal::CaptureStderr();
  pump(first);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tarnhold@Disk: Specified node was not found!\n");
}

TEST_F(AppTest, StartUpAndShutdownRunInOrder) {
  FakeStore store;
  store.accounts = {account(1, 3, "a@example.com", 'H'), account(2, 1, "node1", 'K')};
  std::vector<std::string> calls;
  FakeRuntime runtime(calls);
  {
    // The inner block ends the application's life before the last check, so calls made by its
    // destructor would be counted there.
    CSkyloomApp app(store, &runtime, paths_);
    ASSERT_TRUE(app.InitInstance({}));
    // Workers start before any drive is mounted. Each letter is unmounted first, so that a mount
    // left from an earlier run would not be in the way.
    std::vector<std::string> want{"start 1", "start 2", "publiclink", "unmount H", "unmount K", "mount HK"};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(app.accounts().size(), 2u);
    calls.clear();
    app.stopAll();
    app.stopAll();  // runs once
    // Drives go before the workers, so no file access can come in through a drive whose workers
    // have already ended.
    want = {"unmount H", "unmount K", "stopall"};
    EXPECT_EQ(calls, want);
    // Start-up alone leaves more than two entries, so the subtraction stays in range. The database
    // is closed before the transfer monitor stops.
    std::vector<std::string> tail(store.calls.end() - 2, store.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"closeDB", "monitor stop"}));
  }
  EXPECT_EQ(calls.size(), 3u);  // the destructor does not shut down twice
}

// The target is looked up only after workers and drives are running, so a failure at this point
// must undo them within InitInstance.
TEST_F(AppTest, ShortcutOfAMissingAccountAtStartUpEndsWithDrivesUnmounted) {
  FakeStore store;
  store.accounts = {account(1, 3, "a@example.com", 'H')};
  std::vector<std::string> calls;
  FakeRuntime runtime(calls);
  CSkyloomApp app(store, &runtime, paths_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance({"/zovoda", "/shortcut", "b@example.com:\\"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tarnhold@Disk: Specified node was not found!\n");
  EXPECT_NE(app.exitCode(), 0);
  // An ASSERT, because the next lines index from the end and would read out of bounds on a shorter
  // list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2], "unmount H");
  EXPECT_EQ(calls.back(), "stopall");
  // Gives up the role of first instance. Otherwise the next application would hand its request
  // over and print nothing itself.
  app.ExitInstance();
  // A target without a name before its colon is not found either.
  CSkyloomApp again(store, &runtime, paths_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(again.InitInstance({"/zovoda", "/shortcut", ":\\"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tarnhold@Disk: Specified node was not found!\n");
}

TEST_F(AppTest, LoginRefusalStopsTheAccountButKeepsItsDrive) {
  FakeStore store;
  store.accounts = {account(7, 3, "a@example.com", 'H')};
  std::vector<std::string> calls;
  FakeRuntime runtime(calls);
  CSkyloomApp app(store, &runtime, paths_);
  ASSERT_TRUE(app.InitInstance({}));
  calls.clear();
  testing::internal::CaptureStderr();
  // Posting only queues the message; it takes effect in pump(). The first argument is the account
  // id, and the text is built from that account's display name and letter.
  postToMainFrame(Msg::kAccountProblem, 7, 0);
  postToMainFrame(Msg::kAccountProblem, 99, 0);  // no such account: nothing
  pump(app);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Tarnhold@Disk: Disk 7 (H:): Authentication Failure, Please check your Tarnhold node "
                 "configuration.\n");
  // No "unmount H" may appear: the drive stays although its workers are stopped.
  std::vector<std::string> want{"stop 7"};
  EXPECT_EQ(calls, want);
  app.stopAccount(7, 0);
  EXPECT_EQ(calls.back(), "stop 7");  // letter 0: nothing unmounted
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(AppTest, AFileThatCouldNotBeUploadedIsNamedWithWhereItsContentWent) {
  FakeStore store;
  CSkyloomApp app(store, nullptr, paths_);
  ASSERT_TRUE(app.InitInstance({}));
  testing::internal::CaptureStderr();
  // The record id travels in two 32-bit halves, low then high: 5 and 1 give 0x100000005, the
  // record the store knows. If the high half were lost, the lookup of 5 would fail and the message
  // would name a record number in place of the path.
  postToMainFrame(Msg::kUploadFailed, 5, 1);
  postToMainFrame(Msg::kUploadFailed, 6, 0);  // a record that is gone
  pump(app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tarnhold@Disk: The file H:\\docs\\report.odt could not be uploaded. Its content was moved to the error "
            "files folder /home/u/Documents/TarnholdDisk/ErrorFiles/. Please try again.\n"
            "Tarnhold@Disk: A file (record 6) could not be uploaded. Its content was moved to the error files folder "
            "/home/u/Documents/TarnholdDisk/ErrorFiles/. Please try again.\n");
}

// Four threads post 2000 messages each, 8000 in all. wParam carries the thread and lParam its
// running number, so the order can be checked per thread while the threads interleave freely.
TEST(HeadlessFront, MessagesFromManyThreadsAllArriveInOrderPerThread) {
  CHeadlessFront front;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&front, t] {
      for (int i = 0; i < kEach; ++i) front.postFrameMessage(32869, static_cast<std::uint64_t>(t), i);
    });
  }
  // The number expected next from each thread; a lost, doubled or swapped message breaks the
  // comparison.
  std::vector<std::int64_t> next(kThreads, 0);
  int got = 0;
  while (got < kThreads * kEach) {
    pollfd p{front.waitFd(), POLLIN, 0};
    // The time limit of 2000 ms turns a missed wake-up into a failed test instead of a hang.
    ASSERT_GT(poll(&p, 1, 2000), 0) << "woken for every batch";
    // Takes until the queue is empty, since one wake-up may stand for several messages.
    while (auto m = front.take()) {
      ASSERT_EQ(m->lParam, next[m->wParam]++);
      ++got;
    }
  }
  for (auto& t : posters) t.join();
  // With all posters joined nothing more can arrive, so anything left here would be a surplus
  // message.
  EXPECT_FALSE(front.take());
}
