/*
 * Turns byte counts and plain numbers into display texts, with one digit-grouping helper behind
 * the three formats.
 */
#include "services/Units.h"

#include <cstdio>

namespace tarnhold {
namespace {

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: "1234567" gets one at i = 1 (6
    // left) and at i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string FormatKilobytes(std::uint64_t bytes) {
  std::uint64_t kb = bytes / 1024;
  if (kb == 0) return "1 KB";
  return grouped(kb) + " KB";
}

std::string FormatThousands(std::int64_t value) {
  // Negating after the cast to unsigned keeps the smallest int64 defined, where -value would
  // overflow.
  if (value < 0) return "-" + grouped(0 - static_cast<std::uint64_t>(value));
  return grouped(static_cast<std::uint64_t>(value));
}

std::string FormatByteUnits(std::uint64_t bytes) {
  static const char kUnits[] = "KMGT";
  float x = static_cast<float>(bytes) / 1024.0f;
  int divisions = 0;
  // 1,500,000 bytes start as 1464.84 K and are divided once more, to 1.43 M.
  while (x >= 1000.0f && divisions < 3) {
    x /= 1024.0f;
    ++divisions;
  }
  std::string number;
  if (x >= 1000.0f) {
    number = grouped(static_cast<std::uint64_t>(x));
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(x));
    number = buf;
  }
  return number + " " + kUnits[divisions] + "B";
}

}  // namespace tarnhold
