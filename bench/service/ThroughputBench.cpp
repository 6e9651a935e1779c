// Loopback throughput of tarnhold-service for a 1 GB GET and a 1 GB PUT in
// 512 KB Content-Range chunks (as the upload worker sends them), each
// driven by libcurl between the service and a local file. The baseline is a
// plain copy of a file of the same size through the same kernel (read and
// write with a 1 MB buffer). Prints a table and
//   ratio service.get.vs_copy  <ours / baseline>
//   ratio service.put.vs_copy  <ours / baseline>
// (throughputs: higher is better). BENCH_SIZE_MB changes the size.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchCommon.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarnhold::bench::secondsSince;
// A 1 GB upload takes 2048 requests of this size.
constexpr std::size_t kChunk = 524288;

// Fills the file with pseudo-random bytes, a 1 MB block at a time; a short write counts as
// failure. The fsync at the end keeps the write-back of this file out of the timed transfers.
bool makeFile(const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  unsigned x = 7;
  // The byte comes from bit 16 upwards, because the low bits of such a generator repeat after a
  // few steps.
  for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  for (std::size_t done = 0; done < size;) {
    // Changes the first byte with each megabyte, so neighbouring blocks are not identical.
    block[0] = static_cast<char>(done >> 20);
    std::size_t n = std::min(block.size(), size - done);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return false;
    done += n;
  }
  ::fsync(fd);
  ::close(fd);
  return true;
}

// The time covers opening and closing both files but no fsync, so the copy may end in the page
// cache, as the download's file may too.
double copyFile(const std::string& from, const std::string& to) {
  auto t = Clock::now();
  int in = ::open(from.c_str(), O_RDONLY), out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> buf(1 << 20);
  ssize_t n;
  while ((n = ::read(in, buf.data(), buf.size())) > 0)
    if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
  ::close(in);
  ::close(out);
  return secondsSince(t);
}

// libcurl ends the transfer with an error when the result differs from s * n, so a short or failed
// write (-1 after the cast) makes get() fail.
std::size_t toFd(char* p, std::size_t s, std::size_t n, void* fd) {
  return static_cast<std::size_t>(::write(*static_cast<int*>(fd), p, s * n));
}
// Without a write callback libcurl would print the response bodies to stdout, among the table's
// lines.
std::size_t discard(char*, std::size_t s, std::size_t n, void*) { return s * n; }

// One chunk of the upload: `left` stops the reads at the chunk's end, while the descriptor's own
// position carries on into the next chunk.
struct Source {
  int fd;
  std::size_t left;
};
std::size_t fromFd(char* p, std::size_t s, std::size_t n, void* user) {
  auto* src = static_cast<Source*>(user);
  std::size_t want = std::min(s * n, src->left);
  ssize_t got = ::read(src->fd, p, want);
  if (got <= 0) return 0;
  src->left -= static_cast<std::size_t>(got);
  return static_cast<std::size_t>(got);
}

// The file id the service last sent in a response header; put() clears it first and returns it
// with the following chunks.
std::string realId;
std::size_t onHeader(char* p, std::size_t s, std::size_t n, void*) {
  std::string line(p, s * n);
  // 21 is the length of the name with its colon and space. For an id of "42" the '\r' is at 23,
  // which leaves 2 characters.
  if (line.compare(0, 21, "zovoda-real-file-id: ") == 0) realId = line.substr(21, line.find('\r') - 21);
  return s * n;
}

CURL* handle(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERPWD, "bench:bench");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  return h;
}

// Only the request itself is timed, not the set-up of the handle. Returns seconds, or -1 unless
// the transfer succeeded with status 200.
double get(const std::string& url, const std::string& to) {
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CURL* h = handle(url);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, toFd);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &fd);
  auto t = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  double s = secondsSince(t);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  ::close(fd);
  return rc == CURLE_OK && status == 200 ? s : -1;
}

// Sends the chunks one after the other over a single handle, so libcurl can keep the connection
// open between them. Returns the seconds for all of them, or -1 as soon as one fails or gets a
// status outside 200 to 299.
double put(const std::string& url, const std::string& from, std::size_t size) {
  int fd = ::open(from.c_str(), O_RDONLY);
  CURL* h = handle(url);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, fromFd);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  realId.clear();
  auto t = Clock::now();
  bool ok = true;
  for (std::size_t off = 0; off < size && ok; off += kChunk) {
    // The last chunk may be shorter. The range's end is inclusive: a 1 MB file goes as bytes
    // 0-524287/1048576 and 524288-1048575/1048576.
    std::size_t len = std::min(kChunk, size - off);
    Source src{fd, len};
    curl_easy_setopt(h, CURLOPT_READDATA, &src);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(len));
    curl_slist* hs = nullptr;
    // An empty value removes the header, so libcurl does not wait for a "100 Continue" before each
    // body.
    hs = curl_slist_append(hs, "Expect:");
    hs = curl_slist_append(hs, "zovoda-oem-id: SL001");
    hs = curl_slist_append(hs, ("Content-Range: bytes " + std::to_string(off) + "-" + std::to_string(off + len - 1) +
                                "/" + std::to_string(size)).c_str());
    // The first chunk goes without an id; the later ones name the file by the id from the
    // response.
    if (!realId.empty()) hs = curl_slist_append(hs, ("zovoda-real-file-id: " + realId).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
    long status = 0;
    ok = curl_easy_perform(h) == CURLE_OK;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ok = ok && status >= 200 && status < 300;
    // libcurl does not copy the list, so it is freed only after the request is done.
    curl_slist_free_all(hs);
  }
  double s = secondsSince(t);
  curl_easy_cleanup(h);
  ::close(fd);
  return ok ? s : -1;
}

}  // namespace

int main() {
  const char* env = std::getenv("BENCH_SIZE_MB");
  // Megabytes to bytes: 1024 << 20 is 1 GB.
  std::size_t size = static_cast<std::size_t>(env ? std::atol(env) : 1024) << 20;
  std::string dir = std::filesystem::temp_directory_path() / ("tarnhold-bench-service-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string src = dir + "/src.bin", dst = dir + "/dst.bin";
  if (!makeFile(src, size)) {
    std::fprintf(stderr, "cannot create %s\n", src.c_str());
    return 1;
  }
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::execl(TARNHOLD_SERVICE_BIN, TARNHOLD_SERVICE_BIN, "--data", (dir + "/data").c_str(), "--user", "bench:bench",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The service's stdout is the pipe, and its first line is taken as the base URL. The read waits
  // for that line; with the parent's write end closed, it also ends if the service exits without
  // printing one.
  std::string base;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') base += c;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string url = base + "zovoda/webdav/bench.bin";

  const int kRuns = 3;
  double bestCopy = 1e9, bestGet = 1e9, bestPut = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    // The three transfers alternate within a run, so a slow spell of the machine does not hit just
    // one of them. The upload comes before the download, which fetches what it stored.
    bestCopy = std::min(bestCopy, copyFile(src, dst));
    double p = put(url, src, size);
    double g = get(url, dst);
    if (p < 0 || g < 0) {
      std::fprintf(stderr, "transfer failed (put %.2f, get %.2f)\n", p, g);
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      // After the wait, so the service no longer writes below the folder.
      std::filesystem::remove_all(dir);
      return 1;
    }
    bestPut = std::min(bestPut, p);
    bestGet = std::min(bestGet, g);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);

  double mb = static_cast<double>(size) / (1 << 20);
  std::printf("%-34s %10s %12s\n", "transfer (best of 3)", "seconds", "MB/s");
  std::printf("%-34s %10.3f %12.1f\n", "file copy (baseline)", bestCopy, mb / bestCopy);
  std::printf("%-34s %10.3f %12.1f\n", "service GET (curl -> file)", bestGet, mb / bestGet);
  std::printf("%-34s %10.3f %12.1f\n", "service PUT, 512 KB chunks", bestPut, mb / bestPut);
  // Dividing the seconds the other way round gives the ratio of throughputs: a copy of 0.5 s
  // against a GET of 1 s prints 0.50.
  std::printf("ratio service.get.vs_copy %.2f\n", bestCopy / bestGet);
  std::printf("ratio service.put.vs_copy %.2f\n", bestCopy / bestPut);
  return 0;
}
