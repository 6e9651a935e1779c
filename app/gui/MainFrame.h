#pragma once
// CMainFrame: a top-level frame with the frame menu, the toolbar, the status
// bar and an account list view. The first frame of the process stays
// hidden: it owns the tray icon and the tool windows and handles the
// private messages; the account list the user sees is a second frame.
//
// The frames of the process (CMultiTopApp's list) live in CFrameList, in
// creation order; the first is the main window. Closing the visible account
// list hands the role back and never ends the program.
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <vector>

#include "app/gui/GuiContext.h"
#include "app/gui/SkyloomView.h"
#include "app/gui/ToolWindowHooks.h"

class QAction;
class QActionGroup;
class QMenu;
class QToolButton;

namespace tarnhold::gui {

class CMainFrame;
class CProblemWatch;
class CTransferDlg;
class CTransferModel;

class CFrameList {
 public:
  void add(CMainFrame* frame) { frames_.push_back(frame); }
  void remove(CMainFrame* frame);
  int count() const;
  CMainFrame* frame(int n) const;
  CMainFrame* mainWindow() const { return frame(0); }

 private:
  std::vector<QPointer<CMainFrame>> frames_;
};

class CMainFrame : public QMainWindow, public IFrameCommands {
  Q_OBJECT
 public:
  // Commands of the menus and the toolbar.
  enum Command {
    kExitFrame = 32776, kPublicManagement = 32777, kNodeHistory = 32778, kOpenAccountList = 32781,
    kRefresh = 32780, kCheckUpdates = 32800, kNodeHistoryTray = 32805, kWebSite = 32806, kHelpPage = 32807,
    kWebSiteTray = 32808, kHelpPageTray = 32809, kRecycleOpen = 32813, kContract = 32814, kRecycleEmpty = 32822,
    kDriveOpenBase = 32825, kDriveHistoryLimitBase = 32845, kDriveDiskPropertiesBase = 32865,
    kAddNewDisk = 32888, kAddNodeAccount = Msg::kAddNodeAccount, kAddSharedFolderAccount = Msg::kAddSharedFolderAccount,
    kPublicInfoButton = 32889, kHelpButton = 32890, kRecycleButton = 32893,
    kNodeLogButton = 32894, kAbout = 57664, kExitApplication = 57665,
  };
  // Private messages.
  enum Message {
    kMsgPublicLink = 32779, kMsgRecycleBin = 32780, kMsgFileHistory = 32781, kMsgOpenPublicManagement = 32782,
    kMsgHistoryLimit = 32783, kMsgDiskProperties = 32784, kMsgUploadFailed = 32785, kMsgWorkerError = 32868,
    kMsgActivity = 32869,
  };

  CMainFrame(GuiContext& ctx, CFrameList& frames, ToolWindowHooks& hooks, QWidget* parent = nullptr);
  ~CMainFrame() override;

  bool isFirstFrame() const { return first_; }
  // Message handling (first frame) and commands (any frame).
  void handleMessage(unsigned message, quint64 wParam, qint64 lParam);
  void OnCommand(int command);

  // The tray's menu, brought up to date (the frame owns it). It is made
  // once: its items keep their identity while the texts, the drives shown
  // and the enabled states follow the store, so that a desktop that keeps
  // a copy of the exported menu sees changes, not a menu made anew.
  QMenu* trayMenu();
  void refreshTrayMenu();
  QSystemTrayIcon* trayIcon() const { return tray_; }
  // The tray's tip and balloons.
  void showNotice(int iconId, const QString& tip, const QString& title = {}, const QString& text = {},
                  QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon, bool userKind = false);
  QString trayTip() const { return tip_; }
  int trayIconId() const { return trayIconId_; }
  QString lastBalloonTitle() const { return balloonTitle_; }
  QString lastBalloonText() const { return balloonText_; }
  void removeTrayIcon();

  // Exit confirmation: true when the program may end.
  bool confirmExit();
  CTransferDlg* transferDlg() const { return transferDlg_; }
  // Made at start-up, hidden, once the monitor runs.
  void createTransferDlg(CTransferMonitor& monitor);
  CSkyloomView* view() const { return view_; }
  CMainFrame* accountListFrame() const;
  // The about box while it is open.
  QDialog* aboutBox() const { return aboutBox_; }
  // Problems shown on the desktop (first frame only; null otherwise).
  CProblemWatch* problemWatch() const { return problems_.get(); }

  // Refreshes the shown lists when the accounts changed behind them (an
  // account added or removed with tarnholdctl); the tray's turn calls it.
  void followAccounts();

  // IFrameCommands
  bool runAccountDialog(int kind, const NodeItem* edited) override;
  void refreshAllFrames() override;

  // Tells the front to end the loop (exit commands).
  void setQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void createMenus();
  void createToolBar();
  void createTray();
  void createTrayMenu();
  QMenu* driveMenu(char letter);
  void updateRecycleItems();
  QStringList accountKeys() const;
  void updateTrayState();
  void onWorkerError(AccountId accountId, qint64 kind);
  void onActivity(quint64 accountId, qint64 kind);
  void onUploadFailed(FileInfoId fileId);
  void onDriveCommand(int command);
  void showAccountList();
  void showTransferDlg();
  void showAbout();
  void exitApplication(bool allFrames);
  void openPage(const QString& url);
  void bringToFront(QWidget* w, bool stayOnTop);
  QAction* commandAction(QMenu* menu, int command, const QString& text);
  CMainFrame* firstFrame() const;

  GuiContext& ctx_;
  CFrameList& frames_;
  ToolWindowHooks& hooks_;
  bool first_ = false;
  bool exitFlag_ = false;
  bool noTrayTold_ = false;  // first frame: the missing tray was explained
  CSkyloomView* view_ = nullptr;
  QActionGroup* viewModes_ = nullptr;
  QAction* refreshAction_ = nullptr;
  QAction* recycleOpen_ = nullptr;
  QAction* recycleEmpty_ = nullptr;
  QMenu* recycleMenu_ = nullptr;
  QMenu* addMenu_ = nullptr;  // the three kinds of new account
  // The accounts the lists were last filled with, to notice accounts added
  // or removed elsewhere (tarnholdctl over the socket).
  QStringList shownAccounts_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  // One submenu per drive letter H..Z, made when the letter is first used,
  // hidden while no account has it.
  QMenu* driveMenus_[19] = {};
  QAction* drivesEnd_ = nullptr;  // the separator after the drives
  QAction* trayRecycleOpen_ = nullptr;
  QAction* trayRecycleEmpty_ = nullptr;
  int trayBinEmpty_ = -1;  // the bin state the open item's icon shows
  QString tip_;
  int trayIconId_ = 0;
  QString balloonTitle_, balloonText_;
  CTransferModel* transferModel_ = nullptr;
  CTransferDlg* transferDlg_ = nullptr;
  QPointer<QDialog> aboutBox_;
  std::unique_ptr<CProblemWatch> problems_;
  std::function<void()> quit_;
};

}  // namespace tarnhold::gui
