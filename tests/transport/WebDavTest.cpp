// The WebDAV requests on the wire: request line, header names, values and
// order, bodies, and what is read back from the answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/UrlCoding.h"
#include "platform/http/HttpClient.h"
#include "tests/transport/RecordingServer.h"
#include "tests/transport/TestSupport.h"
#include "transport/WebDav.h"

using namespace tarnhold;
using tarnhold::testing::RecordedRequest;
using tarnhold::testing::RecordingServer;
using tarnhold::testing::Reply;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request's headers without the ones the HTTP client adds itself.
Headers callerHeaders(const RecordedRequest& r) {
  // Order and repeated names are kept, so comparing the result with a list also checks the order
  // on the wire. Names are matched with exact case.
  Headers out;
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "User-Agent" && h.first != "Content-Length") out.push_back(h);
  return out;
}

// googletest builds a new fixture for each test, so the three outputs start empty. Within one test
// they are shared by successive calls, and a value may stem from an earlier one unless it is
// reset.
class WebDavTest : public ::testing::Test {
 protected:
  void SetUp() override { tarnhold::testing::clearProxyEnvironment(); }
  std::string code, text, body;
};

// Basic credentials are name and password joined by a colon, then Base64; the tests that compare
// this header log in with the same pair.
const std::string kAuth = "Basic " + Base64Encode(std::string("user@x.jp:pw"));

}  // namespace

// Sends one request of each kind, plus a folder move, and compares whole header lists, so an
// added, dropped or reordered header fails the test. The server has no handler here and answers
// 200.
TEST_F(WebDavTest, EachOperationSendsItsHeadersInOrder) {
  RecordingServer server;
  std::string a, b, c;
  std::string url = server.url("/zovoda/webdav/root/dir/");
  ASSERT_EQ(WebDavPropfind("user@x.jp", "pw", url, "OEM1", "PC01", "F7", code, text, body), 200);
  ASSERT_EQ(WebDavMkcol("user@x.jp", "pw", url, "OEM1", "PC01", "P3", code, text, body, a, b, c), 200);
  ASSERT_EQ(WebDavDelete("user@x.jp", "pw", url + "f.txt", "OEM1", "PC01", "F8", code, text, body, a), 200);
  // Note the argument order: WebDavMove takes the OEM id before the two URLs and the password
  // after them, while the other calls begin with user and password.
  ASSERT_EQ(WebDavMove("user@x.jp", "OEM1", url + "f.txt", url + "g.txt", "pw", "PC01", "F8", "D2", code, text, body, c),
            200);
  ASSERT_EQ(WebDavMove("user@x.jp", "OEM1", url, server.url("/zovoda/webdav/root/other/"), "pw", "PC01", "F9", "D3",
                       code, text, body, c),
            200);
  auto got = server.requests();
  // Has to be a fatal check, because the expectations below index got[0] to got[4].
  ASSERT_EQ(got.size(), 5u);

  EXPECT_EQ(got[0].method, "PROPFIND");
  EXPECT_EQ(got[0].target, "/zovoda/webdav/root/dir/");
  // Depth 1 asks for the folder itself and its direct children.
  EXPECT_EQ(callerHeaders(got[0]), (Headers{{"Content-Type", "text/xml"},
                                            {"Depth", "1"},
                                            {"zovoda-oem-id", "OEM1"},
                                            {"zovoda-ope-src", "PC01"},
                                            {"zovoda-file-id", "F7"},
                                            {"Authorization", kAuth}}));
  EXPECT_EQ(got[0].body,
            "<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop><D:getcontentlength/><D:getlastmodified/>"
            "<D:resourcetype/><D:getetag/></D:prop></D:propfind>");

  EXPECT_EQ(got[1].method, "MKCOL");
  EXPECT_EQ(callerHeaders(got[1]), (Headers{{"Content-Type", "text/xml"},
                                            {"zovoda-oem-id", "OEM1"},
                                            {"zovoda-ope-src", "PC01"},
                                            {"zovoda-parent-folder-id", "P3"},
                                            {"Authorization", kAuth}}));
  EXPECT_EQ(got[1].body, "");
  // callerHeaders drops Content-Length, so the explicit zero for the empty body needs a check of
  // its own.
  EXPECT_EQ(got[1].header("Content-Length"), "0");

  EXPECT_EQ(got[2].method, "DELETE");
  EXPECT_EQ(got[2].target, "/zovoda/webdav/root/dir/f.txt");
  // DELETE sends depth infinity even for a single file such as f.txt.
  EXPECT_EQ(callerHeaders(got[2]), (Headers{{"Content-Type", "text/xml"},
                                            {"Depth", "infinity"},
                                            {"zovoda-oem-id", "OEM1"},
                                            {"zovoda-ope-src", "PC01"},
                                            {"zovoda-file-id", "F8"},
                                            {"Authorization", kAuth}}));

  EXPECT_EQ(got[3].method, "MOVE");
  EXPECT_EQ(got[3].target, "/zovoda/webdav/root/dir/f.txt");
  // The source is a path in the request line, but Destination carries the full URL. Depth is 0
  // because the source has no trailing slash and the caller did not name it a folder.
  EXPECT_EQ(callerHeaders(got[3]), (Headers{{"Content-Type", "text/xml"},
                                            {"Depth", "0"},
                                            {"Overwrite", "T"},
                                            {"Destination", url + "g.txt"},
                                            {"zovoda-oem-id", "OEM1"},
                                            {"zovoda-ope-src", "PC01"},
                                            {"zovoda-file-id", "F8"},
                                            {"zovoda-dst-folder-id", "D2"},
                                            {"Authorization", kAuth}}));
  // A folder (trailing slash) moves with its whole tree.
  EXPECT_EQ(got[4].header("Depth"), "infinity");
  EXPECT_EQ(got[4].header("Overwrite"), "T");
  // The address difference is the index in the vector, so the third request, index 2, must come
  // from connection 3. Without a session passed in, each call opens its own.
  for (const auto& r : got) EXPECT_EQ(r.connection, &r - &got[0] + 1) << "one connection per call";
}

TEST_F(WebDavTest, EmptyIdsAndSourcesFollowTheirRules) {
  RecordingServer server;
  std::string a, b, c;
  std::string url = server.url("/r/");
  // Empty operation source: left out everywhere. Empty OEM id: sent empty.
  // PROPFIND leaves an empty file id out; DELETE and MOVE always send it.
  WebDavPropfind("u", "p", url, "", "", "", code, text, body);
  WebDavMkcol("u", "p", url, "", "", "", code, text, body, a, b, c);
  WebDavDelete("u", "p", url, "", "", "", code, text, body, a);
  WebDavMove("u", "", url + "x", url + "y", "p", "", "", "", code, text, body, c);
  // A folder named by the caller moves with depth infinity, trailing slash or not.
  WebDavMove("u", "", url + "dir", url + "dir2", "p", "", "", "", code, text, body, c, true);
  auto got = server.requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3].header("Depth"), "0");
  EXPECT_EQ(got[4].header("Depth"), "infinity");
  // The fifth request only served the depth check; what remains is one request of each kind, in
  // calling order.
  got.pop_back();
  for (const auto& r : got) {
    EXPECT_FALSE(r.hasHeader("zovoda-ope-src")) << r.method;
    // The presence check comes with the value check so that an empty value counts only for a
    // header that was really sent.
    EXPECT_TRUE(r.hasHeader("zovoda-oem-id")) << r.method;
    EXPECT_EQ(r.header("zovoda-oem-id"), "") << r.method;
  }
  EXPECT_FALSE(got[0].hasHeader("zovoda-file-id"));
  EXPECT_TRUE(got[1].hasHeader("zovoda-parent-folder-id"));
  EXPECT_TRUE(got[2].hasHeader("zovoda-file-id"));
  EXPECT_TRUE(got[3].hasHeader("zovoda-file-id"));
  EXPECT_TRUE(got[3].hasHeader("zovoda-dst-folder-id"));
}

// The handler chooses its answer by method and target: a listing for PROPFIND, no zovoda headers
// for /bare, and the same three headers for everything else. Since MKCOL, MOVE and DELETE see
// identical headers, the outputs show which of them each call picks.
TEST_F(WebDavTest, AnswersAreReadBack) {
  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    if (r.method == "PROPFIND") {
      reply.status = 207;
      reply.reason = "Multi-Status";
      reply.body = "<D:multistatus xmlns:D=\"DAV:\"/>";
    } else if (r.target == "/bare") {
      reply.status = 201;
      reply.reason = "Created";
    } else {
      reply.status = 201;
      reply.reason = "Created";
      reply.headers = {{"zovoda-file-id", "F100"},
                       {"zovoda-update-counter", "12"},
                       {"zovoda-exchange-name", "%E3%81%82%20(1).txt"}};
      reply.body = "made";
    }
    return reply;
  });
  // The status comes back twice, as the return value and as text in code; the reason phrase goes
  // to text.
  EXPECT_EQ(WebDavPropfind("u", "p", server.url("/"), "O", "S", "", code, text, body), 207);
  EXPECT_EQ(code, "207");
  EXPECT_EQ(text, "Multi-Status");
  EXPECT_EQ(body, "<D:multistatus xmlns:D=\"DAV:\"/>");

  std::string fileId, counter, exchange;
  // The three outputs are, in order, the file id, the update counter and the decoded exchange
  // name.
  EXPECT_EQ(WebDavMkcol("u", "p", server.url("/new"), "O", "S", "P", code, text, body, fileId, counter, exchange), 201);
  EXPECT_EQ(fileId, "F100");
  EXPECT_EQ(counter, "12");
  EXPECT_EQ(exchange, "\xE3\x81\x82 (1).txt");
  EXPECT_EQ(body, "made");
  EXPECT_EQ(text, "Created");

  std::string moved;
  // MOVE hands back only the exchange name and DELETE, below, only the update counter, which stays
  // text.
  EXPECT_EQ(WebDavMove("u", "O", server.url("/a"), server.url("/b"), "p", "S", "F", "D", code, text, body, moved), 201);
  EXPECT_EQ(moved, "\xE3\x81\x82 (1).txt");
  std::string deleted;
  EXPECT_EQ(WebDavDelete("u", "p", server.url("/a"), "O", "S", "F", code, text, body, deleted), 201);
  EXPECT_EQ(deleted, "12");

  // Missing headers leave the outputs empty; that is no error.
  fileId = counter = exchange = "stale";
  EXPECT_EQ(WebDavMkcol("u", "p", server.url("/bare"), "O", "S", "P", code, text, body, fileId, counter, exchange),
            201);
  EXPECT_EQ(fileId, "");
  EXPECT_EQ(counter, "");
  EXPECT_EQ(exchange, "");
}

// An HTTP error is an answer like any other: its own number is returned, apart from the -1 used
// when no answer arrives.
TEST_F(WebDavTest, StatusesComeBackAsTheyAre) {
  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    // The path names the wanted status: "/404" loses its slash and becomes 404. One handler thus
    // serves all the rows, but every target must be a number.
    reply.status = std::stoi(r.target.substr(1));
    reply.reason = "Because";
    return reply;
  });
  for (int status : {401, 403, 404, 409, 500, 503}) {
    EXPECT_EQ(WebDavPropfind("u", "p", server.url("/" + std::to_string(status)), "O", "S", "", code, text, body),
              status);
    EXPECT_EQ(code, std::to_string(status));
    EXPECT_EQ(text, "Because");
  }
}

TEST_F(WebDavTest, NoAnswerIsMinusOne) {
  int port;
  {
    RecordingServer gone;
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  code = text = "";
  body = "";
  EXPECT_EQ(WebDavPropfind("u", "p", url, "O", "S", "", code, text, body), -1);
  EXPECT_FALSE(body.empty()) << "PROPFIND describes the failure";
  EXPECT_EQ(code, "");
  std::string a, b, c;
  // PROPFIND has just left its description in body. It is cleared so that the check after the next
  // three calls shows that none of them writes there.
  body = "";
  EXPECT_EQ(WebDavMkcol("u", "p", url, "O", "S", "P", code, text, body, a, b, c), -1);
  EXPECT_EQ(WebDavDelete("u", "p", url, "O", "S", "F", code, text, body, a), -1);
  EXPECT_EQ(WebDavMove("u", "O", url, url + "x", "p", "S", "F", "D", code, text, body, c), -1);
  EXPECT_EQ(body, "");

  // A server that closes without answering.
  RecordingServer silent([](const RecordedRequest&) {
    Reply reply;
    reply.noAnswer = true;
    return reply;
  });
  EXPECT_EQ(WebDavDelete("u", "p", silent.url("/f"), "O", "S", "F", code, text, body, a), -1);
}

// A worker's requests go through its own kept session: one connection for
// all of them; the session's abort flag stops them.
TEST_F(WebDavTest, RequestsOnAKeptSessionShareOneConnection) {
  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    reply.status = r.method == "PROPFIND" ? 207 : 201;
    return reply;
  });
  // The session keeps a pointer to this flag, so the flag must be declared first in order to be
  // destroyed last.
  std::atomic<int> stop{0};
  http::HttpSession session("a", http::Timeouts{}, &stop);
  std::string a, b, c;
  EXPECT_EQ(WebDavPropfind("u", "p", server.url("/"), "O", "S", "", code, text, body, nullptr, &session), 207);
  EXPECT_EQ(WebDavMkcol("u", "p", server.url("/d/"), "O", "S", "A1", code, text, body, a, b, c, nullptr, &session), 201);
  EXPECT_EQ(WebDavMove("u", "O", server.url("/d/"), server.url("/e/"), "p", "S", "F", "A1", code, text, body, c, true,
                       nullptr, &session),
            201);
  EXPECT_EQ(WebDavDelete("u", "p", server.url("/e/"), "O", "S", "F", code, text, body, a, nullptr, &session), 201);
  EXPECT_EQ(server.requests().size(), 4u);
  // The same calls without a session would have made four connections, as the first test shows.
  EXPECT_EQ(server.connectionCount(), 1);
  // Once the flag is set the call fails with -1 before anything is sent: the server still counts
  // four requests.
  stop = 1;
  EXPECT_EQ(WebDavDelete("u", "p", server.url("/e/"), "O", "S", "F", code, text, body, a, nullptr, &session), -1);
  EXPECT_EQ(server.requests().size(), 4u);
}

// Pins the encoding to literal values: "user:pass" gives dXNlcjpwYXNz. With both parts empty the
// colon remains, and that single byte encodes to Og==.
TEST_F(WebDavTest, BasicHeaderCarriesNameAndPasswordAsUtf8) {
  EXPECT_EQ(basicAuthorization("user", "pass"), "Basic dXNlcjpwYXNz");
  // Names and passwords travel as UTF-8, the system's own encoding here.
  EXPECT_EQ(basicAuthorization("\xE3\x81\x82", "p"), "Basic " + Base64Encode(std::string("\xE3\x81\x82:p")));
  EXPECT_EQ(basicAuthorization("", ""), "Basic Og==");
}

// The server echoes the file id as the body, so each caller can tell whether it received its own
// answer or that of another thread.
TEST_F(WebDavTest, CallsFromManyThreadsAtOnceStayApart) {
  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    reply.status = 207;
    reply.body = r.header("zovoda-file-id");
    return reply;
  });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Ids never repeat: thread 7 in round 9 asks for F709, thread 0 uses F0 to F9. They are
        // never empty either, which matters because PROPFIND leaves an empty id out. The outputs
        // are locals, since the fixture's strings would be shared by all eight threads.
        std::string id = "F" + std::to_string(t * 100 + i), c, s, b;
        if (WebDavPropfind("u", "p", server.url("/"), "O", "S", id, c, s, b) == 207 && b == id) ++good;
      }
    });
  }
  // All threads must be joined before the count is read and before the server and counter they use
  // go out of scope. Eight threads with ten rounds each make 80.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 80);
}
