#pragma once
// The one logger of the program. Every subsystem logs with its category bit
// and the qualified function name ("CSkyloomApp::loadConfig").
//
// Lock order: the logger's lock is innermost; nothing else is taken while it
// is held. The mask is read without the lock.
//
// Never pass a password to these functions; mask it first (maskPasswords).
//
// Wide formats follow the C library's wide printf: "%ls" for a wide string,
// "%s" for a narrow one.
#include <cstdint>
#include <string>

namespace tarnhold {

enum LogCategory : std::uint32_t {
  LOG_APP = 0x00000001,
  LOG_STORE = 0x00000002,
  LOG_DRIVE = 0x00000004,
  LOG_FILE = 0x00000008,
  LOG_PROPFIND = 0x00000010,
  LOG_UPLOAD = 0x00000020,
  LOG_DOWNLOAD = 0x00000040,
  LOG_NOTIFY = 0x00000080,
  LOG_UPDATE = 0x00000100,
  LOG_TRANSFER_DLG = 0x00000200,
  LOG_PUBLIC = 0x00000400,
  LOG_RECYCLE = 0x00000800,
  LOG_CACHE_FILE = 0x00001000,
  LOG_TRANSFER = 0x00010000,
  LOG_HTTP = 0x00100000,
  LOG_SQL = 0x10000000,
};

void writeLog(std::uint32_t category, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void writeLogW(std::uint32_t category, const char* function, const wchar_t* format, ...);

void setLogLevel(int level);
int logLevel();
void setLogMask(std::uint32_t mask);
std::uint32_t logMask();
// Empty path: logging off.
void setLogFile(const std::string& path);
std::string logFile();

// Size rotation of the log file: past maxBytes the file is renamed to
// "<file>.1" (older ones to ".2" ... ".<keepFiles>", the oldest removed) and
// a new file begins. maxBytes 0 never rotates; keepFiles 0 keeps no old file.
constexpr std::uint64_t kDefaultLogRotateBytes = 10ull * 1024 * 1024;
constexpr int kDefaultLogRotateKeep = 3;
void setLogRotation(std::uint64_t maxBytes, int keepFiles);

// True when a line of this category would be written; lets callers skip
// building expensive messages.
bool logEnabled(std::uint32_t category);

// The time stamp form of log lines: "2011-Nov-29 14:08:17.123456", the
// fraction and its point left out when it is zero.
std::string formatLogTimestamp(std::int64_t secondsSinceEpoch, int microseconds);

// Replaces the value of every "password=" parameter (any case) and of every
// known password field in a text by "****", so a URL, query or statement can
// be logged.
std::string maskPasswords(const std::string& text);

}  // namespace tarnhold
