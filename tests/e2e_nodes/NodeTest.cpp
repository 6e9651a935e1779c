// Node and shared-folder accounts set up with tarnholdctl as a user does,
// served by the running application against the local service: the first
// listing fills the drive, reads download, local changes reach the server,
// and changes other clients make on the server reach the drive by the
// periodic listing (these accounts have no change channel). After every
// step the drive's tree equals the server's tree byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
  const char* folder;  // the account's root below the server's base URL
  char letter;
  bool stock = false;  // a stock WebDAV server (lighttpd) instead of the local service
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class NodeAccounts : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (GetParam().stock) {
      startStockServer();
      return;
    }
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
  // lighttpd with mod_webdav as an unprivileged process on a free loopback
  // port, its files below the sandbox; the shared folder office/share holds
  // what the service's tests seed.
  void startStockServer() {
    if (access("/usr/sbin/lighttpd", X_OK) != 0 || access("/usr/lib/lighttpd/mod_webdav.so", R_OK) != 0)
      GTEST_SKIP() << "lighttpd with mod_webdav is not installed (scripts/setup)";
    const std::string root = box_.dir + "/dav";
    fs::create_directories(root + "/office/share/sub");
    fs::create_directories(box_.dir + "/dav-tmp");
    std::ofstream(root + "/office/share/in.txt") << "shared\n";
    std::string big(1300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    std::ofstream(root + "/office/share/sub/big.bin", std::ios::binary) << big;
    std::ofstream(box_.dir + "/dav-users") << "u3@example.com:pw-three\n";
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = freePort();
      std::ofstream(box_.dir + "/lighttpd.conf")
          << "server.document-root = \"" << root << "\"\nserver.bind = \"127.0.0.1\"\nserver.port = " << port
          << "\nserver.errorlog = \"" << box_.dir << "/lighttpd.err\"\nserver.upload-dirs = ( \"" << box_.dir
          << "/dav-tmp\" )\nserver.modules = ( \"mod_auth\", \"mod_authn_file\", \"mod_webdav\" )\n"
          << "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" << box_.dir << "/dav-users\"\n"
          << "auth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"dav\", "
             "\"require\" => \"valid-user\" ) )\n"
          << "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\n";
      service_ = &box_.start({"/usr/sbin/lighttpd", "-D", "-f", box_.dir + "/lighttpd.conf"});
      url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
      Tree t;
      std::string error;
      if (waitFor([&] { return readDavTree(serverUrl(), GetParam().user, GetParam().password, t, error); }, 5000))
        break;
      service_->kill(SIGKILL);
      service_ = nullptr;
    }
    ASSERT_NE(service_, nullptr) << "lighttpd did not start";
    box_.writeIni("[LogInfo]\nDebugLogMask=0xFFFFFFFF\nLogOutput=yes\n[ClientInfo]\nUseSSL=false\nRelistSeconds=1\n"
                  "[ServerInfo]\nSharedFolderWebdavUrl=" + url_ + "\n");
  }
  static int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    close(fd);
    return port;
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
  // Another client of the server, with the account's own credentials: the
  // HTTP status of its request.
  int curl(const std::string& args) {
    std::string out;
    box_.run({"/bin/sh", "-c",
              std::string("curl -s -o /dev/null -w '%{http_code}' -u '") + GetParam().user + ":" +
                  GetParam().password + "' " + args},
             &out);
    return std::atoi(out.c_str());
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
  ASSERT_EQ(sh("rm -r '" + drive(kind.letter == 'N' ? "share/sub" : "sub") + "'"), 0);
  ASSERT_TRUE(treesEqual(30000)) << diff_;

  // Another client changes the server: a new file, a new version, a delete.
  const std::string file = box_.dir + "/upload.txt";
  std::ofstream(file) << "from another client\n";
  EXPECT_EQ(curl("-T '" + file + "' '" + serverUrl() + "moved/deep/other.txt'") / 100, 2);
  EXPECT_EQ(curl("-T '" + file + "' '" + serverUrl() + "renamed.txt'") / 100, 2);
  EXPECT_EQ(curl("-X DELETE '" + serverUrl() + "moved/deep/d.txt'") / 100, 2);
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
                           'S'},
                      // A shared folder on a stock WebDAV server nobody here wrote.
                      Kind{"StockServer",
                           {"--kind", "shared", "--user", "u3@example.com", "--address", "office/share"},
                           "u3@example.com",
                           "pw-three",
                           "office/share/",
                           'W',
                           true}),
    [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
