#pragma once
// Helpers every benchmark family needs: child programs (curl, cmp, rm) run
// without a shell.
#include <string>
#include <vector>

namespace tarnhold::bench {

// Runs a program (argv[0], looked up in PATH) with its standard output
// thrown away, its standard error too when quietErrors, and waits for it.
// Its exit status; -1 when it did not exit normally.
int runProgram(const std::vector<std::string>& args, bool quietErrors = false);

}  // namespace tarnhold::bench
