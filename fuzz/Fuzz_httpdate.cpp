// The last-modified texts of a listing.
#include <cstdint>
#include <string>

#include "common/HttpDate.h"

// Accepts two outcomes: success with a text of the fixed 19-character shape, or failure with the
// output left empty. Anything else traps, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string out;
  if (tarnhold::httpdate::convertLastModified(text, out)) {
    // "%Y-%m-%d %H:%M:%S"
    if (out.size() != 19 || out[4] != '-' || out[7] != '-' || out[10] != ' ' || out[13] != ':' || out[16] != ':')
      __builtin_trap();
  } else if (!out.empty()) {
    __builtin_trap();
  }
  return 0;
}
