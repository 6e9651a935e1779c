// The two JSON web APIs (file controller per account, share information for
// the whole service), public links, the node look-up and static files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "common/UrlCoding.h"
#include "service/Service.h"
#include "service/Util.h"

namespace tarnhold::service {
namespace {

// Largest body readParams accepts, 65536 bytes. It bounds the memory that one parameter request
// can take.
constexpr std::size_t kFormLimit = 64 * 1024;

// Query parameters plus a form body, if one came.
bool readParams(Conn& conn, std::map<std::string, std::string>& params) {
  // Query first, then body, both into the same map. When this returns false part of the body may
  // still be unread on the connection, which is why the callers set mustClose before they answer.
  if (!parseQuery(conn.req.query, params)) return false;
  std::string body;
  if (!conn.readAll(body, kFormLimit)) return false;
  // A body of another content type has been read off the connection by now but adds no parameters,
  // and the call still succeeds.
  if (!body.empty() && conn.req.header("Content-Type").find("application/x-www-form-urlencoded") != std::string::npos)
    return parseQuery(body, params);
  return true;
}

// A missing parameter and an empty one both come back as "". Code that must tell them apart, such
// as the link update, asks p.count first.
std::string param(const std::map<std::string, std::string>& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? std::string() : it->second;
}

// The HTTP status is 200 even for failures; the outcome is in statusCode and resultCode, both sent
// as JSON strings. Only message is quoted here, so extra has to be ready JSON text that starts
// with a comma.
void fcReply(Conn& conn, const char* statusCode, const std::string& message, const char* resultCode,
             const std::string& extra = "") {
  std::string body = std::string("{\"status\":{\"statusCode\":\"") + statusCode + "\",\"message\":" + jsonQuote(message) +
                     "},\"resultCode\":\"" + resultCode + "\"" + extra + "}";
  conn.respond(200, {}, body, "application/json; charset=utf-8");
}

// Unlike fcReply, the codes go out as JSON numbers and the caller picks the HTTP status. The
// records must already be serialised objects, as shareJson makes them; two of them give
// resultCount 2 and are joined by one comma.
void shareReply(Conn& conn, int httpStatus, int statusCode, const std::string& message, int resultCode,
                const std::vector<std::string>& records) {
  std::string body = "{\"status\":{\"statusCode\":" + std::to_string(statusCode) + ",\"message\":" + jsonQuote(message) +
                     "},\"resultCode\":" + std::to_string(resultCode) +
                     ",\"resultCount\":" + std::to_string(records.size()) + ",\"resultDatas\":[";
  for (std::size_t i = 0; i < records.size(); ++i) body += (i ? "," : "") + records[i];
  body += "]}";
  conn.respond(httpStatus, {}, body, "application/json; charset=utf-8");
}

// "YYYY/MM/DD" or "YYYY-MM-DD" as "YYYY-MM-DD"; false for anything else.
bool normaliseDate(const std::string& in, std::string& out) {
  // Both separators must be the same character, so "2024/05-31" fails. The fixed width and zero
  // padding let publicLink compare two dates as plain strings. On failure out keeps its old value.
  if (in.size() != 10 || (in[4] != '/' && in[4] != '-') || in[7] != in[4]) return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (in[i] < '0' || in[i] > '9') return false;
  int month = std::atoi(in.substr(5, 2).c_str()), day = std::atoi(in.substr(8, 2).c_str());
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  out = in.substr(0, 4) + "-" + in.substr(5, 2) + "-" + in.substr(8, 2);
  return true;
}

// The bound is tested while the number is still unsigned, so the cast back cannot overflow. max
// must not be negative, as it would turn into a huge unsigned bound. v is written on success only,
// which lets callers preset a default.
bool parseSmall(const std::string& text, std::int64_t& v, std::int64_t max) {
  std::uint64_t u;
  if (!parseUnsigned(text, u) || u > static_cast<std::uint64_t>(max)) return false;
  v = static_cast<std::int64_t>(u);
  return true;
}

// The result ends in a slash, and shareJson relies on that when it appends "s/" and the code. The
// Host value is taken as sent, including a port; an empty one, or one with a space, slash,
// backslash, quote or angle bracket, is replaced by the loopback address.
std::string baseUrlOf(Conn& conn, bool tls) {
  std::string host = conn.req.header("Host");
  if (host.empty() || host.find_first_of(" /\\\"<>") != std::string::npos) host = "127.0.0.1";
  return std::string(tls ? "https://" : "http://") + host + "/";
}

}  // namespace

// Runs one file controller command for an account that the caller has already chosen. Commands on
// the whole account come first; the rest share one look-up of file_id and data_id and then branch.
// Version ids that the catalogue gives up are handed to dropVersions after the catalogue call has
// returned.
void Service::fileController(Conn& conn, Account& acc, const std::string& command) {
  std::map<std::string, std::string> p;
  if (!readParams(conn, p)) {
    conn.mustClose = true;
    conn.error(400, "Malformed parameters");
    return;
  }
  std::string opeSrc = opeSrcOf(conn, acc.user);
  if (command == "getstdetail") {
    if (param(p, "acname") != acc.user.name) return fcReply(conn, "403", "Not your account", "101");
    auto use = mCatalog.usage(acc.rootId);
    std::string d = param(p, "detail");
    // An unknown detail becomes -1, which no real sum can be, so a size of 0 is still a valid
    // answer.
    std::int64_t size = d == "real" ? use.real : d == "deleted" ? use.deleted : d == "full" ? use.full : -1;
    if (size < 0) return fcReply(conn, "400", "Unknown detail", "101");
    return fcReply(conn, "200", "OK", "100", ",\"size\":\"" + std::to_string(size) + "\"");
  }
  if (command == "gethistorynumber")
    return fcReply(conn, "200", "OK", "100", ",\"historynumber\":\"" + std::to_string(acc.user.historyLimit) + "\"");
  if (command == "changehistorynumber") {
    std::int64_t n;
    // The accepted range ends at 1000. A limit of 0 keeps just the current version of each file,
    // since pruning does not count that one.
    if (!parseSmall(param(p, "historynumber"), n, 1000)) return fcReply(conn, "400", "Bad historynumber", "101");
    std::vector<std::int64_t> dropped;
    if (!mCatalog.setHistoryLimit(acc.user.id, static_cast<int>(n), dropped))
      return fcReply(conn, "500", "Cannot change the limit", "101");
    dropVersions(dropped);
    return fcReply(conn, "200", "OK", "100");
  }
  // Checked before any item is looked up, so an unknown command gets a plain HTTP 404, while a bad
  // file_id gets a JSON reply with HTTP 200.
  static const std::set<std::string> itemCommands{"completedel", "rewhistory", "gethistory", "delhistory"};
  if (!itemCommands.count(command)) {
    conn.error(404, "Unknown command");
    return;
  }
  std::int64_t id = parseId(param(p, "file_id"), 'I');
  // Binned items are allowed here, because restoring, purging and listing the history all have to
  // reach them. An id outside the account's tree gets the same answer as one that does not exist.
  if (!id || !mCatalog.isBelow(id, acc.rootId, true)) return fcReply(conn, "404", "No such file", "101");
  auto it = mCatalog.item(id);
  if (!it) return fcReply(conn, "404", "No such file", "101");
  std::string dataId = param(p, "data_id");
  // From here on a vid of 0 means that no version was named. A data_id that is present but does
  // not parse is refused on the next line, so a typing error cannot turn into a command on the
  // whole item.
  std::int64_t vid = dataId.empty() ? 0 : parseId(dataId, 'V');
  if (!dataId.empty() && !vid) return fcReply(conn, "404", "No such version", "101");

  if (command == "completedel") {
    std::vector<std::int64_t> drop;
    // With the id of the account's root, purge empties the whole bin; with another id the item
    // itself must be binned, otherwise it answers 409.
    ChangeResult r = mCatalog.purge(id, drop);
    if (r.status == 409) return fcReply(conn, "409", "The item is not in the recycle bin", "101");
    if (r.status) return fcReply(conn, "404", "No such file", "101");
    dropVersions(drop);
    changed();
    return fcReply(conn, "200", "OK", "100");
  }
  if (command == "rewhistory") {
    // With a data_id that version becomes the current one; without it the item, and the binned
    // folders above it, come back from the bin.
    ChangeResult r = vid ? mCatalog.setCurrentVersion(id, vid, opeSrc) : mCatalog.restore(id, opeSrc);
    if (r.status) return fcReply(conn, "404", "No such file or version", "101");
    changed();
    return fcReply(conn, "200", "OK", "100");
  }
  if (command == "delhistory") {
    std::vector<std::int64_t> drop;
    // A vid of 0 drops every version but the current one; otherwise the named version and the
    // older ones go. The item's counter does not move, and changed() is not called.
    ChangeResult r = mCatalog.deleteHistory(id, vid, drop);
    if (r.status) return fcReply(conn, "404", "No such file or version", "101");
    dropVersions(drop);
    return fcReply(conn, "200", "OK", "100");
  }
  // gethistory: newest first, a deletion first of all.
  std::vector<std::string> entries;
  // The deletion is shown as an entry of its own with the fixed id "Deleted" and size 0. It counts
  // in historycount, so a binned file with three versions reports 4.
  if (it->deleted)
    entries.push_back("{\"data_id\":\"Deleted\",\"update_date\":\"" + compactTime(it->deletedAt) +
                      "\",\"size\":\"0\",\"ope_src\":" + jsonQuote(it->opeSrc) + "}");
  for (auto& v : mCatalog.versionsOf(id))
    entries.push_back("{\"data_id\":\"" + versionIdText(v.id) + "\",\"update_date\":\"" + compactTime(v.created) +
                      "\",\"size\":\"" + std::to_string(v.size) + "\",\"ope_src\":" + jsonQuote(v.opeSrc) + "}");
  std::string extra = ",\"historycount\":\"" + std::to_string(entries.size()) + "\",\"history\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) extra += (i ? "," : "") + entries[i];
  fcReply(conn, "200", "OK", "100", extra + "]");
}

// Serialises one link for the share replies. fileFolderFlag is sent as a string while the counts
// and shareKind are numbers, so keep the str and num helpers as they are for each field.
std::string Service::shareJson(const Share& s, const std::string& base) const {
  auto str = [](const char* k, const std::string& v) { return std::string("\"") + k + "\":" + jsonQuote(v); };
  auto num = [](const char* k, std::int64_t v) { return std::string("\"") + k + "\":" + std::to_string(v); };
  return "{" + str("accessCode", s.accessCode) + "," + str("accountId", s.accountId) + "," + str("fileId", s.fileId) +
         "," + str("accessPassword", s.accessPassword) + "," + str("accessUrl", base + "s/" + s.accessCode) + "," +
         str("fileFolderFlag", std::to_string(s.fileFolderFlag)) + "," + num("accessCount", s.accessCount) + "," +
         num("accessCountLimit", s.accessCountLimit) + "," + str("accessDateLimit", s.accessDateLimit) + "," +
         num("shareKind", s.shareKind) + "," + str("createDate", s.createDate) + "," + str("createUser", s.createUser) +
         "," + str("updateDate", s.updateDate) + "," + str("updateUser", s.updateUser) + "}";
}

// Expects four path segments and builds the command from the second and third. The credentials are
// parameters of each request, so nothing is kept between calls. Apart from a failed login,
// refusals by a known command use HTTP 200 and put the error into statusCode.
void Service::shareApi(Conn& conn, const std::vector<std::string>& segs) {
  if (segs.size() != 4) {
    conn.error(404, "Unknown share command");
    return;
  }
  std::string command = segs[1] + "/" + segs[2];
  std::map<std::string, std::string> p;
  if (!readParams(conn, p)) {
    conn.mustClose = true;
    conn.error(400, "Malformed parameters");
    return;
  }
  auto u = mCatalog.user(param(p, "account"));
  // An unknown account, a refused login and a wrong password give the same reply, so the caller
  // cannot tell which it was.
  if (!u || u->refuseLogin || !checkPassword(*u, param(p, "password")))
    return shareReply(conn, 401, 401, "Authentication failed", 401, {});
  std::string base = baseUrlOf(conn, mConfig.tls);
  std::string now = sqlTime(nowSeconds()) + ".0";
  auto root = mCatalog.item(u->rootId);
  // The account id in this API is the text id of the user's root folder, for example "A12" for
  // item 12. The commands that list and create links compare it with the accountId sent.
  std::string accountId = root ? itemIdText(*root) : "";

  if (command == "selshareinf/selbyacnt") {
    if (param(p, "accountId") != accountId) return shareReply(conn, 200, 403, "Not your account", 101, {});
    std::vector<std::string> recs;
    for (auto& s : mCatalog.sharesOf(u->id, accountId)) recs.push_back(shareJson(s, base));
    return shareReply(conn, 200, 200, "OK", 100, recs);
  }
  if (command == "insshareinf/ins") {
    if (param(p, "accountId") != accountId) return shareReply(conn, 200, 403, "Not your account", 101, {});
    std::int64_t id = parseId(param(p, "fileId"), 'I');
    auto it = id && mCatalog.isBelow(id, u->rootId) ? mCatalog.item(id) : std::nullopt;
    // A parentId of 0 marks a root, so an account's root folder itself cannot be shared, only
    // items below it.
    if (!it || it->parentId == 0) return shareReply(conn, 200, 404, "No such item", 101, {});
    Share s;
    // "1" stands for a file and "2" for a folder; other text becomes 0 and is refused. The flag
    // must also agree with the item, so "2" on a file fails.
    s.fileFolderFlag = param(p, "fileFolderFlag") == "2" ? 2 : param(p, "fileFolderFlag") == "1" ? 1 : 0;
    if (!s.fileFolderFlag || (s.fileFolderFlag == 2) != it->isDir)
      return shareReply(conn, 200, 400, "Bad fileFolderFlag", 101, {});
    std::string limit = param(p, "accessCountLimit"), date = param(p, "accessDateLimit"), kind = param(p, "shareKind");
    // A missing shareKind means 1. The kinds take effect in the link handlers: 2 refuses uploads,
    // 3 refuses downloads from a folder link, and 1 allows both.
    std::int64_t k = 1;
    if ((!limit.empty() && !parseSmall(limit, s.accessCountLimit, 1000000)) ||
        (!date.empty() && !normaliseDate(date, s.accessDateLimit)) || (!kind.empty() && (!parseSmall(kind, k, 3) || k < 1)))
      return shareReply(conn, 200, 400, "Bad parameter", 101, {});
    s.shareKind = static_cast<int>(k);
    s.accessPassword = param(p, "accessPassword");
    // The access code is the primary key of the table. Should a new code already exist, addShare
    // fails and the client gets statusCode 500 instead of taking over the other link.
    s.accessCode = randomHex(12);
    s.userId = u->id;
    s.accountId = accountId;
    s.fileId = itemIdText(*it);
    s.itemId = it->id;
    s.createDate = s.updateDate = now;
    s.createUser = s.updateUser = param(p, "createUser");
    if (!mCatalog.addShare(s)) return shareReply(conn, 200, 500, "Cannot store the link", 101, {});
    return shareReply(conn, 200, 200, "OK", 100, {shareJson(s, base)});
  }
  if (command == "updshareinf/upd") {
    auto s = mCatalog.share(param(p, "accessCode"));
    // A link of another user is answered like one that does not exist.
    if (!s || s->userId != u->id) return shareReply(conn, 200, 404, "No such link", 101, {});
    // A parameter left out keeps the stored value, while one sent empty clears the password, the
    // count limit or the date. The edits are made on a local copy, so a bad value further down
    // returns without changing the stored link.
    if (p.count("accessPassword")) s->accessPassword = param(p, "accessPassword");
    if (p.count("accessCountLimit")) {
      std::string v = param(p, "accessCountLimit");
      if (v.empty()) s->accessCountLimit = 0;
      else if (!parseSmall(v, s->accessCountLimit, 1000000)) return shareReply(conn, 200, 400, "Bad limit", 101, {});
    }
    if (p.count("accessDateLimit")) {
      std::string v = param(p, "accessDateLimit");
      if (v.empty()) s->accessDateLimit.clear();
      else if (!normaliseDate(v, s->accessDateLimit)) return shareReply(conn, 200, 400, "Bad date", 101, {});
    }
    if (p.count("shareKind")) {
      std::int64_t k;
      if (!parseSmall(param(p, "shareKind"), k, 3) || k < 1) return shareReply(conn, 200, 400, "Bad kind", 101, {});
      s->shareKind = static_cast<int>(k);
    }
    s->updateDate = now;
    s->updateUser = param(p, "updateUser");
    if (!mCatalog.updateShare(*s)) return shareReply(conn, 200, 500, "Cannot store the link", 101, {});
    return shareReply(conn, 200, 200, "OK", 100, {shareJson(*s, base)});
  }
  if (command == "delshareinf/delbykeys") {
    std::vector<std::string> gone;
    // Codes are read from accessCode[0] upwards until an index is missing: with [0] and [2] sent,
    // only [0] is handled. Codes that are unknown or belong to someone else are passed over, and
    // the reply lists the links really deleted as they were before.
    for (int i = 0;; ++i) {
      auto it = p.find("accessCode[" + std::to_string(i) + "]");
      if (it == p.end()) break;
      auto s = mCatalog.share(it->second);
      if (s && mCatalog.deleteShare(it->second, u->id)) gone.push_back(shareJson(*s, base));
    }
    return shareReply(conn, 200, 200, "OK", 100, gone);
  }
  conn.error(404, "Unknown share command");
}

// Serves a link by its code, without an account login. The checks run in a fixed order: method,
// link and owner, expiry, password, then what the kind of link allows. Uploads branch off after
// the password check, so they are bound by it too.
void Service::publicLink(Conn& conn, const std::vector<std::string>& segs) {
  const std::string& m = conn.req.method;
  if (m != "GET" && m != "HEAD" && m != "PUT") {
    conn.respond(405, {{"Allow", "GET, HEAD, PUT"}}, "Method not allowed\n");
    return;
  }
  auto s = segs.size() >= 2 ? mCatalog.share(segs[1]) : std::nullopt;
  auto owner = s ? mCatalog.userById(s->userId) : std::nullopt;
  // The item must still lie in the owner's tree; a link whose item has been purged ends here with
  // 404.
  if (!s || !owner || !mCatalog.isBelow(s->itemId, owner->rootId)) {
    conn.error(404, "No such link");
    return;
  }
  // Both sides are "YYYY-MM-DD", so string order is date order. The limit day itself still works:
  // with 2024-05-31 the first refusal comes on 2024-06-01.
  if (!s->accessDateLimit.empty() && sqlTime(nowSeconds()).substr(0, 10) > s->accessDateLimit) {
    conn.error(410, "The link has expired");
    return;
  }
  if (!s->accessPassword.empty()) {
    std::string auth = conn.req.header("Authorization"), decoded;
    // The user name is ignored, and the password is what follows the first colon, so it may
    // contain colons itself: "x:a:b" gives "a:b".
    bool ok = auth.compare(0, 6, "Basic ") == 0 && Base64Decode(auth.substr(6), decoded) &&
              decoded.find(':') != std::string::npos &&
              constantTimeEquals(decoded.substr(decoded.find(':') + 1), s->accessPassword);
    if (!ok) {
      conn.respond(401, {{"WWW-Authenticate", "Basic realm=\"Public link\", charset=\"UTF-8\""}}, "Password required\n");
      return;
    }
  }
  // At least two segments exist here, since a link was found only through segs[1]. The rest is the
  // path below the shared folder.
  std::vector<std::string> below(segs.begin() + 2, segs.end());
  if (m == "PUT") {
    publicUpload(conn, *s, *owner, below);
    return;
  }
  if (s->fileFolderFlag == 2 && s->shareKind == 3) {
    conn.error(403, "This link allows uploads only");
    return;
  }
  // A folder link resolves the remaining path, and an empty path gives the folder itself. A file
  // link accepts no further segments.
  auto it = s->fileFolderFlag == 2 ? mCatalog.resolve(s->itemId, below)
                                   : (below.empty() ? mCatalog.item(s->itemId) : std::nullopt);
  if (!it || it->deleted) {
    conn.error(404, "Not found");
    return;
  }
  if (it->isDir) {
    // The links are relative, and folders get a trailing slash so that the browser resolves the
    // next level below them. Each name is encoded for the URL and escaped separately for the
    // visible text.
    std::string html = "<!DOCTYPE html><html><body><ul>";
    for (auto& c : mCatalog.children(it->id, false))
      html += "<li><a href=\"" + UrlEncodeUtf8(c.name) + (c.isDir ? "/" : "") + "\">" + xmlEscape(c.name) + "</a></li>";
    conn.respond(200, {}, html + "</ul></body></html>\n", "text/html; charset=utf-8");
    return;
  }
  int fd = mStore.openContent(it->versionId);
  if (fd < 0) {
    conn.error(404, "Content missing");
    return;
  }
  // The content is opened before the download is counted, so a missing file does not use up the
  // limit. HEAD is not counted. The count goes up before the first byte is sent, so a transfer
  // that breaks off counts as well.
  if (!conn.headOnly && !mCatalog.countShareAccess(s->accessCode)) {
    ::close(fd);
    conn.error(410, "The download limit of this link is reached");
    return;
  }
  Headers h{{"Content-Type", "application/octet-stream"},
            {"Content-Disposition", "attachment; filename*=UTF-8''" + UrlEncodeUtf8(it->name)}};
  if (conn.writeHead(200, h, it->size) && !conn.headOnly && it->size > 0) conn.sendFile(fd, 0, it->size);
  ::close(fd);
}

// An upload through a folder link that allows it: a new file in the shared
// folder (or a folder below it), never replacing one; a clash gets a free name.
void Service::publicUpload(Conn& conn, const Share& s, const User& owner, const std::vector<std::string>& below) {
  // Without an announced length the end of the body is unknown, and the connection cannot carry
  // another request.
  conn.mustClose = !conn.req.hasLength;
  if (s.fileFolderFlag != 2 || s.shareKind == 2) {
    conn.error(403, "This link does not allow uploads");
    return;
  }
  if (below.empty() || conn.req.chunked || !conn.req.hasLength) {
    conn.error(below.empty() ? 405 : 411, below.empty() ? "Name the file to upload" : "Content-Length required");
    return;
  }
  // The last segment is the new file's name, the ones before it lead to its folder: a/b/x.txt
  // resolves a/b, which must exist already.
  std::vector<std::string> parentSegs(below.begin(), below.end() - 1);
  auto parent = mCatalog.resolve(s.itemId, parentSegs);
  if (!parent || !parent->isDir) {
    conn.error(409, "Folder missing");
    return;
  }
  auto total = static_cast<std::int64_t>(conn.req.contentLength);
  // A limit of 0 or less means none, and the tree is walked only if a limit is set. use.full
  // includes old versions and binned files: with maxSize 100 and 90 in use, 10 bytes fit and 11
  // are refused.
  auto use = owner.maxSize > 0 || owner.maxNumber > 0 ? mCatalog.usage(owner.rootId) : Catalog::Usage{};
  if ((owner.maxSize > 0 && use.full + total > owner.maxSize) ||
      (owner.maxNumber > 0 && use.number + 1 > owner.maxNumber)) {
    conn.mustClose = true;
    conn.error(403, "Quota exceeded");
    return;
  }
  std::string src = "PublicLink";
  // Item id 0 says that there is no file yet. The folder and the name wait in the version row, and
  // the file becomes visible when commitVersion runs.
  std::int64_t vid = mCatalog.openVersion(0, total, owner.id, parent->id, below.back(), src);
  int fd = vid ? mStore.openPartial(vid, 0) : -1;
  if (fd < 0) {
    conn.mustClose = true;
    conn.error(500, "Cannot write the content store");
    return;
  }
  std::int64_t written = 0;
  bool failed = false;
  while (written < total && !failed) {
    // Takes at most 1 MiB (1 << 20 bytes) per call, so 2.5 MiB need at least three. A return of 0
    // ends the loop, and the comparison with total below then catches the short body.
    std::int64_t n = conn.bodyToFile(fd, std::min<std::int64_t>(total - written, 1 << 20), failed);
    if (n == 0) break;
    written += n;
  }
  mCatalog.addReceived(vid, written);
  // The store commits first and the catalogue afterwards, so the catalogue does not name content
  // that the store has not accepted.
  if (failed || written != total || !mStore.commit(vid, fd)) {
    ::close(fd);
    if (!conn.answered && !failed) conn.error(400, "Body shorter than announced");
    return;
  }
  ::close(fd);
  std::vector<std::int64_t> dropped;
  // Passing true gives a clashing upload a free name. The call can still fail, for instance with
  // 409 when the folder was binned during the transfer; the stored content is then dropped again.
  ChangeResult r = mCatalog.commitVersion(vid, true, dropped);
  dropVersions(dropped);
  if (r.status) {
    mStore.drop(vid);
    conn.error(r.status, "Cannot store the file");
    return;
  }
  changed();
  // Read back because the stored name may differ from the requested one. The extra header is sent
  // only after such a rename.
  auto it = mCatalog.item(r.itemId);
  Headers h;
  if (!r.exchangeName.empty()) h.emplace_back("zovoda-exchange-name", UrlEncodeUtf8(r.exchangeName));
  conn.respond(201, h, (it ? it->name : below.back()) + "\n");
}

// Answers a login form with plain key=value lines that name the node to use. Only the user id and
// the node's name vary in the reply.
void Service::nodeLookup(Conn& conn) {
  if (conn.req.method != "POST") {
    conn.respond(405, {{"Allow", "POST"}}, "Method not allowed\n");
    return;
  }
  std::map<std::string, std::string> p;
  if (!readParams(conn, p)) {
    conn.mustClose = true;
    conn.error(400, "Malformed form");
    return;
  }
  auto u = mCatalog.user(param(p, "mail_addr"));
  if (!u || u->refuseLogin || !checkPassword(*u, param(p, "password"))) {
    conn.error(401, "Authentication failed");
    return;
  }
  auto nodes = mCatalog.nodesOf(u->id);
  if (nodes.empty()) {
    conn.error(404, "No node for this account");
    return;
  }
  // The first node by name is the default, since nodesOf sorts them. A node with the requested
  // suffix replaces it, and of several matches the last wins. pick points into nodes, so that
  // vector must stay unchanged until the body is built.
  const Node* pick = &nodes.front();
  for (auto& n : nodes)
    if (n.suffix == param(p, "suffix")) pick = &n;
  std::string body = "egid=E" + std::to_string(u->id) + "\npassword=none\nxnhost=" + pick->name +
                     "\nbrk=none\nproxy=none\nlocation=local\nredirect=none\n";
  conn.respond(200, {}, body, "text/plain; charset=utf-8");
}

// Returns false while nothing has been sent, so the caller can still give another answer, and true
// once a reply has been started, even if sending breaks off.
bool Service::staticFile(Conn& conn, const std::vector<std::string>& segs) {
  if (mConfig.staticDir.empty() || segs.empty()) return false;
  std::string path = mConfig.staticDir;
  for (auto& s : segs) path += "/" + s;
  char real[PATH_MAX], base[PATH_MAX];
  if (!::realpath(path.c_str(), real) || !::realpath(mConfig.staticDir.c_str(), base)) return false;
  std::string r = real, b = base;
  // realpath has resolved ".." and symbolic links on both sides, so the prefix test works on real
  // locations. The slash test stops a sibling with a longer name: with base /srv/www, /srv/www2/x
  // matches the prefix but has "2" where the slash must be.
  if (r.compare(0, b.size(), b) != 0 || r.size() <= b.size() || r[b.size()] != '/') return false;
  int fd = ::open(real, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The type, size and time come from the open descriptor, so they describe the file that is sent
  // even if the path changes meanwhile. Folders and devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string type = "application/octet-stream";
  if (r.size() > 4 && r.compare(r.size() - 4, 4, ".ini") == 0) type = "text/plain; charset=utf-8";
  if (conn.writeHead(200, {{"Content-Type", type}, {"Last-Modified", httpDate(st.st_mtime)}}, st.st_size) &&
      !conn.headOnly && st.st_size > 0)
    conn.sendFile(fd, 0, st.st_size);
  ::close(fd);
  return true;
}

}  // namespace tarnhold::service
