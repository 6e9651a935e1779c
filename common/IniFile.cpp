/*
 * Parses INI text into nested maps keyed by lower-cased section and key, then answers lookups from
 * them. A disk load checks and reads the whole file before handing its text to the parser, which
 * also keeps each trimmed line and the numbers of those it could not use. Lookups fold their
 * arguments the same way, so case does not matter. A merge copies another object's values in and
 * records their source files beside them.
 */
#include "common/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "common/TextConv.h"

namespace tarnhold {
namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool IniFile::load(const std::string& path) {
  // Old contents go before the file is opened, so a failed load leaves no stale values. The path
  // is kept even then.
  values_.clear();
  sources_.clear();
  unparsed_.clear();
  lines_.clear();
  path_ = path;
  error_.clear();
  auto fail = [&](const std::string& why) {
    error_ = path + ": " + why;
    return false;
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st;
  // The check uses the open descriptor, so the file examined is the one read below even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    return fail(folder ? "is a folder, not a file" : "is not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return fail("is larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  std::string text;
  char block[16384];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(std::strerror(e));
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
    if (text.size() > kMaxFileBytes) {  // it grew while it was read
      ::close(fd);
      return fail("is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    }
  }
  ::close(fd);
  loadFromText(text);
  // Set again because loadFromText clears the path.
  path_ = path;
  return true;
}

void IniFile::mergeOver(const IniFile& top, const std::vector<std::string>& keepSections) {
  for (const auto& [section, keys] : top.values_) {
    bool keep = false;
    // An exact comparison against the lower-case map key: "Proxy" in the list would not match
    // section "proxy".
    for (const auto& k : keepSections) keep = keep || k == section;
    if (keep) continue;
    for (const auto& [key, value] : keys) {
      values_[section][key] = value;
      // sourceOf falls back to top's own path, so a value that top itself gained from a merge
      // keeps its first file.
      sources_[section][key] = top.sourceOf(section, key);
    }
  }
}

std::string IniFile::sourceOf(const std::string& section, const std::string& key) const {
  auto s = values_.find(asciiLower(section));
  if (s == values_.end() || !s->second.count(asciiLower(key))) return "";
  auto src = sources_.find(asciiLower(section));
  if (src != sources_.end()) {
    auto k = src->second.find(asciiLower(key));
    if (k != src->second.end()) return k->second;
  }
  return path_;
}

void IniFile::loadFromText(const std::string& raw) {
  values_.clear();
  sources_.clear();
  path_.clear();
  unparsed_.clear();
  lines_.clear();
  std::string text = raw;
  // A UTF-8 byte-order mark left in place would hide the "[" of a header on the first line.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::istringstream in(text);
  std::string line, section;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    // Stored before any line is skipped, so that the count equals the line number.
    lines_.push_back(t);
    int number = static_cast<int>(lines_.size());
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      if (close == std::string::npos) {
        unparsed_.push_back(number);
        continue;
      }
      section = asciiLower(trim(t.substr(1, close - 1)));
      inSection = true;
      continue;
    }
    size_t eq = t.find('=');
    // A line without "=" gets an empty key and is rejected below, so eq is a real position when
    // the value is cut out.
    std::string key = eq == std::string::npos ? "" : asciiLower(trim(t.substr(0, eq)));
    if (!inSection || key.empty()) {
      unparsed_.push_back(number);
      continue;
    }
    std::string value = trim(t.substr(eq + 1));
    // Blanks were trimmed before this, so those inside the quotes survive: " a " in quotes keeps
    // both. A lone quote character stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    auto& keys = values_[section];
    keys.emplace(key, value);  // first occurrence wins
  }
}

std::string IniFile::lineText(int number) const {
  if (number < 1 || static_cast<size_t>(number) > lines_.size()) return "";
  return lines_[static_cast<size_t>(number) - 1];
}

bool IniFile::has(const std::string& section, const std::string& key) const {
  auto s = values_.find(asciiLower(section));
  return s != values_.end() && s->second.count(asciiLower(key)) != 0;
}

std::string IniFile::getString(const std::string& section, const std::string& key, const std::string& def,
                               size_t maxChars) const {
  std::string value = def;
  auto s = values_.find(asciiLower(section));
  if (s != values_.end()) {
    auto k = s->second.find(asciiLower(key));
    if (k != s->second.end()) value = k->second;
  }
  // The limit counts wide characters, not bytes, and applies to the default too. A value that fits
  // is returned with its bytes untouched.
  std::wstring w = fromUtf8(value);
  if (w.size() > maxChars) return toUtf8(w.substr(0, maxChars));
  return value;
}

int IniFile::getInt(const std::string& section, const std::string& key, int def) const {
  if (!has(section, key)) return def;
  std::string v = getString(section, key, "");
  size_t i = 0;
  bool neg = false;
  // Steps past the sign: "-12px" gives -12, while "-" or "px" gives the default.
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  if (i >= v.size() || v[i] < '0' || v[i] > '9') return def;
  // The bound in the loop keeps n below 100000000000, so a long run of digits cannot overflow long
  // long.
  long long n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 10000000000LL) n = n * 10 + (v[i++] - '0');
  return static_cast<int>(neg ? -n : n);
}

}  // namespace tarnhold
