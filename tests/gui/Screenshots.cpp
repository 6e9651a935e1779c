// Takes a picture of every window of the desktop front, filled with the data
// a user would see, into the folder given: gui_screenshots OUTDIR. Run by
// scripts/screenshots under an X server, once per language (LANG).
#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTableView>
#include <QToolBar>
#include <QTimer>
#include <cstdio>

#include "accounts/ui/AccountDialog.h"
#include "app/gui/GuiFront.h"
#include "monitor/CTransferMonitor.h"
#include "monitor/ui/TransferDlg.h"
#include "monitor/ui/TransferModel.h"
#include "platform/paths/Paths.h"
#include "tests/gui/GuiFixture.h"

using namespace tarnhold;
using namespace tarnhold::gui;

namespace {

// Set once in main before the first picture is taken; shoot and the two screen grabs in main build
// their file names from it.
QString outDir;
// A picture that fails is counted and the run goes on, so one bad window does not cost the others.
// The count only decides the exit status.
int failures = 0;

// Showing, layout and painting can each post further events, so a single pass may leave a window
// half drawn. Five rounds let those follow-up events run too.
void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
  }
}

// Renders the widget itself, not the screen, so windows lying over it do not appear in the
// picture. The widget is left visible; a caller that needs it gone hides it.
void shoot(QWidget* w, const QString& name) {
  w->show();
  w->raise();
  settle();
  QPixmap p = w->grab();
  QString path = outDir + "/" + name + ".png";
  if (!p.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
    ++failures;
  } else {
    std::printf("%s %dx%d\n", path.toUtf8().constData(), p.width(), p.height());
  }
}

// The fixed time keeps the pictures the same from run to run. The cache id must differ per entry,
// since fileInfoId is derived from it: cache 3 gives 30.
std::unique_ptr<HistoryEntry> entry(CacheFileId cache, const char* name, const char* path, std::uint64_t size,
                                    char op, char state, const char* host) {
  auto e = std::make_unique<HistoryEntry>();
  e->fileName = name;
  e->filePath = path;
  e->fileSize = size;
  e->state = state;
  e->operation = op;
  e->opeHost = host;
  e->updateDatetime = "2026-12-21 09:15:00";
  e->cacheFileId = cache;
  e->fileInfoId = cache * 10;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Checked after QApplication is built because its constructor removes the options Qt itself
  // understands from argc and argv, such as -platform.
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_screenshots OUTDIR\n");
    return 2;
  }
  outDir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(outDir);
  // Windows and dialogs are closed along the way. Without this, closing the last visible one would
  // ask the application to quit and could end a later dialog's event loop early.
  QApplication::setQuitOnLastWindowClosed(false);
  installTranslations(&app);

  testing::GuiFixture f;
  // As the program does: paths shown below the mount root.
  paths::setUserMountRoot("~/TarnholdDisk");
  AccountId k = f.addAccount(kKindStorage, "demo@example.com", L"Tarnhold@Disk", 'K');
  // 10 x 1024^3 and 2.5 x 1024^3 bytes, so one figure is exactly a quarter of the other.
  f.setQuota(k, "10737418240", "2684354560");
  f.addAccount(kKindNode, "demo@example.com", L"mynode", 'L', 6, "mynode", "dummyRootDir");
  f.addAccount(kKindSharedFolder, "guest", L"photos on mynode", 'M', -1, "mynode", "/photos/");
  f.addAccount(kKindNode, "demo@example.com", L"phone", 'N', 3, "phone-node", "dummyRootDir");

  CMainFrame& first = f.mainFrame();
  first.OnCommand(CMainFrame::kOpenAccountList);
  CMainFrame* list = first.accountListFrame();
  list->move(40, 40);
  shoot(list, "account-list");
  list->OnCommand(CSkyloomView::kViewDetail);
  list->view()->selectNames({"Tarnhold@Disk"});
  shoot(list, "account-list-detail");

  QMenu* tray = first.trayMenu();
  // shoot uses show() and not popup(), so the menu is fitted to its items first.
  tray->adjustSize();
  shoot(tray, "tray-menu");
  tray->hide();
  // The tray menu open with drive K's submenu beside it, as the desktop
  // shows them (both popups, grabbed from the screen).
  tray->popup(QPoint(20, 20));
  settle();
  QAction* driveK = nullptr;
  for (QAction* a : tray->actions())
    if (a->menu() && a->text().contains("K:")) driveK = a;
  if (driveK) {
    // Highlights the item, as it would be with its submenu open.
    tray->setActiveAction(driveK);
    QRect item = tray->actionGeometry(driveK);
    // The submenu starts 4 pixels inside the tray menu's right edge, level with its item: a menu
    // 200 wide puts it at x = 196.
    driveK->menu()->popup(tray->mapToGlobal(QPoint(tray->width() - 4, item.top())));
    settle();
    QRect both = tray->geometry().united(driveK->menu()->geometry()).adjusted(-2, -2, 2, 2);
    // Window 0 means the whole screen, the only way to get two separate popups into one picture.
    // Both must be on the primary screen and already painted, hence the settle before.
    QPixmap p = QGuiApplication::primaryScreen()->grabWindow(0, both.x(), both.y(), both.width(), both.height());
    QString path = outDir + "/tray-drive-submenu.png";
    if (p.save(path, "PNG")) std::printf("%s %dx%d\n", path.toUtf8().constData(), p.width(), p.height());
    else ++failures;
    driveK->menu()->hide();
  } else {
    std::fprintf(stderr, "the tray menu has no item for drive K\n");
    ++failures;
  }
  tray->hide();
  settle();

  // "Add New Disk"'s menu on the toolbar of the account list, and the node
  // and shared-folder dialogs reached from it.
  list->OnCommand(CSkyloomView::kViewLarge);
  QMenu* add = nullptr;
  // The button is found by the command id in its action's data, which does not depend on the
  // language of the UI.
  for (QToolBar* bar : list->findChildren<QToolBar*>())
    for (QAction* a : bar->actions())
      if (a->data().toInt() == CMainFrame::kAddNewDisk && a->menu()) add = a->menu();
  if (add) {
    add->popup(list->mapToGlobal(QPoint(8, 80)));
    settle();
    QRect both = list->frameGeometry().united(add->geometry());
    QPixmap p = QGuiApplication::primaryScreen()->grabWindow(0, both.x(), both.y(), both.width(), both.height());
    QString path = outDir + "/account-list-add-menu.png";
    if (p.save(path, "PNG")) std::printf("%s %dx%d\n", path.toUtf8().constData(), p.width(), p.height());
    else ++failures;
    add->hide();
    settle();
  } else {
    std::fprintf(stderr, "the Add New Disk button has no menu\n");
    ++failures;
  }
  QString dialogName;
  // Stands in for running a dialog: takes its picture and answers false, as if cancelled, so no
  // event loop waits for a user. dialogName is captured by reference, so it must be set before
  // each command.
  f.ctx->prompts.run = [&](QDialog& d) {
    shoot(&d, dialogName);
    return false;
  };
  dialogName = "node-new";
  list->OnCommand(CMainFrame::kAddNodeAccount);
  dialogName = "shared-new";
  list->OnCommand(CMainFrame::kAddSharedFolderAccount);

  // Local copies, because the dialog table below keeps pointers to them.
  const NodeItem storage = f.app->accounts().at(L"Tarnhold@Disk");
  const NodeItem node = f.app->accounts().at(L"mynode");
  const NodeItem shared = f.app->accounts().at(L"photos on mynode");
  struct DialogShot {
    int kind;
    const NodeItem* edited;
    const char* name;
  };
  const DialogShot dialogs[] = {{kKindStorage, nullptr, "storage-new"}, {kKindStorage, &storage, "storage-edit"},
                                {kKindNode, &node, "node-edit"}, {kKindSharedFolder, &shared, "shared-edit"}};
  for (const DialogShot& d : dialogs) {
    CAccountDialog dlg(makeAccountDialog(d.kind, *f.store, f.app->accountsMap(), d.edited, nullptr, f.settings),
                       "www.tarnhold.example", nullptr);
    shoot(&dlg, d.name);
  }

  f.monitor = std::make_unique<CTransferMonitor>(*f.store);
  CTransferModel model(*f.monitor, "workstation");
  // Set before start() so that the model hears of changes from the first one on.
  f.monitor->setListener([&](const CTransferMonitor::Change& c) { model.onMonitorChange(c); });
  f.monitor->start();
  f.monitor->enqueue(entry(1, "report.docx", "K:\\Documents\\report.docx", 284000, 'N', 'N', ""));
  f.monitor->enqueue(entry(2, "holiday.mp4", "K:\\Videos\\holiday.mp4", 734003200, 'N', 'U', ""));
  f.monitor->enqueue(entry(3, "notes.txt", "K:\\notes.txt", 1200, 'M', 'N', "laptop"));
  f.monitor->enqueue(entry(4, "old.png", "K:\\Photos\\old.png", 52000, 'D', 'N', "phone"));
  f.monitor->enqueue(entry(5, "draft.txt", "K:\\draft.txt", 900, 'R', 'N', ""));
  f.monitor->waitIdle(5000);
  // Carries just the id of holiday.mp4 and a byte count. It is queued after the first batch has
  // been worked off, so that entry 2 comes before its progress.
  auto progress = std::make_unique<HistoryEntry>();
  progress->cacheFileId = 2;
  // 62 percent: 7340032 * 62 = 455081984. Dividing first loses nothing here and keeps the product
  // within a 32-bit int; multiplying first would overflow it.
  progress->doneSize = 734003200 / 100 * 62;
  f.monitor->enqueue(std::move(progress));
  f.monitor->waitIdle(5000);
  settle();
  CTransferDlg monitorDlg(model);
  shoot(&monitorDlg, "transfer-monitor");

  // Must be armed before the About command, which does not return while the dialog's own event
  // loop runs. The timer fires inside that loop, takes the picture and accepts the dialog to end
  // it.
  QTimer::singleShot(300, [&] {
    if (QDialog* about = first.aboutBox()) {
      shoot(about, "about");
      about->accept();
    }
  });
  // Replaces the handler that only took pictures, so that dialogs really run from here on.
  f.ctx->prompts.run = [](QDialog& d) { return d.exec() == QDialog::Accepted; };
  first.OnCommand(CMainFrame::kAbout);

  // Shown but never executed, so no answer is awaited and nothing is deleted.
  QMessageBox question(QMessageBox::Question, "Tarnhold@Disk",
                       //% "Would you like to delete selected configurations?\nAll cache data saving at local disk are cleared.\nPlease back up the important file and data beforehand."
                       qtTrId("IDS_DELETE_QUESTION"), QMessageBox::Yes | QMessageBox::No);
  shoot(&question, "delete-question");
  // The listener refers to model, which is destroyed before the fixture that owns the monitor, so
  // the monitor is stopped while model still exists.
  f.monitor->stop();
  return failures ? 1 : 0;
}
