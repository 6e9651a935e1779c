/*
 * Runs the program's main windows: a hidden first frame that holds the tray icon, and an account
 * list frame made when the user asks for it. Menu, toolbar and tray actions carry a command number
 * to OnCommand, while messages from the application enter at handleMessage, which passes them to
 * the first frame and on to a hook, a tray notice or a dialog. The frames share one list, and a
 * frame's place in it decides its role, so the first frame must be made before the account list. A
 * timer on the first frame keeps the tray menu, the problem watch and the visible lists up to
 * date. Leaving goes through exitApplication, which asks, closes the windows, stops the
 * application and then calls the quit handler.
 */
#include "app/gui/MainFrame.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "accounts/ui/AccountDialog.h"
#include "app/DesktopNotices.h"
#include "app/SkyloomApp.h"
#include "app/gui/ProblemWatch.h"
#include "app/gui/FrameRules.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "monitor/ui/TransferDlg.h"
#include "monitor/ui/TransferModel.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"

namespace tarnhold::gui {
namespace {

QString q(const std::wstring& w) { return QString::fromStdString(toUtf8(w)); }

// These numbers go through iconById. Zero is not usable as an icon number here, because showNotice
// takes it to mean that the icon stays.
constexpr int kIdleIcon = 208;
constexpr int kBusyIcon = 209;

// Gives the balloon text for a worker error. Kind 0, the refused login, is also the one for which
// onWorkerError stops the account and opens its dialog; a kind outside 0 to 4 gets the general
// text.
QString workerErrorText(qint64 kind) {
  switch (kind) {
    //% "Authentication Failure, Please check your Tarnhold node configuration."
    case 0: return qtTrId("IDS_WORKER_ERROR_AUTH");
    //% "Your disk overflowed. Please delete file history or delete file completely."
    case 1: return qtTrId("IDS_WORKER_ERROR_OVERFLOW");
    //% "Your operation of file delete was failure."
    case 2: return qtTrId("IDS_WORKER_ERROR_DELETE");
    //% "Your operation of file move was failure."
    case 3: return qtTrId("IDS_WORKER_ERROR_MOVE");
    //% "There are not enough disk space to continue processing."
    case 4: return qtTrId("IDS_WORKER_ERROR_DISK_FULL");
    //% "このMessageが出たら開発者を呼んで"
    default: return qtTrId("IDS_WORKER_ERROR_OTHER");
  }
}

// Stands in for a hook that is not set, so the command leaves a trace in the log instead of
// calling an empty function.
void logMissingWindow(const char* what, unsigned long long value) {
  writeLog(LOG_APP, "CMainFrame::OnToolWindow", "%s (%llu): that window is not part of this build.", what, value);
}

}  // namespace

// ---- the frame list ----

void CFrameList::remove(CMainFrame* frame) {
  // The frame's destructor calls this while its guarded pointer is still set, so the frame has to
  // be matched by address. Entries already cleared are swept out in the same pass.
  std::erase_if(frames_, [frame](const QPointer<CMainFrame>& f) { return f.isNull() || f == frame; });
}

int CFrameList::count() const {
  int n = 0;
  for (const auto& f : frames_) n += f.isNull() ? 0 : 1;
  return n;
}

// Counts n over live frames and skips cleared entries: with A, a cleared entry and B in the list,
// frame(1) is B. Past the last live frame the result is null, which callers use as the test for a
// missing frame.
CMainFrame* CFrameList::frame(int n) const {
  for (const auto& f : frames_) {
    if (f.isNull()) continue;
    if (n-- == 0) return f;
  }
  return nullptr;
}

// ---- creation ----

CMainFrame::CMainFrame(GuiContext& ctx, CFrameList& frames, ToolWindowHooks& hooks, QWidget* parent)
    : QMainWindow(parent), ctx_(ctx), frames_(frames), hooks_(hooks) {
  // Must be read before add(), which would make the count at least 1 and leave no frame marked as
  // first.
  first_ = frames_.count() == 0;
  frames_.add(this);
  setObjectName(first_ ? QStringLiteral("SkyloomClass") : QStringLiteral("AccountList"));
  // The first frame is held by a unique_ptr in the front, so Qt must not delete it on close. The
  // account list has no such owner and deletes itself.
  setAttribute(Qt::WA_DeleteOnClose, !first_);
  setWindowTitle(QStringLiteral("Tarnhold@Disk"));
  setWindowIcon(appIcon());
  resize(740, 480);
  setMinimumSize(356, 356);
  // The view comes before the menus, since createMenus reads its view mode for the check marks.
  // The menus in turn come before the toolbar, whose buttons borrow two of them.
  view_ = new CSkyloomView(ctx_, *this, this);
  setCentralWidget(view_);
  connect(view_, &CSkyloomView::statusTextChanged, this, [this](const QString& t) { statusBar()->showMessage(t); });
  createMenus();
  createToolBar();
  // The first call creates the bar, so it takes up its space before there is any text to show.
  statusBar();
  if (first_) createTray();
}

CMainFrame::~CMainFrame() {
  // Leaving the list first makes frame(0) the next live frame below. Each frame deleted there
  // removes itself in the same way, which is what ends the loop; without it the first frame would
  // delete itself again.
  frames_.remove(this);
  if (first_) {
    // The account list frames go with the first one.
    while (CMainFrame* other = frames_.frame(0)) delete other;
  }
  // Covers an end that did not pass through exitApplication, which stops the application itself.
  if (first_ && !ctx_.app.isShutDown()) {
    // The first frame's end is the program's end.
    ctx_.app.stopAll();
  }
}

QAction* CMainFrame::commandAction(QMenu* menu, int command, const QString& text) {
  QAction* a = menu->addAction(text);
  // The number is stored on the action as well as captured, because OnCommand compares the stored
  // one to move the check mark among the view modes.
  a->setData(command);
  connect(a, &QAction::triggered, this, [this, command] { OnCommand(command); });
  return a;
}

void CMainFrame::createMenus() {
  //% "&File"
  QMenu* file = menuBar()->addMenu(qtTrId("IDS_MENU_FILE"));
  commandAction(file, kAddNewDisk, qtTrId("IDS_32888"));
  //% "Add &Node Configuration..."
  commandAction(file, kAddNodeAccount, qtTrId("IDS_32895"));
  //% "Add Shared &Folder Configuration..."
  commandAction(file, kAddSharedFolderAccount, qtTrId("IDS_32896"));
  file->addSeparator();
  // The same three on the toolbar's "Add New Disk" button.
  addMenu_ = new QMenu(this);
  commandAction(addMenu_, kAddNewDisk, qtTrId("IDS_32888"));
  commandAction(addMenu_, kAddNodeAccount, qtTrId("IDS_32895"));
  commandAction(addMenu_, kAddSharedFolderAccount, qtTrId("IDS_32896"));
  //% "E&XIT Application"
  commandAction(file, kExitApplication, qtTrId("IDS_57665"));

  //% "&View"
  QMenu* viewMenu = menuBar()->addMenu(qtTrId("IDS_MENU_VIEW"));
  viewModes_ = new QActionGroup(this);
  const std::pair<int, QString> modes[] = {
      //% "&Normal Icon"
      {CSkyloomView::kViewLarge, qtTrId("IDS_32784")},
      //% "&Small Icon"
      {CSkyloomView::kViewSmall, qtTrId("IDS_32785")},
      //% "&List"
      {CSkyloomView::kViewList, qtTrId("IDS_32786")},
      //% "&Detail"
      {CSkyloomView::kViewDetail, qtTrId("IDS_32787")},
  };
  for (const auto& [command, text] : modes) {
    QAction* a = commandAction(viewMenu, command, text);
    a->setCheckable(true);
    a->setChecked(command == view_->viewMode());
    // An action group is exclusive by default, so checking one mode unchecks the others.
    viewModes_->addAction(a);
  }
  viewMenu->addSeparator();
  //% "&Refresh"
  refreshAction_ = commandAction(viewMenu, kRefresh, qtTrId("IDS_32780"));

  //% "&Recycle Bin"
  recycleMenu_ = menuBar()->addMenu(qtTrId("IDS_MENU_RECYCLE_BIN"));
  //% "&Open"
  recycleOpen_ = commandAction(recycleMenu_, kRecycleOpen, qtTrId("IDS_32813"));
  //% "空にする(&B)"
  recycleEmpty_ = commandAction(recycleMenu_, kRecycleEmpty, qtTrId("IDS_32822"));
  recycleMenu_->setDefaultAction(recycleOpen_);
  // The bin may have filled or emptied since the last opening, so icons and enabled state are read
  // afresh. The toolbar's bin button opens this same menu and gets the update too.
  connect(recycleMenu_, &QMenu::aboutToShow, this, &CMainFrame::updateRecycleItems);

  //% "&Tools"
  QMenu* tools = menuBar()->addMenu(qtTrId("IDS_MENU_TOOLS"));
  //% "Open &Node history dialog..."
  commandAction(tools, kNodeHistory, qtTrId("IDS_32778"));
  //% "Open &Public file management dialog..."
  commandAction(tools, kPublicManagement, qtTrId("IDS_32777"));

  //% "&Help"
  QMenu* help = menuBar()->addMenu(qtTrId("IDS_MENU_HELP"));
  //% "Open &Web Site"
  commandAction(help, kWebSite, qtTrId("IDS_32806"));
  //% "Open &Help Page"
  commandAction(help, kHelpPage, qtTrId("IDS_32807"));
  //% "Confirmation and change of &Contract and ID/PW."
  commandAction(help, kContract, qtTrId("IDS_32814"));
  //% "Check for &Updates"
  commandAction(help, kCheckUpdates, qtTrId("IDS_32800"));
  help->addSeparator();
  //% "&About This Application..."
  commandAction(help, kAbout, qtTrId("IDS_57664"));
}

void CMainFrame::createToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("toolbar"));
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setMovable(false);
  bar->setIconSize(QSize(32, 32));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  const std::tuple<int, int, QString> buttons[] = {
      {kAddNewDisk, 202, qtTrId("IDS_32888")},
      //% "Recycle Bin"
      {kRecycleButton, 204, qtTrId("IDS_32893")},
      //% "Public Infomations"
      {kPublicInfoButton, 205, qtTrId("IDS_32889")},
      //% "Node Log"
      {kNodeLogButton, 206, qtTrId("IDS_32894")},
      //% "Help"
      {kHelpButton, 207, qtTrId("IDS_32890")},
  };
  bool firstButton = true;
  for (const auto& [command, icon, text] : buttons) {
    if (!firstButton) bar->addSeparator();
    firstButton = false;
    QAction* a = bar->addAction(iconById(icon), text);
    a->setData(command);
    int c = command;
    connect(a, &QAction::triggered, this, [this, c] { OnCommand(c); });
    if (command == kRecycleButton || command == kAddNewDisk) {
      a->setMenu(command == kRecycleButton ? recycleMenu_ : addMenu_);
      // Splits the button: a click on its face sends the command, and the arrow beside it opens
      // the menu. A default button would open the menu only after a long press.
      if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a))) b->setPopupMode(QToolButton::MenuButtonPopup);
    }
  }
}

void CMainFrame::createTray() {
  tray_ = new QSystemTrayIcon(this);
  // Starts out busy; the first onActivity call that reaches updateTrayState sets the icon from the
  // real transfer state.
  showNotice(kBusyIcon, QStringLiteral("Tarnhold@Disk"));
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // A double click may report Trigger as well. That does no harm, as showAccountList brings an
    // existing list forward instead of making a second one.
    if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) OnCommand(kOpenAccountList);
  });
  createTrayMenu();
  // The watch gets two callbacks and no access to the icon: both pass 0 as its number, so a tip or
  // balloon leaves the idle or busy state as it is.
  CProblemWatch::Tray tray;
  tray.setTip = [this](const QString& tip) { showNotice(0, tip); };
  tray.balloon = [this](const QString& title, const QString& text, bool warning) {
    showNotice(0, QString(), title, text, warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
  };
  problems_ = std::make_unique<CProblemWatch>(ctx_, std::move(tray));
  // The starting point for followAccounts. Without it the first timer turn would take the accounts
  // already there for a change.
  shownAccounts_ = accountKeys();
  // Usage and recycle-bin state change without the menu being opened: a
  // desktop that shows its own copy of the menu gets them in time. The
  // same turn looks at the servers and the drives waiting for a folder.
  auto* refresh = new QTimer(this);
  refresh->setInterval(2000);
  connect(refresh, &QTimer::timeout, this, [this] {
    refreshTrayMenu();
    problems_->check();
    followAccounts();
  });
  refresh->start();
  tray_->setContextMenu(trayMenu_);
  tray_->show();
}

void CMainFrame::removeTrayIcon() {
  // Hidden, not deleted: tray_ stays valid, and a later showNotice still has an object to work on.
  if (tray_) tray_->hide();
}

// ---- tray tip, icon and balloons ----

void CMainFrame::showNotice(int iconId, const QString& tip, const QString& title, const QString& text,
                            QSystemTrayIcon::MessageIcon kind, bool userKind) {
  // The parts are independent: icon 0, an empty tip, or an empty title together with an empty text
  // each leave that part alone. A frame without a tray does nothing.
  if (!tray_) return;
  if (iconId) {
    trayIconId_ = iconId;
    tray_->setIcon(iconById(iconId));
  }
  if (!tip.isEmpty()) {
    tip_ = cutTip(tip);
    tray_->setToolTip(tip_);
  }
  if (!title.isEmpty() || !text.isEmpty()) {
    balloonTitle_ = cutBalloon(title, kMaxBalloonTitleUnits);
    balloonText_ = cutBalloon(text, kMaxBalloonTextUnits);
    writeLog(LOG_APP, "CMainFrame::ShowBalloon", "%s: %s", balloonTitle_.toUtf8().constData(),
             balloonText_.toUtf8().constData());
    // With userKind the balloon carries the program's own icon and kind is ignored; otherwise kind
    // picks one of Qt's standard icons.
    if (userKind)
      tray_->showMessage(balloonTitle_, balloonText_, appIcon());
    else
      tray_->showMessage(balloonTitle_, balloonText_, kind);
  }
}

// Sets the icon from whether the store is transferring at this moment; the empty tip keeps the
// current one.
void CMainFrame::updateTrayState() { showNotice(ctx_.store.isTransferring() ? kBusyIcon : kIdleIcon, QString()); }

void CMainFrame::createTrayMenu() {
  trayMenu_ = new QMenu(this);
  //% "&Open account list dialog..."
  QAction* open = commandAction(trayMenu_, kOpenAccountList, qtTrId("IDS_32781"));
  trayMenu_->setDefaultAction(open);
  commandAction(trayMenu_, kNodeHistoryTray, qtTrId("IDS_32778"));
  // Marks the end of the drive entries: driveMenu inserts before it, and refreshTrayMenu hides it
  // when no drive is shown.
  drivesEnd_ = trayMenu_->addSeparator();
  commandAction(trayMenu_, kPublicManagement, qtTrId("IDS_32777"));
  QMenu* recycle = trayMenu_->addMenu(qtTrId("IDS_MENU_RECYCLE_BIN"));
  trayRecycleOpen_ = commandAction(recycle, kRecycleOpen, qtTrId("IDS_32813"));
  trayRecycleEmpty_ = commandAction(recycle, kRecycleEmpty, qtTrId("IDS_32822"));
  trayRecycleEmpty_->setIcon(iconById(203));
  recycle->setDefaultAction(trayRecycleOpen_);
  trayMenu_->addSeparator();
  commandAction(trayMenu_, kWebSiteTray, qtTrId("IDS_32806"));
  commandAction(trayMenu_, kHelpPageTray, qtTrId("IDS_32807"));
  commandAction(trayMenu_, kContract, qtTrId("IDS_32814"));
  commandAction(trayMenu_, kCheckUpdates, qtTrId("IDS_32800"));
  commandAction(trayMenu_, kAbout, qtTrId("IDS_57664"));
  trayMenu_->addSeparator();
  //% "E&XIT."
  commandAction(trayMenu_, kExitFrame, qtTrId("IDS_32776"));
  connect(trayMenu_, &QMenu::aboutToShow, this, &CMainFrame::refreshTrayMenu);
  refreshTrayMenu();
}

// Returns the submenu of a drive, making it on first use. The letter must lie between 'H' and 'Z',
// since it indexes the 19 slots unchecked: 'H' is 0, 'K' is 3, 'Z' is 18.
QMenu* CMainFrame::driveMenu(char letter) {
  int i = letter - 'H';
  if (driveMenus_[i]) return driveMenus_[i];
  // In letter order, before the next letter made so far or the separator.
  QAction* before = drivesEnd_;
  // With J and M present, a new K starts at slot 4, finds L empty and M at slot 5, and goes in
  // before M. With no later letter it goes in before the separator.
  for (int j = i + 1; j < 19; ++j) {
    if (driveMenus_[j]) {
      before = driveMenus_[j]->menuAction();
      break;
    }
  }
  auto* drive = new QMenu(trayMenu_);
  // The slot number is added to each base, and onDriveCommand subtracts it again to recover the
  // letter.
  commandAction(drive, kDriveOpenBase + i, qtTrId("IDS_32813"));
  //% "ファイル履歴数上限設定(&M)..."
  commandAction(drive, kDriveHistoryLimitBase + i, qtTrId("IDS_DRIVE_HISTORY_LIMIT"));
  //% "ディスクのプロパティ(&P)..."
  commandAction(drive, kDriveDiskPropertiesBase + i, qtTrId("IDS_DRIVE_DISK_PROPERTIES"));
  trayMenu_->insertMenu(before, drive);
  driveMenus_[i] = drive;
  return drive;
}

QMenu* CMainFrame::trayMenu() {
  // A frame without a tray icon has no menu yet, so it is built at the first request.
  if (!trayMenu_) createTrayMenu();
  refreshTrayMenu();
  return trayMenu_;
}

void CMainFrame::refreshTrayMenu() {
  if (!trayMenu_) return;
  // QAction's setters do nothing for an unchanged value: an unchanged menu
  // is not sent to the desktop again.
  std::int64_t used = ctx_.store.getUsedDriveLetters();
  bool any = false;
  for (char l = 'H'; l <= 'Z'; ++l) {
    // Bit 0 stands for A, so H is bit 7, the value 128. Zero or a negative result counts as no
    // drives at all.
    bool shown = used > 0 && (used & (std::int64_t{1} << (l - 'A')));
    if (!shown) {
      // Hidden rather than deleted, so a drive that comes back finds its submenu in the right
      // place.
      if (driveMenus_[l - 'H']) driveMenus_[l - 'H']->menuAction()->setVisible(false);
      continue;
    }
    std::uint64_t freeBytes = 0, total = 0;
    double percent = 0;
    // If the store cannot tell the space, the entry still appears, with 0 percent.
    if (ctx_.store.getDiskFreeSpace(static_cast<wchar_t>(l), &freeBytes, &total, nullptr))
      percent = usagePercent(total - freeBytes, total);
    QAction* item = driveMenu(l)->menuAction();
    item->setText(usageItemText(l, percent));
    item->setVisible(true);
    any = true;
  }
  drivesEnd_->setVisible(any);
  bool empty = ctx_.store.hasNoDeletedFiles();
  if (trayBinEmpty_ != int(empty)) {
    // An icon cannot tell an unchanged value: set only when it changes.
    trayBinEmpty_ = int(empty);
    trayRecycleOpen_->setIcon(iconById(empty ? 203 : 204));
  }
  trayRecycleEmpty_->setEnabled(!empty);
}

// Does for the window's own bin menu what refreshTrayMenu does for the tray's: icon 203 for an
// empty bin, 204 for a full one, and no emptying of an empty bin.
void CMainFrame::updateRecycleItems() {
  bool empty = ctx_.store.hasNoDeletedFiles();
  recycleOpen_->setIcon(iconById(empty ? 203 : 204));
  recycleEmpty_->setIcon(iconById(203));
  recycleEmpty_->setEnabled(!empty);
}

// ---- commands ----

CMainFrame* CMainFrame::firstFrame() const { return frames_.mainWindow() ? frames_.frame(0) : nullptr; }

// The first frame takes place 0, so place 1 is the account list; null while none is open.
CMainFrame* CMainFrame::accountListFrame() const { return frames_.frame(1); }

void CMainFrame::OnCommand(int command) {
  // Drive commands are base plus slot and cannot be listed as cases, so their whole range is taken
  // out before the switch.
  if (command >= kDriveOpenBase && command < kDriveOpenBase + 60) {
    onDriveCommand(command);
    return;
  }
  CMainFrame* first = firstFrame();
  switch (command) {
    // The tray's exit leaves the account list and a running update alone before quitting; the File
    // menu's exit closes the one and stops the other.
    case kExitFrame: exitApplication(false); return;
    case kExitApplication: exitApplication(true); return;
    case kPublicManagement:
    case kPublicInfoButton:
      if (hooks_.publicLinkManagement) hooks_.publicLinkManagement();
      else logMissingWindow("public-link management", 0);
      return;
    case kNodeHistory:
    case kNodeHistoryTray:
    case kNodeLogButton:
      if (first) first->showTransferDlg();
      return;
    case kOpenAccountList: showAccountList(); return;
    case kRecycleOpen:
    case kRecycleButton:
      // The last argument tells the two bin commands apart: 0 opens the window, 1 asks for
      // emptying.
      if (first) first->handleMessage(kMsgRecycleBin, 0, 0);
      return;
    case kRecycleEmpty:
      if (first) first->handleMessage(kMsgRecycleBin, 0, 1);
      return;
    case kRefresh:
      // Only a frame that shows the account list rebuilds it.
      if (isVisible()) view_->rebuild();
      return;
    case CSkyloomView::kViewLarge:
    case CSkyloomView::kViewSmall:
    case CSkyloomView::kViewList:
    case CSkyloomView::kViewDetail:
      view_->setViewMode(command);
      for (QAction* a : viewModes_->actions()) a->setChecked(a->data().toInt() == command);
      return;
    case kCheckUpdates:
      if (hooks_.checkForUpdates) hooks_.checkForUpdates();
      else logMissingWindow("check for updates", 0);
      return;
    case kWebSite:
    case kWebSiteTray: openPage(ctx_.pages.webSite); return;
    case kHelpPage:
    case kHelpPageTray:
    case kHelpButton: openPage(ctx_.pages.help); return;
    case kContract: openPage(ctx_.pages.contract); return;
    case kAddNewDisk: runAccountDialog(kKindStorage, nullptr); return;
    case kAddNodeAccount:
    case kAddSharedFolderAccount: {
      // Over the account list when it is open, as its own commands are.
      CMainFrame* list = accountListFrame();
      (list ? list : this)->runAccountDialog(command == kAddNodeAccount ? kKindNode : kKindSharedFolder, nullptr);
      return;
    }
    case kAbout: showAbout(); return;
    default:
      writeLog(LOG_APP, "CMainFrame::OnCommand", "unknown command %d.", command);
      return;
  }
}

void CMainFrame::onDriveCommand(int command) {
  // Tests the highest base first, which relies on the bases rising in the order open, history
  // limit, disk properties. An open command with slot 3 gives i = 3 and the letter K.
  int base = command >= kDriveDiskPropertiesBase ? kDriveDiskPropertiesBase
             : command >= kDriveHistoryLimitBase ? kDriveHistoryLimitBase
                                                 : kDriveOpenBase;
  int i = command - base;
  // The range OnCommand lets through is wider than the valid slots; numbers that fall between are
  // dropped here.
  if (i < 0 || i > 18) return;
  char letter = static_cast<char>('H' + i);
  CMainFrame* first = firstFrame();
  if (base == kDriveOpenBase) {
    if (ctx_.openUrl) ctx_.openUrl(QString::fromStdString(ctx_.settings.mountRoot) + QLatin1Char('/') + QChar(letter));
  } else if (base == kDriveHistoryLimitBase) {
    FileInfoId root = 0;
    bool isDir = false;
    // Zero means the lookup of the drive's root worked. On failure no message is sent, so no
    // window opens for a root that was not found.
    if (ctx_.store.getFileID(static_cast<wchar_t>(letter), L"\\", root, isDir) == 0 && first)
      first->handleMessage(kMsgHistoryLimit, static_cast<quint64>(root), 0);
  } else if (first) {
    first->handleMessage(kMsgDiskProperties, static_cast<quint64>(letter), 0);
  }
}

void CMainFrame::openPage(const QString& url) {
  if (ctx_.openUrl) ctx_.openUrl(url);
}

void CMainFrame::bringToFront(QWidget* w, bool stayOnTop) {
  // Changing a window flag hides a visible widget, so this must come before the show calls, and it
  // is done only when the flag really differs.
  if (stayOnTop != w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) w->setWindowFlag(Qt::WindowStaysOnTopHint, stayOnTop);
  // A plain show() would leave a minimised window minimised.
  if (w->isMinimized()) w->showNormal();
  else w->show();
  w->raise();
  w->activateWindow();
}

void CMainFrame::showAccountList() {
  if (frames_.count() < 2) {
    // Made without a parent and not stored here: the constructor enters it in the shared list, and
    // closing deletes it. It needs the quit handler passed on, because its own File menu can end
    // the program.
    auto* frame = new CMainFrame(ctx_, frames_, hooks_);
    frame->setQuitHandler(quit_);
    frame->show();
    frame->view()->setViewMode(frame->view()->viewMode());
    frame->view()->rebuild();
    bringToFront(frame, false);
    return;
  }
  bringToFront(frames_.frame(1), false);
}

void CMainFrame::createTransferDlg(CTransferMonitor& monitor) {
  if (transferDlg_) return;
  transferModel_ = new CTransferModel(monitor, QString::fromStdString(paths::computerName()), this);
  // The listener holds a bare pointer to the model, a child of this frame, so the monitor must not
  // report changes once the frame is gone.
  monitor.setListener([model = transferModel_](const CTransferMonitor::Change& c) { model->onMonitorChange(c); });
  transferDlg_ = new CTransferDlg(*transferModel_, this);
  transferDlg_->setWindowIcon(appIcon());
}

void CMainFrame::showTransferDlg() {
  // Normally the window is made at start-up. Otherwise it is made on first demand, provided the
  // context has a monitor by now.
  if (!transferDlg_) {
    if (!ctx_.monitor) {
      writeLog(LOG_APP, "CMainFrame::OnNodeHistory", "%s", "the transfer monitor does not run.");
      return;
    }
    createTransferDlg(*ctx_.monitor);
  }
  bringToFront(transferDlg_, false);
}

void CMainFrame::showAbout() {
  // The prompt blocks in a loop of its own, during which the tray menu still works. A second
  // request then finds the open box and raises it.
  if (aboutBox_) {
    aboutBox_->raise();
    aboutBox_->activateWindow();
    return;
  }
  QDialog box(this);
  aboutBox_ = &box;
  box.setObjectName(QStringLiteral("AboutBox"));
  //% "About Tarnhold@Disk"
  box.setWindowTitle(qtTrId("IDS_ABOUT_CAPTION"));
  auto* icon = new QLabel(&box);
  icon->setPixmap(appIcon().pixmap(48, 48));
  //% "%1 Version %2"
  auto* text = new QLabel(qtTrId("IDS_ABOUT_TEXT")
                              .arg(QStringLiteral("Tarnhold@Disk"),
                                   shownVersion(QString::fromStdString(ctx_.app.productVersion()))),
                          &box);
  text->setObjectName(QStringLiteral("aboutText"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(12);
  row->addWidget(text, 1);
  auto* layout = new QVBoxLayout(&box);
  layout->addLayout(row);
  layout->addWidget(buttons);
  ctx_.prompts.run(box);
}

bool CMainFrame::runAccountDialog(int kind, const NodeItem* edited) {
  auto logic = makeAccountDialog(kind, ctx_.store, ctx_.app.accountsMap(), edited, ctx_.host, ctx_.settings);
  if (!logic) return false;
  // The hidden first frame is no useful parent, so the dialog stands alone there. The callback
  // lets the dialog open the contract page through the normal command path.
  CAccountDialog dialog(std::move(logic), ctx_.pages.sharedHost, [this] { OnCommand(kContract); },
                        isVisible() ? this : nullptr);
  dialog.setWindowIcon(appIcon());
  bool ok = ctx_.prompts.run(dialog);
  // Runs only after acceptance; a cancelled dialog leaves the lists untouched.
  if (ok) refreshAllFrames();
  return ok;
}

// One text per account, made of name, drive letter and type with tabs between. Comparing the lists
// reveals an account added, removed or changed in one of these; other fields go unnoticed.
QStringList CMainFrame::accountKeys() const {
  QStringList keys;
  for (const auto& [name, item] : ctx_.app.accounts())
    keys << q(name) + QLatin1Char('\t') + QChar(item.driveLetter) + QLatin1Char('\t') + QString::number(item.type);
  return keys;
}

void CMainFrame::followAccounts() {
  QStringList keys = accountKeys();
  if (keys == shownAccounts_) return;
  // Remembered before the rebuild, so one change leads to one rebuild and not to another at each
  // timer turn.
  shownAccounts_ = keys;
  for (int i = 1; i < frames_.count(); ++i) {
    CMainFrame* f = frames_.frame(i);
    if (f && f->isVisible()) f->view()->rebuild();
  }
}

void CMainFrame::refreshAllFrames() {
  // Moves the first frame's starting point along, so the next timer turn does not rebuild the
  // lists again for the same change.
  if (CMainFrame* first = firstFrame()) first->shownAccounts_ = accountKeys();
  for (int i = 0; i < frames_.count(); ++i) {
    CMainFrame* f = frames_.frame(i);
    // The hidden first frame shows no list while a visible one exists.
    if (f && (!f->isFirstFrame() || frames_.count() == 1) && f->isVisible()) f->view()->rebuild();
  }
}

// ---- exit ----

bool CMainFrame::confirmExit() {
  ResultRows rows;
  // If the pending transfers cannot be read, the exit goes ahead without a question, just as when
  // there are none.
  if (!ctx_.store.getTransferList(0, rows) || rows.empty()) return true;
  //% "There are some files or folders which are not reflected to a server yet.\nWould you like to exit?\nThe remainder reopens at the time of application start on the next time."
  return ctx_.prompts.ask(this, qtTrId("IDS_EXIT_PENDING_QUESTION"), true, true);
}

void CMainFrame::exitApplication(bool allFrames) {
  CMainFrame* first = firstFrame();
  // The question comes before anything is closed or stopped, so a refusal leaves the program as it
  // was.
  if (!(first ? first : this)->confirmExit()) return;
  if (first && first->transferDlg_) first->transferDlg_->close();
  // The storage-service windows (recycle bin, history, links, disk
  // properties) and any other window go with the program, not after it.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Frames are left out because they are closed further down, after the application has stopped;
    // menus are left out because an exit command may have come from one.
    if (w->isVisible() && !qobject_cast<CMainFrame*>(w) && !qobject_cast<QMenu*>(w)) w->close();
  }
  if (allFrames && hooks_.stopUpdate) hooks_.stopUpdate();
  ctx_.app.stopAll();
  // Set before the closes below: on a desktop without a tray, closeEvent would otherwise minimise
  // this frame unless the application already counts as shut down.
  exitFlag_ = true;
  if (allFrames) {
    // Goes from the last frame down, so a frame that leaves the list does not shift the places
    // still to come. It stops at 1 because the first frame has an owner.
    for (int i = frames_.count() - 1; i >= 1; --i) {
      if (CMainFrame* f = frames_.frame(i)) f->close();
      QCoreApplication::processEvents();
    }
  }
  if (quit_) quit_();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (first_) {
    // The hidden frame is closed only by the exit commands.
    event->ignore();
    hide();
    return;
  }
  // The context may supply its own test for a tray; Qt's answer is used when it does not.
  const bool tray = ctx_.trayAvailable ? ctx_.trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!tray && !exitFlag_ && !ctx_.app.isShutDown()) {
    // Without a tray nothing would lead back to the list: it stays, minimised.
    event->ignore();
    CMainFrame* first = firstFrame();
    // The mark sits on the first frame because list frames come and go; the user is told once per
    // run, not once per list.
    if (first && !first->noTrayTold_) {
      first->noTrayTold_ = true;
      writeLog(LOG_APP, "CMainFrame::OnClose", "%s", "no system tray: the account list is minimised, not closed.");
      //% "This desktop shows no tray icons, so the account list stays open while Tarnhold@Disk runs: it is minimised instead. Starting Tarnhold@Disk again brings it back; \"EXIT Application\" in its File menu ends the program."
      ctx_.prompts.inform(this, qtTrId("IDS_NO_TRAY"));
    }
    showMinimized();
    return;
  }
  QMainWindow::closeEvent(event);
}

// ---- private messages ----

void CMainFrame::handleMessage(unsigned message, quint64 wParam, qint64 lParam) {
  CMainFrame* first = firstFrame();
  // The tray and the problem watch belong to the first frame, so the others hand their messages
  // over. The first frame fails this test itself, which keeps the call from going round.
  if (!first_ && first) {
    first->handleMessage(message, wParam, lParam);
    return;
  }
  // A file id travels in two halves, the low 32 bits in wParam and the high ones in lParam: 5 and
  // 1 give 4294967301. It is a lambda because other messages use these arguments differently.
  auto fileId = [&] { return static_cast<FileInfoId>((static_cast<quint64>(lParam) << 32) | (wParam & 0xFFFFFFFFu)); };
  switch (message) {
    case Msg::kCommand: OnCommand(static_cast<int>(wParam)); return;
    case kMsgPublicLink:
      if (hooks_.publicLinkCreate) hooks_.publicLinkCreate(fileId());
      else logMissingWindow("public link", static_cast<unsigned long long>(fileId()));
      return;
    case kMsgRecycleBin:
      if (hooks_.recycleBin) hooks_.recycleBin(lParam == 1);
      else logMissingWindow("recycle bin", static_cast<unsigned long long>(lParam));
      return;
    case kMsgFileHistory:
      if (hooks_.fileHistory) hooks_.fileHistory(fileId());
      else logMissingWindow("file history", static_cast<unsigned long long>(fileId()));
      return;
    case kMsgOpenPublicManagement: OnCommand(kPublicManagement); return;
    case kMsgHistoryLimit:
      if (hooks_.historyLimit) hooks_.historyLimit(fileId());
      else logMissingWindow("history limit", static_cast<unsigned long long>(fileId()));
      return;
    case kMsgDiskProperties:
      if (hooks_.diskProperties) hooks_.diskProperties(static_cast<char>(wParam));
      else logMissingWindow("disk properties", wParam);
      return;
    case kMsgUploadFailed: onUploadFailed(fileId()); return;
    case kMsgWorkerError: onWorkerError(static_cast<AccountId>(wParam), lParam); return;
    case kMsgActivity: onActivity(wParam, lParam); return;
    case kMsgDriveNotice:
      // Exists only in the frame that made the tray. The account list is passed along and may be
      // null.
      if (problems_) problems_->showDriveNotices(accountListFrame());
      return;
    default:
      writeLog(LOG_APP, "CMainFrame::WindowProc", "message %u (%llu, %lld) is not handled.", message,
               static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
      return;
  }
}

void CMainFrame::onUploadFailed(FileInfoId fileId) {
  ResultRows rows;
  QString name;
  // The name is only decoration: if the query fails or finds no row, the warning still appears
  // with an empty name.
  if (ctx_.store.execQuery("SELECT file_name FROM file_info WHERE file_info_id = ?;", {fileId}, &rows) == 0 &&
      !rows.empty()) {
    name = QString::fromStdString(rows.front()["file_name"]);
  }
  //% "ファイルのアップロードに失敗しました。\nファイル名：%1\n再度お試しください。"
  showNotice(0, QString(), QStringLiteral("Tarnhold@Disk"), qtTrId("IDS_UPLOAD_FAILED").arg(name),
             QSystemTrayIcon::Warning);
}

void CMainFrame::onWorkerError(AccountId accountId, qint64 kind) {
  const NodeItem* found = ctx_.app.findAccountById(accountId);
  // The account may have been removed since the worker reported; then there is nothing to tell.
  if (!found) return;
  // A copy, because stopping the account and the dialog's own event loop leave time for the
  // application's entry to change while the dialog still edits this one.
  NodeItem item = *found;
  showNotice(0, QString(), q(item.nodeName), workerErrorText(kind), QSystemTrayIcon::Warning);
  if (kind != 0) return;
  // The login was refused: stop the account (its drive stays mounted) and
  // let the user mend it.
  ctx_.app.stopAccount(item.accountInfoId, 0);
  runAccountDialog(item.type, &item);
}

void CMainFrame::onActivity(quint64 accountId, qint64 kind) {
  // Account 0 carries no account at all: it just turns the icon busy, and the balloon and state
  // check are skipped.
  if (accountId == 0) {
    showNotice(kBusyIcon, QString());
    return;
  }
  if (kind != 0) {
    std::string accountName, host;
    std::wstring fileName;
    int count = 0;
    bool downloads = kind == 1;
    // A balloon needs both a successful call and a count above zero. Kind 1 asks for downloads and
    // any other non-zero kind for deletions.
    if (ctx_.store.takeChangeTally(downloads, static_cast<AccountId>(accountId), accountName, fileName, count, host) &&
        count > 0) {
      QString name = q(fileName);
      // Takes whichever separator comes last: in \docs\a.txt it is at 5, which leaves a.txt. With
      // neither present both searches give -1 and the name stays whole.
      int slash = std::max(name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')));
      if (slash >= 0) name = name.mid(slash + 1);
      //% "アカウント　：　%1\nファイル名　：　%2\n　操作端末　：　%3"
      QString text = qtTrId("IDS_ACTIVITY_TEXT")
                         .arg(QString::fromStdString(accountName), activityFilePart(name, count),
                              QString::fromStdString(host));
      QString title;
      if (downloads) {
        //% "ダウンロードが完了しました"
        title = qtTrId("IDS_ACTIVITY_DOWNLOADED");
      } else {
        //% "ファイルが削除されました"
        title = qtTrId("IDS_ACTIVITY_DELETED");
      }
      showNotice(0, QString(), title, text, QSystemTrayIcon::NoIcon, true);
    }
  }
  // Reached for kind 0 and after a balloon alike, so the icon falls back to idle as soon as the
  // store has nothing left to transfer.
  updateTrayState();
}

}  // namespace tarnhold::gui
