#pragma once
// What the desktop shows of problems that no window asked about: a drive
// that could not be mounted (the drive's message, in the user's language,
// with the cause), a drive mounted again once its folder is empty, and a
// server that does not answer ("not reachable since ..." in the tray's tip,
// a balloon when it stops and starts answering). The first frame owns one
// and calls check() from its tray timer.
#include <QString>
#include <functional>
#include <map>
#include <set>

#include "app/gui/GuiContext.h"

namespace tarnhold::gui {

class CProblemWatch {
 public:
  // The frame's tray: the tip (empty: the program's name alone) and a balloon.
  struct Tray {
    std::function<void(const QString& tip)> setTip;
    std::function<void(const QString& title, const QString& text, bool warning)> balloon;
  };
  CProblemWatch(GuiContext& ctx, Tray tray) : ctx_(ctx), tray_(std::move(tray)) {}

  // The drive's messages waiting for the desktop: a balloon and a message box each.
  void showDriveNotices(QWidget* parent);
  // Reachability of every account's server, and drives waiting for their folder.
  void check();

  // A drive's message in the user's language (its cause stays as given).
  static QString driveNoticeText(const QString& text);
  QString tip() const { return tip_; }

 private:
  void checkReachable();
  void checkWaitingDrives();

  GuiContext& ctx_;
  Tray tray_;
  QString tip_;
  // Accounts last seen not answering, with the time they stopped.
  std::map<AccountId, std::int64_t> unreachable_;
  // Letters whose mount was refused while their folder held files.
  std::set<char> waitingForEmptyFolder_;
};

}  // namespace tarnhold::gui
