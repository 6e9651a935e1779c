#include "app/gui/DesktopMain.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "app/SkyloomApp.h"
#include "app/StoreAdapter.h"
#include "app/gui/GuiFront.h"
#include "monitor/CTransferMonitor.h"
#include "platform/shell/Shell.h"
#include "services/AccountContext.h"
#include "services/ui/CDeletedDlg.h"
#include "services/ui/ServiceWindows.h"
#include "services/ui/UiText.h"
#include "platform/paths/Paths.h"

namespace tarnhold {
namespace {

// The storage-service windows behind the main frame's messages and menus.
void wireServiceWindows(gui::ToolWindowHooks& hooks, CSQLiteCom& store, const std::string& mountRoot,
                        const ServiceSettings& services) {
  // These hooks are called long after this function has returned. The store is captured by
  // reference and must outlive them; the settings and the mount root are copied, because the
  // arguments may be gone by then.
  auto history = [&store](FileInfoId id) { ui::openFileHistory(nullptr, store, id); };
  auto list = [&store, services] { ui::openPublicLinkList(nullptr, store, services); };
  hooks.fileHistory = history;
  hooks.historyLimit = [&store](FileInfoId id) { ui::openHistoryLimit(nullptr, store, id); };
  hooks.diskProperties = [&store](char letter) { ui::openDiskProperty(nullptr, store, letter); };
  hooks.publicLinkManagement = list;
  hooks.publicLinkCreate = [&store, services, list](FileInfoId id) {
    ui::openPublicLinkCreate(nullptr, store, services, id, list);
  };
  hooks.recycleBin = [&store, mountRoot, history](bool emptyIt) {
    // The cast gives null when the result is no CDeletedDlg, and then there is no menu action to
    // trigger.
    auto* bin = qobject_cast<ui::CDeletedDlg*>(ui::openRecycleBin(nullptr, store, mountRoot, history));
    if (!emptyIt || !bin) return;
    // "Empty the recycle bin" as its own menu does it, with its question.
    if (QAction* empty = bin->action(32782); empty && empty->isEnabled()) empty->trigger();
  };
}

}  // namespace

int runDesktop(int argc, char** argv, CSkyloomApp& app, StoreAdapter& adapter, CSQLiteCom& store,
               IAccountHost* host, const AccountSettings& settings, const IniFile& ini,
               const std::vector<std::string>& args) {
  // Qt sees only the program's name: the switches are ours.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  (void)argc;
  QApplication qt(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("TarnholdDisk"));
  QApplication::setApplicationVersion(QString::fromStdString(app.productVersion()));
  QApplication::setOrganizationName(QStringLiteral("Brantel"));
  QGuiApplication::setDesktopFileName(QStringLiteral("tarnhold-disk"));
  QApplication::setWindowIcon(gui::appIcon());
  // Closing the account list leaves the program in the tray.
  QApplication::setQuitOnLastWindowClosed(false);
  ui::installServicesTranslator(gui::installTranslations(&qt));
  gui::installCtrlSFilter(&qt);

  // The windows show drive paths as the user knows them, below the mount root.
  paths::setUserMountRoot(settings.mountRoot);
  gui::GuiContext ctx{app, store, host, settings, gui::ServicePages::fromIni(ini), nullptr, {}, {}, {}};
  ctx.programPath = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
  if (QFileInfo::exists(QStringLiteral("/proc/self/exe")))
    ctx.programPath = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  ctx.openUrl = [](const QString& target) {
    // Folders and pages go to the desktop's handler (xdg-open).
    return shell::openWithDesktop(target.toStdString());
  };
  gui::CGuiFront front(std::move(ctx));
  wireServiceWindows(front.hooks(), store, settings.mountRoot, ServiceSettings::fromIni(ini));
  adapter.setTransferMonitorSetup([&front](CTransferMonitor& monitor) { front.onTransferMonitor(monitor); });
  app.setWindowFront(&front);
  int rc = app.run(args);
  app.setWindowFront(nullptr);
  adapter.setTransferMonitorSetup(nullptr);
  return rc;
}

}  // namespace tarnhold
