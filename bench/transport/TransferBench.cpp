// Throughput of CDownloadObject against the local service, next to curl
// moving the same file from the same service in the same run:
//   download: ranged GET in 512 KB chunks vs one plain GET (curl -o);
//   upload:   ranged PUT in 512 KB chunks, one read per chunk, vs one PUT of
//             the whole file (curl -T).
// Every curl PUT goes without "Expect: 100-continue", as ours do, so that no
// side waits for a continue the service does not send.
// Two more rows tell where the time goes: curl speaking the same protocol
// (512 KB Range GETs / Content-Range PUTs on one connection, from a config
// file), which is the cost of the chunking on the service's side, and an
// upload that reads the local file 1 KB at a time (as the client once did),
// which is the cost of small reads. Our transfers go through one transfer
// object, which keeps its connection from call to call as a worker's does.
// The median of the rounds is reported; rounds interleave ours and curl's so
// that a busy machine slows both alike.
//
// The service keeps its data on tmpfs (/dev/shm) when there is room for a
// round's four copies: on a disk, its sync of each stored file (the same for
// both sides) is what would be measured.
//
// Environment: TARNHOLD_BENCH_MB (file size, default 1024), TARNHOLD_BENCH_ROUNDS
// (default 3), TARNHOLD_SERVICE_BIN.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchCommon.h"
#include "common/Types.h"
#include "platform/paths/Paths.h"
#include "tests/transport/ServiceProcess.h"
#include "transport/DownloadObject.h"

using namespace tarnhold;
using namespace tarnhold::testing;
using tarnhold::bench::median;
using tarnhold::bench::runProgram;
using tarnhold::bench::TmpfsFolder;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool makeFile(const std::string& path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::string block = patternBytes(1 << 20, 3);
  for (std::uint64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<std::uint64_t>(block.size(), size - done));
    block[0] = static_cast<char>(done >> 20);  // no two blocks alike
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      return false;
    }
    done += n;
  }
  ::close(fd);
  return true;
}

bool sameFiles(const std::string& a, const std::string& b) {
  return runProgram({"cmp", "-s", a, b}) == 0;
}

// The config written to path: path, or empty when it cannot be written.
std::string savedConfig(const std::string& path, const std::string& cfg) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return std::string();
  std::fwrite(cfg.data(), 1, cfg.size(), f);
  std::fclose(f);
  return path;
}

// curl config for the file's ranges as separate GETs on one connection.
std::string rangedGetConfig(const std::string& path, const std::string& url, std::uint64_t size,
                            const std::string& partsDir) {
  std::string cfg;
  std::uint64_t chunk = CDownloadObject::CHUNK_SIZE;
  for (std::uint64_t i = 0, off = 0; off < size; ++i, off += chunk) {
    if (i) cfg += "next\n";
    cfg += "url = \"" + url + "\"\nuser = \"bob:pw\"\nfail\nsilent\n";
    cfg += "range = \"" + std::to_string(off) + "-" + std::to_string(std::min(size, off + chunk) - 1) + "\"\n";
    cfg += "output = \"" + partsDir + "/" + std::to_string(i) + "\"\n";
  }
  return savedConfig(path, cfg);
}

// curl config for the ranges after the first as Content-Range PUTs of the
// split parts, naming the content version the first PUT opened.
std::string rangedPutConfig(const std::string& path, const std::string& url, std::uint64_t size,
                            const std::string& partsDir, const std::string& version) {
  std::string cfg;
  std::uint64_t chunk = CDownloadObject::CHUNK_SIZE;
  for (std::uint64_t i = 1, off = chunk; off < size; ++i, off += chunk) {
    if (i > 1) cfg += "next\n";
    cfg += "url = \"" + url + "\"\nuser = \"bob:pw\"\nfail\nsilent\n";
    cfg += "header = \"Content-Range: bytes " + std::to_string(off) + "-" +
           std::to_string(std::min(size, off + chunk) - 1) + "/" + std::to_string(size) + "\"\n";
    cfg += "header = \"zovoda-oem-id: OEM1\"\nheader = \"zovoda-real-file-id: " + version + "\"\n";
    cfg += "header = \"Expect:\"\n";
    cfg += "upload-file = \"" + partsDir + "/" + std::to_string(i) + "\"\noutput = \"/dev/null\"\n";
  }
  return savedConfig(path, cfg);
}

// Splits the file into CHUNK_SIZE parts named 0, 1, 2, ...
bool splitFile(const std::string& source, const std::string& dir, std::uint64_t size) {
  int in = ::open(source.c_str(), O_RDONLY);
  if (in < 0) return false;
  std::vector<char> buf(CDownloadObject::CHUNK_SIZE);
  bool ok = true;
  for (std::uint64_t i = 0, off = 0; ok && off < size; ++i, off += buf.size()) {
    ssize_t n = ::pread(in, buf.data(), buf.size(), static_cast<off_t>(off));
    int out = ::open((dir + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ok = n > 0 && out >= 0 && ::write(out, buf.data(), static_cast<size_t>(n)) == n;
    if (out >= 0) ::close(out);
  }
  ::close(in);
  return ok;
}

// The value of a header in a dumped header block.
std::string dumpedHeader(const std::string& path, const std::string& name) {
  std::string block = readFile(path);
  size_t p = block.find(name + ": ");
  if (p == std::string::npos) return std::string();
  p += name.size() + 2;
  return block.substr(p, block.find("\r\n", p) - p);
}

// Before each timed transfer: the previous one's dirty pages (the service
// writes and syncs every stored file) are written back first, so that no
// transfer pays for the one before it.
void settle() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

int main() {
  if (!ServiceProcess::available()) {
    std::printf("tarnhold-service is not built (%s); nothing measured\n", ServiceProcess::binary().c_str());
    return 0;
  }
  std::uint64_t mb = std::getenv("TARNHOLD_BENCH_MB") ? std::strtoull(std::getenv("TARNHOLD_BENCH_MB"), nullptr, 10) : 1024;
  int rounds = std::getenv("TARNHOLD_BENCH_ROUNDS") ? std::atoi(std::getenv("TARNHOLD_BENCH_ROUNDS")) : 3;
  if (rounds < 1) rounds = 1;
  std::uint64_t size = mb << 20;
  clearProxyEnvironment();

  TempDir dir;
  std::string source = dir.path("source.bin");
  if (!makeFile(source, size)) {
    std::printf("cannot write %s\n", source.c_str());
    return 1;
  }
  CDownloadObject transfer;
  transfer.SetAccount("OEM1", "bob", "pw", "BENCH");
  std::string rootId = "A1";

  std::string partsDir = dir.path("parts");
  std::string getParts = dir.path("got");
  if (!paths::makeDirs(partsDir) || !paths::makeDirs(getParts) || !splitFile(source, partsDir, size)) {
    std::printf("cannot split %s\n", source.c_str());
    return 1;
  }
  std::vector<double> oursUp, curlUp, oursUp1k, curlRangedUp, oursDown, curlDown, curlRangedDown;
  for (int round = 0; round < rounds; ++round) {
    // A fresh service (and data folder) per round: the stored copies of a
    // round go with it.
    TmpfsFolder data("tarnhold-bench-transport", 6.0 * size);
    ServiceProcess service({}, data.path);
    if (!service.running()) {
      std::printf("the service did not start\n");
      return 1;
    }
    std::string name = "bench" + std::to_string(round) + ".bin";
    std::string fileId, counter, exchange, real;

    transfer.setUploadReadSizeForMeasurement(CDownloadObject::kUploadReadSize);
    settle();
    auto t0 = Clock::now();
    int rc = transfer.Upload(service.storageUrl(name), source, "", fileId, counter, exchange, 0, nullptr, 1, rootId,
                             real);
    auto t1 = Clock::now();
    if (!isSuccess(rc)) {
      std::printf("upload failed: %d\n", rc);
      return 1;
    }
    oursUp.push_back(seconds(t0, t1));

    std::string name1k = "bench1k" + std::to_string(round) + ".bin";
    std::string f2, c2, e2, r2;
    transfer.setUploadReadSizeForMeasurement(1024);
    settle();
    t0 = Clock::now();
    rc = transfer.Upload(service.storageUrl(name1k), source, "", f2, c2, e2, 0, nullptr, 1, rootId, r2);
    t1 = Clock::now();
    transfer.setUploadReadSizeForMeasurement(CDownloadObject::kUploadReadSize);
    if (!isSuccess(rc)) {
      std::printf("upload (1 KB reads) failed: %d\n", rc);
      return 1;
    }
    oursUp1k.push_back(seconds(t0, t1));

    std::string curlName = "curl" + std::to_string(round) + ".bin";
    settle();
    t0 = Clock::now();
    rc = runProgram({"curl", "-sS", "-f", "-u", "bob:pw", "-H", "Expect:", "-T", source, service.storageUrl(curlName)});
    t1 = Clock::now();
    if (rc != 0) {
      std::printf("curl upload failed: %d\n", rc);
      return 1;
    }
    curlUp.push_back(seconds(t0, t1));

    std::string ours = dir.path("ours.bin");
    settle();
    t0 = Clock::now();
    rc = transfer.Download(service.storageUrl(name), ours, size, fileId, 0, nullptr, 1, real);
    t1 = Clock::now();
    if (!isSuccess(rc)) {
      std::printf("download failed: %d\n", rc);
      return 1;
    }
    oursDown.push_back(seconds(t0, t1));

    std::string theirs = dir.path("curl.bin");
    settle();
    t0 = Clock::now();
    rc = runProgram({"curl", "-sS", "-f", "-u", "bob:pw", "-o", theirs, service.storageUrl(name)});
    t1 = Clock::now();
    if (rc != 0) {
      std::printf("curl download failed: %d\n", rc);
      return 1;
    }
    curlDown.push_back(seconds(t0, t1));

    std::string getConfig = rangedGetConfig(dir.path("get.cfg"), service.storageUrl(name), size, getParts);
    settle();
    t0 = Clock::now();
    rc = runProgram({"curl", "-K", getConfig});
    t1 = Clock::now();
    if (rc != 0) {
      std::printf("curl ranged download failed: %d\n", rc);
      return 1;
    }
    curlRangedDown.push_back(seconds(t0, t1));
    runProgram({"find", getParts, "-type", "f", "-delete"});

    // The first range opens the version; the rest name it.
    std::string rangedName = service.storageUrl("ranged" + std::to_string(round) + ".bin");
    std::string dump = dir.path("first.hdr");
    std::string first = "bytes 0-" + std::to_string(std::min<std::uint64_t>(size, CDownloadObject::CHUNK_SIZE) - 1) +
                        "/" + std::to_string(size);
    settle();
    t0 = Clock::now();
    rc = runProgram({"curl", "-sS", "-f", "-u", "bob:pw", "-H", "Content-Range: " + first, "-H", "zovoda-oem-id: OEM1",
                     "-H", "Expect:", "-D", dump, "-T", partsDir + "/0", rangedName});
    std::string version = dumpedHeader(dump, "zovoda-real-file-id");
    if (rc == 0 && size > CDownloadObject::CHUNK_SIZE)
      rc = runProgram({"curl", "-K", rangedPutConfig(dir.path("put.cfg"), rangedName, size, partsDir, version)});
    t1 = Clock::now();
    if (rc != 0 || version.empty()) {
      std::printf("curl ranged upload failed: %d\n", rc);
      return 1;
    }
    curlRangedUp.push_back(seconds(t0, t1));
    if (round == 0 && (!sameFiles(source, ours) || !sameFiles(source, theirs))) {
      std::printf("downloaded files differ from the source\n");
      return 1;
    }
    ::unlink(ours.c_str());
    ::unlink(theirs.c_str());
  }

  double mbs = static_cast<double>(size) / (1 << 20);
  auto row = [&](const char* what, double secs) {
    std::printf("%-52s %8.2f s %9.1f MB/s\n", what, secs, mbs / secs);
  };
  std::printf("transport: %llu MB against the local service, median of %d rounds\n",
              static_cast<unsigned long long>(mb), rounds);
  row("download CDownloadObject (512 KB ranges)", median(oursDown));
  row("download curl (one GET)", median(curlDown));
  row("upload CDownloadObject (512 KB ranges, 512 KB reads)", median(oursUp));
  row("upload CDownloadObject (512 KB ranges, 1 KB reads)", median(oursUp1k));
  row("upload curl (one PUT)", median(curlUp));
  row("download curl (512 KB Range GETs, one connection)", median(curlRangedDown));
  row("upload curl (512 KB Content-Range PUTs, one conn.)", median(curlRangedUp));
  std::printf("ratio transport.download.vs_curl %.3f\n", median(curlDown) / median(oursDown));
  std::printf("ratio transport.upload.vs_curl %.3f\n", median(curlUp) / median(oursUp));
  std::printf("(the same against curl speaking the same ranges: download %.3f, upload %.3f;\n"
              " upload with 1 KB reads: %.3f of curl's one PUT)\n",
              median(curlRangedDown) / median(oursDown), median(curlRangedUp) / median(oursUp),
              median(curlUp) / median(oursUp1k));
  return 0;
}
