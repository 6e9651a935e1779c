/*
 * Converts between the text forms that requests and answers use: percent-encoded paths and
 * queries, hex digests, escaped XML and JSON, and UTC times. Decoding a path is layered:
 * decodePath splits the raw text, percentDecode expands each piece and validName judges the
 * result, so the checks see decoded bytes. Digests, HMACs and random bytes all leave as lowercase
 * hex through toHex. Nothing keeps state between calls, and a parser that returns false may have
 * partly filled its output.
 */
#include "service/Util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <ctime>

#include "common/TextConv.h"

namespace tarnhold::service {
namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte, high half first, so byte 0xAF becomes "af" and the result has length 2n.
std::string toHex(const unsigned char* p, std::size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += k[p[i] >> 4];
    out += k[p[i] & 15];
  }
  return out;
}

std::string digestHex(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return toHex(out, len);
}
}  // namespace

// Any byte value can come out, including zero and invalid UTF-8, so callers check the result
// themselves.
bool percentDecode(const std::string& in, std::string& out, bool plusIsSpace) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie inside the string: "%41" has size 3 and yields 4 * 16 + 1 = 65, "A",
      // while "%4" fails.
      if (i + 2 >= in.size()) return false;
      int h = hexDigit(in[i + 1]), l = hexDigit(in[i + 2]);
      if (h < 0 || l < 0) return false;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

// The size limit counts bytes, not characters. Refusing "." and ".." keeps a decoded path from
// climbing, and bytes are read as unsigned so that UTF-8 bytes from 0x80 up do not look like
// control characters.
bool validName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 1024) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  return isValidUtf8(name);
}

// Splitting comes before decoding, so an encoded slash cannot create a segment: "/a%2Fb" decodes
// to a name with a slash and is refused. Empty parts are skipped, so "/a//b/" gives a and b with
// trailingSlash set, and "/" gives no segments.
bool decodePath(const std::string& raw, std::vector<std::string>& segments, bool& trailingSlash) {
  segments.clear();
  if (raw.empty() || raw[0] != '/') return false;
  trailingSlash = raw.back() == '/';
  std::size_t start = 1;
  while (start <= raw.size()) {
    std::size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    std::string part = raw.substr(start, end - start);
    if (!part.empty()) {
      std::string name;
      if (!percentDecode(part, name, false) || !validName(name)) return false;
      segments.push_back(name);
    }
    start = end + 1;
  }
  return true;
}

// Splits at "&" and at the first "=", so "a=1&a=2&b" ends with a as "2" and b empty; a later
// duplicate wins. The map is not cleared first.
bool parseQuery(const std::string& query, std::map<std::string, std::string>& out) {
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string k, v;
      // Without "=", eq is npos and the substring is the whole pair, which becomes a key with an
      // empty value.
      if (!percentDecode(pair.substr(0, eq), k, true)) return false;
      if (eq != std::string::npos && !percentDecode(pair.substr(eq + 1), v, true)) return false;
      if (!isValidUtf8(k) || !isValidUtf8(v) || k.find('\0') != std::string::npos || v.find('\0') != std::string::npos)
        return false;
      out[k] = v;
    }
    start = end + 1;
  }
  return true;
}

std::string md5Hex(const std::string& data) { return digestHex(EVP_md5(), data); }
std::string sha256Hex(const std::string& data) { return digestHex(EVP_sha256(), data); }

std::string hmacSha256Hex(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return toHex(out, len);
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  return toHex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

// Differences are gathered over the full length instead of stopping at the first, so the time does
// not show where two strings part. Only unequal lengths return early.
bool constantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// An apostrophe passes unchanged, so escaped text used in an attribute needs double quotes around
// it.
std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

namespace {
// Uses gmtime_r, which fills the caller's tm, so threads do not share a buffer. Results are in
// UTC: 0 gives "1970-01-01 00:00:00" through sqlTime.
std::string formatTime(std::int64_t seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}
}  // namespace

std::string compactTime(std::int64_t seconds) { return formatTime(seconds, "%Y%m%d%H%M%S"); }
std::string sqlTime(std::int64_t seconds) { return formatTime(seconds, "%Y-%m-%d %H:%M:%S"); }

bool parseUnsigned(const std::string& text, std::uint64_t& value) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the loop cannot
  // overflow. Leading zeros count towards the limit, and signs and spaces are refused.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

}  // namespace tarnhold::service
