#pragma once
// The WebDAV requests of the client: PROPFIND, MKCOL, DELETE and MOVE with
// the service's `zovoda` headers and Basic credentials.
//
// Each call is synchronous. Without a session it opens its own connection
// and keeps nothing afterwards, so the calls are re-entrant: several workers
// run them at once. A caller that sends request after request (a worker)
// passes its own session instead: the requests then share one kept
// connection, and that session's abort flag stops them (abortFlag is not
// looked at); one request at a time on a session.
//
// Texts are UTF-8. The URL is absolute and already percent-encoded (UrlEncode
// per path component). The result is the HTTP status, or -1 when the request
// could not be sent or no complete answer came (connection refused, name not
// resolved, time-out, connection cut); the workers treat -1 as a temporary
// failure. Any HTTP status is returned as it came; the callers decide what is
// success (200-299).
//
// Every request ends within the request deadline of NetworkLimits.h; a
// PROPFIND answer longer than its listing bound is refused (-1, with the
// reason in the response text and the log). abortFlag (may be null): an
// owner's flag that ends the request within a tenth of a second once it is
// not 0 (-1 as well).
//
// Outputs: the status code in decimal, the reason phrase, the whole response
// body, and the response headers each operation reads back. An absent
// response header leaves its output empty and is not a failure. The exchange
// name arrives percent-encoded and is returned decoded; a name that does not
// decode to valid UTF-8 without control characters is returned empty (and
// logged), as if the server had sent none.
#include <atomic>
#include <string>

namespace tarnhold {

namespace http {
class HttpSession;
}

// The `zovoda` header names, shared by the WebDAV requests, the ranged
// transfers and the web API calls.
namespace zovoda {
inline constexpr const char* kOemId = "zovoda-oem-id";
inline constexpr const char* kOpeSrc = "zovoda-ope-src";
inline constexpr const char* kFileId = "zovoda-file-id";
inline constexpr const char* kParentFolderId = "zovoda-parent-folder-id";
inline constexpr const char* kDstFolderId = "zovoda-dst-folder-id";
inline constexpr const char* kRealFileId = "zovoda-real-file-id";
inline constexpr const char* kUpdateCounter = "zovoda-update-counter";
inline constexpr const char* kExchangeName = "zovoda-exchange-name";
// Our own: the update counter of a file as the writer last had it. The local
// service refuses (412) a write over a content another computer made
// current since; a server that does not know the header ignores it.
inline constexpr const char* kBaseUpdateCounter = "zovoda-base-update-counter";
}  // namespace zovoda

// Time-outs of the WebDAV requests (milliseconds; 0 = no limit): those of a
// stock XML HTTP request object.
inline constexpr long kWebDavResolveTimeoutMs = 0;
inline constexpr long kWebDavConnectTimeoutMs = 60000;
inline constexpr long kWebDavSendTimeoutMs = 30000;
inline constexpr long kWebDavReceiveTimeoutMs = 30000;

// The body of every PROPFIND. getetag is asked for as well: a plain WebDAV
// server, which has no content version ids, answers only what is asked.
inline constexpr const char* kPropfindBody =
    "<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop>"
    "<D:getcontentlength/><D:getlastmodified/><D:resourcetype/><D:getetag/>"
    "</D:prop></D:propfind>";

// "Basic " and the Base64 of "name:password" (UTF-8).
std::string basicAuthorization(const std::string& accountName, const std::string& password);

// PROPFIND, Depth 1. On a failure to send, the response text gets the
// client's description of the failure.
int WebDavPropfind(const std::string& accountName, const std::string& password, const std::string& url,
                   const std::string& oemId, const std::string& operationSource, const std::string& fileId,
                   std::string& statusCodeText, std::string& statusText, std::string& responseText,
                   const std::atomic<int>* abortFlag = nullptr, http::HttpSession* session = nullptr);

int WebDavMkcol(const std::string& accountName, const std::string& password, const std::string& url,
                const std::string& oemId, const std::string& operationSource, const std::string& parentFolderId,
                std::string& statusCodeText, std::string& statusText, std::string& responseText,
                std::string& fileId, std::string& updateCounter, std::string& exchangeName,
                const std::atomic<int>* abortFlag = nullptr, http::HttpSession* session = nullptr);

int WebDavDelete(const std::string& accountName, const std::string& password, const std::string& url,
                 const std::string& oemId, const std::string& operationSource, const std::string& fileId,
                 std::string& statusCodeText, std::string& statusText, std::string& responseText,
                 std::string& updateCounter, const std::atomic<int>* abortFlag = nullptr,
                 http::HttpSession* session = nullptr);

// Depth is "infinity" for a folder, "0" for a file; Overwrite is always
// "T". The caller says what the source is (the store's URL of a folder has
// no trailing slash, and a collection may only be moved with depth
// infinity); a source URL ending in "/" counts as a folder as well.
int WebDavMove(const std::string& accountName, const std::string& oemId, const std::string& sourceUrl,
               const std::string& destinationUrl, const std::string& password, const std::string& operationSource,
               const std::string& fileId, const std::string& destinationFolderId, std::string& statusCodeText,
               std::string& statusText, std::string& responseText, std::string& exchangeName,
               bool sourceIsFolder = false, const std::atomic<int>* abortFlag = nullptr,
               http::HttpSession* session = nullptr);

}  // namespace tarnhold
