// The desktop's side of the tray for the end-to-end test: a
// StatusNotifierWatcher with a host (so that Qt registers its tray icon over
// D-Bus) and a notification server (where the balloons arrive). Every
// registration and notification, and every layout change of a tray menu, is
// printed as one line on standard output.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

// Flushed after each line because output into a pipe is buffered in blocks: a reader waiting for a
// line would otherwise get nothing until the buffer filled or the process ended.
void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class Watcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
 public:
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return items_; }

 public slots:
  // Prints the caller's unique bus name next to the string it passed, which need not be the same.
  // message() is valid only during a D-Bus call, hence the calledFromDBus() check; a direct call
  // prints an empty name.
  Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) {
    QString who = calledFromDBus() ? message().service() : QString();
    items_ << service;
    say(QStringLiteral("ITEM %1 %2").arg(who, service));
    emit StatusNotifierItemRegistered(service);
  }
  Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString& service) { say("HOST " + service); }
  // A tray menu's layout changed (what a desktop's indicator re-reads on).
  void layoutUpdated(uint revision, int parent) { say(QStringLiteral("LAYOUT %1 %2").arg(revision).arg(parent)); }

 signals:
  Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);
  Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& service);
  Q_SCRIPTABLE void StatusNotifierHostRegistered();

 private:
  QStringList items_;
};

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public slots:
  Q_SCRIPTABLE uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                           const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
    (void)app, (void)replaces, (void)icon, (void)actions, (void)hints, (void)timeout;
    // A body of several lines must still print as one, so each newline becomes a backslash and an
    // n. The tab in the printed line separates summary from body.
    QString oneLine = body;
    oneLine.replace('\n', QStringLiteral("\\n"));
    say(QStringLiteral("NOTIFY %1\t%2").arg(summary, oneLine));
    // Incremented before it is returned, so the first id is 1; the notification specification
    // reserves 0 as never valid.
    return ++last_;
  }
  Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
  // On the bus the return value is the first output and the reference parameters follow in order:
  // name, vendor, version, specification version.
  Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("watcher");
  }
  Q_SCRIPTABLE void CloseNotification(uint id) { (void)id; }

 private:
  uint last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Watcher watcher;
  Notifications notifications;
  const auto exportAll = QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties;
  // The objects go up before the names are claimed, so a client that sees a name appear finds its
  // object already there. The chain stops at the first failure, whose error is printed.
  if (!bus.registerObject("/StatusNotifierWatcher", &watcher, exportAll) ||
      !bus.registerObject("/org/freedesktop/Notifications", &notifications, exportAll) ||
      !bus.registerService("org.kde.StatusNotifierWatcher") ||
      !bus.registerService("org.freedesktop.Notifications")) {
    std::fprintf(stderr, "cannot register on the session bus: %s\n", bus.lastError().message().toUtf8().constData());
    return 1;
  }
  // The empty service and path match every sender and every object, so any application's menu is
  // heard. layoutUpdated is not scriptable and so stays off the exported interface.
  bus.connect(QString(), QString(), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("LayoutUpdated"), &watcher,
              SLOT(layoutUpdated(uint, int)));
  // Printed once both names are owned and the signal is connected, so an application started after
  // this line finds the watcher in place.
  say("READY");
  return app.exec();
}

#include "SessionBusWatcher.moc"
