// The WebDAV side: PROPFIND/PROPPATCH, GET/HEAD with ranges, chunked PUT
// with resumable content versions, MKCOL, DELETE into the recycle bin,
// MOVE/COPY with the service's id headers and name-clash resolution.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "common/UrlCoding.h"
#include "service/Service.h"
#include "service/Util.h"

namespace tarnhold::service {
namespace {

// Cap handed to readAll for PROPFIND and PROPPATCH bodies, 1048576 bytes; a body beyond it is
// answered with 413. It also keeps the size well inside the int that libxml2 takes in parseXml.
constexpr std::size_t kXmlBodyLimit = 1 << 20;

// Owns a libxml2 tree and frees it at the end of the scope. Node pointers taken from the tree are
// borrowed and must not outlive it. Hand it on by reference: a copy would free the same tree
// twice.
struct XmlDoc {
  xmlDocPtr doc = nullptr;
  ~XmlDoc() {
    if (doc) xmlFreeDoc(doc);
  }
};

// Strict parse: well-formed, namespace-well-formed, no network, no entity
// expansion.
bool parseXml(const std::string& body, XmlDoc& out) {
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return false;
  // The result goes into out at once, so the caller's XmlDoc frees it even when the checks below
  // reject it. The NOERROR and NOWARNING flags keep libxml2 from printing the client's mistakes to
  // stderr.
  out.doc = xmlCtxtReadMemory(ctxt, body.data(), static_cast<int>(body.size()), "request.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // libxml2 returns a tree even when a prefix is undeclared, so a non-null doc is not enough and
  // nsWellFormed has to be tested too.
  bool ok = out.doc && ctxt->wellFormed && ctxt->nsWellFormed;
  // Freeing the context does not free the document it has built; that stays with out.
  xmlFreeParserCtxt(ctxt);
  return ok && xmlDocGetRootElement(out.doc);
}

// Matches by namespace URI and local name, so the prefix a client picks does not matter. Null and
// non-element nodes give false, which lets callers walk child lists without filtering out text and
// comments first.
bool isDav(xmlNodePtr n, const char* local) {
  return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), "DAV:") == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

std::string nsOf(xmlNodePtr n) { return n->ns && n->ns->href ? reinterpret_cast<const char*>(n->ns->href) : ""; }

// Renders one element as a string that stands on its own. The request may declare the prefix on an
// outer element such as propertyupdate, so the node is copied into a scratch document and the
// namespaces it uses are declared on the copy. The stored value can then be pasted into any later
// multistatus.
std::string serializeElement(xmlNodePtr node) {
  XmlDoc tmp;
  tmp.doc = xmlNewDoc(BAD_CAST "1.0");
  xmlNodePtr copy = xmlDocCopyNode(node, tmp.doc, 1);
  // From here the scratch document owns the copy and frees it together with itself.
  xmlDocSetRootElement(tmp.doc, copy);
  xmlReconciliateNs(tmp.doc, copy);
  xmlBufferPtr buf = xmlBufferCreate();
  xmlNodeDump(buf, tmp.doc, copy, 0, 0);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
  xmlBufferFree(buf);
  return out;
}

// The D prefix is not declared here, so the result is valid only inside a multistatus that
// declares it. Other namespaces are declared on the element itself, so several such elements can
// stand side by side under the same X prefix.
std::string emptyElement(const std::string& ns, const std::string& name) {
  if (ns == "DAV:") return "<D:" + name + "/>";
  return "<X:" + name + " xmlns:X=\"" + xmlEscape(ns) + "\"/>";
}

// Formats Unix seconds in UTC, as the closing Z promises: 86400 becomes 1970-01-02T00:00:00Z.
std::string isoTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A file's tag is its quoted version id, the same text davGet sends as ETag, so a tag learned from
// PROPFIND can be used in If-Range. A folder has no content version and takes its update counter
// behind a C instead.
std::string etagOf(const Item& it) {
  return it.isDir ? "\"C" + std::to_string(it.counter) + "\"" : "\"" + versionIdText(it.versionId) + "\"";
}

using Prop = std::pair<std::string, std::string>;  // DAV: local name, rendered element

// Each entry pairs the bare name, used for lookups and for propname answers, with the finished
// element. Values run through add are escaped, which is why elements with child markup or no value
// are written out by hand.
std::vector<Prop> liveProps(const Item& it) {
  std::vector<Prop> p;
  auto add = [&](const std::string& name, const std::string& value) {
    p.emplace_back(name, "<D:" + name + ">" + xmlEscape(value) + "</D:" + name + ">");
  };
  add("creationdate", isoTime(it.created));
  add("displayname", it.name);
  add("getlastmodified", httpDate(it.mtime));
  p.emplace_back("resourcetype", it.isDir ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>");
  if (!it.isDir) {
    add("getcontentlength", std::to_string(it.size));
    add("getcontenttype", "application/octet-stream");
  }
  add("getetag", etagOf(it));
  p.emplace_back("supportedlock", "<D:supportedlock/>");
  p.emplace_back("lockdiscovery", "<D:lockdiscovery/>");
  return p;
}

// Built like liveProps. A null quota leaves out the four limit and usage properties; davPropfind
// passes one only for the requested item itself, and only if that item is a root.
std::vector<Prop> serviceProps(const Item& it, const Catalog::Usage* quota, std::int64_t maxSize,
                               std::int64_t maxNumber) {
  std::vector<Prop> p;
  auto add = [&](const std::string& name, const std::string& value) {
    p.emplace_back(name, "<D:" + name + ">" + xmlEscape(value) + "</D:" + name + ">");
  };
  add("cldstgownnode", it.opeSrc);
  add("cldstgfileid", itemIdText(it));
  add("cldstgupdatecounter", std::to_string(it.counter));
  // Three cases: a deleted item reports the word Deleted, a folder or a file without a version id
  // reports an empty value, and any other file reports its version id.
  add("cldstgrealfiledata", it.deleted ? "Deleted" : (it.isDir || !it.versionId ? "" : versionIdText(it.versionId)));
  if (quota) {
    add("cldstgmaxsize", std::to_string(maxSize));
    add("cldstgusesize", std::to_string(quota->full));
    add("cldstgmaxnumber", std::to_string(maxNumber));
    add("cldstgusenumber", std::to_string(quota->number));
  }
  return p;
}

// The default mode is what an empty body means, so parsePropfind can return without touching the
// struct. The props list is filled only for kProps and keeps the order of the request.
struct PropRequest {
  enum Mode { kAll, kNames, kProps } mode = kAll;
  std::vector<std::pair<std::string, std::string>> props;  // ns, local name
};

// Parses a PROPFIND body; an empty body asks for all properties.
bool parsePropfind(const std::string& body, PropRequest& out) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  XmlDoc doc;
  if (!parseXml(body, doc)) return false;
  xmlNodePtr root = xmlDocGetRootElement(doc.doc);
  if (!isDav(root, "propfind")) return false;
  // The first allprop, propname or prop child decides the mode and the rest is not looked at.
  // Unknown children before it are skipped; a propfind with none of the three is malformed. An
  // empty prop is accepted and gives an empty list.
  for (xmlNodePtr c = root->children; c; c = c->next) {
    if (isDav(c, "allprop")) {
      out.mode = PropRequest::kAll;
      return true;
    }
    if (isDav(c, "propname")) {
      out.mode = PropRequest::kNames;
      return true;
    }
    if (isDav(c, "prop")) {
      out.mode = PropRequest::kProps;
      for (xmlNodePtr p = c->children; p; p = p->next)
        if (p->type == XML_ELEMENT_NODE) out.props.emplace_back(nsOf(p), reinterpret_cast<const char*>(p->name));
      return true;
    }
  }
  return false;
}

// Both arguments go in unescaped: props must be rendered elements already, and status a code with
// its reason, such as 200 OK.
std::string propstat(const std::string& props, const char* status) {
  return "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + status + "</D:status></D:propstat>";
}

// The local name and namespace of a stored dead property element.
}  // namespace

std::string Service::hrefBase(Conn& conn) const {
  std::string host = conn.req.header("Host");
  if (host.empty() || host.find_first_of(" /\\\"<>") != std::string::npos) return "";
  return std::string(mConfig.tls ? "https://" : "http://") + host;
}

// One writer per content version. A newer request for a version takes over:
// the older one belongs to an attempt its client has given up (a cut or
// half-open connection that would otherwise hold the version for as long as
// the socket lives), so its connection is shut and the newer one waits until
// it has let go.
bool Service::lockVersion(std::int64_t v, Conn& conn) {
  std::unique_lock<std::mutex> lock(mVersionMutex);
  // One deadline covers all rounds of the loop, so a request that keeps losing the version to
  // others still gives up after 10 seconds in total.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The map is searched anew after each wake-up: the wait releases the mutex, and another waiter
    // may have taken the version meanwhile. That newer holder is then aborted in its turn.
    auto it = mBusyVersions.find(v);
    if (it == mBusyVersions.end()) break;
    it->second->abort();  // alive: it leaves the map before its exchange ends
    // A timeout counts as failure only if the version is still held; if it was freed at the last
    // moment, the loop goes round once more and takes it.
    if (mVersionCv.wait_until(lock, deadline) == std::cv_status::timeout && mBusyVersions.count(v)) return false;
  }
  // The map keeps a bare pointer to the connection, so the holder must call unlockVersion before
  // its Conn goes away. The Unlock guard in davPut sees to that.
  mBusyVersions[v] = &conn;
  return true;
}

// Waiters for different versions share one condition variable, so all are woken; waking a single
// one could pick a thread whose version is still busy.
void Service::unlockVersion(std::int64_t v) {
  std::lock_guard<std::mutex> lock(mVersionMutex);
  mBusyVersions.erase(v);
  mVersionCv.notify_all();
}

void Service::dropVersions(const std::vector<std::int64_t>& ids) {
  for (auto v : ids) mStore.drop(v);
}

// Finds the item a request is about. The id header wins over the path, and the isBelow test
// confines it to the account's own tree. A bad or foreign id gives nothing rather than falling
// back to the path, so a stale id cannot act on whatever now lives there.
std::optional<Item> Service::target(Conn& conn, Account& acc) {
  std::string fid = conn.req.header("zovoda-file-id");
  if (!fid.empty()) {
    std::int64_t id = parseId(fid, 'I');
    if (id && mCatalog.isBelow(id, acc.rootId)) return mCatalog.item(id);
    return std::nullopt;
  }
  return mCatalog.resolve(acc.rootId, acc.segments);
}

// Entry point for an account's DAV requests; method names are compared exactly. GET and HEAD share
// davGet, and MOVE and COPY share davMoveCopy, because each pair differs only near the end.
void Service::dav(Conn& conn, Account& acc) {
  const std::string& m = conn.req.method;
  if (m == "OPTIONS") return davOptions(conn);
  if (m == "PROPFIND") return davPropfind(conn, acc);
  if (m == "PROPPATCH") return davProppatch(conn, acc);
  if (m == "GET" || m == "HEAD") return davGet(conn, acc);
  if (m == "PUT") return davPut(conn, acc);
  if (m == "MKCOL") return davMkcol(conn, acc);
  if (m == "DELETE") return davDelete(conn, acc);
  if (m == "MOVE") return davMoveCopy(conn, acc, true);
  if (m == "COPY") return davMoveCopy(conn, acc, false);
  conn.respond(405, {{"Allow", "OPTIONS, PROPFIND, PROPPATCH, GET, HEAD, PUT, MKCOL, DELETE, MOVE, COPY"}},
               "Method not allowed\n");
}

void Service::davOptions(Conn& conn) {
  conn.respond(200, {{"DAV", "1"},
                     {"MS-Author-Via", "DAV"},
                     {"Allow", "OPTIONS, PROPFIND, PROPPATCH, GET, HEAD, PUT, MKCOL, DELETE, MOVE, COPY, POST"}},
               "");
}

// Checks Depth, reads and parses the body, finds the item, then writes one response element for it
// and, unless Depth is 0, one for each child of a folder. The whole answer is built in memory
// before it is sent.
void Service::davPropfind(Conn& conn, Account& acc) {
  std::string depth = conn.req.header("Depth");
  if (depth == "infinity") {
    conn.respond(403, {},
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/>"
                 "</D:error>",
                 "application/xml; charset=utf-8");
    return;
  }
  // A missing Depth passes and acts like 1 further down, as only an explicit 0 holds back the
  // children.
  if (!depth.empty() && depth != "0" && depth != "1") {
    conn.error(400, "Bad Depth");
    return;
  }
  std::string body;
  if (!conn.readAll(body, kXmlBodyLimit)) {
    // Part of the body may still be on the socket, where it would be taken for the next request,
    // so the connection cannot be reused.
    conn.mustClose = true;
    conn.error(413, "Body too large or broken");
    return;
  }
  PropRequest preq;
  if (!parsePropfind(body, preq)) {
    conn.error(400, "Malformed PROPFIND body");
    return;
  }
  auto self = target(conn, acc);
  if (!self) {
    conn.error(404, "Not found");
    return;
  }
  bool zovoda = conn.req.hasHeader("zovoda-oem-id");
  std::vector<Item> items{*self};
  if (self->isDir && depth != "0") {
    for (auto& c : mCatalog.children(self->id, zovoda)) items.push_back(c);
  }
  // The href repeats the request path even when the id header chose the item. A folder's href
  // needs its final slash because child names are appended straight to it: /docs becomes /docs/,
  // and a child /docs/a.txt.
  std::string selfHref = hrefBase(conn) + conn.req.path;
  if (self->isDir && selfHref.back() != '/') selfHref += '/';
  std::optional<Catalog::Usage> quota;
  // Counting usage walks the whole tree below the item, so it is done once, before the loop, and
  // only for an item without a parent or a shared root.
  if (self->parentId == 0 || self->sharedRoot) quota = mCatalog.usage(self->id);

  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    std::string href = i == 0 ? selfHref : selfHref + UrlEncodeUtf8(it.name) + (it.isDir ? "/" : "");
    const Catalog::Usage* q = (it.id == self->id && quota) ? &*quota : nullptr;
    auto live = liveProps(it);
    auto svc = serviceProps(it, q, acc.user.maxSize, acc.user.maxNumber);
    auto dead = mCatalog.props(it.id);
    std::string ok, missing;
    if (preq.mode == PropRequest::kAll) {
      for (auto& p : live) ok += p.second;
      for (auto& d : dead) ok += d.value;
      for (auto& p : svc) ok += p.second;
    } else if (preq.mode == PropRequest::kNames) {
      for (auto& p : live) ok += "<D:" + p.first + "/>";
      for (auto& d : dead) ok += emptyElement(d.ns, d.name);
      for (auto& p : svc) ok += "<D:" + p.first + "/>";
    } else {
      // Names the service properties already written, so the closing loop does not send them
      // twice. Asking a file for getetag and an unset color in a custom namespace gives getetag
      // plus all service properties under 200, and color under 404.
      std::set<std::string> given;
      for (auto& [ns, name] : preq.props) {
        bool found = false;
        if (ns == "DAV:") {
          for (auto* list : {&live, &svc})
            for (auto& p : *list)
              if (p.first == name) {
                ok += p.second;
                given.insert(name);
                found = true;
              }
        }
        // Stored properties are searched only if the live and service lists had no match, so a
        // name is answered once and the built-in value takes precedence.
        for (auto& d : dead)
          if (!found && d.ns == ns && d.name == name) {
            ok += d.value;
            found = true;
          }
        if (!found) missing += emptyElement(ns, name);
      }
      // The service's own properties come without being asked.
      for (auto& p : svc)
        if (!given.count(p.first)) ok += p.second;
    }
    out += "<D:response><D:href>" + xmlEscape(href) + "</D:href>";
    // The 200 block is never empty, since each of the three modes adds the service properties.
    out += propstat(ok, "200 OK");
    if (!missing.empty()) out += propstat(missing, "404 Not Found");
    out += "</D:response>";
  }
  out += "</D:multistatus>\n";
  conn.respond(207, {}, out, "application/xml; charset=utf-8");
}

// The body is read before the item is looked up, so a 404 leaves nothing unread and the connection
// can serve the next request.
void Service::davProppatch(Conn& conn, Account& acc) {
  std::string body;
  if (!conn.readAll(body, kXmlBodyLimit)) {
    conn.mustClose = true;
    conn.error(413, "Body too large or broken");
    return;
  }
  auto it = target(conn, acc);
  if (!it) {
    conn.error(404, "Not found");
    return;
  }
  XmlDoc doc;
  if (!parseXml(body, doc) || !isDav(xmlDocGetRootElement(doc.doc), "propertyupdate")) {
    conn.error(400, "Malformed PROPPATCH body");
    return;
  }
  struct Op {
    bool set;
    std::string ns, name, value;
  };
  // Collected in document order and applied in that order later, so when a request sets and
  // removes the same property, the last instruction decides.
  std::vector<Op> ops;
  for (xmlNodePtr c = xmlDocGetRootElement(doc.doc)->children; c; c = c->next) {
    bool set = isDav(c, "set");
    if (!set && !isDav(c, "remove")) continue;
    for (xmlNodePtr p = c->children; p; p = p->next) {
      if (!isDav(p, "prop")) continue;
      for (xmlNodePtr e = p->children; e; e = e->next)
        if (e->type == XML_ELEMENT_NODE)
          ops.push_back({set, nsOf(e), reinterpret_cast<const char*>(e->name), set ? serializeElement(e) : ""});
    }
  }
  // Live properties are protected; one refusal fails the whole update.
  bool refused = false;
  for (auto& op : ops)
    if (op.ns == "DAV:") refused = true;
  std::string ok, bad, dep;
  // The refusal is known before the first write, so nothing is stored halfway. Setting DAV:
  // displayname together with a custom color reports 403 for displayname and 424 for color, and
  // the catalog stays as it was.
  for (auto& op : ops) {
    std::string el = emptyElement(op.ns, op.name);
    if (refused) {
      (op.ns == "DAV:" ? bad : dep) += el;
      continue;
    }
    // Removing a property that is not set is reported as 200 too.
    if (op.set) mCatalog.setProp(it->id, DeadProp{op.ns, op.name, op.value});
    else mCatalog.removeProp(it->id, op.ns, op.name);
    ok += el;
  }
  std::string href = hrefBase(conn) + conn.req.path;
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
                    xmlEscape(href) + "</D:href>";
  if (!ok.empty()) out += propstat(ok, "200 OK");
  if (!bad.empty()) out += propstat(bad, "403 Forbidden");
  if (!dep.empty()) out += propstat(dep, "424 Failed Dependency");
  out += "</D:response></D:multistatus>\n";
  conn.respond(207, {}, out, "application/xml; charset=utf-8");
}

namespace {
// "bytes=a-b", "bytes=a-", "bytes=-n" against a size. 0: no usable range
// (serve all), 1: range set, -1: malformed, -2: unsatisfiable.
int parseRange(const std::string& h, std::int64_t size, std::int64_t& a, std::int64_t& b) {
  // The outputs a and b are written only when 1 is returned; in the other cases they keep the
  // caller's values. A unit other than bytes counts as malformed.
  if (h.compare(0, 6, "bytes=") != 0) return -1;
  std::string spec = h.substr(6);
  if (spec.find(',') != std::string::npos) return 0;  // several ranges: the whole content
  auto dash = spec.find('-');
  if (dash == std::string::npos) return -1;
  std::string first = spec.substr(0, dash), last = spec.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (first.empty()) {
    // A bare dash with no number on either side is malformed, while a suffix of zero bytes is well
    // formed but can never be met.
    if (!parseUnsigned(last, y) || y == 0) return last.empty() ? -1 : -2;
    if (size == 0) return -2;
    // A suffix longer than the content means all of it. With size 100, bytes=-30 gives 70 to 99
    // and bytes=-500 gives 0 to 99. The minimum is taken unsigned, before the cast, so a huge
    // number cannot turn negative.
    a = size - static_cast<std::int64_t>(std::min<std::uint64_t>(y, static_cast<std::uint64_t>(size)));
    b = size - 1;
    return 1;
  }
  if (!parseUnsigned(first, x)) return -1;
  if (!last.empty()) {
    if (!parseUnsigned(last, y) || y < x) return -1;
  }
  // With size 100, bytes=100- starts one past the last byte and is unsatisfiable. For empty
  // content this holds for a start of 0 as well.
  if (static_cast<std::int64_t>(x) >= size) return -2;
  a = static_cast<std::int64_t>(x);
  // An end beyond the content is cut back: bytes=90-200 of 100 bytes becomes 90 to 99.
  b = last.empty() ? size - 1 : std::min<std::int64_t>(static_cast<std::int64_t>(y), size - 1);
  return 1;
}
}  // namespace

// Picks the item, then one of its content versions, then the range. A folder is answered with a
// simple HTML list of names instead.
void Service::davGet(Conn& conn, Account& acc) {
  auto it = target(conn, acc);
  if (!it) {
    conn.error(404, "Not found");
    return;
  }
  if (it->isDir) {
    std::string html = "<!DOCTYPE html><html><body><ul>";
    for (auto& c : mCatalog.children(it->id, false))
      html += "<li>" + xmlEscape(c.name) + (c.isDir ? "/" : "") + "</li>";
    html += "</ul></body></html>\n";
    conn.respond(200, {}, html, "text/html; charset=utf-8");
    return;
  }
  std::int64_t vid = it->versionId;
  std::string real = conn.req.header("zovoda-real-file-id");
  // A client may ask for an older version by id. It must be committed and belong to the item found
  // above; otherwise a version id could fetch the bytes of a file outside the account.
  if (!real.empty()) {
    vid = parseId(real, 'V');
    auto v = vid ? mCatalog.version(vid) : std::nullopt;
    if (!v || !v->committed || v->itemId != it->id) {
      conn.error(404, "No such content version");
      return;
    }
  }
  auto v = mCatalog.version(vid);
  // Every way out below this point has to close fd.
  int fd = v ? mStore.openContent(vid) : -1;
  if (fd < 0) {
    conn.error(404, "Content missing");
    return;
  }
  // Size, tag and date come from the version rather than the item, because an older version can
  // differ from the current one in all three.
  std::int64_t size = v->size;
  std::string etag = "\"" + versionIdText(vid) + "\"";
  std::string lastMod = httpDate(v->created);
  Headers h{{"ETag", etag}, {"Last-Modified", lastMod}, {"Accept-Ranges", "bytes"},
            {"Content-Type", "application/octet-stream"}, {"zovoda-real-file-id", versionIdText(vid)},
            {"zovoda-file-id", itemIdText(*it)}};
  std::int64_t a = 0, b = size - 1;
  int r = 0;
  std::string range = conn.req.header("Range");
  if (!range.empty()) {
    r = parseRange(range, size, a, b);
    std::string ifRange = conn.req.header("If-Range");
    // If-Range must equal the tag or the date exactly, otherwise the range is dropped and
    // everything is sent. A client resuming a download of replaced content thus gets the new file
    // from the start, not its tail glued to old bytes.
    if (r == 1 && !ifRange.empty() && ifRange != etag && ifRange != lastMod) r = 0;
  }
  if (r == -1) {
    ::close(fd);
    conn.error(400, "Malformed Range");
    return;
  }
  if (r == -2) {
    ::close(fd);
    conn.respond(416, {{"Content-Range", "bytes */" + std::to_string(size)}}, "Range not satisfiable\n");
    return;
  }
  if (r == 1) {
    h.emplace_back("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(size));
  } else {
    // parseRange may have set a and b before If-Range cancelled the range, so both are put back to
    // the full extent.
    a = 0;
    b = size - 1;
  }
  // Both ends are inclusive: 200 to 299 is 100 bytes.
  std::int64_t len = size == 0 ? 0 : b - a + 1;
  // A HEAD request gets the same head, length included, but no bytes follow.
  if (conn.writeHead(r == 1 ? 206 : 200, h, len) && !conn.headOnly && len > 0) conn.sendFile(fd, a, len);
  ::close(fd);
}

namespace {
// "bytes a-b/total"; false when malformed or inconsistent.
bool parseContentRange(const std::string& h, std::int64_t& a, std::int64_t& b, std::int64_t& total) {
  // Accepts for example bytes 100-199/1000. The form with a star in place of the range has no dash
  // and fails.
  if (h.compare(0, 6, "bytes ") != 0) return false;
  std::string spec = h.substr(6);
  auto dash = spec.find('-'), slash = spec.find('/');
  if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
  std::uint64_t x, y, t;
  if (!parseUnsigned(spec.substr(0, dash), x) || !parseUnsigned(spec.substr(dash + 1, slash - dash - 1), y) ||
      !parseUnsigned(spec.substr(slash + 1), t))
    return false;
  // The last byte must lie below the total, so b + 1 never exceeds it. The bound of 2^62 keeps the
  // casts to signed, and the sums davPut makes from them, free of overflow.
  if (x > y || y >= t || t > (1ull << 62)) return false;
  a = static_cast<std::int64_t>(x);
  b = static_cast<std::int64_t>(y);
  total = static_cast<std::int64_t>(t);
  return true;
}
}  // namespace

// Takes a whole file or one chunk of it. For 300 bytes in three chunks, 0-99 opens a version and
// returns its id, 100-199 sends that id and is added to the partial file, and 200-299 reaches the
// total and commits. Only the commit changes the file that readers see.
void Service::davPut(Conn& conn, Account& acc) {
  if (acc.segments.empty()) {
    conn.error(405, "Cannot write the account root");
    return;
  }
  std::string crange = conn.req.header("Content-Range");
  // Without Content-Range and Content-Length the size stays -1 until the body has ended.
  std::int64_t a = 0, b = -1, total = -1;
  bool ranged = !crange.empty();
  if (ranged) {
    if (!parseContentRange(crange, a, b, total)) {
      // The early refusals in this method leave the body unread, so each of them closes the
      // connection; the body would otherwise be parsed as the next request.
      conn.mustClose = true;
      conn.error(400, "Malformed Content-Range");
      return;
    }
    if (!conn.req.hasLength || conn.req.contentLength != static_cast<std::uint64_t>(b - a + 1)) {
      conn.mustClose = true;
      conn.error(400, "Content-Length does not match Content-Range");
      return;
    }
  } else if (conn.req.hasLength) {
    total = static_cast<std::int64_t>(conn.req.contentLength);
    b = total - 1;
  }
  std::string opeSrc = opeSrcOf(conn, acc.user);
  bool zovoda = conn.req.hasHeader("zovoda-oem-id") || conn.req.hasHeader("zovoda-parent-folder-id");
  std::string fileIdHeader = conn.req.header("zovoda-file-id");
  std::string realHeader = conn.req.header("zovoda-real-file-id");
  // The update counter of the file as the writer last had it: a content
  // that another computer made current since then is not overwritten (412),
  // so that the writer keeps its version apart instead of hiding that one.
  std::int64_t baseCounter = -1;
  // The counter is read only together with a file id and stays -1 if absent or not a number. The
  // clamp keeps a value above INT64_MAX from becoming negative.
  if (std::uint64_t base = 0; !fileIdHeader.empty() && parseUnsigned(conn.req.header("zovoda-base-update-counter"), base))
    baseCounter = static_cast<std::int64_t>(std::min<std::uint64_t>(base, INT64_MAX));

  // Taking the last segment off is allowed because an empty path was refused at the top.
  std::vector<std::string> parentSegs(acc.segments.begin(), acc.segments.end() - 1);
  const std::string& name = acc.segments.back();
  auto parent = mCatalog.resolve(acc.rootId, parentSegs);
  // A valid parent id inside the account replaces the parent found by path. Unlike a bad file id,
  // a bad or foreign parent id is ignored and the path's parent stays.
  if (std::int64_t pid = parseId(conn.req.header("zovoda-parent-folder-id"), 'I');
      pid && mCatalog.isBelow(pid, acc.rootId)) {
    parent = mCatalog.item(pid);
  }
  if (!parent || !parent->isDir) {
    conn.mustClose = true;
    conn.error(409, "Parent folder missing");
    return;
  }
  std::optional<Item> existing;
  if (!fileIdHeader.empty()) {
    std::int64_t id = parseId(fileIdHeader, 'I');
    if (id && mCatalog.isBelow(id, acc.rootId)) existing = mCatalog.item(id);
    if (!existing) {
      conn.mustClose = true;
      conn.error(404, "No such file id");
      return;
    }
  } else {
    existing = mCatalog.child(parent->id, name);
  }
  if (existing && existing->isDir) {
    if (!zovoda || !fileIdHeader.empty()) {
      conn.mustClose = true;
      conn.error(405, "A folder has that name");
      return;
    }
    existing.reset();  // a service client's new file gets a free name beside the folder
  }
  // A service client creating a file never overwrites another one by name:
  // its version gets an item of its own at commit, with a free name.
  std::int64_t versionItem = existing && (!fileIdHeader.empty() || !zovoda) ? existing->id : 0;

  std::int64_t vid = 0;
  std::int64_t stored = 0;
  if (!realHeader.empty()) {
    vid = parseId(realHeader, 'V');
    auto v = vid ? mCatalog.version(vid) : std::nullopt;
    // A version of another user is answered like one that does not exist. One already tied to an
    // item is refused if this request is about a different item.
    if (!v || v->userId != acc.user.id || (v->itemId && v->itemId != versionItem && versionItem)) {
      conn.mustClose = true;
      conn.error(404, "No such content version");
      return;
    }
    if (v->committed) {
      // The completing chunk arrives again (its answer was lost): answer as then.
      if (ranged && b + 1 == total && v->size == total && v->itemId) {
        auto it = mCatalog.item(v->itemId);
        // Holds only while that version is still the current one; if the file has moved on, the
        // resend falls through to 416.
        if (it && it->versionId == vid) {
          conn.mustClose = true;
          conn.respond(200, {{"zovoda-file-id", itemIdText(*it)}, {"zovoda-update-counter", std::to_string(it->counter)},
                             {"zovoda-real-file-id", versionIdText(vid)}}, "");
          return;
        }
      }
      conn.mustClose = true;
      conn.error(416, "Content version already complete");
      return;
    }
    // A version without a file yet reports -1, which counts as nothing stored.
    stored = std::max<std::int64_t>(0, mStore.partialSize(vid));
    // A chunk may overlap what is stored but not leave a gap. With 200 bytes present, a start of
    // 100 is accepted and replaces the tail, while 300 is refused because bytes 200 to 299 would
    // be missing. The total must also match the one the version was opened with.
    if ((ranged && v->size != total) || a > stored) {
      conn.mustClose = true;
      conn.respond(416, {{"Content-Range", "bytes */" + std::to_string(v->size)}, {"zovoda-real-file-id", realHeader}},
                   "Range does not continue the stored part\n");
      return;
    }
    if (!ranged) a = 0;
  } else {
    if (a != 0) {
      conn.mustClose = true;
      conn.respond(416, {{"Content-Range", "bytes */0"}}, "A new content version starts at byte 0\n");
      return;
    }
    if (versionItem && mCatalog.contentChangedSince(versionItem, baseCounter, opeSrc)) {
      conn.mustClose = true;
      conn.error(412, "The file was changed by another computer");
      return;
    }
    // The usage is a walk of the whole account: asked only when a limit is
    // set, so that a new file does not cost more with every file before it.
    bool limited = acc.user.maxSize > 0 || acc.user.maxNumber > 0;
    auto use = limited ? mCatalog.usage(acc.rootId) : Catalog::Usage{};
    // Quota is tested once, when the version is opened, against the announced total and not the
    // chunk: with a limit of 1000 and 900 used, a first chunk of a 150-byte file is refused. An
    // unknown length skips the size test, and new content for an existing file adds nothing to the
    // count.
    bool overSize = acc.user.maxSize > 0 && total > 0 && use.full + total > acc.user.maxSize;
    bool overCount = acc.user.maxNumber > 0 && !versionItem && use.number + 1 > acc.user.maxNumber;
    if (overSize || overCount) {
      conn.mustClose = true;
      conn.error(403, "Quota exceeded");
      return;
    }
    // An unknown size is recorded as 0 and corrected by setVersionSize once the body has ended.
    vid = mCatalog.openVersion(versionItem, std::max<std::int64_t>(total, 0), acc.user.id, parent->id, name, opeSrc);
    if (!vid) {
      conn.mustClose = true;
      conn.error(500, "Cannot open a content version");
      return;
    }
  }
  if (!lockVersion(vid, conn)) {
    conn.mustClose = true;
    conn.error(409, "Another upload writes this content version");
    return;
  }
  // The version is let go before any answer goes out: a client that retries
  // at once from a new connection must find it free, never a 409.
  struct Unlock {
    Service* s;
    std::int64_t v;
    // Makes release work once only. After an early release a newer request may hold the version,
    // and a second unlock from the destructor would erase that request's entry.
    bool done = false;
    void release() {
      if (done) return;
      done = true;
      s->unlockVersion(v);
    }
    ~Unlock() { release(); }
  } unlock{this, vid};

  // Must come after lockVersion, since opening cuts the file at a and would pull bytes away from a
  // writer still at work.
  int fd = mStore.openPartial(vid, a);
  if (fd < 0) {
    conn.mustClose = true;
    unlock.release();
    conn.error(500, "Cannot write the content store");
    return;
  }
  // The exact number of body bytes due, or -1 if the client did not say.
  std::int64_t expect = ranged || conn.req.hasLength ? b - a + 1 : -1;
  std::int64_t written = 0, counted = 0;
  bool broken = false, cut = false;
  for (;;) {
    std::int64_t want = 1 << 20;
    // Once everything expected has arrived, one more byte is still asked for: a result of 0
    // confirms the end of the body, while a byte too many is caught below as broken.
    if (expect >= 0) want = std::min<std::int64_t>(want, std::max<std::int64_t>(expect - written, 1));
    // With cutAfter set, reading stops after exactly that many bytes and the connection is dropped
    // without an answer.
    if (conn.cutAfter >= 0) {
      if (written >= conn.cutAfter) {
        cut = true;
        break;
      }
      want = std::min<std::int64_t>(want, conn.cutAfter - written);
    }
    bool failed = false;
    std::int64_t n = conn.bodyToFile(fd, want, failed);
    if (failed) {
      broken = true;
      break;
    }
    if (n == 0) break;
    written += n;
    if (expect >= 0 && written > expect) {
      broken = true;
      break;
    }
    // Progress goes to the catalog in steps of at least 8 MiB rather than for each piece. A body
    // of 20 MiB arriving in full 1 MiB pieces is reported as 8, 8 and, after the loop, 4.
    if (written - counted >= (8 << 20)) {
      mCatalog.addReceived(vid, written - counted);
      counted = written;
    }
  }
  mCatalog.addReceived(vid, written - counted);
  // The partial file is kept, so the client can go on from the bytes that did arrive. The
  // descriptor is closed before the version is released, so that the next writer does not share
  // the file with this one.
  if (cut || broken || (expect >= 0 && written != expect)) {
    ::close(fd);
    unlock.release();
    if (cut) conn.drop();
    else if (!conn.answered) {
      conn.mustClose = true;
      conn.error(400, "Body shorter than announced");
    }
    return;
  }
  std::int64_t end = a + written;
  if (total < 0) {
    total = end;
    mCatalog.setVersionSize(vid, total);
  }
  // More chunks are to come. The version id in the answer is what the client must send with the
  // next one.
  if (end < total) {
    ::close(fd);
    Headers h{{"zovoda-real-file-id", versionIdText(vid)}};
    if (existing) h.emplace_back("zovoda-file-id", itemIdText(*existing));
    unlock.release();
    conn.respond(200, h, "");
    return;
  }
  // commit leaves fd open whether it succeeds or not. The bytes are made durable before the
  // catalog is told about them; the other way round, a crash in between could leave a current
  // version without content.
  if (!mStore.commit(vid, fd)) {
    ::close(fd);
    unlock.release();
    conn.error(500, "Cannot store the content");
    return;
  }
  ::close(fd);
  std::vector<std::int64_t> dropped;
  // The base counter is passed again because the file may have changed while the body was
  // arriving, after the check made at the start.
  ChangeResult r = mCatalog.commitVersion(vid, zovoda && fileIdHeader.empty(), dropped, versionItem ? baseCounter : -1);
  dropVersions(dropped);
  // The catalog refused the version although its file was already committed, so that file is
  // removed again.
  if (r.status) {
    mStore.drop(vid);
    unlock.release();
    conn.error(r.status, "Cannot commit the content");
    return;
  }
  changed();
  auto it = mCatalog.item(r.itemId);
  Headers h{{"zovoda-file-id", it ? itemIdText(*it) : ""},
            {"zovoda-update-counter", std::to_string(r.counter)},
            {"zovoda-real-file-id", versionIdText(vid)},
            {"ETag", "\"" + versionIdText(vid) + "\""}};
  if (!r.exchangeName.empty()) h.emplace_back("zovoda-exchange-name", UrlEncodeUtf8(r.exchangeName));
  unlock.release();
  // A service client's new file can find another one under its name and still get an item of its
  // own; comparing the ids makes that a 201 and keeps 200 for new content of the same item.
  conn.respond(existing && existing->id == r.itemId ? 200 : 201, h, "");
}

// Creates one folder and never the folders above it: a missing parent is a 409.
void Service::davMkcol(Conn& conn, Account& acc) {
  if ((conn.req.hasLength && conn.req.contentLength > 0) || conn.req.chunked) {
    conn.mustClose = true;
    conn.error(415, "MKCOL takes no body");
    return;
  }
  if (acc.segments.empty()) {
    conn.error(405, "The account root exists");
    return;
  }
  std::vector<std::string> parentSegs(acc.segments.begin(), acc.segments.end() - 1);
  auto parent = mCatalog.resolve(acc.rootId, parentSegs);
  // Becomes true only if the parent id header was accepted. A bad or foreign id leaves both this
  // and the parent found by path unchanged.
  bool byId = false;
  if (std::int64_t pid = parseId(conn.req.header("zovoda-parent-folder-id"), 'I');
      pid && mCatalog.isBelow(pid, acc.rootId)) {
    parent = mCatalog.item(pid);
    byId = true;
  }
  if (!parent || !parent->isDir) {
    conn.error(409, "Parent folder missing");
    return;
  }
  ChangeResult r = mCatalog.makeFolder(parent->id, acc.segments.back(), byId, opeSrcOf(conn, acc.user));
  if (r.status) {
    conn.error(r.status, r.status == 405 ? "Already exists" : "Cannot create the folder");
    return;
  }
  changed();
  auto it = mCatalog.item(r.itemId);
  Headers h{{"zovoda-file-id", it ? itemIdText(*it) : ""}, {"zovoda-update-counter", std::to_string(r.counter)}};
  if (!r.exchangeName.empty()) h.emplace_back("zovoda-exchange-name", UrlEncodeUtf8(r.exchangeName));
  conn.respond(201, h, "");
}

void Service::davDelete(Conn& conn, Account& acc) {
  auto it = target(conn, acc);
  if (!it) {
    conn.error(404, "Not found");
    return;
  }
  std::string depth = conn.req.header("Depth");
  // A folder goes with all it contains, so a Depth other than infinity is refused, and a missing
  // one is taken as infinity. For a file the header is ignored.
  if (it->isDir && !depth.empty() && depth != "infinity") {
    conn.error(400, "A folder is deleted with Depth infinity");
    return;
  }
  ChangeResult r = mCatalog.remove(it->id, opeSrcOf(conn, acc.user));
  if (r.status) {
    conn.error(r.status, r.status == 403 ? "The account root cannot be deleted" : "Not found");
    return;
  }
  changed();
  // The id comes from the item as read before the removal, so no second lookup is needed.
  conn.respond(204, {{"zovoda-update-counter", std::to_string(r.counter)}, {"zovoda-file-id", itemIdText(*it)}}, "");
}

// Both methods first turn Destination into a parent folder and a name inside the same account.
// Only the catalog call differs.
void Service::davMoveCopy(Conn& conn, Account& acc, bool isMove) {
  std::string dest = conn.req.header("Destination");
  if (dest.empty()) {
    conn.error(400, "Destination missing");
    return;
  }
  std::string path = dest;
  for (const char* scheme : {"http://", "https://"}) {
    std::size_t n = std::strlen(scheme);
    if (dest.size() > n && strncasecmp(dest.c_str(), scheme, n) == 0) {
      std::size_t slash = dest.find('/', n);
      std::string host = dest.substr(n, slash == std::string::npos ? std::string::npos : slash - n);
      if (strcasecmp(host.c_str(), conn.req.header("Host").c_str()) != 0) {
        conn.error(400, "Destination on another host");
        return;
      }
      path = slash == std::string::npos ? "/" : dest.substr(slash);
    }
  }
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string> dsegs;
  bool dtrailing = false;
  if (!decodePath(path, dsegs, dtrailing)) {
    conn.error(400, "Malformed Destination");
    return;
  }
  const std::vector<std::string>& prefix = acc.prefix;
  // The destination must be longer than the account prefix, not just start with it. This rules out
  // the account root itself and guarantees that a last segment is left for the name.
  if (dsegs.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), dsegs.begin())) {
    conn.error(403, "Destination outside the account");
    return;
  }
  // What remains is relative to the account: with the prefix dav/u1, dav/u1/docs/a.txt becomes
  // docs/a.txt.
  dsegs.erase(dsegs.begin(), dsegs.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  auto src = target(conn, acc);
  if (!src) {
    conn.error(404, "Not found");
    return;
  }
  std::vector<std::string> parentSegs(dsegs.begin(), dsegs.end() - 1);
  auto parent = mCatalog.resolve(acc.rootId, parentSegs);
  if (std::int64_t pid = parseId(conn.req.header("zovoda-dst-folder-id"), 'I');
      pid && mCatalog.isBelow(pid, acc.rootId)) {
    parent = mCatalog.item(pid);
  }
  if (!parent || !parent->isDir) {
    conn.error(409, "Destination folder missing");
    return;
  }
  // The names are compared exactly, so a rename that changes only upper and lower case gets past
  // this check.
  if (parent->id == src->parentId && dsegs.back() == src->name) {
    conn.error(403, "Source and destination are the same");
    return;
  }
  // Overwriting is the default; only the exact value F turns it off.
  bool overwrite = conn.req.header("Overwrite") != "F";
  bool zovoda = conn.req.hasHeader("zovoda-file-id");
  std::string opeSrc = opeSrcOf(conn, acc.user);
  ChangeResult r;
  if (isMove) {
    r = mCatalog.move(src->id, parent->id, dsegs.back(), overwrite, zovoda, opeSrc);
  } else {
    std::string depth = conn.req.header("Depth");
    // Depth 0 asks for the item without its contents. The callback gives each copied version a
    // file by hard link, so no bytes are duplicated; this works because a committed version is
    // never written to again.
    r = mCatalog.copy(src->id, parent->id, dsegs.back(), overwrite, depth != "0", opeSrc,
                      [this](std::int64_t from, std::int64_t to) { return mStore.link(from, to); });
  }
  // Two results mean success: 0 becomes 201 and 204 is passed on as it is. Anything else is sent
  // as an error.
  if (r.status && r.status != 204) {
    conn.error(r.status, r.status == 412 ? "Destination exists" : "Cannot move or copy");
    return;
  }
  changed();
  auto it = mCatalog.item(r.itemId);
  Headers h{{"zovoda-update-counter", std::to_string(r.counter)}, {"zovoda-file-id", it ? itemIdText(*it) : ""}};
  // Encoded because a file name may hold characters that a header line cannot carry.
  if (!r.exchangeName.empty()) h.emplace_back("zovoda-exchange-name", UrlEncodeUtf8(r.exchangeName));
  conn.respond(r.status == 204 ? 204 : 201, h, "");
}

}  // namespace tarnhold::service
