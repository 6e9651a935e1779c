// bench_sync: how long the client takes to bring files written on its drive
// to the service, against curl uploading the same files to the same service;
// and how long a change made on the service takes to show on the drive with
// the notification channel, against the listing path alone.
//
//   ratio sync.upload.small.vs_curl.time          1,000 files of 4 KB, the
//                                                 upload worker's default
//                                                 pause (50 ms) before each
//   ratio sync.upload.small.nopause.vs_curl.time  the same with
//                                                 [ClientInfo] UploadPauseMs=0
//   ratio sync.upload.large.vs_curl.time          one file of 1 GiB (from the
//                                                 start of the cp onto the
//                                                 drive until the service
//                                                 holds it)
//   ratio sync.notify_vs_listing.time             median of several changes
//   ratio sync.visible.vs_put.time                a file another device
//                                                 writes, from the start of
//                                                 its PUT until the drive
//                                                 shows it, against the PUT
//                                                 alone (median of several)
//
// The service keeps its data on tmpfs (/dev/shm) when there is room, so that
// its own disk syncs, the same for both sides, do not hide the client's part;
// the client writes no log, as by default.
// TARNHOLD_BENCH_SYNC_PARTS: any of "small", "large", "notify" (default all);
// TARNHOLD_BENCH_SYNC_LARGE_MB: size of the large file (default 1024).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchCommon.h"
#include "tests/e2e/E2eHarness.h"

using namespace tarnhold::e2e;
using tarnhold::bench::curlCommand;
using tarnhold::bench::median;
using tarnhold::bench::secondsSince;
using tarnhold::bench::TmpfsFolder;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Items below folder (path prefix) that hold committed content.
int storedBelow(E2eEnv& env, const std::string& folder, std::int64_t minSize = 0) {
  Json::Value st;
  if (!env.state(st)) return -1;
  int n = 0;
  for (const auto& it : st["items"]) {
    std::string p = it["path"].asString();
    if (!p.empty() && p[0] == '/') p.erase(0, 1);
    if (p.rfind(folder, 0) != 0 || it["dir"].asBool() || it["deleted"].asBool()) continue;
    if (it["realFileId"].asString().empty() || it["size"].asInt64() < minSize) continue;
    ++n;
  }
  return n;
}

// Asks the service every 200 ms: a listing of the whole tree is work the
// service does under its catalogue lock, which the uploads measured wait for.
bool waitStored(E2eEnv& env, const std::string& folder, int count, std::int64_t minSize, std::chrono::seconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (storedBelow(env, folder, minSize) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// curl works as a user of its own, so that the client does not download
// what curl sent while it is measured itself.
constexpr const char* kCurlUser = "curlbench";
constexpr const char* kCurlPassword = "curl-pw";

std::string curlBase() { return curlCommand(kCurlUser, kCurlPassword); }

// A client just started pauses its uploads until its first listing has
// shown the service reachable: the measurements start after that.
void settle() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

void ratio(const char* name, double ours, double baseline) {
  if (baseline > 0) std::printf("ratio %s %.2f\n", name, ours / baseline);
  std::fflush(stdout);
}

}  // namespace

int main() {
  TmpfsFolder serviceData("tarnhold-bench-sync", 4.0 * (1ull << 30));
  E2eEnv env;
  if (!serviceData.path.empty()) env.setServiceData(serviceData.path);
  // As the program runs by default: without a debug log of every call.
  env.setClientLogMask(0);
  if (!env.start(60)) {
    std::fprintf(stderr, "bench_sync: %s\n", env.error().c_str());
    return 1;
  }
  settle();
  std::printf("service data: %s\n", serviceData.path.empty() ? "in the test folder (no room on /dev/shm)"
                                                             : serviceData.path.c_str());
  const std::string dav = env.baseUrl() + "zovoda/webdav/";
  Json::Value curlUser;
  curlUser["password"] = kCurlPassword;
  if (int st = env.admin(std::string("users/") + kCurlUser, curlUser); st != 200 && st != 201) {
    std::fprintf(stderr, "bench_sync: the curl user cannot be made\n");
    return 1;
  }

  const char* partsEnv = std::getenv("TARNHOLD_BENCH_SYNC_PARTS");
  const std::string parts = partsEnv ? partsEnv : "small,large,notify";
  std::printf("%-44s %12s %12s\n", "measure", "ours (s)", "baseline (s)");
  if (parts.find("small") != std::string::npos) {
    // ---- 1,000 files of 4 KB, with the default pause and without ------------
    constexpr int kFiles = 1000;
    auto smallRound = [&](const std::string& name, double& ours, double& cp, double& curl) {
      const std::string small = env.scratch(name);
      fs::create_directories(small);
      std::string curlConfig;
      for (int i = 0; i < kFiles; ++i) {
        std::string file = "f" + std::to_string(i) + ".bin";
        E2eEnv::writeFile(small + "/" + file, E2eEnv::pattern(4096, static_cast<unsigned>(i)));
        curlConfig += "upload-file = \"" + small + "/" + file + "\"\nurl = \"" + dav + "curl-" + name + "/" + file + "\"\n";
      }
      E2eEnv::writeFile(env.scratch(name + ".curl"), curlConfig);
      auto t0 = Clock::now();
      if (env.sh("cp -r \"" + small + "\" \"" + env.drive(name) + "\"") != 0) return false;
      cp = secondsSince(t0);
      if (!waitStored(env, name + "/", kFiles, 4096, std::chrono::seconds(600))) {
        std::fprintf(stderr, "bench_sync: the small files did not all arrive\n");
        return false;
      }
      ours = secondsSince(t0);
      t0 = Clock::now();
      if (env.sh(curlBase() + "-X MKCOL \"" + dav + "curl-" + name + "/\" -o /dev/null") != 0 ||
          env.sh(curlBase() + "-K \"" + env.scratch(name + ".curl") + "\" -o /dev/null > /dev/null") != 0)
        return false;
      curl = secondsSince(t0);
      return true;
    };
    double ours = 0, cp = 0, curl = 0;
    if (!smallRound("small", ours, cp, curl)) return 1;
    std::printf("%-44s %12.3f %12.3f\n", "1,000 x 4 KB onto the service (vs curl)", ours, curl);
    std::printf("%-44s %12.3f %12s\n", "  of which cp onto the drive", cp, "");
    ratio("sync.upload.small.vs_curl.time", ours, curl);
    env.stopClient();
    env.addIni("[ClientInfo]\nUploadPauseMs=0\n");
    if (!env.startClient()) return 1;
    settle();
    if (!smallRound("small0", ours, cp, curl)) return 1;
    std::printf("%-44s %12.3f %12.3f\n", "  the same without the pause (vs curl)", ours, curl);
    std::printf("%-44s %12.3f %12s\n", "  of which cp onto the drive", cp, "");
    ratio("sync.upload.small.nopause.vs_curl.time", ours, curl);
  }
  if (parts.find("large") != std::string::npos) {
    // ---- one file of 1 GiB ------------------------------------------------------
    const char* mbEnv = std::getenv("TARNHOLD_BENCH_SYNC_LARGE_MB");
    const std::size_t largeMb = mbEnv ? std::strtoul(mbEnv, nullptr, 10) : 1024;
    const std::size_t kLarge = largeMb << 20;
    {
      std::ofstream out(env.scratch("large.bin"), std::ios::binary);
      std::string block = E2eEnv::pattern(1 << 20, 77);
      for (std::size_t i = 0; i < kLarge / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The source is written back first, so that neither side pays for it.
    ::sync();
    auto t0 = Clock::now();
    if (env.sh("cp \"" + env.scratch("large.bin") + "\" \"" + env.drive("large.bin") + "\"") != 0) return 1;
    const double writeLarge = secondsSince(t0);
    if (!waitStored(env, "large.bin", 1, static_cast<std::int64_t>(kLarge), std::chrono::seconds(900))) {
      std::fprintf(stderr, "bench_sync: the large file did not arrive\n");
      return 1;
    }
    const double oursLarge = secondsSince(t0);
    ::sync();
    t0 = Clock::now();
    if (env.sh(curlBase() + "-T \"" + env.scratch("large.bin") + "\" \"" + dav + "curl-large.bin\" -o /dev/null") != 0)
      return 1;
    const double curlLarge = secondsSince(t0);
    std::printf("%-44s %12.3f %12.3f\n", (std::to_string(largeMb) + " MB onto the service (vs curl)").c_str(), oursLarge,
                curlLarge);
    std::printf("%-44s %12.3f %12s\n", "  of which cp onto the drive", writeLarge, "");
    ratio("sync.upload.large.vs_curl.time", oursLarge, curlLarge);
  }
  if (parts.find("notify") == std::string::npos) return 0;
  // ---- a change on the service, until the drive shows it --------------------
  std::vector<double> putTimes;
  auto appearance = [&](const std::string& prefix, int rounds) {
    std::vector<double> times;
    putTimes.clear();
    for (int i = 0; i < rounds; ++i) {
      std::string name = prefix + std::to_string(i) + ".txt";
      std::string content = "change " + std::to_string(i) + "\n";
      auto start = Clock::now();
      if (env.op("upload", name, "", &content) != 200) return -1.0;
      putTimes.push_back(secondsSince(start));
      struct stat sb;
      // Looked for every millisecond: the figure is the drive's, not the poll's.
      auto end = Clock::now() + std::chrono::seconds(120);
      while (::stat(env.drive(name).c_str(), &sb) != 0) {
        if (Clock::now() > end) return -1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      times.push_back(secondsSince(start));
    }
    return median(times);
  };
  constexpr int kRounds = 7;
  const double viaNotify = appearance("notify-", kRounds);
  const double putAlone = median(putTimes);
  if (viaNotify < 0) {
    std::fprintf(stderr, "bench_sync: a change did not reach the drive (notification path)\n");
    return 1;
  }
  env.stopClient();
  env.setNotify(false);
  env.setFrame(false);
  if (!env.startClient()) return 1;
  const double viaListing = appearance("listing-", kRounds);
  if (viaNotify < 0 || viaListing < 0) {
    std::fprintf(stderr, "bench_sync: a change did not reach the drive (%s path)\n",
                 viaNotify < 0 ? "notification" : "listing");
    return 1;
  }

  std::printf("%-44s %12.3f %12.3f\n", "service change on the drive (vs listing)", viaNotify, viaListing);
  std::printf("%-44s %12.3f %12.3f\n", "service change on the drive (vs its PUT)", viaNotify, putAlone);
  std::printf("ratio sync.notify_vs_listing.time %.2f\n", viaNotify / viaListing);
  if (putAlone > 0) std::printf("ratio sync.visible.vs_put.time %.2f\n", viaNotify / putAlone);
  return 0;
}
