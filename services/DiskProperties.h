#pragma once
// How the storage of one drive is used: current files, older versions, the
// recycle bin, free space and capacity, and each one's share of the
// capacity for the pie chart.
#include <cstdint>
#include <string>

namespace tarnhold {

class CSQLiteCom;

struct DiskFigures {
  char driveLetter = 0;
  std::string accountName;
  std::uint64_t real = 0, deleted = 0, full = 0;
  std::uint64_t history = 0, free = 0, capacity = 0;
  float realShare = 0, historyShare = 0, deletedShare = 0;  // percent of the capacity
  bool storeRead = false;  // the account and its quota were found
  int detailsRead = 0;     // "getstdetail" answers read, in the order real, deleted, full
};

// The service's three figures, then the derived ones. capacity 0 in the
// store means no limit (2^64 - 1).
void computeDiskFigures(DiskFigures& f, std::uint64_t storedFree);

// Reads everything for the drive letter (store, then three "getstdetail"
// calls; the first failure leaves the rest at 0). Blocks on the network.
DiskFigures readDiskFigures(CSQLiteCom& store, char driveLetter);

// The pie's slices: the cumulative end (percent) of each of real, history
// and deleted, and whether that slice is drawn; the free slice runs from the
// last end back to the start.
struct PieSlices {
  float end[3] = {0, 0, 0};
  bool drawn[3] = {false, false, false};
};
PieSlices pieSlices(float realShare, float historyShare, float deletedShare);

}  // namespace tarnhold
