// The notification channel: GET /<oem id>/ with Digest authentication
// (RFC 7616, SHA-256 and MD5, qop "auth"), held open until a folder of the
// user's account is changed by another operation source, or the poll time
// runs out.
//
// The waiting client's own operation source is the "zovoda-ope-src" header
// of the poll when it sends one, otherwise the last one this user sent from
// the same address on the WebDAV side.
#include <chrono>
#include <map>

#include "service/Service.h"
#include "service/Util.h"

namespace tarnhold::service {
namespace {

constexpr std::int64_t kNonceLifetime = 300;

bool parseDigest(const std::string& header, std::map<std::string, std::string>& out) {
  if (header.size() < 7 || strncasecmp(header.c_str(), "Digest ", 7) != 0) return false;
  std::size_t i = 7;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    std::size_t eq = header.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = header.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    i = eq + 1;
    std::string value;
    if (i < header.size() && header[i] == '"') {
      ++i;
      while (i < header.size() && header[i] != '"') {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value += header[i++];
      }
      if (i >= header.size()) return false;
      ++i;
    } else {
      std::size_t end = header.find(',', i);
      if (end == std::string::npos) end = header.size();
      value = header.substr(i, end - i);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      i = end;
    }
    out[key] = value;
  }
  return true;
}

}  // namespace

// A nonce count must rise with every use of a nonce; a repeated one is a
// replayed request. Without qop (RFC 2069) a nonce is good for one request.
bool Service::freshCount(const std::string& nonce, const std::string& nc, std::int64_t now) {
  std::uint64_t count = 0;
  if (!nc.empty() && (nc.size() != 8 || nc.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) return false;
  if (!nc.empty()) count = std::strtoull(nc.c_str(), nullptr, 16);
  std::lock_guard<std::mutex> lock(mNonceMutex);
  for (auto it = mNonceCounts.begin(); it != mNonceCounts.end();)
    it = now - it->second.second > kNonceLifetime ? mNonceCounts.erase(it) : std::next(it);
  auto& entry = mNonceCounts[nonce];
  if (entry.second == 0) entry.second = now;
  else if (count <= entry.first) return false;
  entry.first = count;
  return true;
}

std::optional<User> Service::digestAuth(Conn& conn) {
  std::int64_t now = nowSeconds();
  bool stale = false;
  std::map<std::string, std::string> d;
  std::optional<User> found;
  if (parseDigest(conn.req.header("Authorization"), d)) {
    std::string alg = d.count("algorithm") ? d["algorithm"] : "MD5";
    bool sha = strcasecmp(alg.c_str(), "SHA-256") == 0 || strcasecmp(alg.c_str(), "SHA-256-sess") == 0;
    bool md5 = strcasecmp(alg.c_str(), "MD5") == 0 || strcasecmp(alg.c_str(), "MD5-sess") == 0;
    bool sess = alg.size() > 5 && strcasecmp(alg.c_str() + alg.size() - 5, "-sess") == 0;
    auto H = [&](const std::string& s) { return sha ? sha256Hex(s) : md5Hex(s); };
    std::string nonce = d["nonce"];
    // nonce = <issue time, hex>.<random>-<HMAC of both>: unforgeable, unique per challenge.
    auto dash = nonce.find('-');
    std::int64_t issued = 0;
    bool nonceOk = false;
    if (dash != std::string::npos) {
      std::string stamp = nonce.substr(0, dash);
      nonceOk = constantTimeEquals(nonce.substr(dash + 1), hmacSha256Hex(mSecret, stamp).substr(0, 32));
      issued = std::strtoll(stamp.c_str(), nullptr, 16);
    }
    auto u = mCatalog.user(d["username"]);
    if ((sha || md5) && nonceOk && u && !u->refuseLogin && d["realm"] == kRealm && d["uri"] == conn.req.target) {
      std::string ha1 = sha ? u->ha1Sha256 : u->ha1Md5;
      if (sess) ha1 = H(ha1 + ":" + nonce + ":" + d["cnonce"]);
      std::string ha2 = H(conn.req.method + ":" + d["uri"]);
      std::string qop = d["qop"];
      std::string expect = qop == "auth" ? H(ha1 + ":" + nonce + ":" + d["nc"] + ":" + d["cnonce"] + ":auth:" + ha2)
                                         : (qop.empty() && !sess ? H(ha1 + ":" + nonce + ":" + ha2) : "");
      if (!expect.empty() && constantTimeEquals(expect, d["response"])) {
        if (now - issued > kNonceLifetime) stale = true;
        else if (freshCount(nonce, qop.empty() ? "" : d["nc"], now)) found = u;
      }
    }
  }
  if (!found) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "%llx", static_cast<unsigned long long>(now));
    std::string stamp = std::string(ts) + "." + randomHex(8);
    std::string nonce = stamp + "-" + hmacSha256Hex(mSecret, stamp).substr(0, 32);
    std::string opaque = hmacSha256Hex(mSecret, "opaque").substr(0, 16);
    std::string common = std::string("realm=\"") + kRealm + "\", qop=\"auth\", nonce=\"" + nonce + "\", opaque=\"" +
                         opaque + "\"" + (stale ? ", stale=true" : "");
    conn.respond(401,
                 {{"WWW-Authenticate", "Digest " + common + ", algorithm=SHA-256, charset=UTF-8"},
                  {"WWW-Authenticate", "Digest " + common + ", algorithm=MD5"}},
                 "Authentication required\n");
  }
  return found;
}

void Service::notify(Conn& conn) {
  auto u = digestAuth(conn);
  if (!u) return;
  std::string src = conn.req.header("zovoda-ope-src");
  if (src.empty()) {
    std::lock_guard<std::mutex> lock(mSrcMutex);
    auto it = mLastSrc.find(u->name + "|" + conn.req.remote);
    if (it != mLastSrc.end()) src = it->second;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(mPollSeconds.load());
  for (;;) {
    // A poll whose client has gone (stopped or restarted) takes no change:
    // the client's next poll waits under the same source, and would never
    // be told of it.
    if (conn.peerGone()) {
      conn.drop();
      return;
    }
    if (auto ch = mCatalog.nextChange(u->id, src)) {
      auto folder = mCatalog.item(ch->folderId);
      std::string id = folder ? itemIdText(*folder) : "F" + std::to_string(ch->folderId);
      conn.respond(200, {},
                   "{\"status\":{\"statusCode\":\"200\",\"message\":\"OK\"},\"resultCode\":\"100\",\"notify\":{\"id\":\"" +
                       id + "\"}}",
                   "application/json; charset=utf-8");
      return;
    }
    std::unique_lock<std::mutex> lock(mNotifyMutex);
    if (mStopping || std::chrono::steady_clock::now() >= deadline) break;
    // Woken by every change; re-checked at least once a second.
    mNotifyCv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    if (mStopping) break;
  }
  conn.respond(200, {}, "{\"status\":{\"statusCode\":\"200\",\"message\":\"OK\"},\"resultCode\":\"100\"}",
               "application/json; charset=utf-8");
}

}  // namespace tarnhold::service
