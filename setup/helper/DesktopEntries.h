#pragma once
// The per-user entries of the setup helper: the autostart entry
// (~/.config/autostart, the client started with "/startup") and the desktop
// shortcut. Each file carries the marker key below, so that removal deletes
// only what the helper made. Paths follow the environment of the calling
// process (HOME, XDG_CONFIG_HOME, the user's desktop folder).
#include <string>

namespace tarnhold::setup {

inline constexpr const char* kMarkerKey = "X-Tarnhold-Setup";

std::string autostartEntryPath();
std::string desktopShortcutPath();

// The text of an entry that starts the client program with args (may be
// empty).
std::string desktopEntryText(const std::string& clientProgram, const std::string& args, const std::string& comment);

// Creates (or overwrites) both entries; false when one could not be written.
bool createUserEntries(const std::string& clientProgram);
// Deletes both entries when they are the helper's; a file without the marker
// is the user's own and stays.
void removeUserEntries();

}  // namespace tarnhold::setup
