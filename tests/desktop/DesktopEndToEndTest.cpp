// The real TarnholdDisk on a desktop: an X server (xvfb-run) and a session
// bus (dbus-run-session) around this test, a tray watcher and notification
// server on that bus, the local service. The drive mounts, the tray icon is
// registered, a refused login shows its balloon and opens the account's
// edit dialog, and a command sent to the socket opens the transfer monitor.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/Types.h"
#include "platform/http/HttpClient.h"
#include "platform/ipc/MessageSocket.h"
#include "tests/runtime/Harness.h"

using namespace tarnhold::testing;

namespace {

const std::string kBin = TARNHOLD_BIN_DIR;

std::string runCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// True when a window with exactly this title is mapped and viewable (the
// hidden first frame has the same title as the account list).
bool windowShown(const std::string& title) {
  std::string tree = runCommand("xwininfo -root -tree 2>/dev/null");
  const std::string needle = "\"" + title + "\":";
  for (size_t at = tree.find(needle); at != std::string::npos; at = tree.find(needle, at + 1)) {
    size_t lineStart = tree.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    std::string id = tree.substr(lineStart, at - lineStart);
    id.erase(0, id.find_first_not_of(' '));
    id = id.substr(0, id.find(' '));
    if (runCommand("xwininfo -id " + id + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos) return true;
  }
  return false;
}

// The tray's menu as the desktop reads it over D-Bus, without asking the
// program to refresh it first (GNOME's indicator trusts its cached copy):
// gdbus's text of GetLayout(0, -1, []), revision first.
std::string trayLayout(const std::string& watcherOut) {
  size_t at = watcherOut.find("ITEM ");
  if (at == std::string::npos) return {};
  std::string who = watcherOut.substr(at + 5, watcherOut.find(' ', at + 5) - at - 5);
  std::string menu = runCommand("gdbus call --session --dest " + who +
                                " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get"
                                " org.kde.StatusNotifierItem Menu 2>&1");
  size_t q1 = menu.find('\'');
  size_t q2 = q1 == std::string::npos ? q1 : menu.find('\'', q1 + 1);
  if (q2 == std::string::npos) return menu;
  std::string path = menu.substr(q1 + 1, q2 - q1 - 1);
  return runCommand("gdbus call --session --dest " + who + " --object-path " + path +
                    " --method com.canonical.dbusmenu.GetLayout 0 '@i -1' '@as []' 2>&1");
}

// The newest revision a LayoutUpdated signal of the tray menu announced (Qt
// answers GetLayout with a fixed revision; the signal carries the real one).
unsigned lastLayoutRevision(const std::string& watcherOut) {
  unsigned last = 0;
  for (size_t at = watcherOut.find("LAYOUT "); at != std::string::npos; at = watcherOut.find("LAYOUT ", at + 1))
    last = std::max(last, static_cast<unsigned>(std::stoul(watcherOut.substr(at + 7))));
  return last;
}

class DesktopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!display || !bus) GTEST_SKIP() << "needs an X server and a session bus (run by ctest under xvfb-run and dbus-run-session)";
    box_.env.erase("TARNHOLD_HEADLESS");
    box_.env["DISPLAY"] = display;
    box_.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    box_.env["QT_QPA_PLATFORM"] = "xcb";
    if (const char* auth = std::getenv("XAUTHORITY")) box_.env["XAUTHORITY"] = auth;
    box_.env["LANG"] = "C.UTF-8";
    watcher_ = &box_.start({kBin + "/session_bus_watcher"});
    ASSERT_TRUE(waitFor([&] { return watcher_->out().find("READY") != std::string::npos; }, 10000)) << watcher_->err();
    service_ = &box_.start({kBin + "/tarnhold-service", "--data", box_.dir + "/svc", "--listen", "127.0.0.1:0",
                            "--admin", "--user", "demo@example.com:demo-pass", "--user", "second@example.com:demo-pass"});
    ASSERT_TRUE(waitFor([&] { return service_->out().find('\n') != std::string::npos; }, 10000)) << service_->err();
    url_ = service_->out().substr(0, service_->out().find('\n'));
    std::string hostPort = url_.substr(7, url_.size() - 8);
    box_.writeIni("[LogInfo]\nDebugLogMask=0x1\nLogOutput=yes\n[ClientInfo]\nUseSSL=false\n[ServerInfo]\n"
                  "StorageWebdavHost=" + hostPort + "\nNotifyUrl=" + url_ + "\nNodeWebdavUrl=" + url_ +
                  "\nSharedFolderWebdavUrl=" + url_ + "\n[ServiceInfo]\nShareInfoUrl=" + url_.substr(0, url_.size() - 1) + "\n");
  }
  int admin(const std::string& what, const std::string& json) {
    tarnhold::http::HttpSession s("test", {});
    tarnhold::http::Request r;
    r.method = "POST";
    r.url = url_ + "_admin/" + what;
    r.bodyText = json;
    r.headers = {{"Content-Type", "application/json"}};
    tarnhold::http::Response resp;
    return s.perform(r, resp);
  }

  Sandbox box_;
  Child* watcher_ = nullptr;
  Child* service_ = nullptr;
  std::string url_;
};

}  // namespace

TEST_F(DesktopEndToEnd, TrayBalloonEditDialogAndMonitorOnARealDesktop) {
  std::string out, err;
  ASSERT_EQ(box_.run({kBin + "/tarnholdctl", "account", "add", "--kind", "storage", "--user", "demo@example.com",
                      "--drive", "K"},
                     &out, &err, "demo-pass\n"),
            0)
      << out << err;
  Child& app = box_.start({kBin + "/TarnholdDisk"});
  std::string mount = box_.mountRoot() + "/K";
  ASSERT_TRUE(waitFor([&] { return isMountPoint(mount); }, 20000)) << app.err();
  // The tray icon registered itself with the desktop's watcher.
  EXPECT_TRUE(waitFor([&] { return watcher_->out().find("ITEM ") != std::string::npos; }, 10000))
      << watcher_->out() << app.err();
  // The tray's menu is there before anyone opened it, with a submenu per
  // drive and the recycle bin's.
  std::string layout;
  EXPECT_TRUE(waitFor(
      [&] {
        layout = trayLayout(watcher_->out());
        return layout.find("_K: Using") != std::string::npos;
      },
      10000))
      << layout;
  EXPECT_NE(layout.find("Disk Properties"), std::string::npos) << layout;
  EXPECT_NE(layout.find("Empty"), std::string::npos) << layout;
  // A drive added while it runs shows in the same menu, a newer revision.
  // Its folder holds a file: the drive is refused with a balloon, and
  // mounted as soon as the folder is empty again.
  std::string second = box_.mountRoot() + "/H";
  std::filesystem::create_directories(second);
  std::ofstream(second + "/left-behind.txt") << "kept\n";
  unsigned revision = lastLayoutRevision(watcher_->out());
  // Saved, but refused by the drive (the command says so and fails).
  box_.run({kBin + "/tarnholdctl", "account", "add", "--kind", "storage", "--user", "second@example.com", "--drive",
            "H", "--name", "second"},
           &out, &err, "demo-pass\n");
  ASSERT_NE(out.find("Saved \"second\" on drive H:."), std::string::npos) << out << err;
  EXPECT_TRUE(waitFor(
      [&] {
        layout = trayLayout(watcher_->out());
        return layout.find("_H: Using") != std::string::npos;
      },
      15000))
      << layout;
  EXPECT_GT(lastLayoutRevision(watcher_->out()), revision) << watcher_->out();
  EXPECT_TRUE(waitFor(
      [&] {
        return watcher_->out().find("NOTIFY Tarnhold@Disk\tYou cannot Mount with this Drive Letter.\\nDrive Letter : H"
                                    "\\n(the folder " + second + " is not empty") != std::string::npos;
      },
      15000))
      << watcher_->out();
  EXPECT_FALSE(isMountPoint(second));
  std::filesystem::remove(second + "/left-behind.txt");
  EXPECT_TRUE(waitFor([&] { return isMountPoint(second); }, 15000)) << app.err();
  // The account list opens at start-up (accounts exist, so no dialog).
  EXPECT_TRUE(waitFor([&] { return windowShown("Tarnhold@Disk"); }, 10000)) << runCommand("xwininfo -root -tree");

  // A public link of a file once it is on the service.
  std::ofstream(mount + "/shared.txt") << "published from the desktop\n";
  EXPECT_TRUE(waitFor(
      [&] {
        return box_.run({kBin + "/tarnholdctl", "link", "create", mount + "/shared.txt"}, &out, &err) == 0 &&
               out.rfind(url_ + "s/", 0) == 0;
      },
      20000))
      << out << err;

  // Logins are refused from now on: the upload of a new file meets it.
  ASSERT_EQ(admin("users/demo@example.com", R"({"refuseLogin":true})"), 200);
  std::ofstream(mount + "/new.txt") << "written while logins are refused\n";
  EXPECT_TRUE(waitFor(
      [&] {
        return watcher_->out().find("NOTIFY Tarnhold@Disk\tAuthentication Failure, Please check your Tarnhold node "
                                    "configuration.") != std::string::npos;
      },
      30000))
      << watcher_->out();
  EXPECT_TRUE(waitFor([&] { return windowShown("Update account"); }, 10000)) << runCommand("xwininfo -root -tree");
  EXPECT_TRUE(app.running());

  // A command over the socket opens the transfer monitor, even while the
  // edit dialog is open.
  tarnhold::ipc::WireMessage m;
  m.message = tarnhold::Msg::kCommand;
  m.wParam = 32778;
  ASSERT_TRUE(tarnhold::ipc::postMessage(box_.socketPath(), m));
  EXPECT_TRUE(waitFor([&] { return windowShown("History of node"); }, 10000)) << runCommand("xwininfo -root -tree");

  // The file manager's messages open the storage-service windows: the
  // recycle bin (32780) and the disk properties of a letter (32784).
  tarnhold::ipc::WireMessage disk;
  disk.message = 32784;
  disk.wParam = 'K';
  ASSERT_TRUE(tarnhold::ipc::postMessage(box_.socketPath(), disk));
  EXPECT_TRUE(waitFor([&] { return windowShown("Property of Drive K:"); }, 10000))
      << runCommand("xwininfo -root -tree");
  tarnhold::ipc::WireMessage bin;
  bin.message = 32780;
  ASSERT_TRUE(tarnhold::ipc::postMessage(box_.socketPath(), bin));
  EXPECT_TRUE(waitFor([&] { return windowShown("Recycle Bin"); }, 10000)) << runCommand("xwininfo -root -tree");

  // A second start with a kind switch opens that kind's new-account dialog
  // in the running program.
  for (const auto& [kindSwitch, title] : {std::pair<std::string, std::string>{"/thdnode", "Add Node Configuration"},
                                          {"/shfolder", "Add Shared Folder Configuration"}}) {
    EXPECT_EQ(box_.run({kBin + "/TarnholdDisk", kindSwitch}, &out, &err), 0) << err;
    EXPECT_TRUE(waitFor([&] { return windowShown(title); }, 10000)) << title << runCommand("xwininfo -root -tree");
  }

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30000), 0) << app.err();
  EXPECT_FALSE(isMountPoint(mount));
}
