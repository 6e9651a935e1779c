#pragma once
// Carries the client's change notices to the file-manager extension.
//
// Every extension instance (one per file-manager process) binds a Unix
// datagram socket of its own in "<runtime dir>/shellext/" (a folder private
// to the user, 0700). shellNotify hands each notice to every socket found
// there; one datagram is one notice:
//   offset 0  4 bytes  magic "TSN1"
//   offset 4  4        event (ShellEvent, or kEverything)
//   offset 8  4        length of path in bytes
//   offset 12 4        length of path2 in bytes
//   offset 16          path, then path2 (drive paths, UTF-8, no terminator)
// Sending never blocks: a listener whose queue is full misses the notice and
// is sent kEverything ("anything may have changed") as soon as it has room,
// so a missed notice can never leave a stale emblem behind. Receivers check
// the sender's credentials (SCM_CREDENTIALS) and drop anything not from
// their own user.
#include <string>
#include <vector>

#include "platform/shellnotify/ShellNotify.h"

namespace tarnhold {

// "<runtimeDir>/shellext"
std::string shellNoticeFolder(const std::string& runtimeDir);

// Sends the notice to every listener below paths::runtimeDir(). Thread-safe,
// cheap when nobody listens (one stat of the folder).
void broadcastShellNotice(const ShellNotice& notice);

class ShellNoticeListener {
 public:
  ShellNoticeListener() = default;
  ~ShellNoticeListener();
  ShellNoticeListener(const ShellNoticeListener&) = delete;
  ShellNoticeListener& operator=(const ShellNoticeListener&) = delete;

  // Binds a socket of this process in `folder` (made 0700; refused when it
  // is not private to this user).
  bool open(const std::string& folder);
  void close();
  int fd() const { return mFd; }
  const std::string& path() const { return mPath; }

  // What arrived since the last call, without waiting. `everything` is set
  // when the sender could not deliver some notice: the receiver must treat
  // every item as changed.
  struct Batch {
    std::vector<ShellNotice> notices;
    bool everything = false;
  };
  Batch drain();

 private:
  int mFd = -1;
  std::string mPath;
};

}  // namespace tarnhold
