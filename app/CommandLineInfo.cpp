/*
 * Sorts the arguments into a kind, a shortcut target and an unknown flag. parse strips one leading
 * "/" or "-" from each argument, and ParseParam's flags carry the state from one argument to the
 * next, so the order of its checks matters.
 */
#include "app/CommandLineInfo.h"

#include "common/TextConv.h"

namespace tarnhold {

void CSkyloomCommandLineInfo::ParseParam(const std::wstring& param, bool isSwitch, bool isLast) {
  // Checked even while a target is awaited: "/shortcut /zovoda a:b" sets the kind, then takes
  // "a:b" as the target.
  if (!mbKindGiven && isSwitch) {
    int kind = param == L"thdnode"    ? kKindNode
               : param == L"shfolder" ? kKindSharedFolder
               : param == L"zovoda"   ? kKindStorage
               : param == L"startup"  ? kKindStartup
                                      : kKindNone;
    if (kind != kKindNone) {
      mKind = kind;
      mbKindGiven = true;
      return;
    }
  }
  if (!mbShortcutGiven && isSwitch && param == L"shortcut" && !isLast) {
    mbExpectingTarget = true;
    mbShortcutGiven = true;
    return;
  }
  if (mbExpectingTarget) {
    mbExpectingTarget = false;
    if (!isSwitch) mShortcutTarget = truncateUtf16(param, kMaxShortcutUnits);
    return;
  }
  mbUnknownParameter = true;
}

CSkyloomCommandLineInfo CSkyloomCommandLineInfo::parse(const std::vector<std::string>& args) {
  CSkyloomCommandLineInfo info;
  for (size_t i = 0; i < args.size(); ++i) {
    std::wstring p = fromUtf8(args[i]);
    bool isSwitch = !p.empty() && (p[0] == L'/' || p[0] == L'-');
    if (isSwitch) p.erase(0, 1);
    info.ParseParam(p, isSwitch, i + 1 == args.size());
  }
  return info;
}

}  // namespace tarnhold
