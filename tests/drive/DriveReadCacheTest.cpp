// Reads through a real mount: what the kernel's page cache keeps across
// opens, and reads served while the content is still being downloaded. The
// test thread plays the download worker's part on the real store.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MountFixture.h"

namespace tarnhold::drivetest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string patterned(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed + i / 4096) % 26);
  return s;
}

// How often the machine's page caches were dropped as a whole (by a write
// to /proc/sys/vm/drop_caches: 1 drops the pages, 2 the inodes and with
// them their pages) since it started; -1 when not told.
long pageCacheDrops() {
  std::ifstream in("/proc/vmstat");
  std::string name;
  long value = 0, drops = -1;
  while (in >> name >> value)
    if (name == "drop_pagecache" || name == "drop_slab") drops = (drops < 0 ? 0 : drops) + value;
  return drops;
}

// Whether every page of the file is in the kernel's page cache (a busy
// machine short of memory may take them back at any time).
bool pagesResident(const std::string& path, std::size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  bool all = false;
  if (map != MAP_FAILED) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    all = ::mincore(map, size, resident.data()) == 0 &&
          std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
    ::munmap(map, size);
  }
  ::close(fd);
  return all;
}

std::string preadAll(int fd, std::size_t length, off_t offset) {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

class DriveReads : public DriveMount {
 protected:
  // The entry the drive queued for download (state D), waited for.
  CacheFileId queuedEntry(FileInfoId id) {
    CacheFileId entry = 0;
    waitUntil([&] {
      ResultRows rows;
      store_->execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state = 'D';", {id}, &rows);
      if (!rows.empty()) entry = std::stoll(rows[0]["cache_file_id"]);
      return entry != 0;
    });
    return entry;
  }
  std::string cachePathOf(CacheFileId entry) {
    std::string path;
    if (!store_->getCacheFileLocalPath(entry, path)) path = store_->cacheFilePathOf(entry);
    return path;
  }
  // Writes bytes [from, to) of content into the entry's cache file and
  // records them as done, as the download worker does after each range.
  void arrive(CacheFileId entry, const std::string& content, std::size_t from, std::size_t to) {
    int fd = ::open(cachePathOf(entry).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, content.data() + from, to - from, static_cast<off_t>(from)),
              static_cast<ssize_t>(to - from));
    ::close(fd);
    ASSERT_TRUE(store_->updateCacheFileDoneSize(entry, to));
  }
  // Overwrites the cache file behind the drive's back, keeping its size: a
  // read that reaches the drive sees these bytes, one served from the
  // kernel's pages does not.
  void tamper(FileInfoId id, std::size_t size) { overwrite(id, std::string(size, '#')); }
  void overwrite(FileInfoId id, const std::string& bytes) {
    int fd = ::open(cachePathOf(newestEntry(id)).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
};

// A second read of a file whose record did not change comes from the page
// cache: after a file written on the drive, and after a download.
TEST_F(DriveReads, ReReadsOfAnUnchangedFileDoNotReachTheDrive) {
  const std::string written = patterned(3 << 20, 1);
  ASSERT_TRUE(writeFile(m_ + "/written.bin", written));
  const std::string downloaded = patterned(2 << 20, 2);
  FileInfoId remote = addServerFile(L"\\", L"remote.bin", downloaded);
  std::thread worker([&] { EXPECT_TRUE(completeDownload(remote, downloaded)); });
  EXPECT_TRUE(readFile(m_ + "/remote.bin") == downloaded);
  worker.join();
  // Another program of the machine may drop every page cache meanwhile (a
  // benchmark of cold reads does), or a machine short of memory may take
  // the pages back: a round in which that happened shows nothing about the
  // drive, and is taken again with the content put back.
  bool conclusive = false;
  std::string why;
  for (int round = 0; round < 3 && !conclusive; ++round) {
    if (round > 0) {
      overwrite(idOf(L"\\written.bin"), written);
      overwrite(remote, downloaded);
    }
    const long drops = pageCacheDrops();
    // One read of each settles what the kernel knows; then the kernel's own
    // attribute time-out passes, so the next open asks the drive again. The
    // file just written is settled twice: under load the kernel may still
    // hold the attributes it had while the file was being written, and
    // their first refresh drops its pages by the kernel's own rule.
    EXPECT_TRUE(readFile(m_ + "/written.bin") == written);
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(readFile(m_ + "/written.bin") == written);
    EXPECT_TRUE(readFile(m_ + "/remote.bin") == downloaded);
    std::this_thread::sleep_for(1200ms);
    tamper(idOf(L"\\written.bin"), written.size());
    tamper(remote, downloaded.size());
    const bool resident =
        pagesResident(m_ + "/written.bin", written.size()) && pagesResident(m_ + "/remote.bin", downloaded.size());
    const bool writtenKept = readFile(m_ + "/written.bin") == written;
    const bool downloadedKept = readFile(m_ + "/remote.bin") == downloaded;
    conclusive = resident && pageCacheDrops() == drops;
    if (!conclusive) {
      why = resident ? "the machine's page caches were dropped (drop_caches)"
                     : "the kernel had taken the pages back (the machine is short of memory)";
      std::printf("round %d shows nothing about the drive: %s; taken again\n", round, why.c_str());
      continue;
    }
    EXPECT_TRUE(writtenKept);
    EXPECT_TRUE(downloadedKept);
  }
  EXPECT_TRUE(conclusive) << "in every round, " << why;
}

// A write through one descriptor is seen by reads through another, open or
// opened later, although the reader's pages were cached before.
TEST_F(DriveReads, AWriteThroughOneDescriptorIsSeenThroughAnother) {
  const std::string content = patterned(1 << 20, 3);
  ASSERT_TRUE(writeFile(m_ + "/shared.bin", content));
  int reader = ::open((m_ + "/shared.bin").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(preadAll(reader, content.size(), 0) == content);
  int writer = ::open((m_ + "/shared.bin").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::pwrite(writer, "CHANGED", 7, 500000), 7);
  EXPECT_EQ(preadAll(reader, 7, 500000), "CHANGED");
  ::close(writer);
  ::close(reader);
  std::string expected = content;
  expected.replace(500000, 7, "CHANGED");
  EXPECT_TRUE(readFile(m_ + "/shared.bin") == expected);
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(readFile(m_ + "/shared.bin") == expected);
}

// Reads of a file being downloaded are served as the bytes arrive: the start
// long before the end, the end once it is there, and the whole content read
// meanwhile is the content.
TEST_F(DriveReads, ReadsAreServedAsTheDownloadWritesTheirBytes) {
  constexpr std::size_t kRange = 512 * 1024;
  const std::string content = patterned(8 * kRange + 1000, 4);
  FileInfoId id = addServerFile(L"\\", L"big.bin", content);
  int fd = ::open((m_ + "/big.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::atomic<bool> endRead{false};
  std::string tail;
  std::thread atTheEnd([&] {
    tail = preadAll(fd, 4096, static_cast<off_t>(content.size() - 4096));
    endRead = true;
  });
  std::string whole;
  std::thread cat([&] { whole = readFile(m_ + "/big.bin"); });
  CacheFileId entry = queuedEntry(id);
  ASSERT_NE(entry, 0);
  arrive(entry, content, 0, kRange);
  auto t0 = Clock::now();
  EXPECT_EQ(preadAll(fd, 4096, 0), content.substr(0, 4096));
  EXPECT_LT(Clock::now() - t0, 2s);
  for (std::size_t at = kRange; at < content.size(); at += kRange) {
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(endRead.load()) << at;
    arrive(entry, content, at, std::min(at + kRange, content.size()));
  }
  atTheEnd.join();
  EXPECT_EQ(tail, content.substr(content.size() - 4096));
  EXPECT_EQ(newestState(id), State::D);  // all of it was served before the download ended
  EXPECT_EQ(store_->updateCacheFile(entry, 1, true, ""), 0);
  cat.join();
  EXPECT_TRUE(whole == content);
  EXPECT_TRUE(preadAll(fd, content.size(), 0) == content);
  ::close(fd);
}

// A download that stops ends the reads waiting for it with EIO at once; a
// later read waits for the next attempt and gets the content.
TEST_F(DriveReads, AStoppedDownloadGivesEioToTheWaitingReadAndALaterReadWorks) {
  const std::string content = patterned(700000, 5);
  FileInfoId id = addServerFile(L"\\", L"flaky.bin", content);
  int fd = ::open((m_ + "/flaky.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  CacheFileId entry = 0;
  std::thread worker([&] {
    entry = queuedEntry(id);
    std::this_thread::sleep_for(300ms);
    store_->noteDownloadFailed(entry);
  });
  auto t0 = Clock::now();
  char buffer[4096];
  EXPECT_EQ(::pread(fd, buffer, sizeof(buffer), 0), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_LT(Clock::now() - t0, 3s);
  worker.join();
  ASSERT_NE(entry, 0);
  // (A read that starts within a moment of the failure still counts as one
  // that waited for that attempt.)
  std::this_thread::sleep_for(400ms);
  std::thread retry([&] {
    std::this_thread::sleep_for(300ms);
    arrive(entry, content, 0, content.size());
    EXPECT_EQ(store_->updateCacheFile(entry, 1, true, ""), 0);
  });
  EXPECT_TRUE(preadAll(fd, content.size(), 0) == content);
  retry.join();
  ::close(fd);
  // A download dropped for good (the entry removed: the item cannot be
  // fetched) ends the wait the same way. (The kernel asks once more after a
  // failed read-ahead, which queues the download again: dropped again.)
  FileInfoId gone = addServerFile(L"\\", L"gone.bin", content);
  fd = ::open((m_ + "/gone.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::atomic<bool> answered{false};
  std::thread dropper([&] {
    while (!answered.load()) {
      ResultRows rows;
      store_->execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state = 'D';", {gone}, &rows);
      std::this_thread::sleep_for(100ms);
      if (!rows.empty()) store_->deleteLocalCacheFile(std::stoll(rows[0]["cache_file_id"]));
    }
  });
  EXPECT_EQ(::pread(fd, buffer, sizeof(buffer), 0), -1);
  EXPECT_EQ(errno, EIO);
  answered = true;
  dropper.join();
  ::close(fd);
}

}  // namespace
}  // namespace tarnhold::drivetest
