/*
 * Sends PROPFIND, MKCOL, DELETE and MOVE requests and hands back the status with the texts and
 * headers of the answer. Each public call builds its own header list and passes it to one shared
 * routine, which adds the credentials, chooses the connection and fills the three common outputs.
 * The call then picks its own headers out of the response that routine filled. Nothing is kept
 * here between calls; a lasting connection belongs to the caller.
 */
#include "transport/WebDav.h"

#include "common/Log.h"
#include "common/TextConv.h"
#include "common/Types.h"
#include "common/UrlCoding.h"
#include "platform/http/HttpClient.h"
#include "transport/NetworkLimits.h"

namespace tarnhold {
namespace {

constexpr const char* kAgent = "Tarnhold@Disk Client";

// References to the caller's own strings, so runRequest writes straight into them. An instance
// must not outlive those strings; the calls below build it as a temporary argument.
struct DavOutputs {
  std::string& statusCodeText;
  std::string& statusText;
  std::string& responseText;
};

// The sequence every WebDAV request follows: the operation's headers in its
// order, the Basic header last, the body, then status, reason and body back.
// Returns the status or -1; `response` keeps the answer's headers for the
// caller to read back.
int runRequest(const char* function, const char* method, const std::string& url, http::HeaderList headers,
               const std::string& body, const std::string& accountName, const std::string& password,
               DavOutputs out, bool failureIntoResponse, http::Response& response,
               const std::atomic<int>* abortFlag, http::HttpSession* kept, std::uint64_t maxBodyBytes = 0) {
  // headers was taken by value, so this changes only the local list. It is appended here, after
  // the operation has added its own, to keep it last.
  headers.emplace_back("Authorization", basicAuthorization(accountName, password));
  http::Request request;
  request.method = method;
  request.url = url;
  request.headers = std::move(headers);
  request.bodyText = body;
  request.maxBodyBytes = maxBodyBytes;
  http::Timeouts timeouts = smallRequestTimeouts(kWebDavResolveTimeoutMs, kWebDavConnectTimeoutMs,
                                                 kWebDavSendTimeoutMs, kWebDavReceiveTimeoutMs);
  int result;
  if (kept) {
    // Set again before each request, so time-outs left on the session by an earlier use do not
    // apply to this one.
    kept->setTimeouts(timeouts);
    result = kept->perform(request, response);
  } else {
    // This session ends with the block; response belongs to the caller, so its headers can still
    // be read afterwards.
    http::HttpSession session(kAgent, timeouts, abortFlag);
    result = session.perform(request, response);
  }
  // These three results stand for no usable answer and become -1. Anything else, a 404 or 500
  // included, goes on as an HTTP status.
  if (result == kResultNoAnswer || result == kResultAborted || result == kResultLocalFileError) {
    writeLog(LOG_HTTP, function, "%s %s failed: %s", method, url.c_str(), response.errorText.c_str());
    // Only PROPFIND asks for this. For the other operations all three output strings keep their
    // former contents on -1.
    if (failureIntoResponse) out.responseText = response.errorText;
    return -1;
  }
  out.statusCodeText = std::to_string(result);
  out.statusText = response.reason;
  out.responseText = response.body;
  return result;
}

// The OEM id is sent even when it is empty, the operation source only when it has text.
void addZovodaBase(http::HeaderList& headers, const std::string& oemId, const std::string& operationSource) {
  headers.emplace_back(zovoda::kOemId, oemId);
  if (!operationSource.empty()) headers.emplace_back(zovoda::kOpeSrc, operationSource);
}

// Gives the decoded name, for instance "a b" for "a%20b". An empty result means either that the
// header was absent or that the name was refused; only the log tells the two apart.
std::string decodedExchangeName(const http::Response& response) {
  std::string value = response.header(zovoda::kExchangeName);
  if (value.empty()) return value;
  // Percent-encoded UTF-8 on the wire. A name that decodes to control bytes
  // or invalid UTF-8 is not the name of anything: mending it would rename
  // the item after a name the server never gave.
  std::string name;
  if (!UrlDecodeName(value, name)) {
    writeLog(LOG_HTTP, "decodedExchangeName", "exchange name refused: %s", printableExcerpt(value).c_str());
    return std::string();
  }
  return name;
}

}  // namespace

std::string basicAuthorization(const std::string& accountName, const std::string& password) {
  // For the name "a" and the password "b" the encoded text is "a:b", which gives "Basic YTpi".
  // Basic authentication ends the name at the first colon, so accountName must not contain one,
  // while the password may.
  return "Basic " + Base64Encode(accountName + ":" + password);
}

int WebDavPropfind(const std::string& accountName, const std::string& password, const std::string& url,
                   const std::string& oemId, const std::string& operationSource, const std::string& fileId,
                   std::string& statusCodeText, std::string& statusText, std::string& responseText,
                   const std::atomic<int>* abortFlag, http::HttpSession* session) {
  try {
    // Depth 1 asks for the item itself and its direct children, so the answer for a folder also
    // contains an entry for that folder.
    http::HeaderList headers = {{"Content-Type", "text/xml"}, {"Depth", "1"}};
    addZovodaBase(headers, oemId, operationSource);
    // The file id is optional here; DELETE and MOVE send the header even when the id is empty.
    if (!fileId.empty()) headers.emplace_back(zovoda::kFileId, fileId);
    http::Response response;
    // The true flag puts the failure text into responseText. This is also the one call that passes
    // a body limit, since a listing grows with the folder.
    return runRequest("WebDavPropfind", "PROPFIND", url, std::move(headers), kPropfindBody, accountName, password,
                      {statusCodeText, statusText, responseText}, true, response, abortFlag, session,
                      networkLimits().listingMaxBytes);
  } catch (...) {
    // Nothing leaves the transport as an exception.
    writeLog(LOG_HTTP, "WebDavPropfind", "Other Exception.");
    return -1;
  }
}

int WebDavMkcol(const std::string& accountName, const std::string& password, const std::string& url,
                const std::string& oemId, const std::string& operationSource, const std::string& parentFolderId,
                std::string& statusCodeText, std::string& statusText, std::string& responseText,
                std::string& fileId, std::string& updateCounter, std::string& exchangeName,
                const std::atomic<int>* abortFlag, http::HttpSession* session) {
  try {
    http::HeaderList headers = {{"Content-Type", "text/xml"}};
    addZovodaBase(headers, oemId, operationSource);
    headers.emplace_back(zovoda::kParentFolderId, parentFolderId);
    http::Response response;
    int result = runRequest("WebDavMkcol", "MKCOL", url, std::move(headers), std::string(), accountName, password,
                            {statusCodeText, statusText, responseText}, false, response, abortFlag,
                            session);
    // Without an answer there are no headers to read, so updateCounter, fileId and exchangeName
    // keep the caller's values. With any HTTP status, an error such as 409 included, they are
    // overwritten and may become empty.
    if (result < 0) return result;
    updateCounter = response.header(zovoda::kUpdateCounter);
    fileId = response.header(zovoda::kFileId);
    exchangeName = decodedExchangeName(response);
    return result;
  } catch (...) {
    // Nothing leaves the transport as an exception.
    writeLog(LOG_HTTP, "WebDavMkcol", "Other Exception.");
    return -1;
  }
}

int WebDavDelete(const std::string& accountName, const std::string& password, const std::string& url,
                 const std::string& oemId, const std::string& operationSource, const std::string& fileId,
                 std::string& statusCodeText, std::string& statusText, std::string& responseText,
                 std::string& updateCounter, const std::atomic<int>* abortFlag, http::HttpSession* session) {
  try {
    // WebDAV deletes a collection with everything in it and allows no other depth for that, so the
    // same header serves files and folders.
    http::HeaderList headers = {{"Content-Type", "text/xml"}, {"Depth", "infinity"}};
    addZovodaBase(headers, oemId, operationSource);
    headers.emplace_back(zovoda::kFileId, fileId);
    http::Response response;
    int result = runRequest("WebDavDelete", "DELETE", url, std::move(headers), std::string(), accountName, password,
                            {statusCodeText, statusText, responseText}, false, response, abortFlag,
                            session);
    // On -1 updateCounter is left as the caller had it, so the result has to be checked before the
    // counter is used.
    if (result < 0) return result;
    updateCounter = response.header(zovoda::kUpdateCounter);
    return result;
  } catch (...) {
    // Nothing leaves the transport as an exception.
    writeLog(LOG_HTTP, "WebDavDelete", "Other Exception.");
    return -1;
  }
}

int WebDavMove(const std::string& accountName, const std::string& oemId, const std::string& sourceUrl,
               const std::string& destinationUrl, const std::string& password, const std::string& operationSource,
               const std::string& fileId, const std::string& destinationFolderId, std::string& statusCodeText,
               std::string& statusText, std::string& responseText, std::string& exchangeName,
               bool sourceIsFolder, const std::atomic<int>* abortFlag, http::HttpSession* session) {
  try {
    // back() must not be called on an empty string, hence the empty() test before it. A source of
    // "/docs/" gives a folder even with sourceIsFolder false; "/docs" depends on the flag.
    bool folder = sourceIsFolder || (!sourceUrl.empty() && sourceUrl.back() == '/');
    // Overwrite "T" lets the server replace an item that already exists at the destination, so a
    // caller that wants to keep one must check before moving.
    http::HeaderList headers = {{"Content-Type", "text/xml"},
                                {"Depth", folder ? "infinity" : "0"},
                                {"Overwrite", "T"},
                                {"Destination", destinationUrl}};
    addZovodaBase(headers, oemId, operationSource);
    headers.emplace_back(zovoda::kFileId, fileId);
    headers.emplace_back(zovoda::kDstFolderId, destinationFolderId);
    http::Response response;
    int result = runRequest("WebDavMove", "MOVE", sourceUrl, std::move(headers), std::string(), accountName, password,
                            {statusCodeText, statusText, responseText}, false, response, abortFlag,
                            session);
    // exchangeName is written only once an answer came; after that an empty value says the server
    // gave no usable name.
    if (result < 0) return result;
    exchangeName = decodedExchangeName(response);
    return result;
  } catch (...) {
    // Nothing leaves the transport as an exception.
    writeLog(LOG_HTTP, "WebDavMove", "Other Exception.");
    return -1;
  }
}

}  // namespace tarnhold
