/*
 * Shows one recycle-bin window, building it on first use and reloading it on later calls.
 */
#include <QPointer>

#include "services/ui/CDeletedDlg.h"
#include "services/ui/ServiceWindows.h"

namespace tarnhold::ui {

QWidget* openRecycleBin(QWidget* parent, CSQLiteCom& store, const std::string& mountRoot,
                        std::function<void(FileInfoId)> openHistory) {
  // QPointer turns null once the window is deleted, so the next call builds another; until then
  // new arguments are ignored.
  static QPointer<CDeletedDlg> window;
  if (!window) window = new CDeletedDlg(store, mountRoot, std::move(openHistory), parent);
  else window->reload();
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace tarnhold::ui
