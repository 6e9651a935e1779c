/*
 * Sets up, updates and removes the client for the whole machine, and does one user's steps in a
 * forked child that has taken on that user's id. Runs of the program share state only through
 * files: the list of users already set up, and a restart file that stopClients writes and a later
 * install reads and deletes. For clients to come back after an update, stopClients with remember
 * must therefore run before install. Running clients and desktop sessions are found by scanning
 * /proc. Removal stops the clients, then cleans each user's files, and only then deletes the state
 * folder.
 */
#include "setup/helper/SetupHelper.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/IniFile.h"
#include "common/VersionText.h"
#include "platform/paths/Paths.h"
#include "platform/shell/Shell.h"
#include "setup/driverpkg/FusePrerequisites.h"
#include "setup/helper/DesktopEntries.h"

namespace tarnhold::setup {
namespace {

namespace fs = std::filesystem;

// What a client's session needs to be started again: from its environment.
const char* const kSessionVars[] = {"DISPLAY",         "WAYLAND_DISPLAY",   "XAUTHORITY", "XDG_RUNTIME_DIR",
                                    "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "TARNHOLD_HEADLESS"};
// Upper limit for the wait in stopClients. It polls every 100 ms, so after at most about 150
// rounds the clients still there are reported as running.
constexpr int kStopWaitMs = 15000;

using Env = std::map<std::string, std::string>;

void say(const std::string& text) { std::printf("%s: %s\n", kCaption, text.c_str()); }

// The result of the load is not checked; the default for a missing value is an empty text, which
// then goes into the comparison as the version.
std::string readVersion(const std::string& path) {
  IniFile ini;
  ini.load(path);
  return ini.getString("VersionInfo", "CurrentVersion", "", 31);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The copy goes to a neighbouring ".new" file and is renamed into place, so a program reading the
// configuration sees either the whole old file or the whole new one. The mode is set before the
// rename, so that the file is readable for ordinary users from its first moment, whatever the
// umask.
bool copyConfig(const std::string& from, const std::string& to) {
  if (!paths::makeDirs(to.substr(0, to.rfind('/')), 0755)) return false;
  std::string tmp = to + ".new";
  std::error_code ec;
  fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  chmod(tmp.c_str(), 0644);
  return rename(tmp.c_str(), to.c_str()) == 0;
}

// The user who asked for root: pkexec and sudo name them.
uid_t desktopUid() {
  // PKEXEC_UID is asked first. A value that is not a positive number is passed over: SUDO_UID=1000
  // gives 1000, SUDO_UID=0 ends in the 0 below, which callers take as "no desktop user".
  for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      long uid = std::strtol(v, nullptr, 10);
      if (uid > 0) return static_cast<uid_t>(uid);
    }
  }
  return 0;
}

// Runs fn in a child that has become the user, with the user's home and the
// given session; the child's exit code (fn's result), or -1.
int asUser(uid_t uid, const Env& session, const std::function<int()>& fn) {
  // getpwuid returns storage that the next lookup may overwrite, so the fields needed later are
  // copied out at once.
  struct passwd* pw = getpwuid(uid);
  if (!pw) return -1;
  std::string name = pw->pw_name, home = pw->pw_dir;
  gid_t gid = pw->pw_gid;
  // Text still in the buffer would be duplicated by fork and printed by both processes.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() != uid) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. A failure ends the child, so that fn does not run with root's rights.
      if (initgroups(name.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(120);
    }
    // Root's own folders must not leak into the user's paths.
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR",
                          "XDG_RUNTIME_DIR", "TMPDIR", "TARNHOLD_INI"})
      unsetenv(v);
    setenv("HOME", home.c_str(), 1);
    setenv("USER", name.c_str(), 1);
    setenv("LOGNAME", name.c_str(), 1);
    std::string runtime = "/run/user/" + std::to_string(uid);
    if (exists(runtime)) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Set last, so that a value from the session, such as its XDG_RUNTIME_DIR, wins over the
    // default made above.
    for (const auto& [k, v] : session) setenv(k.c_str(), v.c_str(), 1);
    if (chdir(home.c_str()) != 0 && chdir("/") != 0) _exit(121);
    int rc = fn();
    std::fflush(stdout);
    // _exit leaves out the exit handlers and buffers inherited from the parent, which is why
    // stdout is flushed by hand. Only the low 8 bits of rc reach the parent.
    _exit(rc);
  }
  int status = 0;
  // A signal may interrupt the wait; without the retry the child would be left unreaped and status
  // would stay 0, which reads as success.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pids of the running installed client.
std::vector<pid_t> runningClients(const std::string& program) {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not processes: "self" parses as 0, and a name with other characters
    // after its digits leaves *end non-zero.
    if (pid <= 0 || *end) continue;
    char buf[4096];
    std::string link = std::string("/proc/") + e->d_name + "/exe";
    // readlink adds no terminating zero, so the string is built from the returned length. It fails
    // for kernel threads and for processes that have just ended; those are skipped.
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string exe(buf, static_cast<size_t>(n));
    // Linux appends " (deleted)" once the program file has been unlinked or replaced, so a client
    // that kept running while a new version was unpacked is still found.
    if (exe == program || exe == program + " (deleted)") pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return pids;
}

// The entries in environ are separated by zero bytes. Only the names in kSessionVars are kept, and
// a value with a tab or newline is dropped because those characters separate fields and lines in
// the restart file. An unreadable environment gives an empty result.
Env sessionOf(pid_t pid) {
  Env env;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
    for (const char* k : kSessionVars)
      if (key == k && value.find_first_of("\t\n") == std::string::npos) env[key] = value;
  }
  return env;
}

// The owner of the /proc folder is the process's user. A process that has already ended gives 0,
// the same as root, and stopClients does not remember a client with that result.
uid_t ownerOf(pid_t pid) {
  struct stat st;
  std::string p = "/proc/" + std::to_string(pid);
  return stat(p.c_str(), &st) == 0 ? st.st_uid : 0;
}

// The desktop session of a user: the environment of one of their processes
// that has a display (pkexec and sudo do not pass it on). Empty without one.
Env desktopSessionOf(uid_t uid) {
  DIR* d = opendir("/proc");
  if (!d) return {};
  Env found;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end || ownerOf(static_cast<pid_t>(pid)) != uid) continue;
    Env env = sessionOf(static_cast<pid_t>(pid));
    // An X11 or a Wayland display is enough, and the first such process ends the scan.
    if (env.count("DISPLAY") || env.count("WAYLAND_DISPLAY")) {
      found = env;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string restartFile(const SetupPaths& paths) { return paths.stateDir + "/restart"; }

// Clients stopped for an update, one line each: uid, then KEY=VALUE fields,
// tab-separated.
std::vector<std::pair<uid_t, Env>> takeRestarts(const SetupPaths& paths) {
  // For example, the line "1000<tab>DISPLAY=:0<tab>XDG_SESSION_TYPE=x11" becomes uid 1000 with two
  // variables. Fields are split at their first "=", so a value may contain more of them.
  std::vector<std::pair<uid_t, Env>> out;
  std::ifstream in(restartFile(paths));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string field;
    if (!std::getline(f, field, '\t')) continue;
    uid_t uid = static_cast<uid_t>(std::strtoul(field.c_str(), nullptr, 10));
    Env env;
    while (std::getline(f, field, '\t')) {
      size_t eq = field.find('=');
      if (eq != std::string::npos) env[field.substr(0, eq)] = field.substr(eq + 1);
    }
    // A uid that does not parse becomes 0 and is dropped together with root's, so no client is
    // restarted as root.
    if (uid > 0) out.emplace_back(uid, env);
  }
  // Removed as soon as it is read, so a remembered client is tried once and not again at the next
  // install.
  unlink(restartFile(paths).c_str());
  return out;
}

// A missing file gives an empty set, and repeated lines collapse into one user.
std::set<uid_t> recordedUsers(const SetupPaths& paths) {
  std::set<uid_t> users;
  std::ifstream in(paths.usersFile());
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) users.insert(static_cast<uid_t>(std::strtoul(line.c_str(), nullptr, 10)));
  return users;
}

// The lookup first keeps the file at one line per user over repeated installs; the new line is
// appended, so the earlier users stay.
void recordUser(const SetupPaths& paths, uid_t uid) {
  if (recordedUsers(paths).count(uid)) return;
  paths::makeDirs(paths.stateDir, 0755);
  std::ofstream(paths.usersFile(), std::ios::app) << uid << "\n";
}

// Users with a home of their own: the recorded ones and, on the real system,
// the local accounts of people (uid 1000 and above), who may have run
// "user install" by hand.
std::set<uid_t> usersToClean(const SetupPaths& paths) {
  std::set<uid_t> users = recordedUsers(paths);
  // With a root prefix the accounts of the real machine are not part of the installation, so only
  // the recorded users count.
  if (!paths.root.empty()) return users;
  setpwent();
  while (struct passwd* pw = getpwent())
    if (pw->pw_uid >= 1000 && pw->pw_uid < 60000) users.insert(pw->pw_uid);
  endpwent();
  return users;
}

// Only looks and reports; no file is changed. The name is compared in lower case, the first match
// ends the search, and a folder that cannot be opened counts as empty because the error goes into
// ec.
void reportExtension(const SetupPaths& paths) {
  for (const auto& dir : paths.extensionDirs) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      std::string lower;
      for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.find("tarnhold") != std::string::npos) {
        say("file-manager extension registered: " + e.path().string() +
            " (the file manager loads it at its next start).");
        return;
      }
    }
  }
  say("no file-manager extension is installed; nothing to register.");
}

void registerMenuEntry(const SetupPaths& paths) {
  if (!exists(paths.menuEntry)) {
    say("no application-menu entry is installed (" + paths.menuEntry + ").");
    return;
  }
  // The menu's cache; desktops without it read the folder directly.
  if (paths.root.empty()) shell::runAndWait({"update-desktop-database", "-q", paths.applicationsDir});
  say("application-menu entry: " + paths.menuEntry + ".");
}

// Runs as the user already, either in asUser's child or for "user install". With root "/tmp/r",
// the program "/tmp/r/usr/bin/x" is written into the entries as "/usr/bin/x", while the direct
// start uses the full path. This needs clientProgram to begin with root. Failures are told to the
// user but do not change the result.
int userSteps(const SetupPaths& paths, bool startClient) {
  // The client program as the user starts it: the installed one, not a
  // staged copy.
  std::string program = paths.clientProgram.substr(paths.root.size());
  if (!createUserEntries(program)) say("an autostart entry or desktop shortcut could not be written.");
  else say("autostart entry " + autostartEntryPath() + " and desktop shortcut " + desktopShortcutPath() + " made.");
  if (startClient) {
    if (shell::startDetached({paths.clientProgram})) say("Tarnhold@Disk started.");
    else say("Tarnhold@Disk could not be started.");
  }
  return 0;
}

}  // namespace

// A negative comparison means the new version is below the installed one and gives 2; a positive
// one gives 0.
int compareForInstall(const std::string& newVersion, const std::string& installedVersion) {
  int c = compareVersionText(newVersion, installedVersion);
  if (c == 0) return 1;
  return c < 0 ? 2 : 0;
}

int install(const SetupPaths& paths, const InstallOptions& options) {
  bool root = geteuid() == 0;
  if (!root && paths.root.empty()) {
    say(kNeedRoot);
    return 1;
  }
  // An installed configuration makes this an update even when the command was "install".
  bool update = options.update || exists(paths.installedConfig);
  if (update && !options.fromPackage) {
    // Both versions have to be read here, before copyConfig replaces the installed file; after
    // that they would be equal.
    switch (compareForInstall(readVersion(paths.newConfig), readVersion(paths.installedConfig))) {
      case 1: say(kSameVersion); return 1;
      case 2: say(kNewerInstalled); return 1;
      default: break;
    }
  }
  if (!update) {
    FuseProbe probe = FuseProbe::system();
    // Inside the package's scripts dpkg holds apt's lock; the package's
    // dependencies have brought fuse3, so what is left is only reported.
    if (options.fromPackage) fuseCheck(probe);
    else fuseInstall(probe, paths, root);
  }
  if (!copyConfig(paths.newConfig, paths.installedConfig)) {
    say("the configuration " + paths.newConfig + " could not be copied to " + paths.installedConfig + ".");
    return 1;
  }
  say("configuration " + paths.installedConfig + " installed.");
  reportExtension(paths);
  registerMenuEntry(paths);

  // Users whose client already runs again. A user with two remembered clients gets one start, and
  // the desktop user below is not given a second one.
  std::set<uid_t> started;
  for (auto& [uid, session] : takeRestarts(paths)) {
    // The restart file has been used up by takeRestarts even when nothing is to be started.
    if (!options.startClient || started.count(uid)) continue;
    if (asUser(uid, session, [&] { return shell::startDetached({paths.clientProgram}) ? 0 : 1; }) == 0) {
      started.insert(uid);
      say("Tarnhold@Disk started again for user " + std::to_string(uid) + ".");
    }
  }
  uid_t uid = desktopUid();
  if (uid == 0) {
    say("no desktop user to set up; each user runs 'tarnhold-setup user install' once.");
    return 0;
  }
  // Recorded before the steps run, so that a later removal also cleans up after steps that failed
  // halfway.
  recordUser(paths, uid);
  bool start = options.startClient && !started.count(uid);
  int rc = asUser(uid, desktopSessionOf(uid), [&] { return userSteps(paths, start); });
  if (rc != 0) say("the steps for user " + std::to_string(uid) + " failed.");
  return 0;
}

int stopClients(const SetupPaths& paths, bool remember) {
  std::vector<pid_t> pids = runningClients(paths.clientProgram);
  if (pids.empty()) return 0;
  std::ofstream restart;
  if (remember) {
    paths::makeDirs(paths.stateDir, 0755);
    // Opened for appending: a second stop before the install keeps the clients remembered by the
    // first.
    restart.open(restartFile(paths), std::ios::app);
  }
  for (pid_t pid : pids) {
    uid_t uid = ownerOf(pid);
    // Owner and session must be read before the signal, because the /proc entry disappears with
    // the process. A client of root is stopped but not remembered.
    if (remember && uid > 0) {
      restart << uid;
      for (const auto& [k, v] : sessionOf(pid)) restart << '\t' << k << '=' << v;
      restart << '\n';
    }
    // The client unmounts its drives and ends on SIGTERM.
    kill(pid, SIGTERM);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  while (!runningClients(paths.clientProgram).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Scanned afresh for the report: with 3 found and 1 left it says 2 ended and 1 still running,
  // and the result is 1.
  std::vector<pid_t> left = runningClients(paths.clientProgram);
  say(std::to_string(pids.size() - left.size()) + " running Tarnhold@Disk ended" +
      (left.empty() ? "." : "; " + std::to_string(left.size()) + " still running."));
  return left.empty() ? 0 : 1;
}

int remove(const SetupPaths& paths, bool purgeData) {
  if (geteuid() != 0 && paths.root.empty()) {
    say(kNeedRoot);
    return 1;
  }
  stopClients(paths, false);
  for (uid_t uid : usersToClean(paths)) {
    // A recorded user whose account has since been deleted has no home to look up.
    if (!getpwuid(uid)) continue;
    asUser(uid, {}, [&] { return userRemove(purgeData); });
  }
  std::error_code ec;
  std::string configDir = paths.installedConfig.substr(0, paths.installedConfig.rfind('/'));
  // The file goes first, since the folder can be removed only once it is empty. Errors go into ec
  // and do not stop the removal.
  fs::remove(paths.installedConfig, ec);
  fs::remove(configDir, ec);  // only when empty: someone's own files stay
  fuseRemove(paths, geteuid() == 0);
  fs::remove_all(paths.stateDir, ec);
  say("Tarnhold@Disk's configuration and entries removed" +
      std::string(purgeData ? ", with the users' data." : "; the users' data folders are kept."));
  return 0;
}

int userInstall(const SetupPaths& paths, bool startClient) { return userSteps(paths, startClient); }

// Works on the calling process's environment, so remove must call it through asUser; called
// directly as root it would look for the entries in root's home.
int userRemove(bool purgeData) {
  removeUserEntries();
  if (purgeData) {
    std::error_code ec;
    fs::remove_all(paths::appDataDir(), ec);
  }
  return 0;
}

}  // namespace tarnhold::setup
