/*
 * Runs HTTP/1.1 requests over libcurl, one at a time per session, and boils each down to an HTTP
 * status or one of a few result codes of its own. perform() resets the per-request state in Impl,
 * lets setUp() configure the easy handle, then loops: drive the transfer, collect its result,
 * check the limits, sleep until socket activity. libcurl calls back into Impl from inside that
 * loop, on the same thread, to parse headers, pass on the body and fetch upload data. Whoever ends
 * a request early records the reason in Impl::stop, and finish() puts that reason before libcurl's
 * own error code. The connection stays in the multi handle between requests, so consecutive
 * requests can reuse it.
 */
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "common/TextConv.h"
#include "common/Types.h"

namespace tarnhold::http {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for socket activity lasts at most, so that an abort flag
// raised without wake() is still seen promptly.
constexpr int kPollSliceMs = 100;
// The same for a session whose owner wakes it after raising the flag: it
// sleeps until its next time limit is due (a long poll waits without waking
// the processor every tenth of a second), at most this long.
constexpr int kWokenPollMaxMs = 30000;

// The first session to be constructed triggers this; call_once makes sessions built at the same
// time on other threads wait until the global set-up is complete.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Line ends are cut only at the back, blanks and tabs on both sides. The bare "\r\n" that closes a
// header block therefore becomes an empty string, which onHeaderLine relies on to recognise it.
std::string trim(std::string s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Header names compare without regard to ASCII case. An entry with an empty value counts as
// present too, so a caller can override the defaults setUp would otherwise apply.
bool hasHeaderNamed(const HeaderList& headers, const char* name) {
  for (const auto& h : headers)
    if (iequalsAscii(h.first, name)) return true;
  return false;
}

// Why a request ended before libcurl finished it by itself.
enum class Stop { None, Aborted, LocalError, Skipped, Timeout, Deadline, TooSlow, TooLarge, Refused };

}  // namespace

// The first match wins when a header was sent several times. An empty string means either a
// missing header or an empty value; hasHeader tells the two apart.
std::string Response::header(const std::string& name) const {
  for (const auto& h : headers)
    if (iequalsAscii(h.first, name)) return h.second;
  return std::string();
}

bool Response::hasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (iequalsAscii(h.first, name)) return true;
  return false;
}

// Any value that is not one of the three special results is taken for an HTTP status, so the
// number itself has to be reported along with this text.
const char* describeResult(int result) {
  switch (result) {
    case kResultNoAnswer:
      return "no answer";
    case kResultAborted:
      return "aborted";
    case kResultLocalFileError:
      return "local file error";
    default:
      return "HTTP status";
  }
}

// Holds the libcurl handles, which live as long as the session, and the state of the one running
// request. That state exists once, so two perform() calls on one session must not overlap.
struct HttpSession::Impl {
  std::string agent;
  Timeouts timeouts;
  // Borrowed, so it must outlive the session; null means that requests cannot be aborted through a
  // flag.
  const std::atomic<int>* abortFlag = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Works once: the next setUp() turns it into a libcurl option and clears it.
  bool freshConnection = false;
  // When true, the owner promises to call wake() after raising the abort flag. Without that call
  // the flag may go unseen until the next socket activity or time limit.
  bool wokenOnAbort = false;

  // State of the running request; touched only by the performing thread
  // (libcurl runs the callbacks on it).
  const Request* request = nullptr;
  // Belongs to the caller of perform() and is set only while the request runs, as is the request
  // pointer.
  Response* response = nullptr;
  // Anything but None ends the loop in perform() and decides the result, whatever code libcurl
  // reports.
  Stop stop = Stop::None;
  // Set by onConnected; until then neither the idle limits nor the lowest rate apply.
  bool connected = false;
  // Makes the header checks in onBodyBlock run once, with the first body block; an answer without
  // a body never reaches them.
  bool headersDelivered = false;
  // Position in the request body. It also tells which idle limit holds: sendMs while it is below
  // the body's length, receiveMs afterwards.
  std::uint64_t bodySent = 0;
  std::uint64_t bodyReceived = 0;
  Clock::time_point started;
  Clock::time_point lastActivity;
  // The lowest-rate window: bytes moved since windowStart (from the
  // connection on).
  Clock::time_point windowStart;
  std::uint64_t windowBytes = 0;
  // libcurl keeps a pointer to this buffer, so it lives here rather than on perform()'s stack.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Relaxed order is enough, because no other data is read on the strength of this flag.
  bool abortRaised() const { return abortFlag && abortFlag->load(std::memory_order_relaxed) != 0; }
  void touch() { lastActivity = Clock::now(); }
  void moved(std::size_t bytes) {
    touch();
    windowBytes += bytes;
  }

  static size_t onHeaderLine(char* data, size_t size, size_t count, void* self);
  static size_t onBodyBlock(char* data, size_t size, size_t count, void* self);
  static size_t onReadBody(char* buffer, size_t size, size_t count, void* self);
  // No exception may unwind through libcurl's frames: these catch it, stop
  // the request (as not answered) and hand libcurl its error value.
  static size_t headerLine(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t bodyBlock(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t readBody(char* buffer, size_t size, size_t count, void* self) noexcept;
  static int onSeekBody(void* self, curl_off_t offset, int origin) noexcept;
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int onConnected(void* self, char*, char*, int, int);

  void setUp(const Request& req, curl_slist*& headerList);
  bool idleTooLong() const;
  // How long the next wait for socket activity may last: until the first
  // time limit that could end the request is due.
  int pollTimeoutMs() const;
  // Sets stop when the deadline or the lowest rate has run out.
  void checkPace();
  // A limit of 0 means no limit; an answer of exactly maxBodyBytes is still accepted.
  bool bodyTooLarge(std::uint64_t length) const {
    return request->maxBodyBytes != 0 && length > request->maxBodyBytes;
  }
  int finish(CURLcode code);
};

// Returning 0 for a non-empty line reports fewer bytes than were handed over, which makes libcurl
// fail the transfer.
size_t HttpSession::Impl::headerLine(char* data, size_t size, size_t count, void* self) noexcept {
  try {
    return onHeaderLine(data, size, count, self);
  } catch (...) {
    static_cast<Impl*>(self)->stop = Stop::Refused;
    return 0;
  }
}

// Also covers exceptions thrown by the caller's onHeaders and bodyWriter, which run below
// onBodyBlock.
size_t HttpSession::Impl::bodyBlock(char* data, size_t size, size_t count, void* self) noexcept {
  try {
    return onBodyBlock(data, size, count, self);
  } catch (...) {
    static_cast<Impl*>(self)->stop = Stop::Refused;
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t HttpSession::Impl::readBody(char* buffer, size_t size, size_t count, void* self) noexcept {
  try {
    return onReadBody(buffer, size, count, self);
  } catch (...) {
    static_cast<Impl*>(self)->stop = Stop::Refused;
    return CURL_READFUNC_ABORT;
  }
}

// libcurl hands over one complete header line per call, the status line and the closing empty line
// included. Returning n accepts the line, even when it could not be parsed.
size_t HttpSession::Impl::onHeaderLine(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<Impl*>(self);
  size_t n = size * count;
  s->moved(n);
  std::string line(data, n);
  Response& r = *s->response;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (an interim 1xx or an authentication round starts the
    // block anew): only the final one is kept.
    r.status = 0;
    r.reason.clear();
    r.headers.clear();
    r.rawHeaders.clear();
    r.contentLength = -1;
    std::string status = trim(line);
    size_t sp = status.find(' ');
    // "HTTP/1.1 404 Not Found" has its blanks at 8 and 12, giving the code "404" and the reason
    // "Not Found". With "HTTP/1.1 200" there is no second blank: the code runs to the end and the
    // reason stays empty.
    if (sp != std::string::npos) {
      size_t sp2 = status.find(' ', sp + 1);
      std::string code = status.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
      int value = 0;
      // A non-digit yields 0 and a number above 999 ends the loop before it can overflow; finish()
      // rejects both as being outside 100 to 599.
      for (char c : code) {
        if (c < '0' || c > '9') {
          value = 0;
          break;
        }
        value = value * 10 + (c - '0');
        if (value > 999) break;
      }
      r.status = value;
      if (sp2 != std::string::npos) r.reason = status.substr(sp2 + 1);
    }
    r.rawHeaders = status + "\r\n";
    return n;
  }
  std::string content = trim(line);
  if (content.empty()) {
    r.rawHeaders += "\r\n";
    return n;
  }
  r.rawHeaders += content + "\r\n";
  size_t colon = content.find(':');
  // A line without a colon is kept in rawHeaders only.
  if (colon == std::string::npos) return n;
  // Splitting at the first colon leaves later ones in the value, as in a time such as 10:20:30.
  std::string name = trim(content.substr(0, colon));
  std::string value = trim(content.substr(colon + 1));
  if (iequalsAscii(name, "Content-Length")) {
    std::int64_t length = 0;
    bool valid = !value.empty();
    for (char c : value) {
      // Checked before multiplying: the largest length let through is 922337203685477579, and ten
      // times that plus 9 still fits in 64 signed bits. A malformed value gives -1, the same as no
      // Content-Length.
      if (c < '0' || c > '9' || length > (INT64_MAX - 9) / 10) {
        valid = false;
        break;
      }
      length = length * 10 + (c - '0');
    }
    r.contentLength = valid ? length : -1;
  }
  // Repeated headers stay separate entries in the order received. The moves come last because the
  // value is still needed for the length above.
  r.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

// The order matters: abort first, then the announced length and onHeaders, then the running size,
// and only then delivery. A refused block therefore never reaches the writer or the response body.
size_t HttpSession::Impl::onBodyBlock(char* data, size_t size, size_t count, void* self) {
  auto* s = static_cast<Impl*>(self);
  size_t n = size * count;
  s->moved(n);
  if (s->abortRaised()) {
    s->stop = Stop::Aborted;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!s->headersDelivered) {
    s->headersDelivered = true;
    // The test for a positive length also keeps the unknown length -1 from being cast to a huge
    // unsigned number, which would exceed every limit.
    if (s->response->contentLength > 0 && s->bodyTooLarge(static_cast<std::uint64_t>(s->response->contentLength))) {
      s->stop = Stop::TooLarge;
      return CURL_WRITEFUNC_ERROR;
    }
    // The caller may decline the body after seeing the headers. That is no failure: finish() then
    // returns the real status.
    if (s->request->onHeaders && !s->request->onHeaders(*s->response)) {
      s->stop = Stop::Skipped;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  s->bodyReceived += n;
  // Catches answers whose length was not announced. With a limit of 1000 and two blocks of 600
  // bytes, the first is delivered and the second stops the request.
  if (s->bodyTooLarge(s->bodyReceived)) {
    s->stop = Stop::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!s->request->bodyWriter) {
    s->response->body.append(data, n);
    return n;
  }
  int rc = s->request->bodyWriter(data, n);
  if (rc == 0) return n;
  // A writer's own abort and file errors keep their meaning; any other non-zero value ends as "no
  // answer".
  s->stop = rc == kResultAborted ? Stop::Aborted : rc == kResultLocalFileError ? Stop::LocalError : Stop::Refused;
  return CURL_WRITEFUNC_ERROR;
}

size_t HttpSession::Impl::onReadBody(char* buffer, size_t size, size_t count, void* self) {
  auto* s = static_cast<Impl*>(self);
  size_t room = size * count;
  s->touch();
  if (s->abortRaised()) {
    s->stop = Stop::Aborted;
    return CURL_READFUNC_ABORT;
  }
  const Request& req = *s->request;
  // Cannot wrap below zero: room is capped to what is left, and a reader claiming more than room
  // is rejected, so bodySent never passes the length.
  std::uint64_t left = req.bodyReader ? req.bodyLength - s->bodySent : req.bodyText.size() - s->bodySent;
  // Returning 0 tells libcurl that the body is complete.
  if (left == 0) return 0;
  if (room > left) room = static_cast<size_t>(left);
  if (!req.bodyReader) {
    std::memcpy(buffer, req.bodyText.data() + s->bodySent, room);
    s->bodySent += room;
    s->windowBytes += room;
    return room;
  }
  long got = req.bodyReader(buffer, room);
  // Tested ahead of the general failure check so that a reader's deliberate abort is not reported
  // as a local file error.
  if (got == kReadAbort) {
    s->stop = Stop::Aborted;
    return CURL_READFUNC_ABORT;
  }
  if (got <= 0 || static_cast<size_t>(got) > room) {
    // The source ended or failed before the announced length.
    s->stop = Stop::LocalError;
    return CURL_READFUNC_ABORT;
  }
  s->bodySent += static_cast<std::uint64_t>(got);
  s->windowBytes += static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

// libcurl sends a body again only from its start: when a request that went
// out on a kept connection found it closed by the server, and it retries on
// a new one.
int HttpSession::Impl::onSeekBody(void* self, curl_off_t offset, int origin) noexcept {
  auto* s = static_cast<Impl*>(self);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  try {
    const Request& req = *s->request;
    // A text body is read by position and needs no rewinding. A bodyReader can be replayed only if
    // the caller supplied bodyRewind and it succeeds; otherwise the retry fails.
    if (req.bodyReader && (!req.bodyRewind || !req.bodyRewind())) return CURL_SEEKFUNC_CANTSEEK;
  } catch (...) {
    return CURL_SEEKFUNC_FAIL;
  }
  // Counting from 0 again makes onReadBody offer the whole body and puts the send limit back in
  // force.
  s->bodySent = 0;
  return CURL_SEEKFUNC_OK;
}

// libcurl calls this regularly during a transfer, so an abort is noticed even when no body data
// moves. A non-zero return ends the transfer.
int HttpSession::Impl::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<Impl*>(self);
  if (s->abortRaised()) {
    s->stop = Stop::Aborted;
    return 1;
  }
  return 0;
}

// libcurl calls this once a connection is ready, new or reused, just before the request goes out.
// Starting the rate window here keeps slow connecting from counting as a slow transfer.
int HttpSession::Impl::onConnected(void* self, char*, char*, int, int) {
  auto* s = static_cast<Impl*>(self);
  s->connected = true;
  s->touch();
  s->windowStart = s->lastActivity;
  s->windowBytes = 0;
  return CURL_PREREQFUNC_OK;
}

// Hands the header list back through headerList because libcurl does not copy it: perform() must
// keep it until the transfer is over and then free it.
void HttpSession::Impl::setUp(const Request& req, curl_slist*& headerList) {
  // Clears every option of the previous request, including the ban on reuse after a stopped one,
  // but leaves live connections alone.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A redirect is not followed; its 3xx status goes back to the caller like any other.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for time-outs, which would not suit a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  // An unlimited resolution (0) leaves the connect limit in force; without
  // any limit libcurl's own 300 s would apply.
  long connectLimit = timeouts.resolveMs + timeouts.connectMs;
  // libcurl's connect limit spans name resolution and connecting together, hence the sum: 5000 and
  // 10000 give 15000 ms for both.
  if (connectLimit > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);
  if (freshConnection) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    freshConnection = false;
  }

  // A bodyReader takes precedence over bodyText, and counts as a body even when bodyLength is 0.
  bool hasBody = req.bodyReader || !req.bodyText.empty();
  std::uint64_t length = req.bodyReader ? req.bodyLength : req.bodyText.size();
  if (req.method == "GET" && !hasBody) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // Everything but a plain GET goes out as an upload, so a POST without a body announces length
    // 0. An upload is a PUT by default, which is why other methods need their name set below.
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Impl::onSeekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
    if (req.method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  headerList = nullptr;
  for (const auto& h : req.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    std::string line = h.second.empty() ? h.first + ";" : h.first + ": " + h.second;
    headerList = curl_slist_append(headerList, line.c_str());
  }
  // Nothing the caller did not ask for: no Accept, and no 100-continue
  // round trip before each body (that would cost a round trip per chunk).
  if (!hasHeaderNamed(req.headers, "Accept")) headerList = curl_slist_append(headerList, "Accept:");
  // A name with a colon and nothing after it removes libcurl's own header, unlike the "Name;" form
  // above, which sends an empty one.
  if (!hasHeaderNamed(req.headers, "Expect")) headerList = curl_slist_append(headerList, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

  if (req.auth != AuthScheme::None) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, req.auth == AuthScheme::Basic ? CURLAUTH_BASIC : CURLAUTH_DIGEST);
    curl_easy_setopt(easy, CURLOPT_USERNAME, req.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, req.password.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::headerLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::bodyBlock);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  // libcurl calls the progress function only when this is switched off.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::onConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
}

// Measures the time since the last sign of progress, not the length of the request. With receiveMs
// at 30000, a slow answer may run for hours as long as no gap exceeds 30 s. A limit of 0 or less
// switches the check off.
bool HttpSession::Impl::idleTooLong() const {
  if (!connected) return false;  // the connect time-out covers this part
  std::uint64_t length = request->bodyReader ? request->bodyLength : request->bodyText.size();
  long limit = bodySent < length ? timeouts.sendMs : timeouts.receiveMs;
  if (limit <= 0) return false;
  return Clock::now() - lastActivity > std::chrono::milliseconds(limit);
}

// Has to consider the same limits as idleTooLong and checkPace, or one of them would be noticed
// late. Example: totalMs 60000 with 55 s gone leaves 5000 ms, receiveMs 30000 with 10 s idle
// leaves 20000 ms; the nearer one wins and the wait is 5001 ms.
int HttpSession::Impl::pollTimeoutMs() const {
  if (!wokenOnAbort) return kPollSliceMs;
  const Clock::time_point now = Clock::now();
  Clock::time_point next = now + std::chrono::milliseconds(kWokenPollMaxMs);
  if (timeouts.totalMs > 0) next = std::min(next, started + std::chrono::milliseconds(timeouts.totalMs));
  if (connected) {
    std::uint64_t length = request->bodyReader ? request->bodyLength : request->bodyText.size();
    long limit = bodySent < length ? timeouts.sendMs : timeouts.receiveMs;
    if (limit > 0) next = std::min(next, lastActivity + std::chrono::milliseconds(limit));
    if (timeouts.minRateBytes > 0 && timeouts.minRateWindowMs > 0)
      next = std::min(next, windowStart + std::chrono::milliseconds(timeouts.minRateWindowMs));
  }
  // One millisecond past the limit, so that the check after the wait finds
  // it run out rather than waiting once more for nothing.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  // A limit already past gives a negative number, which becomes a wait of 1 ms.
  return static_cast<int>(std::clamp<long long>(ms, 1, kWokenPollMaxMs));
}

// The rate is judged in consecutive windows, counting bytes in both directions. With minRateBytes
// 1000 and a window of 10000 ms, 800 bytes after 10 s stop the request, while 1200 start a new
// window at 0. Time spent waiting for the server's answer counts as well.
void HttpSession::Impl::checkPace() {
  Clock::time_point now = Clock::now();
  // Runs from the start of perform(), so connecting uses up part of it.
  if (timeouts.totalMs > 0 && now - started > std::chrono::milliseconds(timeouts.totalMs)) {
    stop = Stop::Deadline;
    return;
  }
  if (!connected || timeouts.minRateBytes <= 0 || timeouts.minRateWindowMs <= 0) return;
  if (now - windowStart < std::chrono::milliseconds(timeouts.minRateWindowMs)) return;
  if (windowBytes < static_cast<std::uint64_t>(timeouts.minRateBytes)) {
    stop = Stop::TooSlow;
    return;
  }
  windowStart = now;
  windowBytes = 0;
}

int HttpSession::Impl::finish(CURLcode code) {
  Response& r = *response;
  // Looked at before the libcurl code, since a callback that stops a request also makes libcurl
  // report a generic error.
  switch (stop) {
    case Stop::Aborted:
      r.errorText = "aborted";
      return kResultAborted;
    case Stop::LocalError:
      r.errorText = "local file error";
      return kResultLocalFileError;
    case Stop::Skipped:
      return r.status;
    case Stop::Timeout:
      r.errorText = "time-out: no progress";
      return kResultNoAnswer;
    case Stop::Deadline:
      r.errorText = "time-out: no complete answer within " + std::to_string(timeouts.totalMs) + " ms";
      return kResultNoAnswer;
    case Stop::TooSlow:
      r.errorText = "time-out: fewer than " + std::to_string(timeouts.minRateBytes) + " bytes in " +
                    std::to_string(timeouts.minRateWindowMs) + " ms";
      return kResultNoAnswer;
    case Stop::TooLarge:
      r.errorText = "the answer is longer than " + std::to_string(request->maxBodyBytes) + " bytes";
      return kResultNoAnswer;
    case Stop::Refused:
      r.errorText = "the answer was not usable";
      return kResultNoAnswer;
    case Stop::None:
      break;
  }
  if (code != CURLE_OK) {
    r.errorText = curl_easy_strerror(code);
    if (errorBuffer[0]) r.errorText += std::string(": ") + errorBuffer;
    return kResultNoAnswer;
  }
  // libcurl can succeed although onHeaderLine could not read the status; such an answer must not
  // pass for a result.
  if (r.status < 100 || r.status > 599) {
    r.errorText = "no valid status line";
    return kResultNoAnswer;
  }
  return r.status;
}

// Either handle may come back null; perform() then reports the failure.
HttpSession::HttpSession(std::string agent, Timeouts timeouts, const std::atomic<int>* abortFlag)
    : mImpl(std::make_unique<Impl>()) {
  initCurlOnce();
  mImpl->agent = std::move(agent);
  mImpl->timeouts = timeouts;
  mImpl->abortFlag = abortFlag;
  mImpl->easy = curl_easy_init();
  mImpl->multi = curl_multi_init();
  // One connection is all a session ever uses; a fresh one replaces it.
  if (mImpl->multi) curl_multi_setopt(mImpl->multi, CURLMOPT_MAXCONNECTS, 1L);
}

// perform() has already taken the easy handle out of the multi handle, so both can be freed in
// this order.
HttpSession::~HttpSession() {
  if (mImpl->easy) curl_easy_cleanup(mImpl->easy);
  if (mImpl->multi) curl_multi_cleanup(mImpl->multi);
}

// May be called from another thread during perform(). A wake-up that arrives before the wait
// begins makes the next wait return at once, so raising the flag first and then calling this loses
// nothing.
void HttpSession::wake() {
  if (mImpl->multi) curl_multi_wakeup(mImpl->multi);
}

void HttpSession::setWokenOnAbort(bool woken) { mImpl->wokenOnAbort = woken; }

// Closes nothing by itself: the next request is made on a new connection.
void HttpSession::closeConnection() { mImpl->freshConnection = true; }

// Unsynchronised, so it belongs between requests.
void HttpSession::setTimeouts(const Timeouts& timeouts) { mImpl->timeouts = timeouts; }

int HttpSession::perform(const Request& request, Response& response) {
  Impl& s = *mImpl;
  response = Response();
  if (!s.easy || !s.multi) {
    response.errorText = "the HTTP client could not be created";
    return kResultNoAnswer;
  }
  if (s.abortRaised()) {
    response.errorText = "aborted";
    return kResultAborted;
  }
  // A line break in a header would let a value (an id from a listing, a
  // name) add headers of its own; such a request is not sent.
  for (const auto& h : request.headers) {
    // The NUL character needs its own search, because the character lists are C strings and end at
    // the first NUL.
    if (h.first.empty() || h.first.find_first_of(":\r\n", 0) != std::string::npos ||
        h.first.find('\0') != std::string::npos || h.second.find_first_of("\r\n") != std::string::npos ||
        h.second.find('\0') != std::string::npos) {
      response.errorText = "request header refused: " + h.first;
      return kResultNoAnswer;
    }
  }
  s.request = &request;
  s.response = &response;
  s.stop = Stop::None;
  s.connected = false;
  s.headersDelivered = false;
  s.bodySent = 0;
  s.bodyReceived = 0;
  s.windowBytes = 0;
  s.errorBuffer[0] = '\0';
  s.touch();
  s.started = s.lastActivity;
  s.windowStart = s.lastActivity;

  curl_slist* headerList = nullptr;
  s.setUp(request, headerList);
  CURLcode code = CURLE_OK;
  if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
  } else {
    // Results are collected before any limit is checked, so an answer that has just completed is
    // not turned into a time-out.
    for (;;) {
      int running = 0;
      if (curl_multi_perform(s.multi, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      bool done = false;
      while (CURLMsg* msg = curl_multi_info_read(s.multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == s.easy) {
          // Copied at once, since the message does not survive removal of the handle.
          code = msg->data.result;
          done = true;
        }
      }
      if (done || !running) break;
      if (s.stop != Stop::None) break;
      if (s.abortRaised()) {
        s.stop = Stop::Aborted;
        break;
      }
      if (s.idleTooLong()) {
        s.stop = Stop::Timeout;
        break;
      }
      s.checkPace();
      if (s.stop != Stop::None) break;
      curl_multi_poll(s.multi, nullptr, 0, s.pollTimeoutMs(), nullptr);
    }
    if (s.stop != Stop::None) {
      // Stopped half-way: the connection is in an unknown state.
      curl_easy_setopt(s.easy, CURLOPT_FORBID_REUSE, 1L);
    }
    // The handle must leave the multi handle before the next request can add it again.
    curl_multi_remove_handle(s.multi, s.easy);
  }
  // The easy handle still points at the list, so it is detached before the list is freed.
  curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headerList);
  // Must come before the pointers are cleared: finish() writes the error text through response and
  // reads the size limit from request.
  int result = s.finish(code);
  s.request = nullptr;
  s.response = nullptr;
  return result;
}

}  // namespace tarnhold::http
