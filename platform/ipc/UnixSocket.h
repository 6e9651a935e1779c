#pragma once
// What the user's local datagram sockets have in common (the SkyloomClass
// endpoint, the file-manager extension's notice listeners): the address of a
// socket file, and a socket bound to one that learns who sent each datagram.
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace tarnhold::ipc {

// The address of the socket file at path; false when path is empty or does
// not fit.
bool fillSocketAddress(const std::string& path, sockaddr_un& addr, socklen_t& len);

// Every datagram received on fd then carries its sender's credentials
// (SCM_CREDENTIALS, filled in by the kernel).
bool receiveCredentials(int fd);

// A datagram socket bound at path (a stale socket file there is replaced:
// the caller owns the folder), 0600, receiving its senders' credentials.
// typeFlags are added to SOCK_DGRAM | SOCK_CLOEXEC (SOCK_NONBLOCK). The
// descriptor, or -1.
int bindCredentialSocket(const std::string& path, int typeFlags = 0);

}  // namespace tarnhold::ipc
