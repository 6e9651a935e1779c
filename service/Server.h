#pragma once
// The listening side: one acceptor, one thread per connection, optional TLS.
// Connections are tracked so that a stop can wake every blocked thread and
// wait for it to finish its exchange.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "service/Http.h"

namespace tarnhold::service {

struct ListenConfig {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string tlsCert, tlsKey;
};

class Server {
 public:
  using Handler = std::function<void(Conn&)>;
  explicit Server(Handler handler);
  ~Server();
  // Binds and listens; fills the base URL. False with a message on failure.
  bool start(const ListenConfig& config, std::string& baseUrl, std::string& error);
  // Accepts until stop(); runs on the calling thread.
  void run();
  // Stops accepting, wakes every connection and waits (up to `graceMs`) for them.
  void stop(int graceMs);

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace tarnhold::service
