#pragma once
// Messages to the first main frame. Workers, the drive and the store never
// touch windows: they post one of the frame's private messages (see Msg in
// common/Types.h) through this one interface. The application installs the
// front that carries them (the headless front logs them; the windowed front
// queues them to the user-interface thread).
#include <cstdint>

namespace tarnhold {

class IFrameMessageSink {
 public:
  virtual ~IFrameMessageSink() = default;
  // Called from any thread; must not block.
  virtual void postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) = 0;
};

// The installed front, or null. Installed once at start-up, before any worker
// runs, and cleared after every worker has stopped.
void setFrameMessageSink(IFrameMessageSink* sink);
// Posts to the installed front; a message without a front is dropped.
void postToMainFrame(unsigned message, std::uint64_t wParam, std::int64_t lParam);

}  // namespace tarnhold
