#include "bench/common/BenchCommon.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnhold::bench {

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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarnhold::bench
