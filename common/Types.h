#pragma once
// Shared types of the whole program: ids, account kinds, transfer states,
// result codes and the private window-message numbers.
#include <cstdint>
#include <map>
#include <string>

namespace tarnhold {

using FileInfoId = std::int64_t;   // file_info_id; 0 = none, parent of every account root
using CacheFileId = std::int64_t;  // cache_file_id; decimal form is the cache file's name
using AccountId = std::int32_t;    // account_info_id

// Account kind and server type, as numbered in the store.
enum AccountKind : int {
  kKindNone = 0,
  kKindNode = 1,          // thdnode
  kKindSharedFolder = 2,  // shfolder
  kKindStorage = 3,       // zovoda
  kKindStartup = 4,       // the startup switch; never names an account
};

// Transfer state letters of a cache entry.
namespace State {
constexpr char W = 'W';  // open on a drive, written locally
constexpr char N = 'N';  // in sync
constexpr char D = 'D';  // download queued
constexpr char P = 'P';  // folder refresh queued
constexpr char U = 'U';  // upload queued
constexpr char S = 'S';  // suspended
constexpr char M = 'M';  // server-side move queued
constexpr char R = 'R';  // server-side delete queued
}  // namespace State

// Special values of real_file_id.
inline constexpr const char* kRealFileDeleted = "Deleted";
inline constexpr const char* kRealFileWaitCompDel = "WaitCompDel";
inline constexpr const char* kRealFileRecycled = "Recycled";

// Whether a record has, or will get, its server id (the upload worker asks
// before it sends a job that needs the id of the record or of its folder).
enum class CreationState : int {
  Unknown = -2,    // the store could not be asked
  Missing = -1,    // there is no such record
  Deleted = 0,     // removed on the drive before it had a server id; nothing will give it one
  NotQueued = 1,   // on the drive without a server id, and nothing queued that gives it one
  Queued = 2,      // no server id yet; its upload or folder creation is queued (U) or suspended (S)
  Root = 3,        // an account root without its server id: the first listing brings it
  HasServerId = 4,
};

// Transfer result codes: 200-299 success, 401 login refused, negative,
// 500-599 or above 1000 temporary failure.
inline constexpr int kResultLocalFileError = 1001;
inline constexpr int kResultAborted = 1005;
// A request that could not be sent or got no answer (connection refused, name
// not resolved, time-out, cut connection). Above 1000, so every worker treats
// it as temporary.
inline constexpr int kResultNoAnswer = 1100;

inline bool isSuccess(int code) { return code >= 200 && code <= 299; }
inline bool isTemporaryFailure(int code) {
  return code < 0 || (code >= 500 && code <= 599) || (code > 1000 && code != kResultLocalFileError &&
                                                      code != kResultAborted);
}

// Private messages of the main frame (WM_APP = 0x8000).
namespace Msg {
constexpr unsigned kWmApp = 0x8000;
constexpr unsigned kInstanceShow = 0x8003;
constexpr unsigned kInstanceOpen = 0x8004;
// A command of the main frame's menus, posted as a message (WM_COMMAND):
// wParam is the command number. Message 32781 itself is the file-history
// request of the file-manager extension, not the account-list command.
constexpr unsigned kCommand = 0x0111;
constexpr unsigned kShowAccounts = 32781;  // command "&Open account list dialog..."
// Commands of this program's own: the new-mode dialogs of a node and of a
// shared folder (the File menu, the "Add New Disk" button's menu, and the
// /thdnode and /shfolder switches without /shortcut).
constexpr unsigned kAddNodeAccount = 32895;
constexpr unsigned kAddSharedFolderAccount = 32896;
constexpr unsigned kUploadFailed = 32785;      // wParam: record id
constexpr unsigned kAccountProblem = 32868;    // lParam 0 login, 1 quota (403), 4 disk full
constexpr unsigned kTransferActivity = 32869;  // transfer activity and change tallies
}  // namespace Msg

// One row of a store query: column name -> text.
using ResultRow = std::map<std::string, std::string>;

}  // namespace tarnhold
