// The proofs of the account set-up against a loopback HTTP server: the
// storage-account and shared-folder PROPFIND and the node look-up.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "accounts/AccountCheck.h"
#include "common/UrlCoding.h"
#include "tests/transport/RecordingServer.h"

using namespace tarnhold;
using tarnhold::testing::RecordedRequest;
using tarnhold::testing::RecordingServer;
using tarnhold::testing::Reply;

namespace {
// Only 207 carries a body, a multistatus without entries; the other codes answer with an empty
// one, so the tests that use this helper turn on the status alone.
Reply status(int code) {
  Reply r;
  r.status = code;
  r.reason = "X";
  r.body = code == 207 ? "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'/>" : "";
  return r;
}
// Seven lines in the order the parser insists on; the tests below read the values back by
// position, counted from 0.
constexpr const char* kGoodAnswer =
    "egid=E1\npassword=P1\nxnhost=node-7.tarnhold.example\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n";
}  // namespace

TEST(StorageCheck, StatusGivesTheDialogsMessage) {
  struct {
    int status;
    bool passed;
    const char* message;
  } cases[] = {
      {207, true, ""},
      {401, false, AccountText::kAuthFailure},
      {404, false, AccountText::kAuthFailure},
      {503, false, AccountText::kRetryLater},
      {500, false, AccountText::kRetryLater},
      {403, false, AccountText::kConnectionFailure},
      {302, false, AccountText::kConnectionFailure},
  };
  // One server takes the requests of all cases, so its record grows with the loop and reqs[0]
  // further down belongs to the 207 case.
  RecordingServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The handler holds c by reference. That works because each check is over before the loop
    // moves on and sets a new handler.
    server.setHandler([&](const RecordedRequest&) { return status(c.status); });
    CheckResult r = checkStorageAccount(server.url("/"), "kumi@example.com", "pa ss");
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
  }
  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "PROPFIND");
  EXPECT_EQ(reqs[0].target, "/zovoda/webdav");
  EXPECT_EQ(reqs[0].header("zovoda-oem-id"), "SL001");
  EXPECT_EQ(reqs[0].header("zovoda-ope-src"), "Auth");
  // The space in the password goes into the Base64 text as it is, without percent-encoding.
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic " + Base64Encode(std::string("kumi@example.com:pa ss")));
}

TEST(StorageCheck, NoAnswerGivesTheConnectionMessage) {
  int port;
  {
    // The server is created only to obtain a free port and is gone at the end of the block, so
    // nothing listens there when the check connects.
    RecordingServer gone;
    port = gone.port();
  }  // closed: connection refused
  CheckResult r = checkStorageAccount("http://127.0.0.1:" + std::to_string(port) + "/", "a", "b");
  EXPECT_FALSE(r.passed);
  // With no HTTP answer the status is -1, which no real status code can be mistaken for.
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.message, AccountText::kConnectionFailure);
}

// The text before the first slash is the node and must not be empty; the slash itself is required.
// The folder always gets a slash at both ends, without doubling one that is there: "mynode/a/b/"
// gives "/a/b/", and "mynode/" gives just "/".
TEST(SharedFolder, AddressSplit) {
  struct {
    const char* address;
    bool ok;
    const char* node;
    const char* folder;
  } cases[] = {
      {"mynode/photos", true, "mynode", "/photos/"},
      {"mynode/", true, "mynode", "/"},
      {"mynode/a/b/", true, "mynode", "/a/b/"},
      {"/photos", false, "", ""},
      {"mynode", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::string node, folder;
    EXPECT_EQ(splitSharedFolderAddress(c.address, node, folder), c.ok);
    // For refused addresses the two outputs are left unchecked, so callers should rely on the
    // return value.
    if (c.ok) {
      EXPECT_EQ(node, c.node);
      EXPECT_EQ(folder, c.folder);
    }
  }
}

TEST(SharedFolder, FolderIsSentPercentEncodedAndBadAddressesAreRefused) {
  RecordingServer server([](const RecordedRequest&) { return status(207); });
  std::string node, folder;
  CheckResult r = checkSharedFolder(server.url("/"), "mynode/My Photos/\xe5\x86\x99", "u", "p", node, folder);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(node, "mynode");
  // The folder handed back stays in plain UTF-8; only the request target is encoded. The three
  // bytes E5 86 99 are one character and become %E5%86%99, while the slashes remain separators.
  EXPECT_EQ(folder, "/My Photos/\xe5\x86\x99/");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/mynode/My%20Photos/%E5%86%99/");

  // Without a slash the address is refused before anything is sent, and this time there is a
  // message to show.
  r = checkSharedFolder(server.url("/"), "mynode", "u", "p", node, folder);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.message, AccountText::kSharedFolderFailure);
  server.setHandler([](const RecordedRequest&) { return status(401); });
  r = checkSharedFolder(server.url("/"), "mynode/x", "u", "p", node, folder);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.message, "");  // a failed request shows nothing
  // Two requests for three checks: the 207 and the 401. This proves that the bad address never
  // reached the server.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(NodeLookup, AnswerParsing) {
  std::array<std::string, 7> v;
  ASSERT_TRUE(parseNodeLookupAnswer(kGoodAnswer, v));
  // Index 2 is the xnhost line and index 6 the redirect line, the last of the seven.
  EXPECT_EQ(v[2], "node-7.tarnhold.example");
  EXPECT_EQ(v[6], "r");
  // The fourth entry is well formed except for its length: a value of 256 characters is one too
  // many.
  const std::string bad[] = {
      "egid=E1\npassword=P1\nxnhost=h\nbrk=b\nproxy=p\nlocation=l\n",              // a line missing
      "egid=E1\npassword=\nxnhost=h\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n",    // an empty value
      "egid=E1\nxnhost=h\npassword=P1\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n",  // out of order
      "egid=" + std::string(256, 'e') + "\npassword=P\nxnhost=h\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n",
      "",
      "<html>error</html>",
  };
  for (const auto& b : bad) {
    // Cut to 40 characters so that the long entry does not flood the failure output; an empty
    // entry is fine, since substr may start at the end.
    SCOPED_TRACE(b.substr(0, 40));
    EXPECT_FALSE(parseNodeLookupAnswer(b, v));
  }
  // The other side of the limit: 255 characters are still accepted.
  EXPECT_TRUE(parseNodeLookupAnswer(
      "egid=" + std::string(255, 'e') + "\npassword=P\nxnhost=h\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n", v));
}

TEST(NodeLookup, PostsTheFormAndReturnsTheHost) {
  RecordingServer server([](const RecordedRequest&) {
    Reply r;
    r.body = kGoodAnswer;
    return r;
  });
  std::string host;
  // Device number 6 is what yields suffix=win in the form checked below.
  EXPECT_EQ(lookupNode(server.url("/xn/xnode/api/getegid.jsp"), "kumi@example.com", "a&b=c", 6, host), 200);
  EXPECT_EQ(host, "node-7.tarnhold.example");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& req = reqs[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/xn/xnode/api/getegid.jsp");
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  // The password's "&" and "=" cannot add fields to the form.
  EXPECT_EQ(req.body, "mail_addr=kumi@example.com&password=a%26b%3Dc&suffix=win");
  // The length has to count the encoded body, in which "&" and "=" of the password take three
  // bytes each.
  EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));

  // "Select device" (0) and anything past 8 send nothing.
  EXPECT_EQ(lookupNode(server.url("/x"), "a", "b", 0, host), -1);
  EXPECT_EQ(lookupNode(server.url("/x"), "a", "b", 9, host), -1);
  // Still the one request from above, so both device numbers were turned down before connecting.
  EXPECT_EQ(server.requests().size(), 1u);

  server.setHandler([](const RecordedRequest&) { return status(401); });
  // An HTTP error is passed on as its own status, whereas a 200 whose text does not parse becomes
  // -1.
  EXPECT_EQ(lookupNode(server.url("/x"), "a", "b", 1, host), 401);
  server.setHandler([](const RecordedRequest&) {
    Reply r;
    r.body = "egid=1\n";
    return r;
  });
  EXPECT_EQ(lookupNode(server.url("/x"), "a", "b", 1, host), -1);
  std::string node = "before";
  CheckResult c = checkNode(server.url("/x"), "a", "b", 1, node);
  EXPECT_FALSE(c.passed);
  EXPECT_EQ(c.message, "");
  // A failed check leaves the caller's node name as it was.
  EXPECT_EQ(node, "before");
}

TEST(NodeLookup, AHostNameThatIsNoPlainNameIsRefused) {
  // The host name becomes the node and display name and a path component of
  // the node's WebDAV address: it must neither climb out of it nor carry
  // terminal sequences into a listing of the accounts.
  std::string answerHost;
  // The handler reads answerHost through a reference, so assigning the variable changes the next
  // reply without setting a new handler.
  RecordingServer server([&answerHost](const RecordedRequest&) {
    Reply r;
    r.body = "egid=E1\npassword=P1\nxnhost=" + answerHost + "\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n";
    return r;
  });
  // Covers dot names, slashes plain and percent-encoded, a backslash, an escape sequence that sets
  // a terminal title, and a letter outside ASCII.
  for (const char* bad : {"..", ".", "../zovoda/webdav", "a/../../etc", "a%2F..", "a\\b", "\x1B]0;x\x07", "n\xC3\xA9"}) {
    answerHost = bad;
    // The preset value shows that a refused name is not written to the output even though the
    // answer itself parsed.
    std::string host = "before";
    EXPECT_EQ(lookupNode(server.url("/x"), "a", "b", 1, host), -1) << bad;
    EXPECT_EQ(host, "before") << bad;
  }
  // Counterpart to the list above: digits, underscore, hyphen and a dot inside a name are allowed,
  // so dots are not refused as such.
  answerHost = "node_7.home-lan";
  std::string host;
  EXPECT_EQ(lookupNode(server.url("/x"), "a", "b", 1, host), 200);
  EXPECT_EQ(host, "node_7.home-lan");
}
