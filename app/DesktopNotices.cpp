#include "app/DesktopNotices.h"

#include <deque>
#include <mutex>

#include "common/FrameMessages.h"

namespace tarnhold {
namespace {

// A failing drive is retried a few times at most; more than this many
// unread texts means nobody reads them (no desktop).
constexpr std::size_t kKept = 16;

std::mutex gMutex;                // guards gTexts; nothing is called while held
std::deque<std::string> gTexts;

}  // namespace

void postDesktopNotice(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gTexts.push_back(text);
    while (gTexts.size() > kKept) gTexts.pop_front();
  }
  postToMainFrame(kMsgDriveNotice, 0, 0);
}

std::vector<std::string> takeDesktopNotices() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> out(gTexts.begin(), gTexts.end());
  gTexts.clear();
  return out;
}

}  // namespace tarnhold
