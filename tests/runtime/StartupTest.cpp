// The program as a user starts it: headless start-up against a fresh data
// folder, the hand-over to a running instance, a killed first instance, the
// start-up wait, the start-up failures and the modes of what it writes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/runtime/Harness.h"

using namespace tarnhold::testing;

namespace {

const std::string kApp = std::string(TARNHOLD_BIN_DIR) + "/TarnholdDisk";
const std::string kCtl = std::string(TARNHOLD_BIN_DIR) + "/tarnholdctl";

unsigned modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFF;
}

int tableCount(const std::string& db) {
  auto r = query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table';");
  return r.empty() ? -1 : std::atoi(r[0][0].c_str());
}

// Up and running: the socket is bound and the store is open.
bool ready(Sandbox& box) {
  return waitFor([&] { return std::filesystem::exists(box.socketPath()) && tableCount(box.dbPath()) == 7; }, 10000);
}

}  // namespace

TEST(Startup, FreshStartCreatesTheStoreHandsOverAndStopsOnSigterm) {
  Sandbox box;
  box.writeIni("[LogInfo]\nDebugLogMask=0x1\nLogOutput=yes\n");
  Child& first = box.start({kApp});
  ASSERT_TRUE(ready(box)) << first.err();
  EXPECT_TRUE(first.running());

  auto version = query(box.dbPath(), "SELECT local_db_version FROM client_info;");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0][0], "3");
  auto servers = query(box.dbPath(), "SELECT type, webdav_url FROM server_info_master ORDER BY type;");
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[2][0], "3");
  EXPECT_EQ(servers[2][1].rfind("https://", 0), 0u) << servers[2][1];

  // A second start hands over at once and exits 0.
  auto t0 = std::chrono::steady_clock::now();
  std::string err;
  EXPECT_EQ(box.run({kApp}, nullptr, &err), 0) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_NE(err.find("Tarnhold@Disk is already running; the request was handed over to it."), std::string::npos)
      << err;
  std::string log = box.appData() + "/TarnholdDisk.log";
  EXPECT_TRUE(waitFor(
      [&] {
        std::string text = readFile(log);
        size_t first = text.find("OnShowAccountList");
        return first != std::string::npos && text.find("OnShowAccountList", first + 1) != std::string::npos;
      },
      3000))
      << readFile(log);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(10000), 0) << first.err();
  EXPECT_FALSE(std::filesystem::exists(box.socketPath()));

  // Folders 0700, files 0600.
  EXPECT_EQ(modeOf(box.appData()), 0700u);
  EXPECT_EQ(modeOf(box.appData() + "/localDB"), 0700u);
  EXPECT_EQ(modeOf(box.appData() + "/cache"), 0700u);
  EXPECT_EQ(modeOf(box.runtimeDir()), 0700u);
  EXPECT_EQ(modeOf(box.dbPath()), 0600u);
  EXPECT_EQ(modeOf(log), 0600u);
  EXPECT_EQ(modeOf(box.runtimeDir() + "/TarnholdDisk.instance.lock"), 0600u);

  // The next opening writes the storage URL by the current UseSSL.
  box.writeIni("[ClientInfo]\nUseSSL=FALSE\n");
  Child& again = box.start({kApp});
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(box.socketPath()); }, 10000));
  EXPECT_TRUE(waitFor(
      [&] {
        auto rows = query(box.dbPath(), "SELECT webdav_url FROM server_info_master WHERE type = 3;");
        return !rows.empty() && rows[0][0].rfind("http://", 0) == 0;
      },
      5000));
  again.signal(SIGINT);
  EXPECT_EQ(again.wait(10000), 0);
}

TEST(Startup, KilledFirstInstanceDoesNotKeepTheNextStartOut) {
  Sandbox box;
  Child& first = box.start({kApp});
  ASSERT_TRUE(ready(box)) << first.err();
  first.kill(SIGKILL);
  // Its socket file and record stay behind; the lock does not.
  EXPECT_TRUE(std::filesystem::exists(box.socketPath()));
  Child& next = box.start({kApp});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(next.running()) << next.err();
  // And it answers a third start.
  EXPECT_EQ(box.run({kApp}), 0);
  next.signal(SIGTERM);
  EXPECT_EQ(next.wait(10000), 0) << next.err();
}

// A start while the first instance is ending does not hand its request to
// a program about to exit: it waits for that end and runs itself. (The
// first instance is held stopped with its SIGTERM pending, so that it ends
// right after the second start handed over, before taking the request.)
TEST(Startup, AStartWhileTheFirstInstanceEndsWaitsForItAndRuns) {
  Sandbox box;
  Child& first = box.start({kApp});
  ASSERT_TRUE(ready(box)) << first.err();
  first.signal(SIGSTOP);
  first.signal(SIGTERM);
  Child& second = box.start({kApp});
  // The second start hands over meanwhile; it waits 2 s for the request to
  // be taken, longer than this.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  first.signal(SIGCONT);
  EXPECT_EQ(first.wait(30000), 0) << first.err();
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(box.socketPath()); }, 30000)) << second.err();
  EXPECT_TRUE(second.running()) << second.err();
  // It is the first instance now: a third start hands over to it.
  std::string err;
  EXPECT_EQ(box.run({kApp}, nullptr, &err), 0) << err;
  EXPECT_NE(err.find("the request was handed over to it"), std::string::npos) << err;
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(10000), 0) << second.err();
}

TEST(Startup, StartupSwitchWaitsBeforeOpeningTheStoreAndStopsAtOnceOnSigterm) {
  Sandbox box;
  Child& app = box.start({kApp, "/startup"});
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(box.socketPath()); }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(app.running());
  EXPECT_FALSE(std::filesystem::exists(box.dbPath()));
  // A second start during the wait is handed over, not refused.
  EXPECT_EQ(box.run({kApp}), 0);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(3000), 0);
}

TEST(Startup, RefusalsEndWithTheirMessage) {
  Sandbox box;
  std::string err;
  EXPECT_NE(box.run({kApp, "/zovoda", "/thdnode"}, nullptr, &err), 0);
  EXPECT_EQ(err, "Tarnhold@Disk: Unknown command-line parameter!\n");
  EXPECT_NE(box.run({kApp, "/shortcut", "me:\\x"}, nullptr, &err), 0);
  EXPECT_EQ(err, "Tarnhold@Disk: Unknown command-line parameter!\n");
  EXPECT_FALSE(std::filesystem::exists(box.dbPath()));

  // An application data folder that cannot be created.
  std::ofstream(box.dir + "/blocker") << "a file";
  box.env["XDG_DATA_HOME"] = box.dir + "/blocker";
  EXPECT_NE(box.run({kApp}, nullptr, &err), 0);
  EXPECT_NE(err.find("Tarnhold@Disk: Failed to launch Tarnhold@Disk. code:1002"), std::string::npos) << err;
  // ... and says which folder and why.
  EXPECT_NE(err.find("(the folder " + box.dir + "/blocker/Brantel/TarnholdDisk/localDB cannot be created: Not a directory)"),
            std::string::npos)
      << err;
  EXPECT_NE(box.run({kCtl, "account", "remove", "nobody"}, nullptr, &err), 0);
  EXPECT_NE(err.find("code:1002\n(the folder " + box.dir + "/blocker/"), std::string::npos) << err;

  // A configuration file named by TARNHOLD_INI that is not there: neither
  // program falls back to the built-in addresses.
  box.env["XDG_DATA_HOME"] = box.dir + "/data";
  box.env["TARNHOLD_INI"] = box.dir + "/no-such.ini";
  EXPECT_EQ(box.run({kApp}, nullptr, &err), 1);
  EXPECT_NE(err.find("The configuration file " + box.dir + "/no-such.ini named by TARNHOLD_INI cannot be read: No "
                     "such file or directory."),
            std::string::npos)
      << err;
  EXPECT_EQ(box.run({kCtl, "account", "list"}, nullptr, &err), 1);
  EXPECT_NE(err.find("no-such.ini named by TARNHOLD_INI cannot be read"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(box.dbPath()));
  // A file that is not an ini file is named with its line, and the program
  // goes on with what it could read.
  box.env["TARNHOLD_INI"] = box.dir + "/TarnholdDisk.ini";
  std::ofstream(box.dir + "/TarnholdDisk.ini") << "\x7f\x45\x4c\x46 binary garbage\n";
  EXPECT_EQ(box.run({kCtl, "account", "list"}, nullptr, &err), 0) << err;
  EXPECT_NE(err.find("TarnholdDisk.ini line 1 is not a [Section] or Key=Value line"), std::string::npos) << err;
  EXPECT_NE(err.find("has no [ServerInfo] StorageWebdavHost"), std::string::npos) << err;
  box.writeIni("");

  // A shortcut whose account is not there.
  EXPECT_NE(box.run({kApp, "/zovoda", "/shortcut", "nobody@example.com:\\docs"}, nullptr, &err), 0);
  EXPECT_NE(err.find("Specified node was not found!"), std::string::npos) << err;
}

// With the program stopped, the commands that only look read the store as
// it is: on a machine where nothing was set up they make no folder and no
// database; a command that changes something makes them.
TEST(Startup, CommandsThatOnlyLookCreateNothing) {
  Sandbox box;
  std::string out, err;
  for (std::vector<std::string> args : {std::vector<std::string>{"status"}, {"account", "list"}, {"--json", "status"}}) {
    args.insert(args.begin(), kCtl);
    EXPECT_EQ(box.run(args, &out, &err), 0) << err;
  }
  EXPECT_NE(out.find("\"accounts\" : []"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(box.appData()));
  EXPECT_FALSE(std::filesystem::exists(box.dir + "/docs/TarnholdDisk"));
  EXPECT_EQ(box.run({kCtl, "account", "remove", "nobody"}, &out, &err), 1);
  EXPECT_TRUE(std::filesystem::exists(box.dbPath()));
  EXPECT_TRUE(std::filesystem::exists(box.dir + "/docs/TarnholdDisk/ErrorFiles"));
  // Reading an existing store leaves no file of SQLite's beside it either.
  auto names = [&] {
    std::set<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(box.appData() + "/localDB"))
      n.insert(e.path().filename().string());
    return n;
  };
  std::set<std::string> before = names();
  EXPECT_EQ(box.run({kCtl, "status"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("No accounts."), std::string::npos) << out;
  EXPECT_EQ(names(), before);
}

TEST(Startup, GarbageDatabaseIsResetAndTheProgramStarts) {
  Sandbox box;
  std::filesystem::create_directories(box.appData() + "/localDB");
  std::ofstream(box.dbPath()) << "this is not a database at all";
  Child& app = box.start({kApp});
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(box.socketPath()); }, 10000));
  EXPECT_TRUE(waitFor([&] { return tableCount(box.dbPath()) == 7; }, 20000));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(10000), 0) << app.err();
}

// The conventions a Linux user types first: --help and --version answer on
// standard output with status 0; an unknown option is a usage error (2).
TEST(CommandLine, HelpVersionAndUsageErrors) {
  struct Row {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string outHas;  // on standard output; empty: nothing there
    std::string errHas;
  };
  const std::string ctl = std::string(TARNHOLD_BIN_DIR) + "/tarnholdctl";
  const std::string service = std::string(TARNHOLD_BIN_DIR) + "/tarnhold-service";
  const std::vector<Row> rows = {
      {kApp, {"--help"}, 0, "TarnholdDisk", ""},
      {kApp, {"--version"}, 0, "Tarnhold@Disk Version 1.", ""},
      {ctl, {"--help"}, 0, "usage: tarnholdctl", ""},
      {ctl, {"--version"}, 0, "tarnholdctl (Tarnhold@Disk) 1.", ""},
      {ctl, {"frobnicate"}, 2, "", "usage: tarnholdctl"},
      {ctl, {}, 2, "", "usage: tarnholdctl"},
      {service, {"--help"}, 0, "usage: tarnhold-service", ""},
      {service, {"--version"}, 0, "tarnhold-service (Tarnhold@Disk) 1.", ""},
      {service, {"--frobnicate"}, 2, "", "unknown argument --frobnicate"},
  };
  Sandbox box;
  for (const Row& r : rows) {
    std::vector<std::string> argv{r.program};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    std::string out, err;
    std::string what = r.program + (r.args.empty() ? "" : " " + r.args[0]);
    EXPECT_EQ(box.run(argv, &out, &err), r.status) << what << ": " << err;
    if (r.outHas.empty()) {
      EXPECT_EQ(out, "") << what;
    } else {
      EXPECT_NE(out.find(r.outHas), std::string::npos) << what << ": " << out;
    }
    EXPECT_NE(err.find(r.errHas), std::string::npos) << what << ": " << err;
  }
}
