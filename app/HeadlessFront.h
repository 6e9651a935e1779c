#pragma once
// The front of the application when it runs without windows: it carries the
// main frame's private messages (posted by workers, the drive and the store
// from any thread) to the main thread, where CSkyloomApp handles them by
// writing the frame's texts to standard error and the log.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "common/FrameMessages.h"

namespace tarnhold {

struct FrameMessage {
  unsigned message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
};

class CHeadlessFront : public IFrameMessageSink {
 public:
  CHeadlessFront();
  ~CHeadlessFront() override;
  CHeadlessFront(const CHeadlessFront&) = delete;
  CHeadlessFront& operator=(const CHeadlessFront&) = delete;

  // Any thread; never blocks beyond a short queue lock.
  void postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) override;
  // Readable while messages are queued (an eventfd), for the main loop's poll.
  int waitFd() const { return eventFd_; }
  std::optional<FrameMessage> take();

  // The balloon text of a worker error (message 32868) of this kind.
  static const char* workerErrorText(std::int64_t kind);

 private:
  // Guards queue_; innermost apart from the logger.
  std::mutex lock_;
  std::deque<FrameMessage> queue_;
  int eventFd_ = -1;
};

}  // namespace tarnhold
