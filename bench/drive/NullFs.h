#pragma once
// A file system that answers every request at once from a table of names in
// memory, mounted with the drive's own FUSE settings (high-level API, the
// same thread count, time-outs and permission checks). What a create costs
// on it is what FUSE itself costs: the floor for the drive's figures.
#include <memory>
#include <string>
#include <thread>

namespace tarnhold::bench {

class NullFs {
 public:
  NullFs();
  ~NullFs();
  // Mounts below `mountPoint` (an empty folder) and serves in a thread.
  bool mount(const std::string& mountPoint, unsigned threads, double timeoutSeconds);
  void unmount();

  struct State;

 private:
  std::unique_ptr<State> mState;
  std::thread mLoop;
};

}  // namespace tarnhold::bench
