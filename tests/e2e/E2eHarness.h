#pragma once
// The end-to-end harness: the local service, and the client process (store,
// one mounted drive, the account's workers) for one storage account, each
// in a temporary folder of its own. Everything it started is stopped, and
// the drive unmounted, when it goes away, also after a failed test.
//
//   E2eEnv env;
//   ASSERT_TRUE(env.start()) << env.error();
//   ... write below env.drive("docs/a.txt"), change things with env.op(...) ...
//   EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

namespace tarnhold::e2e {

// A tree: path below the root ("docs/a.txt"; folders end in "/") -> content.
using Tree = std::map<std::string, std::string>;

class Process {
 public:
  ~Process();
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string& error);
  // Waits for a stdout line beginning with prefix; returns it.
  bool waitForLine(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line = nullptr);
  int countLines(const std::string& prefix);
  std::vector<std::string> lines();
  void kill(int signal);
  // SIGTERM, then SIGKILL after the grace time; returns the exit status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  bool running() const { return mPid > 0; }
  pid_t pid() const { return mPid; }

 private:
  void readLoop(int fd);
  pid_t mPid = -1;
  std::thread mReader;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<std::string> mLines;
};

class E2eEnv {
 public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "s3cret-pw";
  static constexpr char kLetter = 'K';

  E2eEnv();
  ~E2eEnv();

  // Service, then client; false with error() on any failure.
  bool start(int pollSeconds = 30);
  bool startService(int pollSeconds = 30);
  bool startClient();
  // Leave the change-notification worker out of later client starts.
  void setNotify(bool on) { mNotify = on; }
  // Leave the frame-message front out of later client starts.
  void setFrame(bool on) { mFrame = on; }
  // Later client starts reach the service through hostPort (a test's own
  // server in front of it) for WebDAV and notifications alike.
  void setClientEndpoint(const std::string& hostPort) { mClientHostPort = hostPort; }
  // Appends lines to the configuration file the processes read.
  void addIni(const std::string& text);
  // Before startService: the service keeps its data in this folder (which
  // the caller makes and removes; a measurement puts it on tmpfs, so that
  // the service's disk syncs are not what it measures).
  void setServiceData(const std::string& folder) { mServiceData = folder; }
  const std::string& serviceHostPort() const { return mHostPort; }
  // Later client starts fail an upload's reads of its local file with EIO
  // while the file `flag` exists (empty: never).
  void setReadFaultFlag(const std::string& flag) { mReadFaultFlag = flag; }
  // The client's error files folder.
  std::string errorFilesDir() const { return mRoot + "/home/Documents/TarnholdDisk/ErrorFiles"; }
  // Run the cache eviction with this limit in later client starts (0: none).
  void setCacheLimitMB(int megabytes) { mCacheLimitMB = megabytes; }
  // The categories the client logs in later starts (default: all; the tests
  // read the log back, benchmarks switch it off as a user's program has it).
  void setClientLogMask(std::uint32_t mask) { mClientLogMask = mask; }
  // Keeps the service's data in dir (e.g. on a tmpfs) instead of below the
  // temporary folder; before startService.
  void setServiceDataDir(const std::string& dir) { mServiceData = dir; }
  // Before startService: the service runs in this network namespace on all
  // of its addresses, and the client reaches it at `host` (an address of
  // that namespace), so that a measurement can put a delayed link between
  // them. Its admin API answers loopback peers only: in that namespace.
  void setServiceNetwork(const std::string& netns, const std::string& host) {
    mServiceNetns = netns;
    mServiceHost = host;
  }
  void killClient();       // SIGKILL, then clears the stale mount
  bool stopClient();       // SIGTERM and wait
  const std::string& error() const { return mError; }

  std::string drive(const std::string& relative) const { return mMount + "/" + relative; }
  const std::string& mountPoint() const { return mMount; }
  const std::string& appData() const { return mAppData; }
  const std::string& baseUrl() const { return mBase; }
  Process& client() { return mClient; }
  // Jobs (uploads, moves, deletes) queued in the client's disk database;
  // -1 when it cannot be read.
  int queuedJobs() const;
  // The client's log so far.
  std::string clientLog() const { return readFile(mAppData + "/TarnholdDisk.log"); }
  // A folder outside the drive for the test's own files.
  std::string scratch(const std::string& relative) const { return mRoot + "/tmp/" + relative; }
  // Run a shell command with the test's environment; returns its exit code.
  int sh(const std::string& command);

  // Admin API: POST /_admin/<what> with a JSON body; the status.
  int admin(const std::string& what, const Json::Value& body, Json::Value* answer = nullptr,
            const std::string& method = "POST");
  int clearFaults() { return admin("faults", Json::Value(Json::objectValue), nullptr, "DELETE"); }
  // A change made on the service as another device (op, path[, to, content]).
  int op(const std::string& op, const std::string& path, const std::string& to = "", const std::string* content = nullptr);
  // A file of `size` bytes made on the service ('a' + i % 26 at offset i).
  int uploadSized(const std::string& path, std::size_t size);
  static std::string alphabet(std::size_t size);
  int fault(const std::string& method, const std::string& path, int status, int count = 1, long cutAfter = -1,
            bool drop = false, int delayMs = 0);
  bool state(Json::Value& state);

  // The service's live tree with contents (read over WebDAV), and the
  // drive's tree (read through the mount).
  bool serviceTree(Tree& tree);
  bool driveTree(Tree& tree);
  // Polls until both trees are equal; diff() tells what differed last.
  bool waitForTreesEqual(std::chrono::milliseconds timeout);
  const std::string& diff() const { return mDiff; }

  static std::string readFile(const std::string& path, bool* ok = nullptr);
  static bool writeFile(const std::string& path, const std::string& content);
  static std::string pattern(std::size_t size, unsigned seed);

  // The environment every process of the test gets (HOME, XDG_*, TMPDIR, TARNHOLD_INI).
  std::vector<std::string> environment() const;

 private:
  bool httpGet(const std::string& url, std::string& body, int& status);
  bool listService(const std::string& relative, Tree& tree, int depth);
  bool readServiceTree(const Json::Value& state, Tree& tree, bool& notFound);

  std::string mRoot, mMountRoot, mMount, mAppData, mServiceData;
  std::string mBase, mHostPort;
  std::string mError, mDiff, mTreeError;
  bool mNotify = true;
  std::string mClientHostPort;
  std::string mServiceNetns, mServiceHost;
  bool mFrame = true;
  int mCacheLimitMB = 0;
  std::string mReadFaultFlag;
  std::uint32_t mClientLogMask = 0xffffffffu;
  Process mService;
  Process mClient;
};

// Polls cond every 50 ms until true or the timeout ran out.
template <class F>
bool waitUntil(F cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

}  // namespace tarnhold::e2e

// Starts a fresh environment named `env` in a test, or skips the test on a
// machine without a usable /dev/fuse.
#define START_ENV(env)                                                       \
  ::tarnhold::e2e::E2eEnv env;                                               \
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse"; \
  ASSERT_TRUE(env.start()) << env.error()
