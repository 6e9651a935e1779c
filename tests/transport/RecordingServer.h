#pragma once
// A loopback HTTP/1.1 server for tests: it records every request exactly as
// it arrived (request line, header names, values and order, body) and
// answers with what the test's handler returns. Keep-alive, one thread per
// connection, port 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnhold::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it (from 1)

  std::string header(const std::string& name) const {
    for (const auto& h : headers)
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::string();
  }
  bool hasHeader(const std::string& name) const {
    for (const auto& h : headers)
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
  }
  std::vector<std::string> headerNames() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
  }
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool contentLength = true;  // send Content-Length of the body
  long cutAfter = -1;         // close the connection after this many body bytes
  int delayMs = 0;            // wait before answering
  bool close = false;         // close the connection after the answer
  bool quietClose = false;    // the same without saying so (a server's idle time-out)
  bool noAnswer = false;      // close at once without answering
  int dripMs = 0;             // send the body one byte every dripMs ms
};

class RecordingServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit RecordingServer(Handler handler = nullptr) : mHandler(std::move(handler)) {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(mListen, 64);
    socklen_t len = sizeof addr;
    ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mAcceptThread = std::thread([this] { acceptLoop(); });
  }

  ~RecordingServer() {
    mStopping = true;
    ::shutdown(mListen, SHUT_RDWR);
    ::close(mListen);
    mAcceptThread.join();
    {
      std::lock_guard<std::mutex> lock(mMutex);
      for (int fd : mOpen) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : mConnections) t.join();
  }

  int port() const { return mPort; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
  }
  void setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mMutex);
    mHandler = std::move(handler);
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
  }
  int connectionCount() const { return mConnectionCount.load(); }
  // Connections the server still holds open (one it closed is gone at once).
  size_t openConnections() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen.size();
  }
  // Waits until at least n requests have arrived (their heads are in).
  bool waitForRequests(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mHeadsSeen >= n; });
  }

 private:
  void acceptLoop() {
    while (!mStopping) {
      int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (mStopping) return;
        continue;
      }
      // Answers go out as head and body in two writes; without this the
      // body would wait for the client's delayed acknowledgement.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      int index = ++mConnectionCount;
      std::lock_guard<std::mutex> lock(mMutex);
      mOpen.push_back(fd);
      mConnections.emplace_back([this, fd, index] { serve(fd, index); });
    }
  }

  static bool readMore(int fd, std::string& buffer) {
    char block[65536];
    ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) return false;
    buffer.append(block, static_cast<size_t>(n));
    return true;
  }

  static bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void serve(int fd, int index) {
    std::string buffer;
    for (;;) {
      size_t headEnd;
      while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(fd, buffer)) return finish(fd);
      RecordedRequest req;
      req.connection = index;
      std::string head = buffer.substr(0, headEnd);
      buffer.erase(0, headEnd + 4);
      size_t lineEnd = head.find("\r\n");
      std::string requestLine = head.substr(0, lineEnd);
      size_t a = requestLine.find(' '), b = requestLine.rfind(' ');
      req.method = requestLine.substr(0, a);
      req.target = requestLine.substr(a + 1, b - a - 1);
      req.version = requestLine.substr(b + 1);
      size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : std::string();
        size_t v = value.find_first_not_of(' ');
        value = v == std::string::npos ? std::string() : value.substr(v);
        req.headers.emplace_back(line.substr(0, colon), value);
      }
      {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mHeadsSeen;
      }
      mArrived.notify_all();
      size_t length = 0;
      std::string cl = req.header("Content-Length");
      if (!cl.empty()) length = std::stoull(cl);
      while (buffer.size() < length)
        if (!readMore(fd, buffer)) {
          record(req);
          return finish(fd);
        }
      req.body = buffer.substr(0, length);
      buffer.erase(0, length);
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(req);
        handler = mHandler;
      }
      Reply reply = handler ? handler(req) : Reply();
      // The delay ends early when the server shuts down.
      for (int waited = 0; waited < reply.delayMs && !mStopping; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (mStopping) return finish(fd);
      if (reply.noAnswer) return finish(fd);
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      for (const auto& h : reply.headers) out += h.first + ": " + h.second + "\r\n";
      if (reply.contentLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (reply.close || !reply.contentLength) out += "Connection: close\r\n";
      out += "\r\n";
      size_t bodyBytes = reply.cutAfter >= 0 ? std::min<size_t>(reply.cutAfter, reply.body.size()) : reply.body.size();
      if (!sendAll(fd, out.data(), out.size())) return finish(fd);
      if (reply.dripMs > 0) {
        // A server that is never idle and never done; ends when the peer
        // goes away or the server shuts down.
        for (size_t i = 0; i < bodyBytes; ++i) {
          for (int waited = 0; waited < reply.dripMs && !mStopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (mStopping || !sendAll(fd, reply.body.data() + i, 1)) return finish(fd);
        }
      } else if (!sendAll(fd, reply.body.data(), bodyBytes)) {
        return finish(fd);
      }
      if (reply.cutAfter >= 0 || reply.close || reply.quietClose || !reply.contentLength) return finish(fd);
    }
  }

  void record(const RecordedRequest& req) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(req);
  }

  void finish(int fd) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mOpen.begin(); it != mOpen.end(); ++it)
      if (*it == fd) {
        mOpen.erase(it);
        break;
      }
    ::close(fd);
  }

  Handler mHandler;
  int mListen = -1;
  int mPort = 0;
  std::atomic<bool> mStopping{false};
  std::atomic<int> mConnectionCount{0};
  std::thread mAcceptThread;
  mutable std::mutex mMutex;
  std::condition_variable mArrived;
  size_t mHeadsSeen = 0;
  std::vector<int> mOpen;
  std::vector<std::thread> mConnections;
  std::vector<RecordedRequest> mRequests;
};

}  // namespace tarnhold::testing
