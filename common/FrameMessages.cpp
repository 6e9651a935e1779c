/*
 * Forwards messages through one atomic sink pointer, dropping them while it is null.
 */
#include "common/FrameMessages.h"

#include <atomic>

namespace tarnhold {
namespace {
std::atomic<IFrameMessageSink*> gSink{nullptr};
}

void setFrameMessageSink(IFrameMessageSink* sink) { gSink.store(sink); }

void postToMainFrame(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
  // A single load serves both the test and the call, so a concurrent clear cannot null the pointer
  // in between.
  if (IFrameMessageSink* s = gSink.load()) s->postFrameMessage(message, wParam, lParam);
}

}  // namespace tarnhold
