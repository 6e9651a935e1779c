#pragma once
// CPinKeeper: brings the content of pinned trees here and keeps it here.
//
// A pass drops the pins whose record was deleted, then queues downloads for
// the files below pinned trees whose content is not here (never fetched,
// dropped from the cache, or changed on the service), as a read of each
// would. Files that appear later (listings, change notifications) are
// found by the next pass. Only a few downloads are queued at a time, so a
// program's own read is not queued behind a whole pinned tree.
//
// The cache eviction's thread runs the passes (CCacheEviction), off the
// drive's callback path; the eviction never drops a file below a pinned
// tree.
#include <cstddef>

namespace tarnhold {

class CSQLiteCom;

struct PinPassResult {
  int pins = 0;         // pinned trees left
  int dropped = 0;      // pins removed because their record was deleted
  int queued = 0;       // downloads queued by this pass
  int downloading = 0;  // downloads of pinned files already queued or running
  bool failed = false;  // the store could not be read
  bool busy() const { return queued > 0 || downloading > 0; }
};

class CPinKeeper {
 public:
  // At most this many downloads of pinned files wait at a time.
  static constexpr std::size_t kDownloadsAtATime = 16;

  explicit CPinKeeper(CSQLiteCom& store) : mStore(store) {}
  PinPassResult runPass();

 private:
  CSQLiteCom& mStore;
};

}  // namespace tarnhold
