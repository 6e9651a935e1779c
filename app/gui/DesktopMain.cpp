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

namespace tarnhold {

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
  gui::installTranslations(&qt);
  gui::installCtrlSFilter(&qt);

  gui::GuiContext ctx{app, store, host, settings, gui::ServicePages::fromIni(ini), nullptr, {}, {}};
  ctx.programPath = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
  if (QFileInfo::exists(QStringLiteral("/proc/self/exe")))
    ctx.programPath = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  ctx.openUrl = [](const QString& target) {
    // Folders and pages go to the desktop's handler (xdg-open).
    return shell::openWithDesktop(target.toStdString());
  };
  gui::CGuiFront front(std::move(ctx));
  adapter.setTransferMonitorSetup([&front](CTransferMonitor& monitor) { front.onTransferMonitor(monitor); });
  app.setWindowFront(&front);
  int rc = app.run(args);
  app.setWindowFront(nullptr);
  adapter.setTransferMonitorSetup(nullptr);
  return rc;
}

}  // namespace tarnhold
