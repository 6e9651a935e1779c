// Path resolution and folder listing as the store grows.
//  - getFileID of a path of depth 8 in a store of 200,000 records against the
//    same path in a store of 1,000 records;
//  - findFiles of a folder of 10,000 children, per child, against a folder of
//    100 children.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/store/BenchStore.h"

using namespace tarnhold;
using namespace tarnhold::bench;

namespace {

// A store of `total` records: a chain of 8 folders ending in a file, the
// rest spread as siblings over the chain's folders.
double resolveSeconds(int total) {
  BenchStore b;
  std::wstring path;
  FileInfoId deepest = b.chain(7, L"level", path);
  path += L"\\target.txt";
  FileInfoId id = 0;
  b.store().createNewFile(L'K', path, false, id);
  int rest = total - 8;
  // Spread the rest over the root and the seven folders of the chain.
  std::vector<FileInfoId> folders{b.rootId()};
  std::wstring p;
  for (int i = 0; i < 7; ++i) {
    p += L"\\level" + std::to_wstring(i);
    bool dir = false;
    FileInfoId f = 0;
    b.store().getFileID(L'K', p, f, dir);
    folders.push_back(f);
  }
  for (size_t i = 0; i < folders.size(); ++i)
    b.fill(folders[i], rest / static_cast<int>(folders.size()), "sibling-" + std::to_string(i) + "-");
  (void)deepest;
  return bestSecondsPerCall(5, 2000, [&] {
    FileInfoId found = 0;
    bool dir = false;
    if (b.store().getFileID(L'K', path, found, dir) != 0) std::abort();
  });
}

double listSecondsPerChild(int children) {
  BenchStore b;
  FileInfoId folder = 0;
  b.store().createNewFile(L'K', L"\\big", true, folder);
  b.fill(folder, children, "child-");
  int calls = children >= 10000 ? 20 : 2000;
  double perCall = bestSecondsPerCall(5, calls, [&] {
    std::vector<StoreFindEntry> entries;
    b.store().findFiles(L'K', L"\\big", entries);
    if (entries.size() != static_cast<size_t>(children)) std::abort();
  });
  return perCall / children;
}

}  // namespace

int main() {
  double big = resolveSeconds(200000);
  double small = resolveSeconds(1000);
  double list10k = listSecondsPerChild(10000);
  double list100 = listSecondsPerChild(100);
  std::printf("%-52s %12s %12s\n", "store resolution and listing", "ours", "baseline");
  printRow("getFileID depth 8: 200k records vs 1k records", big * 1e6, small * 1e6, "us/call");
  printRow("findFiles per child: 10k children vs 100 children", list10k * 1e6, list100 * 1e6, "us/child");
  printRatio("store.getFileID.200k_vs_1k.time", big / small);
  printRatio("store.findFiles.10k_vs_100.per_child.time", list10k / list100);
  return 0;
}
