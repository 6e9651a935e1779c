#pragma once
// A drive mounted for a benchmark: a store in a temporary folder with one
// storage account on K, served through the real callbacks.
#include <memory>
#include <string>

#include "bench/common/BenchCommon.h"
#include "drive/testing/DriveHarness.h"
#include "store/CSQLiteCom.h"

namespace tarnhold::bench {

struct Tuning {
  const char* name;
  bool keepPageCache;
  bool readdirPlus;
  unsigned maxRequestKiB;
};

class BenchDrive {
 public:
  BenchDrive();
  ~BenchDrive();
  bool mount(const Tuning& tuning);
  void unmount();
  const std::string& dir() const { return mDir; }
  std::string mountPoint() const { return mDrive.mountPoint(); }
  CSQLiteCom& store() { return *mStore; }

 private:
  std::string mDir;
  std::unique_ptr<CSQLiteCom> mStore;
  DriveHarness mDrive;
};

}  // namespace tarnhold::bench
