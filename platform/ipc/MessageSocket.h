#pragma once
// The "SkyloomClass" endpoint: how other processes of the same user post
// private messages to the first main frame.
//
// A Unix datagram socket at "<runtime dir>/SkyloomClass.sock"; one datagram
// is one message (id, wParam, lParam), 24 bytes in host order. The runtime
// folder is 0700, and every datagram carries its sender's credentials
// (SCM_CREDENTIALS, filled in by the kernel), so a message from another user
// is dropped even if the folder's mode was changed behind our back.
//
// A request (tarnholdctl) is a message from a socket bound to an abstract
// address of its own; the endpoint answers it with a reply datagram to that
// address. Plain posts (the hand-over of a second start, the file-manager
// extension) need no reply.
#include <cstdint>
#include <optional>
#include <string>

namespace tarnhold::ipc {

struct WireMessage {
  std::uint32_t message = 0;
  std::uint32_t reserved = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
};
static_assert(sizeof(WireMessage) == 24, "wire message layout");

inline constexpr const char* kSocketName = "SkyloomClass.sock";

// A control request of tarnholdctl: the datagram carries two descriptors,
// the read end of a pipe holding the request and the write end of a pipe for
// the answer, so that no request (it may hold a password) touches a file.
// Its number lies apart from the frame's private messages (32779 to 32785,
// 32868, 32869, 0x8003, 0x8004): 0x8010 was 32784, the disk properties of a
// drive, which then never reached the window.
inline constexpr unsigned kControlRequestMessage = 0xBF00;

// "<runtimeDir>/SkyloomClass.sock".
std::string socketPath(const std::string& runtimeDir);

// One received message and where an answer goes. A message may carry up to
// two file descriptors (SCM_RIGHTS), owned here and closed with it.
struct ReceivedMessage {
  ReceivedMessage() = default;
  ~ReceivedMessage();
  ReceivedMessage(ReceivedMessage&& other) noexcept;
  ReceivedMessage& operator=(ReceivedMessage&& other) noexcept;
  ReceivedMessage(const ReceivedMessage&) = delete;
  ReceivedMessage& operator=(const ReceivedMessage&) = delete;
  // Hands a descriptor over to the caller, who closes it; -1 when none.
  int takeFd(int index);

  WireMessage msg;
  std::string replyAddress;  // empty for a plain post
  int fds[2] = {-1, -1};
};

class MessageEndpoint {
 public:
  MessageEndpoint() = default;
  ~MessageEndpoint();
  MessageEndpoint(const MessageEndpoint&) = delete;
  MessageEndpoint& operator=(const MessageEndpoint&) = delete;

  // Binds the socket, replacing a stale socket file. The caller holds the
  // instance lock, so no live instance owns the old file. The folder is
  // created 0700 and must be owned by this user with no access for others.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Waits up to timeoutMs (-1: forever) for one message from this user.
  // Datagrams of the wrong size or from another user are dropped (and
  // logged) and the wait goes on. Empty on time-out or error.
  std::optional<ReceivedMessage> receive(int timeoutMs);
  // Answers a request; false when the requester is gone.
  bool reply(const ReceivedMessage& to, const WireMessage& answer);

 private:
  int fd_ = -1;
  std::string path_;
};

// Posts one message to the endpoint at path. False when nobody listens
// (no socket, refused) or the send failed.
bool postMessage(const std::string& path, const WireMessage& msg);

// True when a process is bound to the endpoint at path (a connect, nothing
// sent): how a sender tells "no program runs" before it offers a command.
bool isListening(const std::string& path);

// Posts one message with file descriptors attached (at most two; they stay
// open in the caller). False when nobody listens.
bool postMessageWithFds(const std::string& path, const WireMessage& msg, const int* fds,
                        int count);

// Posts a request and waits up to timeoutMs for its answer, which must come
// from this user. Empty when nobody listens or no answer came in time.
std::optional<WireMessage> requestMessage(const std::string& path, const WireMessage& msg,
                                          int timeoutMs);

// True when the folder exists, is owned by this user and gives no access to
// group or others.
bool isPrivateFolder(const std::string& dir);

}  // namespace tarnhold::ipc
