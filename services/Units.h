#pragma once
// The size texts of the storage-service windows and the transfer monitor.
#include <cstdint>
#include <string>

// FormatKilobytes (kilobytes rounded down, 0 as "1 KB", grouped in threes)
// is shared with the transfer monitor.
#include "common/SizeText.h"

namespace tarnhold {

// "%I64d" grouped in threes: "1,500,000", "-1,024".
std::string FormatThousands(std::int64_t value);
// Bytes in the largest of K, M, G, T that keeps the number below 1,000 (two
// decimals), a grouped integer only when even T does not: "1.43 MB",
// "1.00 KB", "0.00 KB".
std::string FormatByteUnits(std::uint64_t bytes);

}  // namespace tarnhold
