#pragma once
// Starts the real tarnhold-service on port 0 in a temporary data folder and
// talks HTTP to it with libcurl. The process is stopped and the folder
// removed when the harness goes away, also when a test fails.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

namespace tarnhold::service::test {

struct Reply {
  long status = 0;  // 0: no answer (connection failed or cut)
  std::map<std::string, std::string> headers;  // lower-case names, last value wins
  std::vector<std::string> authenticate;       // every WWW-Authenticate value
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  Json::Value json() const;
};

struct Call {
  std::string method = "GET";
  std::string url;  // absolute, or a path below the base URL
  std::vector<std::string> headers;
  std::string body;
  bool hasBody = false;
  std::string user, password;  // Basic credentials when user is not empty
  bool digest = false;         // Digest instead of Basic (libcurl picks the algorithm)
  std::string caFile;          // trust this certificate (TLS tests)
  long timeoutMs = 30000;
};

class Service {
 public:
  // Extra arguments after --data; the user alice:secret always exists.
  explicit Service(std::vector<std::string> args = {}, bool admin = true);
  // wrapper: a command that runs the service (its arguments follow), as
  // `setpriv ... prlimit ...` to run it as another user under a limit.
  Service(std::vector<std::string> args, bool admin, std::vector<std::string> wrapper);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& base() const { return mBase; }
  const std::string& dir() const { return mDir; }
  std::string dataDir() const { return mDir + "/data"; }
  bool running() const { return mPid > 0; }
  // SIGTERM and wait; returns the exit status (-1 when it had to be killed).
  int stop();
  void restart();

  Reply call(const Call& c) const;
  // Basic-authenticated shorthands for alice.
  Reply dav(const std::string& method, const std::string& path, const std::string& body = "",
            std::vector<std::string> headers = {}) const;
  Reply admin(const std::string& method, const std::string& path, const std::string& json = "") const;
  Json::Value state(const std::string& user = "alice") const;
  // The state entry of the item at that path (empty object when none).
  Json::Value itemAt(const std::string& path, const std::string& user = "alice", bool deleted = false) const;
  Json::Value versionById(const std::string& id, const std::string& user = "alice") const;

 private:
  void start();
  std::vector<std::string> mArgs;
  std::vector<std::string> mWrapper;
  std::string mDir, mBase;
  int mPid = -1;
};

std::string tempDir(const std::string& tag);
void removeTree(const std::string& path);
std::string pattern(std::size_t size, unsigned seed);
bool toolAvailable(const char* name);
// Runs a shell command with HOME/TMPDIR set to dir; returns its exit status
// and fills output with stdout+stderr.
int runTool(const std::string& command, const std::string& dir, std::string& output, int timeoutSeconds);

}  // namespace tarnhold::service::test
