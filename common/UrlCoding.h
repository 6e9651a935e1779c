#pragma once
// Percent coding and Base64 as the service's URLs and headers use them.
#include <cstddef>
#include <string>

namespace tarnhold {

// UTF-8 of the text; ".", "/", "0"-":" (digits and colon) and ASCII letters
// are kept, every other byte becomes "%XX" with upper-case hex digits.
std::wstring UrlEncode(const std::wstring& text);
// Narrow form of the same, for callers that already hold UTF-8.
std::string UrlEncodeUtf8(const std::string& utf8);

// "%" and two characters give one byte (a character that is not a hex digit
// counts as 0); a produced byte below 0x0A is dropped; "+" becomes a space;
// other characters become their UTF-8 form. Stops at a NUL. The result is a
// byte string the caller interprets as UTF-8.
std::string UrlDecode(const std::wstring& text);
std::string UrlDecodeUtf8(const std::string& text);

// The decoding of a name or href from the network, which must not change
// what it names: false (and utf8 empty) when the text is not UTF-8, holds a
// control character, an escape that is not "%" and two hex digits, or
// decodes to control bytes (0x00-0x1F, 0x7F) or to bytes that are not
// UTF-8. Otherwise as UrlDecodeUtf8: "%XX" gives its byte, "+" a space.
bool UrlDecodeName(const std::string& text, std::string& utf8);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const unsigned char* data, std::size_t length);
inline std::string Base64Encode(const std::string& bytes) {
  return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// Strict decoding; returns false on any character outside the alphabet or a
// wrong length.
bool Base64Decode(const std::string& text, std::string& bytes);

}  // namespace tarnhold
