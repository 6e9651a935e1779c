// The command-line rules of the main program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLineInfo.h"

using tarnhold::CSkyloomCommandLineInfo;

namespace {
struct Case {
  std::vector<std::string> args;
  bool refused;
  int kind;
  bool shortcut;
  std::wstring target;
};
}  // namespace

TEST(CommandLine, Table) {
  const Case cases[] = {
      {{}, false, 0, false, L""},
      {{"/zovoda"}, false, 3, false, L""},
      {{"-thdnode"}, false, 1, false, L""},
      {{"/shfolder"}, false, 2, false, L""},
      {{"/startup"}, false, 4, false, L""},
      {{"/zovoda", "/shortcut", "kumi:\\docs"}, false, 3, true, L"kumi:\\docs"},
      {{"/shortcut", "node1:x", "/thdnode"}, false, 1, true, L"node1:x"},
      // shortcut with a text but no kind
      {{"/shortcut", "kumi:\\docs"}, true, 0, true, L"kumi:\\docs"},
      // shortcut as the last parameter: not taken as shortcut, so unknown
      {{"/zovoda", "/shortcut"}, true, 3, false, L""},
      // an unknown switch, a stray text
      {{"/verbose"}, true, 0, false, L""},
      {{"hello"}, true, 0, false, L""},
      // two kind switches: the second one is unknown
      {{"/zovoda", "/thdnode"}, true, 3, false, L""},
      // switches are matched case-sensitively
      {{"/Zovoda"}, true, 0, false, L""},
      // a switch where the target is due: the target stays empty
      {{"/zovoda", "/shortcut", "/startup"}, false, 3, true, L""},
      // a second /shortcut is unknown
      {{"/zovoda", "/shortcut", "a:b", "/shortcut", "c:d"}, true, 3, true, L"a:b"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    auto info = CSkyloomCommandLineInfo::parse(c.args);
    EXPECT_EQ(info.isRefused(), c.refused);
    EXPECT_EQ(info.mKind, c.kind);
    EXPECT_EQ(info.mbShortcutGiven, c.shortcut);
    EXPECT_EQ(info.mShortcutTarget, c.target);
  }
}

TEST(CommandLine, ShortcutTargetOf300CharactersIsCutTo259) {
  auto info = CSkyloomCommandLineInfo::parse({"/zovoda", "/shortcut", std::string(300, 'n')});
  EXPECT_FALSE(info.isRefused());
  EXPECT_EQ(info.mShortcutTarget, std::wstring(259, L'n'));
  // Non-ASCII text counts in UTF-16 units.
  auto jp = CSkyloomCommandLineInfo::parse({"/zovoda", "/shortcut", "\xe5\x9f\x8e:\\x"});
  EXPECT_EQ(jp.mShortcutTarget, L"\u57ce:\\x");
}
