#pragma once
// What the WebDAV workers need from the transport, as one interface per
// worker: the WebDAV requests and the ranged transfer object of that worker.
// The program uses LiveTransport (the real WebDAV calls and CDownloadObject
// over libcurl); a unit test of one worker may pass its own.
// Texts are UTF-8; URLs absolute and percent-encoded.
#include <cstdint>
#include <memory>
#include <string>

namespace tarnhold {

// Progress of a transfer; the workers implement it (CWebDAVCom).
class ITransferProgress {
 public:
  virtual ~ITransferProgress() = default;
  virtual void setDoneSize(std::int64_t id, std::uint64_t doneSize, std::uint64_t chunkOffset,
                           std::uint64_t totalSize) = 0;
  virtual void setRealFileId(std::int64_t id, const std::string& realFileId) = 0;
};

struct DavCredentials {
  std::string accountName;
  std::string password;
  std::string oemId;
  std::string operationSource;
};

class ISyncTransport {
 public:
  virtual ~ISyncTransport() = default;

  virtual void setAccount(const DavCredentials& credentials) = 0;

  // Status, negative when no answer came.
  virtual int propfind(const std::string& url, const std::string& fileId, std::string& responseText) = 0;
  virtual int mkcol(const std::string& url, const std::string& parentFolderId, std::string& fileId,
                    std::string& updateCounter, std::string& exchangeName) = 0;
  virtual int remove(const std::string& url, const std::string& fileId, std::string& updateCounter) = 0;
  // isFolder comes from the record: it decides the request's depth.
  virtual int move(const std::string& sourceUrl, const std::string& destinationUrl, const std::string& fileId,
                   const std::string& destinationFolderId, bool isFolder, std::string& exchangeName) = 0;

  // Status of the last range, 1001 local file error, 1005 aborted, above
  // 1000 no answer.
  virtual int download(const std::string& url, const std::string& localPath, std::uint64_t totalSize,
                       const std::string& fileId, std::uint64_t startOffset, ITransferProgress* progress,
                       std::int64_t id, const std::string& realFileId) = 0;
  virtual int upload(const std::string& url, const std::string& localPath, const std::string& fileId,
                     std::string& outFileId, std::string& outUpdateCounter, std::string& outExchangeName,
                     std::uint64_t startOffset, ITransferProgress* progress, std::int64_t id,
                     const std::string& parentFolderId, std::string& realFileId) = 0;
  // The next uploads name the file's update counter as this computer last
  // had it (empty: none); a write over a newer content of another computer
  // is then refused with 412.
  virtual void setBaseUpdateCounter(const std::string&) {}
  virtual int postFileControllerAPI(const std::string& target, const std::string& parameter,
                                    std::string& response) = 0;

  // Any thread: stop the running transfer after the block in hand.
  virtual void abort() = 0;
};

}  // namespace tarnhold
