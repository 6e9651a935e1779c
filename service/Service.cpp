/*
 * Takes each request from its path to the code that answers it, and sets up the data directory,
 * users and nodes behind that. open has to succeed before handle runs, since it opens the store
 * and the catalogue. handle checks the target, then admin paths, then injected faults, and only
 * then picks a route; account paths pass through resolveAccount, which authenticates and splits
 * the path into account root and remainder. When basicAuth or resolveAccount fails, the answer has
 * already been sent and the caller just returns. Faults, notification and source records each have
 * their own mutex.
 */
#include "service/Service.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/UrlCoding.h"
#include "service/Util.h"

namespace tarnhold::service {

bool Service::open(const ServiceConfig& config, std::string& error) {
  mConfig = config;
  mPollSeconds = config.pollSeconds;
  if (!mStore.open(config.dataDir, error)) return false;
  ::chmod(config.dataDir.c_str(), 0700);
  if (!mCatalog.open(config.dataDir + "/catalog.db", error)) return false;
  ::chmod((config.dataDir + "/catalog.db").c_str(), 0600);
  // Drawn anew on each open; 32 random bytes give 64 hex characters.
  mSecret = randomHex(32);
  // Uploads abandoned for a week are dropped with their partial files.
  for (auto v : mCatalog.dropOpenVersionsBefore(nowSeconds() - 7 * 24 * 3600)) mStore.drop(v);
  return true;
}

// A colon is refused because it separates the fields of the hashed text and also ends the name in
// Basic credentials. User "ann" with password "pw" is hashed as "ann:Tarnhold:pw", so a changed
// realm would invalidate every stored password.
bool Service::addUser(const std::string& name, const std::string& password, std::string& error) {
  if (!validName(name) || name.find(':') != std::string::npos) {
    error = "bad user name";
    return false;
  }
  std::string a = name + ":" + kRealm + ":" + password;
  // For an existing user both hashes are replaced together, so that Basic and any other scheme
  // using them agree on the password.
  if (auto u = mCatalog.user(name)) {
    u->ha1Md5 = md5Hex(a);
    u->ha1Sha256 = sha256Hex(a);
    return mCatalog.updateUser(*u);
  }
  User u;
  if (!mCatalog.addUser(name, md5Hex(a), sha256Hex(a), 0, 0, 3, u)) {
    error = "cannot add user " + name;
    return false;
  }
  return true;
}

// "docs:ann" gives node docs to ann; "docs" and "docs:" both fall back to the first user listed.
// The owner is looked up before anything else, so even a node that exists already needs a valid
// user here.
bool Service::addNode(const std::string& spec, std::string& error) {
  std::string name = spec, owner;
  if (auto c = spec.find(':'); c != std::string::npos) {
    name = spec.substr(0, c);
    owner = spec.substr(c + 1);
  }
  std::optional<User> u;
  if (owner.empty()) {
    auto all = mCatalog.users();
    if (!all.empty()) u = all.front();
  } else {
    u = mCatalog.user(owner);
  }
  if (!u) {
    error = "node " + name + " needs an existing user";
    return false;
  }
  // handle looks for a node before it tries the "s" and "api" routes, so a node with such a name
  // would capture their requests.
  static const std::set<std::string> reserved{"zovoda", "api", "s", "xn", "_admin"};
  if (!validName(name) || reserved.count(name)) {
    error = "bad node name " + name;
    return false;
  }
  // An existing node counts as success and keeps its owner, even if the spec names another user.
  if (mCatalog.node(name)) return true;
  Node n;
  if (!mCatalog.addNode(name, u->id, "win", n)) {
    error = "cannot add node " + name;
    return false;
  }
  return true;
}

// The flag is set under the mutex so that a poll cannot test it, miss the notification and then go
// to sleep.
void Service::stop() {
  std::lock_guard<std::mutex> lock(mNotifyMutex);
  mStopping = true;
  mNotifyCv.notify_all();
}

// Wakes every waiting poll without saying what changed, so each has to check for itself whether it
// has news.
void Service::changed() {
  std::lock_guard<std::mutex> lock(mNotifyMutex);
  mNotifyCv.notify_all();
}

bool Service::checkPassword(const User& u, const std::string& password) const {
  return constantTimeEquals(sha256Hex(u.name + ":" + kRealm + ":" + password), u.ha1Sha256);
}

// An unknown user, a refused login and a wrong password all end in the same 401, which does not
// reveal which it was.
std::optional<User> Service::basicAuth(Conn& conn) {
  std::string auth = conn.req.header("Authorization");
  std::optional<User> found;
  if (auth.size() > 6 && (auth.compare(0, 6, "Basic ") == 0 || auth.compare(0, 6, "basic ") == 0)) {
    std::string decoded;
    std::size_t start = auth.find_first_not_of(' ', 6);
    if (start != std::string::npos && Base64Decode(auth.substr(start), decoded)) {
      // The first colon splits, so a password may contain colons: "ann:a:b" is user ann with
      // password "a:b".
      auto colon = decoded.find(':');
      if (colon != std::string::npos) {
        auto u = mCatalog.user(decoded.substr(0, colon));
        if (u && !u->refuseLogin && checkPassword(*u, decoded.substr(colon + 1))) found = u;
      }
    }
  }
  if (!found) {
    conn.respond(401, {{"WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\", charset=\"UTF-8\""}},
                 "Authentication required\n");
  }
  return found;
}

// A request without the header leaves the last recorded source for this user and address in place.
std::string Service::opeSrcOf(Conn& conn, const User& u) {
  std::string src = conn.req.header("zovoda-ope-src");
  if (!src.empty()) {
    std::lock_guard<std::mutex> lock(mSrcMutex);
    mLastSrc[u.name + "|" + conn.req.remote] = src;
  }
  return src;
}

// The first fault in list order that fits wins. The prefix is compared with the raw path, so it
// has to be written with the same percent-encoding as the request.
bool Service::takeFault(Conn& conn, Fault& out) {
  std::lock_guard<std::mutex> lock(mFaultMutex);
  for (auto it = mFaults.begin(); it != mFaults.end(); ++it) {
    if (it->method != "*" && it->method != conn.req.method) continue;
    if (!it->pathPrefix.empty() && conn.req.path.compare(0, it->pathPrefix.size(), it->pathPrefix) != 0) continue;
    // Copied before the count drops, because erasing the entry invalidates the iterator. A count
    // of 1 falls to 0 and the fault is gone after this request.
    out = *it;
    if (--it->count <= 0) mFaults.erase(it);
    return true;
  }
  return false;
}

namespace {
// The raw text of the first n segments of a raw path ("/a/b" for n = 2).
std::string rawPrefix(const std::string& raw, std::size_t n) {
  // Runs of slashes count as one separator, as in decodePath, so segment counts agree: "/a//b/c"
  // with n = 2 gives "/a//b".
  std::size_t pos = 0, seen = 0;
  while (seen < n && pos < raw.size()) {
    while (pos < raw.size() && raw[pos] == '/') ++pos;
    while (pos < raw.size() && raw[pos] != '/') ++pos;
    ++seen;
  }
  return raw.substr(0, pos);
}
}  // namespace

// Needs at least one segment unless the path is a storage path, which handle ensures. The root is
// fixed first; prefix, rawPrefix and segments are then all cut at rootSegs.
bool Service::resolveAccount(Conn& conn, const std::vector<std::string>& segs, bool trailing, Account& acc) {
  auto u = basicAuth(conn);
  if (!u) return false;
  acc.user = *u;
  acc.trailingSlash = trailing;
  std::size_t rootSegs = 0;
  if (segs.size() >= 2 && segs[0] == "zovoda" && segs[1] == "webdav") {
    acc.kind = 3;
    acc.rootId = u->rootId;
    rootSegs = 2;
  } else {
    auto node = mCatalog.node(segs.at(0));
    if (!node) {
      conn.error(404, "No such node");
      return false;
    }
    acc.kind = 1;
    acc.nodeName = node->name;
    acc.rootId = node->rootId;
    rootSegs = 1;
    if (node->userId != u->id) {
      // Another user reaches only the shared folders granted to them; the
      // shared folder is then the account's root.
      std::int64_t parent = node->rootId;
      bool granted = false;
      // Walks down from the node root and stops at the topmost granted folder. For /n/a/b/c with b
      // granted, k is 2 there, so rootSegs becomes 3 and only "c" remains below the root. A
      // missing item or a file on the way ends the walk without access.
      for (std::size_t k = 1; k < segs.size() && !granted; ++k) {
        auto c = mCatalog.child(parent, segs[k]);
        if (!c || !c->isDir) break;
        parent = c->id;
        if (c->sharedRoot && mCatalog.isGranted(c->id, u->id)) {
          granted = true;
          acc.rootId = c->id;
          rootSegs = k + 1;
        }
      }
      if (!granted) {
        conn.error(403, "No access to this node");
        return false;
      }
    }
  }
  acc.prefix.assign(segs.begin(), segs.begin() + static_cast<std::ptrdiff_t>(rootSegs));
  acc.rawPrefix = rawPrefix(conn.req.path, rootSegs);
  acc.segments.assign(segs.begin() + static_cast<std::ptrdiff_t>(rootSegs), segs.end());
  return true;
}

void Service::handle(Conn& conn) {
  std::vector<std::string> segs;
  bool trailing = false;
  if (conn.req.target.size() > 8192) {
    conn.mustClose = true;
    conn.error(414, "Request target too long");
    return;
  }
  if (!decodePath(conn.req.path, segs, trailing)) {
    // The connection is kept only if a length was given and it is zero; otherwise unread body
    // bytes could be taken for the next request.
    conn.mustClose = !conn.req.hasLength || conn.req.contentLength > 0;
    conn.error(400, "Malformed path");
    return;
  }
  // Handled ahead of takeFault, so admin requests neither suffer a fault nor use one up, even one
  // that matches everything.
  if (!segs.empty() && segs[0] == "_admin") {
    if (!mConfig.admin) {
      conn.error(404, "Not found");
      return;
    }
    admin(conn, segs);
    return;
  }
  Fault fault;
  if (takeFault(conn, fault)) {
    // The delay comes first and also applies to a drop or an injected status; it holds up only
    // this connection's thread.
    if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    if (fault.drop) {
      conn.drop();
      return;
    }
    if (fault.status) {
      conn.mustClose = true;
      conn.error(fault.status, "Injected fault");
      return;
    }
    // These do not end the request here; they travel with the connection and act while the normal
    // handling reads or answers.
    conn.cutAfter = fault.cutAfter;
    conn.loseAnswer = fault.loseAnswer;
    conn.answerDelayMs = fault.answerDelayMs;
  }

  const std::string& m = conn.req.method;
  if (conn.req.path == "/xn/xnode/api/getegid.jsp") {
    nodeLookup(conn);
    return;
  }
  bool storage = segs.size() >= 2 && segs[0] == "zovoda" && segs[1] == "webdav";
  bool node = !storage && !segs.empty() && mCatalog.node(segs[0]).has_value();
  if (storage || node) {
    Account acc;
    if (!resolveAccount(conn, segs, trailing, acc)) return;
    // The file-controller API: POST <account root>/api/<command>/, the
    // account root being a storage root, a node or a shared folder of it.
    std::size_t n = acc.segments.size();
    if (m == "POST" && n >= 2 && acc.segments[n - 2] == "api") {
      std::string command = acc.segments[n - 1];
      // Cuts off "api" and the command. With segments Docs, api, x the rest is Docs, which must be
      // a shared root; with n = 2 nothing remains and the account root itself is meant.
      acc.segments.resize(n - 2);
      if (n > 2) {
        auto folder = mCatalog.resolve(acc.rootId, acc.segments);
        if (!folder || !folder->sharedRoot) {
          conn.error(404, "No account root here");
          return;
        }
      }
      fileController(conn, acc, command);
      return;
    }
    dav(conn, acc);
    return;
  }
  if (!segs.empty() && segs[0] == "s") {
    publicLink(conn, segs);
    return;
  }
  if (!segs.empty() && segs[0] == "api" && m == "POST") {
    shareApi(conn, segs);
    return;
  }
  // Static files come before the notification channel, so a file that matches takes precedence
  // over a poll of the form GET /name/.
  if ((m == "GET" || m == "HEAD") && staticFile(conn, segs)) return;
  if (m == "GET" && segs.size() == 1 && trailing) {
    notify(conn);
    return;
  }
  // Reached only by paths outside an account, and answered without a login; inside an account
  // OPTIONS goes through dav after authentication.
  if (m == "OPTIONS") {
    davOptions(conn);
    return;
  }
  conn.error(404, "Not found");
}

}  // namespace tarnhold::service
