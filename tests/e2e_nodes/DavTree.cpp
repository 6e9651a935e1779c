/*
 * Builds two maps from path to content, one from a WebDAV server and one from a mounted directory,
 * and reports how they differ. The server walk keeps a stack of folders still to list: a PROPFIND
 * yields one folder's children, files are fetched by GET at once, and subfolders go onto the
 * stack. Both readers write the same keys, relative paths with a slash after folders, so treeDiff
 * can match them directly. Each reader clears its map first and may leave it partly filled when it
 * returns false.
 */
#include "tests/e2e_nodes/DavTree.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/UrlCoding.h"
#include "platform/http/HttpClient.h"
#include "sync/ListingParser.h"

namespace fs = std::filesystem;

namespace tarnhold::testing {
namespace {

int request(const std::string& method, const std::string& url, const std::string& user, const std::string& password,
            std::string& body, http::HeaderList headers = {}) {
  http::HttpSession session("test", {0, 5000, 30000, 30000});
  http::Request r;
  r.method = method;
  r.url = url;
  r.auth = http::AuthScheme::Basic;
  r.user = user;
  r.password = password;
  r.headers = std::move(headers);
  if (method == "PROPFIND")
    r.bodyText = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
                 "</D:prop></D:propfind>";
  http::Response resp;
  int status = session.perform(r, resp);
  body = std::move(resp.body);
  return status;
}

// The path part of an href (absolute URL or absolute path), decoded.
std::string hrefPath(const std::string& href) {
  std::string h = href;
  std::size_t scheme = h.find("://");
  if (scheme != std::string::npos) {
    std::size_t slash = h.find('/', scheme + 3);
    h = slash == std::string::npos ? "/" : h.substr(slash);
  }
  return UrlDecodeUtf8(h);
}

}  // namespace

bool readDavTree(const std::string& base, const std::string& user, const std::string& password, Tree& tree,
                 std::string& error) {
  tree.clear();
  const std::string basePath = hrefPath(base);
  // The empty string is the root; later entries end in "/" so that base plus entry is a folder
  // URL.
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    std::string folder = folders.back();
    folders.pop_back();
    std::string body;
    int status = request("PROPFIND", base + UrlEncodeUtf8(folder), user, password, body,
                         {{"Depth", "1"}, {"Content-Type", "text/xml"}});
    if (status != 207) {
      error = "PROPFIND /" + folder + " answered " + std::to_string(status);
      return false;
    }
    std::vector<ListingResponse> responses;
    if (!parseListing(body, responses, error)) return false;
    for (const ListingResponse& r : responses) {
      std::string path = hrefPath(r.href);
      if (path.rfind(basePath, 0) != 0) {
        error = "href outside the folder: " + r.href;
        return false;
      }
      // With base path "/office/", "/office/docs/" gives "docs/", and the loop below trims it to
      // "docs".
      std::string rel = path.substr(basePath.size());
      while (!rel.empty() && rel.back() == '/') rel.pop_back();
      // A depth 1 answer also lists the folder asked for; without this skip it would be pushed
      // again and the walk would not end.
      if (rel.empty() || rel + "/" == folder) continue;  // the listed folder itself
      if (r.isDirectory) {
        tree[rel + "/"] = "";
        folders.push_back(rel + "/");
      } else {
        std::string content;
        int got = request("GET", base + UrlEncodeUtf8(rel), user, password, content);
        if (got != 200) {
          error = "GET /" + rel + " answered " + std::to_string(got);
          return false;
        }
        tree[rel] = std::move(content);
      }
    }
  }
  return true;
}

bool readDriveTree(const std::string& mountPoint, Tree& tree) {
  tree.clear();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(mountPoint, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = it->path().lexically_relative(mountPoint).string();
    std::error_code kind;
    bool folder = it->is_directory(kind);
    if (kind) return false;
    if (folder) {
      tree[rel + "/"] = "";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    // A file that cannot be opened, such as one removed during the walk, fails the whole read.
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    tree[rel] = ss.str();
  }
  // A failed increment also ends the loop, so ec tells a broken walk from a finished one.
  return !ec;
}

std::string treeDiff(const Tree& server, const Tree& drive) {
  std::ostringstream d;
  for (const auto& [k, v] : server) {
    auto f = drive.find(k);
    if (f == drive.end())
      d << "only on the server: " << k << "\n";
    else if (f->second != v)
      d << "differs: " << k << " (server " << v.size() << " bytes, drive " << f->second.size() << ")\n";
  }
  // Shared paths were compared above, so this pass looks only for missing keys.
  for (const auto& [k, v] : drive)
    if (!server.count(k)) d << "only on the drive: " << k << "\n";
  return d.str();
}

}  // namespace tarnhold::testing
