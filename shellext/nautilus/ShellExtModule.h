#pragma once
// The state the Nautilus module keeps while it is loaded: where the client
// is, the read-only database connection, the lookup and menu models on top
// of it, and the listener for the client's change notices. Used only from
// the file manager's main thread (the providers and the notice source all
// run there).
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/shellnotify/ShellNoticeChannel.h"
#include "shellext/core/CContextMenu.h"
#include "shellext/core/CStateLookup.h"
#include "shellext/core/ShellExtConfig.h"
#include "shellext/core/ShellExtDatabase.h"

namespace tarnhold::shellext {

struct ModuleState {
  explicit ModuleState(ShellExtConfig c)
      : config(std::move(c)), db(config.dbPath, config.lockPath), lookup(db),
        menu(lookup, config, languageFromEnvironment()) {}

  ShellExtConfig config;
  ShellExtDatabase db;
  CStateLookup lookup;
  CContextMenu menu;
  ShellNoticeListener listener;
  unsigned noticeSource = 0;
  // Paths on a drive the file manager asked about: what "everything
  // changed" has to refresh.
  std::unordered_set<std::string> asked;
};

// Null before nautilus_module_initialize and after nautilus_module_shutdown.
ModuleState* moduleState();

// The emblem of an overlay class, as Nautilus names emblems ("emblem-" is
// put in front by the file manager): "tarnhold-synced" and so on.
const char* emblemOfOverlay(int overlayClass);
// The second emblem of a file kept available offline whose content is here.
inline constexpr const char* kKeptOfflineEmblem = "tarnhold-offline";
// A file whose upload the service refused (quota, a refused name).
inline constexpr const char* kRefusedEmblem = "tarnhold-error";

}  // namespace tarnhold::shellext
