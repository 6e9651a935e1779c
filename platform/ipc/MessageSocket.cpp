/*
 * Moves fixed-size messages between processes of one user over Unix datagram sockets, with up to
 * two file descriptors riding along. A listener opens an endpoint, waits in receive() and may
 * answer through reply(); a sender calls free functions that open a socket for the one call and
 * close it again. Both receiving paths, the endpoint's and requestMessage()'s, go through
 * receiveOne(), which discards foreign, truncated and wrongly sized datagrams. Received
 * descriptors belong to the ReceivedMessage that carries them until takeFd() hands them out.
 */
#include "platform/ipc/MessageSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/Log.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/paths/Paths.h"

namespace tarnhold::ipc {
namespace {

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

int elapsedMs(std::chrono::steady_clock::time_point since) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - since)
                              .count());
}

// Receives one datagram with its sender's credentials. Returns 1 for a
// message of this user, 0 for a dropped datagram, -1 on error.
int receiveOne(int fd, WireMessage& msg, sockaddr_un& from, socklen_t& fromLen, int* fdsOut) {
  // Room for the credentials and two descriptors. When more ancillary data arrives than fits, the
  // kernel sets MSG_CTRUNC and the datagram is dropped below.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(2 * sizeof(int))];
  // One spare byte makes an oversized datagram visible: it reads as 25 bytes, where a proper
  // message reads as 24.
  char buf[sizeof(WireMessage) + 1];
  iovec iov{buf, sizeof buf};
  msghdr mh{};
  std::memset(&from, 0, sizeof from);
  mh.msg_name = &from;
  mh.msg_namelen = sizeof from;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  // Never blocks, even if poll() reported data that is gone by now; that case counts as 0, so the
  // caller keeps waiting.
  ssize_t n = recvmsg(fd, &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  fromLen = mh.msg_namelen;
  const ucred* cred = nullptr;
  int got[2] = {-1, -1};
  int nGot = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_CREDENTIALS) cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    if (c->cmsg_type == SCM_RIGHTS) {
      size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      // The kernel has already installed these descriptors in this process, so those beyond two,
      // or all of them when the caller passes no fdsOut, must be closed here or they would leak.
      for (size_t i = 0; i < n; ++i) {
        int d;
        std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
        if (nGot < 2 && fdsOut) {
          got[nGot++] = d;
        } else {
          ::close(d);
        }
      }
    }
  }
  // Ownership passes to the caller only on the final return, so each rejection below has to close
  // what was collected.
  auto dropFds = [&] {
    for (int i = 0; i < nGot; ++i) ::close(got[i]);
  };
  if (mh.msg_flags & MSG_CTRUNC) {
    dropFds();
    return 0;
  }
  if (!cred || cred->uid != getuid()) {
    writeLog(LOG_APP, "MessageEndpoint::receive", "dropped a message from uid %d.",
             cred ? static_cast<int>(cred->uid) : -1);
    dropFds();
    return 0;
  }
  if (n != static_cast<ssize_t>(sizeof(WireMessage)) || (mh.msg_flags & MSG_TRUNC)) {
    writeLog(LOG_APP, "MessageEndpoint::receive", "dropped a datagram of %zd bytes.", n);
    dropFds();
    return 0;
  }
  std::memcpy(&msg, buf, sizeof msg);
  if (fdsOut) {
    fdsOut[0] = got[0];
    fdsOut[1] = got[1];
  }
  return 1;
}

}  // namespace

ReceivedMessage::~ReceivedMessage() {
  for (int& d : fds) {
    if (d >= 0) ::close(d);
    d = -1;
  }
}

// The source's slots become -1, so its destructor does not close descriptors that now belong here.
ReceivedMessage::ReceivedMessage(ReceivedMessage&& other) noexcept
    : msg(other.msg), replyAddress(std::move(other.replyAddress)) {
  for (int i = 0; i < 2; ++i) {
    fds[i] = other.fds[i];
    other.fds[i] = -1;
  }
}

// The descriptors held so far are closed before the new ones move in; the self-assignment test
// keeps an object from closing its own.
ReceivedMessage& ReceivedMessage::operator=(ReceivedMessage&& other) noexcept {
  if (this != &other) {
    for (int& d : fds) {
      if (d >= 0) ::close(d);
    }
    msg = other.msg;
    replyAddress = std::move(other.replyAddress);
    for (int i = 0; i < 2; ++i) {
      fds[i] = other.fds[i];
      other.fds[i] = -1;
    }
  }
  return *this;
}

// The emptied slot tells the destructor to leave the descriptor alone, so a second call for the
// same index gives -1.
int ReceivedMessage::takeFd(int index) {
  if (index < 0 || index > 1) return -1;
  int d = fds[index];
  fds[index] = -1;
  return d;
}

std::string socketPath(const std::string& runtimeDir) { return runtimeDir + "/" + kSocketName; }

// lstat() does not follow a symbolic link, so a link to a private folder is refused. Mode 0700
// passes; 0750 fails because 0750 & 077 is 050.
bool isPrivateFolder(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

MessageEndpoint::~MessageEndpoint() { close(); }

bool MessageEndpoint::open(const std::string& path) {
  close();
  std::string dir = parentOf(path);
  if (!paths::makeDirs(dir, 0700)) return false;
  // makeDirs() leaves the mode and owner of an existing folder as they are, so they are checked
  // before the socket is bound.
  if (!isPrivateFolder(dir)) {
    writeLog(LOG_APP, "MessageEndpoint::open", "the folder %s is not private to this user.",
             dir.c_str());
    return false;
  }
  int fd = bindCredentialSocket(path);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  return true;
}

// The file is removed only if this object had bound it, and before path_ is cleared. A repeated
// call does nothing.
void MessageEndpoint::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    unlink(path_.c_str());
  }
  fd_ = -1;
  path_.clear();
}

std::optional<ReceivedMessage> MessageEndpoint::receive(int timeoutMs) {
  if (fd_ < 0) return std::nullopt;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The remaining time is worked out anew in each round: with a limit of 1000 ms, a datagram
    // dropped after 300 ms leaves 700. A negative rest becomes 0, because poll() would take it as
    // no limit.
    int wait = timeoutMs < 0 ? -1 : timeoutMs - elapsedMs(start);
    if (timeoutMs >= 0 && wait < 0) wait = 0;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r > 0) {
      ReceivedMessage out;
      sockaddr_un from;
      socklen_t fromLen = 0;
      int got = receiveOne(fd_, out.msg, from, fromLen, out.fds);
      if (got < 0) return std::nullopt;
      if (got > 0) {
        // An abstract address starts with a zero byte, so the name is copied by length and not as
        // a C string. An autobound sender has 8 address bytes, 2 for the family and 6 for the
        // name; an unbound sender has no name bytes and yields an empty string.
        size_t nameLen = fromLen > offsetof(sockaddr_un, sun_path)
                             ? fromLen - offsetof(sockaddr_un, sun_path)
                             : 0;
        out.replyAddress.assign(from.sun_path, nameLen);
        return out;
      }
    }
    // Tested after the poll, so a limit of 0 still picks up a message that is already waiting.
    if (timeoutMs >= 0 && elapsedMs(start) >= timeoutMs) return std::nullopt;
  }
}

bool MessageEndpoint::reply(const ReceivedMessage& to, const WireMessage& answer) {
  if (fd_ < 0 || to.replyAddress.empty()) return false;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (to.replyAddress.size() > sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, to.replyAddress.data(), to.replyAddress.size());
  // The length must match the name exactly: in an abstract address, trailing zero bytes would
  // count as part of the name and lead to another socket.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + to.replyAddress.size());
  return sendto(fd_, &answer, sizeof answer, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                len) == static_cast<ssize_t>(sizeof answer);
}

// The sending socket is never bound, so the receiver sees an empty reply address.
bool postMessage(const std::string& path, const WireMessage& msg) {
  sockaddr_un addr;
  socklen_t len;
  if (!fillSocketAddress(path, addr, len)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = sendto(fd, &msg, sizeof msg, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) ==
            static_cast<ssize_t>(sizeof msg);
  ::close(fd);
  return ok;
}

bool isListening(const std::string& path) {
  sockaddr_un addr;
  socklen_t len;
  if (!fillSocketAddress(path, addr, len)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file whose process has died refuses the connect, so a leftover file does not count as
  // a listener.
  bool bound = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return bound;
}

bool postMessageWithFds(const std::string& path, const WireMessage& msg, const int* fds,
                        int count) {
  if (count < 0 || count > 2) return false;
  sockaddr_un addr;
  socklen_t len;
  if (!fillSocketAddress(path, addr, len)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  WireMessage copy = msg;
  iovec iov{&copy, sizeof copy};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr mh{};
  mh.msg_name = &addr;
  mh.msg_namelen = len;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  if (count > 0) {
    mh.msg_control = control;
    // The buffer length includes padding, while cmsg_len does not: on 64-bit Linux one descriptor
    // gives 24 and 20. The receiver derives its count from cmsg_len, (20 - 16) / 4 = 1.
    mh.msg_controllen = CMSG_SPACE(static_cast<size_t>(count) * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(static_cast<size_t>(count) * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds, static_cast<size_t>(count) * sizeof(int));
  }
  bool ok = sendmsg(fd, &mh, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof copy);
  ::close(fd);
  return ok;
}

std::optional<WireMessage> requestMessage(const std::string& path, const WireMessage& msg,
                                          int timeoutMs) {
  sockaddr_un addr;
  socklen_t len;
  if (!fillSocketAddress(path, addr, len)) return std::nullopt;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Autobind: the kernel gives the socket a unique abstract address, which the
  // endpoint sees as the sender and answers to.
  sockaddr_un self{};
  self.sun_family = AF_UNIX;
  std::optional<WireMessage> answer;
  // Credentials are switched on before the request leaves, since receiveOne() drops an answer that
  // arrives without them.
  if (bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) == 0 &&
      receiveCredentials(fd) &&
      sendto(fd, &msg, sizeof msg, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) ==
          static_cast<ssize_t>(sizeof msg)) {
    auto start = std::chrono::steady_clock::now();
    while (!answer) {
      // Unlike in receive(), a negative limit does not mean forever: the loop ends before the
      // first poll. A limit of 0 allows a poll without waiting.
      int wait = timeoutMs - elapsedMs(start);
      if (wait < 0) break;
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, wait);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      WireMessage got;
      sockaddr_un from;
      socklen_t fromLen = 0;
      // No descriptors are expected in an answer; with a null fdsOut, receiveOne() closes those
      // that come.
      int rc = receiveOne(fd, got, from, fromLen, nullptr);
      if (rc < 0) break;
      if (rc > 0) answer = got;
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace tarnhold::ipc
