/*
 * Passes change notices between processes of one user over Unix datagram sockets in a shared
 * folder. On the sending side a single Broadcaster keeps a cached list of the sockets in that
 * folder, refreshes it when the folder changes, and offers each datagram to the listeners without
 * waiting. On the receiving side a ShellNoticeListener binds one socket, and drain empties its
 * queue into a batch after checking sender and layout. Lost notices are made good by the
 * kEverything event, which ends up as the batch's `everything` flag.
 */
#include "platform/shellnotify/ShellNoticeChannel.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/TextConv.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/paths/Paths.h"

namespace tarnhold {
namespace {

constexpr std::uint32_t kMagic = 0x314e5354;  // "TSN1" in host order
// Lies far outside the ShellEvent values, so it cannot be mistaken for a real event.
constexpr std::uint32_t kEverything = 0xffffffffu;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMaxDatagram = 64 * 1024;

std::string encode(std::uint32_t event, const std::string& path, const std::string& path2) {
  // The fields go out in host byte order, which is enough because a Unix socket never leaves the
  // machine.
  std::uint32_t header[4] = {kMagic, event, static_cast<std::uint32_t>(path.size()),
                             static_cast<std::uint32_t>(path2.size())};
  std::string out(reinterpret_cast<const char*>(header), kHeaderSize);
  return out + path + path2;
}

struct Listener {
  std::string path;
  bool missed = false;  // a notice could not be delivered: send kEverything first
};

// The sender's side. Guards its listener list; taken by shellNotify outside
// the notice lock, nothing else is taken while it is held.
struct Broadcaster {
  std::mutex mutex;
  int fd = -1;
  std::string folder;
  // The folder's change time at the last scan. Adding or removing a socket file alters it, which
  // is how broadcast knows that the list is out of date.
  timespec folderTime{};
  std::vector<Listener> listeners;

  void rescan(const std::string& dir, const struct stat& st) {
    std::vector<Listener> found;
    // Paths go only to sockets in a folder nobody else can write to.
    if (ipc::isPrivateFolder(dir)) {
      if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
          std::string name = e->d_name;
          // Six characters is the shortest accepted name: one character before ".sock". The test
          // also keeps the subtraction from wrapping on shorter names.
          if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
          Listener l{dir + "/" + name, false};
          // The missed flag must survive a rescan, or a listener that lost a notice would never be
          // told when another one comes or goes.
          for (const Listener& old : listeners)
            if (old.path == l.path) l.missed = old.missed;
          found.push_back(l);
        }
        closedir(d);
      }
    }
    listeners.swap(found);
    folder = dir;
    folderTime = st.st_ctim;
  }

  // False when the listener is gone (its socket is left by a dead process).
  bool sendTo(Listener& l, const std::string& datagram) {
    sockaddr_un addr;
    socklen_t len;
    if (!ipc::fillSocketAddress(l.path, addr, len)) return false;
    // The catch-up goes out before the new notice. If the queue is still full, this returns true
    // with missed still set: the new notice is not sent, but the later kEverything covers it.
    if (l.missed) {
      std::string all = encode(kEverything, "", "");
      if (sendto(fd, all.data(), all.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
      l.missed = false;
    }
    if (sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
               len) >= 0)
      return true;
    // A full queue or a datagram too large for the socket does not mean that the listener is dead,
    // so it stays in the list and is marked for a catch-up.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EMSGSIZE) {
      l.missed = true;
      return true;
    }
    return false;
  }

  void broadcast(const ShellNotice& notice) {
    std::string dir = shellNoticeFolder(paths::runtimeDir());
    struct stat st;
    // Held to the end, since the list, the cached folder time and the socket are shared by the
    // threads that send.
    std::lock_guard<std::mutex> lock(mutex);
    if (::stat(dir.c_str(), &st) != 0) {
      listeners.clear();
      folder.clear();
      return;
    }
    // Seconds and nanoseconds are both compared, so two changes within one second are still told
    // apart.
    if (dir != folder || st.st_ctim.tv_sec != folderTime.tv_sec || st.st_ctim.tv_nsec != folderTime.tv_nsec)
      rescan(dir, st);
    if (listeners.empty()) return;
    if (fd < 0) fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    std::string datagram = encode(static_cast<std::uint32_t>(notice.event), toUtf8(notice.path), toUtf8(notice.path2));
    // The kernel would cut a datagram larger than the receiver's buffer, and drain drops cut ones;
    // a bare kEverything header fits and still gets the message across.
    if (datagram.size() > kMaxDatagram) datagram = encode(kEverything, "", "");
    for (auto it = listeners.begin(); it != listeners.end();) {
      if (sendTo(*it, datagram)) {
        ++it;
      } else {
        // Nobody is bound to it any more: a file manager that died. The
        // folder is ours alone, so the stale file can go.
        ::unlink(it->path.c_str());
        it = listeners.erase(it);
      }
    }
  }
};

Broadcaster& broadcaster() {
  static Broadcaster* b = new Broadcaster;  // lives until exit: notices may come from any thread
  return *b;
}

// Keeps socket names distinct when one process opens several listeners: process 1234 gets
// 1234-0.sock, then 1234-1.sock.
std::atomic<unsigned> gListenerSerial{0};

}  // namespace

std::string shellNoticeFolder(const std::string& runtimeDir) { return runtimeDir + "/shellext"; }

void broadcastShellNotice(const ShellNotice& notice) { broadcaster().broadcast(notice); }

ShellNoticeListener::~ShellNoticeListener() { close(); }

bool ShellNoticeListener::open(const std::string& folder) {
  // Reopening first gives up the earlier socket and its file; after a failure below, the listener
  // is therefore closed.
  close();
  if (!paths::makeDirs(folder, 0700) || !ipc::isPrivateFolder(folder)) return false;
  std::string path = folder + "/" + std::to_string(getpid()) + "-" + std::to_string(gListenerSerial++) + ".sock";
  int fd = ipc::bindCredentialSocket(path, SOCK_NONBLOCK);
  if (fd < 0) return false;
  mFd = fd;
  mPath = path;
  return true;
}

void ShellNoticeListener::close() {
  if (mFd >= 0) {
    ::close(mFd);
    ::unlink(mPath.c_str());
  }
  mFd = -1;
  mPath.clear();
}

ShellNoticeListener::Batch ShellNoticeListener::drain() {
  Batch batch;
  if (mFd < 0) return batch;
  std::string buf(kMaxDatagram, '\0');
  for (;;) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf.data(), buf.size()};
    // Built anew for each datagram because recvmsg overwrites the control length and the flags.
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n = recvmsg(mFd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A listener whose own queue overflowed lost notices too.
      if (errno == ENOBUFS) batch.everything = true;
      break;
    }
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    // A datagram without credentials is dropped like one from another user; the loop then goes on
    // to the next.
    if (!cred || cred->uid != getuid()) continue;
    if (static_cast<std::size_t>(n) < kHeaderSize || (mh.msg_flags & MSG_TRUNC)) continue;
    std::uint32_t header[4];
    std::memcpy(header, buf.data(), kHeaderSize);
    if (header[0] != kMagic) continue;
    if (header[1] == kEverything) {
      batch.everything = true;
      continue;
    }
    std::size_t len1 = header[2], len2 = header[3];
    // The event is checked before it is cast to the enum, and the lengths must account for every
    // byte: "K:\docs\a.txt" alone needs 16 + 13 + 0 = 29.
    if (header[1] > static_cast<std::uint32_t>(ShellEvent::UpdateDir) || kHeaderSize + len1 + len2 != static_cast<std::size_t>(n))
      continue;
    // The datagram has no field for stateOnly, so received notices carry its default, false.
    ShellNotice notice{static_cast<ShellEvent>(header[1]), fromUtf8(buf.substr(kHeaderSize, len1)),
                       fromUtf8(buf.substr(kHeaderSize + len1, len2))};
    batch.notices.push_back(std::move(notice));
  }
  return batch;
}

}  // namespace tarnhold
