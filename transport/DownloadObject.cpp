#include "transport/DownloadObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <thread>

#include "common/Log.h"
#include "common/TextConv.h"
#include "common/Types.h"
#include "common/UrlCoding.h"
#include "platform/http/HttpClient.h"
#include "transport/LocalReadFault.h"
#include "transport/NetworkLimits.h"
#include "transport/WebDav.h"

namespace tarnhold {
namespace {

// Closes a descriptor on every way out of a call.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool keptByUrlEncode(unsigned char c) {
  return c == '.' || c == '/' || (c >= '0' && c <= ':') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A response header from a raw header line: the line must begin with the
// name and ": " (names compared without regard to case, as HTTP wants);
// the value is the rest of the line.
bool headerLineValue(const std::string& line, const char* prefix, std::string& value) {
  size_t n = std::strlen(prefix);
  if (line.size() < n || !iequalsAscii(line.substr(0, n), prefix)) return false;
  value = line.substr(n);
  return true;
}

}  // namespace

std::string fileControllerRequestUrl(const std::string& target, const std::string& parameter) {
  static const char kHex[] = "0123456789ABCDEF";
  // The scheme and authority stay as they are: a host name with a hyphen
  // must reach the resolver unchanged.
  size_t pathStart = 0;
  size_t scheme = target.find("://");
  if (scheme != std::string::npos) {
    pathStart = target.find('/', scheme + 3);
    if (pathStart == std::string::npos) pathStart = target.size();
  }
  std::string out = target.substr(0, pathStart);
  for (size_t i = pathStart; i < target.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    if (c == '%' && i + 2 < target.size() && isHexDigit(target[i + 1]) && isHexDigit(target[i + 2])) {
      // Already an escape (the store's server root carries the encoded
      // root folder): encoding it again would name another folder.
      out.append(target, i, 3);
      i += 2;
    } else if (keptByUrlEncode(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out + parameter;
}

CDownloadObject::CDownloadObject()
    : mSession(std::make_unique<http::HttpSession>(kAgent, transferTimeouts(kTransferTimeoutMs), &mAbortFlag)) {
  // abort() wakes every session of the object.
  mSession->setWokenOnAbort(true);
}
CDownloadObject::~CDownloadObject() = default;

void CDownloadObject::SetAccount(const std::string& oemId, const std::string& accountName,
                                 const std::string& password, const std::string& operationSource) {
  mOemId = oemId;
  mAccountName = accountName;
  mPassword = password;
  mOperationSource = operationSource;
}

void CDownloadObject::abort() {
  mAbortFlag.store(1);
  wake();
}

void CDownloadObject::wake() {
  mSession->wake();
  std::lock_guard<std::mutex> lock(mStreamsLock);
  for (auto& session : mStreamSessions) session->wake();
}

namespace {

void setCredentials(http::Request& request, const std::string& accountName, const std::string& password) {
  // Basic credentials with the first transmission of every request.
  request.auth = http::AuthScheme::Basic;
  request.user = accountName;
  request.password = password;
  writeLog(LOG_TRANSFER, "CDownloadObject::SetAuthorizationHeader", "Account Name=[%s]", accountName.c_str());
}

// PUT and POST ask every cache on the way for a fresh answer.
void addFreshResponseHeaders(http::HeaderList& headers) {
  headers.emplace_back("Pragma", "no-cache");
  headers.emplace_back("Cache-Control", "no-cache");
}

// Where a 206 answer's Content-Range says its bytes begin; -1 when absent
// or unreadable.
std::int64_t contentRangeStart(const http::Response& response) {
  std::string value = response.header("Content-Range");
  if (value.rfind("bytes ", 0) != 0) return -1;
  std::int64_t start = 0;
  size_t i = 6;
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return -1;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    if (start > (INT64_MAX - 9) / 10) return -1;
    start = start * 10 + (value[i] - '0');
  }
  return start;
}

}  // namespace

namespace {

// The result of a call that an exception cut short. The status of an
// earlier range is no success of the whole transfer: the call is a
// temporary failure, and the next one resumes at the last reported range.
int afterException(int result) { return isSuccess(result) ? kResultNoAnswer : result; }

// Length of a range: CHUNK_SIZE, or what is left for the last one.
std::uint64_t chunkLength(std::uint64_t total, std::uint64_t index, std::uint64_t count) {
  constexpr std::uint64_t kChunk = CDownloadObject::CHUNK_SIZE;
  if (total == 0) return 0;
  return (index + 1 == count && total % kChunk) ? total % kChunk : kChunk;
}

std::uint64_t chunkCountOf(std::uint64_t total) {
  constexpr std::uint64_t kChunk = CDownloadObject::CHUNK_SIZE;
  return total / kChunk + (total % kChunk ? 1 : 0);
}

void logSetFilePointerFailed(const char* fn, const std::string& path, std::uint64_t offset) {
  writeLog(LOG_TRANSFER, fn, "::SetFilePointerEx() Failed. File=[%s], offset=[%" PRId64 "].", path.c_str(),
           static_cast<std::int64_t>(offset));
}

// The range a transfer resumes at, from the bytes done before: a start past
// the end means the content changed (start again from the first range); a
// start at the end means every range was done but the end was not
// recorded, so the last range is transferred again and its answer ends the
// call.
std::uint64_t resumeChunk(const char* fn, const std::string& path, std::uint64_t startOffset, std::uint64_t size,
                          std::uint64_t chunkCount) {
  std::uint64_t first = startOffset / CDownloadObject::CHUNK_SIZE;
  if (startOffset > size) {
    logSetFilePointerFailed(fn, path, startOffset);
    first = 0;
  }
  return first >= chunkCount ? chunkCount - 1 : first;
}

void logOpenError(const char* fn) {
  writeLog(LOG_TRANSFER, fn, "CacheFile Open Error, Code=[%u].", static_cast<unsigned>(errno));
}

void logDoneSize(const char* fn, std::int64_t id, std::uint64_t done, std::uint64_t total) {
  writeLog(LOG_HTTP, fn, "setDoneSize(), id=[%" PRId64 "], size=[%" PRIu64 " / %" PRIu64 "].", id, done, total);
}

// One range of a download.
struct DownloadRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t total = 0;
};

// Is this 2xx answer the requested range? A server that ignored the range,
// or whose entity changed under If-Range, answers 200 with the whole entity;
// that is usable only when the range was the whole file.
bool carriesRange(const http::Response& r, const DownloadRange& range) {
  bool lengthFits = r.contentLength < 0 || static_cast<std::uint64_t>(r.contentLength) == range.length;
  if (r.status == 206) {
    std::int64_t start = contentRangeStart(r);
    return lengthFits && (start < 0 || static_cast<std::uint64_t>(start) == range.offset);
  }
  return lengthFits && range.offset == 0 && range.length == range.total;
}

// Fetches one range into the file at its offset. The entity tag is sent as
// If-Range when not empty and replaced by the answer's. Returns the status,
// or 1001, 1005, 1100 (also for an answer that is not the range).
// onTag, when given, hears the answer's entity tag as soon as its headers
// show that it carries the range (before its body).
int fetchRange(http::HttpSession& session, http::Request& request, const DownloadRange& range, int fd,
               const std::atomic<int>& abortFlag, std::string& entityTag, http::Response& response,
               const std::function<void(const std::string&)>& onTag = {}) {
  static const char* kFn = "CDownloadObject::Download";
  bool announced = false;
  bool usable = false;
  bool abortLogged = false;
  std::uint64_t written = 0;
  // Runs once the status is known, before any byte of the body is written.
  auto announce = [&](const http::Response& r) {
    announced = true;
    writeLog(LOG_HTTP, kFn, "Called SendRequest().");
    writeLog(LOG_HTTP, kFn, "Status Code=[%u].", static_cast<unsigned>(r.status));
    writeLog(LOG_HTTP, kFn, "ContentLength=[%u].", static_cast<unsigned>(r.contentLength < 0 ? 0 : r.contentLength));
    if (!isSuccess(r.status)) return false;
    entityTag = r.header("ETag");
    writeLog(LOG_HTTP, kFn, "ETag=[%s].", entityTag.c_str());
    if (entityTag.size() > CDownloadObject::kMaxEntityTagLength) entityTag.clear();
    usable = carriesRange(r, range);
    if (!usable)
      writeLog(LOG_HTTP, kFn, "The answer does not carry bytes %" PRIu64 "-%" PRIu64 ".", range.offset,
               range.offset + range.length - 1);
    else if (onTag)
      onTag(entityTag);
    return usable;
  };
  request.onHeaders = announce;
  // Each block libcurl hands over (up to its 512 KB buffer) is written with
  // one call; splitting it into 8 KB writes costs a third of the throughput
  // and gains nothing, since the abort flag is still looked at before every
  // block and an interrupted range is never reported.
  request.bodyWriter = [&](const char* data, std::size_t size) -> int {
    if (abortFlag.load(std::memory_order_relaxed)) {
      writeLog(LOG_HTTP, kFn, "Aborted.");
      abortLogged = true;
      return kResultAborted;
    }
    if (written + size > range.length) return kResultNoAnswer;  // runs past the range: unusable
    for (std::size_t done = 0; done < size;) {
      ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(range.offset + written));
      if (n <= 0) {
        writeLog(LOG_TRANSFER, kFn, "CacheFile Write Error, Code=[%u].", static_cast<unsigned>(errno));
        return kResultLocalFileError;
      }
      done += static_cast<std::size_t>(n);
      written += static_cast<std::uint64_t>(n);
    }
    return 0;
  };

  writeLog(LOG_HTTP, kFn, "Call SendRequest().");
  int result = session.perform(request, response);
  if (!announced && response.status != 0 && result != kResultNoAnswer && result != kResultAborted)
    announce(response);
  if (result == kResultAborted) {
    if (!abortLogged) writeLog(LOG_HTTP, kFn, "Aborted.");
    return result;
  }
  if (result == kResultNoAnswer) writeLog(LOG_HTTP, kFn, "No answer: %s.", response.errorText.c_str());
  if (!isSuccess(result)) return result;
  if (!usable || written != range.length) {
    writeLog(LOG_HTTP, kFn, "Range %" PRIu64 "-%" PRIu64 " incomplete: %" PRIu64 " bytes.", range.offset,
             range.offset + range.length - 1, written);
    return kResultNoAnswer;
  }
  return result;
}

// The GET of one range: If-Range only when a tag is known, the zovoda
// headers only when the file id is.
http::Request rangeRequest(const std::string& url, const DownloadRange& range, const std::string& entityTag,
                           const std::string& fileId, const std::string& realFileId, const std::string& oemId,
                           const std::string& operationSource) {
  http::Request request;
  request.url = url;
  request.headers = {{"Content-Length", "0"},
                     {"Range", "bytes=" + std::to_string(range.offset) + "-" +
                                   std::to_string(range.offset + range.length - 1)}};
  if (!entityTag.empty()) request.headers.emplace_back("If-Range", entityTag);
  request.headers.emplace_back("Connection", "Keep-Alive");
  if (!fileId.empty()) {
    request.headers.emplace_back(zovoda::kOemId, oemId);
    request.headers.emplace_back(zovoda::kOpeSrc, operationSource);
    request.headers.emplace_back(zovoda::kFileId, fileId);
    request.headers.emplace_back(zovoda::kRealFileId, realFileId);
  }
  return request;
}

// The raw header block of an accepted range, for the caller; a block longer
// than the header buffer is not read.
void handOutHeaders(const std::string& block, std::string& out) {
  out = block.size() <= CDownloadObject::kHeaderBlockSize ? block : std::string();
  writeLog(LOG_HTTP, "CDownloadObject::Download", "QueryInfo(), headerInfo=[%s].",
           printableText(out, CDownloadObject::kHeaderBlockSize).c_str());
}

// What the answers to an upload's ranges name.
struct UploadAnswer {
  std::string& fileId;
  std::string& updateCounter;
  std::string& exchangeName;
  std::string realFileId;  // named by this answer; empty when not
};

// Walks the raw header block line by line; each line gives at most one of
// the four values.
void readUploadAnswer(const std::string& block, UploadAnswer& answer) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(pos, end - pos);
    pos = end + 2;
    std::string value;
    if (headerLineValue(line, "zovoda-file-id: ", value)) {
      answer.fileId = value;
    } else if (headerLineValue(line, "zovoda-update-counter: ", value)) {
      answer.updateCounter = value;
    } else if (headerLineValue(line, "zovoda-exchange-name: ", value)) {
      // A name that decodes to control bytes or invalid UTF-8 names
      // nothing: it is dropped (logged) rather than mended into another.
      if (!UrlDecodeName(value, answer.exchangeName)) {
        writeLog(LOG_HTTP, "CDownloadObject::Upload", "exchange name refused: %s", printableExcerpt(value).c_str());
        answer.exchangeName.clear();
      }
    } else if (headerLineValue(line, "zovoda-real-file-id: ", value)) {
      answer.realFileId = value;
    }
  }
}

// Sends one range of the file: reads of readSize bytes fill libcurl's
// buffer, the abort flag is looked at after each read. Returns the status,
// or 1001, 1005, 1100.
int sendRange(http::HttpSession& session, http::Request& request, std::uint64_t offset, std::uint64_t length,
              std::uint64_t index, std::uint64_t count, int fd, const std::string& localPath, std::size_t readSize,
              const std::atomic<int>& abortFlag, http::Response& response) {
  static const char* kFn = "CDownloadObject::Upload";
  bool abortLogged = false;
  std::uint64_t sent = 0;
  if (length > 0) {
    request.bodyLength = length;
    request.bodyReader = [&](char* buffer, std::size_t room) -> long {
      // libcurl's room is filled with reads of readSize (by default one read
      // fills its whole upload buffer); the abort flag is looked at after
      // each read.
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, length - sent));
      std::size_t filled = 0;
      while (filled < want) {
        ssize_t n = -1;
        if (int fault = localReadFault(localPath.c_str())) errno = fault;
        else n = ::pread(fd, buffer + filled, std::min(readSize, want - filled), static_cast<off_t>(offset + sent + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          writeLog(LOG_TRANSFER, kFn, "CacheFile Read Error, Code=[%u].", static_cast<unsigned>(n < 0 ? errno : 0));
          return http::kReadLocalError;
        }
        filled += static_cast<std::size_t>(n);
        if (abortFlag.load(std::memory_order_relaxed)) {
          writeLog(LOG_HTTP, kFn, "Aborted.");
          abortLogged = true;
          return http::kReadAbort;
        }
      }
      sent += filled;
      return static_cast<long>(filled);
    };
    // The range is read again from its start when libcurl sends it anew.
    request.bodyRewind = [&] {
      sent = 0;
      return true;
    };
  }
  writeLog(LOG_HTTP, kFn, "Call SendRequest().");
  int result = session.perform(request, response);
  writeLog(LOG_HTTP, kFn, "Called SendRequest().");
  writeLog(LOG_HTTP, kFn, "upload %" PRIu64 " ( %" PRIu64 " / %" PRIu64 " ).", sent, index, count);
  if (result == kResultAborted) {
    if (!abortLogged) writeLog(LOG_HTTP, kFn, "Aborted.");
    return result;
  }
  if (result == kResultNoAnswer) {
    writeLog(LOG_HTTP, kFn, "No answer: %s.", response.errorText.c_str());
    return result;
  }
  if (result != kResultLocalFileError) writeLog(LOG_HTTP, kFn, "Status Code=[%u].", static_cast<unsigned>(result));
  return result;
}

}  // namespace

int CDownloadObject::Download(const std::string& url, const std::string& localPath, std::uint64_t totalSize,
                              const std::string& fileId, std::uint64_t startOffset,
                              CProgressFunctionInterface* progress, std::int64_t id, const std::string& realFileId,
                              std::string* rawHeaders) {
  static const char* kFn = "CDownloadObject::Download";
  writeLog(LOG_TRANSFER, kFn, "Target=[%s], LocalFile=[%s].", maskPasswords(url).c_str(), localPath.c_str());
  mAbortFlag.store(0);
  int result = kResultNoAnswer;
  try {
    struct stat st;
    if (::stat(localPath.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0 &&
        ::chmod(localPath.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
      // The read-only attribute is the owner's write permission here.
      logOpenError(kFn);
      return kResultLocalFileError;
    }
    FileHandle file;
    file.fd = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file.fd < 0) {
      logOpenError(kFn);
      return kResultLocalFileError;
    }
    std::uint64_t chunkCount = chunkCountOf(totalSize);
    if (chunkCount == 0) {
      // Nothing to fetch: the local file is simply empty.
      if (::ftruncate(file.fd, 0) != 0) {
        logOpenError(kFn);
        return kResultLocalFileError;
      }
      return 200;
    }
    // Only what the cache file holds can be resumed from: one made anew (its
    // entry queued again while an older attempt still reported) starts over.
    struct stat held;
    if (startOffset > 0 && ::fstat(file.fd, &held) == 0 && static_cast<std::uint64_t>(held.st_size) < startOffset) {
      writeLog(LOG_TRANSFER, kFn, "the cache file holds %lld bytes, not %" PRIu64 ": resume at its end.",
               static_cast<long long>(held.st_size), startOffset);
      startOffset = static_cast<std::uint64_t>(held.st_size);
    }
    std::uint64_t firstChunk = resumeChunk(kFn, localPath, startOffset, totalSize, chunkCount);

    mSession->setTimeouts(transferTimeouts(kTransferTimeoutMs));
    const unsigned streams = std::clamp(mDownloadStreams ? mDownloadStreams : networkLimits().downloadStreams, 1u,
                                        kMaxDownloadStreams);
    std::string entityTag;
    for (std::uint64_t chunk = firstChunk; chunk < chunkCount; ++chunk) {
      if (streams > 1 && chunk + 1 < chunkCount) {
        result = downloadInParallel(url, file.fd, totalSize, chunk, chunkCount, streams, fileId, realFileId,
                                    progress, id, rawHeaders);
        if (!isSuccess(result)) return result;
        break;
      }
      DownloadRange range{chunk * CHUNK_SIZE, chunkLength(totalSize, chunk, chunkCount), totalSize};
      http::Request request = rangeRequest(url, range, entityTag, fileId, realFileId, mOemId, mOperationSource);
      setCredentials(request, mAccountName, mPassword);
      http::Response response;
      result = fetchRange(*mSession, request, range, file.fd, mAbortFlag, entityTag, response);
      if (!isSuccess(result)) return result;
      if (progress) {
        progress->setDoneSize(id, range.offset + range.length, range.offset, totalSize);
        logDoneSize(kFn, id, range.offset + range.length, totalSize);
      }
      if (rawHeaders) handOutHeaders(response.rawHeaders, *rawHeaders);
    }
    // The cache file was removed (and its entry queued again) while this
    // download wrote it: what it fetched is in no file anyone will read, so
    // the download did not happen. The entry's next attempt fetches anew.
    struct stat written, named;
    if (::fstat(file.fd, &written) != 0 || ::stat(localPath.c_str(), &named) != 0 || written.st_ino != named.st_ino ||
        written.st_dev != named.st_dev) {
      writeLog(LOG_TRANSFER, kFn, "the cache file was replaced during the download: Aborted.");
      return kResultAborted;
    }
    // A cache file that held a longer, older content keeps no stale tail.
    if (::ftruncate(file.fd, static_cast<off_t>(totalSize)) != 0) {
      writeLog(LOG_TRANSFER, kFn, "CacheFile Write Error, Code=[%u].", static_cast<unsigned>(errno));
      return kResultLocalFileError;
    }
  } catch (const std::exception& e) {
    writeLog(LOG_TRANSFER, kFn, "Other Exception. %s", e.what());
    result = afterException(result);
  } catch (...) {
    writeLog(LOG_TRANSFER, kFn, "Other Exception.");
    result = afterException(result);
  }
  return result;
}

http::HttpSession& CDownloadObject::streamSession(unsigned i) {
  if (i == 0) return *mSession;
  std::lock_guard<std::mutex> lock(mStreamsLock);
  while (mStreamSessions.size() < i) {
    mStreamSessions.push_back(
        std::make_unique<http::HttpSession>(kAgent, transferTimeouts(kTransferTimeoutMs), &mAbortFlag));
    mStreamSessions.back()->setWokenOnAbort(true);
  }
  return *mStreamSessions[i - 1];
}

namespace {

// The ranges of one parallel download: which are handed out, which done,
// the first that failed. Guarded by its mutex; the streams and the calling
// thread (which reports the progress) meet here.
struct RangeBoard {
  std::mutex lock;
  std::condition_variable changed;
  bool tagKnown = false;                    // the first range's answer named its entity tag
  std::string tag;                          // that tag: every other range's If-Range
  std::uint64_t next = 0;                   // the next range to hand out
  std::uint64_t failedAt = UINT64_MAX;      // the lowest range that failed
  int failure = 0;                          // its result
  unsigned running = 0;                     // streams still fetching
  std::map<std::uint64_t, std::string> done;  // fetched, not yet reported: raw headers
};

}  // namespace

int CDownloadObject::downloadInParallel(const std::string& url, int fd, std::uint64_t totalSize,
                                        std::uint64_t firstChunk, std::uint64_t chunkCount, unsigned streams,
                                        const std::string& fileId, const std::string& realFileId,
                                        CProgressFunctionInterface* progress, std::int64_t id,
                                        std::string* rawHeaders) {
  static const char* kFn = "CDownloadObject::Download";
  RangeBoard board;
  // The first range goes first, without If-Range; the other streams start
  // as soon as its headers name the entity tag, not once its body is in.
  board.next = firstChunk + 1;
  streams = static_cast<unsigned>(std::min<std::uint64_t>(streams, chunkCount - firstChunk));
  auto publishTag = [&](const std::string& tag) {
    std::lock_guard<std::mutex> lock(board.lock);
    if (board.tagKnown) return;
    board.tag = tag;
    board.tagKnown = true;
    board.changed.notify_all();
  };
  auto stream = [&](http::HttpSession& session, bool first) {
    std::string entityTag;
    if (!first) {
      std::unique_lock<std::mutex> lock(board.lock);
      board.changed.wait(lock, [&] { return board.tagKnown || board.failedAt != UINT64_MAX; });
      entityTag = board.tag;
    }
    for (;;) {
      std::uint64_t chunk = firstChunk;
      if (!first) {
        std::lock_guard<std::mutex> lock(board.lock);
        if (board.failedAt != UINT64_MAX || board.next >= chunkCount) break;
        chunk = board.next++;
      }
      DownloadRange range{chunk * CHUNK_SIZE, chunkLength(totalSize, chunk, chunkCount), totalSize};
      http::Request request = rangeRequest(url, range, entityTag, fileId, realFileId, mOemId, mOperationSource);
      setCredentials(request, mAccountName, mPassword);
      http::Response response;
      std::string tag = entityTag;
      int result = kResultNoAnswer;
      try {
        result = first ? fetchRange(session, request, range, fd, mAbortFlag, tag, response, publishTag)
                       : fetchRange(session, request, range, fd, mAbortFlag, tag, response);
      } catch (...) {
        writeLog(LOG_TRANSFER, kFn, "Other Exception.");
      }
      if (first) {
        entityTag = tag;
        if (isSuccess(result)) publishTag(tag);
        first = false;
      } else if (isSuccess(result) && tag != entityTag) {
        // Every range must be of the entity the first one was: a tag that
        // changed means the content changed between them.
        writeLog(LOG_HTTP, kFn, "ETag changed during the download: [%s].", tag.c_str());
        result = kResultNoAnswer;
      }
      std::lock_guard<std::mutex> lock(board.lock);
      if (isSuccess(result)) {
        board.done[chunk] = std::move(response.rawHeaders);
      } else if (chunk < board.failedAt) {
        board.failedAt = chunk;
        board.failure = result;
      }
      board.changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(board.lock);
    --board.running;
    board.changed.notify_all();
  };
  std::vector<std::thread> threads;
  // The streams stop taking ranges and are joined on every way out,
  // also when the progress object throws.
  struct Joiner {
    RangeBoard& board;
    std::vector<std::thread>& threads;
    ~Joiner() {
      {
        std::lock_guard<std::mutex> lock(board.lock);
        if (board.failedAt == UINT64_MAX) {
          board.failedAt = board.next;
          board.failure = kResultNoAnswer;
        }
      }
      for (std::thread& t : threads) t.join();
    }
  } joiner{board, threads};
  board.running = streams;
  for (unsigned i = 0; i < streams; ++i) {
    http::HttpSession& session = streamSession(i);
    session.setTimeouts(transferTimeouts(kTransferTimeoutMs));
    threads.emplace_back(stream, std::ref(session), i == 0);
  }
  // Reports the contiguous part done, in order, as the ranges come in.
  std::uint64_t reported = firstChunk;
  for (;;) {
    std::string raw;
    bool have = false, over = false;
    int failure = 0;
    {
      std::unique_lock<std::mutex> lock(board.lock);
      board.changed.wait(lock, [&] {
        return board.done.count(reported) || board.running == 0 ||
               (board.failedAt != UINT64_MAX && board.failedAt <= reported);
      });
      auto it = board.done.find(reported);
      if (it != board.done.end()) {
        have = true;
        raw = std::move(it->second);
        board.done.erase(it);
      } else {
        over = true;
        failure = board.failedAt != UINT64_MAX ? board.failure : kResultNoAnswer;
      }
    }
    if (over) {
      if (reported >= chunkCount) return 206;
      // The streams may still finish ranges in hand; wait for them before
      // the file is let go of (the joiner does).
      return mAbortFlag.load() ? kResultAborted : failure;
    }
    if (!have) continue;
    // Stopped: nothing more is reported, as a single stream reports
    // nothing after the flag (what is fetched past it is fetched again).
    if (mAbortFlag.load()) return kResultAborted;
    DownloadRange range{reported * CHUNK_SIZE, chunkLength(totalSize, reported, chunkCount), totalSize};
    if (progress) {
      progress->setDoneSize(id, range.offset + range.length, range.offset, totalSize);
      logDoneSize(kFn, id, range.offset + range.length, totalSize);
    }
    if (rawHeaders) handOutHeaders(raw, *rawHeaders);
    ++reported;
    if (reported >= chunkCount) return 206;
  }
}

int CDownloadObject::Upload(const std::string& url, const std::string& localPath, const std::string& fileId,
                            std::string& outFileId, std::string& outUpdateCounter, std::string& outExchangeName,
                            std::uint64_t startOffset, CProgressFunctionInterface* progress, std::int64_t id,
                            const std::string& parentFolderId, std::string& realFileId) {
  static const char* kFn = "CDownloadObject::Upload";
  writeLog(LOG_TRANSFER, kFn, "Target=[%s], LocalFile=[%s].", maskPasswords(url).c_str(), localPath.c_str());
  mAbortFlag.store(0);
  int result = kResultNoAnswer;
  try {
    bool realFileIdWasEmpty = realFileId.empty();
    writeLog(LOG_TRANSFER, kFn, "RealFileID is %s.", realFileIdWasEmpty ? "Empty" : "NOT Empty");
    FileHandle file;
    if (int fault = localReadFault(localPath.c_str())) errno = fault;
    else file.fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
      logOpenError(kFn);
      return kResultLocalFileError;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EISDIR;  // only a regular file has a content to send
      logOpenError(kFn);
      return kResultLocalFileError;
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t chunkCount = std::max<std::uint64_t>(chunkCountOf(size), 1);  // empty: one PUT of length 0
    std::uint64_t firstChunk = resumeChunk(kFn, localPath, startOffset, size, chunkCount);
    if (mWholeFilePut) {
      chunkCount = 1;
      firstChunk = 0;
    }

    mSession->setTimeouts(transferTimeouts(kTransferTimeoutMs));
    bool realFileIdReported = false;
    for (std::uint64_t chunk = firstChunk; chunk < chunkCount; ++chunk) {
      std::uint64_t offset = chunk * CHUNK_SIZE;
      std::uint64_t length = mWholeFilePut ? size : chunkLength(size, chunk, chunkCount);
      http::Request request;
      request.method = "PUT";
      request.url = url;
      if (size != 0 && !mWholeFilePut) {
        request.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                          std::to_string(offset + length - 1) + "/" +
                                                          std::to_string(size));
      } else {
        request.headers.emplace_back("Content-Length", "0");
      }
      request.headers.emplace_back("Connection", "Keep-Alive");
      request.headers.emplace_back(zovoda::kOemId, mOemId);
      request.headers.emplace_back(zovoda::kOpeSrc, mOperationSource);
      if (!fileId.empty()) request.headers.emplace_back(zovoda::kFileId, fileId);
      if (!parentFolderId.empty()) request.headers.emplace_back(zovoda::kParentFolderId, parentFolderId);
      if (!realFileId.empty()) request.headers.emplace_back(zovoda::kRealFileId, realFileId);
      if (!fileId.empty() && !mBaseUpdateCounter.empty())
        request.headers.emplace_back(zovoda::kBaseUpdateCounter, mBaseUpdateCounter);
      addFreshResponseHeaders(request.headers);
      setCredentials(request, mAccountName, mPassword);

      http::Response response;
      result = sendRange(*mSession, request, offset, length, chunk, chunkCount, file.fd, localPath,
                         mUploadReadSize, mAbortFlag, response);
      if (!isSuccess(result)) return result;
      if (progress) {
        progress->setDoneSize(id, offset + length, offset, size);
        logDoneSize(kFn, id, offset + length, size);
      }
      writeLog(LOG_HTTP, kFn, "headerInfo=[%s].", printableText(response.rawHeaders, kHeaderBlockSize).c_str());
      UploadAnswer answer{outFileId, outUpdateCounter, outExchangeName, std::string()};
      readUploadAnswer(response.rawHeaders, answer);
      if (!answer.realFileId.empty()) {
        // From now on every range names the content it belongs to.
        realFileId = answer.realFileId;
        if (realFileIdWasEmpty && !realFileIdReported) {
          realFileIdReported = true;
          if (progress) progress->setRealFileId(id, realFileId);
        }
      }
    }
  } catch (const std::exception& e) {
    writeLog(LOG_TRANSFER, kFn, "Other Exception. %s", e.what());
    result = afterException(result);
  } catch (...) {
    writeLog(LOG_TRANSFER, kFn, "Other Exception.");
    result = afterException(result);
  }
  return result;
}

int CDownloadObject::PostFileControllerAPI(const std::string& target, const std::string& parameter,
                                           std::string& response) {
  static const char* kFn = "CDownloadObject::PostFileControllerAPI";
  writeLog(LOG_TRANSFER, kFn, "Target=[%s], Parameter=[%s].", maskPasswords(target).c_str(),
           maskPasswords(parameter).c_str());
  mAbortFlag.store(0);
  int result = kResultNoAnswer;
  try {
    // The deadline of small requests, but never below the web API's own
    // wait for an answer.
    http::Timeouts timeouts = smallRequestTimeouts(kWebApiTimeoutMs, kWebApiTimeoutMs, kWebApiTimeoutMs,
                                                   kWebApiTimeoutMs);
    if (timeouts.totalMs != 0) timeouts.totalMs = std::max(timeouts.totalMs, kWebApiTimeoutMs);
    mSession->setTimeouts(timeouts);
    http::Request request;
    request.method = "POST";
    request.url = fileControllerRequestUrl(target, parameter);
    request.headers = {{"Connection", "Keep-Alive"}, {zovoda::kOemId, mOemId}, {zovoda::kOpeSrc, mOperationSource}};
    addFreshResponseHeaders(request.headers);
    setCredentials(request, mAccountName, mPassword);
    response.clear();
    bool announced = false;
    bool abortLogged = false;
    auto announce = [&](const http::Response& r) {
      announced = true;
      writeLog(LOG_HTTP, kFn, "Called SendRequest().");
      writeLog(LOG_HTTP, kFn, "Response code=[%u].", static_cast<unsigned>(r.status));
      writeLog(LOG_HTTP, kFn, "ContentLength=[%u].", static_cast<unsigned>(r.contentLength < 0 ? 0 : r.contentLength));
      return true;
    };
    request.onHeaders = announce;
    request.bodyWriter = [&](const char* data, std::size_t size) -> int {
      for (std::size_t done = 0; done < size;) {
        if (mAbortFlag.load(std::memory_order_relaxed)) {
          writeLog(LOG_HTTP, kFn, "Aborted.");
          abortLogged = true;
          return kResultAborted;
        }
        std::size_t piece = std::min(kDownloadReadSize, size - done);
        response.append(data + done, piece);
        done += piece;
      }
      return 0;
    };
    writeLog(LOG_HTTP, kFn, "Call SendRequest().");
    http::Response answer;
    result = mSession->perform(request, answer);
    if (!announced && answer.status != 0 && result != kResultNoAnswer && result != kResultAborted) announce(answer);
    if (result == kResultAborted && !abortLogged) writeLog(LOG_HTTP, kFn, "Aborted.");
    if (result == kResultNoAnswer) writeLog(LOG_HTTP, kFn, "No answer: %s.", answer.errorText.c_str());
  } catch (const std::exception& e) {
    writeLog(LOG_TRANSFER, kFn, "Other Exception. %s", e.what());
    result = afterException(result);
  } catch (...) {
    writeLog(LOG_TRANSFER, kFn, "Other Exception.");
    result = afterException(result);
  }
  return result;
}

}  // namespace tarnhold
