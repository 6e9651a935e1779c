#pragma once
// FormatKilobytes: the size text of the history lists and the transfer
// monitor. Kilobytes = bytes / 1024 rounded down; 0 shows "1 KB" (an empty
// file too); from 1,000 on grouped in threes with ",": "1,234 KB".
#include <cstdint>
#include <string>

namespace tarnhold {

std::string FormatKilobytes(std::uint64_t bytes);

}  // namespace tarnhold
