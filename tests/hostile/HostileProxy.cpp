/*
 * Stands between a client and a real HTTP server and spoils chosen answers. One thread accepts
 * connections and starts another for each, which reads a single request, notes it for count() and
 * looks for the first rule that fits. That rule decides between a made-up status, a body sent byte
 * by byte, and an upstream answer that is forwarded with changes; without a rule the answer passes
 * through untouched. The rules, the seen requests, the open sockets and the threads are shared
 * under one lock, and the destructor uses the last two to end everything.
 */
#include "tests/hostile/HostileProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnhold::hostile {
namespace {

// send() may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a closed
// peer into a false return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool sendAll(int fd, const std::string& s) { return sendAll(fd, s.data(), s.size()); }

// A closed connection and an error both return false; what was read before stays in the buffer.
bool readMore(int fd, std::string& buffer) {
  char block[65536];
  ssize_t n = ::recv(fd, block, sizeof block, 0);
  if (n <= 0) return false;
  buffer.append(block, static_cast<size_t>(n));
  return true;
}

// The value of a header in a head block ("Name: value" lines), case-insensitive.
std::string headerOf(const std::string& head, const std::string& name) {
  // Starting at the first line break skips the request or status line, which could contain a colon
  // of its own.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t colon = line.find(':');
    // The colon must stand right after the name, so "Content" does not match "Content-Length". The
    // first match wins, and a missing header gives the same empty string as one without a value.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? std::string() : line.substr(v);
    }
    pos = end;
  }
  return std::string();
}

// The head without the named headers.
std::string withoutHeaders(const std::string& head, std::initializer_list<const char*> names) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    bool drop = false;
    // The first line is kept whatever it contains. Kept lines are written back with their line
    // break, so a caller can append further headers directly.
    if (!first) {
      size_t colon = line.find(':');
      for (const char* n : names)
        if (colon == std::strlen(n) && strncasecmp(line.c_str(), n, colon) == 0) drop = true;
    }
    first = false;
    if (!drop) out += line + "\r\n";
  }
  return out;
}

// Joins the chunks of a chunked body. With "4\r\nWiki\r\n0\r\n\r\n" the size line gives 4, data
// starts at 3, and the next size line is at 3 + 4 + 2 = 9, where the 0 ends the loop. A chunk
// extension is ignored because the number parse stops before it, and a body cut short gives what
// has arrived.
std::string dechunk(const std::string& raw) {
  std::string out;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t lineEnd = raw.find("\r\n", pos);
    if (lineEnd == std::string::npos) break;
    size_t size = std::strtoul(raw.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
    pos = lineEnd + 2;
    if (size == 0) break;
    out.append(raw, pos, size);
    pos += size + 2;
  }
  return out;
}

// An empty field fits every request. The path may occur anywhere in the target, while the method
// has to be equal, case included.
bool matches(const Rule& r, const std::string& method, const std::string& target) {
  return (r.method.empty() || r.method == method) && (r.path.empty() || target.find(r.path) != std::string::npos);
}

}  // namespace

HostileProxy::HostileProxy(std::string upstreamHostPort) {
  size_t colon = upstreamHostPort.rfind(':');
  mUpstreamHost = upstreamHostPort.substr(0, colon);
  mUpstreamPort = std::atoi(upstreamHostPort.c_str() + colon + 1);
  mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(mListen, 128);
  // The port was left at 0 so that the system picks a free one; it is read back here.
  socklen_t len = sizeof addr;
  ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len);
  mPort = ntohs(addr.sin_port);
  // Started last, when the listening socket and the port are ready for the thread to use.
  mAcceptThread = std::thread([this] { acceptLoop(); });
}

HostileProxy::~HostileProxy() {
  // Set before the listening socket is shut down, so the accept loop finds the flag when accept4()
  // fails and ends.
  mStopping = true;
  ::shutdown(mListen, SHUT_RDWR);
  ::close(mListen);
  // Joined first, because this thread is the one that adds to mThreads; after it no new connection
  // thread can appear.
  mAcceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Wakes the threads that are blocked reading from a client or from the upstream server. They
    // close their sockets themselves.
    for (int fd : mOpen) ::shutdown(fd, SHUT_RDWR);
    threads.swap(mThreads);
  }
  // Joined outside the lock: each thread takes it in track() on its way out, and holding it here
  // would deadlock.
  for (auto& t : threads) t.join();
}

void HostileProxy::addRule(Rule rule) {
  std::lock_guard<std::mutex> lock(mLock);
  // Rules are tried in the order they were added, so a narrow one must be added before a broad
  // one.
  mRules.push_back(std::move(rule));
}

void HostileProxy::clearRules() {
  std::lock_guard<std::mutex> lock(mLock);
  mRules.clear();
}

// Counts requests at or after the given time, with empty arguments fitting everything. A request
// is noted before it is answered, so one whose forwarding failed counts too.
int HostileProxy::count(const std::string& method, const std::string& path,
                        std::chrono::steady_clock::time_point since) const {
  std::lock_guard<std::mutex> lock(mLock);
  return static_cast<int>(std::count_if(mSeen.begin(), mSeen.end(), [&](const Seen& s) {
    return s.at >= since && (method.empty() || s.method == method) &&
           (path.empty() || s.target.find(path) != std::string::npos);
  }));
}

// Keeps the list of sockets the destructor shuts down. A socket is taken off before it is closed,
// because its number may be reused at once and the destructor would then hit the wrong connection.
void HostileProxy::track(int fd, bool add) {
  std::lock_guard<std::mutex> lock(mLock);
  if (add)
    mOpen.push_back(fd);
  else
    mOpen.erase(std::remove(mOpen.begin(), mOpen.end(), fd), mOpen.end());
}

void HostileProxy::acceptLoop() {
  while (!mStopping) {
    int fd = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (mStopping) return;
      continue;
    }
    // Sends small writes at once, so the single bytes of a drip are not gathered into larger
    // packets.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Socket and thread are registered under one lock, so the destructor cannot see one without
    // the other.
    std::lock_guard<std::mutex> lock(mLock);
    mOpen.push_back(fd);
    mThreads.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileProxy::serve(int fd) {
  std::string buffer;
  size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
    if (!readMore(fd, buffer)) {
      track(fd, false);
      ::close(fd);
      return;
    }
  // Keeps the line break of the last header and leaves out the blank line, the form that the
  // header helpers work with.
  std::string head = buffer.substr(0, headEnd + 2);
  std::string body = buffer.substr(headEnd + 4);
  // Without a Content-Length this is 0 and no body is awaited. Bytes of the body may already have
  // come in with the head.
  size_t length = std::strtoull(headerOf(head, "Content-Length").c_str(), nullptr, 10);
  while (body.size() < length && readMore(fd, body)) {
  }
  std::string requestLine = head.substr(0, head.find("\r\n"));
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are 3 and 6,
  // which leaves the two characters "/a".
  size_t a = requestLine.find(' '), b = requestLine.rfind(' ');
  std::string method = requestLine.substr(0, a);
  std::string target = requestLine.substr(a + 1, b - a - 1);
  Rule rule;
  bool ruled = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mSeen.push_back({method, target, std::chrono::steady_clock::now()});
    for (const Rule& r : mRules)
      if (matches(r, method, target)) {
        // Copied so that the answer, which may take long, runs without the lock, and clearRules()
        // can drop the original meanwhile.
        rule = r;
        ruled = true;
        break;
      }
  }
  if (ruled && rule.kind == AnswerKind::Status) {
    sendAll(fd, "HTTP/1.1 " + std::to_string(rule.status) + " Hostile\r\nContent-Length: " +
                    std::to_string(rule.body.size()) + "\r\nConnection: close\r\n\r\n" + rule.body);
  } else if (ruled && rule.kind == AnswerKind::Drip) {
    drip(fd, rule);
  } else {
    forward(fd, method, head, body.substr(0, length), ruled ? &rule : nullptr);
  }
  track(fd, false);
  ::close(fd);
}

bool HostileProxy::drip(int fd, const Rule& rule) {
  // The full length is announced at the start, so the client keeps waiting for the slow bytes.
  if (!sendAll(fd, "HTTP/1.1 " + std::to_string(rule.status) + " Dripping\r\nContent-Length: " +
                       std::to_string(rule.body.size()) + "\r\n\r\n"))
    return false;
  for (char c : rule.body) {
    // The pause is made of 10 ms steps so that stopping is noticed soon. It rounds up: 25 ms
    // becomes three steps, 30 ms.
    for (int waited = 0; waited < rule.dripMs && !mStopping; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (mStopping || !sendAll(fd, &c, 1)) return false;
  }
  return true;
}

bool HostileProxy::forward(int fd, const std::string& method, const std::string& head, const std::string& body,
                           const Rule* rule) {
  int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(mUpstreamPort));
  ::inet_pton(AF_INET, mUpstreamHost.c_str(), &addr.sin_addr);
  // Listed like a client socket, so the destructor can also break off a read from a silent server.
  track(up, true);
  std::string raw;
  bool ok = ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            sendAll(up, withoutHeaders(head, {"Connection"}) + "Connection: close\r\n\r\n" + body);
  // The request asked for "Connection: close", so the end of the stream marks the end of the
  // answer and no length has to be worked out.
  while (ok && readMore(up, raw)) {
  }
  track(up, false);
  ::close(up);
  size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;  // the client sees the connection close
  std::string answerHead = raw.substr(0, headEnd + 2);
  std::string answerBody = raw.substr(headEnd + 4);
  // A HEAD answer names a length but has no body; rebuilding it would announce 0, so it passes
  // unchanged even when a rule fits.
  if (method == "HEAD" || !rule) return sendAll(fd, raw);
  if (strcasecmp(headerOf(answerHead, "Transfer-Encoding").c_str(), "chunked") == 0) answerBody = dechunk(answerBody);
  if (rule->transform) answerBody = rule->transform(answerBody);
  // These headers describe the old body and connection. The body is now plain and may have a new
  // size, so the length is written afresh below.
  std::string out = withoutHeaders(answerHead, {"Content-Length", "Transfer-Encoding", "Connection"});
  for (const auto& [name, value] : rule->setHeaders) {
    // A header from the rule replaces one of the same name instead of standing beside it.
    out = withoutHeaders(out, {name.c_str()});
    out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(answerBody.size()) + "\r\nConnection: close\r\n\r\n";
  return sendAll(fd, out) && sendAll(fd, answerBody);
}

// Adds an entry to a WebDAV listing by copying the one whose address ends in the model name and
// changing its name and file id. The copy goes right after the original, so its other properties
// stay believable. If the model or its enclosing response element is not found, the listing comes
// back unchanged.
std::string injectResponse(const std::string& listing, const std::string& model, const std::string& name,
                           const std::string& id) {
  size_t hrefEnd = listing.find("/" + model + "</D:href>");
  if (hrefEnd == std::string::npos) return listing;
  // Searching backwards from the address finds the start of the element that encloses it, not of
  // an earlier entry.
  size_t start = listing.rfind("<D:response>", hrefEnd);
  size_t end = listing.find("</D:response>", hrefEnd);
  if (start == std::string::npos || end == std::string::npos) return listing;
  end += std::strlen("</D:response>");
  std::string copy = listing.substr(start, end - start);
  // The search text begins with the slash, so the name itself starts one character further on.
  copy.replace(copy.find("/" + model + "</D:href>") + 1, model.size(), name);
  size_t idStart = copy.find("<D:cldstgfileid>");
  // An entry without a file id is copied as it is; otherwise everything up to the next tag is
  // replaced.
  if (idStart != std::string::npos) {
    idStart += std::strlen("<D:cldstgfileid>");
    copy.replace(idStart, copy.find('<', idStart) - idStart, id);
  }
  return listing.substr(0, end) + copy + listing.substr(end);
}

}  // namespace tarnhold::hostile
