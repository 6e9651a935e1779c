/*
 * Runs one pass over the pinned trees, working through the store for every read and change. Pins
 * of deleted records go first, so the count and the search for files see only the pins left. A
 * failed read ends the pass with failed set; having no pins ends it before the search.
 */
#include "store/PinKeeper.h"

#include <cstdlib>
#include <vector>

#include "common/Log.h"
#include "common/TextConv.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {

PinPassResult CPinKeeper::runPass() {
  static const char* kFn = "CPinKeeper::runPass";
  PinPassResult result;
  std::vector<std::wstring> gone;
  result.dropped = mStore.dropVanishedPins(&gone);
  for (const std::wstring& path : gone)
    writeLog(LOG_CACHE_FILE, kFn, "%s was deleted: it is no longer kept offline.",
             path.empty() ? "a pinned item" : toUtf8(path).c_str());
  std::vector<FileInfoId> wanted;
  ResultRows any;
  if (mStore.execQuery("SELECT COUNT(*) AS pins FROM pinned_tree;", {}, &any) != 0 || any.empty()) {
    result.failed = true;
    return result;
  }
  result.pins = std::atoi(any.front()["pins"].c_str());
  if (result.pins == 0) return result;
  if (!mStore.getPinnedFilesToFetch(wanted, result.downloading, kDownloadsAtATime)) {
    result.failed = true;
    return result;
  }
  // Both sides are unsigned, so a count at or above the limit must give 0 instead of wrapping: 5
  // downloading leaves room for 11, 20 leaves none.
  std::size_t room = kDownloadsAtATime > static_cast<std::size_t>(result.downloading)
                         ? kDownloadsAtATime - static_cast<std::size_t>(result.downloading)
                         : 0;
  for (FileInfoId id : wanted) {
    // Only ids that were really queued use up room, so a refused one leaves its place to the next.
    if (static_cast<std::size_t>(result.queued) >= room) break;
    if (mStore.queuePinnedDownload(id)) ++result.queued;
  }
  if (result.queued)
    writeLog(LOG_CACHE_FILE, kFn, "queued %d downloads of pinned files (%d already on their way).", result.queued,
             result.downloading);
  return result;
}

}  // namespace tarnhold
