#pragma once
// One file per content version inside the data folder:
//   partial/<n>  a version being uploaded (bytes 0..size of the file present)
//   content/<n>  a committed version, never changed again
// A commit fsyncs the partial file, renames it into content/ and fsyncs the
// folder, so a committed version survives a crash or a power cut.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarnhold::service {

class ContentStore {
 public:
  bool open(const std::string& dataDir, std::string& error);
  std::string contentPath(std::int64_t versionId) const;
  std::string partialPath(std::int64_t versionId) const;
  // Bytes of the partial version present, or -1 when it has no file yet.
  std::int64_t partialSize(std::int64_t versionId) const;
  // Opens the partial file for writing at `offset`, cutting what lies beyond
  // (a resent range replaces the tail). -1 on failure.
  int openPartial(std::int64_t versionId, std::int64_t offset);
  bool commit(std::int64_t versionId, int fd);
  // A committed copy that shares the bytes of another version (hard link).
  bool link(std::int64_t fromVersion, std::int64_t toVersion);
  void drop(std::int64_t versionId);
  int openContent(std::int64_t versionId) const;  // read-only fd or -1

 private:
  std::string mContent, mPartial;
};

}  // namespace tarnhold::service
