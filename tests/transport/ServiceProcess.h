#pragma once
// Runs the local service (tarnhold-service) for a test: its own data
// folder, a free port, the admin API on; stopped (SIGTERM, then SIGKILL)
// when the object goes, also when the test fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/HttpClient.h"
#include "tests/transport/TestSupport.h"

namespace tarnhold::testing {

class ServiceProcess {
 public:
  // The binary: $TARNHOLD_SERVICE_BIN, or the one the build names.
  static std::string binary() {
    if (const char* env = std::getenv("TARNHOLD_SERVICE_BIN")) return env;
#ifdef SERVICE_BIN
    return SERVICE_BIN;
#else
    return std::string();
#endif
  }
  static bool available() {
    std::string bin = binary();
    return !bin.empty() && ::access(bin.c_str(), X_OK) == 0;
  }

  // dataDir: a folder of the caller's for the service's data (a
  // measurement puts it on tmpfs); by default one of its own.
  explicit ServiceProcess(std::vector<std::string> extraArgs = {}, const std::string& dataDir = "") {
    // The password through a 0600 file: a command line is readable by everyone.
    std::string users = mData.root() + "/service-users";
    int ufd = ::open(users.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (ufd >= 0) {
      ssize_t written = ::write(ufd, "bob:pw\n", 7);
      (void)written;
      ::close(ufd);
    }
    std::vector<std::string> args = {binary(), "--data", dataDir.empty() ? mData.root() + "/data" : dataDir,
                                     "--admin", "--user-file", users};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    mPid = ::fork();
    if (mPid == 0) {
      // The service never outlives the test, also one killed at its time-out.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The first line on its standard output is the base URL.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    size_t nl = line.find('\n');
    if (nl != std::string::npos) mBase = line.substr(0, nl);
  }

  ~ServiceProcess() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(mPid, nullptr, WNOHANG) == mPid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(mPid, SIGKILL);
    ::waitpid(mPid, nullptr, 0);
  }

  bool running() const { return !mBase.empty(); }
  // "http://127.0.0.1:PORT/"
  const std::string& base() const { return mBase; }
  std::string storageUrl(const std::string& path) const { return mBase + "zovoda/webdav/" + path; }

  // An admin request; returns the status and fills the answer body.
  int admin(const std::string& method, const std::string& path, const std::string& json,
            std::string* answer = nullptr) const {
    http::HttpSession session("test", {5000, 5000, 5000, 5000});
    http::Request req;
    req.method = method;
    req.url = mBase + "_admin/" + path;
    req.headers = {{"Content-Type", "application/json"}};
    req.bodyText = json;
    http::Response resp;
    int rc = session.perform(req, resp);
    if (answer) *answer = resp.body;
    return rc;
  }
  std::string state(const std::string& user = "bob") const {
    std::string answer;
    admin("GET", "state?user=" + user, "", &answer);
    return answer;
  }

 private:
  TempDir mData;
  pid_t mPid = -1;
  std::string mBase;
};

}  // namespace tarnhold::testing
