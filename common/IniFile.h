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
//  - a value is cut to maxChars characters (the buffer size less one);
//  - only a regular file of at most kMaxFileBytes is read: a FIFO would
//    block the program for good, a device like /dev/zero has no end, and a
//    folder is no configuration (error() says which, with the path).
//
// Layers: mergeOver() lays a second file's keys over the loaded ones (the
// per-user file over the installed one); each value remembers the file it
// came from, so that a message about it can name that file.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tarnhold {

class IniFile {
 public:
  IniFile() = default;
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // Reads the file; returns false (and holds nothing) when it cannot be read,
  // with error() saying why (path included).
  bool load(const std::string& path);
  const std::string& error() const { return error_; }
  // Lays every key of `top` over this one's (top's value wins), except the
  // keys of the sections named in `keepSections` (lower case).
  void mergeOver(const IniFile& top, const std::vector<std::string>& keepSections = {});
  // The file a key's value came from (the loaded path; empty for a text or
  // a missing key).
  std::string sourceOf(const std::string& section, const std::string& key) const;
  // The loaded file's path.
  const std::string& path() const { return path_; }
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
  // lower(section) -> lower(key) -> file, where a merge brought a value
  std::map<std::string, std::map<std::string, std::string>> sources_;
  std::string path_;
  std::string error_;
};

}  // namespace tarnhold
