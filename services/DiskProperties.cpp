/*
 * Gathers the storage figures of a drive from the store and the service, derives history, free
 * space and percentages from them, and turns the percentages into pie slices. Figures that could
 * not be read stay 0, so the result can be shown even after a failure.
 */
#include "services/DiskProperties.h"

#include <cstdlib>
#include <limits>

#include "services/AccountContext.h"
#include "store/CSQLiteCom.h"
#include "sync/CWebDAVCom.h"
#include "transport/StorageApi.h"

namespace tarnhold {

void computeDiskFigures(DiskFigures& f, std::uint64_t storedFree) {
  f.free = storedFree;
  // With full 100, real 80 and deleted 30 the excess is 10: a stored free space of 50 becomes 40,
  // and one of 5 becomes 0. The values are unsigned, so a plain subtraction would wrap around.
  if (f.real + f.deleted > f.full) {
    // More in use than the total: no history, and the excess is not free.
    std::uint64_t excess = f.real + f.deleted - f.full;
    f.history = 0;
    f.free = f.free > excess ? f.free - excess : 0;
  } else {
    f.history = f.full - f.real - f.deleted;
  }
  auto share = [&](std::uint64_t v) {
    return f.capacity ? static_cast<float>(static_cast<double>(v) * 100.0 / static_cast<double>(f.capacity)) : 0.0f;
  };
  f.realShare = share(f.real);
  f.historyShare = share(f.history);
  f.deletedShare = share(f.deleted);
}

DiskFigures readDiskFigures(CSQLiteCom& store, char driveLetter) {
  DiskFigures f;
  f.driveLetter = driveLetter;
  ResultRows rows;
  std::uint64_t storedFree = 0;
  if (store.getAccountByDriveLetter(static_cast<wchar_t>(driveLetter), rows) && !rows.empty()) {
    f.accountName = rowText(rows.front(), "account_name");
    f.storeRead = store.getDiskFreeSpace(static_cast<wchar_t>(driveLetter), &storedFree, &f.capacity, nullptr);
    AccountContext c;
    if (c.fill(store, rows.front())) {
      // Both arrays run in the same order, so detailsRead 1 means that only the real figure was
      // read.
      std::uint64_t* targets[] = {&f.real, &f.deleted, &f.full};
      const char* details[] = {"real", "deleted", "full"};
      for (int i = 0; i < 3; ++i) {
        FileControllerResult result;
        if (!postFileController(*c.transfer, c.serverRoot, fc::kGetStDetail,
                                storageDetailParameter(f.accountName, details[i]), false, &result) ||
            !readDecimal(result.root, "size", *targets[i]))
          break;
        ++f.detailsRead;
      }
    }
  }
  // Without a quota the capacity counts as unlimited, which keeps the shares close to 0.
  if (!f.storeRead) f.capacity = std::numeric_limits<std::uint64_t>::max();
  computeDiskFigures(f, storedFree);
  return f;
}

PieSlices pieSlices(float realShare, float historyShare, float deletedShare) {
  PieSlices p;
  const float shares[3] = {realShare, historyShare, deletedShare};
  float cumulative = 0;
  for (int i = 0; i < 3; ++i) {
    // Shares of 0.2, 0 and 99.8 end at 0.5, 0.5 and 99.5.
    float s = shares[i];
    // A share too small to see is still drawn half a percent wide.
    if (s > 0 && s < 0.5f) s = 0.5f;
    cumulative += s;
    // The free slice keeps at least half a percent; no slice runs backwards.
    if (cumulative > 99.5f) cumulative = 99.5f;
    p.end[i] = cumulative;
    // A tiny share has been widened by now, so only a share of zero or less is left undrawn.
    p.drawn[i] = s >= 0.1f;
  }
  return p;
}

}  // namespace tarnhold
