// A folder listing as a server may send it: the parser, then the decoding
// and the store path of every href, as the refresh worker takes them.
#include <cstdint>
#include <string>
#include <vector>

#include "common/NameRule.h"
#include "common/UrlCoding.h"
#include "sync/ListingParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);
  std::vector<tarnhold::ListingResponse> responses;
  std::string error;
  tarnhold::parseListing(xml, responses, error);
  std::size_t prefix = 0;
  for (const auto& r : responses) {
    std::string href;
    if (!tarnhold::UrlDecodeName(r.href, href)) continue;
    std::string path = tarnhold::listingStorePath(href, "http://h/zovoda/webdav", "", "root", prefix);
    if (path.rfind("/root/", 0) != 0) __builtin_trap();
    std::size_t slash = path.find_last_of('/');
    tarnhold::isServableName(path.substr(slash + 1));
  }
  return 0;
}
