#pragma once
// The one HTTP client of the program, on libcurl.
//
// An HttpSession owns one easy handle (and the multi handle that drives it)
// for as long as its owner keeps it: every request goes through the same
// handle, so the connection is kept alive between the chunks of a transfer
// and from one transfer to the next. A connection the server closed while
// it was idle is noticed and replaced by a new one; a request that went out
// on it just as the server closed it is sent again from the start of its
// body (bodyRewind). A session is used by one thread at a time; only wake()
// and the abort flag it watches may be touched from other threads.
//
// What goes on the wire:
//   - the method and URL as given (the URL is already percent-encoded);
//   - the caller's headers in the caller's order; libcurl adds Host, the
//     agent, the body's Content-Length (unless the caller gave one) and the
//     credentials; it adds no "Accept" and no "Expect: 100-continue";
//   - HTTP/1.1 only, redirects are not followed (a 3xx is returned as is);
//   - TLS peers verified against the system's CA store;
//   - the proxy taken from the environment (http_proxy, https_proxy,
//     no_proxy), as libcurl reads it.
//
// Results of perform(): the HTTP status (100-599) of the final response when
// one arrived in full; otherwise one of the program's result codes:
//   kResultNoAnswer (1100)   the request could not be sent, no answer came,
//                            a time-out, the deadline or the lowest rate ran
//                            out, the body was longer than allowed, or the
//                            connection was cut before the answer was
//                            complete;
//   kResultAborted (1005)    the abort flag was raised;
//   kResultLocalFileError (1001)
//                            a body callback reported a local failure.
// A request stopped by onHeaders returns the status that was received.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnhold::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class AuthScheme {
  None,    // credentials, if any, travel in the caller's own headers
  Basic,   // sent with the first transmission of every request
  Digest,  // answers the server's challenge
};

// Milliseconds; 0 means no limit. Name resolution and connecting together
// must finish within resolve + connect (either alone limits the whole
// connect when the other is 0). Send and receive limit the time without any
// progress while the body goes out, or while the answer is awaited or
// arrives.
//
// An idle limit alone does not bound a request: a peer that sends one byte
// every few seconds is never idle. So a request also ends when
//   - totalMs (not 0) has passed since it started: the deadline of small
//     requests, whose answers a sound server sends at once;
//   - fewer than minRateBytes bytes (sent and received together) moved in
//     each of minRateWindowMs (both not 0): the lowest rate of transfers,
//     whose length no deadline fits.
struct Timeouts {
  long resolveMs = 0;
  long connectMs = 0;
  long sendMs = 0;
  long receiveMs = 0;
  long totalMs = 0;
  long minRateBytes = 0;
  long minRateWindowMs = 0;
};

// Feeds the request body: fill up to `size` bytes at `buffer`. Returns the
// number of bytes filled (0 only at the end of the body), or one of the
// kRead* values below.
using BodyReader = std::function<long(char* buffer, std::size_t size)>;
inline constexpr long kReadAbort = -1;      // stop: the abort flag was seen
inline constexpr long kReadLocalError = -2;  // stop: the local source failed

// Receives the response body block by block. Returns 0 to go on, or
// kResultAborted / kResultLocalFileError (common/Types.h) to stop the
// request with that result; any other value stops it as kResultNoAnswer
// (the answer was not usable).
using BodyWriter = std::function<int(const char* data, std::size_t size)>;

struct Response;
// Called once the final response's headers are in, before its first body
// block. Returning false stops the request without reading the body; the
// result is then the received status.
using HeadersHandler = std::function<bool(const Response&)>;

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderList headers;  // sent in this order

  AuthScheme auth = AuthScheme::None;
  std::string user;
  std::string password;

  // The body: either bodyText, or bodyLength bytes from bodyReader. A
  // method other than GET without a body sends "Content-Length: 0".
  std::string bodyText;
  BodyReader bodyReader;
  std::uint64_t bodyLength = 0;
  // Sets bodyReader back to the start of the body, when libcurl must send
  // it again (a kept connection turned out closed after part of the request
  // went out). Returns false when the source cannot start over; without it
  // such a request ends as not answered. bodyText is always sent again.
  std::function<bool()> bodyRewind;

  // Called with response body blocks; without it the body is kept in
  // Response::body.
  BodyWriter bodyWriter;
  // Not 0: an answer whose body (announced or received) is longer ends the
  // request as not answered, with errorText saying so; applies to a kept
  // body and to a bodyWriter alike.
  std::uint64_t maxBodyBytes = 0;
  HeadersHandler onHeaders;
};

struct Response {
  int status = 0;          // 0 while no status line has arrived
  std::string reason;      // the reason phrase of the status line
  HeaderList headers;      // in the order received, names as sent
  // The status line and header lines of the final response, each ending in
  // CR LF, followed by the empty line.
  std::string rawHeaders;
  std::int64_t contentLength = -1;  // -1 when the answer gave none
  std::string body;                 // only when the request had no bodyWriter
  std::string errorText;            // why the request failed, when it did

  // The value of the first header of that name (case-insensitive); empty
  // when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

class HttpSession {
 public:
  // agent: the User-Agent text. abortFlag: an owner's flag that stops the
  // running request when it is not 0 (may be null); the owner calls wake()
  // after raising it so that a request waiting for an answer stops at once.
  HttpSession(std::string agent, Timeouts timeouts, const std::atomic<int>* abortFlag = nullptr);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  int perform(const Request& request, Response& response);

  // The limits of the following requests (a session kept across calls of
  // different kinds takes each call's own).
  void setTimeouts(const Timeouts& timeouts);

  // Any thread: makes a running perform() look at the abort flag now.
  void wake();
  // The owner promises to call wake() whenever it raises the abort flag, so
  // that a request waiting for an answer need not wake up on its own to look
  // at the flag: it sleeps until a time limit is due.
  void setWokenOnAbort(bool woken);
  // Drops the kept-alive connection; the next request connects anew.
  void closeConnection();

  // Size of libcurl's receive and upload buffers (512 KB).
  static constexpr long kBufferSize = 512 * 1024;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// The description of a failure code of perform(), for logs.
const char* describeResult(int result);

}  // namespace tarnhold::http
