/*
 * Converts text to and from percent-coded and Base64 form. The wide and narrow URL functions share
 * one implementation per direction and convert with toUtf8 or fromUtf8 around it. Decoding comes
 * in two strengths: UrlDecode tolerates malformed escapes, while UrlDecodeName and Base64Decode
 * report bad input by returning false. No state is kept between calls.
 */
#include "common/UrlCoding.h"

#include "common/TextConv.h"

namespace tarnhold {
namespace {

bool keptByUrlEncode(unsigned char c) {
  // The range '0' to ':' takes in the colon because it directly follows '9' in ASCII.
  return c == '.' || c == '/' || (c >= '0' && c <= ':') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int hexValue(wchar_t c) {
  if (c >= L'1' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return 0;  // "0" and anything else
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string UrlEncodeUtf8(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size() * 3);
  // Unsigned, so that bytes from 0x80 up give an index of 8 to 15 in c >> 4, not a negative one.
  for (unsigned char c : utf8) {
    if (keptByUrlEncode(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::wstring UrlEncode(const std::wstring& text) { return fromUtf8(UrlEncodeUtf8(toUtf8(text))); }

std::string UrlDecode(const std::wstring& text) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != L'\0'; ++i) {
    wchar_t c = text[i];
    // A "%" with fewer than two characters after it is kept as a literal, so "%4" stays "%4".
    if (c == L'%' && i + 2 < text.size()) {
      int b = hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]);
      // The byte is appended raw, so the escapes of one character join up: "%C3%A9" gives the two
      // bytes of one UTF-8 sequence. "%zz" counts as 0 and vanishes.
      if (b >= 0x0A) out += static_cast<char>(b);
      i += 2;
    } else if (c == L'+') {
      out += ' ';
    } else {
      out += toUtf8(std::wstring(1, c));
    }
  }
  return out;
}

std::string UrlDecodeUtf8(const std::string& text) { return UrlDecode(fromUtf8(text)); }

bool UrlDecodeName(const std::string& text, std::string& utf8) {
  utf8.clear();
  auto strictHex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      int high = i + 1 < text.size() ? strictHex(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? strictHex(text[i + 2]) : -1;
      if (high < 0 || low < 0) return false;
      c = static_cast<unsigned char>(high * 16 + low);
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    // Runs after unescaping, so a literal control character and its escaped form are both refused.
    if (c < 0x20 || c == 0x7f) return false;
    out += static_cast<char>(c);
  }
  // The raw text and the decoded bytes alike must be UTF-8; the decoded
  // form is what the raw text's ASCII escapes produced, so checking it
  // covers both.
  if (!isValidUtf8(out)) return false;
  // Assigned only on success; each earlier return leaves utf8 empty.
  utf8 = std::move(out);
  return true;
}

std::string Base64Encode(const unsigned char* data, std::size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < length; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == length) {
    // One byte left over: 0x41 becomes 0x410000, whose top two 6-bit groups are 16 and 16, giving
    // "QQ==".
    unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == length) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool Base64Decode(const std::string& text, std::string& bytes) {
  // Groups are appended as they are decoded, so after a false return bytes may hold the part
  // before the bad group.
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // "=" counts as padding only in the last two places of the final group; elsewhere value()
      // rejects it.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        // Nothing but "=" may follow a "=", so "QQ=A" fails.
        if (pad) return false;
        v[k] = value(c);
        if (v[k] < 0) return false;
      }
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    bytes += static_cast<char>((n >> 16) & 0xFF);
    // Each "=" takes one byte off the group: "QQ==" yields only 0x41.
    if (pad < 2) bytes += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) bytes += static_cast<char>(n & 0xFF);
  }
  return true;
}

}  // namespace tarnhold
