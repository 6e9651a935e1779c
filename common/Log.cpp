#include "common/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>

#include "common/TextConv.h"

namespace tarnhold {
namespace {

// Guards gLogPath and every append (open, write, close). Innermost lock.
std::mutex gLogMutex;
std::string gLogPath;  // guarded by gLogMutex
std::atomic<std::uint32_t> gLogMask{0};
std::atomic<int> gLogLevel{4};
// Rotation: once the file passes gRotateBytes, it becomes "<path>.1", the
// older ones move up to "<path>.<gRotateKeep>" and the oldest goes. Guarded
// by gLogMutex. 0 bytes: never rotate.
std::uint64_t gRotateBytes = kDefaultLogRotateBytes;
int gRotateKeep = kDefaultLogRotateKeep;

constexpr size_t kMessageUnits = 1024;

// Called with gLogMutex held, after a line went into a file of `size` bytes.
// Renames keep working for another process that has the file open; the
// next append of every writer opens the new, empty file.
void rotateIfDue(off_t size) {
  if (gRotateBytes == 0 || static_cast<std::uint64_t>(size) < gRotateBytes) return;
  if (gRotateKeep <= 0) {
    ::unlink(gLogPath.c_str());
    return;
  }
  for (int i = gRotateKeep - 1; i >= 1; --i) {
    std::string from = gLogPath + "." + std::to_string(i);
    std::string to = gLogPath + "." + std::to_string(i + 1);
    ::rename(from.c_str(), to.c_str());  // a missing older file is no error
  }
  ::rename(gLogPath.c_str(), (gLogPath + ".1").c_str());
}

void appendLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gLogPath.empty()) return;
  int fd = ::open(gLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // a log file that cannot be opened loses the line silently
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  struct stat st;
  bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (sized) rotateIfDue(st.st_size);
}

std::string nowStamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return formatLogTimestamp(tv.tv_sec, static_cast<int>(tv.tv_usec));
}


}  // namespace

std::string formatLogTimestamp(std::int64_t secondsSinceEpoch, int microseconds) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(secondsSinceEpoch);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char buf[64];
  if (microseconds != 0) {
    snprintf(buf, sizeof buf, "%04d-%s-%02d %02d:%02d:%02d.%06d", tmv.tm_year + 1900, kMonths[tmv.tm_mon],
             tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, microseconds);
  } else {
    snprintf(buf, sizeof buf, "%04d-%s-%02d %02d:%02d:%02d", tmv.tm_year + 1900, kMonths[tmv.tm_mon],
             tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  }
  return buf;
}

bool logEnabled(std::uint32_t category) {
  return (gLogMask.load(std::memory_order_relaxed) & category) != 0;
}

void writeLog(std::uint32_t category, const char* function, const char* format, ...) {
  if (!logEnabled(category)) return;
  char message[kMessageUnits];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);  // cut at 1023 bytes
  va_end(ap);
  std::string stamp = nowStamp();
  char head[64];
  snprintf(head, sizeof head, " 0x%08x [DEBUG] ", category);
  appendLine(stamp + head + function + "(): " + message + "\n");
}

void writeLogW(std::uint32_t category, const char* function, const wchar_t* format, ...) {
  if (!logEnabled(category)) return;
  wchar_t message[kMessageUnits];
  va_list ap;
  va_start(ap, format);
  int n = vswprintf(message, kMessageUnits, format, ap);
  va_end(ap);
  if (n < 0) message[kMessageUnits - 1] = L'\0';  // overlong: keep what fitted
  std::wstring text(message);
  // The limit counts UTF-16 units, as on the platform the format comes from.
  text = truncateUtf16(text, kMessageUnits - 1);
  std::string stamp = nowStamp();
  char head[64];
  snprintf(head, sizeof head, " 0x%08x [DEBUG] ", category);
  appendLine(stamp + head + function + "():" + toUtf8(text) + "\n");
}

void setLogLevel(int level) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogLevel = level;
}
int logLevel() { return gLogLevel; }

void setLogMask(std::uint32_t mask) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogMask = mask;
}
std::uint32_t logMask() { return gLogMask; }

void setLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogPath = path;
}
void setLogRotation(std::uint64_t maxBytes, int keepFiles) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gRotateBytes = maxBytes;
  gRotateKeep = keepFiles < 0 ? 0 : keepFiles;
}

std::string logFile() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gLogPath;
}

std::string maskPasswords(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  static const std::string kKey = "password=";
  size_t i = 0;
  while (i < text.size()) {
    bool match = text.size() - i >= kKey.size();
    for (size_t k = 0; match && k < kKey.size(); ++k)
      match = std::tolower(static_cast<unsigned char>(text[i + k])) == kKey[k];
    if (!match) {
      out += text[i++];
      continue;
    }
    out.append(text, i, kKey.size());
    i += kKey.size();
    out += "****";
    // A value ends at the next parameter separator, quote, blank or bracket.
    while (i < text.size() && text[i] != '&' && text[i] != ' ' && text[i] != '\'' && text[i] != '"' &&
           text[i] != ']' && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
      ++i;
  }
  return out;
}

}  // namespace tarnhold
