#pragma once
// The service itself: routes every request of the one port to the WebDAV
// side, the two web APIs, the notification channel, the node look-up, public
// links, static files and (for tests) the admin API.
#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "service/Catalog.h"
#include "service/ContentStore.h"
#include "service/Http.h"

namespace tarnhold::service {

struct ServiceConfig {
  std::string dataDir;
  std::string staticDir;
  bool admin = false;
  int pollSeconds = 120;
  bool tls = false;
};

// An injected fault: the next `count` requests matching method and path
// prefix get it.
struct Fault {
  std::string method = "*";
  std::string pathPrefix;
  int count = 1;
  int status = 0;         // answer this status
  int delayMs = 0;        // then handle normally
  std::int64_t cutAfter = -1;  // request body (PUT) or response body cut after N bytes
  int answerDelayMs = 0;  // handle at once, then wait before answering
  bool drop = false;      // close the connection without an answer
  bool loseAnswer = false;  // carry the request out, then close without an answer
};

// The account a WebDAV or file-controller request addresses.
struct Account {
  int kind = 3;  // 1 node, 3 storage
  User user;
  std::int64_t rootId = 0;
  std::string nodeName;
  std::string rawPrefix;  // raw path of the account root without trailing "/"
  std::vector<std::string> prefix;    // decoded path of the account root
  std::vector<std::string> segments;  // decoded path below the root
  bool trailingSlash = false;
};

inline constexpr const char* kRealm = "Tarnhold";

class Service {
 public:
  bool open(const ServiceConfig& config, std::string& error);
  // "name:password" from the command line; an existing user keeps its data
  // and gets the password.
  bool addUser(const std::string& name, const std::string& password, std::string& error);
  // "name" or "name:user" (default: the first user).
  bool addNode(const std::string& spec, std::string& error);
  void handle(Conn& conn);
  void stop();

 private:
  // Routing and authentication.
  std::optional<User> basicAuth(Conn& conn);
  bool checkPassword(const User& u, const std::string& password) const;
  bool takeFault(Conn& conn, Fault& out);
  bool resolveAccount(Conn& conn, const std::vector<std::string>& segs, bool trailing, Account& acc);
  std::string opeSrcOf(Conn& conn, const User& u);
  void changed();

  // WebDAV (Dav.cpp).
  void dav(Conn& conn, Account& acc);
  void davOptions(Conn& conn);
  void davPropfind(Conn& conn, Account& acc);
  void davProppatch(Conn& conn, Account& acc);
  void davGet(Conn& conn, Account& acc);
  void davPut(Conn& conn, Account& acc);
  void davMkcol(Conn& conn, Account& acc);
  void davDelete(Conn& conn, Account& acc);
  void davMoveCopy(Conn& conn, Account& acc, bool isMove);
  std::optional<Item> target(Conn& conn, Account& acc);
  std::string hrefBase(Conn& conn) const;
  bool lockVersion(std::int64_t v, Conn& conn);
  void unlockVersion(std::int64_t v);
  void dropVersions(const std::vector<std::int64_t>& ids);

  // Web APIs (Api.cpp).
  void fileController(Conn& conn, Account& acc, const std::string& command);
  void shareApi(Conn& conn, const std::vector<std::string>& segs);
  void publicLink(Conn& conn, const std::vector<std::string>& segs);
  void publicUpload(Conn& conn, const Share& s, const User& owner, const std::vector<std::string>& below);
  void nodeLookup(Conn& conn);
  bool staticFile(Conn& conn, const std::vector<std::string>& segs);
  std::string shareJson(const Share& s, const std::string& base) const;

  // Notification channel (Notify.cpp).
  void notify(Conn& conn);
  std::optional<User> digestAuth(Conn& conn);
  bool freshCount(const std::string& nonce, const std::string& nc, std::int64_t now);

  // Admin API (Admin.cpp).
  void admin(Conn& conn, const std::vector<std::string>& segs);
  void adminOp(Conn& conn, const std::string& body);
  void adminState(Conn& conn);
  void adminShares(Conn& conn, const std::vector<std::string>& segs, const Json::Value& in);

  ServiceConfig mConfig;
  Catalog mCatalog;
  ContentStore mStore;
  std::string mSecret;  // key of the notification nonces

  std::mutex mFaultMutex;  // guards mFaults
  std::vector<Fault> mFaults;

  std::mutex mNotifyMutex;  // guards mStopping for the waiting polls
  std::condition_variable mNotifyCv;
  bool mStopping = false;
  std::atomic<int> mPollSeconds{120};

  std::mutex mVersionMutex;  // guards mBusyVersions: versions with a PUT in progress, and their writer
  std::condition_variable mVersionCv;
  std::map<std::int64_t, Conn*> mBusyVersions;

  std::mutex mNonceMutex;  // guards mNonceCounts: nonce -> (highest nonce count, first use)
  std::map<std::string, std::pair<std::uint64_t, std::int64_t>> mNonceCounts;

  std::mutex mSrcMutex;  // guards mLastSrc: user|address -> last operation source seen
  std::map<std::string, std::string> mLastSrc;
};

}  // namespace tarnhold::service
