// Account set-up with tarnholdctl against the local service, the application
// mounting the drive, a tree copied in and found on the service, the
// refusals that change nothing, and changes through the running application.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/ipc/ControlChannel.h"
#include "tests/runtime/Harness.h"

using namespace tarnhold::testing;
namespace fs = std::filesystem;

namespace {

const std::string kBin = TARNHOLD_BIN_DIR;
const std::string kApp = kBin + "/TarnholdDisk";
const std::string kCtl = kBin + "/tarnholdctl";
const std::string kService = kBin + "/tarnhold-service";

Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder b;
  std::string errors;
  Json::parseFromStream(b, in, &v, &errors);
  return v;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = &box_.start({kService, "--data", box_.dir + "/svc", "--listen", "127.0.0.1:0", "--admin", "--user",
                            "demo@example.com:demo-pass", "--user", "other@example.com:other-pass"});
    ASSERT_TRUE(waitFor([&] { return service_->out().find('\n') != std::string::npos; }, 10000)) << service_->err();
    url_ = service_->out().substr(0, service_->out().find('\n'));
    std::string hostPort = url_.substr(7, url_.size() - 8);  // "http://" ... "/"
    box_.writeIni(iniFor(hostPort));
  }
  std::string iniFor(const std::string& hostPort) {
    std::string base = "http://" + hostPort + "/";
    return "[LogInfo]\nDebugLogMask=0xFFFFFFFF\nLogOutput=yes\n[ClientInfo]\nUseSSL=false\n[ServerInfo]\n"
           "StorageWebdavHost=" + hostPort + "\nNotifyUrl=" + base + "\nNodeWebdavUrl=" + base +
           "\nSharedFolderWebdavUrl=" + base + "\n[ServiceInfo]\nNodeLookupUrl=" + base +
           "xn/xnode/api/getegid.jsp\n";
  }
  int ctl(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr,
          const std::string& stdinText = "") {
    std::vector<std::string> argv{kCtl};
    argv.insert(argv.end(), args.begin(), args.end());
    return box_.run(argv, out, err, stdinText, 120000);
  }
  Json::Value list() {
    std::string out;
    ctl({"--json", "account", "list"}, &out);
    return parse(out);
  }
  // GET of a file on the service, as the account sees it.
  int fetch(const std::string& path, std::string& body) {
    tarnhold::http::HttpSession s("test", {});
    tarnhold::http::Request r;
    r.url = url_ + "zovoda/webdav/" + path;
    r.auth = tarnhold::http::AuthScheme::Basic;
    r.user = "demo@example.com";
    r.password = "demo-pass";
    tarnhold::http::Response resp;
    int status = s.perform(r, resp);
    body = resp.body;
    return status;
  }
  void fault(const std::string& json) { admin("faults", json); }
  void admin(const std::string& what, const std::string& json) {
    tarnhold::http::HttpSession s("test", {});
    tarnhold::http::Request r;
    r.method = "POST";
    r.url = url_ + "_admin/" + what;
    r.bodyText = json;
    r.headers = {{"Content-Type", "application/json"}};
    tarnhold::http::Response resp;
    int status = s.perform(r, resp);
    ASSERT_TRUE(status == 200 || status == 201) << status << resp.body;
  }
  std::string mountPoint(char l) { return box_.mountRoot() + "/" + l; }
  // The account's root folder has been listed once (its server id is known).
  bool rootListed() {
    auto rows = query(box_.dbPath(), "SELECT server_file_id FROM file_info WHERE parent_directory_id = 0;");
    return !rows.empty() && !rows[0][0].empty();
  }
  void copyTreeAndCheck(bool waitForFirstListing);

  Sandbox box_;
  Child* service_ = nullptr;
  std::string url_;
};

}  // namespace

void EndToEnd::copyTreeAndCheck(bool waitForFirstListing) {
  std::string out, err;
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, &out, &err,
                "demo-pass\n"),
            0)
      << out << err;
  EXPECT_NE(out.find("Saved \"Tarnhold@Disk\" on drive K:."), std::string::npos) << out;

  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')); }, 15000)) << app.err();
  if (waitForFirstListing) {
    ASSERT_TRUE(waitFor([&] { return rootListed(); }, 15000));
  }
  // A tree with a nested folder, a non-ASCII name and a file of several chunks.
  fs::path src = box_.dir + "/tree";
  fs::create_directories(src / "sub" / "deeper");
  std::ofstream(src / "a.txt") << "hello\n";
  std::ofstream(src / "sub" / "\xe5\x86\x99\xe7\x9c\x9f.txt") << "photo";
  std::string big(1500000, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  std::ofstream(src / "sub" / "deeper" / "big.bin", std::ios::binary) << big;
  fs::copy(src, mountPoint('K') + "/tree", fs::copy_options::recursive);

  // Pending transfers go to zero.
  std::string last;
  bool drained = waitFor(
      [&] {
        std::string o;
        if (ctl({"--json", "status"}, &o) != 0) return false;
        last = o;
        Json::Value v = parse(o);
        return v["application_running"].asBool() && v["pending"].asInt() == 0 && !v["transferring"].asBool();
      },
      60000);
  ASSERT_TRUE(drained) << last;
  std::string body;
  ASSERT_EQ(fetch("tree/a.txt", body), 200);
  EXPECT_EQ(body, "hello\n");
  ASSERT_EQ(fetch("tree/sub/%E5%86%99%E7%9C%9F.txt", body), 200);
  EXPECT_EQ(body, "photo");
  ASSERT_EQ(fetch("tree/sub/deeper/big.bin", body), 200);
  EXPECT_TRUE(body == big) << body.size();

  // A second start with a shortcut opens the drive in the running instance
  // (without a desktop it says where the drive is); an unknown name is refused.
  EXPECT_EQ(box_.run({kApp, "/zovoda", "/shortcut", "demo@example.com:\\tree"}), 0);
  EXPECT_TRUE(waitFor([&] { return app.err().find("drive K is at " + mountPoint('K')) != std::string::npos; },
                      20000))
      << app.err();
  EXPECT_EQ(box_.run({kApp, "/zovoda", "/shortcut", "nobody@example.com:\\"}), 0);
  EXPECT_TRUE(waitFor([&] { return app.err().find("Specified node was not found!") != std::string::npos; }, 20000));
  EXPECT_TRUE(app.running());

  std::string status;
  ASSERT_EQ(ctl({"status"}, &status), 0);
  EXPECT_NE(status.find("Tarnhold@Disk is running."), std::string::npos);
  EXPECT_NE(status.find("Pending transfers: 0"), std::string::npos) << status;

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
  EXPECT_FALSE(isMountPoint(mountPoint('K')));

  // The password is in none of the database file, the log and the outputs.
  for (const std::string& text : {readFile(box_.dbPath()), readFile(box_.appData() + "/TarnholdDisk.log"), app.err(),
                                  app.out(), out, err}) {
    EXPECT_EQ(text.find("demo-pass"), std::string::npos);
  }
  EXPECT_FALSE(readFile(box_.appData() + "/TarnholdDisk.log").empty());
}

TEST_F(EndToEnd, AccountAddedWithCtlIsMountedAndATreeCopiedInReachesTheService) { copyTreeAndCheck(true); }

// Files written before the refresh worker's first listing of a new account's
// root: the root must still learn its server id so the uploads can go.
TEST_F(EndToEnd, TreeCopiedRightAfterMountingReachesTheService) { copyTreeAndCheck(false); }

TEST_F(EndToEnd, RefusalsGiveTheDialogsMessageAndChangeNothing) {
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, nullptr,
                nullptr, "demo-pass\n"),
            0);
  // The dialog's message, and for a refusal of the server which address
  // answered what.
  struct Case {
    std::string user, password, drive, fault, message, detail;
  };
  const std::string proof = "\n(PROPFIND " + url_ + "zovoda/webdav";
  const std::vector<Case> cases = {
      {"other@example.com", "wrong", "L", "", "Authentication Failure, Please check your Account Name and Password.",
       proof + " answered 401)"},
      {"nobody@example.com", "x", "L", "", "Authentication Failure, Please check your Account Name and Password.",
       proof + " answered 401)"},
      {"other@example.com", "other-pass", "L", R"({"method":"PROPFIND","status":503,"count":1})",
       "Authentication Failure.\nPlease retry after passing for a while.", proof + " answered 503)"},
      {"other@example.com", "other-pass", "K", "",
       "The drive letter K: is already used by the account \"Tarnhold@Disk\". Please choose another drive letter.",
       ""},
      {"other@example.com", "other-pass", "C", "", "The drive letter must be one of H to Z.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (!c.fault.empty()) fault(c.fault);
    std::string out, err;
    EXPECT_EQ(ctl({"account", "add", "--kind", "storage", "--user", c.user, "--drive", c.drive}, &out, &err,
                  c.password + "\n"),
              1);
    EXPECT_EQ(err, c.message + c.detail + "\n");
    EXPECT_EQ(list()["accounts"].size(), 1u);
  }
  // The service down.
  box_.writeIni(iniFor("127.0.0.1:1"));
  std::string err;
  EXPECT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "other@example.com", "--drive", "L"}, nullptr, &err,
                "other-pass\n"),
            1);
  EXPECT_EQ(err,
            "Connection Failure. Please check your Internet connection.\n(no answer from "
            "http://127.0.0.1:1/zovoda/webdav)\n");
  EXPECT_EQ(list()["accounts"].size(), 1u);
  // The password never comes from the command line.
  EXPECT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "x", "--password", "y"}), 2);
}

TEST_F(EndToEnd, ChangesThroughTheRunningApplicationMountAndUnmount) {
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return fs::exists(box_.socketPath()) && fs::exists(box_.dbPath()); }, 10000));
  std::string out, err;
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com"}, &out, &err, "demo-pass\n"), 0)
      << out << err;
  EXPECT_NE(out.find("on drive H:"), std::string::npos) << out;  // the first free letter
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('H')); }, 15000)) << app.err();
  Json::Value v = list();
  ASSERT_EQ(v["accounts"].size(), 1u);
  EXPECT_TRUE(v["application_running"].asBool());
  EXPECT_TRUE(v["accounts"][0]["mounted"].asBool());

  ASSERT_EQ(ctl({"account", "remove", "Tarnhold@Disk"}, &out, &err), 0) << err;
  EXPECT_TRUE(waitFor([&] { return !isMountPoint(mountPoint('H')); }, 10000));
  EXPECT_FALSE(fs::exists(mountPoint('H')));  // no empty folder left behind
  EXPECT_EQ(list()["accounts"].size(), 0u);
  EXPECT_EQ(ctl({"account", "remove", "Tarnhold@Disk"}, &out, &err), 1);

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

// A stop while programs still hold a file and a folder of a drive (an
// editor, a shell standing in it): the program still ends within five
// seconds and cleanly, its drive taken down, and what was written through
// the held file is kept for the next start.
TEST_F(EndToEnd, AStopWhileProgramsHoldFilesOfTheDriveEndsSoonAndCleanly) {
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return fs::exists(box_.socketPath()) && fs::exists(box_.dbPath()); }, 10000));
  std::string out, err;
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com"}, &out, &err, "demo-pass\n"), 0)
      << out << err;
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('H')); }, 15000)) << app.err();
  int file = ::open((mountPoint('H') + "/held.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "kept\n", 5), 5);
  int folder = ::open(mountPoint('H').c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto start = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  int code = app.wait(30000);
  auto took = std::chrono::steady_clock::now() - start;
  ::close(file);
  ::close(folder);
  EXPECT_EQ(code, 0) << app.err();
  EXPECT_LT(took, std::chrono::seconds(5))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(isMountPoint(mountPoint('H')));
  // Recorded at the unmount: queued for upload (or sent already).
  auto rows = query(box_.dbPath(), "SELECT f.file_size, c.state FROM file_info f JOIN cache_file c"
                                   " USING(file_info_id) WHERE f.file_name = 'held.txt';");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "5");
  EXPECT_TRUE(rows[0][1] == "U" || rows[0][1] == "N") << rows[0][1];
}

// The command line an account's shortcut holds, as the first start: the
// drive of that account is mounted and opened, and no account window shown.
TEST_F(EndToEnd, AShortcutStartOpensTheDriveOfAnExistingAccount) {
  std::string out, err;
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, &out, &err,
                "demo-pass\n"),
            0)
      << out << err;
  Child& app = box_.start({kApp, "/zovoda", "/shortcut", "demo@example.com:\\"});
  EXPECT_TRUE(waitFor([&] { return app.err().find("drive K is at " + mountPoint('K')) != std::string::npos; }, 15000))
      << app.err();
  // The mount runs on a thread of its own: the open may be told first.
  EXPECT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')); }, 15000));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(readFile(box_.appData() + "/TarnholdDisk.log").find("OnShowAccountList"), std::string::npos);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

// With the server out of reach, status says so (since when, each worker's
// last problem), and a read of content that is not local fails at once
// with ENETUNREACH, naming the file in status, instead of waiting.
TEST_F(EndToEnd, AnUnreachableServerIsToldAndReadsOfRemoteContentEndAtOnce) {
  {
    tarnhold::http::HttpSession s("test", {});
    tarnhold::http::Request r;
    r.method = "PUT";
    r.url = url_ + "zovoda/webdav/far.txt";
    r.auth = tarnhold::http::AuthScheme::Basic;
    r.user = "demo@example.com";
    r.password = "demo-pass";
    r.bodyText = std::string(1000, 'f');
    tarnhold::http::Response resp;
    ASSERT_EQ(s.perform(r, resp), 201) << resp.body;
  }
  // Its download fails, and so does every listing after the first.
  fault(R"({"method":"GET","path":"/zovoda/webdav/far.txt","status":503,"count":100000})");
  std::string out, err;
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, &out, &err,
                "demo-pass\n"),
            0)
      << out << err;
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return fs::exists(mountPoint('K') + "/far.txt"); }, 20000)) << app.err();
  fault(R"({"method":"PROPFIND","path":"/zovoda/webdav/","status":503,"count":100000})");
  Json::Value account;
  ASSERT_TRUE(waitFor(
      [&] {
        std::string o;
        if (ctl({"--json", "status"}, &o) != 0) return false;
        account = parse(o)["accounts"][0];
        return account.isMember("server_reachable") && !account["server_reachable"].asBool();
      },
      30000))
      << account;
  EXPECT_GT(account["server_reachable_since"].asInt64(), 0);
  EXPECT_FALSE(account["problems"].empty()) << account;

  auto t0 = std::chrono::steady_clock::now();
  int fd = ::open((mountPoint('K') + "/far.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char c;
  EXPECT_EQ(::read(fd, &c, 1), -1);
  EXPECT_EQ(errno, ENETUNREACH);
  ::close(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  std::string status;
  ASSERT_EQ(ctl({"status"}, &status), 0);
  EXPECT_NE(status.find("server NOT reachable since"), std::string::npos) << status;
  EXPECT_NE(status.find("could not be read while the server was out of reach: " + mountPoint('K') + "/far.txt"), std::string::npos) << status;
  EXPECT_NE(status.find("far.txt"), std::string::npos) << status;
  EXPECT_NE(status.find("answered 503"), std::string::npos) << status;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

// A mount point that cannot be used is said at once, with the path and the
// reason, by account add, status and the program itself; a folder with the
// user's files in it is never mounted over.
TEST_F(EndToEnd, MountFailuresAreToldWithTheirCause) {
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return fs::exists(box_.socketPath()) && fs::exists(box_.dbPath()); }, 10000));
  fs::create_directories(box_.mountRoot());
  std::ofstream(mountPoint('K')) << "a file where the drive should be";
  fs::create_directories(mountPoint('L'));
  std::ofstream(mountPoint('L') + "/mine.txt") << "the user's own file";
  struct Row {
    char letter;
    std::string reason;
  };
  for (const Row& r : {Row{'K', mountPoint('K') + " is not a folder"},
                       Row{'L', "the folder " + mountPoint('L') + " is not empty"}}) {
    std::string out, err;
    EXPECT_EQ(ctl({"account", "add", "--kind", "storage", "--user", r.letter == 'K' ? "demo@example.com"
                                                                                    : "other@example.com",
                   "--drive", std::string(1, r.letter)},
                  &out, &err, r.letter == 'K' ? "demo-pass\n" : "other-pass\n"),
              1)
        << out << err;
    EXPECT_NE(err.find(std::string("The drive ") + r.letter + ": could not be mounted: " + r.reason),
              std::string::npos)
        << err;
    std::string status;
    ASSERT_EQ(ctl({"status"}, &status), 0);
    EXPECT_NE(status.find(std::string("drive ") + r.letter + ": not mounted: " + r.reason), std::string::npos)
        << status;
    EXPECT_NE(app.err().find(std::string("You cannot Mount with this Drive Letter.\nDrive Letter : ") + r.letter +
                             "\n(" + r.reason),
              std::string::npos)
        << app.err();
  }
  EXPECT_EQ(readFile(mountPoint('L') + "/mine.txt"), "the user's own file");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

// A file still waiting for the service keeps its account: removal is
// refused, and a forced one first moves the file into the error files
// folder and says where. Through the running application, then directly.
TEST_F(EndToEnd, RemovingAnAccountWithUnsentFilesIsRefusedUnlessForcedAndKeepsThem) {
  fault(R"({"method":"PUT","status":503,"count":100000})");
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return fs::exists(box_.socketPath()) && fs::exists(box_.dbPath()); }, 10000));
  auto pendingOf = [&] {
    Json::Value v = list();
    return v["accounts"].size() == 1 ? v["accounts"][0]["pending"].asInt() : -1;
  };
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "through the application" : "directly");
    std::string out, err;
    ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, &out, &err,
                  "demo-pass\n"),
              0)
        << out << err;
    ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')) && rootListed(); }, 15000)) << app.err();
    const std::string content = running ? "written while PUT fails\n" : "also unsent\n";
    std::ofstream(mountPoint('K') + "/unsent.txt") << content;
    ASSERT_TRUE(waitFor([&] { return pendingOf() == 1; }, 10000));
    if (!running) {
      app.signal(SIGTERM);
      ASSERT_EQ(app.wait(20000), 0) << app.err();
    }
    EXPECT_EQ(ctl({"account", "remove", "Tarnhold@Disk"}, &out, &err), 1);
    EXPECT_NE(err.find("There are some files or folders which are not reflected to a server yet."), std::string::npos)
        << err;
    EXPECT_NE(err.find("--force"), std::string::npos) << err;
    ASSERT_EQ(list()["accounts"].size(), 1u);
    if (running) {
      EXPECT_TRUE(isMountPoint(mountPoint('K')));
    }
    ASSERT_EQ(ctl({"--json", "account", "remove", "--force", "Tarnhold@Disk"}, &out, &err), 0) << err;
    Json::Value a = parse(out);
    ASSERT_EQ(a["moved"].size(), 1u) << out;
    EXPECT_EQ(a["moved"][0]["file"].asString(), "K:\\unsent.txt");
    const std::string movedTo = a["moved"][0]["moved_to"].asString();
    EXPECT_EQ(movedTo.rfind(box_.dir + "/docs/", 0), 0u) << movedTo;
    EXPECT_EQ(readFile(movedTo), content);
    EXPECT_NE(a["message"].asString().find(movedTo), std::string::npos) << out;
    EXPECT_EQ(list()["accounts"].size(), 0u);
    EXPECT_FALSE(isMountPoint(mountPoint('K')));
  }
}

TEST_F(EndToEnd, NodeAndSharedFolderAccountsAreFoundAndProvedBeforeTheyAreStored) {
  admin("nodes",
        R"({"name":"office","user":"demo@example.com","folders":[{"path":"photos","users":["other@example.com"]}]})");
  std::string out, err;
  // The node look-up names the node; "Select device" is not a device.
  EXPECT_EQ(ctl({"account", "add", "--kind", "node", "--user", "demo@example.com", "--device", "0"}, &out, &err,
                "demo-pass\n"),
            2);
  EXPECT_EQ(ctl({"account", "add", "--kind", "node", "--user", "demo@example.com", "--device", "Desktop"}, &out,
                &err, "wrong\n"),
            1);
  ASSERT_EQ(ctl({"account", "add", "--kind", "node", "--user", "demo@example.com", "--device", "Desktop",
                 "--drive", "N"},
                &out, &err, "demo-pass\n"),
            0)
      << out << err;
  EXPECT_NE(out.find("Saved \"office\" on drive N:."), std::string::npos) << out;

  // A shared folder: the address is proved with one PROPFIND.
  EXPECT_EQ(ctl({"account", "add", "--kind", "shared", "--user", "other@example.com", "--address", "office"}, &out,
                &err, "other-pass\n"),
            1);
  EXPECT_EQ(err,
            "Could not access the shared folder!\nPlease double check your shared folder configuration and Internet "
            "connection.\n");
  EXPECT_EQ(ctl({"account", "add", "--kind", "shared", "--user", "other@example.com", "--address", "office/nothere"},
                &out, &err, "other-pass\n"),
            1);
  ASSERT_EQ(ctl({"account", "add", "--kind", "shared", "--user", "other@example.com", "--address", "office/photos",
                 "--drive", "S"},
                &out, &err, "other-pass\n"),
            0)
      << out << err;
  // Named after the node, numbered because "office" is taken.
  EXPECT_NE(out.find("Saved \"office (1)\" on drive S:."), std::string::npos) << out;
  // The same user, OEM id and node as the node account would be a duplicate.
  EXPECT_EQ(ctl({"account", "add", "--kind", "shared", "--user", "demo@example.com", "--address", "office/photos",
                 "--drive", "T"},
                &out, &err, "demo-pass\n"),
            1);
  EXPECT_EQ(err,
            "The account \"office\" on drive N: already uses the user demo@example.com on office; a node and a shared "
            "folder on it cannot both be registered for the same user.\n");

  Json::Value v = list();
  ASSERT_EQ(v["accounts"].size(), 2u);
  auto rows = query(box_.dbPath(), "SELECT node_name, root_dir, device_type FROM account_info ORDER BY drive_letter;");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"office", "dummyRootDir", "6"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"office", "/photos/", "-1"}));

  // Both drives come up with the application.
  Child& app = box_.start({kApp});
  EXPECT_TRUE(waitFor([&] { return isMountPoint(mountPoint('N')) && isMountPoint(mountPoint('S')); }, 15000))
      << app.err();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
  EXPECT_FALSE(isMountPoint(mountPoint('N')) || isMountPoint(mountPoint('S')));
}

TEST_F(EndToEnd, LetterMountedByAnotherProfileIsNotOffered) {
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, nullptr,
                nullptr, "demo-pass\n"),
            0);
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')); }, 15000)) << app.err();

  // A second profile (its own store and instance) with the same mount root.
  auto saved = box_.env;
  fs::create_directories(box_.dir + "/run2");
  fs::permissions(box_.dir + "/run2", fs::perms::owner_all);
  box_.env["XDG_DATA_HOME"] = box_.dir + "/data2";
  box_.env["XDG_RUNTIME_DIR"] = box_.dir + "/run2";
  std::string out, err;
  EXPECT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "other@example.com", "--drive", "K"}, &out, &err,
                "other-pass\n"),
            1);
  EXPECT_EQ(err, "The drive letter K: is already in use.\n");
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "other@example.com"}, &out, &err, "other-pass\n"),
            0)
      << err;
  EXPECT_NE(out.find("on drive H:"), std::string::npos) << out;
  box_.env = saved;

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

// `status --watch` piped: one line per change of a large download, its
// share only ever growing, then the line that it finished; the cache limit
// set from the command line shows in status.
TEST_F(EndToEnd, WatchFollowsALargeDownloadLineByLineAndTheCacheLimitIsSetFromTheCommandLine) {
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, nullptr,
                nullptr, "demo-pass\n"),
            0);
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')); }, 15000)) << app.err();
  ASSERT_TRUE(waitFor([&] { return rootListed(); }, 15000));
  constexpr long long kBig = 200ll * 1024 * 1024;
  admin("ops", R"({"user":"demo@example.com","op":"upload","path":"/big.bin","size":)" + std::to_string(kBig) + "}");
  const std::string big = mountPoint('K') + "/big.bin";
  ASSERT_TRUE(waitFor([&] { return fs::exists(big) && fs::file_size(big) == static_cast<std::uintmax_t>(kBig); },
                      30000));
  // Every range a little slower, so that the download spans several looks.
  // Each range 160 ms late: with sixteen in flight at once the download
  // still takes seconds, long enough for the watch to show its progress.
  fault(R"({"method":"GET","path":"/zovoda/webdav/big.bin","count":100000,"delayMs":160})");

  std::string out, err;
  EXPECT_EQ(ctl({"cache", "limit", "a lot"}, &out, &err), 2);
  ASSERT_EQ(ctl({"cache", "limit", "1G"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "The cache limit is now 1024 MB.\n");

  Child& watch = box_.start({kCtl, "status", "--watch"});
  ASSERT_TRUE(waitFor([&] { return watch.out().find("cache ") != std::string::npos; }, 10000)) << watch.err();
  Child& reader = box_.start({"/bin/sh", "-c", "cmp -s '" + big + "' /dev/zero; cat '" + big + "' | wc -c"});
  ASSERT_EQ(reader.wait(180000), 0) << reader.err();
  EXPECT_EQ(reader.out(), std::to_string(kBig) + "\n");
  ASSERT_TRUE(waitFor([&] { return watch.out().find("finished " + mountPoint('K') + "/big.bin download") != std::string::npos; }, 10000))
      << watch.out();
  watch.signal(SIGINT);
  EXPECT_EQ(watch.wait(10000), 0);

  std::vector<std::string> lines;
  std::istringstream in(watch.out());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  int progress = 0, lastPercent = -1, inBetween = 0;
  bool finishedSeen = false, accountSeen = false;
  std::string previous;
  for (const std::string& line : lines) {
    if (line.rfind(mountPoint('K') + "/big.bin download ", 0) == 0) {
      EXPECT_FALSE(finishedSeen) << line;
      EXPECT_NE(line.find(" of 200.0 MB ("), std::string::npos) << line;
      EXPECT_NE(line.find(" ["), std::string::npos) << "a bar: " << line;
      if (progress > 0) {
        EXPECT_NE(line.find("/s"), std::string::npos) << "a rate from the second look on: " << line;
      }
      int percent = std::atoi(line.c_str() + line.find('(') + 1);
      EXPECT_GE(percent, lastPercent) << line;
      EXPECT_NE(line.substr(0, line.find(']')), previous) << "a line only when it changed";
      previous = line.substr(0, line.find(']'));
      lastPercent = percent;
      inBetween += percent > 0 && percent < 100;
      ++progress;
    } else if (line == "finished " + mountPoint('K') + "/big.bin download") {
      finishedSeen = true;
    } else if (line.rfind("Tarnhold@Disk: uploads pending ", 0) == 0) {
      accountSeen = true;
    }
  }
  EXPECT_GE(inBetween, 2) << watch.out();
  EXPECT_TRUE(finishedSeen);
  EXPECT_TRUE(accountSeen) << watch.out();
  EXPECT_NE(watch.out().find(" of 1.0 GB"), std::string::npos) << watch.out();

  // The cache use is that of the last look at the folder, a second old at most.
  EXPECT_TRUE(waitFor(
      [&] { return ctl({"status"}, &out) == 0 && out.find("Cache: 200.0 MB in 1 files, limit 1.0 GB") != std::string::npos; },
      10000))
      << out;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

// Keep available offline: a pinned folder's files are downloaded without
// being read, stay in the cache while other reads press on a small limit,
// a file added to it on the service follows by itself, the pin survives a
// restart, and unpinned they may go again; paths off the drives are refused.
TEST_F(EndToEnd, APinnedFolderIsFetchedAndKeptUnderPressureAcrossARestartUntilUnpinned) {
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, nullptr,
                nullptr, "demo-pass\n"),
            0);
  constexpr int kMB = 1024 * 1024;
  auto upload = [&](const std::string& path) {
    admin("ops", R"({"user":"demo@example.com","op":"upload","path":")" + path + R"(","size":)" +
                     std::to_string(kMB) + "}");
  };
  admin("ops", R"({"user":"demo@example.com","op":"mkdir","path":"/keep"})");
  admin("ops", R"({"user":"demo@example.com","op":"mkdir","path":"/keep/sub"})");
  upload("/keep/a.bin");
  upload("/keep/sub/b.bin");
  for (int i = 0; i < 4; ++i) upload("/other" + std::to_string(i) + ".bin");
  Child* app = &box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')); }, 15000)) << app->err();
  const std::string keep = mountPoint('K') + "/keep";
  ASSERT_TRUE(waitFor([&] { return fs::exists(keep + "/sub/b.bin") && fs::exists(mountPoint('K') + "/other3.bin"); },
                      30000));
  std::string out, err;
  ASSERT_EQ(ctl({"cache", "limit", "3"}, &out, &err), 0) << err;

  // The state of each file's newest entry, by name.
  auto states = [&] {
    std::map<std::string, std::string> s;
    for (const auto& row : query(box_.dbPath(),
                                 "SELECT f.file_name, c.state FROM cache_file c JOIN file_info f"
                                 " ON f.file_info_id = c.file_info_id WHERE c.cache_file_id = (SELECT MAX(cache_file_id)"
                                 " FROM cache_file WHERE file_info_id = f.file_info_id);"))
      s[row[0]] = row[1];
    return s;
  };
  auto status = [&] {
    std::string text;
    ctl({"status"}, &text);
    return text;
  };
  auto readOthers = [&] {
    for (int i = 0; i < 4; ++i) {
      const std::string path = mountPoint('K') + "/other" + std::to_string(i) + ".bin";
      // The kernel keeps the pages of a file whose record did not change,
      // also when its cache file was dropped: let go of them, so that the
      // read reaches the drive and presses on the cache.
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0) << path;
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
      std::ifstream in(path, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_EQ(static_cast<std::size_t>(kMB), body.size()) << i;
    }
  };

  // Pinned from inside the folder with a relative path; nothing is read.
  ASSERT_EQ(box_.run({"/bin/sh", "-c", "cd '" + keep + "' && '" + kCtl + "' pin ."}, &out, &err), 0) << out << err;
  EXPECT_EQ(out, "K:\\keep is kept offline now: its content is downloaded and stays in the cache.\n");
  EXPECT_TRUE(waitFor([&] { return status().find("  " + mountPoint('K') + "/keep: complete, 2 files\n") != std::string::npos; }, 20000))
      << status();
  Child& watch = box_.start({kCtl, "status", "--watch"});
  EXPECT_TRUE(waitFor([&] { return watch.out().find("kept offline " + mountPoint('K') + "/keep: complete, 2 files\n") != std::string::npos; },
                      10000))
      << watch.out();
  watch.signal(SIGINT);
  EXPECT_EQ(watch.wait(10000), 0);
  EXPECT_EQ(ctl({"pin", keep + "/sub"}, &out), 0);
  EXPECT_EQ(out, "K:\\keep\\sub is kept offline already, as part of K:\\keep.\n");

  // Other reads press on the limit: the pinned files stay.
  readOthers();
  EXPECT_TRUE(waitFor([&] { return states()["other0.bin"] == "W"; }, 10000)) << "the pressure evicts others";
  EXPECT_EQ(states()["a.bin"], "N");
  EXPECT_EQ(states()["b.bin"], "N");

  // A file added on the service comes by itself.
  upload("/keep/sub/c.bin");
  EXPECT_TRUE(waitFor([&] { return states()["c.bin"] == "N"; }, 30000)) << status();
  EXPECT_NE(status().find("  " + mountPoint('K') + "/keep: complete, 3 files\n"), std::string::npos);

  // Across a restart: listed by tarnholdctl alone, then kept by the new run.
  app->signal(SIGTERM);
  ASSERT_EQ(app->wait(20000), 0) << app->err();
  std::string stopped = status();
  EXPECT_NE(stopped.find("Kept offline:\n  " + mountPoint('K') + "/keep: complete, 3 files\n"), std::string::npos) << stopped;
  app = &box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')); }, 15000)) << app->err();
  readOthers();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a few eviction passes
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) EXPECT_EQ(states()[name], "N") << name;

  // Unpinned: the files stay until the space is needed, then go first (the
  // least recently used).
  ASSERT_EQ(ctl({"unpin", "K:\\keep"}, &out), 0);
  EXPECT_EQ(out, "K:\\keep is no longer kept offline; its files stay in the cache until the space is needed.\n");
  EXPECT_EQ(status().find("Kept offline:"), std::string::npos);
  readOthers();
  EXPECT_TRUE(waitFor(
      [&] {
        auto s = states();
        return s["a.bin"] == "W" || s["b.bin"] == "W" || s["c.bin"] == "W";
      },
      10000));

  // Refusals: off every drive (exit 2), not on the drive (exit 1), not pinned.
  EXPECT_EQ(ctl({"pin", box_.dir}, &out, &err), 2);
  EXPECT_NE(err.find("is not on a Tarnhold@Disk drive"), std::string::npos) << err;
  EXPECT_EQ(ctl({"pin", mountPoint('K') + "/nothing-here"}, &out, &err), 1);
  EXPECT_EQ(err, "K:\\nothing-here does not exist.\n");
  EXPECT_EQ(ctl({"unpin", keep}, &out, &err), 1);
  EXPECT_EQ(err, "K:\\keep is not kept offline.\n");
  EXPECT_EQ(ctl({"pin", "Q:\\x"}, &out, &err), 1);
  EXPECT_EQ(err, "No account uses the drive Q:.\n");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(20000), 0) << app->err();
}

// A damaged database file is never deleted: it is kept aside, a new database
// is made, and the cache folder's files (among them the only copy of files
// that were not uploaded yet) are saved into the error files folder; the
// user is told on standard error and in the status, also of a stopped
// program, which reads and changes nothing.
TEST_F(EndToEnd, ADamagedDatabaseIsKeptAndTheUnsentFilesAreSavedWhereTheUserIsTold) {
  fault(R"({"method":"PUT","status":503,"count":100000})");
  std::string out, err;
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, &out, &err,
                "demo-pass\n"),
            0)
      << out << err;
  Child* app = &box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')) && rootListed(); }, 15000)) << app->err();
  const std::vector<std::string> contents = {"first unsent file\n", std::string(700000, 'b'), "third, \xe6\x97\xa5\n"};
  for (std::size_t i = 0; i < contents.size(); ++i)
    std::ofstream(mountPoint('K') + "/unsent" + std::to_string(i) + ".txt", std::ios::binary) << contents[i];
  ASSERT_TRUE(waitFor([&] { return list()["accounts"][0]["pending"].asInt() == 3; }, 15000));
  app->signal(SIGTERM);
  ASSERT_EQ(app->wait(20000), 0) << app->err();

  const std::string localDb = box_.appData() + "/localDB";
  const std::string cache = box_.appData() + "/cache";
  const std::string errorFiles = box_.dir + "/docs/TarnholdDisk/ErrorFiles";
  const std::string pristine = box_.dir + "/pristine";
  fs::copy(box_.appData(), pristine, fs::copy_options::recursive);
  const std::string goodDb = readFile(box_.dbPath());
  ASSERT_GT(goodDb.size(), 16384u);

  struct Row {
    const char* kind;
    std::function<std::string(std::string)> damage;
  };
  std::mt19937 rng(25);
  const std::vector<Row> rows = {
      {"header overwritten", [](std::string db) { return db.replace(0, 84, 84, 'X'); }},
      {"truncated to half", [](std::string db) { return db.substr(0, db.size() / 2); }},
      {"truncated to 0 bytes", [](std::string) { return std::string(); }},
      {"8 KiB of random bytes in the middle",
       [&](std::string db) {
         for (std::size_t i = db.size() / 2 - 4096; i < db.size() / 2 + 4096; ++i) db[i] = static_cast<char>(rng());
         return db;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    fs::remove_all(box_.appData());
    fs::remove_all(errorFiles);
    fs::copy(pristine, box_.appData(), fs::copy_options::recursive);
    const std::string damaged = row.damage(goodDb);
    std::ofstream(box_.dbPath(), std::ios::binary | std::ios::trunc) << damaged;

    // The status of the stopped program says so and touches nothing.
    ASSERT_EQ(ctl({"status"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("The local database " + box_.dbPath() + " cannot be used: "), std::string::npos)
        << out;
    EXPECT_NE(out.find("the accounts must then be added again"), std::string::npos) << out;
    EXPECT_TRUE(readFile(box_.dbPath()) == damaged);
    EXPECT_FALSE(fs::exists(errorFiles));
    std::size_t filesInLocalDb = std::distance(fs::directory_iterator(localDb), fs::directory_iterator());

    app = &box_.start({kApp});
    ASSERT_TRUE(waitFor([&] { return app->err().find("were saved in ") != std::string::npos; }, 20000))
        << app->err();
    std::string told = app->err();
    EXPECT_NE(told.find("The local database " + box_.dbPath() + " could not be used"), std::string::npos) << told;
    EXPECT_NE(told.find("The accounts must be added again"), std::string::npos) << told;
    std::size_t keptAt = told.find("It was kept as ");
    ASSERT_NE(keptAt, std::string::npos) << told;
    std::string kept = told.substr(keptAt + 15, told.find(';', keptAt) - keptAt - 15);
    std::size_t savedAt = told.find("were saved in ");
    ASSERT_NE(savedAt, std::string::npos) << told;
    std::string saved = told.substr(savedAt + 14, told.find(".\n", savedAt) - savedAt - 14);
    EXPECT_EQ(kept.rfind(localDb + "/internaldb.damaged-", 0), 0u) << kept;
    EXPECT_EQ(saved.rfind(errorFiles + "/", 0), 0u) << saved;

    // The damaged bytes are kept as they were; the unsent contents are all
    // in the folder named.
    EXPECT_TRUE(readFile(kept) == damaged) << readFile(kept).size();
    std::multiset<std::string> savedContents;
    for (const auto& e : fs::directory_iterator(saved)) savedContents.insert(readFile(e.path()));
    for (const std::string& c : contents) EXPECT_EQ(savedContents.count(c), 1u) << c.substr(0, 20);

    // The status of the running program says the same.
    ASSERT_EQ(ctl({"status"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("It was kept as " + kept), std::string::npos) << out;
    EXPECT_NE(out.find(saved), std::string::npos) << out;
    EXPECT_NE(out.find("No accounts."), std::string::npos) << out;
    app->signal(SIGTERM);
    ASSERT_EQ(app->wait(20000), 0) << app->err();
    // The clean-up pass left the saved files alone, and the next start is
    // quiet about a database that is sound again.
    std::size_t savedCount = std::distance(fs::directory_iterator(saved), fs::directory_iterator());
    EXPECT_GE(savedCount, contents.size());
    EXPECT_GT(std::distance(fs::directory_iterator(localDb), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(filesInLocalDb));
    ASSERT_FALSE(fs::exists(box_.socketPath()));
    app = &box_.start({kApp});
    ASSERT_TRUE(waitFor([&] { return fs::exists(box_.socketPath()); }, 20000)) << app->err();
    ASSERT_EQ(ctl({"status"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("It was kept as " + kept), std::string::npos) << out;
    app->signal(SIGTERM);
    ASSERT_EQ(app->wait(20000), 0) << app->err();
    EXPECT_EQ(app->err().find("could not be used"), std::string::npos) << app->err();
  }
}

// Requests come from any program that can reach the control socket: a
// member of the wrong type is refused with a word, and the program, its
// drive and its other clients go on.
TEST_F(EndToEnd, MalformedControlRequestsAreRefusedAndTheDriveGoesOn) {
  ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", "demo@example.com", "--drive", "K"}, nullptr,
                nullptr, "demo-pass\n"),
            0);
  Child& app = box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mountPoint('K')); }, 15000)) << app.err();
  struct Row {
    const char* request;
    const char* refusalHas;
  };
  const std::vector<Row> rows = {
      {R"({"command":"add","kind":[1],"user":"a@example.com"})", "\"kind\""},
      {R"({"command":"add","kind":"storage","user":{}})", "\"user\""},
      {R"({"command":"add","kind":"node","user":"a@example.com","device":"abc"})", "\"device\""},
      {R"({"command":"add","kind":"node","user":"a@example.com","device":1e300})", "\"device\""},
      {R"({"command":"add","kind":"storage","user":"a@example.com","password":7,"drive":"L"})", "\"password\""},
      {R"({"command":"remove","name":[1,2]})", "\"name\""},
      {R"({"command":"remove","name":"Tarnhold@Disk","force":"yes"})", "\"force\""},
      {R"({"command":"bin","action":{}})", "\"action\""},
      {R"({"command":"history","action":"save","path":"K:\\a","version":"2","to":"/tmp/x"})", "\"version\""},
      {R"({"command":"link","action":"delete","codes":[1]})", "\"codes\""},
      {R"({"command":"pin","path":7})", "\"path\""},
      {R"({"command":"cache_limit","megabytes":-5})", "\"megabytes\""},
      {R"({"command":5})", "not understood"},
      {R"([{"command":"list"}])", "not understood"},
      {R"({"command":)", "not understood"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    auto answer = tarnhold::ipc::sendControlRequest(box_.socketPath(), row.request, 20000);
    ASSERT_TRUE(answer) << app.err();
    Json::Value a = parse(*answer);
    EXPECT_FALSE(a["ok"].asBool()) << *answer;
    EXPECT_NE(a["message"].asString().find(row.refusalHas), std::string::npos) << *answer;
  }
  EXPECT_TRUE(app.running());
  // The drive still works, and the account is as it was.
  const std::string file = mountPoint('K') + "/after-refusals.txt";
  std::ofstream(file) << "still here\n";
  EXPECT_EQ(readFile(file), "still here\n");
  Json::Value accounts = list();
  ASSERT_EQ(accounts["accounts"].size(), 1u) << accounts;
  EXPECT_TRUE(accounts["accounts"][0]["mounted"].asBool());
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

// Clients that send the request message and then never write their request
// are given up one by one off the main loop: another client is answered at
// once, and a stop is not held up.
TEST_F(EndToEnd, StalledControlClientsDelayNeitherOtherClientsNorAStop) {
  Child& app = box_.start({kApp});
  // (Not asked with tarnholdctl meanwhile: while the program is not up yet
  // it holds the instance lock, and the start would hand over to it.)
  ASSERT_TRUE(waitFor([&] { return fs::exists(box_.socketPath()) && fs::exists(box_.dbPath()); }, 15000))
      << app.err();
  std::vector<int> held;
  auto stall = [&](int clients) {
    for (int i = 0; i < clients; ++i) {
      int req[2], ans[2];
      ASSERT_EQ(pipe(req), 0);
      ASSERT_EQ(pipe(ans), 0);
      int fds[2] = {req[0], ans[1]};
      ASSERT_TRUE(tarnhold::ipc::postMessageWithFds(box_.socketPath(), {tarnhold::ipc::kControlRequestMessage, 0, 0, 0},
                                                    fds, 2));
      close(req[0]);
      close(ans[1]);
      held.push_back(req[1]);  // never written, never closed until the end
      held.push_back(ans[0]);
    }
  };
  stall(6);
  // Each stalled request is given up after 5 s; served one after another
  // on the main loop they held the next client for 30 s.
  auto t0 = std::chrono::steady_clock::now();
  std::string out;
  EXPECT_EQ(ctl({"status"}, &out), 0);
  EXPECT_NE(out.find("Tarnhold@Disk is running."), std::string::npos) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));

  stall(6);
  t0 = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  for (int fd : held) close(fd);
}
