#pragma once
// Times of the store and of the service's answers.
#include <cstdint>
#include <string>

namespace tarnhold {

// Unix seconds of a store time "%Y-%m-%d %H:%M:%S" (UTC); 0 when unparsable.
std::int64_t parseUtcStoreTime(const std::string& text);
// "YYYY/MM/DD hh:mm:ss" of the service's 14 digits (year to second), as the
// history shows them (no time-zone change); the text itself when it is not
// 14 digits.
std::string historyDateText(const std::string& digits);
// Local time of Unix seconds as "%Y/%m/%d %H:%M:%S".
std::string localTimeText(std::int64_t unixSeconds);

}  // namespace tarnhold
