/*
 * Runs a service and a client as child processes in a temporary folder and lets a test change and
 * compare both sides. A reader thread per child collects its output into lines, and these tell the
 * harness when a child is ready and, for the service, which address it listens on. The service
 * must start first, because the client's arguments are built from that address. Tests then change
 * files through the mounted drive or the admin API, and the comparison polls both trees until they
 * match. Teardown runs in reverse: client, mount, service, output check, folder.
 */
#include "tests/e2e/E2eHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/UrlCoding.h"
#include "platform/http/HttpClient.h"

#ifndef TARNHOLD_BIN_DIR
#error "TARNHOLD_BIN_DIR must name the folder of the built programs"
#endif

namespace fs = std::filesystem;

namespace tarnhold::e2e {

// ---- processes ----------------------------------------------------------------

Process::~Process() {
  if (mPid > 0) stop(std::chrono::seconds(5));
  // A std::thread destroyed while still joinable ends the whole test program, so the join is
  // needed even when the child was already reaped.
  if (mReader.joinable()) mReader.join();
}

// Returns true as soon as the fork worked. A program that cannot be executed shows up only as a
// child that exits with 127 and prints nothing, so callers follow up with waitForLine. argv[0]
// must be a full path, since execve does not search PATH.
bool Process::start(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string& error) {
  // Assigning to a joinable thread would terminate the program. Joining before the clear also
  // keeps the previous run's last lines out of the new list.
  if (mReader.joinable()) mReader.join();
  {
    std::lock_guard<std::mutex> lock(mLock);
    mLines.clear();
  }
  int fds[2];
  // Close-on-exec keeps these descriptors out of other children; one that inherited the write end
  // would hold back the end of file that readLoop waits for. The dup2 copies below do not carry
  // the flag, so the child keeps its output.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "pipe failed";
    return false;
  }
  // Built before the fork because the child of a threaded process must not allocate: another
  // thread may have held the heap lock at that moment. The pointers borrow from argv and env,
  // which outlive the call.
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    error = "fork failed";
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // With a process group of its own, the child does not get a Ctrl-C typed at the test's
    // terminal; the harness decides when it stops.
    setpgid(0, 0);
    // The child never outlives the test, even one that was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, its death signal will never come. Being adopted
    // by process 1 is the sign of that.
    if (getppid() == 1) _exit(127);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execve(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and stdio flush, which would otherwise run a second time on
    // state copied from the test program.
    _exit(127);
  }
  // While the parent held its own write end open, read would never report end of file and every
  // join of the reader would hang.
  close(fds[1]);
  mPid = pid;
  mReader = std::thread([this, fd = fds[0]] { readLoop(fd); });
  return true;
}

// Owns fd and runs until all holders of the write end have closed it, including processes the
// child started. A read can end in the middle of a line, so the rest waits in partial: "REA"
// followed by "DY\n" yields one line "READY". Text without a final newline is not recorded.
void Process::readLoop(int fd) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mLock);
      mLines.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
      mChanged.notify_all();
    }
  }
  close(fd);
}

// Searches all lines since start, so a line printed before the call counts at once, and a repeated
// call finds the same first match again. The child's exit does not end the wait early; it then
// lasts the full timeout.
bool Process::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line) {
  std::unique_lock<std::mutex> lock(mLock);
  return mChanged.wait_for(lock, timeout, [&] {
    for (auto& l : mLines)
      if (l.rfind(prefix, 0) == 0) {
        if (line) *line = l;
        return true;
      }
    return false;
  });
}

int Process::countLines(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mLock);
  int n = 0;
  for (auto& l : mLines)
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

std::vector<std::string> Process::lines() {
  std::lock_guard<std::mutex> lock(mLock);
  return mLines;
}

// Only SIGKILL is followed by a wait, since that end is certain. After other signals the process
// still counts as running and stop must collect it.
void Process::kill(int signal) {
  if (mPid <= 0) return;
  ::kill(mPid, signal);
  if (signal == SIGKILL) {
    int status = 0;
    waitpid(mPid, &status, 0);
    mPid = -1;
    if (mReader.joinable()) mReader.join();
  }
}

// Returns the raw wait status: 0 for a clean exit, 768 for exit code 3, 15 for a death by SIGTERM.
// It is -1 when nothing was running or the grace time ran out.
int Process::stop(std::chrono::milliseconds grace) {
  if (mPid <= 0) return -1;
  ::kill(mPid, SIGTERM);
  int status = 0;
  auto end = std::chrono::steady_clock::now() + grace;
  while (true) {
    // WNOHANG lets the loop watch the deadline; a blocking wait would hang on a child that ignores
    // SIGTERM.
    pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid) break;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(mPid, SIGKILL);
      waitpid(mPid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Once reaped, the pid may be given to an unrelated process, so it must not be signalled again.
  // The join after it makes lines() complete.
  mPid = -1;
  if (mReader.joinable()) mReader.join();
  return status;
}

// ---- environment ----------------------------------------------------------------

namespace {
// Reads the kernel's mount table instead of touching the path, because a FUSE mount whose process
// is gone answers file calls with errors.
bool isMounted(const std::string& path) {
  std::ifstream in("/proc/self/mounts");
  std::string device, point, rest;
  while (in >> device >> point) {
    std::getline(in, rest);
    if (point == path) return true;
  }
  return false;
}

// Detaches lazily, so open files on the drive do not block it. The outcome is not reported; the
// destructor asks isMounted again before it deletes anything.
void unmount(const std::string& path) {
  if (path.empty() || !isMounted(path)) return;
  std::string cmd = "fusermount3 -uz '" + path + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::system(("umount -l '" + path + "' >/dev/null 2>&1").c_str());
}
}  // namespace

E2eEnv::E2eEnv() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnhold-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
  // own terminator.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    // mRoot stays empty here; startService refuses to run on that, and the destructor then removes
    // nothing.
    mError = "mkdtemp failed";
    return;
  }
  mRoot = name.data();
  for (const char* d : {"home", "home/.config", "home/.cache", "home/.local/share", "home/Documents", "tmp", "run",
                        "mnt", "service"})
    fs::create_directories(mRoot + "/" + d);
  // XDG_RUNTIME_DIR must be accessible to its owner alone.
  chmod((mRoot + "/run").c_str(), 0700);
  mMountRoot = mRoot + "/mnt";
  mMount = mMountRoot + "/" + kLetter;
  mAppData = mRoot + "/home/.local/share/Brantel/TarnholdDisk";
  fs::create_directories(mAppData);
  mServiceData = mRoot + "/service";
  writeFile(mRoot + "/TarnholdDisk.ini", "[DriveInfo]\nMountRoot=" + mMountRoot + "\n");
}

namespace {
// A process that printed a sanitizer report or a failure fails the test,
// even when it exited 0.
void checkOutput(Process& p, const char* name) {
  for (const std::string& line : p.lines())
    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos ||
        line.rfind("tarnhold_e2e_client:", 0) == 0)
      ADD_FAILURE() << name << ": " << line;
}
}  // namespace

// The client stops first, while the service it talks to still answers. Output is checked last,
// because stopping joins the readers and sanitizers may print leak reports only at exit.
E2eEnv::~E2eEnv() {
  // (Generous: what is checked is a clean exit, not how fast a loaded
  // machine gets there; the hostile tests time the stop.)
  if (mClient.running() && mClient.stop(std::chrono::seconds(30)) != 0) ADD_FAILURE() << "the client did not exit cleanly";
  unmount(mMount);
  if (mService.running()) mService.stop(std::chrono::seconds(5));
  checkOutput(mClient, "client");
  checkOutput(mService, "service");
  // Never remove through a live mount.
  if (std::getenv("TARNHOLD_E2E_KEEP")) {
    std::fprintf(stderr, "e2e folder kept: %s\n", mRoot.c_str());
  } else if (!mRoot.empty() && !isMounted(mMount)) {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }
}

std::vector<std::string> E2eEnv::environment() const {
  // A complete list, not additions to the caller's environment: the user's own home, configuration
  // and proxy settings do not reach the processes. Only the sanitizer options below are passed
  // through.
  std::vector<std::string> env = {"HOME=" + mRoot + "/home",
                                  "XDG_CONFIG_HOME=" + mRoot + "/home/.config",
                                  "XDG_CACHE_HOME=" + mRoot + "/home/.cache",
                                  "XDG_DATA_HOME=" + mRoot + "/home/.local/share",
                                  "XDG_DOCUMENTS_DIR=" + mRoot + "/home/Documents",
                                  "XDG_RUNTIME_DIR=" + mRoot + "/run",
                                  "TMPDIR=" + mRoot + "/tmp",
                                  "TARNHOLD_INI=" + mRoot + "/TarnholdDisk.ini",
                                  "TARNHOLD_HEADLESS=1",
                                  "no_proxy=*",
                                  "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                  "LANG=C.UTF-8"};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  return env;
}

// The text lands at the end of the file, so lines without a section header of their own belong to
// whichever section was opened last, at first [DriveInfo].
void E2eEnv::addIni(const std::string& text) {
  writeFile(mRoot + "/TarnholdDisk.ini", readFile(mRoot + "/TarnholdDisk.ini") + text);
}

bool E2eEnv::start(int pollSeconds) { return startService(pollSeconds) && startClient(); }

bool E2eEnv::startService(int pollSeconds) {
  if (mRoot.empty()) return false;
  // The password through a 0600 file: a command line is readable by everyone.
  if (!writeFile(mRoot + "/service-users", std::string(kUser) + ":" + kPassword + "\n")) return false;
  ::chmod((mRoot + "/service-users").c_str(), 0600);
  std::vector<std::string> argv;
  if (!mServiceNetns.empty()) argv = {"/usr/sbin/ip", "netns", "exec", mServiceNetns};
  // Port 0 lets the system pick a free port, so environments running side by side do not collide.
  // The real port is read from the line the service prints.
  argv.insert(argv.end(), {std::string(TARNHOLD_BIN_DIR) + "/tarnhold-service",
                           "--data",
                           mServiceData,
                           "--listen",
                           mServiceNetns.empty() ? "127.0.0.1:0" : "0.0.0.0:0",
                           "--user-file",
                           mRoot + "/service-users",
                           "--admin",
                           "--poll-seconds",
                           std::to_string(pollSeconds)});
  if (!mService.start(argv, environment(), mError)) return false;
  std::string line;
  if (!mService.waitForLine("http", std::chrono::seconds(30), &line)) {
    mError = "the service did not start";
    return false;
  }
  mBase = line;
  if (mBase.back() != '/') mBase += '/';
  std::size_t hostStart = mBase.find("://") + 3;
  mHostPort = mBase.substr(hostStart, mBase.find('/', hostStart) - hostStart);
  if (!mServiceHost.empty()) {
    // Keeps the printed port and replaces the host, since the wildcard listen address is not one a
    // client can connect to.
    mHostPort = mServiceHost + mHostPort.substr(mHostPort.rfind(':'));
    mBase = mBase.substr(0, hostStart) + mHostPort + "/";
  }
  return true;
}

// Reads the settings at each call, so a setter takes effect at the next start. mAppData is not
// cleared, so a restarted client finds the data its predecessor left.
bool E2eEnv::startClient() {
  std::vector<std::string> env = environment();
  env.push_back(std::string("TARNHOLD_E2E_PASSWORD=") + kPassword);
  if (!mNotify) env.push_back("TARNHOLD_E2E_NO_NOTIFY=1");
  if (!mFrame) env.push_back("TARNHOLD_E2E_NO_FRAME=1");
  // Set only when both the notifications and the frame front are off; switching off one of them
  // does not add it.
  if (!mFrame && !mNotify) env.push_back("TARNHOLD_E2E_LISTING_POLL=1");
  // A test's own server replaces the endpoint for the client alone. The harness's admin and tree
  // requests keep using mBase and bypass it.
  const std::string host = mClientHostPort.empty() ? mHostPort : mClientHostPort;
  const std::string notify = mClientHostPort.empty() ? mBase : "http://" + mClientHostPort + "/";
  if (mCacheLimitMB > 0) env.push_back("TARNHOLD_E2E_CACHE_LIMIT_MB=" + std::to_string(mCacheLimitMB));
  if (!mReadFaultFlag.empty()) env.push_back("TARNHOLD_E2E_READ_FAULT=" + mReadFaultFlag);
  if (mClientLogMask != 0xffffffffu) env.push_back("TARNHOLD_E2E_LOG_MASK=" + std::to_string(mClientLogMask));
  std::vector<std::string> argv = {std::string(TARNHOLD_BIN_DIR) + "/tarnhold_e2e_client",
                                   "--app-data", mAppData, "--mount-root", mMountRoot, "--host", host,
                                   "--notify", notify, "--user", kUser, "--letter", std::string(1, kLetter)};
  if (!mClient.start(argv, env, mError)) return false;
  if (!mClient.waitForLine("READY", std::chrono::seconds(60))) {
    // The client is left running here; the destructor stops it.
    mError = "the client did not mount its drive";
    return false;
  }
  return true;
}

// A killed client cannot unmount its drive. Clearing the stale mount frees the mount point for the
// next startClient.
void E2eEnv::killClient() {
  mClient.kill(SIGKILL);
  unmount(mMount);
}

// True only for exit status 0; a client that was not running or had to be killed gives false. The
// unmount does nothing if the client already cleaned up.
bool E2eEnv::stopClient() {
  int status = mClient.stop(std::chrono::seconds(30));
  unmount(mMount);
  return status == 0;
}

int E2eEnv::queuedJobs() const {
  int count = -1;
  sqlite3* db = nullptr;
  const std::string path = mAppData + "/localDB/internaldb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The running client may hold a lock on the database; wait up to two seconds for it instead of
    // failing at once.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM cache_file WHERE state IN ('U','M','R');", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      count = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  // Outside the if, because SQLite normally hands out a handle even when opening fails, and that
  // must be closed too.
  sqlite3_close(db);
  return count;
}

int E2eEnv::sh(const std::string& command) {
  std::vector<std::string> env = environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    execve("/bin/sh", const_cast<char**>(argv), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 means the shell was ended by a signal, or, above, that the fork failed. 127 can come from
  // the failed execve or from a command the shell did not find.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- HTTP -------------------------------------------------------------------------

int E2eEnv::admin(const std::string& what, const Json::Value& body, Json::Value* answer, const std::string& method) {
  http::HttpSession session("e2e", {0, 5000, 30000, 30000});
  http::Request req;
  req.method = method;
  req.url = mBase + "_admin/" + what;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  req.bodyText = Json::writeString(w, body);
  req.headers = {{"Content-Type", "application/json"}};
  http::Response resp;
  int status = session.perform(req, resp);
  // A parse failure is not reported, so callers judge the answer by the returned status.
  if (answer) {
    Json::CharReaderBuilder b;
    std::istringstream in(resp.body);
    std::string errors;
    Json::parseFromStream(b, in, answer, &errors);
  }
  return status;
}

int E2eEnv::op(const std::string& opName, const std::string& path, const std::string& to, const std::string* content) {
  Json::Value v;
  v["user"] = kUser;
  v["op"] = opName;
  v["path"] = path;
  if (!to.empty()) v["to"] = to;
  // Base64, since a JSON string cannot carry arbitrary bytes. A null content sends no field, while
  // a pointer to an empty string sends an empty one.
  if (content) v["contentBase64"] = Base64Encode(*content);
  return admin("ops", v);
}

// Sends only the size, so large files need no large request; alphabet(size) gives the bytes to
// compare with.
int E2eEnv::uploadSized(const std::string& path, std::size_t size) {
  Json::Value v;
  v["user"] = kUser;
  v["op"] = "upload";
  v["path"] = path;
  v["size"] = static_cast<Json::Int64>(size);
  return admin("ops", v);
}

std::string E2eEnv::alphabet(std::size_t size) {
  std::string s(size, '\0');
  // The letters repeat every 26 bytes: offset 25 is 'z', 26 is 'a' and 27 is 'b'.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

int E2eEnv::fault(const std::string& method, const std::string& path, int status, int count, long cutAfter, bool drop,
                  int delayMs) {
  Json::Value v;
  v["method"] = method;
  v["path"] = path;
  v["status"] = status;
  v["count"] = count;
  v["cutAfter"] = static_cast<Json::Int64>(cutAfter);
  v["drop"] = drop;
  v["delayMs"] = delayMs;
  return admin("faults", v);
}

// True means that an HTTP answer arrived, even a 404 or 500, so callers must check status as well.
bool E2eEnv::httpGet(const std::string& url, std::string& body, int& status) {
  http::HttpSession session("e2e", {0, 5000, 30000, 30000});
  http::Request req;
  req.url = url;
  req.auth = http::AuthScheme::Basic;
  req.user = kUser;
  req.password = kPassword;
  http::Response resp;
  status = session.perform(req, resp);
  body = std::move(resp.body);
  return status > 0 && status < 600;
}

bool E2eEnv::state(Json::Value& st) {
  std::string body;
  int status = 0;
  if (!httpGet(mBase + "_admin/state?user=" + kUser, body, status) || status != 200) return false;
  Json::CharReaderBuilder b;
  std::istringstream in(body);
  std::string errors;
  return Json::parseFromStream(b, in, &st, &errors);
}

// The state and the GETs that follow are not one snapshot: while the
// workers still sync, a file listed live can be binned (with its folder)
// before its GET. A 404 counts as a fault only if the service's state is
// unchanged after it; otherwise the read starts again.
bool E2eEnv::serviceTree(Tree& tree) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    Json::Value before;
    // Set in advance for a failed state call; readServiceTree replaces it with the GET that
    // failed.
    mTreeError = "no state from the admin API";
    if (!state(before)) return false;
    bool notFound = false;
    if (readServiceTree(before, tree, notFound)) return true;
    Json::Value after;
    if (!notFound || !state(after) || after["items"] == before["items"]) return false;
  }
  return false;
}

bool E2eEnv::readServiceTree(const Json::Value& st, Tree& tree, bool& notFound) {
  tree.clear();
  notFound = false;
  // Items inside a folder that went to the recycle bin are listed as they
  // were; they are not part of the live tree.
  std::vector<std::string> binned;
  // Collected in a pass of its own, since an item may be listed before its binned folder. The
  // trailing slash keeps "/docs/" from matching "/docs2/a.txt".
  for (const auto& it : st["items"])
    if (it["deleted"].asBool() && it["dir"].asBool()) binned.push_back(it["path"].asString() + "/");
  for (const auto& it : st["items"]) {
    if (it["deleted"].asBool()) continue;
    bool inBin = false;
    for (const auto& b : binned) inBin = inBin || it["path"].asString().rfind(b, 0) == 0;
    std::string path = it["path"].asString();
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) continue;
    if (it["dir"].asBool()) {
      std::string page;
      int status = 0;
      // Below a binned folder: live only if a new folder holds that path.
      if (!inBin || (httpGet(mBase + "zovoda/webdav/" + UrlEncodeUtf8(path) + "/", page, status) && status == 200))
        tree[path + "/"] = "";
      continue;
    }
    std::string body;
    int status = 0;
    if (!httpGet(mBase + "zovoda/webdav/" + UrlEncodeUtf8(path), body, status) || status != 200) {
      // Expected for an item that went to the bin with its folder. Outside a binned folder, a 404
      // makes serviceTree check whether the state has moved on.
      if (inBin && status == 404) continue;
      notFound = status == 404;
      mTreeError = "GET " + path + " answered " + std::to_string(status);
      return false;
    }
    tree[path] = std::move(body);
  }
  return true;
}

// False means that something changed or failed during the walk, leaving the tree partial;
// waitForTreesEqual then tries again.
bool E2eEnv::driveTree(Tree& tree) {
  tree.clear();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(mMount, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Lexical: an entry that the sync renames or removes between the listing
    // and this line must not throw (the walk is simply taken again).
    std::string rel = it->path().lexically_relative(mMount).string();
    // Separate from ec, which belongs to the walk and is tested by the loop condition and the
    // final return.
    std::error_code kind;
    bool folder = it->is_directory(kind);
    if (kind) return false;
    if (folder) {
      tree[rel + "/"] = "";
    } else {
      bool ok = false;
      tree[rel] = readFile(it->path().string(), &ok);
      if (!ok) return false;
    }
  }
  return !ec;
}

// Reads every file on both sides again at each poll, so the cost grows with the tree. The deadline
// is checked only between polls, and a slow read can overrun it. After success, diff() may still
// hold the text of an earlier, unequal poll.
bool E2eEnv::waitForTreesEqual(std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        Tree a, b;
        if (!serviceTree(a)) {
          mDiff = "the service's tree cannot be read: " + mTreeError;
          return false;
        }
        if (!driveTree(b)) {
          mDiff = "the drive's tree cannot be read";
          return false;
        }
        if (a == b) return true;
        std::ostringstream d;
        for (auto& [k, v] : a) {
          auto f = b.find(k);
          if (f == b.end()) d << "only on the service: " << k << "\n";
          else if (f->second != v) d << "differs: " << k << " (service " << v.size() << " bytes, drive " << f->second.size() << ")\n";
        }
        for (auto& [k, v] : b)
          if (!a.count(k)) d << "only on the drive: " << k << "\n";
        mDiff = d.str();
        return false;
      },
      timeout);
}

// ---- files ---------------------------------------------------------------------------

std::string E2eEnv::readFile(const std::string& path, bool* ok) {
  std::string content;
  // Cleared first, so each early return reports failure. This tells an unreadable file from an
  // empty one, and a read that broke off from a complete one.
  if (ok) *ok = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return content;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (ok) *ok = true;
  return content;
}

bool E2eEnv::writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing before the test flushes the buffer, so an error in the last write also makes the
  // result false, as a failed open does.
  out.close();
  return static_cast<bool>(out);
}

// An xorshift generator: the same seed gives the same bytes, and a shorter pattern is the
// beginning of a longer one. A test can therefore recompute expected content instead of storing
// it.
std::string E2eEnv::pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  // The + 1 keeps seed 0 from starting at zero, a state the shifts below would never leave. Seed 0
  // starts at 1, and its first step gives 0x42021, so byte 0 is 0x21.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

}  // namespace tarnhold::e2e
