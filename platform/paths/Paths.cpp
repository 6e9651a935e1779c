/*
 * Turns environment variables, the user database and two small files into the program's folders
 * and this installation's name. Folder getters only build strings, falling back below homeDir();
 * creating a folder is left to makeDirs. The display form of a drive path depends on the mount
 * root in gUserMountRoot, a plain global without a lock, so setUserMountRoot must run before other
 * threads read it. computerName() prefers the ini and otherwise joins hostName() with a suffix
 * that is made and stored on first need.
 */
#include "platform/paths/Paths.h"

#include "common/IniFile.h"

#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tarnhold::paths {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string xdgOr(const char* var, const std::string& fallbackBelowHome) {
  std::string v = env(var);
  // A relative value counts as unset, as the XDG base directory rules ask; otherwise the folder
  // would move with the working directory.
  if (!v.empty() && v[0] == '/') return v;
  return homeDir() + "/" + fallbackBelowHome;
}

// Reads XDG_<KEY>_DIR from ~/.config/user-dirs.dirs ("$HOME/Documents").
std::string userDirFromFile(const std::string& key) {
  std::ifstream in(xdgOr("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line, want = "XDG_" + key + "_DIR=";
  while (std::getline(in, line)) {
    // The key must start the line, so commented-out or indented entries are passed over.
    if (line.compare(0, want.size(), want) != 0) continue;
    std::string v = line.substr(want.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home "/home/u", "$HOME/Documents" keeps "/Documents" after the five characters cut and
    // becomes "/home/u/Documents". A value that is still relative after this is skipped and the
    // search goes on.
    if (v.compare(0, 5, "$HOME") == 0) v = homeDir() + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return {};
}

std::string userDir(const std::string& key, const char* envVar, const char* fallback) {
  std::string v = env(envVar);
  if (!v.empty() && v[0] == '/') return v;
  v = userDirFromFile(key);
  if (!v.empty()) return v;
  return homeDir() + "/" + fallback;
}

}  // namespace

std::string homeDir() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

std::string appDataDir() { return xdgOr("XDG_DATA_HOME", ".local/share") + "/Brantel/TarnholdDisk"; }

std::string configDir() { return xdgOr("XDG_CONFIG_HOME", ".config") + "/TarnholdDisk"; }

std::string cacheDir() { return xdgOr("XDG_CACHE_HOME", ".cache") + "/TarnholdDisk"; }

std::string runtimeDir() {
  std::string r = env("XDG_RUNTIME_DIR");
  if (!r.empty() && r[0] == '/') return r + "/TarnholdDisk";
  return cacheDir() + "/run-" + hostName();
}

std::string documentsDir() { return userDir("DOCUMENTS", "XDG_DOCUMENTS_DIR", "Documents"); }
std::string desktopDir() { return userDir("DESKTOP", "XDG_DESKTOP_DIR", "Desktop"); }

std::string tempDir() {
  std::string t = env("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

std::string moduleDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  // readlink writes no terminator, so the string is built from the returned length.
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

std::string iniPath() {
  std::string v = env("TARNHOLD_INI");
  if (!v.empty()) return v;
#if defined(TARNHOLD_INSTALLED_BINDIR) && defined(TARNHOLD_INSTALLED_INI)
  // The installed programs share the package's configuration file; a build
  // tree keeps the file beside its programs.
  if (moduleDir() == TARNHOLD_INSTALLED_BINDIR "/") return TARNHOLD_INSTALLED_INI;
#endif
  return moduleDir() + "TarnholdDisk.ini";
}

std::string userIniPath() {
  if (!env("TARNHOLD_INI").empty()) return {};
  return xdgOr("XDG_CONFIG_HOME", ".config") + "/tarnhold-disk/TarnholdDisk.ini";
}

std::string expandHome(const std::string& path) {
  if (path == "~") return homeDir();
  // Dropping just the "~" keeps the slash as separator. "~bob/x" matches neither test and comes
  // back unchanged.
  if (path.compare(0, 2, "~/") == 0) return homeDir() + path.substr(1);
  return path;
}

namespace {
std::string gUserMountRoot;  // written once at start-up, before any reader
}

std::string userPathOf(const std::string& drivePath, const std::string& mountRoot) {
  // Only capital letters H to Z followed by a colon and a backslash count as a drive path, so
  // "C:\x" and "k:\x" are returned as they came.
  if (mountRoot.empty() || drivePath.size() < 3 || drivePath[1] != ':' || drivePath[2] != '\\' ||
      drivePath[0] < 'H' || drivePath[0] > 'Z')
    return drivePath;
  std::string root = expandHome(mountRoot);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string home = homeDir();
  // The slash added to home makes the match end at a folder boundary: with home "/home/u", the
  // root "/home/u2/disk" is not shortened. A home of "/" is left out because every absolute path
  // would match it.
  if (!home.empty() && home != "/" && (root == home || root.compare(0, home.size() + 1, home + "/") == 0))
    root = "~" + root.substr(home.size());
  // Cutting "K:" leaves the part from the backslash on. For "K:\" that is a lone separator, which
  // the trimming below removes, so the result ends in "/K" without a trailing slash.
  std::string below = drivePath.substr(2);
  for (char& c : below)
    if (c == '\\') c = '/';
  while (!below.empty() && below.back() == '/') below.pop_back();
  return root + "/" + drivePath[0] + below;
}

std::string userPathOf(const std::string& drivePath) { return userPathOf(drivePath, gUserMountRoot); }

void setUserMountRoot(const std::string& mountRoot) { gUserMountRoot = mountRoot; }

bool makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;  // so that the caller can say why
    return false;
  }
  size_t slash = path.find_last_of('/');
  // Parents are made first by recursion, which ends at an existing folder, at a name without a
  // slash or just below the root, where the slash is at position 0.
  if (slash != std::string::npos && slash > 0) {
    if (!makeDirs(path.substr(0, slash), mode)) return false;
  }
  if (mkdir(path.c_str(), mode) == 0) return true;
  // Another process may create the folder between the stat and the mkdir; that counts as success,
  // but a file of the same name does not.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The suffix kept in file, or empty when there is none that is usable.
std::string readSuffix(const std::string& file) {
  std::string id;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    char buf[16] = {0};
    if (std::fgets(buf, sizeof buf, f)) id = buf;
    std::fclose(f);
  }
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  // Exactly four characters are accepted, since computerName() reserves that many; an empty,
  // longer or cut file counts as having no suffix.
  bool valid = id.size() == 4;
  for (char c : id) valid = valid && std::isalnum(static_cast<unsigned char>(c));
  return valid ? id : std::string();
}

// Four letters or digits of this installation, made once and kept.
std::string installationSuffix() {
  const std::string dir = appDataDir();
  const std::string file = dir + "/computer-id";
  std::string id = readSuffix(file);
  if (!id.empty()) return id;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[4] = {0};
  // "0000" is returned without being stored, so a later call tries again for a random suffix.
  if (sodium_init() < 0) return "0000";
  randombytes_buf(bytes, sizeof bytes);
  // Each byte picks one of the 36 characters: 46 gives 46 % 36 = 10, which is "a".
  for (unsigned char b : bytes) id += kDigits[b % 36];
  makeDirs(dir);
  // A file that holds no usable suffix is replaced; one made by another
  // process meanwhile is taken.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    std::string other = readSuffix(file);
    if (!other.empty()) return other;
    fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  if (fd >= 0) {
    std::string line = id + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    // An incomplete write is removed, so that the next call does not find a cut line.
    if (!ok) ::unlink(file.c_str());
  }
  return id;
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

}  // namespace

std::string computerName() {
  IniFile ini;
  if (ini.load(iniPath())) {
    // Printable ASCII only: the name goes into a request header.
    std::string set;
    // Blanks inside the name are dropped as well, so "My PC" becomes "MyPC". When nothing
    // printable remains, the host name below is used.
    for (char c : trimmed(ini.getString("ClientInfo", "ComputerName", ""))) {
      if (c > ' ' && c < 127) set += c;
    }
    if (!set.empty()) return set.substr(0, kComputerNameMax);
  }
  // The cut leaves room for the dash and four suffix characters: 15 - 5 = 10, so "workstation-7"
  // with suffix "a1b2" gives "workstatio-a1b2", 15 characters.
  return hostName().substr(0, kComputerNameMax - 5) + "-" + installationSuffix();
}

std::string hostName() {
  char buf[256] = {0};
  // The zeroed buffer and the size less one keep a terminator in place even if a long name is cut.
  std::string host = gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string("localhost");
  std::string clean;
  for (char c : host) {
    // A slash is dropped because runtimeDir() uses the name inside a single folder name.
    if (c > ' ' && c < 127 && c != '/') clean += c;
  }
  return clean.empty() ? "localhost" : clean;
}

}  // namespace tarnhold::paths
