/*
 * Gives a test the parts behind the desktop windows, wired together and pointed at a temporary
 * folder and a loopback server. The constructor sets the environment, opens the store and builds
 * the adapter and the application on it; the frames come with the first call of mainFrame(), so a
 * test fills hooks before that. What the windows ask, tell, open or run lands in the string lists,
 * while answers, onRun, forcedStatus and trayAvailable steer the replies. The destructor takes the
 * parts down, users before what they use.
 */
#pragma once
// The windows on real parts: a real store in a folder of the test's own, the
// application object with its accounts map (no workers, no drives), a
// loopback service for the account proofs, and the frames of the desktop
// front on Qt's offscreen platform. Message boxes and modal runs are
// recorded and answered by the test.
#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "accounts/NodeAddDlg.h"
#include "app/SkyloomApp.h"
#include "app/StoreAdapter.h"
#include "app/gui/GuiContext.h"
#include "app/gui/MainFrame.h"
#include "common/UrlCoding.h"
#include "store/CSQLiteCom.h"
#include "tests/transport/RecordingServer.h"

namespace tarnhold::testing {

// The handlers capture this, so the object has to stay where it was built. The environment
// variables belong to the whole process and keep their values after the fixture is gone.
class GuiFixture {
 public:
  // A runtime that is passed in is not owned; declare it before the fixture so that it outlives
  // the application object.
  explicit GuiFixture(IAccountRuntime* runtime = nullptr) {
    // mkdtemp writes the final name into this buffer, so it has to be an array and not a literal.
    char tmpl[] = "/tmp/tarnhold-gui-XXXXXX";
    if (mkdtemp(tmpl)) dir = tmpl;
    for (const char* d : {"home", "config", "docs", "desktop", "mnt", "run"}) std::filesystem::create_directories(dir + "/" + d);
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (dir + "/docs").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (dir + "/desktop").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    server.setHandler([this](const RecordedRequest& r) { return answer(r); });
    store = std::make_unique<CSQLiteCom>(dir + "/data");
    StoreServerSettings s;
    // This setting takes host and port without a scheme; the ones below take whole URLs.
    s.storageWebdavHost = "127.0.0.1:" + std::to_string(server.port());
    s.sharedFolderWebdavUrl = server.url("/");
    s.nodeWebdavUrl = server.url("/");
    s.notifyUrl = server.url("/");
    store->setServerSettings(s);
    store->openDB(false);
    adapter = std::make_unique<StoreAdapter>(*store);
    AppPaths paths;
    paths.runtimeDir = dir + "/run";
    app = std::make_unique<CSkyloomApp>(*adapter, runtime, paths);
    settings.mountRoot = dir + "/mnt";
    settings.nodeLookupUrl = server.url("/xn/xnode/api/getegid.jsp");
  }
  ~GuiFixture() {
    first.reset();  // takes the other frames with it
    frames.reset();
    if (monitor) monitor->stop();
    monitor.reset();
    app.reset();
    adapter.reset();
    store->closeDB();
    store.reset();
    // With an error code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The service: "good@example.com" with "pw" passes, anything else 401.
  Reply answer(const RecordedRequest& r) {
    Reply rep;
    // A forced status wins over the credentials and is sent without a body.
    if (forcedStatus) {
      rep.status = forcedStatus;
      return rep;
    }
    bool ok = r.header("Authorization") == "Basic " + Base64Encode("good@example.com:pw");
    rep.status = ok ? 207 : 401;
    rep.body = "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'/>";
    return rep;
  }

  AccountId addAccount(int kind, const std::string& user, const std::wstring& display, char letter, int device = 9,
                       const std::string& node = "Tarnhold@Disk", const std::string& root = "zovoda/webdav") {
    AccountId id = 0;
    store->addAccount(user, "pw", kind, kind == kKindStorage ? "SL001" : "dummyOemId", node, root, display, device,
                      static_cast<wchar_t>(letter), id);
    // The map is filled again from the store, but frames already open are not told; a test
    // refreshes them itself.
    loadAccountsMap(*store, app->accountsMap());
    return id;
  }
  void setQuota(AccountId id, const std::string& max, const std::string& used) {
    store->updateStorageSize(max, used, "0", "0", id);
  }

  // The hidden first frame and its context.
  gui::CMainFrame& mainFrame() {
    if (!first) {
      ctx = std::make_unique<gui::GuiContext>(gui::GuiContext{*app, *store, nullptr, settings, {}, nullptr, {}, {}, {}});
      ctx->programPath = QStringLiteral("/usr/bin/TarnholdDisk");
      // Read at each call, so a test can take the tray away while frames are open.
      ctx->trayAvailable = [this] { return trayAvailable; };
      ctx->openUrl = [this](const QString& t) {
        opened << t;
        return true;
      };
      ctx->prompts.ask = [this](QWidget*, const QString& text, bool, bool) {
        asked << text;
        // Answers are used up from the front; with none left the answer is yes. With {false}, the
        // first question gets no and the next one yes.
        bool a = answers.empty() ? true : answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
      };
      ctx->prompts.inform = [this](QWidget*, const QString& text) { informed << text; };
      ctx->prompts.run = [this](QDialog& d) {
        ran << d.windowTitle();
        // No modal loop runs here: without onRun the dialog counts as cancelled at once.
        if (onRun) return onRun(d);
        return false;
      };
      frames = std::make_unique<gui::CFrameList>();
      first = std::make_unique<gui::CMainFrame>(*ctx, *frames, hooks);
    }
    return *first;
  }

  std::string dir;
  RecordingServer server;
  int forcedStatus = 0;
  bool trayAvailable = true;
  std::unique_ptr<CSQLiteCom> store;
  std::unique_ptr<StoreAdapter> adapter;
  std::unique_ptr<CSkyloomApp> app;
  std::unique_ptr<CTransferMonitor> monitor;
  AccountSettings settings;
  gui::ToolWindowHooks hooks;
  std::unique_ptr<gui::GuiContext> ctx;
  std::unique_ptr<gui::CFrameList> frames;
  std::unique_ptr<gui::CMainFrame> first;
  QStringList opened, asked, informed, ran;
  std::deque<bool> answers;
  std::function<bool(QDialog&)> onRun;
};

}  // namespace tarnhold::testing
