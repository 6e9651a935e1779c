/*
 * Accepts TCP or TLS connections and runs a blocking HTTP/1.1 loop on a thread of its own for each
 * one admitted. Server::run accepts and counts, Impl::connection registers the descriptor, and
 * Impl::serve alternates between reading a header, calling the handler and finishing the exchange
 * until the connection cannot be reused. The handler sees a Conn, whose ConnImpl moves bytes
 * through the Io operations for the stream type. A watchdog thread shuts sockets whose header is
 * late; it shares the descriptor tables with the connection threads under one mutex. start must
 * succeed before run, and stop ends run from another thread.
 */
#include "service/Server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <system_error>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarnhold::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// An absent header and an empty one both give an empty string; hasHeader tells them apart. Beast
// compares field names without regard to case. `fields` points into the connection's parser, so it
// holds only until the next request header is read.
std::string Request::header(const char* name) const {
  if (!fields) return {};
  auto it = fields->find(name);
  return it == fields->end() ? std::string() : std::string(it->value());
}

bool Request::hasHeader(const char* name) const { return fields && fields->find(name) != fields->end(); }

// The default keeps the status line well formed for a code that is not listed.
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

// Formats in UTC whatever the local time zone: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". gmtime_r
// fills a local struct, so connection threads can call this at the same time.
std::string httpDate(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Does one readBody and writes all of it to the file, so a call may move less than max: with max
// 600000 at most 524288 bytes go. Callers repeat until 0 and then look at `failed`, which tells a
// broken transfer from the end of the body. The buffer is kept per thread to spare an allocation
// on every call.
std::int64_t Conn::bodyToFile(int fd, std::int64_t max, bool& failed) {
  thread_local std::vector<char> buf(512 * 1024);
  std::size_t n = readBody(buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(max, buf.size())), failed);
  for (std::size_t off = 0; off < n;) {
    ssize_t w = ::write(fd, buf.data() + off, n - off);
    if (w <= 0) {
      failed = true;
      return 0;
    }
    off += static_cast<std::size_t>(w);
  }
  return static_cast<std::int64_t>(n);
}

// Appends to out, so what it already holds counts towards the limit. With limit 100 and 90 bytes
// held, a piece of 11 makes it return false and leaves out at 90.
bool Conn::readAll(std::string& out, std::size_t limit) {
  char buf[16384];
  for (;;) {
    bool failed = false;
    std::size_t n = readBody(buf, sizeof buf, failed);
    if (failed) return false;
    if (n == 0) return bodyDone();
    if (out.size() + n > limit) return false;
    out.append(buf, n);
  }
}

// Expects mustClose to be settled beforehand: set later, it still ends the connection, but the
// client is not told by "Connection: close".
bool Conn::writeHead(int st, const Headers& headers, std::int64_t length) {
  if (answerDelayMs > 0) {
    // The answer is ready (a listing made from the catalog as it is now),
    // and slow on its way back.
    std::this_thread::sleep_for(std::chrono::milliseconds(answerDelayMs));
    // Cleared so that the wait happens once per exchange.
    answerDelayMs = 0;
  }
  // Recorded before anything is sent, so that after a lost or failed answer serve does not try to
  // add a 500 of its own.
  status = st;
  answered = true;
  if (loseAnswer) {
    // The handler has done its work; the client sees a connection that
    // closed before any answer, as after a time-out.
    drop();
    return false;
  }
  std::string head = "HTTP/1.1 " + std::to_string(st) + " " + reasonPhrase(st) + "\r\n";
  head += "Date: " + httpDate(std::time(nullptr)) + "\r\nServer: tarnhold-service\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  if (length >= 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (mustClose || !req.keepAlive) head += "Connection: close\r\n";
  head += "\r\n";
  return write(head.data(), head.size());
}

// Sends the head and the body as two writes. 204 and 304 go without Content-Length or body, while
// HEAD announces the length the body would have and stops there.
bool Conn::respond(int st, const Headers& headers, const std::string& body, const std::string& contentType) {
  Headers h = headers;
  if (!body.empty() || st >= 400) h.emplace_back("Content-Type", contentType);
  bool noBody = st == 204 || st == 304;
  if (!writeHead(st, h, noBody ? -1 : static_cast<std::int64_t>(body.size()))) return false;
  if (headOnly || noBody || body.empty()) return true;
  // The head has already promised the full length. With cutAfter 10 and a body of 25 the client
  // reads "Content-Length: 25", gets 10 bytes and then sees the connection end.
  if (cutAfter >= 0 && static_cast<std::int64_t>(body.size()) > cutAfter) {
    write(body.data(), static_cast<std::size_t>(cutAfter));
    drop();
    return false;
  }
  return write(body.data(), body.size());
}

namespace {

// A longer header makes the parser fail with header_limit, which readHeader turns into 431.
constexpr std::size_t kHeaderLimit = 16 * 1024;

// Socket operations on the plain or TLS stream.
template <class Stream>
struct Io;

// Plain TCP has no handshake and lets the kernel send file pages directly to the socket.
template <>
struct Io<tcp::socket> {
  static tcp::socket& lowest(tcp::socket& s) { return s; }
  static bool handshake(tcp::socket&) { return true; }
  static bool sendFile(tcp::socket& s, int fd, std::int64_t offset, std::int64_t length) {
    off_t off = offset;
    while (length > 0) {
      // The kernel may send less than asked and advances off by what it sent, so the loop only has
      // to count length down.
      ssize_t n = ::sendfile(s.native_handle(), fd, &off, static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      // 0 means the file ended before length bytes were sent. The announced Content-Length can no
      // longer be met, so this is a failure too.
      if (n <= 0) return false;
      length -= n;
    }
    return true;
  }
};

// File data has to be encrypted in this process, so it is read in pieces of up to 256 KiB and
// written through the TLS stream. pread takes an explicit offset and leaves the descriptor's file
// position alone.
template <>
struct Io<asio::ssl::stream<tcp::socket>> {
  static tcp::socket& lowest(asio::ssl::stream<tcp::socket>& s) { return s.next_layer(); }
  static bool handshake(asio::ssl::stream<tcp::socket>& s) {
    beast::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    return !ec;
  }
  static bool sendFile(asio::ssl::stream<tcp::socket>& s, int fd, std::int64_t offset, std::int64_t length) {
    std::vector<char> buf(256 * 1024);
    while (length > 0) {
      ssize_t n = ::pread(fd, buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(length, buf.size())), offset);
      if (n <= 0) return false;
      beast::error_code ec;
      asio::write(s, asio::buffer(buf.data(), static_cast<std::size_t>(n)), ec);
      if (ec) return false;
      offset += n;
      length -= n;
    }
    return true;
  }
};

// Lives as long as the connection and is reused for its successive requests. The buffer outlasts
// each parser because reading a header may pull in bytes that follow it: the start of the body, or
// even the next request.
template <class Stream>
class ConnImpl : public Conn {
 public:
  ConnImpl(Stream& stream, beast::flat_buffer& buffer) : mStream(stream), mBuffer(buffer) {}
  ~ConnImpl() override {
    // pipe2 makes both ends together, so one check covers the two.
    if (mPipe[0] >= 0) {
      ::close(mPipe[0]);
      ::close(mPipe[1]);
    }
  }

  // Reads the next request header; false at the end of the connection.
  // badStatus is set when the header is malformed or too long.
  bool readHeader(int& badStatus) {
    // A parser handles one message, so each request gets a new one. This destroys the fields that
    // the previous req.fields pointed to.
    mParser.emplace();
    mParser->header_limit(kHeaderLimit);
    // Lifts Beast's default body limit, which would reject large uploads. Bounding the size is
    // left to the reader of the body, as readAll does with its limit.
    mParser->body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    http::read_header(mStream, mBuffer, *mParser, ec);
    // The connection ended, by the client or by a shutdown from this side, and there is nobody to
    // answer. Other errors come back as true with badStatus set, so that serve can still reply.
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
        ec == asio::error::not_connected) {
      return false;
    }
    if (ec) {
      badStatus = ec == http::error::header_limit ? 431 : 400;
      return true;
    }
    auto& msg = mParser->get();
    req = Request{};
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    // "/a%20b?x=1" gives path "/a%20b" and query "x=1". Without a "?" q is npos, and substr takes
    // the whole target.
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    req.fields = &msg.base();
    req.keepAlive = msg.keep_alive();
    req.chunked = mParser->chunked();
    if (auto len = mParser->content_length()) {
      req.hasLength = true;
      req.contentLength = *len;
    }
    // A body of known length is read straight from the socket (the parser
    // would copy it through its own buffer in small pieces).
    mRaw = !req.chunked;
    // A request with neither a length nor chunked coding has no body: it stays in raw mode with
    // nothing left, and bodyDone is true at once.
    mLeft = req.hasLength ? req.contentLength : 0;
    // The expectation matters only if a body follows, so a request without one never gets the
    // interim answer.
    mExpectContinue = strcasecmp(req.header("Expect").c_str(), "100-continue") == 0 && (req.chunked || mLeft > 0);
    beast::error_code pec;
    auto ep = Io<Stream>::lowest(mStream).remote_endpoint(pec);
    req.remote = pec ? "" : ep.address().to_string();
    // The object is reused, so marks left by the previous exchange must not reach this one.
    answered = false;
    mustClose = false;
    headOnly = req.method == "HEAD";
    cutAfter = -1;
    answerDelayMs = 0;
    sent = 0;
    status = 0;
    return true;
  }

  // A client that waits for "100 Continue" gets it when the handler first
  // asks for the body, never when it answers without reading it.
  void sendContinue() {
    if (!mExpectContinue) return;
    // Cleared before writing, so the interim answer goes out once however often the body is read.
    // If it is still set after the handler, the body was never asked for, and finish relies on
    // that.
    mExpectContinue = false;
    static const char k[] = "HTTP/1.1 100 Continue\r\n\r\n";
    write(k, sizeof k - 1);
  }

  std::size_t readBody(char* buf, std::size_t n, bool& failed) override {
    failed = false;
    sendContinue();
    if (mRaw) {
      // Capped at mLeft so that the read never runs into the next request on the connection.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, mLeft));
      if (want == 0) return 0;
      std::size_t got;
      // Bytes that came in with the header are older than those in the socket and must go first.
      // With a length of 10 and 4 bytes buffered, asking for 8 returns those 4; the next call
      // takes up to 6 from the socket.
      if (mBuffer.size() > 0) {
        got = std::min(want, mBuffer.size());
        std::memcpy(buf, mBuffer.data().data(), got);
        mBuffer.consume(got);
      } else {
        beast::error_code ec;
        got = mStream.read_some(asio::buffer(buf, want), ec);
        // An end of stream here comes before the promised length was reached, so it is a failure
        // and not the end of the body.
        if (ec || got == 0) {
          failed = true;
          mustClose = true;
          return 0;
        }
      }
      mLeft -= got;
      return got;
    }
    // Chunked bodies go through the parser, which strips the chunk framing and puts the payload
    // into buf. A pass may yield no payload, hence the loop: returning 0 early would look like the
    // end of the body.
    while (!mParser->is_done()) {
      auto& body = mParser->get().body();
      body.data = buf;
      body.size = n;
      beast::error_code ec;
      http::read(mStream, mBuffer, *mParser, ec);
      // need_buffer only says that buf is full; the parser carries on with the next buffer.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        failed = true;
        mustClose = true;
        return 0;
      }
      // The parser lowers body.size to the room still free: n 16384 with 16284 left means 100
      // bytes were stored.
      std::size_t got = n - mParser->get().body().size;
      if (got) return got;
    }
    return 0;
  }

  bool bodyDone() const override { return mRaw ? mLeft == 0 : mParser->is_done(); }

  std::int64_t bodyToFile(int fd, std::int64_t max, bool& failed) override {
    // Needed here because the splice path does not pass through readBody. On the copying path the
    // second call finds the flag cleared and does nothing.
    sendContinue();
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      // Splicing takes bytes straight from the socket, so buffered ones must be copied out first
      // or the file would get them out of order. mLeft and max must be above 0, since a splice of
      // nothing returns 0, which spliceToFile takes for a broken connection.
      if (mRaw && mBuffer.size() == 0 && mLeft > 0 && max > 0) return spliceToFile(fd, max, failed);
    }
    return Conn::bodyToFile(fd, max, failed);
  }

  bool write(const char* data, std::size_t n) override {
    if (mDropped) return false;
    beast::error_code ec;
    asio::write(mStream, asio::buffer(data, n), ec);
    return !ec;
  }

  bool sendFile(int fd, std::int64_t offset, std::int64_t length) override {
    if (mDropped) return false;
    // With cutAfter 1000 and 600 bytes already sent, a range of 4096 is cut to 400, and then the
    // connection is dropped.
    if (cutAfter >= 0 && sent + length > cutAfter) {
      std::int64_t part = std::max<std::int64_t>(0, cutAfter - sent);
      if (part) Io<Stream>::sendFile(mStream, fd, offset, part);
      drop();
      return false;
    }
    sent += length;
    return Io<Stream>::sendFile(mStream, fd, offset, length);
  }

  // Shuts the socket down but leaves the descriptor open, because Impl::connection must unregister
  // it before closing. From here on write and sendFile refuse, and finish ends the loop.
  void drop() override {
    mDropped = true;
    mustClose = true;
    beast::error_code ec;
    Io<Stream>::lowest(mStream).shutdown(tcp::socket::shutdown_both, ec);
  }

  // Leaves mDropped alone, as that belongs to the serving thread, which notices the shutdown
  // through its failing reads and writes.
  void abort() override { ::shutdown(Io<Stream>::lowest(mStream).native_handle(), SHUT_RDWR); }

  bool peerGone() override {
    if (mDropped) return true;
    pollfd p{Io<Stream>::lowest(mStream).native_handle(), POLLIN | POLLRDHUP, 0};
    // A timeout of 0 makes this a glance, not a wait. No event means the client is still there.
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    // Readable: the end of the stream, or bytes the client sent meanwhile.
    char byte;
    // The peek leaves the byte in place for a later read. 0 is the end of the stream; a byte, or
    // no data after all, counts as still connected.
    return ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  // After the handler: whatever body it left unread is drained, or the
  // connection is closed when that is too much.
  bool finish() {
    // With the expectation still open the client may or may not send its body, so what the next
    // bytes would be is unknown and the connection cannot be reused.
    if (mDropped || mustClose || !req.keepAlive || mExpectContinue) return false;
    // Unread body bytes would otherwise be parsed as the next request header. Up to 1 MiB is read
    // and thrown away; beyond that closing is cheaper.
    if (!bodyDone()) {
      char buf[65536];
      std::size_t total = 0;
      for (;;) {
        bool failed = false;
        std::size_t n = readBody(buf, sizeof buf, failed);
        if (failed) return false;
        if (n == 0) break;
        total += n;
        if (total > (1u << 20)) return false;
      }
    }
    return true;
  }

 private:
  Stream& mStream;
  beast::flat_buffer& mBuffer;
  std::optional<http::request_parser<http::buffer_body>> mParser;
  // socket -> pipe -> file, falling back to copying when splice is refused.
  std::int64_t spliceToFile(int fd, std::int64_t max, bool& failed) {
    failed = false;
    // Made on first use and kept for later calls, so connections that never splice a body need no
    // pipe.
    if (mPipe[0] < 0) {
      if (::pipe2(mPipe, O_CLOEXEC) != 0) {
        // Back to -1, so that the destructor closes nothing and a later call tries again.
        mPipe[0] = mPipe[1] = -1;
        return Conn::bodyToFile(fd, max, failed);
      }
      ::fcntl(mPipe[1], F_SETPIPE_SZ, 1 << 20);
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(max), mLeft));
    ssize_t in = ::splice(Io<Stream>::lowest(mStream).native_handle(), nullptr, mPipe[1], nullptr, want,
                          SPLICE_F_MOVE | SPLICE_F_MORE);
    if (in < 0 && errno == EINTR) return spliceToFile(fd, max, failed);
    // 0 is the client closing before mLeft ran out, a failure like an error.
    if (in <= 0) {
      failed = true;
      mustClose = true;
      return 0;
    }
    // Empties the pipe completely before returning. Bytes left behind would come out ahead of the
    // next piece, so every failure here also gives up the connection.
    for (ssize_t out = 0; out < in;) {
      ssize_t w = ::splice(mPipe[0], nullptr, fd, nullptr, static_cast<std::size_t>(in - out), SPLICE_F_MOVE);
      if (w <= 0) {
        failed = true;
        mustClose = true;
        return 0;
      }
      out += w;
    }
    mLeft -= static_cast<std::uint64_t>(in);
    return in;
  }

  // Not reset by readHeader: a dropped connection serves no further request.
  bool mDropped = false;
  int mPipe[2] = {-1, -1};
  bool mRaw = false;
  bool mExpectContinue = false;
  std::uint64_t mLeft = 0;  // body bytes still to read in raw mode
};

}  // namespace

using Clock = std::chrono::steady_clock;

// Shared by the accepting thread, the watchdog and the detached connection threads, which reach it
// through a plain pointer and so must be gone before it is destroyed.
struct Server::Impl {
  Handler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
  std::atomic<bool> stopping{false};
  int maxConnections = 256;
  int headerTimeoutMs = 20000;
  // Guards sockets, active and headerDeadlines; nothing else is taken under
  // it. A socket's descriptor is shut down only under it and closed only
  // after it left `sockets`, so the watchdog never touches a reused number.
  std::mutex mutex;
  std::condition_variable idle;
  std::condition_variable deadlinesChanged;
  std::set<int> sockets;
  std::map<int, Clock::time_point> headerDeadlines;
  // Counts connections from their admission in run to the end of their thread, so it can be ahead
  // of `sockets` while a thread is starting.
  int active = 0;
  std::thread watchdog;

  void armHeaderDeadline(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    // Arming again replaces the earlier deadline. The time also runs while a kept-alive connection
    // sits idle waiting for its next request.
    headerDeadlines[fd] = Clock::now() + std::chrono::milliseconds(headerTimeoutMs);
    deadlinesChanged.notify_one();
  }
  // Called once the header is in, so the time a handler takes is not limited by the watchdog.
  void disarmHeaderDeadline(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    headerDeadlines.erase(fd);
  }

  // Cuts the connections whose request header did not arrive in time: the
  // blocked read ends as at the end of the stream and the thread goes.
  void watchHeaderDeadlines() {
    // The lock is held for the whole scan and released only while waiting, so no descriptor can be
    // unregistered and closed between the check and its shutdown.
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      auto now = Clock::now();
      auto next = now + std::chrono::seconds(1);
      for (auto it = headerDeadlines.begin(); it != headerDeadlines.end();) {
        if (it->second <= now) {
          ::shutdown(it->first, SHUT_RDWR);
          it = headerDeadlines.erase(it);
        } else {
          // Sleeps until the nearest deadline, but at most a second. A deadline of 200 ms armed
          // meanwhile is still met, because arming wakes the wait.
          next = std::min(next, it->second);
          ++it;
        }
      }
      deadlinesChanged.wait_until(lock, next);
    }
  }

  // The answer to a connection that is not served; plain connections only
  // (a TLS client could not read it before its handshake).
  void refuse(tcp::socket& socket) {
    if (!tls) {
      static const char k[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 20\r\n"
          "Retry-After: 1\r\nConnection: close\r\n\r\nToo many connections";
      // run calls this on the accepting thread with the mutex held, so it must not block.
      // MSG_NOSIGNAL keeps a client that has already left from raising SIGPIPE.
      ssize_t n = ::send(socket.native_handle(), k, sizeof k - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      (void)n;
    }
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  template <class Stream>
  void serve(Stream& stream) {
    int fd = Io<Stream>::lowest(stream).native_handle();
    armHeaderDeadline(fd);  // the TLS handshake counts into the header's time
    if (!Io<Stream>::handshake(stream)) return disarmHeaderDeadline(fd);
    beast::flat_buffer buffer;
    ConnImpl<Stream> conn(stream, buffer);
    while (!stopping) {
      int bad = 0;
      armHeaderDeadline(fd);
      bool more = conn.readHeader(bad);
      disarmHeaderDeadline(fd);
      if (!more) return;
      if (bad) {
        // After a malformed header there is no telling where the next request starts. Set before
        // error, so that the answer carries "Connection: close".
        conn.mustClose = true;
        conn.error(bad, bad == 431 ? "Request header too long" : "Malformed request");
        return;
      }
      try {
        handler(conn);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnhold-service: handler failed: %s\n", e.what());
        // Once a status line is out, a second one would land inside the first answer's body;
        // closing is all that is left.
        if (!conn.answered) {
          conn.mustClose = true;
          conn.error(500, "Internal error");
        }
        return;
      }
      if (!conn.answered) conn.error(500, "No answer");
      if (!conn.finish()) return;
    }
  }

  // Owns the socket for the thread's whole life. The order at the end matters: shut down,
  // unregister, then close, since the system may hand the number to a new connection as soon as it
  // is closed.
  void connection(tcp::socket socket) {
    int fd = socket.native_handle();
    {
      std::lock_guard<std::mutex> lock(mutex);
      sockets.insert(fd);
    }
    beast::error_code ec;
    // Turns off Nagle's algorithm, which could hold back the body that respond writes separately
    // after the head.
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      serve(stream);
      stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      unregister(fd);
      stream.next_layer().close(ec);
    } else {
      serve(socket);
      socket.shutdown(tcp::socket::shutdown_both, ec);
      unregister(fd);
      socket.close(ec);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--active == 0) idle.notify_all();
  }

  void unregister(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    sockets.erase(fd);
    headerDeadlines.erase(fd);
  }
};

Server::Server(Handler handler) : mImpl(std::make_unique<Impl>()) { mImpl->handler = std::move(handler); }
Server::~Server() {
  mImpl->stopping = true;
  {
    // Taking the mutex ensures that the watchdog has either seen `stopping` or is already waiting
    // when the notification comes.
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->deadlinesChanged.notify_all();
  }
  if (mImpl->watchdog.joinable()) mImpl->watchdog.join();
}

// On failure returns false with the reason in error and leaves baseUrl untouched. The watchdog
// starts only after listening has succeeded, so the earlier failures leave no thread behind.
bool Server::start(const ListenConfig& config, std::string& baseUrl, std::string& error) {
  beast::error_code ec;
  auto address = asio::ip::make_address(config.host, ec);
  if (ec) {
    error = "bad listen address " + config.host;
    return false;
  }
  // The presence of a certificate decides between TLS and plain HTTP for the whole server. The
  // options leave TLS 1.2 and newer.
  if (!config.tlsCert.empty()) {
    mImpl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    mImpl->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1);
    mImpl->tls->use_certificate_chain_file(config.tlsCert, ec);
    if (!ec) mImpl->tls->use_private_key_file(config.tlsKey, asio::ssl::context::pem, ec);
    if (ec) {
      error = "cannot load the TLS certificate or key: " + ec.message();
      return false;
    }
  }
  tcp::endpoint ep(address, config.port);
  mImpl->acceptor.open(ep.protocol(), ec);
  // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT.
  if (!ec) mImpl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) mImpl->acceptor.bind(ep, ec);
  if (!ec) mImpl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + config.host + ":" + std::to_string(config.port) + ": " + ec.message();
    return false;
  }
  // Asked back from the system because a configured port 0 means it picks one; baseUrl must show
  // the real number.
  auto local = mImpl->acceptor.local_endpoint();
  mImpl->maxConnections = std::max(1, config.maxConnections);
  mImpl->headerTimeoutMs = std::max(1, config.headerTimeoutMs);
  try {
    mImpl->watchdog = std::thread([impl = mImpl.get()] { impl->watchHeaderDeadlines(); });
  } catch (const std::system_error& e) {
    error = std::string("cannot start the connection watchdog: ") + e.what();
    return false;
  }
  // "0.0.0.0" and "::" are no address to connect to; the loopback address of
  // the same family is, from this computer.
  auto shown = address.is_unspecified()
                   ? (address.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                      : asio::ip::address(asio::ip::address_v4::loopback()))
                   : address;
  std::string host = shown.is_v6() ? "[" + shown.to_string() + "]" : shown.to_string();
  baseUrl = std::string(mImpl->tls ? "https" : "http") + "://" + host + ":" + std::to_string(local.port()) + "/";
  return true;
}

void Server::run() {
  while (!mImpl->stopping) {
    tcp::socket socket(mImpl->io);
    beast::error_code ec;
    mImpl->acceptor.accept(socket, ec);
    if (ec) {
      if (mImpl->stopping) break;
      // Without the pause the loop would spin, since accept keeps failing at once until a
      // descriptor is freed.
      if (ec == asio::error::no_descriptors) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mImpl->mutex);
      // Checked and counted under one lock, before the thread exists, so that connections still
      // starting up count against the limit as well.
      if (mImpl->active >= mImpl->maxConnections) {
        mImpl->refuse(socket);
        continue;
      }
      ++mImpl->active;
    }
    // Held here too, so that a connection whose thread cannot be made can
    // still be answered.
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    try {
      std::thread([impl = mImpl.get(), held]() mutable { impl->connection(std::move(*held)); }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had (a task limit): this connection is turned away,
      // the others go on.
      std::fprintf(stderr, "tarnhold-service: cannot serve a connection: %s\n", e.what());
      std::lock_guard<std::mutex> lock(mImpl->mutex);
      // The failed thread never ran its function, so the socket is still in held, and the count
      // taken above has to be given back here.
      if (held->is_open()) mImpl->refuse(*held);
      if (--mImpl->active == 0) mImpl->idle.notify_all();
    }
  }
}

// Wakes the blocked accept by shutting the listening socket, then shuts only the reading side of
// each connection: idle ones end, while an answer in progress can still be written. Waits up to
// graceMs for the count to reach 0 and returns either way.
void Server::stop(int graceMs) {
  mImpl->stopping = true;
  mImpl->deadlinesChanged.notify_all();
  ::shutdown(mImpl->acceptor.native_handle(), SHUT_RDWR);
  std::unique_lock<std::mutex> lock(mImpl->mutex);
  for (int fd : mImpl->sockets) ::shutdown(fd, SHUT_RD);
  mImpl->idle.wait_for(lock, std::chrono::milliseconds(graceMs), [&] { return mImpl->active == 0; });
}

}  // namespace tarnhold::service
