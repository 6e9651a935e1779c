#pragma once
// The windows of the application, seen from the application object. On a
// desktop the Qt front (app/gui) implements this; without one the
// application runs headless and none is installed. The interface keeps Qt
// out of the application object: it hands the front its main loop, the
// frame messages that need windows and the message boxes.
#include <cstdint>
#include <string>

namespace tarnhold {

class CSkyloomApp;

class IWindowFront {
 public:
  virtual ~IWindowFront() = default;
  // Start-up has come to the hidden first frame (after the hand-over to a
  // running instance and the log-on wait): the front makes it, with the
  // tray icon.
  virtual void createMainFrame() = 0;
  // Runs the user-interface loop until the application quits. The front
  // watches app.waitFds() and calls app.pumpOnce(0) when one is readable;
  // a false result ends the loop.
  virtual void runLoop(CSkyloomApp& app) = 0;
  // A private message of the main frame, on the main thread. The front
  // handles it later from its own loop (it may open modal windows), so this
  // only queues it.
  virtual void postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) = 0;
  // A message box with the caption "Tarnhold@Disk", modal.
  virtual void messageBox(const std::string& text) = 0;
  // Shutdown, before the drives are unmounted: the tray icon goes.
  virtual void removeTrayIcon() = 0;
  // Start-up ended without windows being needed any more.
  virtual void quit() = 0;
  // The update check with its window (automatic: silent until a newer
  // version is found). False when the front has no update window, and the
  // application runs the desktop-less check instead.
  virtual bool startUpdateCheck(bool manual) {
    (void)manual;
    return false;
  }
};

}  // namespace tarnhold
