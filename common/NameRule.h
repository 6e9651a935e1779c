#pragma once
// The one rule for a name that comes from the network (a listed item, the
// name a server gave an upload, a node's host name): it becomes a name on
// the drive, a path component of the store and of WebDAV addresses, so it
// must be one that the drive can serve and that names exactly one thing.
//
// A name is refused when it is empty, "." or "..", not UTF-8, holds a
// control character (below U+0020, U+007F, U+0080 to U+009F) or one of
// \ / : * ? " < > |, holds a character that changes the order in which the
// rest is shown (U+202A to U+202E, U+2066 to U+2069: "invoice\u202Efdp.exe"
// shows as "invoiceexe.pdf") or a byte-order mark (U+FEFF, invisible, so two
// names that look alike name two things), or is longer than the 255 bytes a
// file name may have on Linux.
#include <cstdint>
#include <string>

namespace tarnhold {

inline constexpr std::size_t kMaxNameBytes = 255;

// Why the name is refused; nullptr when it is servable.
const char* nameRefusal(const std::string& utf8);
inline bool isServableName(const std::string& utf8) { return nameRefusal(utf8) == nullptr; }
bool isServableName(const std::wstring& name);

// Logs the refusal of a name, once per name and process (a listing refused
// on every refresh would fill the log); the name is printed safely and cut.
void logRefusedName(std::uint32_t category, const char* function, const std::string& utf8);

}  // namespace tarnhold
