/*
 * Keeps one store with a single account in a scratch home and serves it as drive K, mounted anew
 * for each tuning.
 */
#include "BenchDrive.h"

#include <cstdio>
#include <filesystem>

#include "drive/CSLDokanCom.h"

namespace tarnhold::bench {

BenchDrive::BenchDrive() {
  mDir = makeScratchHome("bench-drive");
  mStore = std::make_unique<CSQLiteCom>(mDir + "/appdata");
  if (mStore->openDB(false) != 0) std::fprintf(stderr, "openDB failed\n");
  AccountId id = 0;
  if (mStore->addAccount("bench", "pw", 3, "oem", "", "", L"Bench", 9, L'K', id) != 0)
    std::fprintf(stderr, "addAccount failed\n");
}

BenchDrive::~BenchDrive() {
  // The drive works on the store, so it stops before the database closes and the folder holding
  // its mount point goes.
  unmount();
  mStore->waitClearDustRecord();
  mStore->closeDB();
  std::filesystem::remove_all(mDir);
}

bool BenchDrive::mount(const Tuning& tuning) {
  // Ends a mount still running, so callers may go straight to the next tuning.
  unmount();
  bool ok = mDrive.start(L'K', *mStore, mDir + "/mnt", 30, [&](CSLDokanCom& dokan) {
    dokan.setTuning(tuning.keepPageCache, tuning.readdirPlus, tuning.maxRequestKiB);
  });
  if (!ok) std::fprintf(stderr, "mount failed: %s\n", mDrive.error().c_str());
  return ok;
}

void BenchDrive::unmount() { mDrive.stop(); }

}  // namespace tarnhold::bench
