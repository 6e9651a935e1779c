/*
 * Connects the application object to Qt's event loop and windows. runLoop watches the
 * application's descriptors and lets pumpOnce handle what arrives; frame messages come back
 * through postFrameMessage and reach the main frame in a later turn of the loop. Quitting from the
 * frame, the updater or a stop signal goes through quit(). The file also installs the translations
 * and a filter that swallows Ctrl+S.
 */
#include "app/gui/GuiFront.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include "app/SkyloomApp.h"
#include "update/CDlgUpdater.h"
#include "common/Log.h"

namespace tarnhold::gui {

CGuiFront::CGuiFront(GuiContext ctx) : ctx_(std::move(ctx)) {
  hooks_.checkForUpdates = [this] { startUpdateCheck(true); };
  hooks_.stopUpdate = [this] {
    if (updater_) updater_->close();  // closing the window cancels its download
  };
}

CGuiFront::~CGuiFront() {
  // The notifiers were made without a parent, so they are deleted by hand. The updater and the
  // frame go next, while the context, frame list and hooks the frame was built from still exist.
  for (QSocketNotifier* n : notifiers_) delete n;
  updater_.reset();
  first_.reset();
}

bool CGuiFront::startUpdateCheck(bool manual) {
  // Returning true also keeps the application from starting its desktop-less check beside the
  // running one.
  if (updater_ && updater_->busy()) return true;  // one check at a time
  updater_ = std::make_unique<CDlgUpdater>(manual ? UpdateMode::Manual : UpdateMode::Automatic, nullptr,
                                           ctx_.app.iniPath());
  // The installer runs: the program ends, as after "E&XIT Application".
  connect(updater_.get(), &CDlgUpdater::updateStarted, this, [this] { quit(); });
  updater_->start();
  return true;
}

void CGuiFront::createMainFrame() {
  // Both the application and onTransferMonitor call this, so whichever comes second finds the
  // frame already made.
  if (first_) return;
  first_ = std::make_unique<CMainFrame>(ctx_, frames_, hooks_);
  first_->setQuitHandler([this] { quit(); });
}

void CGuiFront::onTransferMonitor(CTransferMonitor& monitor) {
  ctx_.monitor = &monitor;
  // Guarantees that first_ is set before it is used below.
  createMainFrame();
  first_->createTransferDlg(monitor);
}

void CGuiFront::runLoop(CSkyloomApp& app) {
  // QCoreApplication::quit() has no effect before exec() runs, so a quit during start-up is
  // remembered in quitting_ and the loop is not entered.
  if (quitting_) return;
  for (int fd : app.waitFds()) {
    if (fd < 0) continue;
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(n, &QSocketNotifier::activated, this, [this, &app] {
      if (!app.pumpOnce(0)) quit();
    });
    notifiers_.push_back(n);
  }
  QApplication::exec();
  // After the loop no notifier may call pumpOnce again, even if a later modal window runs an event
  // loop of its own.
  for (QSocketNotifier* n : notifiers_) n->setEnabled(false);
}

void CGuiFront::postFrameMessage(unsigned message, std::uint64_t wParam, std::int64_t lParam) {
  // Handled from the loop: a handler may open a modal window, and the
  // application object's pump must not be on the stack then.
  QMetaObject::invokeMethod(
      this,
      [this, message, wParam, lParam] {
        // The frame is looked up when the message is handled, not when it is posted; without a
        // frame the message is dropped.
        if (CMainFrame* f = mainFrame()) f->handleMessage(message, wParam, lParam);
      },
      Qt::QueuedConnection);
}

QString CGuiFront::translatedMessage(const std::string& text) {
  static const std::string kLaunch = "Failed to launch Tarnhold@Disk. code:";
  if (text == "Specified node was not found!") {
    //% "Specified node was not found!"
    return qtTrId("IDS_NODE_NOT_FOUND");
  }
  if (text == "Unknown command-line parameter!") {
    //% "Unknown command-line parameter!"
    return qtTrId("IDS_UNKNOWN_PARAMETER");
  }
  // Matches the beginning only and passes the rest on as the argument: a text ending in "code:5"
  // yields "5".
  if (text.rfind(kLaunch, 0) == 0) {
    //% "Failed to launch Tarnhold@Disk. code:%1"
    return qtTrId("IDS_LAUNCH_FAILED").arg(QString::fromStdString(text.substr(kLaunch.size())));
  }
  return QString::fromStdString(text);
}

void CGuiFront::messageBox(const std::string& text) {
  QWidget* parent = nullptr;
  if (CMainFrame* f = frames_.frame(1)) parent = f;
  ctx_.prompts.inform(parent, translatedMessage(text));
}

void CGuiFront::removeTrayIcon() {
  if (first_) first_->removeTrayIcon();
}

void CGuiFront::quit() {
  quitting_ = true;
  QCoreApplication::quit();
}

// ---- translations, key filter ----

QString installTranslations(QObject* parent) {
  QString lang;
  // The first variable that is not empty decides, so LC_ALL=C with LANG=ja_JP.UTF-8 gives English.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    QByteArray v = qgetenv(var);
    if (!v.isEmpty()) {
      lang = QString::fromLatin1(v);
      break;
    }
  }
  bool japanese = lang.startsWith(QLatin1String("ja"));
  auto* neutral = new QTranslator(parent);
  // Qt searches the translator installed last first, so the neutral texts go in before the
  // Japanese ones and serve only where those lack an entry.
  if (neutral->load(QStringLiteral(":/i18n/tarnholddisk_neutral.qm"))) QCoreApplication::installTranslator(neutral);
  if (japanese) {
    auto* ja = new QTranslator(parent);
    if (ja->load(QStringLiteral(":/i18n/tarnholddisk_ja.qm"))) QCoreApplication::installTranslator(ja);
    // Qt's own texts (standard buttons), when the system has them.
    auto* qt = new QTranslator(parent);
    if (qt->load(QLocale(QLocale::Japanese), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(qt);
  }
  return japanese ? QStringLiteral("ja") : QStringLiteral("en");
}

namespace {

class CtrlSFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends ShortcutOverride ahead of the key press, so both are stopped before a widget sees
    // them. Further modifiers make no difference: Ctrl+Shift+S is swallowed too.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      auto* k = static_cast<QKeyEvent*>(event);
      if (k->key() == Qt::Key_S && (k->modifiers() & Qt::ControlModifier)) return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// Installed on the application object, the filter sees the events of every object in the main
// thread; as its child it is deleted with it.
void installCtrlSFilter(QObject* app) { app->installEventFilter(new CtrlSFilter(app)); }

}  // namespace tarnhold::gui
