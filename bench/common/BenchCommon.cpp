/*
 * Times calls on the steady clock, moves the process into a home of its own and forks child
 * programs. Nothing is remembered between calls; what lasts is the changed environment and the
 * folders on disk, and the scratch home is left for its user to remove.
 */
#include "bench/common/BenchCommon.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarnhold::bench {

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double bestSecondsPerCall(int runs, int calls, const std::function<void()>& fn) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < calls; ++c) fn();
    // One clock reading spans the whole inner loop, so a very short fn can still be measured: 0.5
    // s for 1000 calls counts as 0.0005 s.
    double s = secondsSince(start) / calls;
    if (s < best) best = s;
  }
  return best;
}

std::string makeScratchHome(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so dir holds the real name from here on.
  if (!::mkdtemp(dir.data())) {
    std::fprintf(stderr, "cannot make a folder %s\n", dir.c_str());
    std::exit(1);
  }
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (dir + "/Documents").c_str(), 1);
  return dir;
}

int runProgram(const std::vector<std::string>& args, bool quietErrors) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (quietErrors) ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 also comes back when execvp could not start the program; a child killed by a signal gives
  // -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string curlCommand(const std::string& user, const std::string& password) {
  return "curl -s -S --fail -H Expect: -u " + user + ":" + password + " ";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // 4, 1, 3, 2 sorts to 1, 2, 3, 4, and index 2 gives 3.
  return values.empty() ? 0 : values[values.size() / 2];
}

TmpfsFolder::TmpfsFolder(const std::string& prefix, double neededBytes) {
  struct statvfs vfs;
  // f_bavail counts blocks of f_frsize bytes: 262144 of 4096 are 1 GiB.
  if (::statvfs("/dev/shm", &vfs) != 0 || static_cast<double>(vfs.f_bavail) * vfs.f_frsize < neededBytes) return;
  std::string name = "/dev/shm/" + prefix + "-XXXXXX";
  if (::mkdtemp(name.data())) path = name;
}

TmpfsFolder::~TmpfsFolder() {
  std::error_code ec;
  // With ec a failed removal is ignored instead of throwing out of the destructor.
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace tarnhold::bench
