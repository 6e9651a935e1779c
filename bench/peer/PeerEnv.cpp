// peer_env: runs one command beside a local service and a mounted drive of
// one storage account on it, so that a benchmark script can put the drive
// side by side with another client of the same service.
//
//   peer_env [--service-data DIR] [--upload-pause-ms MS] [--download-streams N]
//            [--service-netns NS --service-host ADDR] [--setup SETUP] -- COMMAND [ARG...]
//
// The service and the client are the end-to-end harness's (admin API on,
// free loopback port, every folder temporary); the client logs nothing, as
// a user's program does by default. --service-data keeps the service's data
// in DIR (a tmpfs, so that its own syncs cost the same for every client).
// --upload-pause-ms sets the client's pause before each upload (its
// [ClientInfo] UploadPauseMs; the program's default otherwise).
// --download-streams sets the client's [NetworkInfo] DownloadStreams.
// --service-netns runs the service in that network namespace, reached at
// --service-host, an address of it (bench/wan puts a delayed link between
// it and the rest; the admin API then answers in that namespace only).
// SETUP, a shell command, runs once the service is up and before the client
// starts (making the data every client then finds on the service); the
// command runs once the drive is mounted.
// The command gets this process's environment with the harness's HOME,
// XDG_*, TMPDIR and TARNHOLD_INI, and
//   PEER_MOUNT     the drive's mount point
//   PEER_URL       the service's base URL (ends in "/"; admin API below _admin/)
//   PEER_DAV       the account's WebDAV URL (ends in "/")
//   PEER_USER, PEER_PASSWORD   the account's credentials
//   PEER_SCRATCH   a folder of the command's own, off the drive
//   PEER_CLIENT_PID  the client process (to tell when it is idle)
// Interrupts and terminations are passed to the command; the drive is
// unmounted and both processes stopped once it ended, however it ended.
// Exit status: the command's (128 + signal when it was killed), 1 when the
// client did not stop cleanly, 125 when the service or the drive did not
// start, SETUP's status when it failed, 2 on wrong arguments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

extern char** environ;

using tarnhold::e2e::E2eEnv;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: peer_env [--service-data DIR] [--upload-pause-ms MS] [--download-streams N] [--service-netns NS "
               "--service-host ADDR] [--setup SETUP] -- COMMAND [ARG...]\n");
  return 2;
}

// This process's environment with the harness's values (its PATH aside:
// the command finds its tools as the caller does) and the PEER_* names.
std::vector<std::string> commandEnvironment(E2eEnv& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) vars[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  for (const std::string& e : env.environment()) {
    std::size_t eq = e.find('=');
    if (e.compare(0, eq, "PATH") != 0) vars[e.substr(0, eq)] = e.substr(eq + 1);
  }
  vars["PEER_MOUNT"] = env.mountPoint();
  vars["PEER_URL"] = env.baseUrl();
  vars["PEER_DAV"] = env.baseUrl() + "zovoda/webdav/";
  vars["PEER_USER"] = E2eEnv::kUser;
  vars["PEER_PASSWORD"] = E2eEnv::kPassword;
  vars["PEER_SCRATCH"] = env.scratch("peer");
  if (env.client().running()) vars["PEER_CLIENT_PID"] = std::to_string(env.client().pid());
  std::vector<std::string> out;
  for (auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Runs the command and waits for it, passing on the signals that would
// otherwise end this process before it took the drive down.
int runCommand(char** argv, const std::vector<std::string>& environment, const sigset_t& signals) {
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("peer_env: fork");
    return 125;
  }
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(argv[0], argv, envp.data());
    std::fprintf(stderr, "peer_env: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    siginfo_t info;
    int sig = sigwaitinfo(&signals, &info);
    if (sig > 0 && sig != SIGCHLD) kill(child, sig);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string serviceData, setup, uploadPause, serviceNetns, serviceHost, downloadStreams;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--service-data") == 0 && i + 1 < argc) serviceData = argv[++i];
    else if (std::strcmp(argv[i], "--upload-pause-ms") == 0 && i + 1 < argc) uploadPause = argv[++i];
    else if (std::strcmp(argv[i], "--setup") == 0 && i + 1 < argc) setup = argv[++i];
    else if (std::strcmp(argv[i], "--service-netns") == 0 && i + 1 < argc) serviceNetns = argv[++i];
    else if (std::strcmp(argv[i], "--download-streams") == 0 && i + 1 < argc) downloadStreams = argv[++i];
    else if (std::strcmp(argv[i], "--service-host") == 0 && i + 1 < argc) serviceHost = argv[++i];
    else return usage();
  }
  if (i + 1 >= argc) return usage();
  char** command = argv + i + 1;

  // Blocked before the harness starts its threads, so that only the wait
  // below ever takes these signals.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);

  E2eEnv env;
  env.setClientLogMask(0);
  if (!serviceData.empty()) env.setServiceDataDir(serviceData);
  if (serviceNetns.empty() != serviceHost.empty()) return usage();
  if (!serviceNetns.empty()) env.setServiceNetwork(serviceNetns, serviceHost);
  if (!uploadPause.empty()) {
    // Digits only: the value goes into the client's configuration file.
    if (uploadPause.size() > 5 || uploadPause.find_first_not_of("0123456789") != std::string::npos) return usage();
    env.addIni("[ClientInfo]\nUploadPauseMs=" + uploadPause + "\n");
  }
  if (!downloadStreams.empty()) {
    if (downloadStreams.size() > 2 || downloadStreams.find_first_not_of("0123456789") != std::string::npos)
      return usage();
    env.addIni("[NetworkInfo]\nDownloadStreams=" + downloadStreams + "\n");
  }
  if (!env.startService()) {
    std::fprintf(stderr, "peer_env: %s\n", env.error().c_str());
    return 125;
  }
  std::filesystem::create_directories(env.scratch("peer"));
  if (!setup.empty()) {
    char sh[] = "/bin/sh", dashC[] = "-c";
    char* setupArgv[] = {sh, dashC, setup.data(), nullptr};
    if (int status = runCommand(setupArgv, commandEnvironment(env), signals); status != 0) {
      std::fprintf(stderr, "peer_env: the set-up failed (status %d)\n", status);
      return status;
    }
  }
  if (!env.startClient()) {
    std::fprintf(stderr, "peer_env: %s\n", env.error().c_str());
    return 125;
  }
  int status = runCommand(command, commandEnvironment(env), signals);
  if (!env.stopClient()) {
    std::fprintf(stderr, "peer_env: the client did not stop cleanly\n");
    if (status == 0) status = 1;
  }
  return status;
}
