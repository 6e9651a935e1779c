// tarnholdctl update check [--auto] [--yes]
//
// The check of "Check for &Updates" (manual mode; --auto: the silent start-up
// check) with its messages on standard output. A newer version is installed
// only when the user says so: the question is asked on a terminal, --yes
// answers it, and without either the answer is No.
//
// Exit codes: 0 up to date, declined or installer started; 1 the check, the
// download, the signature proof or the installer's start failed; 2 usage.
#include "tools/UpdateCommand.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "common/TextConv.h"
#include "update/UpdateFlow.h"

namespace tarnhold {
namespace {

class TerminalProgress : public IDownloadProgress {
 public:
  void setRange(std::int64_t total) override {
    total_ = total;
    lastPercent_ = -1;
  }
  void setPos(std::int64_t done) override {
    if (total_ <= 0) return;
    int percent = static_cast<int>(done * 100 / total_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(stderr, "%3d%% (%lld of %lld bytes)\n", percent, static_cast<long long>(done),
                 static_cast<long long>(total_));
  }

 private:
  std::int64_t total_ = -1;
  int lastPercent_ = -1;
};

class TerminalPrompt : public IUpdatePrompt {
 public:
  explicit TerminalPrompt(bool yes) : yes_(yes) {}
  bool askYesNo(const std::wstring& question) override {
    std::printf("%s\n", toUtf8(question).c_str());
    if (yes_) {
      std::printf("[y/N] y (--yes)\n");
      return true;
    }
    if (!isatty(STDIN_FILENO)) {
      std::printf("[y/N] n (not a terminal; --yes installs)\n");
      return false;
    }
    std::printf("[y/N] ");
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
  }
  void inform(const std::string& text) override { std::printf("%s\n", text.c_str()); }
  void status(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  IDownloadProgress* progress() override { return &progress_; }

 private:
  bool yes_;
  TerminalProgress progress_;
};

}  // namespace

int runUpdateCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "check") return 2;
  bool yes = false, automatic = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--yes") yes = true;
    else if (args[i] == "--auto") automatic = true;
    else return 2;
  }
  TerminalPrompt prompt(yes);
  CSLUpdater updater;
  UpdateRun run = runUpdate(updater, automatic ? UpdateMode::Automatic : UpdateMode::Manual, prompt);
  switch (run.outcome) {
    case UpdateOutcome::NoUpdate:
      return run.checkResult == CSLUpdater::kNoUpdate ? 0 : 1;
    case UpdateOutcome::Declined:
      return 0;
    case UpdateOutcome::InstallerStarted:
      std::printf("The installer of the new version has been started.\n");
      return 0;
    default:
      return 1;
  }
}

}  // namespace tarnhold
