#pragma once
// Output of tarnholdctl beyond the account commands: text made safe for a
// terminal, the cache and pinned lines of `status`, and the live view of
// `status --watch`.
#include <cstdint>
#include <string>

#include <json/json.h>

namespace tarnhold {

// Text that came from the network or from file names, made safe for a
// terminal: control characters (escape sequences among them) become \xNN.
std::string printable(const std::string& text);

// "512.0 KB", "48.2 MB", "1.5 GB".
std::string sizeText(std::uint64_t bytes);

// The cache part of a status answer ("cache": {...}); nothing without one.
void printCacheUse(const Json::Value& cache);

// One pinned item of a status answer ("pinned": [...]) and how far it has
// come: "K:\docs: complete, 12 files", "K:\docs: 3 of 12 files to download",
// "K:\old: pinned path no longer exists".
std::string pinnedText(const Json::Value& pin, bool running);

// Asks the running program twice a second until Ctrl+C. On a terminal the
// view is redrawn in place; otherwise each line that changed is written once
// (rates aside), so a log or a test can follow it. 0 after Ctrl+C, 1 when
// the program is not running or stops answering.
int runStatusWatch();

}  // namespace tarnhold
