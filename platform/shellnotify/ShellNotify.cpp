/*
 * Takes change notices from any thread and passes each one on in a fixed order: log, in-memory
 * record, the handler of the drive letter, then the listeners in other processes. Both notify
 * functions only build a ShellNotice and meet in deliver. Handlers and record share one mutex,
 * which is released before any handler or broadcast runs.
 */
#include "platform/shellnotify/ShellNotify.h"

#include <cwctype>
#include <deque>
#include <map>
#include <mutex>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/shellnotify/ShellNoticeChannel.h"

namespace tarnhold {
namespace {

// Guards gHandlers and gRecent. Taken inside store and drive calls; nothing
// else is taken while it is held except the logger's lock.
std::mutex gMutex;
// Keyed by upper-case letter; both the lookup and the installation convert, so "k:" and "K:" reach
// the same handler.
std::map<wchar_t, ShellNotifyHandler> gHandlers;
std::deque<ShellNotice> gRecent;
constexpr size_t kRecentMax = 4096;

}  // namespace

const char* shellEventName(ShellEvent event) {
  switch (event) {
    case ShellEvent::Create: return "SHCNE_CREATE";
    case ShellEvent::MkDir: return "SHCNE_MKDIR";
    case ShellEvent::Delete: return "SHCNE_DELETE";
    case ShellEvent::RmDir: return "SHCNE_RMDIR";
    case ShellEvent::RenameItem: return "SHCNE_RENAMEITEM";
    case ShellEvent::RenameFolder: return "SHCNE_RENAMEFOLDER";
    case ShellEvent::UpdateItem: return "SHCNE_UPDATEITEM";
    case ShellEvent::UpdateDir: return "SHCNE_UPDATEDIR";
  }
  return "SHCNE_UNKNOWN";
}

namespace {

void deliver(const ShellNotice& notice) {
  writeLog(LOG_DRIVE, "ShellNotify::shellNotify", "%s %s %s%s", shellEventName(notice.event),
           toUtf8(notice.path).c_str(), toUtf8(notice.path2).c_str(), notice.stateOnly ? " (state)" : "");
  const std::wstring& drivePath = notice.path;
  // A copy, so the handler stays callable even if another thread removes it from the map after the
  // lock is released. Such a call can thus still run shortly after its removal.
  ShellNotifyHandler handler;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecent.push_back(notice);
    // One notice is added per call, so dropping one is enough to stay at the limit.
    if (gRecent.size() > kRecentMax) gRecent.pop_front();
    if (!drivePath.empty()) {
      auto it = gHandlers.find(static_cast<wchar_t>(std::towupper(drivePath[0])));
      if (it != gHandlers.end()) handler = it->second;
    }
  }
  // Called outside the lock so a handler may take its own locks freely.
  if (handler) handler(notice);
  broadcastShellNotice(notice);
}

}  // namespace

void shellNotify(ShellEvent event, const std::wstring& drivePath, const std::wstring& drivePath2) {
  deliver(ShellNotice{event, drivePath, drivePath2});
}

// Sets the flag by hand because shellNotify has no parameter for it; the handler sees stateOnly
// and can keep its caches.
void shellNotifyStateChanged(const std::wstring& drivePath) {
  ShellNotice notice{ShellEvent::UpdateItem, drivePath, L""};
  notice.stateOnly = true;
  deliver(notice);
}

void setShellNotifyHandler(wchar_t letter, ShellNotifyHandler handler) {
  std::lock_guard<std::mutex> lock(gMutex);
  letter = static_cast<wchar_t>(std::towupper(letter));
  if (handler) gHandlers[letter] = std::move(handler);
  else gHandlers.erase(letter);
}

std::vector<ShellNotice> recentShellNotices() {
  std::lock_guard<std::mutex> lock(gMutex);
  // Returns a copy made under the lock, so the caller can read it while new notices arrive.
  return {gRecent.begin(), gRecent.end()};
}

void clearRecentShellNotices() {
  std::lock_guard<std::mutex> lock(gMutex);
  gRecent.clear();
}

}  // namespace tarnhold
