#pragma once
// The proofs an account must pass before it is stored, independent of any
// window: the storage-account and shared-folder PROPFIND, the node look-up,
// and the texts the account dialogs show for their outcomes.
#include <array>
#include <string>

namespace tarnhold {

// The messages of the account dialogs, in the dialogs' own words.
namespace AccountText {
inline constexpr const char* kAuthFailure =
    "Authentication Failure, Please check your Account Name and Password.";
inline constexpr const char* kRetryLater = "Authentication Failure.\nPlease retry after passing for a while.";
inline constexpr const char* kConnectionFailure = "Connection Failure. Please check your Internet connection.";
inline constexpr const char* kSharedFolderFailure =
    "Could not access the shared folder!\nPlease double check your shared folder configuration and Internet "
    "connection.";
inline constexpr const char* kTitleExists = "Node with a given title already exists!";
inline constexpr const char* kErrorOccurred = "Error occurred.";
inline constexpr const char* kNotReflected =
    "There are some files or folders which are not reflected to a server yet.";
}  // namespace AccountText

// OEM id and operation source of the proof requests.
inline constexpr const char* kAuthOemId = "SL001";
inline constexpr const char* kAuthOpeSrc = "Auth";

struct CheckResult {
  bool passed = false;
  int status = 0;       // the HTTP status, or -1 when no answer came
  std::string message;  // what the dialog shows; empty when it shows nothing
  // For a Linux user: which address answered what ("PROPFIND http://... answered
  // 404"), shown beside the message by the command line.
  std::string detail = {};
};

// Storage account: PROPFIND of "<storage webdav url>zovoda/webdav" with the
// user and password. 200-299 pass; 401 and 404 the authentication message,
// 500-599 the retry message, anything else (no answer too) the connection
// message.
CheckResult checkStorageAccount(const std::string& storageWebdavUrl, const std::string& user,
                                const std::string& password);
// The message of a failed storage-account proof with this status.
const char* storageCheckMessage(int status);

// Shared folder address "node/folder/path": the node is the text before the
// first "/", the folder path the rest from that "/", made to begin and end
// with "/". False when there is no "/" or the node part is empty.
bool splitSharedFolderAddress(const std::string& address, std::string& nodeName, std::string& folderPath);
// PROPFIND of "<shared base url><node><UrlEncode(folder)>". A bad address
// gives the shared-folder message; a failed request no message.
CheckResult checkSharedFolder(const std::string& sharedWebdavUrl, const std::string& address,
                              const std::string& user, const std::string& password, std::string& nodeName,
                              std::string& folderPath);

// ---- node look-up ----

// The device kinds of the node dialog (index = device type) and the suffix
// each sends; index 0 "Select device" sends nothing.
inline constexpr int kDeviceCount = 9;
extern const std::array<const char*, kDeviceCount> kDeviceNames;
extern const std::array<const char*, kDeviceCount> kDeviceSuffixes;

// The seven values of a look-up answer, "egid=..\npassword=..\nxnhost=..\n
// brk=..\nproxy=..\nlocation=..\nredirect=..\n": each a non-empty run
// without white space of at most 255 characters. False when any is missing,
// empty or longer.
bool parseNodeLookupAnswer(const std::string& text, std::array<std::string, 7>& values);

// Looks the node up: 200 with its host name, the HTTP status of a failed
// request, or -1 (device outside 1..8, no answer, malformed answer).
int lookupNode(const std::string& lookupUrl, const std::string& mailAddress, const std::string& password,
               int deviceIndex, std::string& hostName);
CheckResult checkNode(const std::string& lookupUrl, const std::string& mailAddress, const std::string& password,
                      int deviceIndex, std::string& nodeName);

}  // namespace tarnhold
