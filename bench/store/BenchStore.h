#pragma once
// Helpers of the store's benchmarks: a store in a temporary folder (its own
// HOME and XDG folders), filled quickly, and timing.
#include <memory>
#include <string>

#include "bench/common/BenchCommon.h"
#include "store/CSQLiteCom.h"

namespace tarnhold::bench {

class BenchStore {
 public:
  // A fresh store below a new temporary folder, with account K.
  BenchStore();
  ~BenchStore();
  CSQLiteCom& store() { return *mStore; }
  AccountId account() const { return mAccount; }
  FileInfoId rootId();
  // Inserts `count` local records below `parent` named prefix0..N in one
  // statement (both databases).
  void fill(FileInfoId parent, int count, const std::string& prefix, bool folders = false);
  // A folder chain of `depth` below the root; returns the deepest folder.
  FileInfoId chain(int depth, const std::wstring& namePrefix, std::wstring& path);

 private:
  std::string mDir;
  std::unique_ptr<CSQLiteCom> mStore;
  AccountId mAccount = 0;
};

void printRow(const char* what, double ours, double baseline, const char* unit);
void printRatio(const char* name, double value);

}  // namespace tarnhold::bench
