// bench_sync_churn: three rounds of "extract a tree of 4,683 files onto the
// drive, remove it again" (a build or an unpacked archive thrown away),
// until the client has nothing left to send, against the same three rounds
// on a folder of the local disk.
//
//   ratio sync.churn.3x4683.vs_local.time   the drive's rounds, until its
//                                           queue is empty, over the local
//                                           disk's rounds
//
// Files removed before their upload started are never sent, so the queue
// is empty soon after the last removal; sent one by one and then deleted,
// the rounds left some 18,800 jobs that took about 25 minutes.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/common/BenchCommon.h"
#include "tests/e2e/E2eHarness.h"

using namespace tarnhold::e2e;
using tarnhold::bench::secondsSince;
using tarnhold::bench::TmpfsFolder;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolders = 21, kFilesPerFolder = 223;  // 4,683 files
constexpr int kRounds = 3;

std::string q(const std::string& text) { return "'" + text + "'"; }

// The rounds into folder `where` (made and removed each round); false when
// a command failed.
bool rounds(E2eEnv& env, const std::string& where, const std::string& archive) {
  for (int r = 0; r < kRounds; ++r)
    if (env.sh("mkdir -p " + q(where) + " && tar xf " + q(archive) + " -C " + q(where) + " && rm -rf " + q(where)) !=
        0)
      return false;
  return true;
}

}  // namespace

int main() {
  TmpfsFolder serviceData("tarnhold-bench-churn", 1.0 * (1ull << 30));
  E2eEnv env;
  if (!serviceData.path.empty()) env.setServiceData(serviceData.path);
  env.setClientLogMask(0);
  if (!env.start(60)) {
    std::fprintf(stderr, "bench_sync_churn: %s\n", env.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the first listing
  const std::string archive = env.scratch("tree.tar");
  if (env.sh("cd " + q(env.scratch("")) + " && mkdir -p tree && for d in $(seq 1 " + std::to_string(kFolders) +
             "); do mkdir -p tree/d$d; for f in $(seq 1 " + std::to_string(kFilesPerFolder) +
             "); do echo \"$d $f\" > tree/d$d/f$f.c; done; done && tar cf tree.tar tree && rm -rf tree") != 0) {
    std::fprintf(stderr, "bench_sync_churn: the tree cannot be made\n");
    return 1;
  }
  auto t0 = Clock::now();
  if (!rounds(env, env.scratch("local"), archive)) return 1;
  const double local = secondsSince(t0);

  t0 = Clock::now();
  if (!rounds(env, env.drive("churn"), archive)) return 1;
  const double removed = secondsSince(t0);
  int left = env.queuedJobs();
  while (left != 0 && secondsSince(t0) < 3600) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    left = env.queuedJobs();
  }
  if (left != 0) {
    std::fprintf(stderr, "bench_sync_churn: %d jobs still queued after an hour\n", left);
    return 1;
  }
  const double ours = secondsSince(t0);
  std::printf("%-52s %12s %12s\n", "measure", "ours (s)", "baseline (s)");
  std::printf("%-52s %12.3f %12.3f\n", "3 x (extract 4,683 files, rm -rf), queue empty (vs local)", ours, local);
  std::printf("%-52s %12.3f %12s\n", "  of which the rounds on the drive", removed, "");
  if (local > 0) std::printf("ratio sync.churn.3x4683.vs_local.time %.2f\n", ours / local);
  return 0;
}
