#pragma once
// Request and answer between tarnholdctl and the running application over
// the SkyloomClass socket. The request text goes through a pipe whose read
// end travels with the message kControlRequestMessage, the answer through a
// second pipe; so a request that holds a password never touches a file and
// never sits in a datagram of its own.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/MessageSocket.h"

namespace tarnhold::ipc {

inline constexpr std::size_t kMaxControlText = 1 << 20;

// Client: sends the request and waits up to timeoutMs for the whole answer.
// Empty when nobody listens or no complete answer came in time.
std::optional<std::string> sendControlRequest(const std::string& socketPath, const std::string& request,
                                              int timeoutMs);

// Server side of a program whose requests are run on its main loop: the
// pipes of each request are read, and its answer written, on a thread of
// the queue's own, each with a deadline of its own; the main loop sees only
// complete requests (waitFd). So a client that sends the message and never
// writes its request, or never reads its answer, delays neither the other
// clients nor a stop of the program.
class ControlRequestQueue {
 public:
  static constexpr int kReadMs = 5000;   // for a whole request
  static constexpr int kWriteMs = 5000;  // for a whole answer
  static constexpr std::size_t kMaxOpen = 64;  // pipes read or written at once; more are closed at once

  struct Request {
    std::string text;
    int answerFd = -1;  // the queue's; handed back with answer()
  };

  ControlRequestQueue();
  ~ControlRequestQueue();
  ControlRequestQueue(const ControlRequestQueue&) = delete;
  ControlRequestQueue& operator=(const ControlRequestQueue&) = delete;

  // Takes the pipes of a received kControlRequestMessage. False when it
  // carried none (or the queue is stopped: they are closed).
  bool accept(ReceivedMessage& message);
  // Readable while complete requests wait; -1 when the queue could not start.
  int waitFd() const { return readyFd_; }
  // The next complete request, or none.
  std::optional<Request> take();
  // Writes the answer of a request taken, on the queue's thread.
  void answer(Request& request, std::string text);
  // Ends the thread and closes every pipe; later requests are closed at once.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Transfer {
    int fd = -1;
    bool writing = false;
    std::string text;
    std::size_t done = 0;
    int answerFd = -1;  // while reading: the request's answer pipe
    Clock::time_point deadline;
  };
  void loop();
  // True when the transfer is finished (done, failed or given up).
  bool step(Transfer& t);
  void finish(Transfer& t, bool complete);
  void wake();

  std::mutex mutex_;  // guards incoming_, ready_, stopped_, open_
  std::vector<Transfer> incoming_;
  std::deque<Request> ready_;
  bool stopped_ = false;
  std::size_t open_ = 0;  // transfers handed to the thread and not finished
  int wakeFd_ = -1;       // eventfd: the thread's list changed
  int readyFd_ = -1;      // eventfd: ready_ is not empty
  std::thread thread_;
};

}  // namespace tarnhold::ipc
