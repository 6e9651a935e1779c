#pragma once
// The size texts of the storage-service windows and the transfer monitor.
#include <cstdint>
#include <string>

namespace tarnhold {

// Kilobytes rounded down; 0 shows as "1 KB" (an empty file too), 1,000 and
// above grouped in threes: "976 KB", "1,500 KB".
std::string FormatKilobytes(std::uint64_t bytes);
// "%I64d" grouped in threes: "1,500,000", "-1,024".
std::string FormatThousands(std::int64_t value);
// Bytes in the largest of K, M, G, T that keeps the number below 1,000 (two
// decimals), a grouped integer only when even T does not: "1.43 MB",
// "1.00 KB", "0.00 KB".
std::string FormatByteUnits(std::uint64_t bytes);

}  // namespace tarnhold
