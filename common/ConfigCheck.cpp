/*
 * Loads the installed and the user's configuration into one IniFile and gathers sentences about
 * what is wrong in them. loadAndCheckConfig looks at each file's unparsed lines on its own, merges
 * the user's file over the first, and then judges missing addresses and bad values on the merged
 * result. settingValue and settingGiven share valueInRange with that check, so a number reported
 * as unusable is also one that gets replaced by its default.
 */
#include "common/ConfigCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/TextConv.h"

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
// Addresses the program requests or opens: each must be http or https.
constexpr Key kUrlKeys[] = {
    {"ServerInfo", "NotifyUrl"},      {"ServerInfo", "NodeWebdavUrl"},  {"ServerInfo", "SharedFolderWebdavUrl"},
    {"ServiceInfo", "NodeLookupUrl"}, {"ServiceInfo", "ShareInfoUrl"},  {"ServiceInfo", "WebSiteUrl"},
    {"ServiceInfo", "HelpUrl"},       {"ServiceInfo", "ContractUrl"},   {"UpdateServerInfo", "VersionUrl"},
};

// A setting left out of this list still falls back to its default in settingValue, but checkValues
// would not report its bad value.
const NumericSetting* const kNumericSettings[] = {
    &setting::kLogLevel,          &setting::kLogMaxSizeMB,         &setting::kLogKeepFiles,
    &setting::kRelistSeconds,     &setting::kRequestTimeLimit,     &setting::kRequestTimeLimitMs,
    &setting::kTransferMinRate,   &setting::kTransferMinRateTime,  &setting::kTransferMinRateTimeMs,
    &setting::kListingMaxMB,      &setting::kListingMaxBytes,      &setting::kDownloadWaitSeconds,
    &setting::kAttrTimeoutSeconds, &setting::kPublicLinkPeriodSeconds, &setting::kInstallerMaxMB,
    &setting::kProfileTimeLimit,  &setting::kInstallerTimeLimit,    &setting::kDownloadStreams,
};

// Applies to each file separately: with 8 bad lines, 5 are quoted and a last sentence counts the
// other 3.
constexpr size_t kMaxLineReports = 5;
constexpr size_t kExcerptChars = 60;

// An optional minus sign and 1 to 18 digits, nothing else.
bool parseWhole(const std::string& text, long long& out) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  // At most 18 digits keep n below 10^18, which fits a long long, so the loop cannot overflow. A
  // lone "-" leaves no digits and is refused.
  if (i == text.size() || text.size() - i > 18) return false;
  long long n = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    n = n * 10 + (text[k] - '0');
  }
  out = i ? -n : n;
  return true;
}

// out may already hold a parsed number when this returns false: "0" for RelistSeconds stores 0 and
// then fails the minimum of 1. Callers must test the result before using it.
bool valueInRange(const IniFile& ini, const NumericSetting& s, long long& out) {
  if (!ini.has(s.section, s.key)) return false;
  std::string text = ini.getString(s.section, s.key, "");
  return !text.empty() && parseWhole(text, out) && out >= s.min && out <= s.max;
}

// A port of 1 to 65535 after the host, when one is given.
bool plausibleHostPort(const std::string& authority) {
  if (authority.empty() || authority.find_first_of(" \t/?#@\\") != std::string::npos) return false;
  size_t colon = authority.rfind(':');
  // The last colon of "[::1]" lies inside the address, so a bracketed host looks for its port only
  // right after the "]". "[::1]:8080" has its "]" at index 4 and takes the colon at 5; "[::1]"
  // ends there and has no port.
  if (authority[0] == '[') {  // [v6]:port
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    colon = close + 1 < authority.size() ? close + 1 : std::string::npos;
    if (colon != std::string::npos && authority[colon] != ':') return false;
  }
  if (colon == std::string::npos) return true;
  if (colon == 0) return false;
  std::string port = authority.substr(colon + 1);
  long long p = 0;
  return !port.empty() && port[0] != '-' && parseWhole(port, p) && p >= 1 && p <= 65535;
}

bool plausibleUrl(const std::string& url) {
  std::string lower = asciiLower(url);
  size_t start = lower.rfind("http://", 0) == 0 ? 7 : lower.rfind("https://", 0) == 0 ? 8 : std::string::npos;
  if (start == std::string::npos) return false;
  // The bytes are read as unsigned because a signed char would make UTF-8 bytes negative and
  // refuse them as control characters.
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return false;
  size_t end = url.find_first_of("/?#", start);
  return plausibleHostPort(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string quoted(const IniFile& ini, const char* section, const char* key) {
  return "\"" + printableText(ini.getString(section, key, ""), 200) + "\"";
}

std::string where(const IniFile& ini, const char* section, const char* key) {
  return ini.sourceOf(section, key) + ": [" + section + "] " + key + "=";
}

// Expects the merged settings, so a bad value in the installed file goes unmentioned when the
// user's file overrides it.
void checkValues(const IniFile& ini, std::vector<std::string>& problems) {
  for (const NumericSetting* s : kNumericSettings) {
    long long v = 0;
    if (!ini.has(s->section, s->key) || valueInRange(ini, *s, v)) continue;
    problems.push_back(where(ini, s->section, s->key) + quoted(ini, s->section, s->key) +
                       " is not a whole number from " + std::to_string(s->min) + " to " + std::to_string(s->max) +
                       "; the default " + std::to_string(s->def) + " applies.");
  }
  // The words must be given in lower case, as the value is lowered before comparing; consequence
  // completes the sentence after "is not".
  auto oneOf = [&](const char* section, const char* key, std::initializer_list<const char*> words,
                   const char* consequence) {
    if (!ini.has(section, key)) return;
    std::string v = asciiLower(ini.getString(section, key, ""));
    for (const char* w : words)
      if (v == w) return;
    problems.push_back(where(ini, section, key) + quoted(ini, section, key) + " is not " + consequence);
  };
  oneOf("ClientInfo", "UseSSL", {"true", "false"}, "\"true\" or \"false\"; it counts as false (no TLS).");
  oneOf("LogInfo", "LogOutput", {"true", "yes", "false", "no"}, "\"true\", \"yes\", \"false\" or \"no\"; it counts as false.");
  if (ini.has("LogInfo", "DebugLogMask")) {
    std::string m = ini.getString("LogInfo", "DebugLogMask", "");
    // The prefix is dropped only when something follows it: "0x1F" is checked as "1F", while a
    // bare "0x" stays whole and fails on its "x".
    std::string digits = m.size() > 2 && m[0] == '0' && (m[1] == 'x' || m[1] == 'X') ? m.substr(2) : m;
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      problems.push_back(where(ini, "LogInfo", "DebugLogMask") + quoted(ini, "LogInfo", "DebugLogMask") +
                         " is not a hexadecimal mask of at most 8 digits (\"0x\" allowed); only its leading digits count.");
  }
  for (const Key& k : kUrlKeys) {
    // An address set to empty text is passed over here, whereas an empty StorageWebdavHost is
    // reported below.
    if (!ini.has(k.section, k.key) || ini.getString(k.section, k.key, "").empty()) continue;
    if (!plausibleUrl(ini.getString(k.section, k.key, "")))
      problems.push_back(where(ini, k.section, k.key) + quoted(ini, k.section, k.key) +
                         " is not an http:// or https:// address with a port from 1 to 65535.");
  }
  if (ini.has("ServerInfo", "StorageWebdavHost") &&
      !plausibleHostPort(ini.getString("ServerInfo", "StorageWebdavHost", "")))
    problems.push_back(where(ini, "ServerInfo", "StorageWebdavHost") + quoted(ini, "ServerInfo", "StorageWebdavHost") +
                       " is not a host with an optional port from 1 to 65535.");
}

void checkLines(const IniFile& ini, const std::string& path, std::vector<std::string>& problems) {
  const auto& bad = ini.unparsedLines();
  for (size_t i = 0; i < bad.size() && i < kMaxLineReports; ++i) {
    std::string text = ini.lineText(bad[i]);
    if (text.size() > kExcerptChars) text = text.substr(0, kExcerptChars) + "...";
    problems.push_back(path + " line " + std::to_string(bad[i]) + " is not a [Section] or Key=Value line inside a " +
                       "section and is ignored: \"" + printableText(text) + "\".");
  }
  if (bad.size() > kMaxLineReports)
    problems.push_back(path + ": " + std::to_string(bad.size() - kMaxLineReports) + " more lines are ignored.");
}

bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

bool loadConfigFiles(const std::string& path, const std::string& userPath, IniFile& ini) {
  bool loaded = ini.load(path);
  if (exists(userPath)) {
    IniFile user;
    if (user.load(userPath)) ini.mergeOver(user, {"versioninfo"});
  }
  return loaded;
}

ConfigFileCheck loadAndCheckConfig(const std::string& path, bool namedByUser, IniFile& ini,
                                   const std::string& userPath) {
  ConfigFileCheck c;
  c.loaded = ini.load(path);
  if (!c.loaded) {
    std::string why = ini.error();
    // The loader's message may begin with the path; it is cut because the sentences below name the
    // file themselves.
    if (why.rfind(path + ": ", 0) == 0) why = why.substr(path.size() + 2);
    if (namedByUser) {
      c.fatal = true;
      c.problems.push_back("The configuration file " + path + " named by TARNHOLD_INI cannot be read: " + why + ".");
      return c;
    }
    c.problems.push_back("The configuration file " + path + " cannot be read (" + why +
                         "); the built-in settings apply.");
  } else {
    checkLines(ini, path, c.problems);
  }
  if (exists(userPath)) {
    IniFile user;
    if (!user.load(userPath)) {
      c.problems.push_back("Your configuration file " + user.error() + "; it is not used.");
    } else {
      // Line numbers belong to one file, so these are checked against user itself, before its keys
      // are merged into ini.
      checkLines(user, userPath, c.problems);
      ini.mergeOver(user, {"versioninfo"});
    }
  }
  // Done after the merge, so an address key supplied only by the user's file is not missing. When
  // the first file could not be read, the problem added above already says that the built-in
  // settings apply.
  if (c.loaded) {
    std::string missing;
    for (const Key& k : kAddressKeys) {
      if (ini.has(k.section, k.key)) continue;
      if (!missing.empty()) missing += ", ";
      missing += std::string("[") + k.section + "] " + k.key;
    }
    if (!missing.empty())
      c.problems.push_back(path + " has no " + missing + "; the built-in address applies to each.");
  }
  checkValues(ini, c.problems);
  return c;
}

long long settingValue(const IniFile& ini, const NumericSetting& s) {
  long long v = 0;
  return valueInRange(ini, s, v) ? v : s.def;
}

// "RelistSeconds=60" gives true and an absent key false, though settingValue returns 60 for both.
bool settingGiven(const IniFile& ini, const NumericSetting& s) {
  long long v = 0;
  return valueInRange(ini, s, v);
}

}  // namespace tarnhold
