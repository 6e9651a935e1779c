// The HTTP client layer against a loopback recording server: what goes on
// the wire, what comes back, and how failures, time-outs and aborts end.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "common/Types.h"
#include "platform/http/HttpClient.h"
#include "tests/transport/RecordingServer.h"

using namespace tarnhold;
using namespace tarnhold::http;
using tarnhold::testing::RecordedRequest;
using tarnhold::testing::RecordingServer;
using tarnhold::testing::Reply;

namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests talk to loopback only; a proxy of the environment must not
    // get in between (the proxy test sets its own).
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(v);
  }
  Timeouts shortTimeouts() { return {1000, 1000, 1000, 1000}; }
};

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string digestField(const std::string& header, const std::string& name) {
  size_t p = header.find(name + "=");
  if (p == std::string::npos) return std::string();
  p += name.size() + 1;
  if (header[p] == '"') {
    size_t e = header.find('"', p + 1);
    return header.substr(p + 1, e - p - 1);
  }
  size_t e = header.find_first_of(", ", p);
  return header.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

}  // namespace

TEST_F(HttpClientTest, SendsMethodHeadersInOrderAndBody) {
  RecordingServer server;
  HttpSession session("Agent X", shortTimeouts());
  Request req;
  req.method = "PROPFIND";
  req.url = server.url("/dav/a%20b/");
  req.headers = {{"Content-Type", "text/xml"}, {"Depth", "1"}, {"zovoda-oem-id", ""}, {"X-Last", "v"}};
  req.bodyText = "<x/>";
  Response resp;
  ASSERT_EQ(session.perform(req, resp), 200);
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "PROPFIND");
  EXPECT_EQ(got[0].target, "/dav/a%20b/");
  EXPECT_EQ(got[0].version, "HTTP/1.1");
  EXPECT_EQ(got[0].body, "<x/>");
  // Host, the agent and Content-Length come from the client; the caller's
  // headers keep their order; nothing else is added.
  std::vector<std::string> names = got[0].headerNames();
  std::vector<std::string> ours;
  for (const auto& n : names)
    if (n != "Host" && n != "User-Agent" && n != "Content-Length") ours.push_back(n);
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "Depth", "zovoda-oem-id", "X-Last"}));
  EXPECT_TRUE(got[0].hasHeader("zovoda-oem-id"));
  EXPECT_EQ(got[0].header("zovoda-oem-id"), "");
  EXPECT_EQ(got[0].header("User-Agent"), "Agent X");
  EXPECT_EQ(got[0].header("Content-Length"), "4");
  EXPECT_FALSE(got[0].hasHeader("Accept"));
  EXPECT_FALSE(got[0].hasHeader("Expect"));
}

TEST_F(HttpClientTest, BodylessMethodsAndCallerContentLength) {
  RecordingServer server;
  HttpSession session("a", shortTimeouts());
  struct Case {
    std::string method;
    HeaderList headers;
    const char* contentLength;  // null: must be absent
  } cases[] = {
      {"GET", {}, nullptr},
      {"GET", {{"Content-Length", "0"}}, "0"},
      {"MKCOL", {}, "0"},
      {"POST", {}, "0"},
      {"PUT", {{"Content-Length", "0"}}, "0"},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.url = server.url("/x");
    req.headers = c.headers;
    Response resp;
    ASSERT_EQ(session.perform(req, resp), 200) << c.method;
  }
  auto got = server.requests();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, cases[i].method);
    int count = 0;
    for (const auto& h : got[i].headers) count += strcasecmp(h.first.c_str(), "Content-Length") == 0;
    if (cases[i].contentLength) {
      EXPECT_EQ(count, 1) << cases[i].method;  // never twice
      EXPECT_EQ(got[i].header("Content-Length"), cases[i].contentLength);
    } else {
      EXPECT_EQ(count, 0) << cases[i].method;
    }
  }
  EXPECT_EQ(server.connectionCount(), 1);  // kept alive across all requests
}

TEST_F(HttpClientTest, StreamsBodiesThroughCallbacks) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  RecordingServer server([&](const RecordedRequest& r) {
    Reply reply;
    reply.body = r.method == "GET" ? big : std::to_string(r.body.size());
    return reply;
  });
  HttpSession session("a", shortTimeouts());
  Request put;
  put.method = "PUT";
  put.url = server.url("/up");
  put.bodyLength = big.size();
  size_t offset = 0;
  put.bodyReader = [&](char* buf, size_t room) -> long {
    size_t n = std::min<size_t>({room, 1000, big.size() - offset});
    memcpy(buf, big.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
  };
  Response resp;
  ASSERT_EQ(session.perform(put, resp), 200);
  EXPECT_EQ(resp.body, std::to_string(big.size()));
  EXPECT_EQ(server.requests()[0].body, big);

  Request get;
  get.url = server.url("/down");
  std::string received;
  get.bodyWriter = [&](const char* d, size_t n) {
    received.append(d, n);
    return 0;
  };
  ASSERT_EQ(session.perform(get, resp), 200);
  EXPECT_EQ(received, big);
  EXPECT_TRUE(resp.body.empty());
}


// A kept connection that the server has let go: a request noticed before it
// goes out takes a new connection; one that went out on it just as the
// server closed it (no answer at all) is sent again on a new connection,
// its body from the start, when the source can start over.
TEST_F(HttpClientTest, AConnectionTheServerLetGoIsReplacedAndTheBodySentAgain) {
  std::atomic<int> seen{0};
  RecordingServer server([&](const RecordedRequest& r) {
    Reply reply;
    int n = ++seen;
    if (n == 1) reply.quietClose = true;  // idle time-out after the first answer
    if (n == 3 || n == 5) reply.noAnswer = true;
    reply.body = std::to_string(r.body.size());
    return reply;
  });
  HttpSession session("a", shortTimeouts());
  std::string content(200000, 'q');
  Request put;
  put.method = "PUT";
  put.url = server.url("/up");
  put.bodyLength = content.size();
  size_t offset = 0;
  int rewinds = 0;
  put.bodyReader = [&](char* buf, size_t room) -> long {
    size_t n = std::min(room, content.size() - offset);
    memcpy(buf, content.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
  };
  put.bodyRewind = [&] {
    ++rewinds;
    offset = 0;
    return true;
  };
  Response resp;
  ASSERT_EQ(session.perform(put, resp), 200);  // 1: answered, then closed quietly
  // The close is made just after the answer: the next request must find it
  // made (a close that lands while a request goes out is the third's case).
  for (int i = 0; i < 1000 && server.openConnections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.openConnections(), 0u);
  offset = 0;
  ASSERT_EQ(session.perform(put, resp), 200) << resp.errorText;  // 2: on a new connection
  offset = 0;
  ASSERT_EQ(session.perform(put, resp), 200) << resp.errorText;  // 3: cut without answer, 4: sent again
  EXPECT_EQ(resp.body, std::to_string(content.size()));
  // At least the cut request's body started over; libcurl may also rewind
  // the second request's when it meets the closed connection only on send.
  EXPECT_GE(rewinds, 1);
  auto got = server.requests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].connection, 2);
  EXPECT_EQ(got[3].connection, 3);
  EXPECT_EQ(got[3].body, content);

  // A source that cannot start over ends the request as not answered.
  put.bodyRewind = nullptr;
  offset = 0;
  EXPECT_EQ(session.perform(put, resp), kResultNoAnswer);  // 5: cut without answer
}
TEST_F(HttpClientTest, ReportsStatusReasonHeadersAndRawBlock) {
  RecordingServer server([](const RecordedRequest&) {
    Reply reply;
    reply.status = 207;
    reply.reason = "Multi-Status";
    reply.headers = {{"zovoda-file-id", "F123"}, {"ETag", "\"abc\""}, {"X-Empty", ""}};
    reply.body = "hello";
    return reply;
  });
  HttpSession session("a", shortTimeouts());
  Request req;
  req.url = server.url("/");
  Response resp;
  ASSERT_EQ(session.perform(req, resp), 207);
  EXPECT_EQ(resp.status, 207);
  EXPECT_EQ(resp.reason, "Multi-Status");
  EXPECT_EQ(resp.header("ZOVODA-FILE-ID"), "F123");
  EXPECT_EQ(resp.header("etag"), "\"abc\"");
  EXPECT_TRUE(resp.hasHeader("X-Empty"));
  EXPECT_FALSE(resp.hasHeader("X-Missing"));
  EXPECT_EQ(resp.contentLength, 5);
  EXPECT_EQ(resp.body, "hello");
  EXPECT_EQ(resp.rawHeaders,
            "HTTP/1.1 207 Multi-Status\r\nzovoda-file-id: F123\r\nETag: \"abc\"\r\nX-Empty:\r\nContent-Length: 5\r\n\r\n");
}

TEST_F(HttpClientTest, BasicCredentialsGoWithTheFirstRequest) {
  RecordingServer server;
  HttpSession session("a", shortTimeouts());
  Request req;
  req.url = server.url("/");
  req.auth = AuthScheme::Basic;
  req.user = "user@example";
  req.password = "p:ss";
  Response resp;
  ASSERT_EQ(session.perform(req, resp), 200);
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Authorization"), "Basic dXNlckBleGFtcGxlOnA6c3M=");
}

TEST_F(HttpClientTest, DigestAnswersTheChallenge) {
  const std::string realm = "notify", nonce = "n0nc3", user = "alice", password = "s3cret";
  RecordingServer server([&](const RecordedRequest& r) {
    Reply reply;
    std::string auth = r.header("Authorization");
    if (auth.rfind("Digest ", 0) != 0) {
      reply.status = 401;
      reply.reason = "Unauthorized";
      reply.headers = {{"WWW-Authenticate", "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", qop=\"auth\""}};
      reply.body = "challenge";
      return reply;
    }
    std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
    std::string ha2 = md5Hex(r.method + ":" + digestField(auth, "uri"));
    std::string expect = md5Hex(ha1 + ":" + nonce + ":" + digestField(auth, "nc") + ":" +
                                digestField(auth, "cnonce") + ":auth:" + ha2);
    if (digestField(auth, "username") != user || digestField(auth, "response") != expect) {
      reply.status = 403;
      return reply;
    }
    reply.body = "{\"ok\":1}";
    return reply;
  });
  HttpSession session("a", shortTimeouts());
  Request req;
  req.url = server.url("/OEM1/");
  req.auth = AuthScheme::Digest;
  req.user = user;
  req.password = password;
  Response resp;
  ASSERT_EQ(session.perform(req, resp), 200);
  EXPECT_EQ(resp.body, "{\"ok\":1}");  // the challenge's body is not mixed in
  EXPECT_EQ(server.requests().size(), 2u);

  req.password = "wrong";
  EXPECT_EQ(session.perform(req, resp), 403);
}

TEST_F(HttpClientTest, RequestsWithoutAnAnswerAreNoAnswer) {
  // A port nobody listens on.
  int port;
  {
    RecordingServer gone;
    port = gone.port();
  }
  HttpSession session("a", shortTimeouts());
  Request req;
  Response resp;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  EXPECT_FALSE(resp.errorText.empty());

  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    if (r.target == "/silent") reply.noAnswer = true;
    if (r.target == "/cut") {
      reply.body = std::string(100000, 'x');
      reply.cutAfter = 5000;
    }
    return reply;
  });
  for (const char* path : {"/silent", "/cut"}) {
    req.url = server.url(path);
    EXPECT_EQ(session.perform(req, resp), kResultNoAnswer) << path;
  }
  req.url = "not a url";
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  // The session is still usable after all that.
  req.url = server.url("/fine");
  EXPECT_EQ(session.perform(req, resp), 200);
}

TEST_F(HttpClientTest, ReceiveTimeOutEndsAWaitWithoutProgress) {
  RecordingServer server([](const RecordedRequest&) {
    Reply reply;
    reply.delayMs = 3000;
    return reply;
  });
  HttpSession session("a", {1000, 1000, 1000, 500});
  Request req;
  req.url = server.url("/slow");
  Response resp;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(HttpClientTest, DeadlineAndLowestRateEndAnAnswerThatIsNeverIdle) {
  // One byte every 100 ms: never idle for the 1 s idle limits.
  RecordingServer server([](const RecordedRequest&) {
    Reply reply;
    reply.body = std::string(1000, 'x');
    reply.dripMs = 100;
    return reply;
  });
  struct Case {
    const char* what;
    Timeouts timeouts;
    const char* error;
  };
  Timeouts deadline = shortTimeouts();
  deadline.totalMs = 600;
  Timeouts rate = shortTimeouts();
  rate.minRateBytes = 100;  // bytes per window; the drip moves about 5
  rate.minRateWindowMs = 500;
  for (const Case& c : {Case{"deadline", deadline, "within 600 ms"}, Case{"lowest rate", rate, "in 500 ms"}}) {
    HttpSession session("a", c.timeouts);
    Request req;
    req.url = server.url("/drip");
    Response resp;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.perform(req, resp), kResultNoAnswer) << c.what;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(450)) << c.what;
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << c.what;
    EXPECT_NE(resp.errorText.find(c.error), std::string::npos) << c.what << ": " << resp.errorText;
  }
  // A steady answer above the lowest rate is not cut.
  server.setHandler([](const RecordedRequest&) {
    Reply reply;
    reply.body = std::string(200000, 'y');
    return reply;
  });
  HttpSession session("a", rate);
  Request req;
  req.url = server.url("/fast");
  Response resp;
  EXPECT_EQ(session.perform(req, resp), 200);
  EXPECT_EQ(resp.body.size(), 200000u);
}

TEST_F(HttpClientTest, AnswerLongerThanTheBoundIsRefused) {
  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    reply.body = std::string(5000, 'z');
    reply.contentLength = r.target != "/unannounced";
    return reply;
  });
  HttpSession session("a", shortTimeouts());
  for (const char* path : {"/announced", "/unannounced"}) {
    Request req;
    req.url = server.url(path);
    req.maxBodyBytes = 4096;
    Response resp;
    EXPECT_EQ(session.perform(req, resp), kResultNoAnswer) << path;
    EXPECT_NE(resp.errorText.find("longer than 4096 bytes"), std::string::npos) << resp.errorText;
    EXPECT_LE(resp.body.size(), 4096u);
  }
  Request req;
  req.url = server.url("/fits");
  req.maxBodyBytes = 5000;
  Response resp;
  EXPECT_EQ(session.perform(req, resp), 200);
}

TEST_F(HttpClientTest, AnUnlimitedResolutionKeepsTheConnectLimit) {
  // A loopback listener that never accepts, its queue filled: the kernel
  // drops further connection attempts, so a connect hangs until its limit.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpSession session("a", {0, 500, 0, 0});
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  Response resp;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000)) << resp.errorText;
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

// Context switches of the calling thread so far: each is one time it slept
// and was woken.
long switchesOfThisThread() {
  std::ifstream in("/proc/thread-self/status");
  std::string line;
  long total = 0;
  while (std::getline(in, line))
    if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
  return total;
}

// A session whose owner wakes it on abort sleeps through a long wait for
// its answer (an idle long poll must not wake the processor ten times a
// second) and still keeps every time limit (the abort: next test).
TEST_F(HttpClientTest, ASessionWokenOnAbortSleepsThroughAWaitAndKeepsItsLimits) {
  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    if (r.target == "/late") reply.delayMs = 1500;
    if (r.target == "/never") reply.delayMs = 4000;
    if (r.target == "/drip") {
      reply.body = std::string(1000, 'x');
      reply.dripMs = 100;
    }
    return reply;
  });
  {
    HttpSession session("a", {3000, 3000, 3000, 3000});
    session.setWokenOnAbort(true);
    Request req;
    req.url = server.url("/late");
    Response resp;
    long before = switchesOfThisThread();
    EXPECT_EQ(session.perform(req, resp), 200);
    EXPECT_LT(switchesOfThisThread() - before, 8) << "woke up on its own while the answer was due";
  }
  Timeouts idle{1000, 1000, 1000, 500};
  Timeouts deadline = shortTimeouts();
  deadline.totalMs = 600;
  Timeouts rate = shortTimeouts();
  rate.minRateBytes = 100;
  rate.minRateWindowMs = 500;
  struct Case {
    const char* what;
    const char* target;
    Timeouts timeouts;
  };
  for (const Case& c : {Case{"receive limit", "/never", idle}, Case{"deadline", "/drip", deadline},
                        Case{"lowest rate", "/drip", rate}}) {
    HttpSession session("a", c.timeouts);
    session.setWokenOnAbort(true);
    Request req;
    req.url = server.url(c.target);
    Response resp;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session.perform(req, resp), kResultNoAnswer) << c.what;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(450)) << c.what;
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << c.what;
  }
}

TEST_F(HttpClientTest, AbortFromAnotherThreadStopsAWaitingRequestAtOnce) {
  RecordingServer server([](const RecordedRequest&) {
    Reply reply;
    reply.delayMs = 4000;
    return reply;
  });
  std::atomic<int> flag{0};
  HttpSession session("a", {0, 0, 0, 0}, &flag);
  session.setWokenOnAbort(true);  // as its owners do: they wake it
  Request req;
  req.url = server.url("/poll");
  Response resp;
  std::thread stopper([&] {
    server.waitForRequests(1);
    flag = 1;
    session.wake();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.perform(req, resp), kResultAborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  stopper.join();
  // A raised flag stops the next request before it is sent: no second
  // connection. (The server records a request only once its body is in,
  // which may lag behind the abort; its accepted connections do not.)
  EXPECT_EQ(session.perform(req, resp), kResultAborted);
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpClientTest, CallbacksStopTheRequestWithTheirResult) {
  RecordingServer server([](const RecordedRequest& r) {
    Reply reply;
    if (r.target == "/missing") {
      reply.status = 404;
      reply.reason = "Not Found";
    }
    reply.body = std::string(200000, 'b');
    return reply;
  });
  HttpSession session("a", shortTimeouts());
  Request req;
  Response resp;
  req.url = server.url("/missing");
  bool bodySeen = false;
  req.onHeaders = [](const Response& r) { return r.status >= 200 && r.status <= 299; };
  req.bodyWriter = [&](const char*, size_t) {
    bodySeen = true;
    return 0;
  };
  EXPECT_EQ(session.perform(req, resp), 404);
  EXPECT_FALSE(bodySeen);
  EXPECT_EQ(resp.reason, "Not Found");

  req.url = server.url("/file");
  req.bodyWriter = [](const char*, size_t) { return kResultLocalFileError; };
  EXPECT_EQ(session.perform(req, resp), kResultLocalFileError);
  req.bodyWriter = [](const char*, size_t) { return kResultAborted; };
  EXPECT_EQ(session.perform(req, resp), kResultAborted);

  Request put;
  put.method = "PUT";
  put.url = server.url("/up");
  put.bodyLength = 10000;
  put.bodyReader = [](char*, size_t) -> long { return kReadLocalError; };
  EXPECT_EQ(session.perform(put, resp), kResultLocalFileError);
  // A source that ends before the announced length is a local failure too.
  int calls = 0;
  put.bodyReader = [&](char* b, size_t) -> long {
    if (calls++) return 0;
    b[0] = 'x';
    return 1;
  };
  EXPECT_EQ(session.perform(put, resp), kResultLocalFileError);

  // A callback that throws stops the request; nothing unwinds through the
  // HTTP library.
  put.bodyReader = [](char*, size_t) -> long { throw std::runtime_error("reader"); };
  EXPECT_EQ(session.perform(put, resp), kResultNoAnswer);
  req.bodyWriter = [](const char*, size_t) -> int { throw std::runtime_error("writer"); };
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  req.bodyWriter = nullptr;
  req.onHeaders = [](const Response&) -> bool { throw std::runtime_error("headers"); };
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
}

TEST_F(HttpClientTest, HeaderWithALineBreakIsNotSent) {
  RecordingServer server;
  HttpSession session("a", shortTimeouts());
  Request req;
  req.url = server.url("/");
  Response resp;
  for (const auto& bad : HeaderList{{"zovoda-file-id", "F1\r\nX-Injected: 1"}, {"Bad\nName", "v"}, {"", "v"}}) {
    req.headers = {bad};
    EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, ProxyComesFromTheEnvironment) {
  RecordingServer proxy;
  setenv("http_proxy", proxy.url("").c_str(), 1);
  HttpSession session("a", shortTimeouts());
  Request req;
  req.url = "http://files.tarnhold.invalid:8080/zovoda/webdav/x";
  Response resp;
  ASSERT_EQ(session.perform(req, resp), 200);
  auto got = proxy.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "http://files.tarnhold.invalid:8080/zovoda/webdav/x");

  // no_proxy sends the request directly (here to a port that is closed).
  setenv("no_proxy", "files.tarnhold.invalid", 1);
  req.url = "http://files.tarnhold.invalid:1/";
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// ---- TLS ----

namespace {

// A one-connection TLS server on loopback with a freshly made self-signed
// certificate: a client that verifies its peer must refuse it.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() {
    mKey = EVP_EC_gen("P-256");
    mCert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(mCert), 1);
    X509_gmtime_adj(X509_getm_notBefore(mCert), -60);
    X509_gmtime_adj(X509_getm_notAfter(mCert), 3600);
    X509_set_pubkey(mCert, mKey);
    X509_NAME* name = X509_get_subject_name(mCert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(mCert, name);
    X509_sign(mCert, mKey, EVP_sha256());
    mCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(mCtx, mCert);
    SSL_CTX_use_PrivateKey(mCtx, mKey);

    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(mListen, 4);
    socklen_t len = sizeof addr;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mThread = std::thread([this] {
      int fd = ::accept(mListen, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(mCtx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        char buf[4096];
        SSL_read(ssl, buf, sizeof buf);
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        SSL_write(ssl, reply, sizeof reply - 1);
        mServed = true;
      }
      SSL_free(ssl);
      ::close(fd);
    });
  }
  ~SelfSignedTlsServer() {
    ::shutdown(mListen, SHUT_RDWR);
    ::close(mListen);
    mThread.join();
    SSL_CTX_free(mCtx);
    X509_free(mCert);
    EVP_PKEY_free(mKey);
  }
  int port() const { return mPort; }
  bool served() const { return mServed; }

 private:
  EVP_PKEY* mKey = nullptr;
  X509* mCert = nullptr;
  SSL_CTX* mCtx = nullptr;
  int mListen = -1;
  int mPort = 0;
  std::atomic<bool> mServed{false};
  std::thread mThread;
};

}  // namespace

TEST_F(HttpClientTest, TlsPeerIsVerified) {
  SelfSignedTlsServer server;
  // The handshake counts toward the connect limit; a loaded machine (the
  // thread sanitizer's run) must not turn the refusal into a time-out.
  HttpSession session("a", {5000, 5000, 5000, 5000});
  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  Response resp;
  EXPECT_EQ(session.perform(req, resp), kResultNoAnswer);
  EXPECT_NE(resp.errorText.find("certificate"), std::string::npos) << resp.errorText;
  EXPECT_FALSE(server.served());
}

TEST_F(HttpClientTest, CloseConnectionMakesTheNextRequestConnectAnew) {
  RecordingServer server;
  HttpSession session("a", shortTimeouts());
  Request req;
  req.url = server.url("/");
  Response resp;
  ASSERT_EQ(session.perform(req, resp), 200);
  ASSERT_EQ(session.perform(req, resp), 200);
  EXPECT_EQ(server.connectionCount(), 1);
  session.closeConnection();
  ASSERT_EQ(session.perform(req, resp), 200);
  ASSERT_EQ(session.perform(req, resp), 200);
  EXPECT_EQ(server.connectionCount(), 2);
  auto got = server.requests();
  EXPECT_EQ(got[2].connection, 2);
  EXPECT_EQ(got[3].connection, 2);
}
