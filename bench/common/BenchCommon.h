#pragma once
// Helpers every benchmark family needs: the clock and the best of several
// runs, a home of its own, child programs (curl, cmp, rm) run without a
// shell, the middle of several rounds, and a folder on tmpfs for a service's
// data.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarnhold::bench {

// Seconds from t0 until now.
double secondsSince(std::chrono::steady_clock::time_point t0);

// Seconds per call of fn (called `calls` times in a row), the best of
// `runs`; bestSeconds: of one call.
double bestSecondsPerCall(int runs, int calls, const std::function<void()>& fn);
inline double bestSeconds(int runs, const std::function<void()>& fn) { return bestSecondsPerCall(runs, 1, fn); }

// A new folder "$TMPDIR/<prefix>-XXXXXX" (below /tmp without TMPDIR) made
// this process's home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_DOCUMENTS_DIR point into it, so that a benchmark's store, settings and
// error files never touch the user's own. Ends the program when the folder
// cannot be made.
std::string makeScratchHome(const std::string& prefix);

// Runs a program (argv[0], looked up in PATH) with its standard output
// thrown away, its standard error too when quietErrors, and waits for it.
// Its exit status; -1 when it did not exit normally.
int runProgram(const std::vector<std::string>& args, bool quietErrors = false);

// The start of a shell command line for curl as that user of the service,
// ending in a space: silent but for errors, failing on an HTTP error, and
// without "Expect: 100-continue" (the client does not send it either).
std::string curlCommand(const std::string& user, const std::string& password);

// The middle value of the rounds (of an even count, the upper of the two
// middle ones); 0 for none.
double median(std::vector<double> values);

// A new folder "/dev/shm/<prefix>-XXXXXX", made only when tmpfs has at
// least neededBytes free, and removed with everything in it when the object
// goes: declared before the service that keeps its data there, so that the
// service has stopped first. path is empty when there was no room (the
// service keeps its data on disk then).
struct TmpfsFolder {
  TmpfsFolder(const std::string& prefix, double neededBytes);
  ~TmpfsFolder();
  TmpfsFolder(const TmpfsFolder&) = delete;
  TmpfsFolder& operator=(const TmpfsFolder&) = delete;
  std::string path;
};

}  // namespace tarnhold::bench
