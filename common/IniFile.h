#pragma once
// Read-only configuration file with the semantics of the private-profile
// functions the program was designed around:
//  - "[Section]" headers and "Key=Value" lines; sections and keys compare
//    case-insensitively; the first occurrence of a key in the first matching
//    section wins;
//  - blanks around keys and values are dropped, and one pair of matching
//    quotes around a value is removed;
//  - lines starting with ";" or "#" are comments; anything unparsable is
//    ignored, so a garbage file just yields the defaults (unparsedLines()
//    says which lines those were, so the program can tell the user);
//  - a missing file or key yields the caller's default;
//  - a value is cut to maxChars characters (the buffer size less one).
#include <map>
#include <string>
#include <vector>

namespace tarnhold {

class IniFile {
 public:
  IniFile() = default;
  // Reads the file; returns false (and holds nothing) when it cannot be read.
  bool load(const std::string& path);
  void loadFromText(const std::string& text);

  std::string getString(const std::string& section, const std::string& key, const std::string& def,
                        size_t maxChars = 65535) const;
  // Leading optional sign and decimal digits, as GetPrivateProfileInt reads
  // them; the default when the key is missing or has no digits.
  int getInt(const std::string& section, const std::string& key, int def) const;
  bool has(const std::string& section, const std::string& key) const;
  // The 1-based numbers of the lines that were neither blank, a comment, a
  // section header nor a key line inside a section.
  const std::vector<int>& unparsedLines() const { return unparsed_; }
  // The text of a line of the last loaded text (trimmed), for messages.
  std::string lineText(int number) const;

 private:
  std::vector<int> unparsed_;
  std::vector<std::string> lines_;
  // lower(section) -> lower(key) -> value
  std::map<std::string, std::map<std::string, std::string>> values_;
};

}  // namespace tarnhold
