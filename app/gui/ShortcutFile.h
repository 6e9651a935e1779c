#pragma once
// An account's shortcut on this platform: a Desktop Entry file whose Exec
// line starts this program with the account's command-line form
// ("/zovoda /shortcut "name:root""), so that opening it hands the request to
// the running instance, which opens the drive.
#include <QString>

#include "accounts/NodeItem.h"

namespace tarnhold::gui {

struct ShortcutSpec {
  QString programPath;  // this program's file
  QString iconName;     // the icon the list shows for the account
};

// The switch of the account's kind and its "name:root" target.
QString shortcutArguments(const NodeItem& item, QString* target = nullptr);
// The Desktop Entry text.
QString desktopEntryText(const NodeItem& item, const ShortcutSpec& spec);
// Quotes one argument for an Exec line.
QString quoteExecArgument(const QString& arg);
// Writes the entry into the folder under a free name; the path written, or
// empty (with the reason in error) when it cannot be written.
QString createShortcut(const QString& folder, const NodeItem& item, const ShortcutSpec& spec, QString* error);

}  // namespace tarnhold::gui
