#pragma once
// The text rules of the main frame and the account list that do not need a
// window: the tray tip and balloon cuts, the usage item of a drive, the size
// texts of the status bar, the rename rule, the shortcut's file name. Qt's
// strings count UTF-16 units, which is what the length limits count.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tarnhold::gui {

inline constexpr int kMaxTipUnits = 127;
inline constexpr int kMaxBalloonTitleUnits = 63;
inline constexpr int kMaxBalloonTextUnits = 255;

// A tip of 128 units or more becomes its first 124 and "...".
QString cutTip(const QString& tip);
// A balloon title or text longer than maxUnits is cut short with "...".
QString cutBalloon(const QString& text, int maxUnits);

// used × 100 ÷ max, a maximum of 0 counting as the largest unsigned 64-bit
// number (so an unlimited account shows 0.0).
double usagePercent(std::uint64_t used, std::uint64_t max);
// "&K: Using 12.5 %".
QString usageItemText(char letter, double percent);

// Bytes as the status bar shows them: "%d KB" (kilobytes rounded up), or
// "%.1f MB/GB/TB" after one to three further divisions by 1024 while the
// value is above 1000; a value negative as a signed number is "-".
QString formatStorageSize(std::uint64_t bytes);

// The device column: "iPhone" ... "PhotoFrame" for 1..8, "Disk" for 9,
// "Unknown" otherwise.
QString deviceName(int deviceType);

// Rename: not empty, differs from the old name ignoring case, not another
// account's display name, not "." or "..", none of \ / : * ? " < >.
bool isAcceptableNewName(const QString& newName, const QString& oldName, const QStringList& otherNames);

// "<folder>/<name>.desktop", or "<name> (2).desktop", (3), ... when taken.
QString freeShortcutPath(const QString& folder, const QString& displayName);

// The file part of an activity balloon: the name, or "\"name\"　他 n 個".
QString activityFilePart(const QString& fileName, int count);

// The version as the package names it: the product version's fourth part
// is dropped when it is 0 ("1.0.0.0" is shown as "1.0.0").
QString shownVersion(const QString& productVersion);

}  // namespace tarnhold::gui
