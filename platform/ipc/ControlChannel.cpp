#include "platform/ipc/ControlChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tarnhold::ipc {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever"; a passed deadline thus
// becomes a single check without waiting.
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads until end of file, the limit or the deadline. True on end of file.
bool readAll(int fd, std::string& out, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, msLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    // Tested after the append, so a text of exactly 1048576 bytes passes and one byte more fails.
    if (out.size() > kMaxControlText) return false;
  }
}

bool writeAll(int fd, const std::string& text, Clock::time_point deadline) {
  size_t done = 0;
  while (done < text.size()) {
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, msLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    // A pipe may take only part of the text; the next round continues from done under the same
    // deadline.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> sendControlRequest(const std::string& socketPath, const std::string& request,
                                              int timeoutMs) {
  if (request.size() > kMaxControlText) return std::nullopt;
  int req[2], ans[2];
  if (pipe2(req, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(ans, O_CLOEXEC) != 0) {
    close(req[0]);
    close(req[1]);
    return std::nullopt;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::optional<std::string> answer;
  int fds[2] = {req[0], ans[1]};
  bool sent = postMessageWithFds(socketPath, {kControlRequestMessage, 0, 0, 0}, fds, 2);
  // These ends now belong to the receiver. If ans[1] stayed open here, readAll() on ans[0] would
  // never see end of file.
  close(req[0]);
  close(ans[1]);
  if (sent && writeAll(req[1], request, deadline)) {
    // Closing sends the end of file that the server's readAll() waits for; -1 keeps the cleanup
    // below from closing the descriptor twice.
    close(req[1]);
    req[1] = -1;
    std::string text;
    if (readAll(ans[0], text, deadline)) answer = std::move(text);
  }
  if (req[1] >= 0) close(req[1]);
  close(ans[0]);
  return answer;
}


// ---- ControlRequestQueue ------------------------------------------------------

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void drain(int eventFd) {
  std::uint64_t n;
  while (read(eventFd, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
  }
}

void notify(int eventFd) {
  std::uint64_t one = 1;
  ssize_t r = write(eventFd, &one, sizeof one);
  (void)r;
}

}  // namespace

ControlRequestQueue::ControlRequestQueue() {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  readyFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || readyFd_ < 0) {
    stopped_ = true;
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

ControlRequestQueue::~ControlRequestQueue() {
  stop();
  if (wakeFd_ >= 0) close(wakeFd_);
  if (readyFd_ >= 0) close(readyFd_);
}

void ControlRequestQueue::stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(mutex_);
  for (Transfer& t : incoming_) {
    if (t.fd >= 0) close(t.fd);
    if (t.answerFd >= 0) close(t.answerFd);
  }
  incoming_.clear();
  for (Request& r : ready_)
    if (r.answerFd >= 0) close(r.answerFd);
  ready_.clear();
  if (readyFd_ >= 0) drain(readyFd_);
}

void ControlRequestQueue::wake() {
  if (wakeFd_ >= 0) notify(wakeFd_);
}

bool ControlRequestQueue::accept(ReceivedMessage& message) {
  int in = message.takeFd(0);
  int out = message.takeFd(1);
  bool usable = in >= 0 && out >= 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (usable && !stopped_ && open_ < kMaxOpen) {
      setNonBlocking(in);
      setNonBlocking(out);
      Transfer t;
      t.fd = in;
      t.answerFd = out;
      t.deadline = Clock::now() + std::chrono::milliseconds(kReadMs);
      incoming_.push_back(std::move(t));
      ++open_;
      in = out = -1;
    } else {
      usable = false;
    }
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (usable) wake();
  return usable;
}

std::optional<ControlRequestQueue::Request> ControlRequestQueue::take() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (ready_.empty()) {
    drain(readyFd_);
    return std::nullopt;
  }
  Request r = std::move(ready_.front());
  ready_.pop_front();
  if (ready_.empty()) drain(readyFd_);
  return r;
}

void ControlRequestQueue::answer(Request& request, std::string text) {
  int fd = request.answerFd;
  request.answerFd = -1;
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!stopped_ && text.size() <= kMaxControlText) {
      Transfer t;
      t.fd = fd;
      t.writing = true;
      t.text = std::move(text);
      t.deadline = Clock::now() + std::chrono::milliseconds(kWriteMs);
      incoming_.push_back(std::move(t));
      ++open_;
      fd = -1;
    }
  }
  if (fd >= 0) {
    close(fd);
    return;
  }
  wake();
}

void ControlRequestQueue::finish(Transfer& t, bool complete) {
  close(t.fd);
  t.fd = -1;
  if (complete && !t.writing) {
    std::lock_guard<std::mutex> guard(mutex_);
    ready_.push_back({std::move(t.text), t.answerFd});
    t.answerFd = -1;
    notify(readyFd_);
  }
  if (t.answerFd >= 0) close(t.answerFd);
  t.answerFd = -1;
  std::lock_guard<std::mutex> guard(mutex_);
  --open_;
}

bool ControlRequestQueue::step(Transfer& t) {
  char buf[4096];
  for (;;) {
    if (t.writing) {
      if (t.done == t.text.size()) {
        finish(t, true);
        return true;
      }
      ssize_t n = write(t.fd, t.text.data() + t.done, t.text.size() - t.done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      if (n < 0) break;
      t.done += static_cast<std::size_t>(n);
    } else {
      ssize_t n = read(t.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      if (n < 0) break;
      if (n == 0) {
        finish(t, true);
        return true;
      }
      t.text.append(buf, static_cast<std::size_t>(n));
      if (t.text.size() > kMaxControlText) break;
    }
  }
  finish(t, false);
  return true;
}

void ControlRequestQueue::loop() {
  std::vector<Transfer> open;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      for (Transfer& t : incoming_) open.push_back(std::move(t));
      incoming_.clear();
      if (stopped_) break;
    }
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    auto now = Clock::now();
    auto next = now + std::chrono::seconds(60);
    for (const Transfer& t : open) {
      fds.push_back({t.fd, static_cast<short>(t.writing ? POLLOUT : POLLIN), 0});
      next = std::min(next, t.deadline);
    }
    int r = poll(fds.data(), fds.size(), msLeft(next) + 1);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) drain(wakeFd_);
    now = Clock::now();
    std::vector<Transfer> still;
    for (std::size_t i = 0; i < open.size(); ++i) {
      Transfer& t = open[i];
      bool ended = false;
      if (r > 0 && fds[i + 1].revents != 0) ended = step(t);
      if (!ended && now >= t.deadline) {
        finish(t, false);  // a client that stalled is given up alone
        ended = true;
      }
      if (!ended) still.push_back(std::move(t));
    }
    open = std::move(still);
  }
  for (Transfer& t : open) finish(t, false);
}

}  // namespace tarnhold::ipc
