// The desktop front's windows on Qt's offscreen platform, on a real store:
// the tray menu and notices, the frames' bookkeeping, the exit question,
// worker errors, the account list's commands, the account dialogs' refusals
// and the transfer monitor's progress and removal.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QContextMenuEvent>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QListView>
#include <fstream>

#include "accounts/ui/AccountDialog.h"
#include "app/AccountRuntime.h"
#include "app/DesktopNotices.h"
#include "app/gui/FrameRules.h"
#include "app/gui/ProblemWatch.h"
#include "store/AccountHealth.h"
#include "app/gui/GuiFront.h"
#include "app/gui/ShortcutFile.h"
#include "monitor/CTransferMonitor.h"
#include "platform/paths/Paths.h"
#include "monitor/ui/TransferDlg.h"
#include "monitor/ui/TransferModel.h"
#include "tests/gui/GuiFixture.h"

using namespace tarnhold;
using namespace tarnhold::gui;
using tarnhold::testing::GuiFixture;

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// gtest finds PrintTo by the type of its argument, so the overloads sit in Qt's namespace, which
// may be a configured one. A list of a and b prints as [a|b].
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join("|").toStdString() << ']'; }
QT_END_NAMESPACE

namespace {

// Hidden actions are included here, unlike in the tray menu test, which filters them with a lambda
// of its own.
QStringList texts(QMenu* menu) {
  QStringList t;
  for (QAction* a : menu->actions()) t << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return t;
}

}  // namespace

// The limits count the dots: a tip holds 127 units, so 128 are cut to 124 plus three dots, which
// is 127 again. A balloon title holds 63, so 64 become 60 plus three. A text of exactly the limit
// stays whole.
TEST(FrameRules, TipAndBalloonCuts) {
  EXPECT_EQ(cutTip(QString(127, 'a')), QString(127, 'a'));
  EXPECT_EQ(cutTip(QString(128, 'a')), QString(124, 'a') + "...");
  EXPECT_EQ(cutBalloon(QString(63, 'b'), kMaxBalloonTitleUnits).size(), 63);
  EXPECT_EQ(cutBalloon(QString(64, 'b'), kMaxBalloonTitleUnits), QString(60, 'b') + "...");
  EXPECT_EQ(cutBalloon(QString(300, 'c'), kMaxBalloonTextUnits).size(), 255);
}

// Below one megabyte sizes are whole kilobytes and never zero for a small file: 500 bytes give 1
// KB, and 1024000 / 1024 gives 1000 KB. From there on one decimal is shown, rounded: 1536000 /
// 1048576 is 1.46 and reads 1.5 MB. The largest 64-bit value marks an unknown size and gives a
// dash.
TEST(FrameRules, SizesUsageAndNames) {
  EXPECT_EQ(formatStorageSize(1048576), "1.0 MB");
  EXPECT_EQ(formatStorageSize(1536000), "1.5 MB");
  EXPECT_EQ(formatStorageSize(500), "1 KB");
  EXPECT_EQ(formatStorageSize(1024000), "1000 KB");
  EXPECT_EQ(formatStorageSize(3ull << 30), "3.0 GB");
  EXPECT_EQ(formatStorageSize(std::uint64_t(-1)), "-");
  // A quota of zero must not be divided by; it reads as 0.0 % whatever is used.
  EXPECT_EQ(usageItemText('H', usagePercent(5, 0)), "&H: Using 0.0 %");
  EXPECT_EQ(usageItemText('K', usagePercent(250, 1000)), "&K: Using 25.0 %");
  EXPECT_EQ(shownVersion("1.0.0.0"), "1.0.0");  // as the package names it
  // Only a fourth part of zero is dropped; any other stays visible.
  EXPECT_EQ(shownVersion("1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(deviceName(-1), "Unknown");
  EXPECT_EQ(deviceName(9), "Disk");

  // The name being changed is "old". "OLD" is refused because only the case differs, "Work"
  // because another account has it, and "Work2" passes because whole names are compared, not
  // beginnings.
  const QStringList others{"Photos", "Work"};
  const std::pair<const char*, bool> names[] = {
      {"Music", true}, {"Work", false}, {"OLD", false}, {"", false}, {".", false}, {"..", false},
      {"a:b", false}, {"why?", false}, {"x/y", false}, {"Work2", true}};
  for (const auto& [name, ok] : names) EXPECT_EQ(isAcceptableNewName(name, "old", others), ok) << name;
}

TEST(FrameRules, DrivePathsAreShownBelowTheMountRoot) {
  GuiFixture f;  // HOME is the fixture's home folder
  const std::string home = f.dir + "/home";
  // Each row is the drive path, the mount root and the text to show. The letter becomes a folder
  // below the root, backslashes become slashes, a slash at the end is dropped, and a root below
  // HOME is shortened to a tilde. A path that cannot be mapped comes back unchanged.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"K:\\Documents\\notes.txt", home + "/TarnholdDisk", "~/TarnholdDisk/K/Documents/notes.txt"},
      {"K:\\Documents\\", "~/TarnholdDisk", "~/TarnholdDisk/K/Documents"},
      {"K:\\", home + "/TarnholdDisk/", "~/TarnholdDisk/K"},
      {"Z:\\a b\\c.txt", "/srv/disks", "/srv/disks/Z/a b/c.txt"},
      {"A:\\x", "/srv/disks", "A:\\x"},  // not a drive letter of ours
      {"notes.txt", "/srv/disks", "notes.txt"},
      {"K:\\x", "", "K:\\x"},  // no mount root known
  };
  for (const auto& [drivePath, root, shown] : cases)
    EXPECT_EQ(paths::userPathOf(drivePath, root), shown) << drivePath << " " << root;
}

TEST(Shortcut, FreeNameAndExecLineThatOpensTheDrive) {
  GuiFixture f;
  QString folder = QString::fromStdString(f.dir + "/desktop");
  // Both the plain name and the first numbered one are taken, so the search has to go on to (3).
  for (const char* taken : {"/Photos.desktop", "/Photos (2).desktop"}) QFile(folder + taken).open(QIODevice::WriteOnly);
  NodeItem item;
  item.displayName = L"Photos";
  item.type = kKindStorage;
  // The dollar sign and the quote go through both layers of escaping. The Exec quoting puts one
  // backslash before each, giving a\$b\"c, and the string escape then doubles every backslash,
  // giving a\\$b\\"c in the file.
  item.accountName = L"a$b\"c@example.com";
  item.rootDir = L"zovoda/webdav";
  item.deviceType = 9;
  QString path = createShortcut(folder, item, {"/opt/Tarnhold Disk/TarnholdDisk", "tarnholddisk-storage"}, nullptr);
  EXPECT_EQ(path, folder + "/Photos (3).desktop");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(file.readAll());
  // Quoted for the Exec rules, then the backslashes of the string escape.
  EXPECT_TRUE(text.contains(
      R"(Exec="/opt/Tarnhold Disk/TarnholdDisk" /zovoda /shortcut "a\\$b\\"c@example.com:zovoda/webdav")"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("Icon=tarnholddisk-storage\n"));
  // Desktops may refuse to start a launcher that is not executable.
  EXPECT_TRUE(QFile::permissions(path) & QFile::ExeOwner);
}

TEST(MainFrame, TrayMenuHasOneUsageItemPerAccountLetterAndKeepsItsItemsWhenOpened) {
  GuiFixture f;
  QMenu* menu = f.mainFrame().trayMenu();
  ASSERT_EQ(f.mainFrame().trayIcon()->contextMenu(), menu);
  // Counts visible items only, because the menu hides items it does not need at the moment, as the
  // end of this test shows.
  auto shown = [](QMenu* m) {
    QStringList t;
    for (QAction* a : m->actions())
      if (a->isVisible()) t << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return t;
  };
  QStringList t = shown(menu);
  // Without accounts the place of the usage items must not be left as a lone separator.
  EXPECT_NE(t.value(2), "-") << t.join("|").toStdString();
  EXPECT_FALSE(t.join("|").contains("Using"));
  const QList<QAction*> before = menu->actions();

  AccountId k = f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  f.addAccount(kKindStorage, "two@example.com", L"Tarnhold@Disk (1)", 'H');
  f.setQuota(k, "1000", "250");
  // Opening the menu brings it up to date; the desktop's events run after.
  emit menu->aboutToShow();
  // Objects given to deleteLater() go only when this event type is delivered, and processEvents()
  // alone does not do that here. Forcing it makes an item or submenu that was wrongly discarded
  // disappear before the checks below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  t = shown(menu);
  // Usage items follow the drive letters, not the order of adding: H comes first although K was
  // added before it. K has 250 of 1000 used, hence 25.0 %.
  EXPECT_EQ(t.value(2), "&H: Using 0.0 %");  // no quota known: unlimited
  EXPECT_EQ(t.value(3), "&K: Using 25.0 %");
  EXPECT_EQ(t.value(4), "-");
  EXPECT_EQ(t.filter("Using").size(), 2);
  // The items that were there stay the same objects (the exported ids).
  for (QAction* a : before) EXPECT_TRUE(menu->actions().contains(a)) << a->text().toStdString();
  QAction* driveItem = nullptr;
  QAction* binItem = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == "&K: Using 25.0 %") driveItem = a;
    if (a->text() == "&Recycle Bin") binItem = a;
  }
  ASSERT_TRUE(driveItem && driveItem->menu());
  ASSERT_TRUE(binItem && binItem->menu());
  QMenu* drive = driveItem->menu();
  ASSERT_EQ(drive->actions().size(), 3);
  // An action's data is its command id, a base plus the letter's distance from H. For K the
  // distance is 3, so these are 32828 and 32868.
  EXPECT_EQ(drive->actions().at(0)->data().toInt(), 32825 + ('K' - 'H'));
  EXPECT_EQ(drive->actions().at(2)->data().toInt(), 32865 + ('K' - 'H'));
  EXPECT_EQ(binItem->menu()->actions().size(), 2);
  // The default action carries the command that opens the account list.
  EXPECT_EQ(menu->defaultAction()->data().toInt(), 32781);

  // Opened again: the same submenus, still filled.
  emit menu->aboutToShow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The submenu must be the same object after a second opening and the deferred deletes; a rebuilt
  // one would leave this pointer dangling. Triggering its first entry then proves that it still
  // works, by opening the folder of drive K below the mount root.
  EXPECT_EQ(driveItem->menu(), drive);
  ASSERT_EQ(drive->actions().size(), 3);
  drive->actions().at(0)->trigger();
  ASSERT_EQ(f.opened.size(), 1);
  EXPECT_EQ(f.opened[0], QString::fromStdString(f.dir + "/mnt/K"));

  // An account that goes hides its drive's item.
  f.store->deleteAccount(k);
  // Refreshed directly this time, without the menu being opened. Only the item of the deleted
  // account goes; H keeps its text.
  f.mainFrame().refreshTrayMenu();
  EXPECT_EQ(shown(menu).filter("Using"), QStringList{"&H: Using 0.0 %"});
}

// Problems nobody asked about reach the desktop: the drive's message (in
// the user's language, with its cause) as a balloon and a message box; a
// server that stops answering in the tip and a balloon, and again when it
// answers; a drive refused for the files in its folder is mounted once the
// folder is empty, without a restart.
namespace {
// Mounts nothing: it records the letters it was asked to mount and reports the same problem text
// for every letter. The test changes root and problem as it goes, so the watch sees a drive that
// is refused until its folder is empty.
struct FolderRuntime : IAccountRuntime {
  std::string root, problem;
  std::vector<std::string> mounted;
  void startWorkers(const ResultRow&) override {}
  void ensurePublicLinkWorker() override {}
  void stopWorkers(AccountId) override {}
  void stopAllWorkers() override {}
  void mountDrives(const std::string& letters, bool) override { mounted.push_back(letters); }
  void unmountDrive(char) override {}
  std::string mountPoint(char letter) const override { return root + "/" + letter; }
  std::string mountProblem(char) const override { return problem; }
};
}  // namespace

TEST(MainFrame, DriveAndServerProblemsShowOnTheDesktop) {
  // Declared before the fixture, whose application object keeps using it until the fixture is
  // destroyed. The root can be set only afterwards, when the temporary folder has its name.
  FolderRuntime runtime;
  GuiFixture f(&runtime);
  runtime.root = f.dir + "/mnt";
  AccountId k = f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  CMainFrame& frame = f.mainFrame();
  CProblemWatch* watch = frame.problemWatch();
  ASSERT_NE(watch, nullptr);

  const std::string cause = "\n(the folder " + f.dir + "/mnt/K is not empty; the drive is not mounted over it)";
  // The message below has zero for both arguments, so the text has to be posted first and is
  // picked up when the message is handled.
  postDesktopNotice("You cannot Mount with this Drive Letter.\nDrive Letter : K" + cause);
  frame.handleMessage(kMsgDriveNotice, 0, 0);
  const QString shown = "You cannot Mount with this Drive Letter.\nDrive Letter : K" + QString::fromStdString(cause);
  EXPECT_EQ(f.informed, QStringList{shown});
  // The message box gets the whole text, the balloon the one cut to its limit; the path of the
  // folder can make the notice longer than a balloon holds.
  EXPECT_EQ(frame.lastBalloonText(), cutBalloon(shown, kMaxBalloonTextUnits));
  EXPECT_EQ(CProblemWatch::driveNoticeText("Mounting the Drive was Failure.\nPlease Re-Install this Application.\n"
                                           "Error Code : -3\n(/dev/fuse is not usable)"),
            "Mounting the Drive was Failure.\nPlease Re-Install this Application.\nError Code : -3\n(/dev/fuse is "
            "not usable)");

  // The folder holds a file: nothing is tried; emptied: mounted once.
  runtime.problem = "the folder is not empty";
  std::filesystem::create_directories(f.dir + "/mnt/K");
  std::ofstream(f.dir + "/mnt/K/left.txt") << "x";
  watch->check();
  EXPECT_TRUE(runtime.mounted.empty());
  std::filesystem::remove(f.dir + "/mnt/K/left.txt");
  watch->check();
  // The runtime still reports the problem after the mount, so this second check would mount again
  // if the watch did not remember that it had already tried. One entry in the list shows that it
  // does.
  watch->check();
  EXPECT_EQ(runtime.mounted, std::vector<std::string>{"K"});

  // Health is kept in one object for the whole process and not in the fixture. That is why the
  // account is forgotten at the end: a later test with a store of its own may get the same id.
  AccountHealth::instance().setReachable(k, false);
  watch->check();
  // Only the beginning is compared, because the time follows it.
  EXPECT_TRUE(frame.trayTip().startsWith("Tarnhold@Disk\nK: not reachable since ")) << frame.trayTip().toStdString();
  EXPECT_TRUE(frame.lastBalloonText().startsWith("The server of Tarnhold@Disk (K:) is not reachable since "));
  QString balloon = frame.lastBalloonText();
  watch->check();  // said once
  EXPECT_EQ(frame.lastBalloonText(), balloon);
  AccountHealth::instance().setReachable(k, true);
  watch->check();
  // Once the server answers, the tip loses its second line and holds the plain title again.
  EXPECT_EQ(frame.trayTip(), "Tarnhold@Disk");
  EXPECT_EQ(frame.lastBalloonText(), "The server of Tarnhold@Disk (K:) answers again.");
  AccountHealth::instance().forget(k);
}

TEST(MainFrame, TipCutAndBusyIdleFollowTheStore) {
  GuiFixture f;
  CMainFrame& frame = f.mainFrame();
  // A new frame starts with the icon that is also shown during a transfer; the idle icon, 208,
  // comes only with a notice that finds nothing pending.
  EXPECT_EQ(frame.trayIconId(), 209);
  frame.showNotice(0, QString(127, 'x'));
  // The frame applies the cut itself, so callers may pass a text of any length: 127 units stay,
  // 128 become 124 and three dots.
  EXPECT_EQ(frame.trayTip().size(), 127);
  frame.showNotice(0, QString(128, 'x'));
  EXPECT_EQ(frame.trayTip(), QString(124, 'x') + "...");
  frame.handleMessage(32869, 5, 0);  // an account's notice with nothing pending: idle
  EXPECT_EQ(frame.trayIconId(), 208);
  frame.handleMessage(32869, 0, 0);  // a transfer started
  EXPECT_EQ(frame.trayIconId(), 209);
}

TEST(MainFrame, ClosingTheAccountListKeepsTheProgramAndOpensAgain) {
  GuiFixture f;
  f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  CMainFrame& first = f.mainFrame();
  first.OnCommand(32781);
  // Two frames: the hidden first one and the account list.
  ASSERT_EQ(f.frames->count(), 2);
  // A QPointer turns null when its frame is deleted, so it can be asked after the close, where a
  // plain pointer would dangle.
  QPointer<CMainFrame> list = first.accountListFrame();
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->view()->displayedNames(), QStringList{"Tarnhold@Disk"});
  first.OnCommand(32781);  // a second request brings the same frame up
  EXPECT_EQ(f.frames->count(), 2);
  list->close();
  // Closing only schedules the deletion of the frame; it happens when this event is delivered.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(list.isNull());
  EXPECT_EQ(f.frames->count(), 1);
  EXPECT_FALSE(f.app->isShutDown());
  first.OnCommand(32781);
  EXPECT_EQ(f.frames->count(), 2);

  // Without a tray the list would be out of reach: it is minimised, and
  // the user is told why once.
  f.trayAvailable = false;
  // The earlier pointer is null by now, as its frame was deleted; this is the list opened a moment
  // ago.
  list = first.accountListFrame();
  list->close();
  // Closed a second time to show that the explanation is not repeated: only one text is recorded
  // below.
  list->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(list.isNull());
  EXPECT_TRUE(list->isMinimized());
  ASSERT_EQ(f.informed.size(), 1);
  EXPECT_TRUE(f.informed[0].startsWith("This desktop shows no tray icons")) << f.informed[0].toStdString();
}

TEST(MainFrame, ExitAsksOnlyWithPendingUploadsAndCancelKeepsRunning) {
  GuiFixture f;
  f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  CMainFrame& frame = f.mainFrame();
  int quits = 0;
  // Counts instead of quitting, so the test goes on after the exit command and can look at the
  // state left behind.
  frame.setQuitHandler([&] { ++quits; });
  EXPECT_TRUE(frame.confirmExit());
  EXPECT_TRUE(f.asked.isEmpty());

  FileInfoId file = 0;
  // Builds a pending upload in the store alone: a file on drive K, a cache file for it, and then
  // the state letter U on that cache file. No worker runs in this fixture, so it stays pending for
  // both exit attempts.
  ASSERT_EQ(f.store->createNewFile(L'K', L"\\a.txt", false, file), 0);
  CacheFileId cache = 0;
  ASSERT_GE(f.store->getCacheFilePath(file, false, &cache), 0);
  ASSERT_TRUE(f.store->setCacheFileState(cache, 'U'));
  f.answers = {false};
  frame.OnCommand(32776);
  EXPECT_EQ(f.asked.size(), 1);
  EXPECT_TRUE(f.asked[0].startsWith("There are some files or folders which are not reflected"));
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(f.app->isShutDown());
  // "E&XIT." takes the tool windows with it (a recycle bin, say).
  QDialog toolWindow;
  // This dialog is not in the frame list, so the exit has to find it among the application's open
  // windows. It lives on the stack and may be closed, but must not be deleted.
  toolWindow.show();
  f.answers = {true};
  frame.OnCommand(32776);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(f.app->isShutDown());
  EXPECT_FALSE(toolWindow.isVisible());
}

TEST(MainFrame, LoginRefusedShowsBalloonAndOpensTheEditDialog) {
  GuiFixture f;
  AccountId id = f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  CMainFrame& frame = f.mainFrame();
  frame.handleMessage(32868, 999, 0);  // no such account: nothing
  EXPECT_TRUE(f.ran.isEmpty());
  // The first argument is the account id, the second a code; zero means that the login was
  // refused.
  frame.handleMessage(32868, static_cast<quint64>(id), 0);
  EXPECT_EQ(frame.lastBalloonTitle(), "Tarnhold@Disk");
  EXPECT_EQ(frame.lastBalloonText(), "Authentication Failure, Please check your Tarnhold node configuration.");
  EXPECT_EQ(f.ran, QStringList{"Update account"});
  // A code without a text of its own still shows a balloon, with the fallback text.
  frame.handleMessage(32868, static_cast<quint64>(id), 7);
  EXPECT_EQ(frame.lastBalloonText(), QString("If you see this message, please call the developers."));
  EXPECT_EQ(f.ran.size(), 1);  // only a refused login opens the dialog
  // The other kinds open their own dialog in edit mode.
  AccountId node = f.addAccount(kKindNode, "good@example.com", L"mynode", 'L', 6, "mynode", "dummyRootDir");
  // The list of dialogs run keeps growing over the test, so its three titles also show that the
  // fallback case above added none.
  AccountId shared = f.addAccount(kKindSharedFolder, "u", L"photos", 'M', -1, "mynode", "/photos/");
  frame.handleMessage(32868, static_cast<quint64>(node), 0);
  EXPECT_EQ(frame.lastBalloonTitle(), "mynode");
  frame.handleMessage(32868, static_cast<quint64>(shared), 0);
  EXPECT_EQ(f.ran, (QStringList{"Update account", "Edit Node Configuration", "Edit Shared Folder Configuration"}));
}

TEST(MainFrame, SecondAboutRequestOnlyActivatesTheOpenBox) {
  GuiFixture f;
  CMainFrame& frame = f.mainFrame();
  QString text;
  // This runs in place of the modal loop, which makes it the moment when the box is open. The
  // second command is sent from inside it; a second box would add its title to the recorded
  // dialogs.
  f.onRun = [&](QDialog& d) {
    text = d.findChild<QLabel*>("aboutText")->text();
    frame.OnCommand(57664);  // while the box is open
    return true;
  };
  frame.OnCommand(57664);
  EXPECT_EQ(f.ran, QStringList{"About Tarnhold@Disk"});
  ASSERT_FALSE(f.app->productVersion().empty());
  EXPECT_EQ(text, "Tarnhold@Disk Version 1.0.0");  // the package's version, not "1.0.0.0"
  // The pointer has to be cleared after the run, or the next request would activate a box that no
  // longer exists.
  EXPECT_EQ(frame.aboutBox(), nullptr);
}

TEST(MainFrame, ToolWindowMessagesReachTheirHooksAndNothingElse) {
  GuiFixture f;
  QStringList calls;
  // The hooks are filled before mainFrame() is called, because the frame is handed them when it is
  // built.
  f.hooks.fileHistory = [&](FileInfoId id) { calls << QString("history %1").arg(id); };
  f.hooks.recycleBin = [&](bool emptyIt) { calls << QString("recycle %1").arg(emptyIt); };
  f.hooks.publicLinkManagement = [&] { calls << "links"; };
  f.hooks.diskProperties = [&](char l) { calls << QString("disk %1").arg(QChar(l)); };
  CMainFrame& frame = f.mainFrame();
  // A file id travels as two 32-bit halves; 32781 as a message is the file
  // history, not the account-list command.
  frame.handleMessage(32781, 0x00000002u, 0x1);
  frame.handleMessage(32780, 0, 1);
  frame.handleMessage(32782, 0, 0);
  frame.handleMessage(32784, 'K', 0);
  frame.handleMessage(32783, 5, 0);  // no hook: logged, nothing shown
  // This command opens the recycle bin without emptying it, hence "recycle 0"; message 32780 above
  // passed 1 and asked for emptying.
  frame.OnCommand(32893);
  // The first argument is the low half of the file id and the second the high one: 1 * 4294967296
  // + 2 is 4294967298. Message 32783 leaves no entry, as its hook was not set.
  EXPECT_EQ(calls, (QStringList{"history 4294967298", "recycle 1", "links", "disk K", "recycle 0"}));
  EXPECT_EQ(f.frames->count(), 1);
  // Wrapped in the command message, the same number is a command again and opens the account list
  // as a second frame.
  frame.handleMessage(tarnhold::Msg::kCommand, 32781, 0);
  EXPECT_EQ(f.frames->count(), 2);
}

TEST(AccountList, SortRenameStatusAndOpen) {
  GuiFixture f;
  AccountId k = f.addAccount(kKindStorage, "good@example.com", L"beta", 'K');
  f.addAccount(kKindStorage, "b@example.com", L"Alpha", 'H');
  f.addAccount(kKindSharedFolder, "u", L"alphabet", 'J', -1, "mynode", "/photos/");
  f.setQuota(k, "1048576", "0");
  CMainFrame& first = f.mainFrame();
  first.OnCommand(32781);
  CSkyloomView* view = first.accountListFrame()->view();
  // A text that begins another compares equal to it.
  QStringList names = view->displayedNames();
  // "Alpha" and "alphabet" count as equal, so their order among themselves is not checked; only
  // the place of "beta" is certain.
  EXPECT_EQ(names.back(), "beta");
  // The list is already sorted by this column, so asking for it again turns the order round and
  // "beta" moves from last to first.
  view->sortByColumn(0);
  EXPECT_EQ(view->displayedNames().front(), "beta");
  view->rebuild();
  EXPECT_EQ(view->displayedNames().front(), "beta");  // a rebuild keeps the order
  EXPECT_EQ(view->statusText(), "3 objects");

  view->selectNames({"beta"});
  // Nothing of the quota of 1048576 bytes is used, so free and total are the same.
  EXPECT_EQ(view->statusText(), "Device:Disk User Name:good@example.com Space free: 1.0 MB Total size: 1.0 MB");
  view->selectNames({"alphabet"});
  EXPECT_EQ(view->statusText(), "Device:Unknown Node Name:mynode User Name:u");
  view->selectNames({"beta", "Alpha", "alphabet"});
  EXPECT_EQ(view->statusText(), "3 objects selected");
  // Opening works on the whole selection: three accounts, three folders opened.
  view->OnOpen();
  EXPECT_EQ(f.opened.size(), 3);

  EXPECT_FALSE(view->renameAccount("beta", "Alpha"));  // another account's name
  EXPECT_FALSE(view->renameAccount("beta", "BETA"));   // only the case changed
  EXPECT_FALSE(view->renameAccount("beta", "a:b"));
  EXPECT_TRUE(view->renameAccount("beta", "Gamma"));
  // The accounts map is keyed by display name, so a rename has to move the entry there as well as
  // change the row in the store, which is checked next.
  EXPECT_TRUE(f.app->accounts().count(L"Gamma"));
  ResultRows rows;
  ASSERT_TRUE(f.store->getAccountList(k, rows));
  EXPECT_EQ(rows[0]["display_name"], "Gamma");
}

// Every view of the account list answers alike: a double-click opens the
// drive, Enter opens it, a right-click shows the menu of the entry and the
// status bar follows the selection.
TEST(AccountList, EveryViewAnswersClicksKeysAndSelection) {
  GuiFixture f;
  f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  CMainFrame& first = f.mainFrame();
  first.OnCommand(32781);
  CMainFrame* frame = first.accountListFrame();
  CSkyloomView* view = frame->view();
  // The view modes are command ids too, so each one goes through the frame as a menu choice would.
  for (int mode : {CSkyloomView::kViewLarge, CSkyloomView::kViewSmall, CSkyloomView::kViewList,
                   CSkyloomView::kViewDetail}) {
    // Names the mode in every failure message of this pass.
    SCOPED_TRACE(mode);
    frame->OnCommand(mode);
    QAbstractItemView* v = view->currentView();
    ASSERT_TRUE(v->isVisible());
    QModelIndex at = v->model()->index(0, 0);
    QRect rect = v->visualRect(at);
    ASSERT_TRUE(rect.isValid());
    // Each mode starts without a selection and with no opened folders, so that nothing left by the
    // mode before can pass its checks.
    view->selectNames({});
    f.opened.clear();
    // Item views take mouse events through their viewport, and visualRect() is in the viewport's
    // coordinates. Key presses go to the view itself.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(view->selectedNames(), QStringList{"Tarnhold@Disk"});
    EXPECT_TRUE(frame->statusBar()->currentMessage().startsWith("Device:Disk")) << frame->statusBar()->currentMessage().toStdString();
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(f.opened.size(), 1);
    QTest::keyClick(v, Qt::Key_Return);
    EXPECT_EQ(f.opened.size(), 2);
    bool menuShown = false;
    // Queued before the menu is asked for, because the menu keeps control until it is closed. The
    // timer fires inside the menu's own event loop, looks at the first entry and closes it;
    // without that the test would hang in sendEvent().
    QTimer::singleShot(0, [&] {
      if (QMenu* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        menuShown = texts(m).value(0) == "Open (&O)";
        m->close();
      }
    });
    QContextMenuEvent ev(QContextMenuEvent::Mouse, rect.center(), v->viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(v->viewport(), &ev);
    EXPECT_TRUE(menuShown);
  }
}

// Accounts of every kind are added from the desktop: the File menu, the
// "Add New Disk" button's menu and the commands the /thdnode and /shfolder
// switches send open the new-mode dialogs; an account added behind the
// list's back (tarnholdctl) appears without View > Refresh.
TEST(AccountList, NodeAndSharedFolderDialogsAndAccountsAddedElsewhere) {
  GuiFixture f;
  f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  CMainFrame& first = f.mainFrame();
  first.OnCommand(32781);
  CMainFrame* list = first.accountListFrame();
  QMenu* file = list->menuBar()->actions().at(0)->menu();
  QStringList items = texts(file);
  EXPECT_EQ(items.mid(0, 3), (QStringList{"Add New Disk", "Add &Node Configuration...", "Add Shared &Folder Configuration..."}));
  // One dialog is opened from the menu and the other by the command message, so both ways are
  // covered. The fixture only records their titles and treats them as cancelled, so no account is
  // added.
  file->actions().at(1)->trigger();
  first.handleMessage(Msg::kCommand, Msg::kAddSharedFolderAccount, 0);
  EXPECT_EQ(f.ran, (QStringList{"Add Node Configuration", "Add Shared Folder Configuration"}));

  f.addAccount(kKindNode, "good@example.com", L"mynode", 'L', 6, "mynode", "dummyRootDir");
  // The new account is in the store and the map, but the open list has not heard of it; this call
  // makes it catch up.
  first.followAccounts();
  EXPECT_EQ(list->view()->displayedNames(), (QStringList{"mynode", "Tarnhold@Disk"}));
}

TEST(AccountList, DeleteAsksAndTheLastOneOpensTheNewDiskDialog) {
  GuiFixture f;
  f.addAccount(kKindStorage, "good@example.com", L"Tarnhold@Disk", 'K');
  CMainFrame& first = f.mainFrame();
  first.OnCommand(32781);
  CSkyloomView* view = first.accountListFrame()->view();
  view->selectNames({"Tarnhold@Disk"});
  f.answers = {false};
  // Refused at the question, the account stays; only the second attempt, answered with yes,
  // removes it from both the map and the store.
  view->OnDelete();
  EXPECT_EQ(f.app->accounts().size(), 1u);
  f.answers = {true};
  view->OnDelete();
  EXPECT_TRUE(f.app->accounts().empty());
  ResultRows rows;
  ASSERT_TRUE(f.store->getAccountList(-1, rows));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(view->statusText(),
            QString("Click \"Add New Disk\" to add a disk."));
  // Deleting the last account opens this dialog unasked. It is recorded and cancelled, so the list
  // stays empty.
  EXPECT_EQ(f.ran.value(0), "Add New Disk");
}

TEST(AccountDialog, RefusalsShowTheirMessagesWhileTheProofRunsOffTheWindowThread) {
  GuiFixture f;
  // A status of zero leaves the answer to the credentials; any other is forced on the server. The
  // address is used only where the dialog has a field for it.
  struct Case {
    int kind;
    const char* user;
    const char* address;
    int status;
    const char* message;
  };
  // The first row gets a 401 for its unknown user. The next two use good credentials and a forced
  // status: 503 asks the user to try again later, while 404 reads like a wrong password. The last
  // row has good credentials too, but its address is a node name with no folder.
  const Case cases[] = {
      {kKindStorage, "bad@example.com", "", 0, "Authentication Failure, Please check your Account Name and Password."},
      {kKindStorage, "good@example.com", "", 503, "Authentication Failure.\nPlease retry after passing for a while."},
      {kKindStorage, "good@example.com", "", 404, "Authentication Failure, Please check your Account Name and Password."},
      {kKindSharedFolder, "good@example.com", "mynode", 0,
       "Could not access the shared folder!\nPlease double check your shared folder configuration and Internet "
       "connection."},
  };
  for (const Case& c : cases) {
    f.forcedStatus = c.status;
    CAccountDialog dlg(makeAccountDialog(c.kind, *f.store, f.app->accountsMap(), nullptr, nullptr, f.settings),
                       "www.tarnhold.example", nullptr);
    QStringList messages;
    // Takes the messages in place of a message box, which would stop the test until somebody
    // closed it.
    dlg.setMessageSink([&](const QString& m) { messages << m; });
    dlg.show();
    // No account is stored in any pass, so the first letter offered is the same each time.
    EXPECT_EQ(dlg.driveCombo()->currentText(), "H:");
    dlg.accountField()->setText(c.user);
    dlg.passwordField()->setText("pw");
    if (dlg.addressField()) dlg.addressField()->setText(c.address);
    // Set up before OnOK(), so that a proof that ends quickly is not missed.
    QSignalSpy done(&dlg, &CAccountDialog::proofFinished);
    dlg.OnOK();
    // A refusal that needs no proof is over when OnOK() returns, and waiting for the signal would
    // then run into the timeout.
    if (dlg.isWorking()) {
      EXPECT_FALSE(dlg.saveButton()->isEnabled());
      // Waiting this way runs the event loop, which the window needs to hear of the result from
      // the proof's thread.
      EXPECT_TRUE(done.wait(10000));
    }
    EXPECT_EQ(messages, QStringList{c.message}) << c.user << " " << c.status;
    // After a refusal the dialog stays open for a correction, and nothing has been stored.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(f.app->accounts().empty());
  }
  // A good one is stored and ends the dialog with OK.
  f.forcedStatus = 0;
  CAccountDialog dlg(makeAccountDialog(kKindStorage, *f.store, f.app->accountsMap(), nullptr, nullptr, f.settings),
                     "www.tarnhold.example", nullptr);
  dlg.show();
  dlg.accountField()->setText("good@example.com");
  dlg.passwordField()->setText("pw");
  QSignalSpy accepted(&dlg, &QDialog::accepted);
  dlg.OnOK();
  EXPECT_TRUE(accepted.wait(10000));
  // No name was typed, so the account gets the default one.
  EXPECT_EQ(f.app->accounts().count(L"Tarnhold@Disk"), 1u);

  // The same account again: the title message, and which one it is, from
  // the table of the language.
  CAccountDialog again(makeAccountDialog(kKindStorage, *f.store, f.app->accountsMap(), nullptr, nullptr, f.settings),
                       "www.tarnhold.example", nullptr);
  QStringList messages;
  again.setMessageSink([&](const QString& m) { messages << m; });
  again.show();
  again.accountField()->setText("good@example.com");
  again.passwordField()->setText("pw");
  QSignalSpy proved(&again, &CAccountDialog::proofFinished);
  again.OnOK();
  if (again.isWorking()) {
    EXPECT_TRUE(proved.wait(10000));
  }
  EXPECT_EQ(messages, QStringList{"Node with a given title already exists!\nThis account is already registered as "
                                  "\"Tarnhold@Disk\" on drive H:."});
  // The password was right, yet the number of accounts must not change.
  EXPECT_EQ(f.app->accounts().size(), 1u);
}

TEST(TransferMonitor, ProgressBarAndRemovalOfFinishedEntries) {
  GuiFixture f;
  f.monitor = std::make_unique<CTransferMonitor>(*f.store);
  CTransferModel model(*f.monitor, "thishost");
  // The listener is set before the monitor starts, so no change goes by unseen.
  f.monitor->setListener([&](const CTransferMonitor::Change& c) { model.onMonitorChange(c); });
  ASSERT_TRUE(f.monitor->start());
  CTransferDlg dlg(model);
  // Every entry is the same file of 5000000000 bytes, more than 32 bits can hold, so the
  // percentage has to be worked out in 64 bits. The arguments choose the cache id, the file id,
  // the bytes done and the state letter.
  auto entry = [](CacheFileId cache, FileInfoId file, std::uint64_t done, char state) {
    auto e = std::make_unique<HistoryEntry>();
    e->fileName = "big.bin";
    e->filePath = "K:\\big.bin";
    e->fileSize = 5000000000ull;
    e->doneSize = done;
    e->state = state;
    e->operation = 'N';
    e->updateDatetime = "2026-01-02 03:04:05";
    e->cacheFileId = cache;
    e->fileInfoId = file;
    return e;
  };
  f.monitor->enqueue(entry(7, 70, 0, 'U'));
  ASSERT_TRUE(f.monitor->waitIdle(5000));
  // An idle monitor does not mean an updated model: the change may still be waiting for the event
  // loop, which QTRY_COMPARE runs until the value fits or its time is up.
  QTRY_COMPARE(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, 3).data().toString(), "0 %");
  // 5000000000 / 1024 is 4882812.5; the half is cut off, not rounded up.
  EXPECT_EQ(model.index(0, 1).data().toString(), "4,882,812 KB");
  EXPECT_EQ(model.index(0, 6).data().toString(), "thishost");
  paths::setUserMountRoot("/srv/disks");
  EXPECT_EQ(model.index(0, 4).data().toString(), "/srv/disks/K/big.bin");
  // The mount root is shared by the whole process, so it is put back for the tests that follow.
  paths::setUserMountRoot("");
  // The cache id picks the row: another entry with id 7 updates it instead of adding one, even
  // with a file id and state of zero. 2500000000 of 5000000000 bytes make 50 %.
  f.monitor->enqueue(entry(7, 0, 2500000000ull, 0));
  ASSERT_TRUE(f.monitor->waitIdle(5000));
  QTRY_COMPARE(model.index(0, 3).data().toString(), QString("50 %"));
  EXPECT_EQ(model.index(0, 3).data(CTransferModel::kPercentRole).toInt(), 50);
  // Unfinished entries come before the bar and all entries after it; once the transfer is done the
  // same pane reads zero of one.
  EXPECT_EQ(dlg.paneText(), QString::fromUtf8("1／1"));
  // Done in bytes: finished whatever its letter says.
  f.monitor->enqueue(entry(7, 0, 5000000000ull, 'U'));
  ASSERT_TRUE(f.monitor->waitIdle(5000));
  QTRY_COMPARE(model.index(0, 3).data().toString(), QString("Done"));
  // A finished row gives -1 instead of 100, so that it shows its text and no bar.
  EXPECT_EQ(model.index(0, 3).data(CTransferModel::kPercentRole).toInt(), -1);
  QTRY_COMPARE(dlg.paneText(), QString::fromUtf8("0／1"));
  // The question of "Delete All History" takes Enter as its OK.
  bool asked = false;
  // Armed before OnDeleteFinished(), which does not return until its question is answered. The
  // press of Enter works only while OK is the default button.
  QTimer::singleShot(100, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked = box->text() == "Do you really delete all history?";
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  dlg.OnDeleteFinished(true);
  EXPECT_TRUE(asked);
  EXPECT_EQ(model.rowCount(), 0);
  ResultRows rows;
  ASSERT_TRUE(f.store->getNodeHistoryList(rows));
  EXPECT_TRUE(rows.empty());
  // The listener refers to the model, a local that is destroyed before the fixture. The monitor is
  // therefore stopped here and not left to the fixture's destructor.
  f.monitor->stop();
}

int main(int argc, char** argv) {
  // Qt picks its platform when the application object is built, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The language-neutral tables, whatever the machine's language.
  qputenv("LC_ALL", "C");
  QApplication app(argc, argv);
  installTranslations(&app);
  // The tests close windows over and over in one process; closing the last visible one must not
  // ask the application to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  // The tests run inside the lifetime of the application object, which every widget needs.
  return RUN_ALL_TESTS();
}
