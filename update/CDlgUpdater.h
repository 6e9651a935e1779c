#pragma once
// CDlgUpdater: the window of the self-update ("Tarnhold@Disk", the text
// "Connecting..." and a progress bar). It runs the check and the download on
// two worker threads of its own, which report back to the window's thread by
// queued calls only.
//
// Automatic mode (the check at the end of start-up) stays hidden and silent
// until a newer version is found; manual mode ("Check for &Updates") shows
// the window from the start and reports every outcome. A newer version is
// downloaded only after the user said Yes, started only after its signature
// proved it, and then updateStarted() tells the application to end.
//
// The one entry point is start(); a start while a check or download runs is
// ignored. Everything here runs on the window's thread except the bodies of
// the two workers.
#include <QDialog>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "update/CSLUpdater.h"
#include "update/UpdateFlow.h"

class QLabel;
class QProgressBar;

namespace tarnhold {

class CDlgUpdater : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTextId = 1041;
  static constexpr int kProgressId = 1040;
  static constexpr int kRetryMs = 1000;  // a postponed question is asked again after this

  // iniPath: the program's configuration (paths::iniPath() when empty).
  CDlgUpdater(UpdateMode mode, QWidget* parent, const std::string& iniPath = {});
  ~CDlgUpdater() override;

  // Starts a check; false when one is running (the request is ignored).
  bool start();
  bool busy() const { return mBusy; }
  UpdateMode mode() const { return mMode; }
  QLabel* textControl() const { return mText; }
  QProgressBar* progressControl() const { return mProgress; }

 signals:
  // The installer has been started: the application ends now.
  void updateStarted();
  // The run is over (any outcome); busy() is false again.
  void idle(int checkResult, int outcome);

 protected:
  // The questions and messages of the run; message boxes by default.
  virtual bool askYesNo(const QString& question);
  virtual void showMessage(const QString& text, bool error);
  // Closing the window cancels a running download.
  void reject() override;

 private slots:
  void OnCheckFinish(int result);
  void OnDownloadFinish(bool ok);

 private:
  class Progress;
  void DoCheckNewVersion();
  void DoDownloadNewVersion();
  void finish(UpdateOutcome outcome);
  bool otherWindowActive() const;
  void joinWorkers();
  void prepareForDownload();

  UpdateMode mMode;
  CSLUpdater mUpdater;
  std::unique_ptr<Progress> mProgressSink;
  QLabel* mText = nullptr;
  QProgressBar* mProgress = nullptr;
  bool mBusy = false;
  int mCheckResult = 0;
  std::thread mCheckThread;
  std::thread mDownloadThread;
};

}  // namespace tarnhold
