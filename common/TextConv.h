#pragma once
// Text conversions. Inside the program "wide" text is std::wstring (UTF-32 on
// Linux); where the system's rules count UTF-16 units (length limits, cut
// positions) use utf16Length / truncateUtf16. Invalid UTF-8 becomes U+FFFD.
#include <cstddef>
#include <string>

namespace tarnhold {

std::string toUtf8(const std::wstring& wide);
std::wstring fromUtf8(const std::string& utf8);
bool isValidUtf8(const std::string& utf8);

// Number of UTF-16 code units the text takes.
std::size_t utf16Length(const std::wstring& wide);
// The longest prefix that fits in maxUnits UTF-16 units (never splits a pair).
std::wstring truncateUtf16(const std::wstring& wide, std::size_t maxUnits);

std::u16string toUtf16(const std::wstring& wide);
std::wstring fromUtf16(const std::u16string& units);

// ASCII-only case folding, as used for names compared case-insensitively by
// the store (SQLite's lower()).
std::string asciiLower(std::string text);
bool iequalsAscii(const std::string& a, const std::string& b);

}  // namespace tarnhold
