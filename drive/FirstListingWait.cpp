/*
 * Holds a drive request back while the store still awaits the first listing of the folder
 * concerned. The parent variant turns a path into its folder's id and passes it to
 * waitForFirstListing(), which sleeps in short slices and checks reachability, interruption and
 * the deadline between them. Only an interruption gives an error; in the other cases the caller
 * gets 0 and goes on with what the store holds.
 */
#include "drive/FirstListingWait.h"

#include "common/Log.h"
#include "platform/fsdrive/FsDrive.h"
#include "store/AccountHealth.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {
// How often a waiting request looks at the interrupt and the service's
// reachability (the listing itself wakes it at once).
constexpr auto kSlice = std::chrono::milliseconds(100);
}  // namespace

int waitForFirstListing(CSQLiteCom& store, FileInfoId folder, std::chrono::milliseconds limit) {
  static const char* kFn = "CSLDokanCom::waitForFirstListing";
  if (folder <= 0 || !store.awaitingFirstListing(folder)) return 0;
  const AccountId account = store.getAccountInfoIdOfFile(folder);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + limit;
  writeLog(LOG_DRIVE, kFn, "fileInfoId = [%lld]: waiting for its first listing.", static_cast<long long>(folder));
  // The listing is checked before the deadline in each round, so one that arrives during the last
  // slice still counts as listed.
  while (store.awaitingFirstListing(folder)) {
    if (account > 0 && AccountHealth::instance().reachable(account) == false) {
      writeLog(LOG_DRIVE, kFn, "fileInfoId = [%lld]: the server is not reachable, the store answers.",
               static_cast<long long>(folder));
      return 0;
    }
    if (fsdrive::requestInterrupted()) return -fsdrive::kErrorOperationAborted;
    const auto now = Clock::now();
    if (now >= deadline) {
      writeLog(LOG_DRIVE, kFn, "fileInfoId = [%lld]: no listing within %lld ms, the store answers.",
               static_cast<long long>(folder), static_cast<long long>(limit.count()));
      return 0;
    }
    // Sleeps to the end of the slice or to the deadline, whichever comes first: a limit of 250 ms
    // gives waits of about 100, 100 and 50 ms.
    store.waitFirstListing(folder, std::min(deadline, now + kSlice));
  }
  writeLog(LOG_DRIVE, kFn, "fileInfoId = [%lld]: listed after %lld ms.", static_cast<long long>(folder),
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
  return 0;
}

int waitForFirstListingOfParent(CSQLiteCom& store, wchar_t driveLetter, const std::wstring& path,
                                std::chrono::milliseconds limit) {
  // Spares the path look-up below when no folder at all is awaiting a listing.
  if (!store.awaitingAnyFirstListing()) return 0;
  std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || path == L"\\") return 0;
  // "\a\b.txt" gives "\a"; for "\a" the only backslash is at 0, and the parent is the root "\"
  // instead of an empty string.
  std::wstring parent = cut == 0 ? std::wstring(L"\\") : path.substr(0, cut);
  FileInfoId folder = 0;
  bool isDirectory = false;
  // A parent that the store does not know, or that is no folder, has no listing to wait for.
  if (store.getFileID(driveLetter, parent, folder, isDirectory) != 0 || !isDirectory) return 0;
  return waitForFirstListing(store, folder, limit);
}

}  // namespace tarnhold
