/*
 * Runs the service as a child process and sends it HTTP requests through libcurl, with helpers for
 * temporary folders, repeatable test bytes and shell tools. The constructor prepares a folder and
 * a user file, then start() forks and waits for the base URL on the child's standard output. That
 * URL goes in front of the relative paths given to call(), through which dav() and admin() send
 * their requests; the state lookups build on admin(). A positive mPid marks a child that stop()
 * still has to reap, and the folder outlives a restart, so the new process finds the same data.
 */
#include "tests/service/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace tarnhold::service::test {

Json::Value Reply::json() const {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string err;
  // A body that is not JSON gives a null value, which itemAt() and versionById() walk through as
  // an empty list.
  if (!r->parse(body.data(), body.data() + body.size(), &v, &err)) return Json::Value();
  return v;
}

std::string tempDir(const std::string& tag) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tarnhold-" + tag + "-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
  // own terminator.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return "";
  return buf.data();
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which matters because the
  // destructor of Service calls this.
  std::filesystem::remove_all(path, ec);
}

// The same size and seed give the same bytes, so a test can rebuild the content it expects instead
// of keeping it.
std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of such a generator repeat quickly. Seed 0 starts at x
    // = 1, steps to 1103527590 and gives the byte 0xC6.
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

bool toolAvailable(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

int runTool(const std::string& command, const std::string& dir, std::string& output, int timeoutSeconds) {
  std::string log = dir + "/tool.log";
  // Both dir and command are placed between single quotes, so neither may contain one. At the time
  // limit the command gets SIGTERM, and SIGKILL five seconds later.
  std::string full = "cd '" + dir + "' && HOME='" + dir + "' TMPDIR='" + dir + "' XDG_CONFIG_HOME='" + dir +
                     "/.config' XDG_CACHE_HOME='" + dir + "/.cache' timeout -k 5 " + std::to_string(timeoutSeconds) +
                     " sh -c '" + command + "' > '" + log + "' 2>&1";
  int rc = std::system(full.c_str());
  FILE* f = std::fopen(log.c_str(), "rb");
  output.clear();
  if (f) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) output.append(buf, n);
    std::fclose(f);
  }
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Service::Service(std::vector<std::string> args, bool admin) : Service(std::move(args), admin, {}) {}

Service::Service(std::vector<std::string> args, bool admin, std::vector<std::string> wrapper)
    : mArgs(std::move(args)), mWrapper(std::move(wrapper)) {
  mDir = tempDir("service");
  // Added to mArgs here and not in start(), which restart() calls again and which would add them a
  // second time.
  if (admin) mArgs.push_back("--admin");
  // The password through a 0600 file: a command line is readable by everyone.
  std::string users = mDir + "/users";
  int fd = ::open(users.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t written = ::write(fd, "alice:secret\n", 13);
    (void)written;
    ::close(fd);
  }
  mArgs.push_back("--user-file");
  mArgs.push_back(users);
  start();
}

// The process has to be gone before its folder is removed, or it could still write there.
Service::~Service() {
  stop();
  removeTree(mDir);
}

void Service::start() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // Port 0 lets the system pick a free port, so the real one is known only from the URL the
  // service prints.
  std::vector<std::string> argv{TARNHOLD_SERVICE_BIN, "--data", dataDir(), "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), mArgs.begin(), mArgs.end());
  // The wrapper comes first, so its first word is what execv runs. execv does not search PATH, so
  // that word must be a path.
  argv.insert(argv.begin(), mWrapper.begin(), mWrapper.end());
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The service never outlives the test, also one killed at its time-out.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // id shows that case.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::setenv("HOME", mDir.c_str(), 1);
    ::setenv("TMPDIR", mDir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", mDir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", mDir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", mDir.c_str(), 1);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // A failed fork leaves -1 here, which running() and stop() take as no process.
  mPid = pid;
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits at most 200 ms at a time, so the 30-second deadline is also checked while the child
  // prints nothing.
  while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char c;
      // End of file means the child has exited or closed its output. It can be seen because the
      // parent closed its own copy of the write end.
      if (::read(fds[0], &c, 1) != 1) break;
      line += c;
    }
  }
  ::close(fds[0]);
  if (line.empty() || line.back() != '\n') {
    ADD_FAILURE() << "tarnhold-service did not print its base URL";
    stop();
    return;
  }
  line.pop_back();
  mBase = line;
}

// Allows 100 rounds of 100 ms, about ten seconds, for an orderly exit before SIGKILL. Without a
// running child it returns 0, so a second call does no harm.
int Service::stop() {
  if (mPid <= 0) return 0;
  ::kill(mPid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(mPid, &status, WNOHANG) == mPid) {
      // Forgotten as soon as it is reaped, since the system may give the same id to another
      // process.
      mPid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(mPid, SIGKILL);
  ::waitpid(mPid, &status, 0);
  mPid = -1;
  return -1;
}

// The service picks its port anew, so a URL copied from base() earlier may no longer be right.
void Service::restart() {
  stop();
  start();
}

namespace {
std::size_t onBody(char* p, std::size_t size, std::size_t n, void* user) {
  static_cast<Reply*>(user)->body.append(p, size * n);
  // Any other count would make libcurl abort the transfer.
  return size * n;
}
std::size_t onHeader(char* p, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  std::string line(p, size * n);
  auto colon = line.find(':');
  // A status line opens a new response, as when Digest first gets a 401 and then the real answer.
  // Clearing here keeps the headers of the last one.
  if (line.compare(0, 5, "HTTP/") == 0) {
    r->headers.clear();
    r->authenticate.clear();
  } else if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    r->headers[name] = value;
    if (name == "www-authenticate") r->authenticate.push_back(value);
  }
  return size * n;
}
}  // namespace

Reply Service::call(const Call& c) const {
  Reply r;
  CURL* h = curl_easy_init();
  // With a base URL ending in a slash, "/a" and "a" both become base + "a": the comparison yields
  // 1 or 0, the number of characters to skip.
  std::string url = c.url.compare(0, 4, "http") == 0 ? c.url : mBase + (c.url.empty() ? "" : c.url.substr(c.url[0] == '/'));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, c.method.c_str());
  // Without this libcurl would wait for a body that a HEAD answer does not have.
  if (c.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // Keeps libcurl from resolving "/../" itself, so the service receives the path as the test wrote
  // it.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, c.timeoutMs);
  if (!c.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, c.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  if (!c.user.empty()) {
    std::string up = c.user + ":" + c.password;
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, c.digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERPWD, up.c_str());
  }
  if (c.hasBody || !c.body.empty()) {
    // libcurl keeps this pointer and copies nothing, so c.body must live until the transfer ends.
    // The explicit size lets zero bytes through.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body.size()));
  }
  curl_slist* list = nullptr;
  // An empty value removes the Expect header, so a large body is not held back waiting for a 100
  // answer.
  list = curl_slist_append(list, "Expect:");
  for (auto& hd : c.headers) list = curl_slist_append(list, hd.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  else r.status = 0;
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}

Reply Service::dav(const std::string& method, const std::string& path, const std::string& body,
                   std::vector<std::string> headers) const {
  Call c;
  c.method = method;
  c.url = path;
  c.body = body;
  // An empty PUT still has to send a body of length zero.
  c.hasBody = method == "PUT" || !body.empty();
  c.headers = std::move(headers);
  c.user = "alice";
  c.password = "secret";
  return call(c);
}

// Sends no credentials, as the user of the Call stays empty. The path is given without a leading
// slash.
Reply Service::admin(const std::string& method, const std::string& path, const std::string& json) const {
  Call c;
  c.method = method;
  c.url = "/_admin/" + path;
  c.body = json;
  c.headers = {"Content-Type: application/json"};
  return call(c);
}

Json::Value Service::state(const std::string& user) const { return admin("GET", "state?user=" + user).json(); }

Json::Value Service::itemAt(const std::string& path, const std::string& user, bool deleted) const {
  Json::Value st = state(user);
  for (const auto& it : st["items"])
    if (it["path"].asString() == path && it["deleted"].asBool() == deleted) return it;
  return Json::Value(Json::objectValue);
}

Json::Value Service::versionById(const std::string& id, const std::string& user) const {
  Json::Value st = state(user);
  for (const auto& v : st["versions"])
    if (v["id"].asString() == id) return v;
  return Json::Value(Json::objectValue);
}

}  // namespace tarnhold::service::test
