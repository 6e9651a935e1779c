#pragma once
// Small helpers of the service: strict percent-decoding of paths and
// queries, hashing, escaping.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnhold::service {

// Splits a raw request path into decoded segments. Refuses (false) a bad
// percent sequence, invalid UTF-8, NUL or other control characters, an
// encoded "/", and the segments "." and "..". Empty segments (doubled
// slashes) are skipped. trailingSlash tells whether the path ends in "/".
bool decodePath(const std::string& raw, std::vector<std::string>& segments, bool& trailingSlash);
// Strict decoding of one percent-encoded text ("+" kept unless plusIsSpace).
bool percentDecode(const std::string& in, std::string& out, bool plusIsSpace);
// Query or form parameters; false on malformed coding. Later duplicates win.
bool parseQuery(const std::string& query, std::map<std::string, std::string>& out);

bool validName(const std::string& name);

std::string md5Hex(const std::string& data);
std::string sha256Hex(const std::string& data);
std::string hmacSha256Hex(const std::string& key, const std::string& data);
std::string randomHex(std::size_t bytes);
bool constantTimeEquals(const std::string& a, const std::string& b);

std::string xmlEscape(const std::string& text);
std::string jsonQuote(const std::string& text);

// "%Y%m%d%H%M%S" and "%Y-%m-%d %H:%M:%S" of a UTC time.
std::string compactTime(std::int64_t seconds);
std::string sqlTime(std::int64_t seconds);

// Parses a decimal unsigned number filling the whole text; false otherwise.
bool parseUnsigned(const std::string& text, std::uint64_t& value);

}  // namespace tarnhold::service
