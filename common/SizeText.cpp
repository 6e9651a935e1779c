/*
 * Turns a byte count into kilobyte text with grouped digits.
 */
#include "common/SizeText.h"

namespace tarnhold {

std::string FormatKilobytes(std::uint64_t bytes) {
  std::uint64_t kb = bytes / 1024;
  if (kb == 0) return "1 KB";
  std::string digits = std::to_string(kb);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234 has three left at i = 1,
    // giving 1,234.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped + " KB";
}

}  // namespace tarnhold
