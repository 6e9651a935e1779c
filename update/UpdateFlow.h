#pragma once
// The self-update from the check to the start of the installer, as one
// synchronous run for callers without windows (tarnholdctl, the desktop-less
// application). The window form, CDlgUpdater, runs the same CSLUpdater steps
// on its two threads and shows the same texts.
//
// Automatic mode says nothing until a newer version is found; manual mode
// reports every outcome.
#include <string>

#include "update/CSLUpdater.h"

namespace tarnhold {

enum class UpdateMode { Automatic, Manual };

// What the run shows and asks; message boxes of a desktop-less run.
class IUpdatePrompt {
 public:
  virtual ~IUpdatePrompt() = default;
  virtual bool askYesNo(const std::wstring& question) = 0;
  virtual void inform(const std::string& text) = 0;
  virtual void status(const std::string& text) = 0;  // the dialog's static text
  // Progress of the running download.
  virtual IDownloadProgress* progress() = 0;
};

enum class UpdateOutcome {
  NoUpdate,          // up to date, or the check failed (see checkResult)
  Unverifiable,      // a newer version was found, but no key could prove it
  Declined,          // a newer version was found and the user said No
  DownloadFailed,    // the installer was not downloaded whole
  Refused,           // the installer failed its signature check and was deleted
  LaunchFailed,      // the installer command could not be started
  InstallerStarted,  // the program should end now
};

struct UpdateRun {
  int checkResult = 0;
  UpdateOutcome outcome = UpdateOutcome::NoUpdate;
};

UpdateRun runUpdate(CSLUpdater& updater, UpdateMode mode, IUpdatePrompt& prompt);

}  // namespace tarnhold
