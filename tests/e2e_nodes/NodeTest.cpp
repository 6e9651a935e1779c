// Node and shared-folder accounts set up with tarnholdctl as a user does,
// served by the running application against the local service: the first
// listing fills the drive, reads download, local changes reach the server,
// and changes other clients make on the server reach the drive by the
// periodic listing (these accounts have no change channel). After every
// step the drive's tree equals the server's tree byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/http/HttpClient.h"
#include "tests/e2e_nodes/DavTree.h"
#include "tests/runtime/Harness.h"

using namespace tarnhold::testing;
namespace fs = std::filesystem;

namespace {

const std::string kBin = TARNHOLD_BIN_DIR;

struct Kind {
  const char* name;
  std::vector<std::string> addArgs;  // after "account add"
  const char* user;
  const char* password;
  const char* folder;  // the account's root below the service's base URL
  char letter;
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class NodeAccounts : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    service_ = &box_.start({kBin + "/tarnhold-service", "--data", box_.dir + "/svc", "--listen", "127.0.0.1:0",
                            "--admin", "--user", "u1@example.com:pw-one", "--user", "u2@example.com:pw-two"});
    ASSERT_TRUE(waitFor([&] { return service_->out().find('\n') != std::string::npos; }, 10000)) << service_->err();
    url_ = service_->out().substr(0, service_->out().find('\n'));
    const std::string hostPort = url_.substr(7, url_.size() - 8);
    // A short period of the listing that stands in for notifications.
    box_.writeIni("[LogInfo]\nDebugLogMask=0xFFFFFFFF\nLogOutput=yes\n[ClientInfo]\nUseSSL=false\nRelistSeconds=1\n"
                  "[ServerInfo]\nStorageWebdavHost=" + hostPort + "\nNotifyUrl=" + url_ + "\nNodeWebdavUrl=" + url_ +
                  "\nSharedFolderWebdavUrl=" + url_ + "\n[ServiceInfo]\nNodeLookupUrl=" + url_ +
                  "xn/xnode/api/getegid.jsp\n");
    admin("nodes", R"({"name":"office","user":"u1@example.com",)"
                   R"("folders":[{"path":"share","users":["u2@example.com"]}]})");
    for (const char* op : {R"({"node":"office","op":"upload","path":"/top.txt","content":"on the node\n"})",
                           R"({"node":"office","op":"mkdir","path":"/docs"})",
                           R"({"node":"office","op":"upload","path":"/docs/a.txt","content":"alpha\n"})",
                           R"({"node":"office","op":"upload","path":"/share/in.txt","content":"shared\n"})",
                           R"({"node":"office","op":"mkdir","path":"/share/sub"})",
                           R"({"node":"office","op":"upload","path":"/share/sub/big.bin","size":1300000})"})
      admin("ops", op);
  }
  void admin(const std::string& what, const std::string& json) {
    tarnhold::http::HttpSession s("test", {});
    tarnhold::http::Request r;
    r.method = "POST";
    r.url = url_ + "_admin/" + what;
    r.bodyText = json;
    r.headers = {{"Content-Type", "application/json"}};
    tarnhold::http::Response resp;
    int status = s.perform(r, resp);
    ASSERT_TRUE(status == 200 || status == 201) << what << " " << status << resp.body;
  }
  std::string serverUrl() const { return url_ + GetParam().folder; }
  std::string drive(const std::string& rel = "") const {
    return box_.mountRoot() + "/" + GetParam().letter + (rel.empty() ? "" : "/" + rel);
  }
  int sh(const std::string& command) { return box_.run({"/bin/sh", "-c", command}); }
  // Another client of the server, with the account's own credentials.
  int curl(const std::string& args) {
    return sh(std::string("curl -sf -o /dev/null -u '") + GetParam().user + ":" + GetParam().password + "' " + args);
  }
  bool treesEqual(int timeoutMs) {
    return waitFor(
        [&] {
          Tree server, local;
          std::string error;
          if (!readDavTree(serverUrl(), GetParam().user, GetParam().password, server, error)) {
            diff_ = "the server's tree: " + error;
            return false;
          }
          if (!readDriveTree(drive(), local)) {
            diff_ = "the drive's tree cannot be read";
            return false;
          }
          diff_ = treeDiff(server, local);
          return diff_.empty() && !server.empty();
        },
        timeoutMs);
  }

  Sandbox box_;
  Child* service_ = nullptr;
  std::string url_, diff_;
};

TEST_P(NodeAccounts, SyncsBothWaysLikeAStorageAccount) {
  const Kind& kind = GetParam();
  std::vector<std::string> add{kBin + "/tarnholdctl", "account", "add"};
  add.insert(add.end(), kind.addArgs.begin(), kind.addArgs.end());
  add.insert(add.end(), {"--drive", std::string(1, kind.letter)});
  std::string out, err;
  ASSERT_EQ(box_.run(add, &out, &err, std::string(kind.password) + "\n"), 0) << out << err;

  Child& app = box_.start({kBin + "/TarnholdDisk"});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(drive()); }, 15000)) << app.err();
  // The first listing fills the drive; reading every file downloads it.
  ASSERT_TRUE(treesEqual(30000)) << diff_;

  // Local changes: new files and folders, a rename, a folder moved, a delete.
  std::ofstream(drive("new.txt")) << "written on the drive\n";
  ASSERT_EQ(sh("mkdir -p '" + drive("made/deep") + "' && printf 'deep\\n' > '" + drive("made/deep/d.txt") + "'"), 0);
  ASSERT_TRUE(treesEqual(30000)) << diff_;
  ASSERT_EQ(sh("mv '" + drive("new.txt") + "' '" + drive("renamed.txt") + "'"), 0);
  ASSERT_EQ(sh("mv '" + drive("made") + "' '" + drive("moved") + "'"), 0);
  ASSERT_EQ(sh("rm '" + drive(kind.letter == 'N' ? "docs/a.txt" : "in.txt") + "'"), 0);
  ASSERT_TRUE(treesEqual(30000)) << diff_;

  // Another client changes the server: a new file, a new version, a delete.
  const std::string file = box_.dir + "/upload.txt";
  std::ofstream(file) << "from another client\n";
  ASSERT_EQ(curl("-T '" + file + "' '" + serverUrl() + "moved/deep/other.txt'"), 0);
  ASSERT_EQ(curl("-T '" + file + "' '" + serverUrl() + "renamed.txt'"), 0);
  ASSERT_EQ(curl("-X DELETE '" + serverUrl() + "moved/deep/d.txt'"), 0);
  ASSERT_TRUE(treesEqual(30000)) << diff_;
  std::ifstream in(drive("renamed.txt"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "from another client\n");

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(20000), 0) << app.err();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeAccounts,
    ::testing::Values(Kind{"Node",
                           {"--kind", "node", "--user", "u1@example.com", "--device", "Desktop"},
                           "u1@example.com",
                           "pw-one",
                           "office/",
                           'N'},
                      // A folder of the node granted to a second user.
                      Kind{"SharedFolder",
                           {"--kind", "shared", "--user", "u2@example.com", "--address", "office/share"},
                           "u2@example.com",
                           "pw-two",
                           "office/share/",
                           'S'}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
