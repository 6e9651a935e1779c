#pragma once
// Reading the configuration file and saying what is wrong with it. The
// program starts with the built-in defaults when the file next to it is
// missing or a key is absent, as it always has; but a user who edited the
// file, or named one with TARNHOLD_INI, is told which file, which line and
// which key, instead of meeting a "Connection Failure" later.
#include <string>
#include <vector>

#include "common/IniFile.h"

namespace tarnhold {

struct ConfigFileCheck {
  bool loaded = false;
  // True when the program must not start: a file named by TARNHOLD_INI that
  // cannot be read (the user asked for that file, not for the defaults).
  bool fatal = false;
  // One sentence each, naming the file (and the line or key).
  std::vector<std::string> problems;
};

// Loads `path` into `ini` and checks it. `namedByUser`: the path came from
// TARNHOLD_INI rather than from beside the program.
ConfigFileCheck loadAndCheckConfig(const std::string& path, bool namedByUser, IniFile& ini);

}  // namespace tarnhold
