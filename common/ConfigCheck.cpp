/*
 * Loads an INI file into the caller's IniFile and gathers readable problem texts about it. A
 * failed load ends the check and is fatal only when the user named the file. After a successful
 * load, ignored lines and absent address keys are added as problems without setting fatal.
 */
#include "common/ConfigCheck.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tarnhold {
namespace {

// The keys without which the client talks to the built-in public hosts:
// a file that lacks one is almost always a file edited by hand.
struct Key {
  const char* section;
  const char* key;
};
constexpr Key kAddressKeys[] = {
    {"ServerInfo", "StorageWebdavHost"}, {"ServerInfo", "NotifyUrl"},     {"ServerInfo", "NodeWebdavUrl"},
    {"ServerInfo", "SharedFolderWebdavUrl"}, {"ServiceInfo", "NodeLookupUrl"},
};

constexpr size_t kMaxLineReports = 5;
constexpr size_t kExcerptChars = 60;

}  // namespace

ConfigFileCheck loadAndCheckConfig(const std::string& path, bool namedByUser, IniFile& ini) {
  ConfigFileCheck c;
  // Cleared so that an errno left by an earlier call is not given as the reason; if it is still 0
  // after a failed load, a general text is used.
  errno = 0;
  c.loaded = ini.load(path);
  if (!c.loaded) {
    std::string why = errno != 0 ? std::strerror(errno) : "it cannot be read";
    if (namedByUser) {
      c.fatal = true;
      c.problems.push_back("The configuration file " + path + " named by TARNHOLD_INI cannot be read: " + why + ".");
    } else {
      c.problems.push_back("The configuration file " + path + " cannot be read (" + why +
                           "); the built-in settings apply.");
    }
    return c;
  }
  const auto& bad = ini.unparsedLines();
  // Eight bad lines give five reports here, then one closing problem saying 3 more are ignored.
  for (size_t i = 0; i < bad.size() && i < kMaxLineReports; ++i) {
    std::string text = ini.lineText(bad[i]);
    if (text.size() > kExcerptChars) text = text.substr(0, kExcerptChars) + "...";
    c.problems.push_back(path + " line " + std::to_string(bad[i]) + " is not a [Section] or Key=Value line inside a " +
                         "section and is ignored: \"" + text + "\".");
  }
  if (bad.size() > kMaxLineReports)
    c.problems.push_back(path + ": " + std::to_string(bad.size() - kMaxLineReports) + " more lines are ignored.");
  std::string missing;
  for (const Key& k : kAddressKeys) {
    if (ini.has(k.section, k.key)) continue;
    // The absent keys are joined with commas into one problem, not one each.
    if (!missing.empty()) missing += ", ";
    missing += std::string("[") + k.section + "] " + k.key;
  }
  if (!missing.empty())
    c.problems.push_back(path + " has no " + missing + "; the built-in address applies to each.");
  return c;
}

}  // namespace tarnhold
