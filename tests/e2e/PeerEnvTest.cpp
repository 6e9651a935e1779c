// peer_env, the runner of the side-by-side benchmark: the set-up sees the
// service before the client, the command sees the drive mounted and served,
// its exit status comes back, and nothing stays mounted afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {

struct PeerEnvRun {
  int status = -1;
  std::string mountPoint;
  std::string log;  // peer_env's output
};

// Runs peer_env with a set-up and a command; the command writes its mount
// point to a file of the test.
PeerEnvRun runPeerEnv(const std::string& setup, const std::string& command) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/peer-env-test-XXXXXX";
  PeerEnvRun run;
  if (!mkdtemp(folder.data())) return run;
  const std::string out = folder + "/mount";
  const std::string line = std::string(TARNHOLD_BIN_DIR) + "/peer_env --setup '" + setup + "' -- sh -c 'echo \"$PEER_MOUNT\" > " +
                           out + "; " + command + "' > " + folder + "/log 2>&1";
  int raw = std::system(line.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(out);
  std::getline(in, run.mountPoint);
  run.log = E2eEnv::readFile(folder + "/log");
  std::filesystem::remove_all(folder);
  return run;
}

bool mounted(const std::string& path) {
  std::ifstream in("/proc/self/mounts");
  std::string device, point, rest;
  while (in >> device >> point) {
    std::getline(in, rest);
    if (point == path) return true;
  }
  return false;
}

TEST(PeerEnv, RunsTheCommandBesideTheMountedDriveAndTakesItDown) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  // A file made on the service in the set-up is on the drive; one written
  // on the drive reaches the service; the command's status is peer_env's.
  const std::string setup =
      "curl -s -f -o /dev/null -X POST \"${PEER_URL}_admin/ops\" "
      "-d \"{\\\"user\\\":\\\"$PEER_USER\\\",\\\"op\\\":\\\"upload\\\",\\\"path\\\":\\\"/early.txt\\\","
      "\\\"content\\\":\\\"early\\\"}\"";
  const std::string command =
      "set -e; test -n \"$PEER_CLIENT_PID\"; i=0; "
      "until [ \"$(cat \"$PEER_MOUNT/early.txt\" 2>/dev/null)\" = early ]; do i=$((i + 1)); [ $i -lt 300 ]; sleep 0.1; done; "
      "echo late > \"$PEER_MOUNT/late.txt\"; i=0; "
      "until [ \"$(curl -s -u \"$PEER_USER:$PEER_PASSWORD\" \"${PEER_DAV}late.txt\")\" = late ]; do "
      "i=$((i + 1)); [ $i -lt 300 ]; sleep 0.1; done; exit 7";
  PeerEnvRun run = runPeerEnv(setup, command);
  EXPECT_EQ(run.status, 7) << run.log;
  ASSERT_FALSE(run.mountPoint.empty());
  EXPECT_FALSE(mounted(run.mountPoint));
}

TEST(PeerEnv, AFailedSetUpEndsTheRunBeforeTheCommand) {
  PeerEnvRun run = runPeerEnv("exit 5", "exit 0");
  EXPECT_EQ(run.status, 5);
  EXPECT_TRUE(run.mountPoint.empty());
}

}  // namespace
}  // namespace tarnhold::e2e
