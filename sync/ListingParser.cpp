#include "sync/ListingParser.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>

#include "common/TextConv.h"

namespace tarnhold {
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// An element of the DAV: namespace with this local name (whatever prefix
// the document gave the namespace).
bool isDav(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), "DAV:") == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The first child of node that is the DAV: element name.
xmlNode* firstChild(xmlNode* node, const char* name) {
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (isDav(c, name)) return c;
  return nullptr;
}

// The first grandchild `inner` below a child `outer`, in document order.
xmlNode* firstGrandchild(xmlNode* node, const char* outer, const char* inner) {
  for (xmlNode* c = node->children; c; c = c->next)
    if (isDav(c, outer))
      if (xmlNode* found = firstChild(c, inner)) return found;
  return nullptr;
}

std::string textOf(xmlNode* node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

// The properties read from a prop element, each the text of its first
// element of that name.
struct Property {
  const char* name;
  std::string ListingResponse::*value;
};
constexpr Property kProperties[] = {
    {"getlastmodified", &ListingResponse::lastModified},
    {"getcontentlength", &ListingResponse::contentLength},
    {"getetag", &ListingResponse::etag},
    {"cldstgownnode", &ListingResponse::ownNode},
    {"cldstgfileid", &ListingResponse::fileId},
    {"cldstgupdatecounter", &ListingResponse::updateCounter},
    {"cldstgrealfiledata", &ListingResponse::realFileData},
    {"cldstgmaxsize", &ListingResponse::maxSize},
    {"cldstgusesize", &ListingResponse::useSize},
    {"cldstgmaxnumber", &ListingResponse::maxNumber},
    {"cldstgusenumber", &ListingResponse::useNumber},
};
constexpr std::size_t kPropertyCount = sizeof kProperties / sizeof kProperties[0];

void readProperties(xmlNode* prop, ListingResponse& r) {
  bool seen[kPropertyCount] = {};
  for (xmlNode* c = prop->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (!r.isDirectory && isDav(c, "resourcetype") && firstChild(c, "collection")) {
      r.isDirectory = true;
      continue;
    }
    for (std::size_t i = 0; i < kPropertyCount; ++i) {
      if (seen[i] || !isDav(c, kProperties[i].name)) continue;
      seen[i] = true;
      r.*(kProperties[i].value) = textOf(c);
      break;
    }
  }
}

}  // namespace

bool parseListing(const std::string& xml, std::vector<ListingResponse>& responses, std::string& error) {
  responses.clear();
  error.clear();
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "listing too large";
    return false;
  }
  // No network, no external entities, no DTD loading: the answer comes from
  // outside and must not make the parser fetch or expand anything.
  xmlParserCtxtPtr pctx = xmlNewParserCtxt();
  if (!pctx) {
    error = "out of memory";
    return false;
  }
  std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(pctx, xml.data(), static_cast<int>(xml.size()), "listing.xml",
                                                         nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                      XML_PARSE_NOWARNING));
  if (!doc) {
    xmlErrorPtr err = xmlCtxtGetLastError(pctx);
    error = err && err->message ? err->message : "not an XML document";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    xmlFreeParserCtxt(pctx);
    return false;
  }
  xmlFreeParserCtxt(pctx);
  // The tree is walked directly (a listing of 100,000 entries would cost
  // more than a million XPath evaluations).
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !isDav(root, "multistatus")) return true;
  for (xmlNode* response = root->children; response; response = response->next) {
    if (!isDav(response, "response")) continue;
    xmlNode* href = firstChild(response, "href");
    if (!href) continue;
    ListingResponse r;
    r.href = textOf(href);
    if (xmlNode* prop = firstGrandchild(response, "propstat", "prop")) {
      r.hasProp = true;
      readProperties(prop, r);
    }
    responses.push_back(std::move(r));
  }
  return true;
}

namespace {
bool startsWithNoCase(const std::string& text, std::size_t at, const std::string& prefix) {
  if (text.size() - at < prefix.size()) return false;
  return iequalsAscii(text.substr(at, prefix.size()), prefix);
}
}  // namespace

std::string listingStorePath(const std::string& decodedHref, const std::string& webdavUrl, const std::string& nodeName,
                             const std::string& rootDir, std::size_t& prefixLength) {
  if (prefixLength == 0) {
    std::size_t at = 0;
    auto strip = [&](const std::string& part) {
      if (!part.empty() && startsWithNoCase(decodedHref, at, part)) at += part.size();
    };
    // The service may answer with hrefs that carry only the path of the
    // URL; such hrefs lose the URL's path instead of the whole URL.
    std::string base = webdavUrl;
    if (!decodedHref.empty() && decodedHref[0] == '/') {
      std::size_t scheme = webdavUrl.find("://");
      if (scheme != std::string::npos) {
        std::size_t slash = webdavUrl.find('/', scheme + 3);
        base = slash == std::string::npos ? std::string() : webdavUrl.substr(slash);
      }
    }
    // The node name and the root dir are matched without the slashes
    // around them: a shared folder's root dir is stored as "/share/", and
    // the slash before it has been taken already.
    auto trimmed = [](std::string part) {
      while (!part.empty() && part.front() == '/') part.erase(0, 1);
      while (!part.empty() && part.back() == '/') part.pop_back();
      return part;
    };
    strip(base);
    strip("/");
    strip(trimmed(nodeName));
    strip("/");
    strip(trimmed(rootDir));
    strip("/");
    prefixLength = at;
  }
  std::string rest = prefixLength <= decodedHref.size() ? decodedHref.substr(prefixLength) : std::string();
  return "/root/" + rest;
}

}  // namespace tarnhold
