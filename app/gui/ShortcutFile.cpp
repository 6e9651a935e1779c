/*
 * Turns one account into a launcher file. createShortcut asks desktopEntryText for the whole text
 * and writes it in one go; the command line inside comes from shortcutArguments and
 * quoteExecArgument. Text on the Exec line is escaped twice in a fixed order, first as a quoted
 * argument and then as a key's value.
 */
#include "app/gui/ShortcutFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/gui/FrameRules.h"
#include "common/TextConv.h"

namespace tarnhold::gui {
namespace {

QString q(const std::wstring& w) { return QString::fromStdString(toUtf8(w)); }

// A value of a Desktop Entry string key: the escapes of the format for the
// characters that would end or change the line.
QString escapeValue(const QString& v) {
  QString out;
  for (QChar c : v) {
    if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else out += c;
  }
  return out;
}

}  // namespace

QString quoteExecArgument(const QString& arg) {
  // Inside double quotes the Exec rules escape ", `, $ and \ with a
  // backslash; "%" is doubled, since a single one starts a field code.
  QString out = QStringLiteral("\"");
  // The argument a"b%c becomes "a\"b%%c" here. escapeValue then doubles the backslash, so the file
  // holds "a\\"b%%c", and a reader undoes the two layers in reverse order.
  for (QChar c : arg) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
    }
    if (c == QLatin1Char('%')) out += QLatin1Char('%');
    out += c;
  }
  return out + QLatin1Char('"');
}

QString shortcutArguments(const NodeItem& item, QString* target) {
  QString sw, name;
  switch (item.type) {
    case kKindNode: sw = QStringLiteral("/thdnode"); name = q(item.nodeName); break;
    case kKindSharedFolder: sw = QStringLiteral("/shfolder"); name = q(item.nodeName); break;
    // Every other kind is named by its account, not by a node.
    default: sw = QStringLiteral("/zovoda"); name = q(item.accountName); break;
  }
  // The target handed back is the bare form, such as Work:docs; only the returned arguments carry
  // the quotes.
  QString t = name + QLatin1Char(':') + q(item.rootDir);
  if (target) *target = t;
  return sw + QStringLiteral(" /shortcut ") + quoteExecArgument(t);
}

QString desktopEntryText(const NodeItem& item, const ShortcutSpec& spec) {
  // The line breaks are real ones here; escapeValue turns them into \n so that the comment stays
  // on one line of the file. The four values go into a single arg call, so a "%3" inside a name is
  // not replaced in turn.
  QString description = QStringLiteral("Node Name:%1\nFolder Name:%2\nDevice:%3\nUser Name:%4")
                            .arg(q(item.nodeName), q(item.rootDir), deviceName(item.deviceType), q(item.accountName));
  QString exec = quoteExecArgument(spec.programPath) + QLatin1Char(' ') + shortcutArguments(item);
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Version=1.0\n");
  text += QStringLiteral("Name=") + escapeValue(q(item.displayName)) + QLatin1Char('\n');
  text += QStringLiteral("Comment=") + escapeValue(description) + QLatin1Char('\n');
  text += QStringLiteral("Exec=") + escapeValue(exec) + QLatin1Char('\n');
  text += QStringLiteral("Path=") + escapeValue(QFileInfo(spec.programPath).absolutePath()) + QLatin1Char('\n');
  text += QStringLiteral("Icon=") + escapeValue(spec.iconName) + QLatin1Char('\n');
  text += QStringLiteral("Terminal=false\n");
  return text;
}

QString createShortcut(const QString& folder, const NodeItem& item, const ShortcutSpec& spec, QString* error) {
  QString path = freeShortcutPath(folder, q(item.displayName));
  // QSaveFile writes to a temporary file and renames it in commit, so a failure leaves no
  // half-written launcher. A failed write also makes commit fail, which is why its result is not
  // tested separately.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) {
    if (error) *error = f.errorString();
    return {};
  }
  f.write(desktopEntryText(item, spec).toUtf8());
  if (!f.commit()) {
    if (error) *error = f.errorString();
    return {};
  }
  // Desktops start only launchers that are executable by their owner.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

}  // namespace tarnhold::gui
