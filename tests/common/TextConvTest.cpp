/*
 * Checks the conversions between wide text, UTF-8 and UTF-16, and what becomes of malformed bytes.
 */
#include <gtest/gtest.h>

#include "common/TextConv.h"

using namespace tarnhold;

TEST(TextConv, Utf8RoundTripAndUtf16Units) {
  std::wstring w = L"a\u00e9\u3042\U0001F600";
  EXPECT_EQ(toUtf8(w), "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80");
  EXPECT_EQ(fromUtf8(toUtf8(w)), w);
  // Three characters take one unit each and the emoji two; a cut at 4 would halve it, so it is
  // dropped whole.
  EXPECT_EQ(utf16Length(w), 5u);
  EXPECT_EQ(fromUtf16(toUtf16(w)), w);
  // A cut never splits a surrogate pair.
  EXPECT_EQ(truncateUtf16(w, 4), L"a\u00e9\u3042");
  EXPECT_EQ(truncateUtf16(w, 5), w);
}

TEST(TextConv, InvalidUtf8BecomesReplacement) {
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));  // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_TRUE(isValidUtf8("plain \xE3\x81\x82"));
  // The literal is split because \xFFb would be read as one hex escape.
  EXPECT_EQ(fromUtf8("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(fromUtf8("\xE3\x81"), L"\uFFFD\uFFFD");
}
