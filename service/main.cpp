// tarnhold-service: the local service for development, tests, benchmarks and
// the demo.
//   tarnhold-service --data DIR [--listen 127.0.0.1:PORT] [--user NAME:PASSWORD ...]
//                    [--user-file FILE|-] [--node NAME[:USER] ...] [--admin]
//                    [--static DIR] [--tls-cert F --tls-key F] [--poll-seconds N]
//                    [--max-connections N] [--header-seconds N]
// The first line on standard output is the base URL it serves.
//
// A password on the command line can be read by every user of the computer
// (ps, /proc): --user-file reads "NAME:PASSWORD" lines from a file, or from
// standard input with "-", instead.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "service/Server.h"
#include "service/Service.h"

using namespace tarnhold::service;

namespace {

// Writes to stderr after a wrong argument, which leaves standard output free for the base URL;
// --help passes stdout because there the text is the requested result.
void usage(FILE* out = stderr) {
  std::fprintf(out,
               "usage: tarnhold-service --data DIR [--listen HOST:PORT] [--user NAME:PASSWORD ...]\n"
               "                        [--user-file FILE|-] [--node NAME[:USER] ...] [--admin]\n"
               "                        [--static DIR] [--tls-cert FILE --tls-key FILE] [--poll-seconds N]\n"
               "                        [--max-connections N] [--header-seconds N]\n"
               "--user-file reads NAME:PASSWORD lines (\"-\": standard input), so that no password\n"
               "shows in the process list.\n"
               "       tarnhold-service --help | --version\n"
               "Prints its base URL on standard output once it listens; SIGTERM or SIGINT stops it.\n"
               "Exit status: 0 stopped by a signal, 1 could not start, 2 wrong arguments.\n");
}

// NAME:PASSWORD lines; blank lines and lines starting with "#" are skipped.
bool readUserFile(const std::string& path, std::vector<std::string>& users) {
  // The "e" in the mode opens the file close-on-exec, so a program started from this process would
  // not inherit a descriptor on the password file.
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "re");
  if (!f) {
    std::fprintf(stderr, "tarnhold-service: cannot read --user-file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  char* line = nullptr;
  size_t size = 0;
  ssize_t n;
  while ((n = getline(&line, &size, f)) >= 0) {
    // Built from the length getline returned, because the buffer is reused from line to line. The
    // line end is still included: "ann:pw\r\n" becomes "ann:pw" once the loop below has dropped
    // both characters.
    std::string l(line, static_cast<size_t>(n));
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (l.empty() || l[0] == '#') continue;
    users.push_back(l);
  }
  // getline may have allocated the buffer even if it read no line, so it is freed after the loop
  // in each case. stdin stays open because it was not opened here.
  std::free(line);
  if (f != stdin) std::fclose(f);
  return true;
}

// Ends the program with status 2 on a bad value, so callers can use the result unchecked. Trailing
// text such as "12s" is refused through *end, and a number too large for long comes back as
// LONG_MAX and fails the upper limit. That limit also keeps seconds times 1000 within a 32-bit
// int: 1000000 becomes 1000000000.
int positive(const std::string& flag, const std::string& text) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 1 || v > 1000000) {
    std::fprintf(stderr, "tarnhold-service: %s takes a whole number from 1 to 1000000\n", flag.c_str());
    std::exit(2);
  }
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  ServiceConfig config;
  ListenConfig listen;
  std::vector<std::string> users, nodes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own i, so the value is not read again as a flag.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tarnhold-service: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--data") config.dataDir = value();
    else if (a == "--listen") {
      std::string l = value();
      // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8080"
      // gives "[::1]" and 8080, and the brackets are then stripped to leave "::1".
      auto colon = l.rfind(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "tarnhold-service: --listen takes HOST:PORT\n");
        return 2;
      }
      listen.host = l.substr(0, colon);
      if (listen.host.size() > 2 && listen.host.front() == '[') listen.host = listen.host.substr(1, listen.host.size() - 2);
      char* end = nullptr;
      long port = std::strtol(l.c_str() + colon + 1, &end, 10);
      // The range is tested while the port is still a long; after the cast 65536 would have
      // wrapped to 0.
      if (*end || port < 0 || port > 65535) {
        std::fprintf(stderr, "tarnhold-service: bad port in --listen\n");
        return 2;
      }
      listen.port = static_cast<unsigned short>(port);
    } else if (a == "--user") users.push_back(value());
    else if (a == "--user-file") {
      if (!readUserFile(value(), users)) return 2;
    } else if (a == "--max-connections") listen.maxConnections = positive(a, value());
    else if (a == "--header-seconds") listen.headerTimeoutMs = positive(a, value()) * 1000;
    else if (a == "--node") nodes.push_back(value());
    else if (a == "--admin") config.admin = true;
    else if (a == "--static") config.staticDir = value();
    else if (a == "--tls-cert") listen.tlsCert = value();
    else if (a == "--tls-key") listen.tlsKey = value();
    else if (a == "--poll-seconds") config.pollSeconds = std::atoi(value().c_str());
    else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("tarnhold-service (Tarnhold@Disk) %s\n", TARNHOLD_PRODUCT_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "tarnhold-service: unknown argument %s\n", a.c_str());
      usage();
      return 2;
    }
  }
  // Certificate and key must come together, so one without the other is refused. The test on
  // pollSeconds also catches text that is no number, for which atoi returns 0.
  if (config.dataDir.empty() || listen.tlsCert.empty() != listen.tlsKey.empty() || config.pollSeconds < 1) {
    usage();
    return 2;
  }
  config.tls = !listen.tlsCert.empty();

  // Signals go to one waiting thread only.
  sigset_t set;
  // Must come before any thread is started, because new threads inherit the mask. A thread without
  // it could receive SIGTERM with its default action, which ends the process without the orderly
  // stop below.
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A write to a connection the client has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Set before open(), so that files created from here on are accessible to their owner only.
  umask(077);

  Service service;
  std::string error;
  if (!service.open(config, error)) {
    std::fprintf(stderr, "tarnhold-service: %s\n", error.c_str());
    return 1;
  }
  for (auto& u : users) {
    // The first colon ends the name, so a password may contain colons: "ann:a:b" is user "ann"
    // with password "a:b".
    auto colon = u.find(':');
    if (colon == std::string::npos || !service.addUser(u.substr(0, colon), u.substr(colon + 1), error)) {
      std::fprintf(stderr, "tarnhold-service: bad user (NAME:PASSWORD)%s%s\n", error.empty() ? "" : ": ",
                   error.c_str());
      return 2;
    }
  }
  // Comes after the users, because a node given without a user goes to the first one.
  for (auto& n : nodes) {
    if (!service.addNode(n, error)) {
      std::fprintf(stderr, "tarnhold-service: %s\n", error.c_str());
      return 2;
    }
  }
  Server server([&service](Conn& c) { service.handle(c); });
  std::string base;
  if (!server.start(listen, base, error)) {
    std::fprintf(stderr, "tarnhold-service: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", base.c_str());
  // Standard output is fully buffered when it is a pipe; without the flush a program waiting for
  // the URL would not see it while the service runs.
  std::fflush(stdout);

  // Takes the blocked signals synchronously, so the stop runs as ordinary code and may lock and
  // wait, which a signal handler must not do. The service is told first, so that waiting polls can
  // end before the server starts its grace time of 5000 ms.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    service.stop();
    server.stop(5000);
  });
  server.run();
  // run() can return while stop() is still waiting for connections; the join lets that grace time
  // finish before the exit.
  waiter.join();
  std::fflush(stderr);
  // Every committed version is already durable; connections still busy
  // after the grace time are cut by the exit.
  std::_Exit(0);
}
