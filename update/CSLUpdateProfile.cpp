#include "update/CSLUpdateProfile.h"

#include <sys/stat.h>

#include <cwchar>

#include "common/IniFile.h"
#include "common/Log.h"
#include "common/TextConv.h"

namespace tarnhold {
namespace {

// The limits are the buffer sizes less one.
constexpr size_t kVersionChars = 31;
constexpr size_t kUrlChars = 511;
constexpr size_t kMessageBytes = 2047;
constexpr size_t kDigestChars = 127;
constexpr size_t kSignatureChars = 255;
constexpr size_t kPackageChars = 127;

// Only the two characters backslash and n become a line break; any other backslash, also one at
// the very end, stays as it is.
std::string replaceLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The question is the server's text shown to the user: on a terminal, in the
// log and in a window. It keeps its line breaks, but every other control
// character (escape sequences, a carriage return that would overwrite the
// prompt) and every character that reorders the text on screen becomes
// visible as \xNN or \uNNNN.
std::wstring safeQuestion(const std::wstring& text) {
  std::wstring out;
  wchar_t buf[16];
  for (wchar_t c : text) {
    bool control = (c < 0x20 && c != L'\n') || c == 0x7f || (c >= 0x80 && c < 0xa0);
    bool reorders = (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f ||
                    c == 0x061c || c == 0xfeff;
    if (control) {
      swprintf(buf, 16, L"\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (reorders) {
      swprintf(buf, 16, L"\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// The first maxBytes bytes, not cutting a UTF-8 sequence in two.
std::string cutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[n] is the first byte dropped. If it is a continuation byte, n steps back to the lead
  // byte, so a three-byte character at offsets 2046 to 2048 with a limit of 2047 is left out
  // whole.
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

CSLUpdateProfile::CSLUpdateProfile(std::string path) : mPath(std::move(path)) { ReadProfile(); }

void CSLUpdateProfile::ReadProfile() {
  struct stat st;
  if (stat(mPath.c_str(), &st) != 0) {
    writeLog(LOG_UPDATE, "CSLUpdateProfile::ReadProfile", "%s", "PathFileExists() failed!");
  } else {
    IniFile ini;
    ini.load(mPath);
    mCurrentVersion = ini.getString("VersionInfo", "CurrentVersion", "", kVersionChars);
    mVersionUrl = ini.getString("UpdateServerInfo", "VersionUrl", "", kUrlChars);
    mInstallerUrl = ini.getString("UpdateServerInfo", "InstallerUrl", "", kUrlChars);
    mInstallerSha256 = ini.getString("UpdateServerInfo", "InstallerSha256", "", kDigestChars);
    mInstallerSignature = ini.getString("UpdateServerInfo", "InstallerSignature", "", kSignatureChars);
    mPackageName = ini.getString("UpdateServerInfo", "PackageName", "", kPackageChars);
    std::string message = cutUtf8(ini.getString("UpdateServerInfo", "ConfiamMessage", ""), kMessageBytes);
    mMessage = safeQuestion(fromUtf8(replaceLineBreaks(message)));
  }
  if (mMessage.empty()) mMessage = kDefaultMessage;
}

}  // namespace tarnhold
