#include "sync/ListingParser.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <memory>

#include "common/TextConv.h"

namespace tarnhold {
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using ObjPtr = std::unique_ptr<xmlXPathObject, ObjFree>;

ObjPtr select(xmlXPathContext* ctx, xmlNode* node, const char* expr) {
  ctx->node = node;
  return ObjPtr(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr), ctx));
}

xmlNode* first(xmlXPathContext* ctx, xmlNode* node, const char* expr) {
  ObjPtr obj = select(ctx, node, expr);
  if (!obj || obj->type != XPATH_NODESET || !obj->nodesetval || obj->nodesetval->nodeNr == 0) return nullptr;
  return obj->nodesetval->nodeTab[0];
}

std::string textOf(xmlNode* node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

std::string text(xmlXPathContext* ctx, xmlNode* node, const char* expr) { return textOf(first(ctx, node, expr)); }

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
  std::unique_ptr<xmlXPathContext, CtxFree> ctx(xmlXPathNewContext(doc.get()));
  if (!ctx) {
    error = "out of memory";
    return false;
  }
  xmlXPathRegisterNs(ctx.get(), BAD_CAST "D", BAD_CAST "DAV:");
  ObjPtr all = select(ctx.get(), xmlDocGetRootElement(doc.get()), listing_xpath::kResponses);
  if (!all || all->type != XPATH_NODESET || !all->nodesetval) return true;
  namespace X = listing_xpath;
  for (int i = 0; i < all->nodesetval->nodeNr; ++i) {
    xmlNode* response = all->nodesetval->nodeTab[i];
    xmlNode* href = first(ctx.get(), response, X::kHref);
    if (!href) continue;
    ListingResponse r;
    r.href = textOf(href);
    xmlNode* prop = first(ctx.get(), response, X::kProp);
    if (prop) {
      r.hasProp = true;
      r.lastModified = text(ctx.get(), prop, X::kLastModified);
      r.isDirectory = first(ctx.get(), prop, X::kCollection) != nullptr;
      r.contentLength = text(ctx.get(), prop, X::kContentLength);
      r.etag = text(ctx.get(), prop, X::kETag);
      r.ownNode = text(ctx.get(), prop, X::kOwnNode);
      r.fileId = text(ctx.get(), prop, X::kFileId);
      r.updateCounter = text(ctx.get(), prop, X::kUpdateCounter);
      r.realFileData = text(ctx.get(), prop, X::kRealFileData);
      r.maxSize = text(ctx.get(), prop, X::kMaxSize);
      r.useSize = text(ctx.get(), prop, X::kUseSize);
      r.maxNumber = text(ctx.get(), prop, X::kMaxNumber);
      r.useNumber = text(ctx.get(), prop, X::kUseNumber);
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
