#include "app/gui/ProblemWatch.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include "app/AccountRuntime.h"
#include "app/DesktopNotices.h"
#include "app/SkyloomApp.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "store/AccountHealth.h"

namespace tarnhold::gui {
namespace {

QString q(const std::wstring& w) { return QString::fromStdString(toUtf8(w)); }

QString timeText(std::int64_t since) {
  QDateTime at = QDateTime::fromSecsSinceEpoch(since);
  // The day too when it is not today.
  return at.date() == QDate::currentDate() ? at.toString(QStringLiteral("HH:mm"))
                                           : at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

QString CProblemWatch::driveNoticeText(const QString& text) {
  // The drive's two messages, then the cause it adds in parentheses.
  static const QRegularExpression letter(QStringLiteral("^You cannot Mount with this Drive Letter\\.\\nDrive Letter : (.)"));
  static const QRegularExpression failed(QStringLiteral(
      "^Mounting the Drive was Failure\\.\\nPlease Re-Install this Application\\.\\nError Code : (-?\\d+)"));
  QRegularExpressionMatch m = letter.match(text);
  if (m.hasMatch()) {
    //% "You cannot Mount with this Drive Letter.\nDrive Letter : %1"
    return qtTrId("IDS_MOUNT_LETTER_REFUSED").arg(m.captured(1)) + text.mid(m.capturedLength());
  }
  m = failed.match(text);
  if (m.hasMatch()) {
    //% "Mounting the Drive was Failure.\nPlease Re-Install this Application.\nError Code : %1"
    return qtTrId("IDS_MOUNT_FAILED").arg(m.captured(1)) + text.mid(m.capturedLength());
  }
  return text;
}

void CProblemWatch::showDriveNotices(QWidget* parent) {
  for (const std::string& t : takeDesktopNotices()) {
    QString text = driveNoticeText(QString::fromStdString(t));
    tray_.balloon(QStringLiteral("Tarnhold@Disk"), text, true);
    ctx_.prompts.inform(parent, text);
  }
  // A refusal for a folder with files in it is mended by emptying the folder.
  checkWaitingDrives();
}

void CProblemWatch::check() {
  checkReachable();
  checkWaitingDrives();
}

void CProblemWatch::checkReachable() {
  QStringList lines;
  for (const auto& [name, item] : ctx_.app.accounts()) {
    AccountHealthSnapshot health = AccountHealth::instance().snapshot(item.accountInfoId);
    const bool down = health.reachable && !*health.reachable;
    auto known = unreachable_.find(item.accountInfoId);
    const QString drive = QString(QChar(item.driveLetter)) + QLatin1Char(':');
    if (down) {
      //% "%1 not reachable since %2"
      lines << qtTrId("IDS_TIP_UNREACHABLE").arg(drive, timeText(health.since));
      if (known == unreachable_.end()) {
        unreachable_[item.accountInfoId] = health.since;
        //% "The server of %1 (%2) is not reachable since %3. Changes are sent when it answers again."
        tray_.balloon(q(item.displayName), qtTrId("IDS_SERVER_UNREACHABLE").arg(q(item.displayName), drive,
                                                                                  timeText(health.since)),
                      true);
        writeLog(LOG_APP, "CMainFrame::OnServerState", "account %d: server not reachable.", item.accountInfoId);
      }
    } else if (known != unreachable_.end() && health.reachable) {
      unreachable_.erase(known);
      //% "The server of %1 (%2) answers again."
      tray_.balloon(q(item.displayName), qtTrId("IDS_SERVER_REACHABLE").arg(q(item.displayName), drive), false);
      writeLog(LOG_APP, "CMainFrame::OnServerState", "account %d: server reachable again.", item.accountInfoId);
    }
  }
  // Accounts that went are forgotten.
  for (auto it = unreachable_.begin(); it != unreachable_.end();) {
    it = ctx_.app.findAccountById(it->first) ? std::next(it) : unreachable_.erase(it);
  }
  QString tip = lines.join(QLatin1Char('\n'));
  if (tip != tip_) {
    tip_ = tip;
    tray_.setTip(tip.isEmpty() ? QStringLiteral("Tarnhold@Disk") : QStringLiteral("Tarnhold@Disk\n") + tip);
  }
}

void CProblemWatch::checkWaitingDrives() {
  IAccountRuntime* runtime = ctx_.app.runtime();
  if (!runtime) return;
  for (const auto& [name, item] : ctx_.app.accounts()) {
    char letter = static_cast<char>(item.driveLetter);
    if (letter < 'H' || letter > 'Z') continue;
    if (ctx_.app.mountProblem(letter).empty()) {
      waitingForEmptyFolder_.erase(letter);
      continue;
    }
    QDir folder(QString::fromStdString(runtime->mountPoint(letter)));
    const bool empty = folder.exists() && folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                                         QDir::System);
    if (!empty) {
      if (folder.exists()) waitingForEmptyFolder_.insert(letter);
      continue;
    }
    if (!waitingForEmptyFolder_.erase(letter)) continue;
    // The files that kept the drive out are gone: mount it now.
    writeLog(LOG_APP, "CMainFrame::OnDriveFolderEmptied", "the folder of %c: is empty again; mounting.", letter);
    runtime->mountDrives(std::string(1, letter), false);
  }
}

}  // namespace tarnhold::gui
