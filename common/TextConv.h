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

// Text from outside (a server's answer, a name) made safe to print on a
// terminal or in a log line: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 become "\xNN", a backslash becomes "\\". A text
// longer than maxBytes is cut at a character and ends in
// "... (N bytes)".
std::string printableText(const std::string& text, std::size_t maxBytes = static_cast<std::size_t>(-1));
// The bounded form for log lines of answers (512 bytes).
inline std::string printableExcerpt(const std::string& text) { return printableText(text, 512); }

// ASCII-only case folding, as used for names compared case-insensitively by
// the store (SQLite's lower()).
std::string asciiLower(std::string text);
bool iequalsAscii(const std::string& a, const std::string& b);

}  // namespace tarnhold
