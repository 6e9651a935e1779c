/*
 * Converts text between UTF-8, UTF-16 and wide strings holding one code point per wchar_t, makes
 * outside text printable and folds case. appendUtf8 and decodeUtf8 handle one character at a time,
 * and the public functions loop over them. Those loops differ in what a failed decode means:
 * fromUtf8 puts in U+FFFD, isValidUtf8 stops, and printableText escapes the byte. The functions
 * share no mutable state.
 */
#include "common/TextConv.h"

#include <cctype>

namespace tarnhold {
namespace {

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so the replacement character is
  // written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the
    // bytes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at s[i]; advances i. Returns false on a bad sequence
// (then i has moved past one byte).
bool decodeUtf8(const std::string& s, size_t& i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra;
  char32_t min;
  if (c < 0x80) { cp = c; ++i; return true; }
  if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
  else { ++i; return false; }
  // i + extra is the index of the last byte needed, so a sequence cut off by the end of the text
  // fails before anything is read past it.
  if (i + extra >= s.size()) { ++i; return false; }
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Skipping just the lead byte lets the next one be decoded afresh: C3 41 yields one failure
    // and then "A".
    if ((cc & 0xC0) != 0x80) { ++i; return false; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The minimum rejects overlong forms: C0 AF would decode to 0x2F, below 0x80, and smuggle in a
  // second spelling of "/".
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return false; }
  i += extra + 1;
  return true;
}

}  // namespace

std::string toUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) appendUtf8(out, static_cast<char32_t>(w));
  return out;
}

std::wstring fromUtf8(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    if (decodeUtf8(utf8, i, cp)) out += static_cast<wchar_t>(cp);
    else out += static_cast<wchar_t>(0xFFFD);
  }
  return out;
}

bool isValidUtf8(const std::string& utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    if (!decodeUtf8(utf8, i, cp)) return false;
  }
  return true;
}

std::string printableText(const std::string& text, std::size_t maxBytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto escape = [&](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  size_t i = 0;
  while (i < text.size()) {
    // Tested only between characters, so one that starts before the limit is printed whole. The
    // limit counts input bytes; escapes can make the output longer. With maxBytes 4, "abcdef"
    // becomes "abcd... (6 bytes)".
    if (i >= maxBytes) {
      out += "... (" + std::to_string(text.size()) + " bytes)";
      break;
    }
    size_t start = i;
    char32_t cp;
    if (!decodeUtf8(text, i, cp)) {
      escape(static_cast<unsigned char>(text[start]));
      i = start + 1;
    } else if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
      // A C1 control takes two bytes, and both are escaped: U+0085 becomes "\xC2\x85".
      for (size_t k = start; k < i; ++k) escape(static_cast<unsigned char>(text[k]));
    } else if (cp == '\\') {
      // Doubled so that a literal "\x41" in the text cannot be mistaken for an escape written
      // here.
      out += "\\\\";
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

std::size_t utf16Length(const std::wstring& wide) {
  std::size_t n = 0;
  for (wchar_t w : wide) n += static_cast<char32_t>(w) >= 0x10000 ? 2 : 1;
  return n;
}

std::wstring truncateUtf16(const std::wstring& wide, std::size_t maxUnits) {
  std::size_t n = 0, i = 0;
  for (; i < wide.size(); ++i) {
    std::size_t units = static_cast<char32_t>(wide[i]) >= 0x10000 ? 2 : 1;
    // Stops before a character whose two units do not both fit, so the result may be one unit
    // short of maxUnits.
    if (n + units > maxUnits) break;
    n += units;
  }
  return wide.substr(0, i);
}

std::u16string toUtf16(const std::wstring& wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    char32_t cp = static_cast<char32_t>(w);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // The remaining 20 bits split into two tens: U+1F600 leaves 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      // A lone surrogate in the wide text passes through unchanged here, unlike in toUtf8.
      out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

std::wstring fromUtf16(const std::u16string& units) {
  std::wstring out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      out += static_cast<wchar_t>(cp);
      // Steps over the low surrogate already used; otherwise it would be read again as a lone one
      // and add a U+FFFD.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += static_cast<wchar_t>(0xFFFD);
    } else {
      out += static_cast<wchar_t>(u);
    }
  }
  return out;
}

std::string asciiLower(std::string text) {
  // tolower is undefined for negative values other than EOF, so bytes from 0x80 up must go through
  // unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool iequalsAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace tarnhold
