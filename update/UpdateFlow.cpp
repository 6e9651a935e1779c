/*
 * Runs a self-update on the calling thread, from the version check through the user's consent and
 * the download to the start of the installer. Each step is a call on the updater, and the first
 * that does not succeed ends the run with its own outcome; the prompt carries all questions and
 * messages.
 */
#include "update/UpdateFlow.h"

#include "common/Log.h"
#include "update/UpdateMessages.h"

namespace tarnhold {

UpdateRun runUpdate(CSLUpdater& updater, UpdateMode mode, IUpdatePrompt& prompt) {
  const char* fn = "CDlgUpdater::DoCheckNewVersion";
  UpdateRun run;
  bool manual = mode == UpdateMode::Manual;
  if (manual) {
    prompt.status(update_text::kChecking);
    updater.setProgress(prompt.progress());
  } else {
    // Clears a progress object that an earlier run may have set, so an automatic check stays
    // silent.
    updater.setProgress(nullptr);
  }
  run.checkResult = updater.CheckNewerVersion();
  writeLog(LOG_UPDATE, fn, "CSLUpdater::CheckNewerVersion() returned %d", run.checkResult);
  if (run.checkResult != CSLUpdater::kUpdateAvailable) {
    if (manual) prompt.inform(update_text::forCheckResult(run.checkResult));
    // The outcome is still NoUpdate here, also after a failed check; checkResult tells them apart.
    return run;
  }
  // Said before any question: a Yes could only end in a refused download.
  if (!updater.canVerify()) {
    writeLog(LOG_UPDATE, "CDlgUpdater::OnCheckFinish", "%s", "no PublicKey: the update cannot be verified.");
    run.outcome = UpdateOutcome::Unverifiable;
    prompt.inform(update_text::kCannotVerify);
    return run;
  }
  // newProfile() is used without a null check, which relies on kUpdateAvailable meaning that a
  // profile was loaded.
  if (!prompt.askYesNo(updater.newProfile()->message())) {
    writeLog(LOG_UPDATE, "CDlgUpdater::OnCheckFinish", "%s", "update not confirmed!");
    run.outcome = UpdateOutcome::Declined;
    return run;
  }
  prompt.status(update_text::kDownloading);
  // Set again for automatic mode, where the check ran without progress; the user has now agreed
  // and may see it.
  updater.setProgress(prompt.progress());
  bool downloaded = updater.DownloadNewerVersion();
  writeLog(LOG_UPDATE, "CDlgUpdater::DoDownloadNewVersion", "%s",
           downloaded ? "CSLUpdater::DownloadNewerVersion() finished!"
                      : "CSLUpdater::DownloadNewerVersion() failed or cancelled!");
  if (!downloaded) {
    // A refusal is asked about first, since the file did arrive and the download messages would
    // mislead.
    if (updater.installerRefused()) {
      run.outcome = UpdateOutcome::Refused;
      prompt.inform(std::string(update_text::kRefused) + describe(updater.verdict()) + ".");
    } else {
      run.outcome = UpdateOutcome::DownloadFailed;
      prompt.inform(updater.localError().empty() ? std::string(update_text::kDownloadFailed)
                                                 : update_text::kCannotSave + updater.localError() + ".");
    }
    return run;
  }
  if (!updater.InstallNewerVersion()) {
    run.outcome = UpdateOutcome::LaunchFailed;
    prompt.inform(update_text::kLaunchFailed);
    return run;
  }
  writeLog(LOG_UPDATE, "CDlgUpdater::OnDownloadStart", "%s", "CDlgUpdater::DoModal() update process started. exiting...");
  run.outcome = UpdateOutcome::InstallerStarted;
  return run;
}

}  // namespace tarnhold
