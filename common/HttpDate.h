#pragma once
// Last-modified texts of the listing turned into store times.
//
// Header-only on purpose: the store's reconciliation uses it too, and the
// store sits below the workers in the link order.
//
// Accepted forms: the IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", the same
// with "JST" (nine hours ahead of UTC), the RFC 850 form
// "Sunday, 06-Nov-94 08:49:37 GMT" and the asctime form
// "Sun Nov  6 08:49:37 1994". The text between the first "," and the zone
// name is the date; the result is "%Y-%m-%d %H:%M:%S" in UTC.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace tarnhold::httpdate {

inline int monthIndex(const char* name) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  if (std::strlen(name) != 3) return -1;
  for (int i = 0; i < 12; ++i) {
    bool same = true;
    for (int k = 0; k < 3; ++k)
      if (std::tolower(static_cast<unsigned char>(name[k])) != kMonths[i][k]) same = false;
    if (same) return i;
  }
  return -1;
}

inline std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// False (and out empty) when the text is not one of the forms above or names
// an impossible time.
inline bool convertLastModified(const std::string& text, std::string& out) {
  out.clear();
  if (text.size() > 128) return false;
  bool jst = false;
  std::size_t zone = text.find("JST");
  if (zone != std::string::npos) {
    jst = true;
  } else {
    zone = text.find("GMT");
    if (zone == std::string::npos) zone = text.size();
  }
  std::size_t comma = text.find(',');
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char mon[8] = {0};
  char tail = 0;
  if (comma != std::string::npos && comma < zone) {
    std::string body = trim(text.substr(comma + 1, zone - comma - 1));
    if (std::sscanf(body.c_str(), "%2d %3[A-Za-z] %4d %2d:%2d:%2d %c", &day, mon, &year, &hour, &minute, &second,
                    &tail) != 6 &&
        std::sscanf(body.c_str(), "%2d-%3[A-Za-z]-%4d %2d:%2d:%2d %c", &day, mon, &year, &hour, &minute, &second,
                    &tail) != 6)
      return false;
    if (year < 100) year += year < 70 ? 2000 : 1900;  // RFC 850 two-digit years
  } else {
    char wday[8] = {0};
    std::string body = trim(text.substr(0, zone));
    if (std::sscanf(body.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d %c", wday, mon, &day, &hour, &minute,
                    &second, &year, &tail) != 7)
      return false;
  }
  int month = monthIndex(mon);
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 0 || year < 1900 || year > 9999 || day < 1 || day > kDays[month] || hour > 23 || minute > 59 ||
      second > 60 || hour < 0 || minute < 0 || second < 0)
    return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::time_t t = timegm(&tm);
  std::tm check{};
  // 29 February of a year without it would roll over; refuse it.
  if (!gmtime_r(&t, &check) || check.tm_mday != day || check.tm_mon != month) return false;
  if (jst) t -= 9 * 3600;
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return false;
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
  out = buffer;
  return true;
}

}  // namespace tarnhold::httpdate
