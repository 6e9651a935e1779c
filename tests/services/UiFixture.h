/*
 * Starts a local service, fills it with sample items and mirrors them into a separate store, so
 * that windows and tests can work on both sides of one account. Constructing the fixture points
 * the process's environment and log at temporary folders. setUp() then creates the items, opens
 * the store, adds the account and copies the service's item list into records. It must succeed
 * before store, settings or records are used, and error() explains a failure. After that the two
 * sides are independent, so a test that wants them to agree has to change both.
 */
#pragma once
// A storage account for the windows: the real local service with a few
// items (a file with three versions, a deleted file, a folder, links), and
// a store of its own holding the account and the records of those items,
// as the refresh worker would have listed them. Everything lives in a
// temporary folder that goes away with the fixture.
#include <json/json.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "common/Log.h"
#include "common/TextConv.h"
#include "services/AccountContext.h"
#include "store/CSQLiteCom.h"
#include "tests/service/Harness.h"

namespace tarnhold::ui::test {

class UiFixture {
 public:
  static constexpr char kLetter = 'K';

  UiFixture() : mService({"--user", "alice@example.com:secret"}) {
    mRoot = service::test::tempDir("ui");
    // The process's home stays for its whole life: the key that protects
    // stored passwords is made there once.
    static const std::string home = [] {
      std::string h = service::test::tempDir("ui-home");
      std::atexit([] { service::test::removeTree(homeDir()); });
      homeDir() = h;
      return h;
    }();
    // These variables, the log file and its mask belong to the whole process, so only one fixture
    // should be alive at a time: a second would redirect the first one's settings and log.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("TMPDIR", home.c_str(), 1);
    setenv("TARNHOLD_INI", (mRoot + "/TarnholdDisk.ini").c_str(), 1);
    setLogFile(mRoot + "/ui.log");
    setLogMask(0xFFFFFFFFu);
  }
  ~UiFixture() {
    // The store's database lies under mRoot, so it is closed before the folder is removed. The log
    // file is there as well and is let go of first.
    store.reset();
    setLogFile("");
    service::test::removeTree(mRoot);
  }

  // Items on the service, then the store; false when a step failed.
  bool setUp() {
    const std::string user = "alice@example.com";
    op(user, "mkdir", "/docs", "");
    // Three uploads to one path make its three versions. The sizes differ widely, 500, 1,536,000
    // and 16 bytes, so that a history list shows distinct figures.
    op(user, "upload", "/docs/report.txt", std::string(500, 'a'));
    op(user, "upload", "/docs/report.txt", std::string(1536000, 'b'));
    op(user, "upload", "/docs/report.txt", "current version\n");
    op(user, "upload", "/gone.txt", "deleted later\n");
    op(user, "delete", "/gone.txt", "");
    op(user, "mkdir", "/pub", "");
    mService.admin("POST", "users/" + user, "{\"quota\":10000000000}");
    std::string base = mService.base();
    settings.shareInfoUrl = base.substr(0, base.size() - 1);
    store = std::make_unique<CSQLiteCom>(mRoot + "/data/Brantel/TarnholdDisk");
    StoreServerSettings s;
    s.storageWebdavHost = base.substr(7, base.size() - 8);
    store->setServerSettings(s);
    if (store->openDB(false) != 0) return fail("openDB");
    AccountId account = 0;
    if (store->addAccount(user, "secret", kKindStorage, "SL001", "", "zovoda/webdav", L"Tarnhold@Disk", 9, kLetter,
                          account) != 0)
      return fail("addAccount");
    FileInfoId root = 0;
    bool dir = false;
    if (store->getFileID(kLetter, L"\\", root, dir) != 0) return fail("root");
    Json::Value state = mService.state(user);
    store->updateFileInfoAfterUpload(root, state["user"]["rootId"].asString(), "1", "");
    // The capacity repeats the quota set on the service above, and the two should be changed
    // together.
    store->updateStorageSize("10000000000", std::to_string(state["user"]["usage"]["full"].asInt64()), "0", "0",
                             account);
    // Maps each service path to its record id, with the empty path for the root. An item finds its
    // parent by cutting its own path at the last slash: "/docs/report.txt" gives "/docs", and
    // "/docs" gives "".
    std::map<std::string, FileInfoId> ids{{"", root}};
    records[""] = root;
    for (const auto& it : state["items"]) {
      std::string path = it["path"].asString();
      std::string parent = path.substr(0, path.rfind('/'));
      // The lookup would quietly yield 0 for an unknown parent, so this depends on the service
      // listing a folder before what is in it. insertFileInfo reads the parent's id from this
      // variable and leaves the new record's id in it.
      FileInfoId id = ids[parent];
      // A deleted item gets the word "Deleted" in place of a content id, and that marker is what
      // puts its record in the recycle bin.
      std::string real = it["deleted"].asBool() ? "Deleted" : it["realFileId"].asString();
      if (!store->insertFileInfo(id, account, fromUtf8(path.substr(path.rfind('/') + 1)), it["id"].asString(),
                                 std::to_string(it["counter"].asInt64()), real, std::to_string(it["size"].asInt64()),
                                 "2026-12-01 09:30:00", it["dir"].asBool()))
        return fail("insert " + path);
      ids[path] = id;
      records[path] = id;
    }
    link(user, "/docs/report.txt", "{\"accessCountLimit\":5}");
    link(user, "/pub", "{\"accessPassword\":\"Pub123\",\"shareKind\":2,\"accessDateLimit\":\"2031-03-31\"}");
    return true;
  }

  service::test::Service& service() { return mService; }
  std::string mountRoot() const { return mRoot + "/mnt"; }
  std::string scratch(const std::string& name) const { return mRoot + "/" + name; }
  Json::Value state() const { return mService.state("alice@example.com"); }

  // Null until setUp() creates it, and it may be open but incomplete after a setUp() that failed.
  std::unique_ptr<CSQLiteCom> store;
  ServiceSettings settings;
  std::map<std::string, FileInfoId> records;  // service path -> record id

 const std::string& error() const { return mError; }

 private:
  static std::string& homeDir() {
    static std::string dir;
    return dir;
  }
  // Returns false in every case, so that a step can report and leave in one statement. The message
  // gets the log lines that mention an account or an error ("rror" matches both Error and error),
  // cut to the last 3,000 characters so that the newest remain.
  bool fail(const std::string& what) {
    std::ifstream in(mRoot + "/ui.log");
    std::string line, last;
    while (std::getline(in, line))
      if (line.find("account") != std::string::npos || line.find("rror") != std::string::npos) last += line + "\n";
    mError = what + "\n" + last.substr(last.size() > 3000 ? last.size() - 3000 : 0);
    return false;
  }
  // The JSON writer escapes the content, so line breaks such as the one in "current version\n"
  // arrive intact.
  void op(const std::string& user, const std::string& op, const std::string& path, const std::string& content) {
    Json::Value v;
    v["user"] = user;
    v["op"] = op;
    v["path"] = path;
    v["content"] = content;
    Json::StreamWriterBuilder w;
    mService.admin("POST", "ops", Json::writeString(w, v));
  }
  void link(const std::string& user, const std::string& path, const std::string& extra) {
    // extra is a JSON object whose opening brace is dropped to continue the body:
    // {"accessCountLimit":5} adds "accessCountLimit":5} after the path. It needs at least one
    // member, or the body would end in a stray comma. Nothing is escaped here, so user and path
    // must be plain text.
    std::string body = "{\"user\":\"" + user + "\",\"path\":\"" + path + "\"," + extra.substr(1);
    mService.admin("POST", "shares", body);
  }

  service::test::Service mService;
  std::string mRoot, mError;
};

}  // namespace tarnhold::ui::test
