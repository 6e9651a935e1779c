#include "sync/ListingParser.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>

#include "common/TextConv.h"

namespace tarnhold {
namespace {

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

bool isDav(const xmlChar* uri, const xmlChar* localName, const char* name) {
  return uri && std::strcmp(reinterpret_cast<const char*>(uri), "DAV:") == 0 &&
         std::strcmp(reinterpret_cast<const char*>(localName), name) == 0;
}

// The listing read as it is parsed, without a document tree (a listing of
// 100,000 entries made a tree of millions of nodes). Depth 1 is the root
// element; the selected elements are those the rules name, at their depths:
// response 2, its href and propstat 3, the chosen prop 4, its properties 5
// (and a collection inside a resourcetype 6). The text of a selected element
// is all the text below it, as the element's content.
struct Reader {
  std::vector<ListingResponse>* responses = nullptr;
  int depth = 0;
  bool inListing = false;      // the root is a DAV: multistatus
  bool inResponse = false;     // inside a response child of the root
  bool hasHref = false;        // the response's first href was seen
  bool propChosen = false;     // the response's first prop of a propstat was seen
  bool inPropstat = false;     // inside a propstat of the response
  bool inProp = false;         // inside the chosen prop
  bool inResourcetype = false; // inside a resourcetype child of the chosen prop
  bool seen[kPropertyCount] = {};
  ListingResponse current;
  std::string* text = nullptr;  // where the text of the selected element goes
  int textDepth = 0;            // that element's depth

  void start(const xmlChar* localName, const xmlChar* uri) {
    ++depth;
    if (text) return;  // below an element whose text is read
    if (depth == 1) {
      inListing = isDav(uri, localName, "multistatus");
    } else if (depth == 2) {
      if (inListing && isDav(uri, localName, "response")) {
        inResponse = true;
        hasHref = propChosen = false;
        current = ListingResponse();
        for (bool& s : seen) s = false;
      }
    } else if (depth == 3 && inResponse) {
      if (!hasHref && isDav(uri, localName, "href")) {
        hasHref = true;
        select(&current.href);
      } else if (!propChosen && isDav(uri, localName, "propstat")) {
        inPropstat = true;
      }
    } else if (depth == 4 && inPropstat) {
      if (!propChosen && isDav(uri, localName, "prop")) {
        propChosen = inProp = true;
        current.hasProp = true;
      }
    } else if (depth == 5 && inProp) {
      if (!current.isDirectory && isDav(uri, localName, "resourcetype")) {
        inResourcetype = true;
        return;
      }
      for (std::size_t i = 0; i < kPropertyCount; ++i) {
        if (seen[i] || !isDav(uri, localName, kProperties[i].name)) continue;
        seen[i] = true;
        select(&(current.*(kProperties[i].value)));
        break;
      }
    } else if (depth == 6 && inResourcetype) {
      if (isDav(uri, localName, "collection")) current.isDirectory = true;
    }
  }
  void select(std::string* into) {
    into->clear();
    text = into;
    textDepth = depth;
  }
  void end() {
    if (text && depth == textDepth) text = nullptr;
    if (!text) {
      if (depth == 6) {
      } else if (depth == 5) {
        inResourcetype = false;
      } else if (depth == 4) {
        inProp = false;
      } else if (depth == 3) {
        inPropstat = false;
      } else if (depth == 2 && inResponse) {
        inResponse = false;
        if (hasHref) responses->push_back(std::move(current));
      }
    }
    --depth;
  }
  void characters(const xmlChar* chars, int length) {
    if (text && length > 0) text->append(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
  }
};

void onStartElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
                    int, int, const xmlChar**) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  static_cast<Reader*>(ctxt->_private)->start(localName, uri);
}

void onEndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  static_cast<Reader*>(ctxt->_private)->end();
}

void onCharacters(void* context, const xmlChar* chars, int length) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  static_cast<Reader*>(ctxt->_private)->characters(chars, length);
}

}  // namespace

bool parseListing(const std::string& xml, std::vector<ListingResponse>& responses, std::string& error) {
  responses.clear();
  error.clear();
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) {
    error = "listing too large";
    return false;
  }
  if (xml.empty()) {
    error = "Document is empty";
    return false;
  }
  // The standard handlers of the document's frame, ours for the elements
  // and their text. Entities a document declares itself are not taken: a
  // reference to one makes the document unreadable (an answer of a WebDAV
  // server has none), the same way for its first reference as for the next.
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = &onStartElement;
  handler.endElementNs = &onEndElement;
  handler.characters = &onCharacters;
  handler.cdataBlock = &onCharacters;
  handler.ignorableWhitespace = &onCharacters;
  handler.entityDecl = nullptr;
  handler.unparsedEntityDecl = nullptr;
  handler.comment = nullptr;
  handler.processingInstruction = nullptr;
  handler.startElement = nullptr;
  handler.endElement = nullptr;
  xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
  if (!ctxt) {
    error = "out of memory";
    return false;
  }
  xmlSAXHandlerPtr standard = ctxt->sax;
  ctxt->sax = &handler;
  Reader reader;
  reader.responses = &responses;
  ctxt->_private = &reader;
  ctxt->userData = ctxt;
  // No network, no external entities, no DTD loading: the answer comes from
  // outside and must not make the parser fetch or expand anything.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseDocument(ctxt);
  const bool wellFormed = ctxt->wellFormed != 0;
  if (!wellFormed) {
    xmlErrorPtr err = xmlCtxtGetLastError(ctxt);
    error = err && err->message ? err->message : "not an XML document";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    responses.clear();
  }
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  ctxt->sax = standard;
  xmlFreeParserCtxt(ctxt);
  return wellFormed;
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
