#pragma once
// The update check of a desktop-less run: the automatic check at the end of
// start-up runs on a thread of its own and, as there is nobody to ask,
// answers the question with No after saying where a newer version can be
// installed from (tarnholdctl update check). One check at a time; a check
// asked for while one runs is ignored.
#include <atomic>
#include <string>
#include <thread>

#include "update/CSLUpdater.h"
#include "update/UpdateFlow.h"

namespace tarnhold {

class CHeadlessUpdater {
 public:
  // iniPath: the program's configuration file.
  explicit CHeadlessUpdater(const std::string& iniPath) : updater_(iniPath) {}
  ~CHeadlessUpdater() { stop(); }
  CHeadlessUpdater(const CHeadlessUpdater&) = delete;
  CHeadlessUpdater& operator=(const CHeadlessUpdater&) = delete;

  // False when a check is still running (the request is ignored).
  bool start(UpdateMode mode);
  // Cancels a running download and joins the thread.
  void stop();
  bool busy() const { return busy_; }

 private:
  CSLUpdater updater_;
  std::thread thread_;
  std::atomic<bool> busy_{false};
};

}  // namespace tarnhold
