#pragma once
// The command line of the main program:
//   TarnholdDisk [/thdnode | /shfolder | /zovoda | /startup] [/shortcut "name:path"]
// Switches start with "/" or "-" and are matched case-sensitively.
#include <string>
#include <vector>

#include "common/Types.h"

namespace tarnhold {

class CSkyloomCommandLineInfo {
 public:
  // At most this many UTF-16 units of the shortcut target are kept.
  static constexpr std::size_t kMaxShortcutUnits = 259;

  // One parameter as the platform hands it over: text without its leading
  // "/" or "-", whether it was a switch, whether it is the last one.
  void ParseParam(const std::wstring& param, bool isSwitch, bool isLast);
  // Splits argv (without the program name) and feeds every parameter.
  static CSkyloomCommandLineInfo parse(const std::vector<std::string>& args);

  // Unknown parameter, or a shortcut without a kind: start-up shows
  // "Unknown command-line parameter!" and ends.
  bool isRefused() const { return mbUnknownParameter || (mbShortcutGiven && !mbKindGiven); }

  bool mbUnknownParameter = false;
  std::wstring mShortcutTarget;
  bool mbExpectingTarget = false;
  bool mbShortcutGiven = false;
  bool mbKindGiven = false;
  int mKind = kKindNone;
};

}  // namespace tarnhold
