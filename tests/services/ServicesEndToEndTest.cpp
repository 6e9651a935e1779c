// The storage services as a user meets them: the application with a mounted
// drive, tarnholdctl talking to it over its socket, the local service, and
// curl fetching public links.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/HttpClient.h"
#include "tests/runtime/Harness.h"

using namespace tarnhold::testing;
namespace fs = std::filesystem;

namespace {

const std::string kBin = TARNHOLD_BIN_DIR;
const std::string kApp = kBin + "/TarnholdDisk";
const std::string kCtl = kBin + "/tarnholdctl";
const std::string kService = kBin + "/tarnhold-service";
const std::string kUser = "demo@example.com";
const std::string kPassword = "demo-pass";

// Parse errors are not reported here. ctlJson() checks that it got an object, and other callers
// see missing fields.
Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder b;
  std::string errors;
  Json::parseFromStream(b, in, &v, &errors);
  return v;
}

// Gives each test its own service, account and mounted drive in one sandbox. Tests make changes
// through the drive, through ctl() or, as another device would, through admin(); they check the
// outcome on the other sides. As changes travel between processes, most checks poll with
// waitFor().
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    service_ = &box_.start({kService, "--data", box_.dir + "/svc", "--listen", "127.0.0.1:0", "--admin", "--user",
                            kUser + ":" + kPassword, "--poll-seconds", "5"});
    // The first line of output is the base URL with the port the system chose. Waiting for the
    // newline makes sure it is complete.
    ASSERT_TRUE(waitFor([&] { return service_->out().find('\n') != std::string::npos; }, 10000)) << service_->err();
    url_ = service_->out().substr(0, service_->out().find('\n'));
    std::string hostPort = url_.substr(7, url_.size() - 8);
    // Written before the account is added and the application started, so that both find the local
    // service. Every address points to that one process.
    box_.writeIni("[LogInfo]\nDebugLogMask=0xFFFFFFFF\nLogOutput=yes\n[ClientInfo]\nUseSSL=false\n[ServerInfo]\n"
                  "StorageWebdavHost=" + hostPort + "\nNotifyUrl=" + url_ + "\nNodeWebdavUrl=" + url_ +
                  "\nSharedFolderWebdavUrl=" + url_ + "\n[ServiceInfo]\nShareInfoUrl=" + url_ +
                  "\nPublicLinkPeriodSeconds=1\n");
    std::string out, err;
    // The password goes in through standard input. The account must exist before the application
    // starts, because the next wait expects its drive K to be mounted.
    ASSERT_EQ(ctl({"account", "add", "--kind", "storage", "--user", kUser, "--drive", "K"}, &out, &err,
                  kPassword + "\n"),
              0)
        << out << err;
    app_ = &box_.start({kApp});
    ASSERT_TRUE(waitFor([&] { return isMountPoint(drive("")); }, 15000)) << app_->err();
    // The mount can appear before the root is listed. A root row with a server id shows that the
    // store knows the service's folder.
    ASSERT_TRUE(waitFor([&] { return rootListed(); }, 15000));
  }
  void TearDown() override {
    // Null when SetUp() skipped or stopped early, or when a test has ended the application itself.
    // Otherwise an exit status other than 0 fails the test.
    if (app_) {
      app_->signal(SIGTERM);
      EXPECT_EQ(app_->wait(20000), 0) << app_->err();
    }
  }

  // An empty name gives the drive's root without a trailing slash, the form isMountPoint() is
  // asked about.
  std::string drive(const std::string& rel) { return box_.mountRoot() + "/K" + (rel.empty() ? "" : "/" + rel); }
  bool rootListed() {
    auto rows = query(box_.dbPath(), "SELECT server_file_id FROM file_info WHERE parent_directory_id = 0;");
    return !rows.empty() && !rows[0][0].empty();
  }
  int ctl(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr,
          const std::string& stdinText = "") {
    std::vector<std::string> argv{kCtl};
    argv.insert(argv.end(), args.begin(), args.end());
    return box_.run(argv, out, err, stdinText, 120000);
  }
  // The exit status is dropped, so a refusal has to be read from the answer. Output that is not an
  // object records a failure, but the test goes on with what was parsed.
  Json::Value ctlJson(const std::vector<std::string>& args, const std::string& stdinText = "") {
    std::vector<std::string> a{"--json"};
    a.insert(a.end(), args.begin(), args.end());
    std::string out, err;
    ctl(a, &out, &err, stdinText);
    Json::Value v = parse(out);
    if (!v.isObject()) ADD_FAILURE() << out << err;
    return v;
  }
  int http(const std::string& method, const std::string& url, const std::string& body, Json::Value* answer) {
    tarnhold::http::HttpSession s("test", {});
    tarnhold::http::Request r;
    r.method = method;
    r.url = url;
    r.bodyText = body;
    r.headers = {{"Content-Type", "application/json"}};
    tarnhold::http::Response resp;
    int status = s.perform(r, resp);
    if (answer) *answer = parse(resp.body);
    return status;
  }
  int admin(const std::string& what, const Json::Value& body, Json::Value* answer = nullptr,
            const std::string& method = "POST") {
    Json::StreamWriterBuilder w;
    return http(method, url_ + "_admin/" + what, Json::writeString(w, body), answer);
  }
  Json::Value state() {
    Json::Value v;
    http("GET", url_ + "_admin/state?user=" + kUser, "", &v);
    return v;
  }
  // Skips deleted entries, so a null result means that no live item has this path, though the
  // service may still hold it in its bin.
  Json::Value item(const std::string& path) {
    Json::Value s = state();
    for (const auto& it : s["items"])
      if (it["path"].asString() == path && !it["deleted"].asBool()) return it;
    return Json::Value();
  }
  // A change "as another device" (the drive learns it by notification).
  void upload(const std::string& path, const std::string& content) {
    Json::Value op;
    op["user"] = kUser;
    op["op"] = "upload";
    op["path"] = path;
    op["content"] = content;
    // A failed assertion leaves only this helper; the test itself goes on to its next line.
    ASSERT_EQ(admin("ops", op), 200);
  }
  // Compares the content and not just the presence of the file, since an older version may still
  // be shown while a change is on its way.
  bool driveHas(const std::string& rel, const std::string& content) {
    std::string seen = "(no file)";
    if (waitFor(
            [&] {
              if (!fs::exists(drive(rel))) return false;
              seen = readFile(drive(rel));
              return seen == content;
            },
            30000))
      return true;
    // What a failed wait saw, for the person reading the failure.
    std::string entries;
    for (auto& r : query(box_.dbPath(), "SELECT f.file_name, f.latest_real_file_id, c.cache_file_id, c.state, "
                                        "c.done_size FROM cache_file c JOIN file_info f USING (file_info_id);"))
      entries += r[0] + " real " + r[1] + ": entry " + r[2] + " " + r[3] + " " + r[4] + "; ";
    std::fprintf(stderr, "the drive's %s held %zu bytes: %.200s\nthe store: %s\nits entries: %s\n", rel.c_str(),
                 seen.size(), seen.c_str(), dump().c_str(), entries.c_str());
    return false;
  }
  // Looks at the size alone. A missing item reads as 0, so the expected size must be above zero
  // for the wait to mean anything.
  bool uploaded(const std::string& path, std::int64_t size) {
    return waitFor([&] { return item(path)["size"].asInt64() == size; }, 30000);
  }
  // curl's HTTP status of a request.
  int curl(const std::string& args) {
    // The arguments pass through a shell, so callers quote URLs and paths. When no answer came,
    // curl prints 000, which becomes 0.
    std::string out;
    box_.run({"/bin/sh", "-c", "curl -s -o /dev/null -w '%{http_code}' " + args}, &out);
    return std::atoi(out.c_str());
  }
  std::vector<std::string> sharedIds() {
    std::vector<std::string> ids;
    // The rows come in no set order; the tests compare the list with a single id.
    for (auto& r : query(box_.dbPath(), "SELECT server_file_id FROM file_info WHERE sharing_flag = 'S';"))
      ids.push_back(r[0]);
    return ids;
  }

  std::string dump() {
    std::string out;
    for (auto& r : query(box_.dbPath(), "SELECT server_file_id, sharing_flag, file_name FROM file_info;"))
      out += r[0] + "=" + r[1] + "(" + r[2] + ") ";
    return out;
  }

  Sandbox box_;
  Child* service_ = nullptr;
  Child* app_ = nullptr;
  std::string url_;
};

TEST_F(Services, DeletedFileIsListedInTheBinAndComesBackByteIdentical) {
  std::string content(700000, '\0');
  // The i / 3 term makes the pattern repeat after 384 bytes instead of 256, so blocks put back in
  // the wrong place are more likely to show. For i = 300 the sum is 2200, stored as 152.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 3);
  fs::create_directories(drive("docs"));
  // The temporary stream closes the file at the end of this statement, before the wait for the
  // upload begins.
  std::ofstream(drive("docs/report.bin"), std::ios::binary) << content;
  // The service must have the file before it is removed, or there would be nothing to find in the
  // bin.
  ASSERT_TRUE(uploaded("/docs/report.bin", static_cast<std::int64_t>(content.size()))) << state();
  fs::remove(drive("docs/report.bin"));
  ASSERT_TRUE(waitFor([&] { return item("/docs/report.bin").isNull(); }, 30000));

  Json::Value bin;
  // The list is polled because the service can know of the deletion before the application's bin
  // shows it.
  ASSERT_TRUE(waitFor(
      [&] {
        bin = ctlJson({"bin", "list"});
        return bin["entries"].size() == 1;
      },
      15000))
      << bin;
  EXPECT_EQ(bin["entries"][0]["path"].asString(), "K:\\docs\\report.bin");
  EXPECT_FALSE(bin["entries"][0]["folder"].asBool());

  // Shown to the user by the path below the mount root, not the drive path.
  std::string out, err;
  ASSERT_EQ(ctl({"bin", "list"}, &out, &err), 0) << err;
  EXPECT_NE(out.find(drive("docs/report.bin")), std::string::npos) << out;
  EXPECT_EQ(out.find("K:\\"), std::string::npos) << out;

  // The removed file's content leaves the cache once its deletion is
  // settled: the restore brings it back from the service.
  ASSERT_TRUE(waitFor(
      [&] {
        return query(box_.dbPath(), "SELECT c.cache_file_id FROM cache_file c JOIN file_info f USING (file_info_id)"
                                    " WHERE f.file_name = 'report.bin' AND c.state = 'N';")
            .empty();
      },
      90000));

  // Named by the path it had on the mounted drive.
  ASSERT_EQ(ctl({"bin", "restore", drive("docs/report.bin")}, &out, &err), 0) << out << err;
  EXPECT_EQ(out, "Returned\n");
  EXPECT_TRUE(driveHas("docs/report.bin", content));
  EXPECT_FALSE(item("/docs/report.bin").isNull());
  EXPECT_EQ(ctlJson({"bin", "list"})["entries"].size(), 0u);

  // Not in the bin: a clear refusal.
  EXPECT_EQ(ctl({"bin", "restore", drive("docs/report.bin")}, &out, &err), 1);
  EXPECT_NE(err.find("Not in the Recycle Bin"), std::string::npos) << err;

  // Deleted for good: gone from the service, the bin and the store's list.
  fs::remove(drive("docs/report.bin"));
  ASSERT_TRUE(waitFor([&] { return item("/docs/report.bin").isNull(); }, 30000));
  ASSERT_TRUE(waitFor([&] { return ctlJson({"bin", "list"})["entries"].size() == 1; }, 30000));
  // The drive form with forward slashes is accepted here, while the restore above was given the
  // path below the mount root.
  ASSERT_EQ(ctl({"bin", "delete", "K:/docs/report.bin"}, &out, &err), 0) << out << err;
  EXPECT_EQ(out, "Deleted complete\n");
  Json::Value gone = state();
  // Walks through all entries instead of calling item(), which skips deleted ones and would miss a
  // file still lying in the service's bin.
  for (const auto& it : gone["items"]) EXPECT_NE(it["path"].asString(), "/docs/report.bin");
  EXPECT_EQ(ctlJson({"bin", "list"})["entries"].size(), 0u);
}

TEST_F(Services, VersionsAreSavedRestoredAndTrimmedByTheLimit) {
  Json::Value user;
  // A limit of 5 leaves room for the versions made below, so nothing is trimmed until the test
  // lowers it.
  user["historyLimit"] = 5;
  ASSERT_EQ(admin("users/" + kUser, user), 200);
  const std::string v1 = "first version\n", v2 = "the second version, longer\n", v3 = "third\n";
  upload("/notes.txt", v1);
  ASSERT_TRUE(driveHas("notes.txt", v1));
  upload("/notes.txt", v2);
  // Sent without waiting for the drive to show the second version: the service keeps each upload,
  // whether or not the drive has read it.
  upload("/notes.txt", v3);
  ASSERT_TRUE(driveHas("notes.txt", v3));

  std::string out, err;
  ASSERT_EQ(ctl({"history", "list", "K:/notes.txt"}, &out, &err), 0) << err;  // the drive form is taken too
  EXPECT_EQ(out.substr(0, out.find('\n')), drive("notes.txt") + " 's history.") << out;
  Json::Value list = ctlJson({"history", "list", drive("notes.txt")});
  ASSERT_TRUE(list["ok"].asBool()) << list;
  ASSERT_EQ(list["versions"].size(), 3u) << list;
  EXPECT_EQ(list["versions"][0]["version"].asInt(), 1);  // oldest first
  EXPECT_EQ(list["versions"][0]["bytes"].asUInt64(), v1.size());
  // The second version has 27 bytes, so the size text rounds a small file up to a whole KB.
  EXPECT_EQ(list["versions"][1]["size"].asString(), "1 KB");

  std::string saved = box_.dir + "/second.txt";
  ASSERT_EQ(ctl({"history", "save", drive("notes.txt"), "--version", "2", "--to", saved}, &out, &err), 0)
      << out << err;
  EXPECT_EQ(out, "Downloaded\n");
  EXPECT_EQ(readFile(saved), v2);
  // There is no version 9, which is a refused request with status 1.
  EXPECT_EQ(ctl({"history", "save", drive("notes.txt"), "--version", "9", "--to", saved}, &out, &err), 1);

  // Made current again: the drive shows it within the refresh time.
  ASSERT_EQ(ctl({"history", "restore", drive("notes.txt"), "--version", "1"}, &out, &err), 0) << out << err;
  EXPECT_TRUE(driveHas("notes.txt", v1));

  ASSERT_EQ(ctl({"history", "limit", "K"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "5\n");
  // The limit counts the versions kept besides the current one.
  upload("/notes.txt", "fourth\n");
  Json::Value before = item("/notes.txt");
  // Three uploads and this fourth make four, so restoring version 1 above did not add a version of
  // its own.
  ASSERT_EQ(before["versions"].size(), 4u) << before;
  // The service lists the newest first, the reverse of the history command, so index 3 is the
  // oldest of the four.
  std::string oldest = before["versions"][3].asString();
  ASSERT_EQ(ctl({"history", "limit", "K", "2"}, &out, &err), 0) << out << err;
  EXPECT_EQ(out, "履歴数の上限を 2 件に設定しました。\n");
  Json::Value after = item("/notes.txt");
  // Two kept versions and the current one make three. One of the four had to go, and the loop
  // checks that it was the oldest.
  EXPECT_EQ(after["versions"].size(), 3u) << after;
  for (const auto& v : after["versions"]) EXPECT_NE(v.asString(), oldest);
  EXPECT_EQ(state()["user"]["historyLimit"].asInt(), 2);
  // A limit that is not a number is a usage error with status 2, unlike the 1 of a refused
  // request.
  EXPECT_EQ(ctl({"history", "limit", "K", "x"}, &out, &err), 2);
}

TEST_F(Services, PublicLinksCountDownloadsExpireAndTakeUploadsByShareKind) {
  upload("/shared.txt", "published bytes\n");
  Json::Value mk;
  mk["user"] = kUser;
  mk["op"] = "mkdir";
  mk["path"] = "/drop";
  ASSERT_EQ(admin("ops", mk), 200);
  ASSERT_TRUE(driveHas("shared.txt", "published bytes\n"));
  ASSERT_TRUE(waitFor([&] { return fs::is_directory(drive("drop")); }, 30000));

  // A file link that allows one download.
  std::string out, err;
  ASSERT_EQ(ctl({"link", "create", drive("shared.txt"), "--limit", "1"}, &out, &err), 0) << out << err;
  std::string fileUrl = out.substr(0, out.find('\n'));
  // rfind with position 0 matches only at the start, so this checks that the link begins with the
  // service's own address.
  ASSERT_EQ(fileUrl.rfind(url_ + "s/", 0), 0u) << out;
  EXPECT_EQ(curl("'" + fileUrl + "'"), 200);
  // The first request used up the single download allowed, so the link now answers 410.
  EXPECT_EQ(curl("'" + fileUrl + "'"), 410);

  // A folder link with a password that takes uploads only.
  EXPECT_EQ(ctl({"link", "create", drive("drop")}, &out, &err), 1);
  EXPECT_NE(err.find("Please enter password."), std::string::npos) << err;
  // The hyphen is what breaks the rule of letters and digits; "Drop12" below is accepted.
  EXPECT_EQ(ctl({"link", "create", drive("drop"), "--password"}, &out, &err, "bad-pass\n"), 1);
  EXPECT_NE(err.find("English characters or Arabic numerals"), std::string::npos) << err;
  ASSERT_EQ(ctl({"link", "create", drive("drop"), "--password", "--kind", "up"}, &out, &err, "Drop12\n"), 0)
      << out << err;
  std::string folderUrl = out.substr(0, out.find('\n'));
  std::string local = box_.dir + "/gift.txt";
  std::ofstream(local) << "uploaded through the link\n";
  // The user name does not matter, the password does: a wrong one gives 401, the right one 201.
  // Reading the folder gives 403, as the link takes uploads only.
  EXPECT_EQ(curl("-u any:wrong -T '" + local + "' '" + folderUrl + "/gift.txt'"), 401);
  EXPECT_EQ(curl("-u any:Drop12 -T '" + local + "' '" + folderUrl + "/gift.txt'"), 201);
  EXPECT_EQ(curl("-u any:Drop12 '" + folderUrl + "/'"), 403);
  EXPECT_TRUE(driveHas("drop/gift.txt", "uploaded through the link\n"));

  // Both listed; an expiry date in the past (set on the service) refuses the link.
  Json::Value links = ctlJson({"link", "list"});
  ASSERT_EQ(links["links"].size(), 2u) << links;
  std::string fileCode, folderCode;
  // The condition picks which of the two variables is assigned; the test made one link of each
  // kind.
  for (const auto& l : links["links"]) (l["kind"] == "file" ? fileCode : folderCode) = l["code"].asString();
  // The file link was requested twice but counts one download, so the refused request was not
  // counted.
  for (const auto& l : links["links"])
    if (l["kind"] == "file") EXPECT_EQ(l["downloads"].asInt(), 1);
    else EXPECT_EQ(l["share"].asString(), "up");
  Json::Value expire;
  expire["accessDateLimit"] = "2001-01-01";
  // Set back to 0 so that the 410 below must come from the date and not from the used-up download.
  expire["accessCount"] = 0;
  ASSERT_EQ(admin("shares/" + fileCode, expire), 200);
  EXPECT_EQ(curl("'" + fileUrl + "'"), 410);
  // A change sends only what differs; the service keeps the rest.
  ASSERT_EQ(ctl({"link", "change", folderCode, "--kind", "updown"}, &out, &err), 0) << out << err;
  // Reading now works with the old password, although the change did not mention it.
  EXPECT_EQ(curl("-u any:Drop12 '" + folderUrl + "/gift.txt'"), 200);
  // Repeating the same change succeeds with status 0, as there is nothing left to send.
  ASSERT_EQ(ctl({"link", "change", folderCode, "--kind", "updown"}, &out, &err), 0);
  EXPECT_EQ(out, "Nothing changed.\n");
  EXPECT_EQ(ctl({"link", "create", drive("shared.txt"), "--expires", "2001-01-01"}, &out, &err), 1);

  // The link's password is in none of the log and the answers.
  EXPECT_EQ(readFile(box_.appData() + "/TarnholdDisk.log").find("Drop12"), std::string::npos);
  EXPECT_EQ(ctlJson({"link", "list"}).toStyledString().find("Drop12"), std::string::npos);

  ASSERT_EQ(ctl({"link", "delete", fileCode, folderCode}, &out, &err), 0) << out << err;
  EXPECT_EQ(ctlJson({"link", "list"})["links"].size(), 0u);
  // Checked on the service as well, so the links are gone there and not just from the list.
  EXPECT_EQ(state()["shares"].size(), 0u);
}

// The links are made and removed on the service behind the application's back, so the flags in its
// store can change only if it asks the service or is told.
TEST_F(Services, SharingFlagsFollowLinksMadeAndRemovedOnTheService) {
  upload("/a.txt", "a\n");
  upload("/b.txt", "b\n");
  ASSERT_TRUE(driveHas("a.txt", "a\n"));
  ASSERT_TRUE(driveHas("b.txt", "b\n"));
  std::string a = item("/a.txt")["id"].asString(), b = item("/b.txt")["id"].asString();
  Json::Value link, made;
  link["user"] = kUser;
  link["path"] = "/a.txt";
  ASSERT_EQ(admin("shares", link, &made), 201);
  // Waits for the first flag before going on, so that setting and clearing are seen as separate
  // steps.
  EXPECT_TRUE(waitFor([&] { return sharedIds() == std::vector<std::string>{a}; }, 15000))
      << a << " " << dump();
  link["path"] = "/b.txt";
  Json::Value second;
  ASSERT_EQ(admin("shares", link, &second), 201);
  ASSERT_EQ(admin("shares/" + made["accessCode"].asString(), Json::Value(Json::objectValue), nullptr, "DELETE"), 200);
  // Comparing the whole list proves two things at once: the flag of a is cleared and that of b is
  // set.
  EXPECT_TRUE(waitFor([&] { return sharedIds() == std::vector<std::string>{b}; }, 15000));
}

TEST_F(Services, DiskFiguresAreTheServicesCounts) {
  // Leaves one item in each group: 3000 bytes current, 5000 bytes as an older version and, after
  // the delete below, 1200 bytes in the bin.
  upload("/one.bin", std::string(5000, 'x'));
  upload("/one.bin", std::string(3000, 'y'));
  upload("/two.bin", std::string(1200, 'z'));
  ASSERT_TRUE(driveHas("two.bin", std::string(1200, 'z')));
  Json::Value del;
  del["user"] = kUser;
  del["op"] = "delete";
  del["path"] = "/two.bin";
  ASSERT_EQ(admin("ops", del), 200);
  Json::Value use = state()["user"]["usage"];
  Json::Value u = ctlJson({"usage", "K"});
  ASSERT_TRUE(u["ok"].asBool()) << u;
  EXPECT_EQ(u["used"]["bytes"].asInt64(), use["real"].asInt64());
  EXPECT_EQ(u["recycle_bin"]["bytes"].asInt64(), use["deleted"].asInt64());
  // History has no figure of its own on the service, so it is what remains: 9200 stored less 3000
  // current less 1200 deleted gives 5000.
  EXPECT_EQ(u["history"]["bytes"].asInt64(), use["full"].asInt64() - use["real"].asInt64() - use["deleted"].asInt64());
  EXPECT_EQ(u["history"]["bytes"].asInt64(), 5000);
  EXPECT_EQ(u["history"]["text"].asString(), "5,000 Bytes");
  // 5000 / 1024 is 4.883, shown with two decimals.
  EXPECT_EQ(u["history"]["short"].asString(), "4.88 KB");
  std::string out, err;
  EXPECT_EQ(ctl({"usage", "Q"}, &out, &err), 1);
  EXPECT_NE(err.find("No account on drive Q:"), std::string::npos);

  // Without the application, tarnholdctl does the work itself.
  ASSERT_TRUE(waitFor([&] { return ctlJson({"bin", "list"})["entries"].size() == 1; }, 20000));
  app_->signal(SIGTERM);
  ASSERT_EQ(app_->wait(20000), 0) << app_->err();
  // Keeps TearDown() from signalling the ended process if an assertion below leaves the test
  // early.
  app_ = nullptr;
  Json::Value direct = ctlJson({"usage", "K"});
  // Shows that the figures came from tarnholdctl itself; the 5000 bytes must be the same either
  // way.
  EXPECT_FALSE(direct["application_running"].asBool());
  EXPECT_EQ(direct["history"]["bytes"].asInt64(), 5000);
  Json::Value bin = ctlJson({"bin", "list"});
  ASSERT_EQ(bin["entries"].size(), 1u) << bin;
  ASSERT_EQ(ctl({"bin", "restore", "K:/two.bin"}, &out, &err), 0) << out << err;
  EXPECT_FALSE(item("/two.bin").isNull());
  EXPECT_EQ(ctlJson({"bin", "list"})["entries"].size(), 0u);
  // The next start shows the restored file on the drive.
  app_ = &box_.start({kApp});
  ASSERT_TRUE(waitFor([&] { return isMountPoint(drive("")); }, 15000)) << app_->err();
  EXPECT_TRUE(driveHas("two.bin", std::string(1200, 'z')));
}

}  // namespace
