/*
 * Carries one request and one answer as plain text over two pipes whose far ends are handed to the
 * server through the message socket. The client writes its text, closes that pipe to mark the end,
 * then reads until the server closes the other. Neither text has a length prefix, so end of file
 * is the only sign that it is complete.
 */
#include "platform/ipc/ControlChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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

bool serveControlRequest(ReceivedMessage& message, const std::function<std::string(const std::string&)>& handler) {
  int in = message.takeFd(0);
  int out = message.takeFd(1);
  bool ok = false;
  if (in >= 0 && out >= 0) {
    // poll() promises room for some bytes, not for the whole rest. Without O_NONBLOCK a large
    // write could block past the deadline; with it, EAGAIN leads back to poll().
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    std::string request;
    if (readAll(in, request, Clock::now() + std::chrono::seconds(5))) {
      ok = writeAll(out, handler(request), Clock::now() + std::chrono::seconds(5));
    }
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

}  // namespace tarnhold::ipc
