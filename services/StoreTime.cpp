/*
 * Converts the store's UTC texts and the service's digit stamps into seconds or display text; the
 * functions share no state.
 */
#include "services/StoreTime.h"

#include <ctime>

namespace tarnhold {

std::int64_t parseUtcStoreTime(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // Text left over after the seconds counts as a failure too: "2024-01-02 03:04:05Z" gives 0,
  // which is also the result for the epoch itself.
  if (!end || *end != '\0') return 0;
  return static_cast<std::int64_t>(timegm(&tm));
}

std::string historyDateText(const std::string& d) {
  if (d.size() != 14 || d.find_first_not_of("0123456789") != std::string::npos) return d;
  return d.substr(0, 4) + "/" + d.substr(4, 2) + "/" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" + d.substr(10, 2) +
         ":" + d.substr(12, 2);
}

std::string localTimeText(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace tarnhold
