// The one rule for names that come from the network, and the safe printing
// of text from outside.
#include <gtest/gtest.h>

#include "common/NameRule.h"
#include "common/TextConv.h"

namespace tarnhold {
namespace {

TEST(NameRule, RefusesWhatTheDriveCannotServeOrThatNamesSomethingElse) {
  const std::string longest(255, 'n');
  // 85 three-byte characters: 255 bytes; one more is too long for Linux.
  std::string kana;
  for (int i = 0; i < 85; ++i) kana += "\xE3\x81\x82";
  struct Case {
    std::string name;
    bool servable;
  } cases[] = {
      {"report.txt", true}, {"a b", true}, {".hidden", true}, {"...", true}, {longest, true}, {kana, true},
      {"", false}, {".", false}, {"..", false}, {"../../x", false}, {"a/b", false}, {"a\\b", false},
      {longest + "n", false}, {kana + "\xE3\x81\x82", false}, {std::string(5000, 'n'), false},
      {"x\ny", false}, {"x\x7Fy", false}, {std::string("x\0y", 3), false}, {"\xFF", false},
      {"a:b", false}, {"a*b", false}, {"a?b", false}, {"a|b", false},
      // Shown in another order than it is, or invisible: a name that looks
      // like another.
      {"invoice\xE2\x80\xAE" "fdp.exe", false},  // U+202E right-to-left override
      {"a\xE2\x80\xAA" "b", false}, {"a\xE2\x81\xA6" "b", false}, {"a\xE2\x81\xA9" "b", false},
      {"\xEF\xBB\xBF" "report.txt", false},      // U+FEFF byte-order mark
      {"x\xC2\x9B" "y", false},                  // C1 CSI
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt", true},  // Hebrew letters, right to left by themselves
      {"a\xE2\x80\x8F" "b", true},              // U+200F right-to-left mark, as in such names
  };
  for (const auto& c : cases) EXPECT_EQ(isServableName(c.name), c.servable) << printableText(c.name, 40);
  EXPECT_FALSE(isServableName(std::wstring(L"a") + static_cast<wchar_t>(0xD800)));
  EXPECT_TRUE(isServableName(std::wstring(L"caf\u00e9")));
}

TEST(TextConv, PrintableTextEscapesTerminalSequencesAndIsBounded) {
  EXPECT_EQ(printableText("plain \xE3\x81\x82"), "plain \xE3\x81\x82");
  EXPECT_EQ(printableText("\x1B]0;owned\x07"), "\\x1B]0;owned\\x07");
  EXPECT_EQ(printableText("\xC2\x9B" "31m"), "\\xC2\\x9B31m");  // C1 CSI
  EXPECT_EQ(printableText("a\\b\xFF"), "a\\\\b\\xFF");
  EXPECT_EQ(printableText(std::string(600, 'x'), 512), std::string(512, 'x') + "... (600 bytes)");
  EXPECT_EQ(printableExcerpt("short"), "short");
}

}  // namespace
}  // namespace tarnhold
