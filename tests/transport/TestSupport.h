/*
 * Holds what a transport test prepares before a transfer and inspects after it. A test puts
 * repeatable bytes into its own folder or into the in-memory file server, runs the transfer, then
 * compares file contents, recorded progress calls and uploaded bytes. The recorder and the file
 * server may be called from threads other than the test's, so each guards its data with its own
 * mutex. The fields are public, and a test that reads them while a transfer still runs must take
 * that mutex itself.
 */
#pragma once
// Helpers of the transport tests: a temporary folder per test, no proxy,
// file contents, a progress recorder and an in-memory ranged file server for
// the recording server.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/transport/RecordingServer.h"
#include "transport/DownloadObject.h"

namespace tarnhold::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnhold-transport-XXXXXX").string();
    // mkdtemp replaces the six X in place and needs a terminating NUL, so it gets a writable copy
    // of the pattern.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    mPath = ::mkdtemp(buf.data());
  }
  ~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing a
    // filesystem error out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  std::string path(const std::string& name) const { return mPath + "/" + name; }
  const std::string& root() const { return mPath; }

 private:
  std::string mPath;
};

// Talks to the local service and the recording server go straight to
// loopback, whatever proxy the environment names.
inline void clearProxyEnvironment() {
  for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
}

// The same size and seed give the same bytes on every run, and a shorter result is a prefix of a
// longer one with the same seed. The arithmetic relies on unsigned wraparound.
inline std::string patternBytes(size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct DoneCall {
  std::int64_t id;
  std::uint64_t done, offset, total;
  bool operator==(const DoneCall& o) const {
    return id == o.id && done == o.done && offset == o.offset && total == o.total;
  }
};

class ProgressRecorder : public CProgressFunctionInterface {
 public:
  void setDoneSize(std::int64_t id, std::uint64_t done, std::uint64_t offset, std::uint64_t total) override {
    std::lock_guard<std::mutex> lock(mutex);
    doneCalls.push_back({id, done, offset, total});
    // Runs with the mutex held: a callback that locks it again, or calls back into this recorder,
    // would deadlock.
    if (onDone) onDone(doneCalls.back());
  }
  void setRealFileId(std::int64_t id, const std::string& realFileId) override {
    std::lock_guard<std::mutex> lock(mutex);
    realFileIds.emplace_back(id, realFileId);
  }
  std::mutex mutex;
  std::vector<DoneCall> doneCalls;
  std::vector<std::pair<std::int64_t, std::string>> realFileIds;
  std::function<void(const DoneCall&)> onDone;
};

// Serves `content` with ranged GET (206, Content-Range, ETag; 200 with the
// whole entity when If-Range does not match) and takes PUT ranges into
// `uploaded`, answering with the zovoda headers.
struct RangedFiles {
  std::mutex mutex;
  std::string content;
  std::string etag = "\"etag-1\"";
  std::string uploaded;
  std::vector<std::pair<std::string, std::string>> putAnswerHeaders = {
      {"zovoda-file-id", "F42"}, {"zovoda-update-counter", "7"}, {"zovoda-real-file-id", "R900"}};

  Reply operator()(const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(mutex);
    Reply reply;
    if (r.method == "GET") {
      std::string range = r.header("Range");
      unsigned long long a = 0, b = 0;
      // Both ends must be given. An open range such as "bytes=5-" yields one number and gets the
      // whole entity.
      bool ranged = std::sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b) == 2;
      if (r.hasHeader("If-Range") && r.header("If-Range") != etag) ranged = false;
      reply.headers.push_back({"ETag", etag});
      if (!ranged) {
        reply.body = content;
        return reply;
      }
      // Empty content always ends here, since a >= 0 holds, so the size() - 1 below cannot wrap
      // around.
      if (a >= content.size() || b < a) {
        reply.status = 416;
        reply.reason = "Range Not Satisfiable";
        return reply;
      }
      // An end past the content is cut back: with 10 bytes, "bytes=4-99" becomes 4 to 9, answered
      // as "bytes 4-9/10" with 6 bytes.
      if (b >= content.size()) b = content.size() - 1;
      reply.status = 206;
      reply.reason = "Partial Content";
      reply.headers.push_back({"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                                    std::to_string(content.size())});
      reply.body = content.substr(a, b - a + 1);
      return reply;
    }
    if (r.method == "PUT") {
      unsigned long long a = 0, b = 0, total = 0;
      std::string range = r.header("Content-Range");
      if (std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &a, &b, &total) == 3) {
        // Growing to the announced total first lets ranges arrive in any order; bytes stored
        // earlier stay. The start must not lie beyond the resulting size, or replace throws.
        if (uploaded.size() < total) uploaded.resize(total);
        uploaded.replace(a, r.body.size(), r.body);
      } else {
        // Without a complete Content-Range the body is the whole file and replaces what was there.
        uploaded = r.body;
      }
      reply.status = 201;
      reply.reason = "Created";
      reply.headers = putAnswerHeaders;
      return reply;
    }
    return reply;
  }
};

}  // namespace tarnhold::testing
