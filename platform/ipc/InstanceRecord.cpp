#include "platform/ipc/InstanceRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/TextConv.h"

namespace tarnhold::ipc {
namespace {

// FNV-1a, enough to tell runtime folders apart in a name.
std::uint64_t fnv1a(const std::string& s) {
  // The 64-bit FNV offset basis; each byte is XORed in before the multiplication by the FNV prime,
  // which is the 1a order.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Opens an existing block of ours with the right size, or -1.
int openOwnBlock(const std::string& name, int flags) {
  int fd = shm_open(name.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // The size must match exactly. A block that create() has opened but not yet sized is still 0
  // bytes long, and touching a mapping beyond its end would raise SIGBUS.
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() ||
      static_cast<std::size_t>(st.st_size) != kInstanceRecordSize) {
    close(fd);
    return -1;
  }
  return fd;
}

// The block's lock: an flock on the block itself, so it is shared between
// the instances (a second start writing while the first reads).
class BlockLock {
 public:
  // Waits until the lock is free and retries when a signal interrupts. The descriptor is borrowed:
  // it must stay open as long as this object lives, so callers close it only after the lock's
  // scope ends.
  explicit BlockLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~BlockLock() { flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

}  // namespace

namespace {

std::string usualRecordName(const std::string& appName, const std::string& runtimeDir) {
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%u.%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(fnv1a(runtimeDir)));
  return "/CInstanceChecker_MMF_TarnholdDisk_" + appName + tail;
}

std::string nameFilePath(const std::string& runtimeDir) { return runtimeDir + "/TarnholdDisk.instance.name"; }

// The recorded fresh name, when a file of ours holds one that starts with the
// usual name (and so names nothing outside /dev/shm).
std::string recordedName(const std::string& usual, const std::string& runtimeDir) {
  int fd = ::open(nameFilePath(runtimeDir).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  char buf[256];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return {};
  std::string name(buf, static_cast<std::size_t>(n));
  if (name.compare(0, usual.size() + 1, usual + ".") != 0 || name.find('/', 1) != std::string::npos ||
      name.find_first_not_of("0123456789abcdef", usual.size() + 1) != std::string::npos)
    return {};
  return name;
}

bool writeNameFile(const std::string& runtimeDir, const std::string& name) {
  std::string path = nameFilePath(runtimeDir), tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string freshRecordName(const std::string& usual) {
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
  char tail[2 * sizeof random + 1];
  for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(tail + 2 * i, 3, "%02x", random[i]);
  return usual + "." + tail;
}

// Creates the block under `name`, or -1 (errno says why).
int createBlock(const std::string& name) {
  // Only the holder of the instance lock calls this, so a block of ours
  // that exists now was left by a dead instance: start anew.
  shm_unlink(name.c_str());
  return shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

}  // namespace

std::string instanceRecordName(const std::string& appName, const std::string& runtimeDir) {
  std::string usual = usualRecordName(appName, runtimeDir);
  std::string recorded = recordedName(usual, runtimeDir);
  return recorded.empty() ? usual : recorded;
}

// ---- InstanceLock ----

InstanceLock::InstanceLock(std::string path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() { release(); }

// Never waits. False with error_ at 0 means that another holder has the lock; any other value is
// the errno of a real failure. The descriptor stays open after a failed attempt, so a later call
// only repeats the flock.
bool InstanceLock::tryAcquire() {
  error_ = 0;
  if (held()) return true;
  if (fd_ < 0) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps
    // executed child programs from inheriting the descriptor and with it the lock.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return false;
    }
  }
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) error_ = errno;
    return false;
  }
}

// The lock file itself stays on disk; only the flock counts, so a leftover file does not block the
// next start.
void InstanceLock::release() {
  if (fd_ >= 0) {
    if (held_) flock(fd_, LOCK_UN);
    close(fd_);
  }
  fd_ = -1;
  held_ = false;
}

// ---- InstanceRecord ----

InstanceRecord::InstanceRecord(const std::string& appName, const std::string& runtimeDir)
    : name_(usualRecordName(appName, runtimeDir)), runtimeDir_(runtimeDir) {}

InstanceRecord::~InstanceRecord() {
  if (view_) munmap(view_, kInstanceRecordSize);
}

bool InstanceRecord::create() {
  if (view_) return true;
  int fd = createBlock(name_);
  if (fd < 0 && errno == EEXIST) {
    // Another user made a block of this name first: a fresh one of ours,
    // recorded where only we can write.
    std::string fresh = freshRecordName(name_);
    if (fresh.empty() || !writeNameFile(runtimeDir_, fresh)) return false;
    name_ = fresh;
    fd = createBlock(name_);
  } else if (fd >= 0) {
    ::unlink(nameFilePath(runtimeDir_).c_str());
  }
  if (fd < 0) return false;
  if (ftruncate(fd, static_cast<off_t>(kInstanceRecordSize)) != 0) {
    close(fd);
    shm_unlink(name_.c_str());
    return false;
  }
  void* v = mmap(nullptr, kInstanceRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (v == MAP_FAILED) {
    close(fd);
    shm_unlink(name_.c_str());
    return false;
  }
  {
    BlockLock lock(fd);
    InstanceRecordData fresh;  // window null, argument cleared, kind 0
    std::memcpy(v, &fresh, sizeof fresh);
  }
  close(fd);
  view_ = v;
  created_ = true;
  return true;
}

// Takes away the name only, and only if this object made it; the mapping lasts until the
// destructor, which in turn leaves the name alone.
void InstanceRecord::remove() {
  if (created_) shm_unlink(name_.c_str());
  created_ = false;
}

bool InstanceRecord::read(const std::string& name, InstanceRecordData& out) {
  int fd = openOwnBlock(name, O_RDWR);
  if (fd < 0) return false;
  void* v = mmap(nullptr, kInstanceRecordSize, PROT_READ, MAP_SHARED, fd, 0);
  bool ok = v != MAP_FAILED;
  if (ok) {
    BlockLock lock(fd);
    std::memcpy(&out, v, sizeof out);
    munmap(v, kInstanceRecordSize);
  }
  close(fd);
  // Whatever a writer left, the argument ends within the block.
  out.argument[kInstanceArgumentUnits - 1] = 0;
  return ok;
}

bool InstanceRecord::write(const std::string& name, const InstanceRecordData& data) {
  int fd = openOwnBlock(name, O_RDWR);
  if (fd < 0) return false;
  void* v = mmap(nullptr, kInstanceRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  bool ok = v != MAP_FAILED;
  if (ok) {
    BlockLock lock(fd);
    std::memcpy(v, &data, sizeof data);
    munmap(v, kInstanceRecordSize);
  }
  close(fd);
  return ok;
}

bool InstanceRecord::markTaken(const std::string& name) {
  int fd = openOwnBlock(name, O_RDWR);
  if (fd < 0) return false;
  void* v = mmap(nullptr, kInstanceRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  bool ok = v != MAP_FAILED;
  if (ok) {
    BlockLock lock(fd);
    std::uint32_t taken = kHandOverTaken;
    std::memcpy(v, &taken, sizeof taken);  // the window field, at offset 0
    munmap(v, kInstanceRecordSize);
  }
  close(fd);
  return ok;
}

// Capped one unit below the array size so that a terminating zero always fits. The array is
// cleared first, so nothing of a longer earlier argument remains behind a shorter one.
void InstanceRecord::setArgument(InstanceRecordData& data, const std::wstring& text,
                                 std::size_t maxUnits) {
  if (maxUnits > kInstanceArgumentUnits - 1) maxUnits = kInstanceArgumentUnits - 1;
  std::u16string units = toUtf16(truncateUtf16(text, maxUnits));
  std::memset(data.argument, 0, sizeof data.argument);
  std::memcpy(data.argument, units.data(), units.size() * sizeof(char16_t));
}

// Stops at the first zero or at the cap, so it stays inside the array even when the data holds no
// terminator.
std::wstring InstanceRecord::argument(const InstanceRecordData& data, std::size_t maxUnits) {
  if (maxUnits > kInstanceArgumentUnits - 1) maxUnits = kInstanceArgumentUnits - 1;
  std::size_t n = 0;
  while (n < maxUnits && data.argument[n] != 0) ++n;
  return truncateUtf16(fromUtf16(std::u16string(data.argument, n)), maxUnits);
}

}  // namespace tarnhold::ipc
