/*
 * Counts open writers per record and per content path, keeps a deadline per timed hold, and
 * remembers claimed entries, all under one mutex. No timer ends a hold: the queries drop expired
 * ones when they are called. Each hold that ends raises the generation, so a caller can compare
 * counts to learn that something may have become free.
 */
#include "store/UploadHolds.h"

#include <cstdio>

namespace tarnhold {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control characters
  // below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void UploadHolds::writerOpened(FileInfoId record) {
  std::lock_guard<std::mutex> guard(mLock);
  ++mWriters[record];
}

void UploadHolds::writerClosed(FileInfoId record) {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mWriters.find(record);
  if (it == mWriters.end()) return;
  // Two opens need two closes: the first leaves 1 and the record stays held, the second removes it
  // and raises the generation.
  if (--it->second <= 0) {
    mWriters.erase(it);
    ++mGeneration;
  }
}

void UploadHolds::contentOpened(const std::string& contentPath) {
  std::lock_guard<std::mutex> guard(mLock);
  ++mContents[contentPath];
}

void UploadHolds::contentClosed(const std::string& contentPath) {
  std::lock_guard<std::mutex> guard(mLock);
  auto it = mContents.find(contentPath);
  if (it == mContents.end()) return;
  if (--it->second <= 0) {
    mContents.erase(it);
    ++mGeneration;
  }
}

void UploadHolds::holdFor(FileInfoId record, Clock::duration delay) {
  std::lock_guard<std::mutex> guard(mLock);
  // A repeated call replaces the deadline, whether the new one is later or earlier.
  mUntil[record] = Clock::now() + delay;
}

// The caller must hold mLock.
void UploadHolds::dropExpiredLocked(Clock::time_point now) {
  for (auto it = mUntil.begin(); it != mUntil.end();) {
    if (it->second <= now) {
      it = mUntil.erase(it);
      ++mGeneration;
    } else {
      ++it;
    }
  }
}

void UploadHolds::heldAsJson(std::string& records, std::string& contentPaths) {
  std::lock_guard<std::mutex> guard(mLock);
  dropExpiredLocked(Clock::now());
  records = "[";
  auto add = [&records](FileInfoId id) {
    // A size above 1 means an id already follows the bracket. A record with both a writer and a
    // timed hold is listed twice.
    if (records.size() > 1) records += ",";
    records += std::to_string(id);
  };
  for (const auto& [id, count] : mWriters) add(id);
  for (const auto& [id, until] : mUntil) add(id);
  records += "]";
  contentPaths = "[";
  for (const auto& [path, count] : mContents) {
    if (contentPaths.size() > 1) contentPaths += ",";
    contentPaths += jsonString(path);
  }
  contentPaths += "]";
}

bool UploadHolds::isHeld(FileInfoId record, const std::string& contentPath) {
  std::lock_guard<std::mutex> guard(mLock);
  dropExpiredLocked(Clock::now());
  return mWriters.count(record) != 0 || mUntil.count(record) != 0 ||
         (!contentPath.empty() && mContents.count(contentPath) != 0);
}

bool UploadHolds::nextExpiry(Clock::time_point& when) {
  std::lock_guard<std::mutex> guard(mLock);
  // Nothing is dropped here, so the time returned may already have passed.
  if (mUntil.empty()) return false;
  when = Clock::time_point::max();
  for (const auto& [id, until] : mUntil) when = std::min(when, until);
  return true;
}

std::uint64_t UploadHolds::generation() {
  std::lock_guard<std::mutex> guard(mLock);
  // Dropping first makes holds that ran out since the last call show in the count.
  dropExpiredLocked(Clock::now());
  return mGeneration;
}

void UploadHolds::claim(CacheFileId entry) {
  std::lock_guard<std::mutex> guard(mLock);
  mClaimed.insert(entry);
}

void UploadHolds::forget(CacheFileId entry) {
  std::lock_guard<std::mutex> guard(mLock);
  mClaimed.erase(entry);
}

bool UploadHolds::claimed(CacheFileId entry) {
  std::lock_guard<std::mutex> guard(mLock);
  return mClaimed.count(entry) != 0;
}

}  // namespace tarnhold
