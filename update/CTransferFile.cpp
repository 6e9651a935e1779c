/*
 * Fetches one http or https address into a local file and hashes the bytes as they are written, so
 * the digest needs no second read. GetFile checks the address, opens the destination and gives the
 * HTTP session two callbacks that share its local counters: one takes the announced length from
 * the headers, the other writes, hashes and reports each block. Once the session returns, its
 * status, the counters and the result of close together decide the code the caller gets.
 */
#include "update/CTransferFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Log.h"
#include "common/TextConv.h"
#include "common/Types.h"
#include "platform/http/HttpClient.h"

namespace tarnhold {
namespace {

using Clock = std::chrono::steady_clock;

// scheme://host[:port]/object; only http and https are fetched.
bool plausibleUrl(const std::string& url) {
  size_t start;
  if (url.compare(0, 7, "http://") == 0) start = 7;
  else if (url.compare(0, 8, "https://") == 0) start = 8;
  else return false;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority[0] == ':') return false;
  // The cast keeps bytes from 0x80 up out of this test; as negative chars they would count as
  // below a space and be refused.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. On failure
    // errno is left as write set it, for the caller to read.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string CTransferFile::formatSpeed(double value) {
  static const char* kUnits[] = {"b/s", "Kb/s", "Mb/s", "Tb/s"};
  int divisions = 0;
  // Values up to 700 keep their unit: 700 gives "700.00 b/s", while 1500000 is divided twice and
  // gives "1.50 Mb/s". The limit of three divisions keeps the index inside kUnits.
  while (divisions < 3 && (value > 700 || value / 1000 > 1000)) {
    value /= 1000;
    ++divisions;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", value, kUnits[divisions]);
  return buf;
}

// A refused address returns before the destination is touched. The open truncates, so from then on
// an earlier file of that name is lost even if the download fails.
int CTransferFile::GetFile(const std::string& destination, const std::string& url, IDownloadProgress* progress,
                           const TransferLimits& limits, std::string* sha256Hex) {
  const char* fn = "CTransferFile::GetFile";
  // The address comes from the server's profile: logged as printable text.
  const std::string shownUrl = printableExcerpt(url);
  writeLog(LOG_UPDATE, fn, "with src arg: \"%s\", with dst arg: \"%s\" invoked...", shownUrl.c_str(),
           destination.c_str());
  if (!plausibleUrl(url)) {
    writeLog(LOG_UPDATE, fn, "AfxParseURL() failed with arg: \"%s\"", shownUrl.c_str());
    return kBadUrlOrStatus;
  }
  // A destination left read-only by someone is made writable again.
  struct stat st;
  // lstat looks at the name itself, so the chmod is not reached for a symbolic link. Only the
  // owner's write bit is added: 0444 becomes 0644.
  if (lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    if (chmod(destination.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
      writeLog(LOG_UPDATE, fn, "CFile::GetStatus()/CFile::SetStatus() failed with arg: \"%s\"", destination.c_str());
  }
  // Never through a link someone planted in our folder.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    mLocalError = destination + ": " + std::strerror(errno);
    writeLog(LOG_UPDATE, fn, "CFile::Open() failed with arg: \"%s\"", destination.c_str());
    return kCannotOpenDestination;
  }

  http::Timeouts timeouts{kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs};
  // The four kTimeoutMs values are fixed; the bound on the whole download is the caller's.
  timeouts.totalMs = limits.deadlineMs;
  http::HttpSession session(kAgent, timeouts, mAbortFlag);
  http::Request req;
  req.url = url;
  req.maxBodyBytes = limits.maxBytes;
  crypto_hash_sha256_state digest;
  crypto_hash_sha256_init(&digest);
  req.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  // expected stays -1 until a 200 answer announces a length; the checks after the transfer read a
  // negative value as "unknown".
  std::int64_t expected = -1, done = 0, lastDone = 0;
  Clock::time_point last = Clock::now();
  std::string speed = formatSpeed(0);
  bool writeFailed = false;
  int writeErrno = 0;
  req.onHeaders = [&](const http::Response& r) {
    if (r.status != 200) return false;  // the page of another status is not kept
    expected = r.contentLength;
    if (progress) {
      progress->setRange(expected);
      progress->setPos(0);
    }
    return true;
  };
  req.bodyWriter = [&](const char* data, std::size_t size) {
    if (!writeAll(fd, data, size)) {
      // Saved at once, because later calls such as close may change errno before the message is
      // built.
      writeErrno = errno;
      writeFailed = true;
      return kResultLocalFileError;
    }
    // Hashed only after the block was written whole, so the digest describes the file's content.
    crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char*>(data), size);
    done += static_cast<std::int64_t>(size);
    auto now = Clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
    // The speed is measured over windows of at least 500 ms, which also keeps the divisor above
    // zero. 250000 bytes in 500 ms make 4000000 bits per second, shown as "4.00 Mb/s".
    if (ms >= 500) {
      speed = formatSpeed(static_cast<double>(done - lastDone) * 8 * 1000 / static_cast<double>(ms));
      last = now;
      lastDone = done;
      writeLog(LOG_UPDATE, fn, "Downloaded: %lld / %lld Speed: %s", static_cast<long long>(done),
               static_cast<long long>(expected), speed.c_str());
    }
    if (progress) progress->setPos(done);
    return 0;
  };
  http::Response resp;
  int status = session.perform(req, resp);
  // close can report a write error that write itself did not, so its result counts towards
  // success. An error already saved from write is kept as the first cause.
  bool closed = ::close(fd) == 0;
  if (!closed && writeErrno == 0) writeErrno = errno;

  int result;
  // With an announced length the count must match exactly: 900 of 1000 bytes is a failure even
  // with status 200. Without one, the session's status alone tells that the body ended.
  if (status == 200 && !writeFailed && closed && (expected < 0 || done == expected)) {
    writeLog(LOG_UPDATE, fn, "Downloaded: %lld / %lld Speed: %s", static_cast<long long>(done),
             static_cast<long long>(expected), speed.c_str());
    if (sha256Hex) {
      unsigned char sum[crypto_hash_sha256_BYTES];
      char hex[crypto_hash_sha256_BYTES * 2 + 1];
      crypto_hash_sha256_final(&digest, sum);
      sodium_bin2hex(hex, sizeof hex, sum, sizeof sum);
      *sha256Hex = hex;
    }
    return kOk;
  }
  // An unknown length of -1 becomes 0 here; converted directly it would be a huge unsigned number
  // and look too large.
  const auto announced = static_cast<std::uint64_t>(std::max<std::int64_t>(expected, 0));
  const auto received = static_cast<std::uint64_t>(done);
  // The last test recognises the HTTP client's own refusal by the start of its error text, so that
  // wording and this prefix must change together.
  const bool tooLarge = limits.maxBytes != 0 && (announced > limits.maxBytes || received > limits.maxBytes ||
                                                 resp.errorText.rfind("the answer is longer than", 0) == 0);
  // Local failures are tested first: a full disk also leaves the transfer short, and would
  // otherwise be reported as a fault of the connection.
  if (writeFailed || !closed) {
    mLocalError = destination + ": " + std::strerror(writeErrno);
    writeLog(LOG_UPDATE, fn, "CFile::Write() failed with arg: \"%s\"", destination.c_str());
    result = kCannotOpenDestination;
  } else if (tooLarge) {
    writeLog(LOG_UPDATE, fn, "download refused: the answer is longer than %llu bytes.",
             static_cast<unsigned long long>(limits.maxBytes));
    result = kTooLarge;
  } else if (status == 200 || status == kResultNoAnswer || status == kResultAborted) {
    writeLog(LOG_UPDATE, fn, "download incomplete: %lld of %lld bytes (%s%s%s).", static_cast<long long>(done),
             static_cast<long long>(expected), http::describeResult(status), resp.errorText.empty() ? "" : ": ",
             resp.errorText.c_str());
    result = kIncomplete;
  } else {
    writeLog(LOG_UPDATE, fn, "CHttpFile::SendRequest() failed with error: \"%d\"", status);
    result = status == 404 ? kNotFound : kBadUrlOrStatus;
  }
  // A 404 leaves an empty file, as the caller reads it as an empty profile;
  // what failed halfway is never left to be taken for the whole.
  if (result != kNotFound) ::unlink(destination.c_str());
  return result;
}

}  // namespace tarnhold
