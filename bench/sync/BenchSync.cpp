// bench_sync: how long the client takes to bring files written on its drive
// to the service, against curl uploading the same files to the same service;
// and how long a change made on the service takes to show on the drive with
// the notification channel, against the listing path alone.
//
//   ratio sync.upload.small.vs_curl.time   1,000 files of 4 KB
//   ratio sync.upload.large.vs_curl.time   one file of 500 MB
//   ratio sync.notify_vs_listing.time      median of several changes
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

using namespace tarnhold::e2e;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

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

bool waitStored(E2eEnv& env, const std::string& folder, int count, std::int64_t minSize, std::chrono::seconds limit) {
  return waitUntil([&] { return storedBelow(env, folder, minSize) >= count; }, limit);
}

std::string curlBase() {
  // No "Expect: 100-continue": the client does not send it either.
  return std::string("curl -s -S --fail -H Expect: -u ") + E2eEnv::kUser + ":" + E2eEnv::kPassword + " ";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  E2eEnv env;
  if (!env.start(60)) {
    std::fprintf(stderr, "bench_sync: %s\n", env.error().c_str());
    return 1;
  }
  const std::string dav = env.baseUrl() + "zovoda/webdav/";

  // TARNHOLD_BENCH_SYNC_PARTS: "upload", "notify" or both (default).
  const char* partsEnv = std::getenv("TARNHOLD_BENCH_SYNC_PARTS");
  const std::string parts = partsEnv ? partsEnv : "upload,notify";
  double oursSmall = 0, curlSmall = 0, oursLarge = 0, curlLarge = 0;
  if (parts.find("upload") != std::string::npos) {
  // ---- 1,000 files of 4 KB --------------------------------------------------
  constexpr int kFiles = 1000;
  const std::string small = env.scratch("small");
  fs::create_directories(small);
  std::string curlConfig;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    E2eEnv::writeFile(small + "/" + name, E2eEnv::pattern(4096, static_cast<unsigned>(i)));
    curlConfig += "upload-file = \"" + small + "/" + name + "\"\nurl = \"" + dav + "curl-small/" + name + "\"\n";
  }
  E2eEnv::writeFile(env.scratch("small.curl"), curlConfig);

  auto t0 = Clock::now();
  if (env.sh("cp -r \"" + small + "\" \"" + env.drive("small") + "\"") != 0) return 1;
  if (!waitStored(env, "small/", kFiles, 4096, std::chrono::seconds(600))) {
    std::fprintf(stderr, "bench_sync: the small files did not all arrive\n");
    return 1;
  }
  oursSmall = seconds(t0);
  t0 = Clock::now();
  if (env.sh(curlBase() + "-X MKCOL \"" + dav + "curl-small/\" -o /dev/null") != 0 ||
      env.sh(curlBase() + "-K \"" + env.scratch("small.curl") + "\" -o /dev/null > /dev/null") != 0)
    return 1;
  curlSmall = seconds(t0);
  std::printf("%-44s %12s %12s\n", "measure", "ours (s)", "baseline (s)");
  std::printf("%-44s %12.3f %12.3f\n", "1,000 x 4 KB onto the service (vs curl)", oursSmall, curlSmall);
  std::fflush(stdout);

  // ---- one file of 500 MB ------------------------------------------------------
  constexpr std::size_t kLarge = 500u * 1024 * 1024;
  {
    std::ofstream out(env.scratch("large.bin"), std::ios::binary);
    std::string block = E2eEnv::pattern(1 << 20, 77);
    for (std::size_t i = 0; i < kLarge / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  t0 = Clock::now();
  if (env.sh("cp \"" + env.scratch("large.bin") + "\" \"" + env.drive("large.bin") + "\"") != 0) return 1;
  if (!waitStored(env, "large.bin", 1, static_cast<std::int64_t>(kLarge), std::chrono::seconds(900))) {
    std::fprintf(stderr, "bench_sync: the large file did not arrive\n");
    return 1;
  }
  oursLarge = seconds(t0);
  t0 = Clock::now();
  if (env.sh(curlBase() + "-T \"" + env.scratch("large.bin") + "\" \"" + dav + "curl-large.bin\" -o /dev/null") != 0)
    return 1;
  curlLarge = seconds(t0);
  std::printf("%-44s %12.3f %12.3f\n", "500 MB onto the service (vs curl)", oursLarge, curlLarge);
  std::fflush(stdout);

  }
  if (parts.find("notify") == std::string::npos) return 0;
  // ---- a change on the service, until the drive shows it --------------------
  auto appearance = [&](const std::string& prefix, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      std::string name = prefix + std::to_string(i) + ".txt";
      std::string content = "change " + std::to_string(i) + "\n";
      auto start = Clock::now();
      if (env.op("upload", name, "", &content) != 200) return -1.0;
      struct stat sb;
      if (!waitUntil([&] { return ::stat(env.drive(name).c_str(), &sb) == 0; }, std::chrono::seconds(120))) return -1.0;
      times.push_back(seconds(start));
    }
    return median(times);
  };
  constexpr int kRounds = 7;
  const double viaNotify = appearance("notify-", kRounds);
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
  if (curlSmall > 0) std::printf("ratio sync.upload.small.vs_curl.time %.2f\n", oursSmall / curlSmall);
  if (curlLarge > 0) std::printf("ratio sync.upload.large.vs_curl.time %.2f\n", oursLarge / curlLarge);
  std::printf("ratio sync.notify_vs_listing.time %.2f\n", viaNotify / viaListing);
  return 0;
}
