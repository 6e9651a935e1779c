#pragma once
// Helpers shared by the store's source files. Not part of the interface.
#include <cstdint>
#include <string>

#include "common/Log.h"
#include "common/TextConv.h"
#include "common/Types.h"

namespace tarnhold::storeinternal {

// The pinned trees (store/CSQLiteComPins.cpp): always in the memory
// database; in the disk file from the first pin on, so that a file without
// pins keeps the schema's seven tables.
inline constexpr const char* kPinTable = "pinned_tree";
inline constexpr const char* kPinTableDeclaration =
    "CREATE TABLE IF NOT EXISTS pinned_tree ("
    " file_info_id INTEGER NOT NULL PRIMARY KEY,"
    " account_info_id INTEGER NOT NULL,"
    " pinned_datetime TEXT NOT NULL);";

// "CSQLiteCom::<function>" for the log.
inline std::string qualified(const char* function) { return std::string("CSQLiteCom::") + function; }

// Parses a decimal integer (optional sign, digits only); false otherwise.
bool parseInt64(const std::string& text, std::int64_t& value);
bool parseUInt64(const std::string& text, std::uint64_t& value);
// Decimal value of a row field; 0 when missing or not a number.
std::int64_t toInt64(const std::string& text);

// The value of a column of a row, empty when missing.
inline const std::string& field(const ResultRow& row, const char* name) {
  static const std::string kEmpty;
  auto it = row.find(name);
  return it == row.end() ? kEmpty : it->second;
}

inline std::string narrow(const std::wstring& w) { return toUtf8(w); }

// Seconds since the epoch (UTC) of a "%Y-%m-%d %H:%M:%S" text; 0 when unparsable.
std::int64_t parseUtcDatetime(const std::string& text);
std::int64_t parseUtcDatetime(const char* text, std::size_t length);
std::string formatUtcDatetime(std::int64_t seconds);

bool fileExists(const std::string& path);
// Moves a file without replacing an existing target; copies across file
// systems. 0 or an errno value.
int moveNoReplace(const std::string& from, const std::string& to);
// A record name as a file name of the error files folder: it can never
// leave that folder.
std::string safeFileName(std::string name);

}  // namespace tarnhold::storeinternal

#define STORE_LOG(category, ...)                                                                \
  do {                                                                                          \
    if (::tarnhold::logEnabled(category))                                                       \
      ::tarnhold::writeLog(category, ::tarnhold::storeinternal::qualified(__func__).c_str(),   \
                           __VA_ARGS__);                                                        \
  } while (0)
