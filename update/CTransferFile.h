#pragma once
// CTransferFile: one HTTP download of an update profile or installer to a
// local file, with progress.
//
// Unlike a loop that stops at the first short read, a download counts as
// whole only when the server's answer ended normally and, when it announced a
// Content-Length, exactly that many bytes arrived; a cut answer is a failure
// and its partial file is removed.
//
// Every download is bounded: an answer longer than the caller's limit is cut
// as soon as it passes it (announced or while it arrives), and the whole
// download must be over within the caller's deadline, so that a server that
// answers without end, or drips a byte every few seconds, never keeps the
// check running.
#include <atomic>
#include <cstdint>
#include <string>

namespace tarnhold {

// Receives the progress of a download; called on the downloading thread.
class IDownloadProgress {
 public:
  virtual ~IDownloadProgress() = default;
  // The expected size (-1 when the server gave none), once before the body.
  virtual void setRange(std::int64_t total) = 0;
  virtual void setPos(std::int64_t done) = 0;
};

// The bounds of one download; 0 is no bound.
struct TransferLimits {
  std::uint64_t maxBytes = 0;
  long deadlineMs = 0;
};

class CTransferFile {
 public:
  static constexpr int kOk = 200;
  static constexpr int kBadUrlOrStatus = 401;
  static constexpr int kCannotOpenDestination = 402;
  static constexpr int kNotFound = 404;
  // The answer ended before it was whole (cut connection, short body,
  // time-out) or the download was cancelled.
  static constexpr int kIncomplete = 408;
  // The answer is longer than TransferLimits::maxBytes.
  static constexpr int kTooLarge = 413;

  static constexpr const char* kAgent = "Tarnhold@Disk File Transfer";
  static constexpr long kTimeoutMs = 5000;

  // abortFlag (may be null): a non-zero value cancels a running download.
  explicit CTransferFile(const std::atomic<int>* abortFlag = nullptr) : mAbortFlag(abortFlag) {}

  // sha256Hex (may be null): the SHA-256 of what was written, as lower-case
  // hex, taken while the body arrived (filled on kOk).
  int GetFile(const std::string& destination, const std::string& url, IDownloadProgress* progress,
              const TransferLimits& limits = {}, std::string* sha256Hex = nullptr);

  // After kCannotOpenDestination: the destination and the system's reason
  // ("/path: File name too long").
  const std::string& localError() const { return mLocalError; }

  // The speed text of the log ("%.2f Kb/s" ...).
  static std::string formatSpeed(double bitsPerSecond);

 private:
  const std::atomic<int>* mAbortFlag;
  std::string mLocalError;
};

}  // namespace tarnhold
