// tarnhold-shellext register|unregister: puts the file-manager extension in
// place or takes it away, the setup helper's and the developer's one way to
// do it.
//
//   tarnhold-shellext register   [--module FILE] [--icons DIR] [--dest-root DIR]
//   tarnhold-shellext unregister [--dest-root DIR]
//
// register copies the Nautilus module into the file manager's extension
// folder and the emblem icons into the hicolor theme (the system's when run
// as root, the user's otherwise), then refreshes the theme's icon cache.
// Files that are already in place (a packaged install) are left as they
// are. The first file that cannot be put in place ends it with exit code 1
// and a message; what was copied stays. unregister removes the same files;
// a file that is not there is no error (exit code 0). --dest-root puts
// every destination below another folder (packaging, tests). The file
// manager loads extensions when it starts: restart it to see the change.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths/Paths.h"

extern char** environ;

namespace {

const char* const kEmblems[] = {"synced", "pending", "deleted", "shared", "shared-pending", "offline", "error"};
constexpr const char* kModuleName = "libtarnhold-nautilus.so";

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Copies through a temporary file and a rename, so a file manager that
// starts meanwhile never loads half a module.
bool copyFile(const std::string& from, const std::string& to, std::string& error) {
  if (sameFile(from, to)) return true;
  if (!tarnhold::paths::makeDirs(parentOf(to), 0755)) {
    error = "cannot make the folder " + parentOf(to) + ": " + std::strerror(errno);
    return false;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "cannot read " + from + ": " + std::strerror(errno);
    return false;
  }
  std::string tmp = to + ".tmp-" + std::to_string(getpid());
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    error = "cannot write " + to + ": " + std::strerror(errno);
    ::close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 || ::write(out, buf, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (::fchmod(out, 0644) != 0 || ::close(out) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), to.c_str()) != 0) {
    error = "cannot write " + to + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void refreshIconCache(const std::string& hicolor) {
  // Without a refreshed cache, GTK may not find icons added to a theme
  // folder that has one; a system without the tool has no cache either.
  const char* argv[] = {"gtk-update-icon-cache", "-q", "-t", "-f", hicolor.c_str(), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

struct Options {
  std::string command, module, icons, destRoot;
};

std::string selfDir() {
  std::string dir = tarnhold::paths::moduleDir();  // with a trailing "/"
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string defaultModule() {
  std::string beside = parentOf(selfDir()) + "/lib/" + kModuleName;  // a build tree: bin/ and lib/
  if (exists(beside)) return beside;
  return TARNHOLD_SHELLEXT_INSTALLED_MODULE;
}

std::string defaultIcons() {
  std::string source = TARNHOLD_SHELLEXT_SOURCE_ICONS;
  if (exists(source + "/emblem-tarnhold-synced.svg")) return source;
  return TARNHOLD_SHELLEXT_INSTALLED_ICONS;
}

std::string hicolorRoot(const Options& o) {
  if (geteuid() == 0 || !o.destRoot.empty()) return o.destRoot + "/usr/share/icons/hicolor";
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = data && *data == '/' ? data : tarnhold::paths::homeDir() + "/.local/share";
  return base + "/icons/hicolor";
}

std::string extensionDir(const Options& o) { return o.destRoot + TARNHOLD_SHELLEXT_EXTENSION_DIR; }

int doRegister(const Options& o) {
  std::string error;
  if (std::string(TARNHOLD_SHELLEXT_EXTENSION_DIR).empty()) {
    std::fprintf(stderr, "tarnhold-shellext: built without the Nautilus extension library.\n");
    return 1;
  }
  std::string module = o.module.empty() ? defaultModule() : o.module;
  if (!copyFile(module, extensionDir(o) + "/" + kModuleName, error)) {
    std::fprintf(stderr, "tarnhold-shellext: %s%s\n", error.c_str(),
                 geteuid() != 0 && o.destRoot.empty() ? " (the extension folder belongs to root: run it as root)" : "");
    return 1;
  }
  std::string icons = o.icons.empty() ? defaultIcons() : o.icons;
  std::string hicolor = hicolorRoot(o);
  for (const char* e : kEmblems) {
    std::string name = std::string("emblem-tarnhold-") + e + ".svg";
    if (!copyFile(icons + "/" + name, hicolor + "/scalable/emblems/" + name, error)) {
      std::fprintf(stderr, "tarnhold-shellext: %s\n", error.c_str());
      return 1;
    }
  }
  refreshIconCache(hicolor);
  std::printf("registered: %s/%s and %zu emblems in %s; restart the file manager to load it.\n",
              extensionDir(o).c_str(), kModuleName, std::size(kEmblems), hicolor.c_str());
  return 0;
}

int doUnregister(const Options& o) {
  ::unlink((extensionDir(o) + "/" + kModuleName).c_str());
  std::string hicolor = hicolorRoot(o);
  for (const char* e : kEmblems)
    ::unlink((hicolor + "/scalable/emblems/emblem-tarnhold-" + e + ".svg").c_str());
  refreshIconCache(hicolor);
  std::printf("unregistered; restart the file manager to unload it.\n");
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: tarnhold-shellext register [--module FILE] [--icons DIR] [--dest-root DIR]\n"
               "       tarnhold-shellext unregister [--dest-root DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc < 2) return usage();
  o.command = argv[1];
  for (int i = 2; i < argc; i += 2) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[i + 1];
    if (a == "--module" && o.command == "register") o.module = v;
    else if (a == "--icons" && o.command == "register") o.icons = v;
    else if (a == "--dest-root") o.destRoot = v;
    else return usage();
  }
  if (o.command == "register") return doRegister(o);
  if (o.command == "unregister") return doUnregister(o);
  return usage();
}
