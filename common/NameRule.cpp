#include "common/NameRule.h"

#include <mutex>
#include <set>
#include <string_view>

#include "common/Log.h"
#include "common/TextConv.h"

namespace tarnhold {

const char* nameRefusal(const std::string& utf8) {
  if (utf8.empty()) return "empty";
  if (utf8 == "." || utf8 == "..") return "a relative folder";
  if (utf8.size() > kMaxNameBytes) return "longer than 255 bytes";
  if (!isValidUtf8(utf8)) return "not UTF-8";
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7f) return "a control character";
    if (std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
      return "a character the drive refuses";
  }
  for (wchar_t c : fromUtf8(utf8)) {
    if (c >= 0x80 && c < 0xa0) return "a control character";
    if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)) return "a character that reorders the name";
    if (c == 0xfeff) return "a byte-order mark";
  }
  return nullptr;
}

bool isServableName(const std::wstring& name) {
  // A wide name that is not a whole character sequence (a lone surrogate)
  // has no UTF-8 form and is refused by the check of the converted text.
  for (wchar_t c : name)
    if (static_cast<char32_t>(c) > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return isServableName(toUtf8(name));
}

void logRefusedName(std::uint32_t category, const char* function, const std::string& utf8) {
  // Bounded, so that a hostile server naming endless new names costs a
  // fixed amount of memory; past the bound every refusal is logged again.
  static std::mutex lock;  // guards `logged`; taken before the logger's lock
  static std::set<std::string> logged;
  constexpr std::size_t kRemembered = 4096;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (logged.count(utf8)) return;
    if (logged.size() < kRemembered) logged.insert(utf8);
  }
  const char* why = nameRefusal(utf8);
  writeLog(category, function, "name from the server refused (%s): %s", why ? why : "not servable",
           printableText(utf8, 300).c_str());
}

}  // namespace tarnhold
