#include "service/ContentStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnhold::service {
namespace {
bool makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

bool fsyncDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

bool ContentStore::open(const std::string& dataDir, std::string& error) {
  mContent = dataDir + "/content";
  mPartial = dataDir + "/partial";
  if (!makeDir(dataDir) || !makeDir(mContent) || !makeDir(mPartial)) {
    error = std::string("cannot create the content folders: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string ContentStore::contentPath(std::int64_t v) const { return mContent + "/" + std::to_string(v); }
std::string ContentStore::partialPath(std::int64_t v) const { return mPartial + "/" + std::to_string(v); }

std::int64_t ContentStore::partialSize(std::int64_t v) const {
  struct stat st;
  if (::stat(partialPath(v).c_str(), &st) != 0) return -1;
  return st.st_size;
}

int ContentStore::openPartial(std::int64_t v, std::int64_t offset) {
  int fd = ::open(partialPath(v).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size < offset || (st.st_size > offset && ::ftruncate(fd, offset) != 0) ||
      ::lseek(fd, offset, SEEK_SET) != offset) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ContentStore::commit(std::int64_t v, int fd) {
  if (::fsync(fd) != 0) return false;
  if (::rename(partialPath(v).c_str(), contentPath(v).c_str()) != 0) return false;
  // The new name must last before the catalogue names the version. The old
  // name's removal needs no sync of its own: a crash that brought it back
  // would leave a second name of the same bytes in partial/, which is never
  // read for a committed version.
  return fsyncDir(mContent);
}

bool ContentStore::link(std::int64_t from, std::int64_t to) {
  if (::link(contentPath(from).c_str(), contentPath(to).c_str()) != 0) return false;
  return fsyncDir(mContent);
}

void ContentStore::drop(std::int64_t v) {
  ::unlink(contentPath(v).c_str());
  ::unlink(partialPath(v).c_str());
}

int ContentStore::openContent(std::int64_t v) const { return ::open(contentPath(v).c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace tarnhold::service
