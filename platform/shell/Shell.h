#pragma once
// The shell's "open" verb and the question whether a desktop is there.
#include <string>
#include <vector>

namespace tarnhold::shell {

// True when a graphical session is reachable (DISPLAY or WAYLAND_DISPLAY set)
// and TARNHOLD_HEADLESS is not "1".
bool hasDesktop();
// True when the program must run without windows: TARNHOLD_HEADLESS=1 or no
// desktop.
bool isHeadless();

// True when the display named by WAYLAND_DISPLAY or DISPLAY accepts a
// connection (a local X display: its socket under /tmp/.X11-unix; a display
// on another host is taken as reachable). Otherwise false, with the reason.
bool displayReachable(std::string* why = nullptr);
// Opens a folder, file or address with the desktop's default handler
// (xdg-open, started directly, never through a shell, and not waited for).
// False when there is no desktop or xdg-open could not be started.
bool openWithDesktop(const std::string& target);

// Starts a program (argv[0], looked up in PATH) with these arguments in a
// session of its own, without a shell, and does not wait for it. False when
// it could not be started.
bool startDetached(const std::vector<std::string>& argv);

// Runs a program (argv[0], looked up in PATH) without a shell and waits for
// it. Its exit code, 128 + the signal that ended it, or -1 when it could not
// be started.
int runAndWait(const std::vector<std::string>& argv);

}  // namespace tarnhold::shell
