#pragma once
// A loopback HTTP server that sits between the client and the local
// service: it forwards every request to the service and hands back the
// answer, except where a rule of the test replaces or alters the answer of
// the requests it matches (a dripped body, another status, changed headers,
// a rewritten body). It counts the requests it has seen.
//
// One request per connection: every answer goes out with
// "Connection: close", so a rule applies to each request on its own.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnhold::hostile {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class AnswerKind {
  Forward,  // the service's answer, with setHeaders and transform applied
  Status,   // status and body at once, without asking the service
  Drip,     // status and Content-Length at once, then one byte of body every dripMs
};

struct Rule {
  std::string method;  // empty: any
  std::string path;    // a part of the request target; empty: any
  AnswerKind kind = AnswerKind::Forward;
  int status = 200;
  std::string body;
  int dripMs = 300;
  Headers setHeaders;                                        // replace or add on the answer
  std::function<std::string(const std::string&)> transform;  // the answer's new body
};

class HostileProxy {
 public:
  explicit HostileProxy(std::string upstreamHostPort);
  ~HostileProxy();
  HostileProxy(const HostileProxy&) = delete;
  HostileProxy& operator=(const HostileProxy&) = delete;

  std::string hostPort() const { return "127.0.0.1:" + std::to_string(mPort); }
  // The first rule that matches a request decides its answer.
  void addRule(Rule rule);
  void clearRules();
  // Requests seen whose method and target match (empty: any), since `since`.
  int count(const std::string& method, const std::string& path,
            std::chrono::steady_clock::time_point since = {}) const;

 private:
  struct Seen {
    std::string method, target;
    std::chrono::steady_clock::time_point at;
  };
  void acceptLoop();
  void serve(int fd);
  bool forward(int fd, const std::string& method, const std::string& head, const std::string& body,
               const Rule* rule);
  bool drip(int fd, const Rule& rule);
  void track(int fd, bool add);

  std::string mUpstreamHost;
  int mUpstreamPort = 0;
  int mListen = -1;
  int mPort = 0;
  std::atomic<bool> mStopping{false};
  std::thread mAcceptThread;
  mutable std::mutex mLock;  // guards everything below
  std::vector<Rule> mRules;
  std::vector<Seen> mSeen;
  std::vector<int> mOpen;  // sockets to shut down when the proxy goes
  std::vector<std::thread> mThreads;
};

// Inserts into a listing a copy of the response whose href ends in
// "/<model>" (a file of the folder), named `name` (as it goes into the
// href) and with the server id `id`; the listing unchanged when there is no
// such response.
std::string injectResponse(const std::string& listing, const std::string& model, const std::string& name,
                           const std::string& id);

}  // namespace tarnhold::hostile
