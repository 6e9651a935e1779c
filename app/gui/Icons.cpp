/*
 * Supplies the windows with three shared pieces: the service addresses read from an ini file, the
 * icons found by number, and the standard message and dialog boxes. An icon number is turned first
 * into a file name and then into a resource path. The prompts are callable members, so the windows
 * reach their boxes through them and other functions can be put in their place.
 */
#include <QUrl>

#include "app/gui/GuiContext.h"
#include "common/IniFile.h"

namespace tarnhold::gui {

// The value the struct starts with goes in as the fallback for its own key. The shared host has no
// key here: it is derived from the web site address.
ServicePages ServicePages::fromIni(const IniFile& ini) {
  ServicePages p;
  p.webSite = QString::fromStdString(ini.getString("ServiceInfo", "WebSiteUrl", p.webSite.toStdString()));
  p.help = QString::fromStdString(ini.getString("ServiceInfo", "HelpUrl", p.help.toStdString()));
  p.contract = QString::fromStdString(ini.getString("ServiceInfo", "ContractUrl", p.contract.toStdString()));
  QString host = QUrl(p.webSite).host();
  // An address without a scheme parses as a path and has an empty host; sharedHost then keeps the
  // value it started with.
  if (!host.isEmpty()) p.sharedHost = host;
  return p;
}

QString iconNameById(int id) {
  switch (id) {
    case 128: return QStringLiteral("tarnholddisk");
    case 208: return QStringLiteral("tarnholddisk-idle");
    case 209: return QStringLiteral("tarnholddisk-busy");
    case 202: return QStringLiteral("tarnholddisk-add-disk");
    case 203: return QStringLiteral("tarnholddisk-recycle-empty");
    case 204: return QStringLiteral("tarnholddisk-recycle-full");
    case 205: return QStringLiteral("tarnholddisk-public-info");
    case 206: return QStringLiteral("tarnholddisk-node-log");
    case 207: return QStringLiteral("tarnholddisk-help");
    case 151: return QStringLiteral("tarnholddisk-generic");
    case 195: return QStringLiteral("tarnholddisk-folder");
    case 196: return QStringLiteral("tarnholddisk-shared-folder");
    case 201: return QStringLiteral("tarnholddisk-storage");
    case 191: return QStringLiteral("tarnholddisk-iphone");
    case 193: return QStringLiteral("tarnholddisk-windowsmobile");
    case 187: return QStringLiteral("tarnholddisk-android");
    case 188: return QStringLiteral("tarnholddisk-cas");
    case 192: return QStringLiteral("tarnholddisk-vps");
    case 189: return QStringLiteral("tarnholddisk-desktop");
    case 190: return QStringLiteral("tarnholddisk-ipad");
    case 194: return QStringLiteral("tarnholddisk-photoframe");
    default: return QStringLiteral("tarnholddisk");
  }
}

// The number picks the folder as well as the name: 208 gives status and tarnholddisk-idle, so the
// path ends in status/tarnholddisk-idle.svg. A new number needs its file in the folder chosen
// here.
QIcon iconById(int id) {
  QString name = iconNameById(id);
  QString folder = id == 128 ? QStringLiteral("apps")
                   : (id == 208 || id == 209) ? QStringLiteral("status")
                   : (id >= 202 && id <= 207) ? QStringLiteral("actions")
                                              : QStringLiteral("devices");
  // The program's own copy, so that it looks the same with any theme.
  return QIcon(QStringLiteral(":/icons/hicolor/scalable/%1/%2.svg").arg(folder, name));
}

QIcon appIcon() { return iconById(128); }

}  // namespace tarnhold::gui

#include <QMessageBox>

namespace tarnhold::gui {

Prompts Prompts::standard() {
  Prompts p;
  p.ask = [](QWidget* parent, const QString& text, bool warning, bool okCancel) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, QStringLiteral("Tarnhold@Disk"), text,
                    okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : (QMessageBox::Yes | QMessageBox::No), parent);
    int r = box.exec();
    // Ok and Yes both count as consent, whichever pair was shown; Cancel, No or closing the box
    // gives false.
    return r == QMessageBox::Ok || r == QMessageBox::Yes;
  };
  p.inform = [](QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Tarnhold@Disk"), text);
  };
  // Blocks until the dialog ends. The caller keeps ownership, so the dialog may live on its stack.
  p.run = [](QDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
  return p;
}

}  // namespace tarnhold::gui
