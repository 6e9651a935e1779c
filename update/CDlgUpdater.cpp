#include "update/CDlgUpdater.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <cstring>

#include "common/Log.h"
#include "common/TextConv.h"
#include "update/UpdateMessages.h"

namespace tarnhold {
namespace {

// The window's texts in the user's language: each text of UpdateMessages.h
// (and the profile's default question) has an id in the program's tables;
// without a table the English text is shown.
QString uiText(const char* english) {
  struct Entry {
    const char* text;
    const char* id;
  };
  static const Entry kTexts[] = {
      {update_text::kConnecting, "IDS_UPDATE_CONNECTING"},
      {update_text::kChecking, "IDS_UPDATE_CHECKING"},
      {update_text::kDownloading, "IDS_UPDATE_DOWNLOADING"},
      {update_text::kConnectionFailure, "IDS_UPDATE_CONNECTION_FAILURE"},
      {update_text::kInternalError, "IDS_UPDATE_INTERNAL_ERROR"},
      {update_text::kConstitutionError, "IDS_UPDATE_CONSTITUTION_ERROR"},
      {update_text::kUpToDate, "IDS_UPDATE_UP_TO_DATE"},
      {update_text::kLaunchFailed, "IDS_UPDATE_LAUNCH_FAILED"},
      {update_text::kRefused, "IDS_UPDATE_REFUSED"},
      {update_text::kCannotVerify, "IDS_UPDATE_CANNOT_VERIFY"},
      {update_text::kCannotSave, "IDS_UPDATE_CANNOT_SAVE"},
      {update_text::kDownloadFailed, "IDS_UPDATE_DOWNLOAD_FAILED"},
  };
  for (const Entry& e : kTexts) {
    if (std::strcmp(e.text, english) != 0) continue;
    QString t = qtTrId(e.id);
    return t.isEmpty() || t == QLatin1String(e.id) ? QString::fromUtf8(english) : t;
  }
  return QString::fromUtf8(english);
}

// The profile's question; the default one (no ConfiamMessage) from the tables.
QString questionText(const std::wstring& message) {
  if (message != CSLUpdateProfile::kDefaultMessage) return QString::fromStdWString(message);
  QString t = qtTrId("IDS_UPDATE_QUESTION");
  return t == QLatin1String("IDS_UPDATE_QUESTION") ? QString::fromStdWString(message) : t;
}

}  // namespace

// Carries the download's progress from the worker to the bar, by queued calls.
class CDlgUpdater::Progress : public IDownloadProgress {
 public:
  explicit Progress(CDlgUpdater* dlg) : mDlg(dlg) {}
  void setRange(std::int64_t total) override {
    // The bar counts in int: large sizes are shown in KB.
    mShift = total > INT_MAX ? 10 : 0;
    // 3221225472 bytes exceed INT_MAX, so the shift is 10 and the maximum 3145728. An unknown
    // total gives 0, and a range of 0 to 0 makes Qt show a busy bar.
    int max = total > 0 ? static_cast<int>(total >> mShift) : 0;
    QPointer<CDlgUpdater> dlg(mDlg);
    // The dialog is the context object, so the lambda runs in its thread, the one where widgets
    // may be touched.
    QMetaObject::invokeMethod(mDlg, [dlg, max] {
      if (dlg) {
        dlg->mProgress->setRange(0, max);
        dlg->mProgress->setValue(0);
      }
    }, Qt::QueuedConnection);
  }
  void setPos(std::int64_t done) override {
    // Uses the shift chosen by setRange, which must therefore come first. With the shift at 10,
    // 1073741824 bytes done become 1048576.
    int value = static_cast<int>(done >> mShift);
    QPointer<CDlgUpdater> dlg(mDlg);
    QMetaObject::invokeMethod(mDlg, [dlg, value] {
      if (dlg) dlg->mProgress->setValue(value);
    }, Qt::QueuedConnection);
  }

 private:
  CDlgUpdater* mDlg;
  int mShift = 0;
};

CDlgUpdater::CDlgUpdater(UpdateMode mode, QWidget* parent, const std::string& iniPath)
    : QDialog(parent), mMode(mode), mUpdater(iniPath), mProgressSink(std::make_unique<Progress>(this)) {
  setWindowTitle(update_text::kCaption);
  mText = new QLabel(uiText(update_text::kConnecting), this);
  mText->setObjectName(QString::number(kTextId));
  mProgress = new QProgressBar(this);
  mProgress->setObjectName(QString::number(kProgressId));
  mProgress->setRange(0, 0);  // busy until a size is known
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mText);
  layout->addWidget(mProgress);
  setMinimumWidth(380);
}

CDlgUpdater::~CDlgUpdater() {
  // Set before joining, since the join would otherwise wait for a whole check or download. The
  // workers use this object, so they must end before its members go.
  mUpdater.abortFlag() = 1;
  joinWorkers();
}

void CDlgUpdater::joinWorkers() {
  if (mCheckThread.joinable()) mCheckThread.join();
  if (mDownloadThread.joinable()) mDownloadThread.join();
}

bool CDlgUpdater::start() {
  if (mBusy) return false;
  mBusy = true;
  joinWorkers();
  mUpdater.abortFlag() = 0;
  mText->setText(uiText(update_text::kConnecting));
  if (mMode == UpdateMode::Manual) {
    mText->setText(uiText(update_text::kChecking));
    mUpdater.setProgress(mProgressSink.get());
    open();  // window-modal, without a nested event loop
  } else {
    mUpdater.setProgress(nullptr);
  }
  mCheckThread = std::thread([this] { DoCheckNewVersion(); });
  return true;
}

void CDlgUpdater::DoCheckNewVersion() {
  int r = mUpdater.CheckNewerVersion();
  writeLog(LOG_UPDATE, "CDlgUpdater::DoCheckNewVersion", "CSLUpdater::CheckNewerVersion() returned %d", r);
  // The method is looked up by this name at run time, so renaming OnCheckFinish means changing the
  // string too. The result is copied into the queued call, and the worker can end at once.
  QMetaObject::invokeMethod(this, "OnCheckFinish", Qt::QueuedConnection, Q_ARG(int, r));
}

bool CDlgUpdater::otherWindowActive() const {
  QWidget* active = QApplication::activeModalWidget();
  if (!active) active = QApplication::activeWindow();
  return active && active != this && active != parentWidget();
}

void CDlgUpdater::OnCheckFinish(int result) {
  if (mCheckThread.joinable()) mCheckThread.join();
  mCheckResult = result;
  if (mUpdater.abortFlag() != 0) {  // the window was closed while it checked
    finish(UpdateOutcome::NoUpdate);
    return;
  }
  if (result != CSLUpdater::kUpdateAvailable) {
    if (mMode == UpdateMode::Manual) {
      hide();
      showMessage(uiText(update_text::forCheckResult(result)), false);
    }
    finish(UpdateOutcome::NoUpdate);
    return;
  }
  // Automatic mode does not ask over another of the application's windows
  // (an account dialog, say): it asks once that window is gone.
  if (mMode == UpdateMode::Automatic && otherWindowActive()) {
    QTimer::singleShot(kRetryMs, this, [this, result] { OnCheckFinish(result); });
    return;
  }
  hide();
  if (!mUpdater.canVerify()) {
    writeLog(LOG_UPDATE, "CDlgUpdater::OnCheckFinish", "%s", "no PublicKey: the update cannot be verified.");
    showMessage(uiText(update_text::kCannotVerify), false);
    finish(UpdateOutcome::Unverifiable);
    return;
  }
  if (!askYesNo(questionText(mUpdater.newProfile()->message()))) {
    writeLog(LOG_UPDATE, "CDlgUpdater::OnCheckFinish", "%s", "update not confirmed!");
    finish(UpdateOutcome::Declined);
    return;
  }
  prepareForDownload();
  writeLog(LOG_UPDATE, "CDlgUpdater::OnDownloadStart", "%s", "CDlgUpdater::OnDownloadStart");
  mText->setText(uiText(update_text::kDownloading));
  mProgress->setRange(0, 0);
  mUpdater.setProgress(mProgressSink.get());
  open();
  mDownloadThread = std::thread([this] { DoDownloadNewVersion(); });
}

void CDlgUpdater::prepareForDownload() {
  // The program ends once the installer starts: the windows that could hold
  // unsaved input go first. An active dialog is ended (as with its Cancel),
  // every other top-level window but the main window is closed, and the main
  // window owns the progress window from now on.
  QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()); modal && modal != this && modal != main)
    modal->reject();
  QCoreApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == this || w == main || !w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
      continue;
    w->close();
  }
}

void CDlgUpdater::DoDownloadNewVersion() {
  bool ok = mUpdater.DownloadNewerVersion();
  writeLog(LOG_UPDATE, "CDlgUpdater::DoDownloadNewVersion", "%s",
           ok ? "CSLUpdater::DownloadNewerVersion() finished!"
              : "CSLUpdater::DownloadNewerVersion() failed or cancelled!");
  QMetaObject::invokeMethod(this, "OnDownloadFinish", Qt::QueuedConnection, Q_ARG(bool, ok));
}

void CDlgUpdater::OnDownloadFinish(bool ok) {
  if (mDownloadThread.joinable()) mDownloadThread.join();
  hide();
  if (!ok) {
    if (mUpdater.abortFlag() != 0) {
      finish(UpdateOutcome::DownloadFailed);  // the user closed the window
    } else if (mUpdater.installerRefused()) {
      showMessage(uiText(update_text::kRefused) + describe(mUpdater.verdict()) + ".", true);
      finish(UpdateOutcome::Refused);
    } else if (!mUpdater.localError().empty()) {
      showMessage(uiText(update_text::kCannotSave) + QString::fromStdString(mUpdater.localError()) + ".",
                  true);
      finish(UpdateOutcome::DownloadFailed);
    } else {
      showMessage(uiText(update_text::kDownloadFailed), true);
      finish(UpdateOutcome::DownloadFailed);
    }
    return;
  }
  if (!mUpdater.InstallNewerVersion()) {
    showMessage(uiText(update_text::kLaunchFailed), true);
    finish(UpdateOutcome::LaunchFailed);
    return;
  }
  writeLog(LOG_UPDATE, "CDlgUpdater::OnDownloadStart", "%s", "CDlgUpdater::DoModal() returned IDOK!");
  writeLog(LOG_UPDATE, "CDlgUpdater::OnDownloadStart", "%s",
           "CDlgUpdater::DoModal() update process started. exiting...");
  finish(UpdateOutcome::InstallerStarted);
  emit updateStarted();
}

void CDlgUpdater::finish(UpdateOutcome outcome) {
  // Cleared before the signal, so that a directly connected slot may call start() again.
  mBusy = false;
  emit idle(mCheckResult, static_cast<int>(outcome));
}

void CDlgUpdater::reject() {
  // Only asks the worker to stop and does not wait; mBusy stays set until the worker's queued
  // result reaches finish().
  mUpdater.abortFlag() = 1;  // a running download stops; its worker reports back
  QDialog::reject();
}

bool CDlgUpdater::askYesNo(const QString& question) {
  QWidget* owner = mMode == UpdateMode::Automatic && QApplication::activeWindow() ? QApplication::activeWindow()
                                                                                 : parentWidget();
  QMessageBox box(QMessageBox::Information,
                  QApplication::applicationName().isEmpty() ? update_text::kCaption : QApplication::applicationName(),
                  question, QMessageBox::Yes | QMessageBox::No, owner);
  // The server's text, never markup: a link or a styled line in it is shown
  // as the characters it is.
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Yes;
}

// Both boxes return only once the user has closed them, so callers reach finish() after the
// message has been read.
void CDlgUpdater::showMessage(const QString& text, bool error) {
  if (error) QMessageBox::critical(parentWidget(), update_text::kCaption, text);
  else QMessageBox::information(parentWidget(), update_text::kCaption, text);
}

}  // namespace tarnhold
