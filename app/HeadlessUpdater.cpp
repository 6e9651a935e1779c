/*
 * Runs one update check at a time on its own thread, with a prompt that reports to standard error
 * and the log and answers No. busy_ turns away a second start, and the abort flag is how stop asks
 * the running check to end.
 */
#include "app/HeadlessUpdater.h"

#include <cstdio>

#include "common/Log.h"
#include "common/TextConv.h"

namespace tarnhold {
namespace {

class HeadlessPrompt : public IUpdatePrompt {
 public:
  bool askYesNo(const std::wstring& question) override {
    std::string text = toUtf8(question);
    std::fprintf(stderr, "Tarnhold@Disk: %s\nTarnhold@Disk: no desktop to confirm the update; "
                         "'tarnholdctl update check' installs it.\n",
                 text.c_str());
    writeLog(LOG_UPDATE, "CDlgUpdater::OnCheckFinish", "%s (no desktop: not asked)", text.c_str());
    return false;
  }
  void inform(const std::string& text) override {
    std::fprintf(stderr, "Tarnhold@Disk: %s\n", text.c_str());
    writeLog(LOG_UPDATE, "CDlgUpdater::OnCheckFinish", "%s", text.c_str());
  }
  void status(const std::string&) override {}
  IDownloadProgress* progress() override { return nullptr; }
};

}  // namespace

bool CHeadlessUpdater::start(UpdateMode mode) {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) return false;
  // A finished check leaves its thread joinable, and assigning over a joinable std::thread ends
  // the program.
  if (thread_.joinable()) thread_.join();
  // An earlier stop leaves the flag at 1.
  updater_.abortFlag() = 0;
  thread_ = std::thread([this, mode] {
    HeadlessPrompt prompt;
    runUpdate(updater_, mode, prompt);
    busy_ = false;
  });
  return true;
}

void CHeadlessUpdater::stop() {
  updater_.abortFlag() = 1;
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarnhold
