#pragma once
// Request and answer between tarnholdctl and the running application over
// the SkyloomClass socket. The request text goes through a pipe whose read
// end travels with the message kControlRequestMessage, the answer through a
// second pipe; so a request that holds a password never touches a file and
// never sits in a datagram of its own.
#include <functional>
#include <optional>
#include <string>

#include "platform/ipc/MessageSocket.h"

namespace tarnhold::ipc {

inline constexpr std::size_t kMaxControlText = 1 << 20;

// Client: sends the request and waits up to timeoutMs for the whole answer.
// Empty when nobody listens or no complete answer came in time.
std::optional<std::string> sendControlRequest(const std::string& socketPath, const std::string& request,
                                              int timeoutMs);

// Server: reads the request of a received kControlRequestMessage (at most a
// few seconds; a sender that never finishes is given up), runs the handler
// and writes its answer back. False when the message carried no usable pipes.
bool serveControlRequest(ReceivedMessage& message, const std::function<std::string(const std::string&)>& handler);

}  // namespace tarnhold::ipc
