// The service's web APIs, public links, the notification channel, the node
// look-up, static files and injected faults.
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/service/Harness.h"

namespace tarnhold::service::test {
namespace {

// Paths given to s.dav start with this prefix, while s.itemAt and the admin operations take the
// path below it: what is uploaded to /zovoda/webdav/f/in.txt is /f/in.txt to them.
const std::string kRoot = "/zovoda/webdav";

// Sends one file command: the command becomes part of the path and params goes into the query
// string as it stands, so callers must pass it already fit for a URL. The body stays empty. The
// JSON answer carries the outcome, resultCode "100" for success or a status.statusCode such as
// "403", "404" or "409" for a refusal.
Json::Value fc(Service& s, const std::string& command, const std::string& params) {
  Reply r = s.dav("POST", kRoot + "/api/" + command + "/?" + params, "",
                  {"zovoda-oem-id: SL001", "zovoda-ope-src: PC1"});
  // Refusals arrive inside the JSON with HTTP 200, so this check holds for them too. It is EXPECT
  // because a fatal ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(r.status, 200) << command;
  return r.json();
}

// Calls a public link API, which takes the account name and password in the URL instead of a login
// header. Here params is appended after the password, so it must be empty or begin with "&". The
// HTTP status is added to the answer as "_http", since a wrong password shows there and the caller
// never sees the Reply.
Json::Value share(Service& s, const std::string& command, const std::string& params,
                  const std::string& password = "secret") {
  Call c;
  c.method = "POST";
  c.url = "/api/" + command + "/SL001/?account=alice&password=" + password + params;
  c.hasBody = true;
  Reply r = s.call(c);
  Json::Value v = r.json();
  v["_http"] = static_cast<Json::Int>(r.status);
  return v;
}

// Three uploads to one path build the history; the sizes 3, 4 and 5 tell the versions apart. The
// second half moves a folder through the bin and follows the byte counts, so its figures depend on
// what the first half leaves behind.
TEST(ServiceApi, HistoryRecycleBinAndUsage) {
  Service s;
  Reply v1 = s.dav("PUT", kRoot + "/h.txt", "one");
  // The file id stays the same over all uploads to the path. Each upload's reply also has a
  // zovoda-real-file-id, which names that one version and is what the history calls data_id.
  std::string id = v1.header("zovoda-file-id");
  s.dav("PUT", kRoot + "/h.txt", "two2");
  Reply v3 = s.dav("PUT", kRoot + "/h.txt", "three");

  Json::Value h = fc(s, "gethistory", "file_id=" + id);
  EXPECT_EQ(h["resultCode"].asString(), "100");
  ASSERT_EQ(h["history"].size(), 3u);
  EXPECT_EQ(h["history"][0]["data_id"].asString(), v3.header("zovoda-real-file-id")) << "newest first";
  // Size 3 is "one"; "two2" would be 4 and "three" 5, so this entry is the oldest version.
  EXPECT_EQ(h["history"][2]["size"].asString(), "3");
  EXPECT_EQ(h["history"][0]["update_date"].asString().size(), 14u);
  EXPECT_EQ(h["historycount"].asString(), "3");

  // Make the oldest current again.
  EXPECT_EQ(fc(s, "rewhistory", "file_id=" + id + "&data_id=" + v1.header("zovoda-real-file-id"))["resultCode"]
                .asString(), "100");
  EXPECT_EQ(s.dav("GET", kRoot + "/h.txt").body, "one");
  // The limit keeps at most N older versions.
  EXPECT_EQ(fc(s, "gethistorynumber", "file_id=" + id)["historynumber"].asString(), "3");
  EXPECT_EQ(fc(s, "changehistorynumber", "file_id=" + id + "&historynumber=1")["resultCode"].asString(), "100");
  // The list includes the current version, which the limit does not count: a limit of 1 leaves 1 +
  // 1 = 2 entries. Deleting the history then leaves the current one alone.
  EXPECT_EQ(fc(s, "gethistory", "file_id=" + id)["history"].size(), 2u);
  EXPECT_EQ(fc(s, "delhistory", "file_id=" + id)["resultCode"].asString(), "100");
  EXPECT_EQ(fc(s, "gethistory", "file_id=" + id)["history"].size(), 1u);

  // Recycle bin: delete, restore, delete, purge.
  ASSERT_EQ(s.dav("MKCOL", kRoot + "/f").status, 201);
  Reply inner = s.dav("PUT", kRoot + "/f/in.txt", "inside");
  std::string folderId = s.itemAt("/f")["id"].asString();
  ASSERT_EQ(s.dav("DELETE", kRoot + "/f").status, 204);
  // The 6 bytes are "inside", the file that went into the bin with its folder. The 3 bytes counted
  // as real below are h.txt, which holds "one" again and has no older versions left.
  EXPECT_EQ(fc(s, "getstdetail", "acname=alice&detail=deleted")["size"].asString(), "6");
  EXPECT_EQ(fc(s, "getstdetail", "acname=alice&detail=real")["size"].asString(), "3");
  // Usage of another account is refused inside the JSON; the HTTP status is still the 200 that fc
  // expects.
  EXPECT_EQ(fc(s, "getstdetail", "acname=bob&detail=real")["status"]["statusCode"].asString(), "403");
  // Restoring the file restores its folder too.
  EXPECT_EQ(fc(s, "rewhistory", "file_id=" + inner.header("zovoda-file-id"))["resultCode"].asString(), "100");
  // Without a data_id, rewhistory brings a file back from the bin instead of choosing a version.
  // Reading it by its old path shows that the folder is in place again.
  EXPECT_EQ(s.dav("GET", kRoot + "/f/in.txt").body, "inside");
  EXPECT_EQ(fc(s, "completedel", "file_id=" + folderId)["status"]["statusCode"].asString(), "409")
      << "only binned items are deleted for good";
  // The folder has to go back into the bin first, because completedel has just refused it with 409
  // while it was live.
  ASSERT_EQ(s.dav("DELETE", kRoot + "/f").status, 204);
  // The root folder's id stands for the whole bin in completedel, so this one call purges the
  // folder and the file in it.
  std::string rootId = s.state()["user"]["rootId"].asString();
  EXPECT_EQ(fc(s, "completedel", "file_id=" + rootId)["resultCode"].asString(), "100") << "empty the bin";
  EXPECT_TRUE(s.itemAt("/f", "alice", true).empty());
  // 404 means the item is gone for good, unlike the 409 above for an item that exists but is not
  // in the bin.
  EXPECT_EQ(fc(s, "completedel", "file_id=" + folderId)["status"]["statusCode"].asString(), "404");
  // With the history deleted and the bin emptied, the full figure has come down to the 3 live
  // bytes of h.txt.
  EXPECT_EQ(fc(s, "getstdetail", "acname=alice&detail=full")["size"].asString(), "3");
  // An unknown command is refused by the HTTP status itself, so this call goes round fc, which
  // would report anything but 200 as a failure.
  EXPECT_EQ(s.dav("POST", kRoot + "/api/nosuch/?file_id=" + id).status, 404);
}

TEST(ServiceApi, QuotaRefusesUploadsWith403) {
  Service s;
  s.admin("POST", "users/alice", R"({"quota": 100})");
  // 60 of 100 bytes fit; a second 60 would make 120, so /b is refused as a whole and the GET after
  // it finds nothing.
  EXPECT_EQ(s.dav("PUT", kRoot + "/a", std::string(60, 'a')).status, 201);
  EXPECT_EQ(s.dav("PUT", kRoot + "/b", std::string(60, 'b')).status, 403);
  EXPECT_EQ(s.dav("GET", kRoot + "/b").status, 404);
  // A quota of 0 means no byte limit, since /a can still be replaced below. With maxNumber 2, /a
  // and /d fill the limit and /c would be the third item; the root folder is not counted.
  s.admin("POST", "users/alice", R"({"quota": 0, "maxNumber": 2})");
  EXPECT_EQ(s.dav("MKCOL", kRoot + "/d").status, 201);
  EXPECT_EQ(s.dav("PUT", kRoot + "/c", "c").status, 403) << "the item limit";
  EXPECT_EQ(s.dav("PUT", kRoot + "/a", "replaced").status, 200) << "a new version is no new item";
}

TEST(ServiceApi, CommandLineErrors) {
  std::string dir = tempDir("cli"), out;
  std::string bin = TARNHOLD_SERVICE_BIN;
  // Without arguments the tool shows its usage. The calls below give --data, so that the status 2
  // comes from the option under test.
  EXPECT_EQ(runTool(bin, dir, out, 10), 2) << out;
  EXPECT_NE(out.find("usage:"), std::string::npos);
  EXPECT_EQ(runTool(bin + " --data d --bogus", dir, out, 10), 2);
  EXPECT_EQ(runTool(bin + " --data d --user nocolon", dir, out, 10), 2);
  // 99999 is above 65535, the highest TCP port.
  EXPECT_EQ(runTool(bin + " --data d --listen 127.0.0.1:99999", dir, out, 10), 2);
  EXPECT_EQ(runTool(bin + " --data d --tls-cert only.pem", dir, out, 10), 2);
  EXPECT_EQ(runTool(bin + " --data d --node office", dir, out, 10), 2) << "a node needs a user";
  removeTree(dir);
}

TEST(ServiceApi, PublicLinksHonourPasswordCountAndExpiry) {
  Service s;
  Reply f = s.dav("PUT", kRoot + "/pub.txt", "public");
  ASSERT_EQ(s.dav("MKCOL", kRoot + "/dir").status, 201);
  s.dav("PUT", kRoot + "/dir/x.txt", "xx");
  // In the link APIs accountId is the id of the user's root folder. The login name travels
  // separately, as the account parameter that share adds.
  std::string rootId = s.state()["user"]["rootId"].asString(), dirId = s.itemAt("/dir")["id"].asString();

  // fileFolderFlag is 1 for a file and 2 for a folder and must match the item; the mismatch near
  // the end of this test is refused with 400.
  Json::Value ins = share(s, "insshareinf/ins", "&accountId=" + rootId + "&fileId=" + f.header("zovoda-file-id") +
                                                   "&fileFolderFlag=1&accessCountLimit=2&createUser=PC1");
  ASSERT_EQ(ins["status"]["statusCode"].asInt(), 200) << ins.toStyledString();
  ASSERT_EQ(ins["resultCount"].asInt(), 1);
  Json::Value rec = ins["resultDatas"][0];
  // Every member must be present even when the request did not set it, as with accessPassword and
  // accessDateLimit here.
  for (const char* m : {"accessCode", "accountId", "fileId", "accessPassword", "accessUrl", "fileFolderFlag",
                        "accessCount", "accessCountLimit", "accessDateLimit", "shareKind", "createDate", "createUser",
                        "updateDate", "updateUser"})
    EXPECT_TRUE(rec.isMember(m)) << m;
  std::string url = rec["accessUrl"].asString(), code = rec["accessCode"].asString();
  Call get;
  get.url = url;
  EXPECT_EQ(s.call(get).body, "public");
  EXPECT_EQ(s.call(get).status, 200);
  EXPECT_EQ(s.call(get).status, 410) << "count limit 2 reached";

  // An empty accessCountLimit removes the limit, so the link opens again although its two accesses
  // are used up. The access code does not change, which is why the same URL still serves.
  Json::Value upd = share(s, "updshareinf/upd", "&accessCode=" + code + "&accessCountLimit=&updateUser=PC1");
  EXPECT_EQ(upd["resultCount"].asInt(), 1);
  EXPECT_EQ(s.call(get).status, 200) << "no limit any more";
  // The date goes in with slashes and comes back with dashes. It lies in the past, so the link
  // answers 410, the same status as for a used-up count.
  upd = share(s, "updshareinf/upd", "&accessCode=" + code + "&accessDateLimit=2001/01/31&updateUser=PC1");
  EXPECT_EQ(upd["resultDatas"][0]["accessDateLimit"].asString(), "2001-01-31");
  EXPECT_EQ(s.call(get).status, 410) << "expired";

  Json::Value folder = share(s, "insshareinf/ins", "&accountId=" + rootId + "&fileId=" + dirId +
                                                      "&fileFolderFlag=2&accessPassword=pw12&shareKind=2&createUser=PC1");
  ASSERT_EQ(folder["resultCount"].asInt(), 1);
  Call fget;
  fget.url = folder["resultDatas"][0]["accessUrl"].asString() + "/x.txt";
  EXPECT_EQ(s.call(fget).status, 401);
  // The link asks for its own password only; the user name can be anything.
  fget.user = "any";
  fget.password = "pw12";
  EXPECT_EQ(s.call(fget).body, "xx");

  // The copy keeps the link's user name and password, so the 403 below is about the share kind and
  // not the login.
  Call up = fget;
  up.method = "PUT";
  up.url = folder["resultDatas"][0]["accessUrl"].asString() + "/x.txt";
  up.body = "uploaded";
  EXPECT_EQ(s.call(up).status, 403) << "share kind 2 allows downloads only";
  // Kind 1 also allows uploads. The answer is not looked at here; the 201 that follows shows that
  // the change took effect.
  share(s, "updshareinf/upd", "&accessCode=" + folder["resultDatas"][0]["accessCode"].asString() +
                                   "&shareKind=1&updateUser=PC1");
  EXPECT_EQ(s.call(up).status, 201);
  EXPECT_EQ(s.dav("GET", kRoot + "/dir/x.txt").body, "xx") << "an upload never replaces a file";
  // The upload was stored beside the existing file as "x (1).txt". A URL needs the space and the
  // brackets encoded, while itemAt takes the plain name.
  EXPECT_EQ(s.dav("GET", kRoot + "/dir/x%20%281%29.txt").body, "uploaded");
  EXPECT_EQ(s.itemAt("/dir/x (1).txt")["opeSrc"].asString(), "PublicLink");

  EXPECT_EQ(share(s, "selshareinf/selbyacnt", "&accountId=" + rootId)["resultCount"].asInt(), 2);
  EXPECT_EQ(share(s, "selshareinf/selbyacnt", "&accountId=" + rootId, "wrong")["_http"].asInt(), 401);
  EXPECT_EQ(share(s, "insshareinf/ins", "&accountId=" + rootId + "&fileId=" + dirId + "&fileFolderFlag=1")["status"]
                ["statusCode"].asInt(), 400) << "a folder is not a file";
  // Several links are deleted in one call by numbering the parameter from accessCode[0];
  // resultCount tells how many went. A deleted link answers 404, not the 410 of one that is
  // expired or used up.
  Json::Value del = share(s, "delshareinf/delbykeys", "&accessCode[0]=" + code + "&accessCode[1]=" +
                                                         folder["resultDatas"][0]["accessCode"].asString());
  EXPECT_EQ(del["resultCount"].asInt(), 2);
  EXPECT_EQ(s.call(get).status, 404);
}

// Returns the digest as 32 lower-case hex digits, the form that HTTP Digest hashes again and
// sends. The buffer holds two digits and the terminating null.
std::string md5(const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), out, &len, EVP_md5(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", out[i]);
    hex += buf;
  }
  return hex;
}

// Takes a quoted value out of a WWW-Authenticate line: for key nonce, the text nonce="ab12" gives
// ab12. The + 2 skips the equals sign and the opening quote. An absent or unquoted value, such as
// algorithm=MD5, gives an empty string.
std::string challengeValue(const std::string& challenge, const std::string& key) {
  auto p = challenge.find(key + "=\"");
  if (p == std::string::npos) return "";
  p += key.size() + 2;
  return challenge.substr(p, challenge.find('"', p) - p);
}

// A client stopped (or restarted) while its poll waited leaves that poll
// behind on the service. It must not take the next change: the client's
// new poll, with the same source, would never be told of it.
TEST(ServiceApi, APollWhoseClientWentAwayTakesNoChange) {
  // The service holds a poll for 20 s, so the client that leaves after 1 s leaves one that is
  // still waiting.
  Service s({"--poll-seconds", "20"});
  ASSERT_EQ(s.dav("MKCOL", kRoot + "/docs").status, 201);
  Call poll;
  poll.url = "/SL001/";
  poll.user = "alice";
  poll.password = "secret";
  poll.digest = true;
  poll.headers = {"zovoda-ope-src: PC1"};
  Call gone = poll;
  gone.timeoutMs = 1000;  // the client gives up and closes its connection
  EXPECT_EQ(s.call(gone).status, 0);
  ASSERT_EQ(s.admin("POST", "ops", R"({"user":"alice","op":"upload","path":"/docs/x.txt","content":"x","opeSrc":"PC2"})")
                .status,
            200);
  // Shorter than the 20 s hold: if the change had been lost, this call would time out with status
  // 0 instead of getting a late, quiet 200.
  poll.timeoutMs = 10000;
  Reply news = s.call(poll);
  ASSERT_EQ(news.status, 200) << "the change went to the poll that nobody waits for";
  // A notification names the folder in which something changed, not the changed file.
  EXPECT_EQ(news.json()["notify"]["id"].asString(), s.itemAt("/docs")["id"].asString());
}

// A backlog of changes: every change of one folder up to a change of
// another is one answer; the folders follow in the order they changed.
TEST(ServiceApi, ABacklogOfChangesIsAnsweredOneFolderAtATime) {
  Service s({"--poll-seconds", "1"});
  ASSERT_EQ(s.dav("MKCOL", kRoot + "/docs").status, 201);
  ASSERT_EQ(s.dav("MKCOL", kRoot + "/big").status, 201);
  Call poll;
  poll.url = "/SL001/";
  poll.user = "alice";
  poll.password = "secret";
  poll.digest = true;
  poll.headers = {"zovoda-ope-src: PC1"};
  EXPECT_FALSE(s.call(poll).json().isMember("notify"));  // the poller's cursor starts here
  // Returns the status so that the ASSERT stands in the test body and stops the test there. The
  // path is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  auto upload = [&](const std::string& path) {
    return s.admin("POST", "ops", R"({"user":"alice","op":"upload","path":")" + path +
                                      R"(","content":"x","opeSrc":"PC2"})")
        .status;
  };
  for (int i = 0; i < 20; ++i) ASSERT_EQ(upload("/docs/f" + std::to_string(i) + ".txt"), 200);
  ASSERT_EQ(upload("/big/b.bin"), 200);
  ASSERT_EQ(upload("/docs/later.txt"), 200);
  std::vector<std::string> folders;
  // Three answers are expected for the 22 uploads: docs for the first 20, then big, then docs
  // again. The fourth round lets a surplus answer show up as a fourth entry; normally it ends the
  // loop with a quiet poll.
  for (int i = 0; i < 4; ++i) {
    Json::Value answer = s.call(poll).json();
    if (!answer.isMember("notify")) break;
    folders.push_back(answer["notify"]["id"].asString());
  }
  const std::string docs = s.itemAt("/docs")["id"].asString(), big = s.itemAt("/big")["id"].asString();
  EXPECT_EQ(folders, (std::vector<std::string>{docs, big, docs}));
}

TEST(ServiceApi, NotificationLongPollWithDigest) {
  Service s({"--poll-seconds", "1"});
  ASSERT_EQ(s.dav("MKCOL", kRoot + "/docs").status, 201);
  std::string docsId = s.itemAt("/docs")["id"].asString();
  Call poll;
  poll.url = "/SL001/";
  poll.user = "alice";
  poll.password = "secret";
  poll.digest = true;
  poll.headers = {"zovoda-ope-src: PC1"};

  Reply quiet = s.call(poll);  // libcurl answers the SHA-256 challenge
  ASSERT_EQ(quiet.status, 200);
  EXPECT_FALSE(quiet.json().isMember("notify"));
  EXPECT_EQ(quiet.json()["status"]["statusCode"].asString(), "200");

  // A change of the waiting client itself is not news.
  s.dav("PUT", kRoot + "/docs/mine.txt", "m", {"zovoda-oem-id: SL001", "zovoda-ope-src: PC1"});
  EXPECT_FALSE(s.call(poll).json().isMember("notify"));

  // One by another device wakes a waiting poll at once.
  s.admin("POST", "config", R"({"pollSeconds": 20})");
  // The poll may now wait 20 s, so an answer within 5 s can only come from the upload. The
  // thread's 300 ms delay gives the poll time to be waiting before the change is made.
  auto start = std::chrono::steady_clock::now();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.admin("POST", "ops", R"({"user":"alice","op":"upload","path":"/docs/x.txt","content":"x","opeSrc":"PC2"})");
  });
  Reply news = s.call(poll);
  // The thread uses s by reference, and destroying a std::thread that was not joined ends the
  // program, so the join comes before the checks.
  other.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(news.json()["notify"]["id"].asString(), docsId);

  // MD5 by hand, RFC 7616 with qop auth.
  Call bare;
  bare.url = "/SL001/";
  Reply challenge = s.call(bare);
  ASSERT_EQ(challenge.status, 401);
  ASSERT_EQ(challenge.authenticate.size(), 2u);
  std::string md5Challenge;
  for (auto& a : challenge.authenticate)
    if (a.find("algorithm=MD5") != std::string::npos) md5Challenge = a;
  ASSERT_FALSE(md5Challenge.empty());
  std::string nonce = challengeValue(md5Challenge, "nonce"), opaque = challengeValue(md5Challenge, "opaque");
  // Builds the answer as MD5(HA1:nonce:nc:cnonce:qop:HA2), with HA1 over user, realm and password
  // and HA2 over method and uri. The nonce is captured by reference, so a later assignment to it
  // changes the headers built afterwards. The count is fixed at 00000001, so one nonce serves for
  // one accepted request.
  auto header = [&](const std::string& password, const std::string& uri) {
    std::string ha1 = md5("alice:Tarnhold:" + password), ha2 = md5("GET:" + uri);
    std::string resp = md5(ha1 + ":" + nonce + ":00000001:abcdef:auth:" + ha2);
    return "Authorization: Digest username=\"alice\", realm=\"Tarnhold\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"abcdef\", response=\"" + resp + "\", opaque=\"" +
           opaque + "\"";
  };
  // Back to 1 s, or the accepted poll below would sit out the 20 s with no change to report.
  s.admin("POST", "config", R"({"pollSeconds": 1})");
  bare.headers = {header("secret", "/SL001/")};
  EXPECT_EQ(s.call(bare).status, 200);
  EXPECT_EQ(s.call(bare).status, 401) << "a replayed nonce count";
  bare.headers = {header("wrong", "/SL001/")};
  EXPECT_EQ(s.call(bare).status, 401);
  bare.headers = {header("secret", "/OTHER/")};
  EXPECT_EQ(s.call(bare).status, 401) << "the uri must be the request's";
  // The response is computed correctly over this made-up nonce, and its count is unused, so the
  // nonce itself is the only reason for refusal.
  nonce = "5f000000-00000000000000000000000000000000";
  bare.headers = {header("secret", "/SL001/")};
  EXPECT_EQ(s.call(bare).status, 401) << "a forged nonce";
}

TEST(ServiceApi, NodeLookupStaticFilesAndFaults) {
  std::string staticDir = tempDir("static");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // service starts.
  std::ofstream(staticDir + "/update.ini") << "[VersionInfo]\nCurrentVersion=2.0\n";
  Service s({"--node", "office", "--static", staticDir});
  Call look;
  look.method = "POST";
  look.url = "/xn/xnode/api/getegid.jsp";
  look.headers = {"Content-Type: application/x-www-form-urlencoded"};
  look.body = "mail_addr=alice&password=secret&suffix=win";
  Reply r = s.call(look);
  ASSERT_EQ(r.status, 200);
  // The line breaks on both sides make this match a whole line of the answer.
  EXPECT_NE(r.body.find("\nxnhost=office\n"), std::string::npos);
  EXPECT_EQ(r.body.find("secret"), std::string::npos) << "never echoes the password";
  look.body = "mail_addr=alice&password=nope&suffix=win";
  EXPECT_EQ(s.call(look).status, 401);

  Call st;
  st.url = "/update.ini";
  EXPECT_EQ(s.call(st).body, "[VersionInfo]\nCurrentVersion=2.0\n");
  // The encoded slash keeps ".." from being a path segment of its own that a client could remove
  // before sending; decoded, the path leads out of the static folder.
  st.url = "/..%2Fetc/passwd";
  EXPECT_EQ(s.call(st).status, 400);

  // Faults: a status, a dropped connection, a delay, refused logins.
  s.admin("POST", "faults", R"({"method":"GET","path":"/zovoda/","status":503,"count":2})");
  // The fault has a count of 2, so two requests get the 503 and the third is served normally.
  EXPECT_EQ(s.dav("GET", kRoot + "/").status, 503);
  EXPECT_EQ(s.dav("GET", kRoot + "/").status, 503);
  EXPECT_EQ(s.dav("GET", kRoot + "/").status, 200);
  // A fault without a count serves for one request, so each one here is used up by the call after
  // it. The empty fault list at the end of the test confirms it. Status 0 is what a call reports
  // when no complete reply came.
  s.admin("POST", "faults", R"({"method":"PROPFIND","drop":true})");
  EXPECT_EQ(s.dav("PROPFIND", kRoot + "/", "", {"Depth: 0"}).status, 0);
  s.admin("POST", "faults", R"({"method":"GET","delayMs":700})");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.dav("GET", kRoot + "/").status, 200);
  // The bound is 50 ms below the delay set, to leave room for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(650));
  // Far longer than the 500 bytes after which the next reply is cut, so the transfer must end
  // short.
  s.dav("PUT", kRoot + "/long.bin", std::string(100000, 'l'));
  s.admin("POST", "faults", R"({"method":"GET","cutAfter":500})");
  EXPECT_EQ(s.dav("GET", kRoot + "/long.bin").status, 0) << "the body is cut";
  // This is a setting of the user, not a fault: it is not used up by a request and has to be
  // switched off again.
  s.admin("POST", "users/alice", R"({"refuseLogin": true})");
  EXPECT_EQ(s.dav("GET", kRoot + "/").status, 401);
  s.admin("POST", "users/alice", R"({"refuseLogin": false})");
  EXPECT_EQ(s.dav("GET", kRoot + "/").status, 200);
  EXPECT_EQ(s.admin("GET", "faults").json().size(), 0u);
  removeTree(staticDir);
}

TEST(ServiceApi, AdminFillMakesAFolderOfEmptyFilesAtOnce) {
  Service s({"--poll-seconds", "1"});
  Call poll;
  poll.url = "/SL001/";
  poll.user = "alice";
  poll.password = "secret";
  poll.digest = true;
  poll.headers = {"zovoda-ope-src: PC1"};
  ASSERT_EQ(s.dav("MKCOL", kRoot + "/docs").status, 201);
  ASSERT_FALSE(s.call(poll).json().isMember("notify"));  // the poller starts here
  ASSERT_EQ(s.admin("POST", "ops", R"({"user":"alice","op":"fill","path":"/docs/big","count":3})").status, 200);
  // One notification, for the parent, not one per file (a poller takes one
  // a poll: the next folder made would wait behind all of them).
  EXPECT_EQ(s.call(poll).json()["notify"]["id"].asString(), s.itemAt("/docs")["id"].asString());
  // A quiet second poll proves that the three files and their folder made a single notification.
  EXPECT_FALSE(s.call(poll).json().isMember("notify"));
  ASSERT_EQ(s.admin("POST", "ops", R"({"user":"alice","op":"fill","path":"/big","count":3})").status, 200);
  Reply listing = s.dav("PROPFIND", kRoot + "/big/", "", {"Depth: 1"});
  ASSERT_EQ(listing.status, 207);
  // The files are numbered from 1, so a count of 3 ends at f3 and f4 must not exist. Each has a
  // real file id despite its size of 0, and can be downloaded like an uploaded file.
  for (const char* name : {"/big/f1", "/big/f2", "/big/f3"}) {
    Json::Value item = s.itemAt(name);
    EXPECT_EQ(item["size"].asInt64(), 0) << name;
    EXPECT_FALSE(item["realFileId"].asString().empty()) << name;
    EXPECT_EQ(s.dav("GET", kRoot + name).status, 200) << name;
  }
  EXPECT_TRUE(s.itemAt("/big/f4").empty());
  // Refused, changing nothing: an existing folder, a missing parent, a bad count.
  EXPECT_EQ(s.admin("POST", "ops", R"({"user":"alice","op":"fill","path":"/big","count":1})").status, 409);
  EXPECT_EQ(s.admin("POST", "ops", R"({"user":"alice","op":"fill","path":"/no/big","count":1})").status, 409);
  // A bad count is an invalid request, 400; the two refusals above are conflicts with what the
  // store holds, 409.
  EXPECT_EQ(s.admin("POST", "ops", R"({"user":"alice","op":"fill","path":"/neg","count":-1})").status, 400);
  EXPECT_TRUE(s.itemAt("/neg").empty());
}

TEST(ServiceApi, AdminIsOffWithoutTheFlag) {
  // The second argument starts the service without its admin interface, whose addresses then
  // answer 404 as if they did not exist.
  Service s({}, false);
  EXPECT_EQ(s.admin("GET", "state?user=alice").status, 404);
}

}  // namespace
}  // namespace tarnhold::service::test
