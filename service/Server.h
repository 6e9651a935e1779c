#pragma once
// The listening side: one acceptor, one thread per connection, optional TLS.
// Connections are tracked so that a stop can wake every blocked thread and
// wait for it to finish its exchange.
//
// Bounded against clients that hold connections without using them:
//  - a request's header must be complete within headerTimeoutMs of the
//    moment the connection began to wait for it (a kept-alive connection
//    that stays idle that long is closed too): a watchdog shuts the read
//    side of a connection whose time ran out;
//  - at most maxConnections connections are served at once; one above that
//    is answered "503 Service Unavailable" and closed, as is one for which
//    no thread can be made (the service goes on).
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
  int maxConnections = 256;
  int headerTimeoutMs = 20000;
};

class Server {
 public:
  using Handler = std::function<void(Conn&)>;
  explicit Server(Handler handler);
  ~Server();
  // Binds and listens; fills the base URL (on all addresses: the loopback
  // address, which a client on this computer can use). False with a message
  // on failure.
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
