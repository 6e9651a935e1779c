/*
 * Pairs a locked queue with an eventfd: any thread posts, and the main loop polls the descriptor
 * and calls take until it returns nothing.
 */
#include "app/HeadlessFront.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnhold {

CHeadlessFront::CHeadlessFront() : eventFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CHeadlessFront::~CHeadlessFront() {
  if (eventFd_ >= 0) close(eventFd_);
}

void CHeadlessFront::postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back({message, wParam, lParam});
  }
  // Signalled after the push: the other way round, take could clear the signal before the message
  // is queued, and the loop would sleep on it.
  std::uint64_t one = 1;
  if (eventFd_ >= 0) {
    ssize_t n = write(eventFd_, &one, sizeof one);
    (void)n;  // a full counter still wakes the loop
  }
}

std::optional<FrameMessage> CHeadlessFront::take() {
  std::lock_guard<std::mutex> g(lock_);
  if (queue_.empty()) {
    // Cleared under the lock and only with an empty queue, so a caller that stops early is woken
    // again for the rest.
    std::uint64_t v;
    if (eventFd_ >= 0) {
      ssize_t n = read(eventFd_, &v, sizeof v);
      (void)n;
    }
    return std::nullopt;
  }
  FrameMessage m = queue_.front();
  queue_.pop_front();
  return m;
}

const char* CHeadlessFront::workerErrorText(std::int64_t kind) {
  switch (kind) {
    case 0: return "Authentication Failure, Please check your Tarnhold node configuration.";
    case 1: return "Your disk overflowed. Please delete file history or delete file completely.";
    case 2: return "Your operation of file delete was failure.";
    case 3: return "Your operation of file move was failure.";
    case 4: return "There are not enough disk space to continue processing.";
    default: return "このMessageが出たら開発者を呼んで";
  }
}

}  // namespace tarnhold
