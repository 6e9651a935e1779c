#pragma once
// The desktop front: the Qt side of the application object. It owns the
// frames (the hidden first one with the tray icon, and the account list
// the user opens), runs Qt's loop with the application's descriptors
// watched in it, and carries the frame messages and message boxes of the
// application object to the windows.
#include <QObject>
#include <QPointer>
#include <memory>

#include "app/WindowFront.h"
#include "app/gui/GuiContext.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ToolWindowHooks.h"

class QSocketNotifier;

namespace tarnhold {
class CDlgUpdater;
}

namespace tarnhold::gui {

class CGuiFront : public QObject, public IWindowFront {
  Q_OBJECT
 public:
  explicit CGuiFront(GuiContext ctx);
  ~CGuiFront() override;

  void createMainFrame() override;
  void runLoop(CSkyloomApp& app) override;
  void postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) override;
  void messageBox(const std::string& text) override;
  void removeTrayIcon() override;
  void quit() override;
  bool startUpdateCheck(bool manual) override;

  // Start-up made the transfer monitor: its window is made now, hidden.
  void onTransferMonitor(CTransferMonitor& monitor);

  GuiContext& context() { return ctx_; }
  ToolWindowHooks& hooks() { return hooks_; }
  CMainFrame* mainFrame() const { return frames_.frame(0); }
  CFrameList& frames() { return frames_; }

  // The text of one of the application object's messages in the user's language.
  static QString translatedMessage(const std::string& text);

 private:
  GuiContext ctx_;
  ToolWindowHooks hooks_;
  CFrameList frames_;
  std::unique_ptr<CMainFrame> first_;
  std::vector<QSocketNotifier*> notifiers_;
  // The update window of the running check (one at a time).
  std::unique_ptr<CDlgUpdater> updater_;
  bool quitting_ = false;
};

// Loads the string tables: the language-neutral one always, the Japanese
// one over it when the user-interface language (LC_ALL, LC_MESSAGES, LANG)
// is Japanese. Returns the language chosen, "ja" or "en".
QString installTranslations(QObject* parent);
// Qt's event filter that drops Ctrl+S everywhere, as the frame's message
// filter does.
void installCtrlSFilter(QObject* app);

}  // namespace tarnhold::gui
