#pragma once
// What the windows of the desktop front share: the application object (its
// accounts map and account runtime), the store, the account settings, the
// pages of the service, and the hooks of the tool windows that other
// folders supply.
#include <QDialog>
#include <QIcon>
#include <QString>
#include <functional>

#include "accounts/NodeAddDlg.h"

namespace tarnhold {
class CSkyloomApp;
class CSQLiteCom;
class CTransferMonitor;
}  // namespace tarnhold

namespace tarnhold::gui {

struct ServicePages {
  QString webSite = QStringLiteral("https://www.tarnhold.example/");
  QString help = QStringLiteral("https://www.tarnhold.example/help/");
  QString contract = QStringLiteral("https://www.tarnhold.example/contract/");
  // The host shown before a shared folder's address.
  QString sharedHost = QStringLiteral("www.tarnhold.example");
  static ServicePages fromIni(const IniFile& ini);
};

// The message boxes and modal runs of the windows; tests answer them.
struct Prompts {
  // A question with Yes/No (okCancel false) or OK/Cancel; true for Yes/OK.
  std::function<bool(QWidget* parent, const QString& text, bool warning, bool okCancel)> ask;
  // A message box with OK.
  std::function<void(QWidget* parent, const QString& text)> inform;
  // Runs a modal dialog; true when it ended with OK.
  std::function<bool(QDialog& dialog)> run;
  static Prompts standard();
};

struct GuiContext {
  CSkyloomApp& app;
  CSQLiteCom& store;
  IAccountHost* host = nullptr;
  AccountSettings settings;
  ServicePages pages;
  CTransferMonitor* monitor = nullptr;  // null until start-up made it
  // Opens a page or folder with the desktop; replaceable in tests.
  std::function<bool(const QString&)> openUrl;
  // This program's file, for shortcuts.
  QString programPath;
  // Whether the desktop shows tray icons now (QSystemTrayIcon's answer);
  // replaceable in tests.
  std::function<bool()> trayAvailable;
  Prompts prompts = Prompts::standard();
};

// The icons of the program, by the numbers the lists and menus use.
QIcon appIcon();
QIcon iconById(int id);
// The freedesktop icon name of a list image (for shortcuts).
QString iconNameById(int id);

}  // namespace tarnhold::gui
