/*
 * Works out texts and names for the tray, the status bar, the account list and shortcuts, and
 * judges new account names. The functions keep no state and do not depend on each other. Two of
 * them take their wording from the installed translations, and freeShortcutPath also looks at the
 * file system.
 */
#include "app/gui/FrameRules.h"

#include <QFileInfo>
#include <limits>

namespace tarnhold::gui {

QString cutTip(const QString& tip) {
  if (tip.size() <= kMaxTipUnits) return tip;
  // 124 units and three dots make exactly kMaxTipUnits, 127.
  return tip.left(124) + QStringLiteral("...");
}

QString cutBalloon(const QString& text, int maxUnits) {
  if (text.size() <= maxUnits) return text;
  return text.left(maxUnits - 3) + QStringLiteral("...");
}

double usagePercent(std::uint64_t used, std::uint64_t max) {
  // Avoids a division by zero; the quotient is then so small that it prints as 0.0.
  if (max == 0) max = std::numeric_limits<std::uint64_t>::max();
  return static_cast<double>(used) * 100.0 / static_cast<double>(max);
}

QString usageItemText(char letter, double percent) {
  //% "&%1: Using %2 %"
  return qtTrId("IDS_TRAY_USAGE").arg(QChar(letter)).arg(percent, 0, 'f', 1);
}

QString formatStorageSize(std::uint64_t bytes) {
  if (static_cast<std::int64_t>(bytes) < 0) return QStringLiteral("-");
  double value = static_cast<double>(bytes) / 1024.0;
  int divisions = 0;
  // The limit is 1000 but the divisor 1024, so 1001 KB becomes 0.98 and is shown as "1.0 MB",
  // while exactly 1000 KB stays in KB.
  while (value > 1000.0 && divisions < 3) {
    value /= 1024.0;
    ++divisions;
  }
  if (divisions == 0) {
    // Rounds up: 1 byte gives 1 KB, 1025 bytes give 2 KB, and 0 stays 0.
    std::uint64_t kb = (bytes + 1023) / 1024;
    return QStringLiteral("%1 KB").arg(kb);
  }
  static const char* kUnits[] = {"", "MB", "GB", "TB"};
  return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[divisions]));
}

QString deviceName(int deviceType) {
  static const char* kNames[] = {"iPhone", "WindowsMobile", "Android", "CAS", "VPS", "Desktop", "iPad", "PhotoFrame"};
  if (deviceType >= 1 && deviceType <= 8) return QLatin1String(kNames[deviceType - 1]);
  if (deviceType == 9) return QStringLiteral("Disk");
  return QStringLiteral("Unknown");
}

bool isAcceptableNewName(const QString& newName, const QString& oldName, const QStringList& otherNames) {
  if (newName.isEmpty()) return false;
  // A change of case alone is refused here, while the comparison with the other names below is
  // case-sensitive.
  if (newName.compare(oldName, Qt::CaseInsensitive) == 0) return false;
  if (otherNames.contains(newName)) return false;
  if (newName == QLatin1String(".") || newName == QLatin1String("..")) return false;
  for (QChar c : QStringLiteral("\\/:*?\"<>")) {
    if (newName.contains(c)) return false;
  }
  return true;
}

QString freeShortcutPath(const QString& folder, const QString& displayName) {
  // The name is the file name: a slash would lead out of the folder.
  QString name = displayName;
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  QString path = folder + QLatin1Char('/') + name + QStringLiteral(".desktop");
  // Only tests for existence and creates nothing, so the name stays free only until someone else
  // takes it.
  for (int i = 2; QFileInfo::exists(path); ++i) {
    path = folder + QLatin1Char('/') + QStringLiteral("%1 (%2).desktop").arg(name).arg(i);
  }
  return path;
}

QString activityFilePart(const QString& fileName, int count) {
  // The named file is not counted among the others: a count of 3 gives the name and 2.
  if (count == 1) return fileName;
  //% "\"%1\"　他 %2 個"
  return qtTrId("IDS_ACTIVITY_MORE").arg(fileName).arg(count - 1);
}

QString shownVersion(const QString& productVersion) {
  QStringList parts = productVersion.split(QLatin1Char('.'));
  if (parts.size() == 4 && parts.back() == QLatin1String("0")) parts.removeLast();
  return parts.join(QLatin1Char('.'));
}

}  // namespace tarnhold::gui
