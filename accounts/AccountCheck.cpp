/*
 * Sends an account's name and password to a server and turns the HTTP answer into a CheckResult.
 * Storage accounts and shared folders share one PROPFIND helper; a node look-up posts a form and
 * parses the text answer strictly to get the node's host name. No state is kept between calls, so
 * results travel in return values and output strings. Those strings are set at different moments:
 * checkNode writes nodeName only on success, checkSharedFolder writes its two as soon as the
 * address splits.
 */
#include "accounts/AccountCheck.h"

#include <cctype>

#include "common/Log.h"
#include "common/NameRule.h"
#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "platform/http/HttpClient.h"
#include "transport/NetworkLimits.h"
#include "transport/WebDav.h"

namespace tarnhold {

// Read by the same index as kDeviceSuffixes, so both tables must keep the same order: index 4 is
// shown as "CAS" and sent as "nas".
const std::array<const char*, kDeviceCount> kDeviceNames = {
    "Select device", "iPhone", "WindowsMobile", "Android", "CAS", "VPS", "Desktop", "iPad", "PhotoFrame"};
const std::array<const char*, kDeviceCount> kDeviceSuffixes = {
    "", "iphone", "wm", "android", "nas", "vps", "win", "ipad", "photo"};

namespace {

// Judges the request by its status alone; the texts and body received are dropped. The message
// stays empty, so each caller decides what a failure shows.
CheckResult propfind(const std::string& url, const std::string& user, const std::string& password) {
  std::string codeText, statusText, body;
  CheckResult r;
  r.status = WebDavPropfind(user, password, url, kAuthOemId, kAuthOpeSrc, "", codeText, statusText, body);
  r.passed = r.status >= 200 && r.status <= 299;
  if (!r.passed) {
    // A status of 0 or less, or above 1000, is no HTTP status and is reported as silence; 404
    // gives "PROPFIND ... answered 404".
    r.detail = r.status <= 0 || r.status > 1000 ? "no answer from " + url
                                                : "PROPFIND " + url + " answered " + std::to_string(r.status);
  }
  return r;
}

// Form encoding of one value: the password and address may hold "&", "="
// or "+", which would otherwise change the form's fields.
std::string formValue(const std::string& v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '@') {
      out += static_cast<char>(c);
    } else {
      // The two halves of the byte index the digit table: "&" is 0x26 and becomes "%26", "+" is
      // 0x2B and becomes "%2B".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Meant for failed statuses only: 200 would get the connection text too, just as 403 and -1 do.
const char* storageCheckMessage(int status) {
  if (status == 401 || status == 404) return AccountText::kAuthFailure;
  if (status >= 500 && status <= 599) return AccountText::kRetryLater;
  return AccountText::kConnectionFailure;
}

CheckResult checkStorageAccount(const std::string& storageWebdavUrl, const std::string& user,
                                const std::string& password) {
  // Joined without a separator, so the storage address must already end with "/".
  CheckResult r = propfind(storageWebdavUrl + "zovoda/webdav", user, password);
  if (!r.passed) r.message = storageCheckMessage(r.status);
  writeLog(LOG_APP, "CCloudStorageAuthDlg::Validate", "status %d.", r.status);
  return r;
}

// "box/a/b" gives "box" and "/a/b/", and "box/" gives "box" and "/". On false both outputs are
// left untouched.
bool splitSharedFolderAddress(const std::string& address, std::string& nodeName, std::string& folderPath) {
  size_t slash = address.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  nodeName = address.substr(0, slash);
  folderPath = address.substr(slash);
  if (folderPath.back() != '/') folderPath += '/';
  return true;
}

CheckResult checkSharedFolder(const std::string& sharedWebdavUrl, const std::string& address,
                              const std::string& user, const std::string& password, std::string& nodeName,
                              std::string& folderPath) {
  std::string node, folder;
  if (!splitSharedFolderAddress(address, node, folder)) {
    // A malformed address sends no request, so status keeps its default 0 and detail stays empty.
    CheckResult r;
    r.message = AccountText::kSharedFolderFailure;
    return r;
  }
  nodeName = node;
  folderPath = folder;
  CheckResult r = propfind(sharedWebdavUrl + node + UrlEncodeUtf8(folder), user, password);
  writeLog(LOG_APP, "CShareFolderAddDlg::Validate", "status %d.", r.status);
  return r;
}

// Walks the text once with the cursor i and wants the keys in exactly this order. On false, values
// may already hold the fields read so far; text after the seventh value is not looked at.
bool parseNodeLookupAnswer(const std::string& text, std::array<std::string, 7>& values) {
  static const char* keys[7] = {"egid", "password", "xnhost", "brk", "proxy", "location", "redirect"};
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  for (int k = 0; k < 7; ++k) {
    if (k > 0) skipSpace();  // the "\n" between the fields matches any white space
    std::string key = std::string(keys[k]) + "=";
    if (text.compare(i, key.size(), key) != 0) return false;
    i += key.size();
    // This also skips the line end after an empty value: "egid=\npassword=x" reads "password=x" as
    // the egid, and the next key comparison then fails.
    skipSpace();
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t len = i - start;
    if (len == 0 || len > 255) return false;  // the 256-byte buffers must not overflow
    values[k] = text.substr(start, len);
  }
  return true;
}

// The name comes from the look-up answer and becomes the account's node name. A name with a port,
// such as "host:8080", is refused because of the ":".
bool isAcceptableNodeHostName(const std::string& hostName) {
  if (!isServableName(hostName)) return false;
  for (unsigned char c : hostName)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

int lookupNode(const std::string& lookupUrl, const std::string& mailAddress, const std::string& password,
               int deviceIndex, std::string& hostName) {
  // Index 0 is the "Select device" entry and 9 lies past the tables, so neither may reach
  // kDeviceSuffixes below.
  if (deviceIndex < 1 || deviceIndex > 8) return -1;
  http::HttpSession session("Tarnhold@Disk", smallRequestTimeouts(0, 60000, 30000, 30000));
  http::Request req;
  req.method = "POST";
  req.url = lookupUrl;
  req.auth = http::AuthScheme::Basic;
  req.user = mailAddress;
  req.password = password;
  req.bodyText = "mail_addr=" + formValue(mailAddress) + "&password=" + formValue(password) +
                 "&suffix=" + kDeviceSuffixes[deviceIndex];
  // The length counts the encoded bytes, so the body must be complete before the headers are
  // built.
  req.headers = {{"Content-Length", std::to_string(req.bodyText.size())},
                 {"Content-Type", "application/x-www-form-urlencoded"}};
  http::Response resp;
  int status = session.perform(req, resp);
  if (status < 100 || status > 599) return -1;
  if (status != 200) return status;
  std::array<std::string, 7> values;
  if (!parseNodeLookupAnswer(resp.body, values)) return -1;
  // Index 2 is the "xnhost" field; of the seven values only this one is used here.
  if (!isAcceptableNodeHostName(values[2])) {
    writeLog(LOG_APP, "lookupNode", "host name refused: %s", printableExcerpt(values[2]).c_str());
    return -1;
  }
  hostName = values[2];
  return 200;
}

CheckResult checkNode(const std::string& lookupUrl, const std::string& mailAddress, const std::string& password,
                      int deviceIndex, std::string& nodeName) {
  CheckResult r;
  std::string host;
  r.status = lookupNode(lookupUrl, mailAddress, password, deviceIndex, host);
  // Only 200 passes, unlike the 2xx range of the PROPFIND checks. Message and detail stay empty on
  // failure, and addAccount supplies a text.
  r.passed = r.status == 200;
  if (r.passed) nodeName = host;
  writeLog(LOG_APP, "CTarnholdNodeAddDlg::Validate", "status %d.", r.status);
  return r;
}

}  // namespace tarnhold
