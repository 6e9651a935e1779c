#pragma once
// Change notices for the file manager and the drive's kernel caches.
//
// The store, the drive and the workers call shellNotify with a drive path
// ("K:\docs\a.txt") whenever they change something that a program may have
// cached. The drive layer installs a handler that turns the notice into FUSE
// cache invalidations (so a server change never shows stale for longer than
// the attribute time-out); every notice also goes to the file-manager
// extensions that listen (ShellNoticeChannel.h). Without a handler or a
// listener the notice is only logged and recorded (tests read the record).
#include <functional>
#include <string>
#include <vector>

namespace tarnhold {

enum class ShellEvent {
  Create,      // a file appeared
  MkDir,       // a folder appeared
  Delete,      // a file went away
  RmDir,       // a folder went away
  RenameItem,  // path -> path2 (file)
  RenameFolder,
  UpdateItem,  // content, attributes or overlay state of one item changed
  UpdateDir,   // the listing of a folder changed
};

const char* shellEventName(ShellEvent event);

struct ShellNotice {
  ShellEvent event;
  std::wstring path;   // drive path
  std::wstring path2;  // new drive path of a rename, else empty
  // Only the item's sync state changed (a transfer ended): the file manager
  // redraws its emblem, while the drive's kernel caches, which hold the
  // same content and attributes as before, are kept.
  bool stateOnly = false;
};

using ShellNotifyHandler = std::function<void(const ShellNotice&)>;

// Called from any thread; never blocks on the network. The handler must not
// call back into the store.
void shellNotify(ShellEvent event, const std::wstring& drivePath, const std::wstring& drivePath2 = L"");
// An UpdateItem notice that only the item's sync state changed (stateOnly).
void shellNotifyStateChanged(const std::wstring& drivePath);

// Installs the handler for one drive letter ('H'..'Z'); an empty handler
// removes it. Thread-safe.
void setShellNotifyHandler(wchar_t letter, ShellNotifyHandler handler);

// The most recent notices (at most 4096), oldest first; for tests and diagnostics.
std::vector<ShellNotice> recentShellNotices();
void clearRecentShellNotices();

}  // namespace tarnhold
