// The admin API for tests (only with --admin, only from loopback peers):
// users, nodes, faults, changes made "as another device", state read-back.
// ADMIN.md documents it.
#include <json/json.h>
#include <unistd.h>

#include <memory>

#include "common/UrlCoding.h"
#include "service/Service.h"
#include "service/Util.h"

namespace tarnhold::service {
namespace {

// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t kAdminBodyLimit = 64 << 20;

// An empty body counts as an empty object, so requests that need no fields can leave it out. Valid
// JSON of another type, such as an array, is refused, because callers look fields up by name.
bool parseJson(const std::string& body, Json::Value& out) {
  if (body.empty()) {
    out = Json::Value(Json::objectValue);
    return true;
  }
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string errors;
  return r->parse(body.data(), body.data() + body.size(), &out, &errors) && out.isObject();
}

// The empty indentation makes the writer put the whole answer on one line, which the added line
// feed ends.
void reply(Conn& conn, int status, const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  conn.respond(status, {}, Json::writeString(w, v) + "\n", "application/json; charset=utf-8");
}

// Returns void like its callers, so that they can answer and leave with a single "return
// fail(...)".
void fail(Conn& conn, int status, const std::string& message) {
  Json::Value v;
  v["error"] = message;
  reply(conn, status, v);
}

// The leading slash is optional: "a/b" and "/a/b" give the same segments, and an empty path is
// read as "/". Whether a slash ended the path is not passed on; callers that need a name must
// check for an empty list themselves.
bool splitPath(const std::string& path, std::vector<std::string>& segs) {
  bool trailing;
  return decodePath(path.empty() ? "/" : (path[0] == '/' ? path : "/" + path), segs, trailing);
}

// A missing field and one that is not a whole number are treated alike: both give def, without an
// error.
std::int64_t num(const Json::Value& v, const char* key, std::int64_t def) {
  return v.isMember(key) && v[key].isIntegral() ? v[key].asInt64() : def;
}

}  // namespace

// Handles one admin request, in an order that matters: the peer is checked before the body is
// read, and the body is read and parsed before segs[1] selects the branch. A branch ends by
// answering and returning; a method or name that matches none of them reaches the 404 at the end.
void Service::admin(Conn& conn, const std::vector<std::string>& segs) {
  if (conn.req.remote != "127.0.0.1" && conn.req.remote != "::1") {
    conn.error(403, "The admin API answers loopback peers only");
    return;
  }
  std::string body;
  if (!conn.readAll(body, kAdminBodyLimit)) {
    // The rest of the body may still be on its way, and on a reused connection it would be read as
    // the next request.
    conn.mustClose = true;
    conn.error(413, "Body too large");
    return;
  }
  Json::Value in;
  if (!parseJson(body, in)) return fail(conn, 400, "body is not a JSON object");
  const std::string& m = conn.req.method;
  std::string what = segs.size() > 1 ? segs[1] : "";

  if (what == "users" && m == "POST") {
    // The name in the URL wins over the one in the body.
    std::string name = segs.size() > 2 ? segs[2] : in.get("name", "").asString();
    // Looked up before addUser can create the account, since it decides between 200 and 201 at the
    // end.
    bool existed = mCatalog.user(name).has_value();
    std::string err;
    if (in.isMember("password") && !addUser(name, in["password"].asString(), err)) return fail(conn, 400, err);
    // Read again after addUser, so a new account is found too. Without a password nothing is
    // created, and an unknown name ends here with 404.
    auto u = mCatalog.user(name);
    if (!u) return fail(conn, 404, "no such user (give a password to create one)");
    // The current value is the default for each field, so a request changes only what it names.
    u->maxSize = num(in, "quota", u->maxSize);
    u->maxNumber = num(in, "maxNumber", u->maxNumber);
    u->refuseLogin = in.get("refuseLogin", u->refuseLogin).asBool();
    mCatalog.updateUser(*u);
    if (in.isMember("historyLimit")) {
      std::vector<std::int64_t> dropped;
      // The catalog reports the versions that no longer fit the new limit; their ids go to
      // dropVersions. The 3 applies only when the field is present but not a whole number.
      mCatalog.setHistoryLimit(u->id, static_cast<int>(num(in, "historyLimit", 3)), dropped);
      dropVersions(dropped);
    }
    auto root = mCatalog.item(u->rootId);
    Json::Value v;
    v["name"] = name;
    v["rootId"] = root ? itemIdText(*root) : "";
    return reply(conn, existed ? 200 : 201, v);
  }
  if (what == "nodes" && m == "POST") {
    std::string name = in.get("name", "").asString(), owner = in.get("user", "").asString();
    std::string err;
    // addNode takes "name" or "name:owner"; the second form is built when the body names a user.
    if (!addNode(owner.empty() ? name : name + ":" + owner, err)) return fail(conn, 400, err);
    auto n = mCatalog.node(name);
    Json::Value v;
    v["name"] = name;
    v["rootId"] = "A" + std::to_string(n->rootId);
    // With no "folders" field this loops over a null value and so does nothing.
    for (const auto& entry : in["folders"]) {
      // "path" or {"path": "path", "users": ["bob"]}
      Json::Value f = entry.isObject() ? entry["path"] : entry;
      std::vector<std::string> fs;
      if (!f.isString() || !splitPath(f.asString(), fs) || fs.empty()) return fail(conn, 400, "bad folder path");
      std::int64_t parent = n->rootId;
      // Walks down from the node's root and creates what is missing, while folders already there
      // are reused. For "a/b" the walk ends with parent at b, which is then the folder that is
      // shared and granted.
      for (auto& seg : fs) {
        auto c = mCatalog.child(parent, seg);
        if (!c) {
          ChangeResult r = mCatalog.makeFolder(parent, seg, false, "admin");
          if (r.status) return fail(conn, 409, "cannot create folder " + seg);
          c = mCatalog.item(r.itemId);
        }
        parent = c->id;
      }
      mCatalog.markSharedRoot(parent);
      // An unknown user ends the request here; folders made and grants given earlier in the loop
      // are not undone.
      for (const auto& name : entry.isObject() ? entry["users"] : Json::Value(Json::arrayValue)) {
        auto grantee = mCatalog.user(name.asString());
        if (!grantee) return fail(conn, 404, "no such user " + name.asString());
        mCatalog.grant(parent, grantee->id);
      }
      v["folders"][f.asString()] = "A" + std::to_string(parent);
    }
    return reply(conn, 201, v);
  }
  if (what == "faults") {
    // Held over the whole branch, so the list in the answer is exactly the one this request left
    // behind.
    std::lock_guard<std::mutex> lock(mFaultMutex);
    if (m == "DELETE") {
      mFaults.clear();
      return reply(conn, 200, Json::Value(Json::objectValue));
    }
    if (m == "POST") {
      Fault f;
      f.method = in.get("method", "*").asString();
      f.pathPrefix = in.get("path", "").asString();
      f.count = static_cast<int>(num(in, "count", 1));
      f.status = static_cast<int>(num(in, "status", 0));
      f.delayMs = static_cast<int>(num(in, "delayMs", 0));
      f.cutAfter = num(in, "cutAfter", -1);
      f.answerDelayMs = static_cast<int>(num(in, "answerDelayMs", 0));
      f.drop = in.get("drop", false).asBool();
      f.loseAnswer = in.get("loseAnswer", false).asBool();
      // A status of 0 means that none was given; any other must be an HTTP status from 100 to 599.
      // The check comes before push_back, so a refused fault never enters the list.
      if (f.count < 1 || (f.status && (f.status < 100 || f.status > 599)))
        return fail(conn, 400, "bad fault");
      mFaults.push_back(f);
    }
    // Reached after a POST and also directly by other methods such as GET, so both answer with the
    // full list.
    Json::Value v(Json::arrayValue);
    for (auto& f : mFaults) {
      Json::Value j;
      j["method"] = f.method;
      j["path"] = f.pathPrefix;
      j["count"] = f.count;
      j["status"] = f.status;
      j["delayMs"] = f.delayMs;
      j["cutAfter"] = static_cast<Json::Int64>(f.cutAfter);
      j["answerDelayMs"] = f.answerDelayMs;
      j["drop"] = f.drop;
      j["loseAnswer"] = f.loseAnswer;
      v.append(j);
    }
    return reply(conn, 200, v);
  }
  if (what == "config" && m == "POST") {
    // A POST without the field changes nothing and just reads the current value back.
    if (in.isMember("pollSeconds")) mPollSeconds = static_cast<int>(num(in, "pollSeconds", 120));
    Json::Value v;
    v["pollSeconds"] = mPollSeconds.load();
    return reply(conn, 200, v);
  }
  // Gets the raw body and parses it again; the check above has already shown that it is a JSON
  // object.
  if (what == "ops" && m == "POST") return adminOp(conn, body);
  if (what == "shares") return adminShares(conn, segs, in);
  if (what == "state" && m == "GET") return adminState(conn);
  fail(conn, 404, "unknown admin request");
}

// Makes one change as if another device had made it. The root, the path, its parent and the item
// are resolved first, then the branch for op leaves its outcome in r, and the shared end turns r
// into the answer. The source name defaults to "OtherDevice" and is passed on to the catalog calls
// that record a change.
void Service::adminOp(Conn& conn, const std::string& body) {
  Json::Value in;
  parseJson(body, in);
  std::int64_t root = 0;
  // A node takes precedence over a user; if the named node does not exist, the user field is not
  // tried and root stays 0.
  if (in.isMember("node")) {
    auto n = mCatalog.node(in["node"].asString());
    if (n) root = n->rootId;
  } else if (auto u = mCatalog.user(in.get("user", "").asString())) {
    root = u->rootId;
  }
  if (!root) return fail(conn, 404, "no such user or node");
  std::string op = in.get("op", "").asString(), src = in.get("opeSrc", "OtherDevice").asString();
  std::vector<std::string> segs, to;
  if (!splitPath(in.get("path", "").asString(), segs) || segs.empty()) return fail(conn, 400, "bad path");
  // For "a/b/c" the parent is looked up as "a/b". Either lookup may come back empty; the branches
  // below decide whether that matters.
  std::vector<std::string> parentSegs(segs.begin(), segs.end() - 1);
  auto parent = mCatalog.resolve(root, parentSegs);
  auto item = mCatalog.resolve(root, segs);
  // Starts as 404, so a branch that finds no item to work on can leave r alone and still be
  // answered correctly.
  ChangeResult r{404};
  // A committed version with `data` of item `itemId` (0: a new file `name`
  // below parentId).
  auto storeFile = [&](std::int64_t parentId, std::int64_t itemId, const std::string& name, const std::string& data) {
    // The new version belongs to the user of the root item, which for a node is the user recorded
    // on the node's root.
    std::int64_t userId = mCatalog.item(root)->userId;
    std::int64_t vid =
        mCatalog.openVersion(itemId, static_cast<std::int64_t>(data.size()), userId, parentId, name, src);
    int fd = mStore.openPartial(vid, 0);
    // The && order matters: commit runs only after the file was opened and every byte was written.
    // A short write counts as a failure.
    bool ok = fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
              mStore.commit(vid, fd);
    // Closed only now because commit still works with the descriptor.
    if (fd >= 0) ::close(fd);
    if (!ok) return ChangeResult{500};
    // The full size is recorded as received before the version is committed, as for an upload that
    // has arrived whole.
    mCatalog.addReceived(vid, static_cast<std::int64_t>(data.size()));
    std::vector<std::int64_t> dropped;
    ChangeResult done = mCatalog.commitVersion(vid, false, dropped);
    dropVersions(dropped);
    return done;
  };
  if (op == "upload") {
    std::string data = in.get("content", "").asString();
    if (in.isMember("contentBase64") && !Base64Decode(in["contentBase64"].asString(), data))
      return fail(conn, 400, "bad base64");
    if (in.isMember("size")) {
      // A given size replaces any content with a repeating alphabet, so large files need no large
      // request: size 28 gives a to z followed by "ab".
      data.resize(static_cast<std::size_t>(num(in, "size", 0)));
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    }
    if (!parent || !parent->isDir) return fail(conn, 409, "parent folder missing");
    if (item && item->isDir) return fail(conn, 409, "a folder has that name");
    // An existing file gets a new version under its own id; 0 asks for a new file with the last
    // path segment as its name.
    r = storeFile(parent->id, item ? item->id : 0, segs.back(), data);
    if (r.status == 500) return fail(conn, 500, "cannot store the content");
  } else if (op == "fill") {
    // A new folder of `count` empty files f1..fN in one request (one
    // notification), as a large folder arriving from another device.
    const std::int64_t count = num(in, "count", 0);
    if (count < 0 || count > 1000000) return fail(conn, 400, "count must be 0 to 1000000");
    if (!parent) return fail(conn, 409, "parent folder missing");
    if (item) return fail(conn, 409, "the folder exists");
    {
      // One notification, for the parent, once the folder is full: a
      // listing it brings finds every file.
      Catalog::QuietChanges quiet;
      r = mCatalog.makeFolder(parent->id, segs.back(), false, src);
      // Stops at the first file that fails and carries its status out; the files made before it
      // are not removed here.
      for (std::int64_t i = 1; r.status == 0 && i <= count; ++i) {
        ChangeResult file = storeFile(r.itemId, 0, "f" + std::to_string(i), "");
        if (file.status) r.status = file.status;
      }
    }
    // The block has closed, so quiet is gone and this announcement is made normally. Its counter
    // replaces the one from makeFolder and is the one answered below.
    if (r.status == 0) r.counter = mCatalog.announce(r.itemId, src, parent->id);
    if (r.status == 500) return fail(conn, 500, "cannot store the content");
  } else if (op == "mkdir") {
    if (!parent) return fail(conn, 409, "parent folder missing");
    r = mCatalog.makeFolder(parent->id, segs.back(), false, src);
  } else if (op == "delete") {
    if (item) r = mCatalog.remove(item->id, src);
  } else if (op == "restore" || op == "purge") {
    // The newest deleted item of that name.
    if (parent)
      for (auto& c : mCatalog.children(parent->id, true))
        if (c.deleted && c.name == segs.back()) item = c;
    // The search above keeps the last match in the order of the listing. If it found none, item
    // may still be the live one from the first lookup, so deleted is tested again and r stays 404.
    if (item && item->deleted) {
      std::vector<std::int64_t> drop;
      r = op == "restore" ? mCatalog.restore(item->id, src) : mCatalog.purge(item->id, drop);
      // Only purge fills the list; after a restore it is empty.
      dropVersions(drop);
    }
  } else if (op == "rename" || op == "move") {
    if (!splitPath(in.get("to", "").asString(), to) || to.empty()) return fail(conn, 400, "bad destination");
    std::vector<std::string> toParent(to.begin(), to.end() - 1);
    auto dp = mCatalog.resolve(root, toParent);
    // A missing item leaves r at 404, while a missing destination folder becomes 409.
    if (item && dp) r = mCatalog.move(item->id, dp->id, to.back(), in.get("overwrite", false).asBool(), false, src);
    else if (item) r.status = 409;
  } else {
    return fail(conn, 400, "unknown op");
  }
  // Both 0 and 204 count as success.
  if (r.status && r.status != 204) return fail(conn, r.status, "operation refused");
  changed();
  // The item may no longer exist, after a purge for instance; the text fields are then answered as
  // empty strings.
  auto it = mCatalog.item(r.itemId);
  Json::Value v;
  v["fileId"] = it ? itemIdText(*it) : "";
  v["counter"] = static_cast<Json::Int64>(r.counter);
  v["realFileId"] = it && it->versionId ? versionIdText(it->versionId) : "";
  v["name"] = it ? it->name : "";
  reply(conn, 200, v);
}

// Public links made, changed or removed "elsewhere" (as the link web site
// would): POST /_admin/shares {"user","path",...} creates one, POST
// /_admin/shares/<code> changes its fields (accessCount among them),
// DELETE /_admin/shares/<code> removes it. Answers the link as the share API
// lists it.
void Service::adminShares(Conn& conn, const std::vector<std::string>& segs, const Json::Value& in) {
  const std::string& m = conn.req.method;
  // Holds either the stored link or a fresh one; from there on, both paths share the code that
  // applies the fields of the body.
  std::optional<Share> s;
  if (segs.size() > 2) {
    s = mCatalog.share(segs[2]);
    if (!s) return fail(conn, 404, "no such link");
    if (m == "DELETE") {
      // The owner comes from the link itself, so the request need not name a user.
      if (!mCatalog.deleteShare(s->accessCode, s->userId)) return fail(conn, 500, "cannot delete the link");
      return reply(conn, 200, Json::Value(Json::objectValue));
    }
    if (m != "POST") return fail(conn, 405, "POST or DELETE");
  } else {
    if (m != "POST") return fail(conn, 405, "POST");
    auto u = mCatalog.user(in.get("user", "").asString());
    std::vector<std::string> segsOfPath;
    if (!u || !splitPath(in.get("path", "").asString(), segsOfPath) || segsOfPath.empty())
      return fail(conn, 404, "no such user or path");
    auto it = mCatalog.resolve(u->rootId, segsOfPath);
    auto root = mCatalog.item(u->rootId);
    if (!it || it->deleted || !root) return fail(conn, 404, "no such item");
    s = Share();
    s->accessCode = randomHex(12);
    s->userId = u->id;
    s->accountId = itemIdText(*root);
    s->fileId = itemIdText(*it);
    s->itemId = it->id;
    s->fileFolderFlag = it->isDir ? 2 : 1;
    s->createDate = s->updateDate = sqlTime(nowSeconds()) + ".0";
    s->createUser = s->updateUser = "admin";
  }
  // The present value is each field's default: a change keeps what the body leaves out, and a new
  // link keeps the values of Share().
  s->accessPassword = in.get("accessPassword", s->accessPassword).asString();
  s->accessCount = num(in, "accessCount", s->accessCount);
  s->accessCountLimit = num(in, "accessCountLimit", s->accessCountLimit);
  // Any date is taken as given, a past one too (an expired link).
  s->accessDateLimit = in.get("accessDateLimit", s->accessDateLimit).asString();
  s->shareKind = static_cast<int>(num(in, "shareKind", s->shareKind));
  // Checked on the local copy, before anything is written, so a refused change leaves the stored
  // link as it was.
  if (s->shareKind < 1 || s->shareKind > 3) return fail(conn, 400, "shareKind is 1, 2 or 3");
  bool ok = segs.size() > 2 ? mCatalog.updateShare(*s) : mCatalog.addShare(*s);
  if (!ok) return fail(conn, 500, "cannot store the link");
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  // The link is turned into text by shareJson and parsed back, so that reply can write it like any
  // other answer. Its base address is built from the Host header the client sent.
  std::string text = shareJson(*s, "http://" + conn.req.header("Host") + "/"), errors;
  r->parse(text.data(), text.data() + text.size(), &v, &errors);
  reply(conn, segs.size() > 2 ? 200 : 201, v);
}

// Reads the state of one user or node back as JSON without changing the catalog. The answer has
// four parts: the account with its usage, the item tree, the versions and the links.
void Service::adminState(Conn& conn) {
  std::map<std::string, std::string> q;
  if (!parseQuery(conn.req.query, q)) return fail(conn, 400, "bad query");
  auto u = mCatalog.user(q["user"]);
  std::int64_t root = 0;
  Json::Value v;
  if (q.count("node")) {
    auto n = mCatalog.node(q["node"]);
    if (!n) return fail(conn, 404, "no such node");
    root = n->rootId;
    // From here u is the node's owner. Quota, versions and links are therefore looked up for the
    // owner, while usage, counter and items come from the node's root.
    u = mCatalog.userById(n->userId);
  } else if (u) {
    root = u->rootId;
  }
  if (!u || !root) return fail(conn, 404, "no such user");
  auto use = mCatalog.usage(root);
  Json::Value& ju = v["user"];
  ju["name"] = u->name;
  ju["rootId"] = "A" + std::to_string(root);
  ju["quota"] = static_cast<Json::Int64>(u->maxSize);
  ju["maxNumber"] = static_cast<Json::Int64>(u->maxNumber);
  ju["historyLimit"] = u->historyLimit;
  ju["refuseLogin"] = u->refuseLogin;
  ju["usage"]["real"] = static_cast<Json::Int64>(use.real);
  ju["usage"]["deleted"] = static_cast<Json::Int64>(use.deleted);
  ju["usage"]["full"] = static_cast<Json::Int64>(use.full);
  ju["usage"]["number"] = static_cast<Json::Int64>(use.number);
  auto rootItem = mCatalog.item(root);
  ju["counter"] = static_cast<Json::Int64>(rootItem ? rootItem->counter : 0);
  v["items"] = Json::Value(Json::arrayValue);
  // Deleted items are wanted too, hence the true; the deleted field tells them apart.
  for (auto& it : mCatalog.tree(root, true)) {
    Json::Value j;
    j["path"] = mCatalog.pathOf(it.id, root);
    j["id"] = itemIdText(it);
    j["dir"] = it.isDir;
    j["deleted"] = it.deleted;
    j["counter"] = static_cast<Json::Int64>(it.counter);
    j["realFileId"] = it.versionId ? versionIdText(it.versionId) : "";
    j["size"] = static_cast<Json::Int64>(it.size);
    j["opeSrc"] = it.opeSrc;
    j["versions"] = Json::Value(Json::arrayValue);
    for (auto& ver : mCatalog.versionsOf(it.id)) j["versions"].append(versionIdText(ver.id));
    v["items"].append(j);
  }
  v["versions"] = Json::Value(Json::arrayValue);
  for (auto& ver : mCatalog.versionsOfUser(u->id)) {
    Json::Value j;
    j["id"] = versionIdText(ver.id);
    // Empty for a version not tied to an item yet.
    j["item"] = ver.itemId ? "F" + std::to_string(ver.itemId) : "";
    j["size"] = static_cast<Json::Int64>(ver.size);
    j["received"] = static_cast<Json::Int64>(ver.received);
    // For a committed version this is its full size, otherwise the size of the partial file so
    // far; a negative result from partialSize is shown as 0. Comparing it with "received" shows
    // whether catalog and store agree.
    j["stored"] = static_cast<Json::Int64>(ver.committed ? ver.size : std::max<std::int64_t>(0, mStore.partialSize(ver.id)));
    j["committed"] = ver.committed;
    j["opeSrc"] = ver.opeSrc;
    v["versions"].append(j);
  }
  v["shares"] = Json::Value(Json::arrayValue);
  if (rootItem)
    for (auto& sh : mCatalog.sharesOf(u->id, itemIdText(*rootItem))) {
      Json::Value j;
      j["accessCode"] = sh.accessCode;
      j["fileId"] = sh.fileId;
      j["path"] = mCatalog.pathOf(sh.itemId, root);
      j["fileFolderFlag"] = sh.fileFolderFlag;
      // Tells only whether a password is set, not what it is.
      j["accessPassword"] = !sh.accessPassword.empty();
      j["accessCount"] = static_cast<Json::Int64>(sh.accessCount);
      j["accessCountLimit"] = static_cast<Json::Int64>(sh.accessCountLimit);
      j["accessDateLimit"] = sh.accessDateLimit;
      j["shareKind"] = sh.shareKind;
      v["shares"].append(j);
    }
  reply(conn, 200, v);
}

}  // namespace tarnhold::service
