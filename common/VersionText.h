#pragma once
// The comparison of version texts shared by the self-update and the setup
// helper: character by character by code value (case-sensitive), the first
// difference deciding; a text that is the beginning of the other is lower.
// "1.0.9" is therefore higher than "1.0.10": versions are meant to keep the
// width of each number.
#include <string>

namespace tarnhold {

// Negative when a is lower than b, 0 when equal, positive when higher.
inline int compareVersionText(const std::string& a, const std::string& b) {
  // UTF-8 byte order is code point order, so bytes compared unsigned give the
  // same answer as the characters.
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace tarnhold
