#pragma once
// "tarnholdctl update ...": the self-update without a desktop.
#include <string>
#include <vector>

namespace tarnhold {

// args: what follows "update". Returns the exit code.
int runUpdateCommand(const std::vector<std::string>& args);

}  // namespace tarnhold
