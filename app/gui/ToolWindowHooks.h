#pragma once
// The tool windows of the main frame that other folders build (recycle bin,
// file history and its limit, disk properties, public links, the updater).
// The main frame routes their messages and commands here and nowhere else;
// a hook that is empty means that window is not part of this build, and
// the request is logged rather than shown by a stand-in window.
#include <functional>

#include "common/Types.h"

namespace tarnhold::gui {

struct ToolWindowHooks {
  std::function<void(FileInfoId)> publicLinkCreate;  // message 32779: a file's or folder's new public link
  std::function<void(bool emptyIt)> recycleBin;      // message 32780: show it (false) or empty it (true)
  std::function<void(FileInfoId)> fileHistory;       // message 32781: a file's history window
  std::function<void(FileInfoId)> historyLimit;      // message 32783: the history-limit dialog
  std::function<void(char)> diskProperties;          // message 32784: the disk property dialog
  std::function<void()> publicLinkManagement;        // commands 32777, 32889
  std::function<void()> checkForUpdates;             // command 32800
  std::function<void()> stopUpdate;                  // "E&XIT Application": a running update stops
};

}  // namespace tarnhold::gui
