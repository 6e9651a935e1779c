// The service against clients that hold connections without using them, and
// how it is started: the address it prints, passwords kept off its command
// line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/Harness.h"

using namespace tarnhold::service::test;

namespace {

// A raw connection to the service's port.
int connectTo(const std::string& base) {
  size_t colon = base.rfind(':');
  int port = std::stoi(base.substr(colon + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendText(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// What arrives until the peer closes or timeoutMs pass; closed tells which.
std::string receive(int fd, int timeoutMs, bool* closed) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  *closed = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *closed = true;
      return got;
    }
    got.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// Connections that never finish their header are cut after the header time;
// above the cap a connection is answered 503 at once; the service serves
// normally again once the slow ones are gone.
TEST(ServiceConnections, SlowHeadersAreCutAndConnectionsAboveTheCapGet503) {
  Service svc({"--max-connections", "4", "--header-seconds", "2"});
  ASSERT_TRUE(svc.running());
  std::vector<int> slow;
  for (int i = 0; i < 4; ++i) {
    int fd = connectTo(svc.base());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendText(fd, "GET /zovoda/webdav/ HTTP/1.1\r\nHost: x\r\n"));  // and nothing more
    slow.push_back(fd);
  }
  // The fifth waits for the others' threads to have been counted.
  bool closed = false;
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer.rfind("HTTP/1.1 503", 0) != 0; ++attempt) {
    int extra = connectTo(svc.base());
    ASSERT_GE(extra, 0);
    sendText(extra, "GET /zovoda/webdav/ HTTP/1.1\r\nHost: x\r\n\r\n");
    answer = receive(extra, 5000, &closed);
    ::close(extra);
    if (answer.rfind("HTTP/1.1 503", 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_TRUE(closed);
  // Each slow connection is closed by the service within its header time
  // (with a generous margin for a busy machine), unanswered.
  auto start = std::chrono::steady_clock::now();
  for (int fd : slow) {
    std::string got = receive(fd, 30000, &closed);
    EXPECT_TRUE(closed) << "a connection without a complete header stays open";
    EXPECT_EQ(got, "");
    ::close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  Reply r = svc.dav("PROPFIND", "/zovoda/webdav/", "", {"Depth: 0"});
  EXPECT_EQ(r.status, 207) << r.body;
}

// A kept-alive connection that goes on sending requests is not cut: the time
// counts for each header, not for the connection.
TEST(ServiceConnections, HeaderTimeIsPerRequest) {
  Service svc({"--header-seconds", "3"});
  int fd = connectTo(svc.base());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sendText(fd, "GET /_admin/faults HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool closed = false;
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find("\r\n\r\n") == std::string::npos && !closed && std::chrono::steady_clock::now() < until)
      got += receive(fd, 200, &closed);
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
    // Idle between requests for a third of the header time; three requests
    // together last longer than one header time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  ::close(fd);
}

// Under a task limit a connection whose thread cannot be made is answered 503;
// the service goes on (it used to end with std::system_error). The service
// runs as "nobody" with at most 8 tasks of that user; 20 requests held 3 s
// each by an injected delay need more.
TEST(ServiceConnections, NoThreadForAConnectionIsA503NotAnEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user under a task limit";
  Service svc({}, true,
              {"/bin/sh", "-c",
               "chown -R 65534:65534 \"$HOME\" && exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "
               "prlimit --nproc=8:8 \"$@\"",
               "sh"});
  ASSERT_TRUE(svc.running());
  ASSERT_EQ(svc.admin("POST", "faults", R"({"delayMs":3000,"count":20})").status / 100, 2);
  std::vector<long> statuses(20);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < statuses.size(); ++i)
    clients.emplace_back([&, i] { statuses[i] = svc.dav("PROPFIND", "/zovoda/webdav/", "", {"Depth: 0"}).status; });
  for (auto& t : clients) t.join();
  int refused = 0, served = 0;
  for (long s : statuses) {
    refused += s == 503;
    served += s == 207;
  }
  EXPECT_GT(refused, 0) << "the limit was not reached";
  EXPECT_EQ(refused + served, 20) << "every request got an answer, 503 or its own";
  ASSERT_EQ(svc.admin("DELETE", "faults").status / 100, 2);
  EXPECT_EQ(svc.dav("PROPFIND", "/zovoda/webdav/", "", {"Depth: 0"}).status, 207) << "the service still serves";
}

// Listening on all addresses, it prints an address a client can connect to.
TEST(ServiceConnections, PrintsAUsableAddressWhenListeningOnAll) {
  Service svc({"--listen", "0.0.0.0:0"});
  ASSERT_TRUE(svc.running());
  EXPECT_EQ(svc.base().rfind("http://127.0.0.1:", 0), 0u) << svc.base();
  EXPECT_EQ(svc.admin("GET", "faults").status, 200);
}

// Passwords come from a file or from standard input, not the command line;
// the harness starts every service that way (alice:secret), and a file with
// several users works as --user does.
TEST(ServiceConnections, UsersFromAFile) {
  char dir[] = "/tmp/tarnhold-users-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string users = std::string(dir) + "/users";
  std::ofstream(users) << "# a comment\n\nbob:bob-pass\ncarol:carol pass\n";
  Service svc({"--user-file", users});
  ::unlink(users.c_str());
  ::rmdir(dir);
  for (auto [user, password] : {std::pair<std::string, std::string>{"alice", "secret"},
                                {"bob", "bob-pass"}, {"carol", "carol pass"}}) {
    Call c;
    c.method = "PROPFIND";
    c.url = "/zovoda/webdav/";
    c.headers = {"Depth: 0"};
    c.user = user;
    c.password = password;
    EXPECT_EQ(svc.call(c).status, 207) << user;
  }
}
