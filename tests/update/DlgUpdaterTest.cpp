// CDlgUpdater on Qt's offscreen platform against the local service: the
// window's texts and progress, the silence of automatic mode, the question
// postponed behind another window, and the busy rule.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include "tests/update/UpdateFixture.h"
#include "update/CDlgUpdater.h"
#include "update/UpdateMessages.h"

using namespace tarnhold;
using namespace tarnhold::testing;

namespace {

// The message boxes replaced by an answer and a record.
class ScriptedDlgUpdater : public CDlgUpdater {
 public:
  using CDlgUpdater::CDlgUpdater;
  // Starts as yes, so a test that leaves it alone accepts the update.
  bool answer = true;
  QStringList questions, messages;
  std::vector<QString> textsWhenAsked;

 protected:
  bool askYesNo(const QString& q) override {
    questions << q;
    return answer;
  }
  void showMessage(const QString& text, bool) override { messages << text; }
};

// Adds a QApplication and a visible main window to the updater's test bed. Each test gets a fresh
// fixture object, so both are built anew for it and are gone before the next one.
class DlgUpdater : public UpdaterFixture {
 protected:
  void SetUp() override {
    // Qt reads the platform name when QApplication is constructed, so it has to be set before app_
    // is made below.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    UpdaterFixture::SetUp();
    // QApplication keeps a reference to argc and uses argv for its whole life, so they are static
    // rather than locals that end with SetUp.
    static int argc = 1;
    static char name[] = "test_update";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
    main_ = std::make_unique<QWidget>();
    main_->show();
  }
  // Widgets must not outlive the QApplication; the main window goes here, before app_ is destroyed
  // with the fixture.
  void TearDown() override { main_.reset(); }
  // Waits for the run's end; the outcome it reported.
  int runToIdle(ScriptedDlgUpdater& dlg) {
    // The spy is connected before start(), so that no signal of the run is missed. The outcome is
    // the signal's second argument; -1 means that the run did not start or did not end within 20
    // seconds.
    QSignalSpy idle(&dlg, &CDlgUpdater::idle);
    if (!dlg.start()) return -1;
    EXPECT_TRUE(idle.wait(20000));
    return idle.isEmpty() ? -1 : idle.takeFirst().at(1).toInt();
  }
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QWidget> main_;
};

TEST_F(DlgUpdater, ManualCheckShowsTheWindowThenTheResult) {
  // Serves the version the local ini already names, 1.2.3, so the check succeeds but finds nothing
  // newer.
  writeProfile("1.2.3", package_, keys_);
  ScriptedDlgUpdater dlg(UpdateMode::Manual, main_.get(), iniPath());
  EXPECT_EQ(dlg.windowTitle(), "Tarnhold@Disk");
  EXPECT_EQ(dlg.textControl()->text(), "Connecting...");
  EXPECT_EQ(dlg.textControl()->objectName(), "1041");
  EXPECT_EQ(dlg.progressControl()->objectName(), "1040");
  QSignalSpy idle(&dlg, &CDlgUpdater::idle);
  ASSERT_TRUE(dlg.start());
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(dlg.textControl()->text(), "Checking for Updates...");
  EXPECT_FALSE(dlg.start()) << "a second check while one runs is ignored";
  ASSERT_TRUE(idle.wait(20000));
  EXPECT_EQ(dlg.messages, QStringList{"Tarnhold@Disk version is up to date."});
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_FALSE(dlg.busy());
  EXPECT_TRUE(dlg.start()) << "a new check once the last one is over";
  // The spy still holds the first run's signal, but wait() returns true only for one that arrives
  // while it waits, so this is the second run's end.
  ASSERT_TRUE(idle.wait(20000));
}

#ifdef TARNHOLD_HAVE_TABLES
// In the Japanese interface the window and the default question are in
// Japanese, from the program's tables.
TEST_F(DlgUpdater, TextsFollowTheInterfaceLanguage) {
  QTranslator japanese;
  ASSERT_TRUE(japanese.load(QStringLiteral(":/i18n/tarnholddisk_ja.qm")));
  QCoreApplication::installTranslator(&japanese);
  writeProfile("1.2.4", package_, keys_);
  ScriptedDlgUpdater dlg(UpdateMode::Automatic, main_.get(), iniPath());
  EXPECT_EQ(dlg.textControl()->text(), QString::fromUtf8("接続しています..."));
  dlg.answer = false;
  EXPECT_EQ(runToIdle(dlg), static_cast<int>(UpdateOutcome::Declined));
  EXPECT_EQ(dlg.questions, QStringList{QString::fromUtf8("Tarnhold@Disk の新しいバージョンがあります。\n更新しますか？")});
  QCoreApplication::removeTranslator(&japanese);
}
#endif

TEST_F(DlgUpdater, AutomaticModeIsSilentWithoutANewerVersionOrAServer) {
  // No profile was written and the service is told to end, so the check gets no version; automatic
  // mode must report this as NoUpdate and show nothing.
  service_->kill(SIGTERM);
  ScriptedDlgUpdater dlg(UpdateMode::Automatic, main_.get(), iniPath());
  EXPECT_EQ(runToIdle(dlg), static_cast<int>(UpdateOutcome::NoUpdate));
  EXPECT_TRUE(dlg.messages.isEmpty());
  EXPECT_TRUE(dlg.questions.isEmpty());
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(DlgUpdater, AcceptedUpdateDownloadsWithProgressAndStartsTheInstaller) {
  writeProfile("1.2.4", package_, keys_);
  ScriptedDlgUpdater dlg(UpdateMode::Automatic, main_.get(), iniPath());
  QSignalSpy started(&dlg, &CDlgUpdater::updateStarted);
  EXPECT_EQ(runToIdle(dlg), static_cast<int>(UpdateOutcome::InstallerStarted)) << dlg.messages.join("|").toStdString();
  EXPECT_EQ(dlg.questions, QStringList{QString::fromStdWString(CSLUpdateProfile::kDefaultMessage)});
  EXPECT_EQ(started.count(), 1);
  EXPECT_EQ(dlg.textControl()->text(), "Downloading lastest version of Tarnhold@Disk Client...");
  QApplication::processEvents();
  EXPECT_EQ(dlg.progressControl()->maximum(), static_cast<int>(package_.size()));
  EXPECT_EQ(dlg.progressControl()->value(), static_cast<int>(package_.size()));
  // The script runs as a process of its own and may write its record after the outcome is
  // reported, so the test waits for the file first.
  ASSERT_TRUE(installerStarted());
  // The script prints one argument per line: the fixed --from-test, then the path that took the
  // place of %f.
  EXPECT_EQ(readFile(record_), "--from-test\n" + downloaded() + "\n");
}

TEST_F(DlgUpdater, RefusedInstallerIsReportedAndNeverStarted) {
  KeyPair stranger;
  // The digest matches the served package, but the signature comes from a key other than the
  // PublicKey in the local ini, so the signature alone is the ground for refusal.
  writeProfile("1.2.4", package_, stranger);
  ScriptedDlgUpdater dlg(UpdateMode::Manual, main_.get(), iniPath());
  EXPECT_EQ(runToIdle(dlg), static_cast<int>(UpdateOutcome::Refused));
  ASSERT_EQ(dlg.messages.size(), 1);
  EXPECT_TRUE(dlg.messages[0].startsWith(update_text::kRefused)) << dlg.messages[0].toStdString();
  EXPECT_FALSE(fs::exists(downloaded()));
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(DlgUpdater, AutomaticQuestionWaitsForAnotherWindowToClose) {
  writeProfile("1.2.4", package_, keys_);
  ScriptedDlgUpdater dlg(UpdateMode::Automatic, main_.get(), iniPath());
  dlg.answer = false;
  QWidget accountDialog;
  accountDialog.show();
  QApplication::setActiveWindow(&accountDialog);
  QSignalSpy idle(&dlg, &CDlgUpdater::idle);
  // Started directly rather than through runToIdle, because the test has to look at the run while
  // its question is held back.
  ASSERT_TRUE(dlg.start());
  // The check is over in well under this; the question must not come while
  // the other window is active.
  QTest::qWait(1500);
  EXPECT_TRUE(dlg.questions.isEmpty());
  accountDialog.close();
  QApplication::setActiveWindow(main_.get());
  ASSERT_TRUE(idle.wait(20000));
  EXPECT_EQ(dlg.questions.size(), 1);
  EXPECT_FALSE(fs::exists(downloaded())) << "declined";
}

// Before the download the other top-level windows close and an active dialog
// ends; the main window stays. Without a key nothing is asked at all.
TEST_F(DlgUpdater, AcceptedUpdateClosesTheOtherWindowsFirst) {
  writeProfile("1.2.4", package_, keys_);
  ScriptedDlgUpdater dlg(UpdateMode::Manual, main_.get(), iniPath());
  QWidget monitor;
  monitor.show();
  QDialog recycleBin;
  recycleBin.show();
  QSignalSpy rejected(&recycleBin, &QDialog::rejected);
  EXPECT_EQ(runToIdle(dlg), static_cast<int>(UpdateOutcome::InstallerStarted)) << dlg.messages.join("|").toStdString();
  EXPECT_FALSE(monitor.isVisible());
  EXPECT_FALSE(recycleBin.isVisible());
  EXPECT_EQ(rejected.count(), 1) << "a dialog ends as with its Cancel";
  EXPECT_TRUE(main_->isVisible());

  // An empty PublicKey leaves nothing to verify against. The served profile still offers 1.2.4,
  // yet the run must stop before the question.
  writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", "");
  ScriptedDlgUpdater unverifiable(UpdateMode::Manual, main_.get(), iniPath());
  EXPECT_EQ(runToIdle(unverifiable), static_cast<int>(UpdateOutcome::Unverifiable));
  EXPECT_TRUE(unverifiable.questions.isEmpty());
  EXPECT_EQ(unverifiable.messages, QStringList{update_text::kCannotVerify});
}

// The real question box shows the server's text as plain text: markup in it
// is not rendered (a link whose shown address differs from its target).
TEST_F(DlgUpdater, QuestionBoxShowsPlainText) {
  writeProfile("1.2.4", package_, keys_, "ConfiamMessage=<a href=\"http://evil.example/\">https://www.tarnhold.example/</a>\n");
  CDlgUpdater dlg(UpdateMode::Manual, main_.get(), iniPath());
  // Starts at a value other than the expected one, so the test fails if no box is ever seen.
  Qt::TextFormat format = Qt::AutoText;
  QString text;
  QTimer poll;
  // The modal box runs its own event loop, in which this timer still fires. Every 20 ms it looks
  // for the box, copies what it shows, and only then clicks No, since the box may be gone after
  // the click.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    format = box->textFormat();
    text = box->text();
    box->button(QMessageBox::No)->click();
  });
  poll.start(20);
  QSignalSpy idle(&dlg, &CDlgUpdater::idle);
  ASSERT_TRUE(dlg.start());
  ASSERT_TRUE(idle.wait(20000));
  EXPECT_EQ(idle.takeFirst().at(1).toInt(), static_cast<int>(UpdateOutcome::Declined));
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(text, "<a href=\"http://evil.example/\">https://www.tarnhold.example/</a>");
}

}  // namespace
