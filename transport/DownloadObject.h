#pragma once
// CDownloadObject moves file contents between a local file and the service in
// ranges of CHUNK_SIZE, so that an interrupted transfer resumes at the last
// range the server accepted, and sends the POST requests of the web APIs.
//
// One object per owner (a worker, a dialog); one call at a time on it. Only
// the abort flag is touched from other threads: abort() (or raising
// mAbortFlag and calling wake()) stops the running call after the block in
// hand. The flag is cleared at the start of each call, so an abort raised
// between calls has no effect.
//
// The object keeps its connection to the server from one call to the next
// (one HTTP session for its whole life): a worker sending file after file
// pays for one connection, not one per file. A call that was stopped or
// failed half-way leaves no connection behind to be reused.
//
// A download has several ranges in flight at once ([NetworkInfo]
// DownloadStreams, default 16), each stream on a kept connection of its own:
// the first range first (its answer names the entity tag), then, as soon as
// its headers are in, the others on the streams, each with that tag as
// If-Range, written at their offsets.
// setDoneSize still reports only the contiguous part done, in order, so a
// resume and a read waiting for its bytes keep their meaning; a range
// fetched past a gap is fetched again when the call stops before the gap is
// filled. Progress is reported on the calling thread.
//
// Results: 200-299 the status of the last request (success); another HTTP
// status: the one that ended the transfer; kResultLocalFileError (1001): the
// local file could not be opened, positioned, read or written;
// kResultAborted (1005); kResultNoAnswer (1100): a request could not be sent
// or got no complete answer (a temporary failure for the workers).
//
// Texts are UTF-8. URLs are absolute and already percent-encoded. An empty
// id means that the id is not known.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnhold {

namespace http {
class HttpSession;
}

// Progress of a transfer, called on the transfer's thread.
class CProgressFunctionInterface {
 public:
  virtual ~CProgressFunctionInterface() = default;
  // After each range the server accepted: doneSize = chunkOffset + the
  // range's length; totalSize = the whole file's length.
  virtual void setDoneSize(std::int64_t id, std::uint64_t doneSize, std::uint64_t chunkOffset,
                           std::uint64_t totalSize) = 0;
  // Once during an upload that started without a real file id, as soon as
  // the server has named the stored content.
  virtual void setRealFileId(std::int64_t id, const std::string& realFileId) = 0;
};

class CDownloadObject {
 public:
  static constexpr std::uint64_t CHUNK_SIZE = 0x80000;  // 524,288 bytes
  // Blocks of a web API answer between two looks at the abort flag. (A
  // download writes each block the HTTP client hands over, up to 512 KB,
  // looking at the flag before each.)
  static constexpr std::size_t kDownloadReadSize = 8192;
  // One read from the local file while uploading: what the HTTP client's
  // upload buffer holds, so that a range costs one read.
  static constexpr std::size_t kUploadReadSize = 512 * 1024;
  static constexpr std::size_t kMaxEntityTagLength = 31;    // a longer ETag is not kept
  static constexpr std::size_t kHeaderBlockSize = 8192;     // a longer block is not handed out
  static constexpr long kTransferTimeoutMs = 10000;         // Download, Upload: each of the four
  static constexpr long kWebApiTimeoutMs = 180000;          // PostFileControllerAPI
  static constexpr const char* kAgent = "Tarnhold@Disk Client";

  CDownloadObject();
  virtual ~CDownloadObject();
  CDownloadObject(const CDownloadObject&) = delete;
  CDownloadObject& operator=(const CDownloadObject&) = delete;

  void SetAccount(const std::string& oemId, const std::string& accountName, const std::string& password,
                  const std::string& operationSource);

  // Ranged GET of totalSize bytes into localPath, from startOffset (a
  // boundary a previous setDoneSize reported) on. The zovoda headers are
  // sent only when fileId is not empty. rawHeaders (may be null) receives
  // the header block of the last accepted range. A total size of 0 creates
  // an empty local file without a request and returns 200.
  int Download(const std::string& url, const std::string& localPath, std::uint64_t totalSize,
               const std::string& fileId, std::uint64_t startOffset, CProgressFunctionInterface* progress,
               std::int64_t id, const std::string& realFileId, std::string* rawHeaders = nullptr);

  // Ranged PUT of localPath from startOffset on. The answers' zovoda headers
  // fill outFileId, outUpdateCounter, outExchangeName (decoded) and
  // realFileId; when realFileId is empty on entry, the first answer naming
  // it is reported through setRealFileId and it is sent with every later
  // range. An empty file is one PUT with "Content-Length: 0".
  int Upload(const std::string& url, const std::string& localPath, const std::string& fileId,
             std::string& outFileId, std::string& outUpdateCounter, std::string& outExchangeName,
             std::uint64_t startOffset, CProgressFunctionInterface* progress, std::int64_t id,
             const std::string& parentFolderId, std::string& realFileId);

  // POST to the percent-encoded target followed by the parameter as given
  // (callers encode the values inside it). No body; the response body is
  // delivered whatever the status.
  int PostFileControllerAPI(const std::string& target, const std::string& parameter, std::string& response);

  // Any thread: raise the abort flag and wake the running call.
  void abort();
  void wake();

  // Not 0: stop the running call. Public so that an owner may raise it
  // directly (then call wake() for an immediate stop of a waiting request;
  // without it the call notices within a tenth of a second).
  std::atomic<int> mAbortFlag{0};

  // For measurements only: bytes per read from the local file while
  // uploading (kUploadReadSize unless changed).
  void setUploadReadSizeForMeasurement(std::size_t size) { mUploadReadSize = size ? size : kUploadReadSize; }
  // Send a file in one PUT without Content-Range, from its start: a plain
  // WebDAV server does not take ranged PUTs (HTTP gives PUT no ranges).
  void setWholeFilePut(bool whole) { mWholeFilePut = whole; }
  // The next uploads name the file's update counter as this computer last
  // had it (empty: none), so that the service can refuse a write over a
  // content it never saw.
  void setBaseUpdateCounter(const std::string& counter) { mBaseUpdateCounter = counter; }
  // Ranges of a download in flight at once; 0 (the default) follows the
  // [NetworkInfo] DownloadStreams setting.
  void setDownloadStreams(unsigned streams) { mDownloadStreams = streams; }

 private:
  std::string mOemId;
  std::string mAccountName;
  std::string mPassword;
  std::string mOperationSource;
  std::size_t mUploadReadSize = kUploadReadSize;
  bool mWholeFilePut = false;
  std::string mBaseUpdateCounter;

  unsigned mDownloadStreams = 0;

  // The ranges after the first on `streams` sessions at once; see the
  // class comment. Returns the result as Download does.
  int downloadInParallel(const std::string& url, int fd, std::uint64_t totalSize, std::uint64_t firstChunk,
                         std::uint64_t chunkCount, unsigned streams, const std::string& fileId,
                         const std::string& realFileId, CProgressFunctionInterface* progress, std::int64_t id,
                         std::string* rawHeaders);
  // The session of stream i (0 is mSession); made on first use.
  http::HttpSession& streamSession(unsigned i);

  // Lives as long as the object: wake() from another thread always finds it.
  std::unique_ptr<http::HttpSession> mSession;
  // The other streams' sessions, kept (and their connections) from one
  // download to the next; made by the transfer's thread, woken by any.
  std::mutex mStreamsLock;
  std::vector<std::unique_ptr<http::HttpSession>> mStreamSessions;  // guarded by mStreamsLock
};

// PostFileControllerAPI's request URL: the target percent-encoded the way
// UrlEncode does it, except that the scheme and authority are kept as they
// are and escapes already present ("%" and two hex digits) are not encoded
// again, followed by the parameter.
std::string fileControllerRequestUrl(const std::string& target, const std::string& parameter);

}  // namespace tarnhold
