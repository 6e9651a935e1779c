// Percent decoding of names and hrefs, the name rule, and the printing of
// untrusted text: what they promise must hold for every input.
#include <cstdint>
#include <string>

#include "common/NameRule.h"
#include "common/TextConv.h"
#include "common/UrlCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tarnhold::UrlDecode(tarnhold::fromUtf8(text));
  std::string name;
  if (tarnhold::UrlDecodeName(text, name)) {
    if (!tarnhold::isValidUtf8(name)) __builtin_trap();
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7f) __builtin_trap();
    // Encoding the decoded name and decoding it again gives the same name.
    std::string again;
    if (!tarnhold::UrlDecodeName(tarnhold::UrlEncodeUtf8(name), again) || again != name) __builtin_trap();
  }
  if (tarnhold::isServableName(text) && text.size() > tarnhold::kMaxNameBytes) __builtin_trap();
  std::string shown = tarnhold::printableText(text, 64);
  std::wstring wide = tarnhold::fromUtf8(shown);
  for (wchar_t c : wide)
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) __builtin_trap();
  return 0;
}
