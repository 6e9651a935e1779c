#pragma once
// Runs the real programs (TarnholdDisk, tarnholdctl, tarnhold-service) for a
// test: each test has its own folder for HOME, the XDG folders, TMPDIR and
// the ini; every child is killed and every drive under the test's mount
// root is unmounted when the test ends, also when it fails.
#include <fcntl.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnhold::testing {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rows of a read-only query of a database file; empty when it fails.
inline std::vector<std::vector<std::string>> query(const std::string& db, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return rows;
}

// Polls until the condition holds or the time runs out.
inline bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return cond();
}

inline bool isMountPoint(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string a, b, c, d, mp;
    if (f >> a >> b >> c >> d >> mp && mp == path) return true;
  }
  return false;
}

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& logBase, const std::string& stdinText = "")
      : outPath_(logBase + ".out"), errPath_(logBase + ".err") {
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(a.data());
    args.push_back(nullptr);
    int in[2];
    if (pipe(in) != 0) return;
    // Opened before the fork: the child only calls what is safe after it.
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    pid_ = out >= 0 && err >= 0 ? fork() : -1;
    if (pid_ == 0) {
      // The program never outlives the test, also one killed at its
      // time-out (its drives are then stale mounts, which the test scripts
      // take down).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(err, 2);
      close(in[0]);
      close(in[1]);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    close(in[0]);
    if (!stdinText.empty()) {
      ssize_t n = write(in[1], stdinText.data(), stdinText.size());
      (void)n;
    }
    close(in[1]);
  }
  ~Child() { kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int sig) const {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }
  void kill(int sig) {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, sig);
    wait(5000);
  }
  // The exit code (128 + signal for a killed child), or -1 while it runs
  // after the time-out.
  int wait(int timeoutMs) {
    if (exited_) return code_;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool running() { return wait(0) == -1; }
  std::string out() const { return readFile(outPath_); }
  std::string err() const { return readFile(errPath_); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
  std::string outPath_, errPath_;
};

class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/tarnhold-run-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    for (const char* d : {"home", "data", "run", "config", "tmp", "docs"}) {
      std::filesystem::create_directories(dir + "/" + d);
    }
    chmod((dir + "/run").c_str(), 0700);
    env = {{"HOME", dir + "/home"},
           {"XDG_DATA_HOME", dir + "/data"},
           {"XDG_RUNTIME_DIR", dir + "/run"},
           {"XDG_CONFIG_HOME", dir + "/config"},
           {"XDG_CACHE_HOME", dir + "/cache"},
           {"XDG_DOCUMENTS_DIR", dir + "/docs"},
           {"TMPDIR", dir + "/tmp"},
           {"TARNHOLD_HEADLESS", "1"},
           {"TARNHOLD_INI", dir + "/TarnholdDisk.ini"},
           {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
    // The sanitizer run's options (its leak suppressions among them) reach
    // the programs the tests start.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env[keep] = v;
    writeIni("");
  }
  ~Sandbox() {
    children.clear();  // killed
    for (char l = 'H'; l <= 'Z'; ++l) {
      std::string mp = mountRoot() + "/" + l;
      if (isMountPoint(mp)) {
        std::string cmd = "fusermount3 -uz '" + mp + "' 2>/dev/null";
        int rc = std::system(cmd.c_str());
        (void)rc;
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The ini: the test's text plus the mount root below the sandbox.
  void writeIni(const std::string& text) {
    std::ofstream(dir + "/TarnholdDisk.ini") << text << "\n[DriveInfo]\nMountRoot=" << mountRoot() << "\n";
  }
  std::string mountRoot() const { return dir + "/mnt"; }
  std::string appData() const { return dir + "/data/Brantel/TarnholdDisk"; }
  std::string dbPath() const { return appData() + "/localDB/internaldb"; }
  std::string runtimeDir() const { return dir + "/run/TarnholdDisk"; }
  std::string socketPath() const { return runtimeDir() + "/SkyloomClass.sock"; }

  Child& start(const std::vector<std::string>& argv, const std::string& stdinText = "") {
    std::string base = dir + "/child" + std::to_string(children.size());
    children.push_back(std::make_unique<Child>(withoutPasswords(argv, base), env, base, stdinText));
    return *children.back();
  }
  // The local service's passwords never go on its command line, where every
  // user of the computer can read them: the "--user NAME:PASSWORD" pairs
  // given to the service reach it through a 0600 file (--user-file).
  static std::vector<std::string> withoutPasswords(const std::vector<std::string>& argv, const std::string& base) {
    const std::string service = "tarnhold-service";
    if (argv.empty() || argv[0].size() < service.size() ||
        argv[0].compare(argv[0].size() - service.size(), service.size(), service) != 0)
      return argv;
    std::vector<std::string> out;
    std::string users;
    for (size_t i = 0; i < argv.size(); ++i) {
      if (argv[i] == "--user" && i + 1 < argv.size()) users += argv[++i] + "\n";
      else out.push_back(argv[i]);
    }
    if (users.empty()) return argv;
    std::string file = base + ".users";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ssize_t n = ::write(fd, users.data(), users.size());
      (void)n;
      ::close(fd);
    }
    out.push_back("--user-file");
    out.push_back(file);
    return out;
  }
  // Runs to its end (at most timeoutMs) and returns the exit code.
  int run(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr,
          const std::string& stdinText = "", int timeoutMs = 60000) {
    Child& c = start(argv, stdinText);
    int code = c.wait(timeoutMs);
    if (out) *out = c.out();
    if (err) *err = c.err();
    return code;
  }

  std::string dir;
  std::map<std::string, std::string> env;
  std::vector<std::unique_ptr<Child>> children;
};

}  // namespace tarnhold::testing
