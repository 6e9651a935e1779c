/*
 * Parses configuration text into a map of sections and keys and answers lookups from it. load
 * reads the whole file and hands it to loadFromText, which also keeps the trimmed lines and the
 * numbers of those it could not use. Each load replaces everything held. Lookups lower-case their
 * arguments because the parser stored the names that way.
 */
#include "common/IniFile.h"

#include <fstream>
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
  // Cleared before the open, so a failed load leaves nothing from an earlier file.
  values_.clear();
  unparsed_.clear();
  lines_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  loadFromText(ss.str());
  return true;
}

void IniFile::loadFromText(const std::string& raw) {
  values_.clear();
  unparsed_.clear();
  lines_.clear();
  std::string text = raw;
  // A UTF-8 byte order mark would otherwise stick to the first line and hide the bracket of a
  // section header there.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::istringstream in(text);
  std::string line, section;
  bool inSection = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    lines_.push_back(t);
    int number = static_cast<int>(lines_.size());
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      if (close == std::string::npos) {
        // The section before stays current, so keys below a header without its closing bracket are
        // stored there.
        unparsed_.push_back(number);
        continue;
      }
      section = asciiLower(trim(t.substr(1, close - 1)));
      inSection = true;
      continue;
    }
    size_t eq = t.find('=');
    std::string key = eq == std::string::npos ? "" : asciiLower(trim(t.substr(0, eq)));
    if (!inSection || key.empty()) {
      unparsed_.push_back(number);
      continue;
    }
    std::string value = trim(t.substr(eq + 1));
    // Runs after trimming, so blanks inside the quotes survive; the size test leaves a lone quote
    // character as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A repeated section header reaches the same map, so its new keys are added to the earlier
    // ones.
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
  // maxChars counts code points rather than bytes, and the caller's default is cut by it too.
  std::wstring w = fromUtf8(value);
  if (w.size() > maxChars) return toUtf8(w.substr(0, maxChars));
  return value;
}

int IniFile::getInt(const std::string& section, const std::string& key, int def) const {
  if (!has(section, key)) return def;
  std::string v = getString(section, key, "");
  size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  if (i >= v.size() || v[i] < '0' || v[i] > '9') return def;
  // Digits stop being read once n reaches 10000000000, so n stays below ten times that and cannot
  // overflow long long.
  long long n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9' && n < 10000000000LL) n = n * 10 + (v[i++] - '0');
  return static_cast<int>(neg ? -n : n);
}

}  // namespace tarnhold
