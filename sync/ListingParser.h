#pragma once
// The listing parser of the refresh worker: reads a PROPFIND multistatus
// answer with libxml2. Elements are matched by the DAV: namespace and their
// local name, whatever the prefix (the service's own "cldstg" properties
// live in that namespace too): the responses are the multistatus root's
// response children, each with its first href and the first prop of its
// propstat children; a property is the first prop child of its name, a
// folder one whose resourcetype holds a collection.
//
// Every value is the text of the selected element; a missing element gives
// empty text. Responses come back in document order (the listed folder's own
// entry first); a response without href is skipped, one without prop is kept
// with hasProp false so the caller decides.
#include <string>
#include <vector>

namespace tarnhold {

struct ListingResponse {
  std::string href;  // as sent: percent-encoded
  bool hasProp = false;
  std::string lastModified;
  bool isDirectory = false;
  std::string contentLength;
  std::string etag;  // getetag: a plain WebDAV server's content version
  std::string ownNode;        // cldstgownnode: ope_src
  std::string fileId;         // cldstgfileid
  std::string updateCounter;  // cldstgupdatecounter
  std::string realFileData;   // cldstgrealfiledata
  std::string maxSize, useSize, maxNumber, useNumber;  // quota, on an account root
};

// False when the text is not a well-formed XML document (error says why);
// a well-formed document that is not a multistatus gives true and no
// responses.
bool parseListing(const std::string& xml, std::vector<ListingResponse>& responses, std::string& error);

// The store path of an href (Part of the refresh worker's rules): the
// decoded href without the account's prefix (WebDAV URL, "/", node name,
// "/", root dir, "/", each removed only when the text begins with it,
// compared without regard to case), with "/root/" in front. prefixLength is
// in/out: 0 on the first href of a listing, which computes it; later hrefs
// lose that many characters without comparison.
std::string listingStorePath(const std::string& decodedHref, const std::string& webdavUrl, const std::string& nodeName,
                             const std::string& rootDir, std::size_t& prefixLength);

}  // namespace tarnhold
