/*
 * Turns a path into a socket address, and into a bound datagram socket that reports its senders'
 * credentials.
 */
#include "platform/ipc/UnixSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace tarnhold::ipc {

bool fillSocketAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // Counts the terminating zero as well: "/a" gives 2 + 2 + 1 = 5 bytes.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool receiveCredentials(int fd) {
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

int bindCredentialSocket(const std::string& path, int typeFlags) {
  sockaddr_un addr;
  socklen_t len;
  if (!fillSocketAddress(path, addr, len)) return -1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | typeFlags, 0);
  if (fd < 0) return -1;
  // bind() fails when the name already exists, so the old file has to go first.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || !receiveCredentials(fd)) {
    ::close(fd);
    return -1;
  }
  chmod(path.c_str(), 0600);
  return fd;
}

}  // namespace tarnhold::ipc
