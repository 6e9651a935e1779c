#pragma once
// One HTTP/1.1 exchange as the handlers see it: the request header, a
// streaming body reader and a streaming response writer. The connection
// behind it (plain TCP or TLS) is Server.cpp's business.
#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnhold::service {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // raw (percent-encoded) path
  std::string query;   // after "?", raw
  const boost::beast::http::fields* fields = nullptr;
  bool keepAlive = true;
  std::string remote;  // peer address
  bool hasLength = false;
  std::uint64_t contentLength = 0;
  bool chunked = false;

  std::string header(const char* name) const;
  bool hasHeader(const char* name) const;
};

class Conn {
 public:
  virtual ~Conn() = default;
  Request req;

  // Reads up to n bytes of the request body; 0 at its end. Sets failed on a
  // broken connection or a malformed body.
  virtual std::size_t readBody(char* buf, std::size_t n, bool& failed) = 0;
  virtual bool bodyDone() const = 0;
  // Moves up to max body bytes into the file at its current position; 0 at
  // the end of the body. The plain TCP connection splices them without a
  // copy through user space.
  virtual std::int64_t bodyToFile(int fd, std::int64_t max, bool& failed);
  // Raw output.
  virtual bool write(const char* data, std::size_t n) = 0;
  virtual bool sendFile(int fd, std::int64_t offset, std::int64_t length) = 0;
  // Drops the connection at once, without an answer.
  virtual void drop() = 0;
  // From another thread: shuts the socket so that the exchange in progress
  // fails at its next read or write.
  virtual void abort() = 0;
  // The client closed its side (or the connection broke) while the request
  // waits for something to answer; nothing is read.
  virtual bool peerGone() { return false; }

  // Reads the whole body up to `limit` bytes into out; false when longer or broken.
  bool readAll(std::string& out, std::size_t limit);
  // Writes the status line and headers (Content-Length given by length,
  // -1 for none).
  bool writeHead(int status, const Headers& headers, std::int64_t length);
  // A complete answer with a small body.
  bool respond(int status, const Headers& headers, const std::string& body,
               const std::string& contentType = "text/plain; charset=utf-8");
  bool error(int status, const std::string& message) { return respond(status, {}, message + "\n"); }

  bool answered = false;    // a status line went out
  bool mustClose = false;   // close after this exchange
  bool headOnly = false;    // HEAD: no body is written
  std::int64_t cutAfter = -1;  // fault injection: body bytes to send before dropping
  bool loseAnswer = false;     // fault injection: the work is done, its answer never leaves
  int answerDelayMs = 0;       // fault injection: wait before the status line goes out
  std::int64_t sent = 0;       // body bytes written so far
  int status = 0;
};

const char* reasonPhrase(int status);
std::string httpDate(std::int64_t seconds);

}  // namespace tarnhold::service
