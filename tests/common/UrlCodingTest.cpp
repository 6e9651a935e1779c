#include <gtest/gtest.h>

#include "common/UrlCoding.h"

using namespace tarnhold;

TEST(UrlCoding, EncodeTable) {
  struct Case { std::wstring in; std::wstring out; } cases[] = {
      {L"a-b", L"a%2Db"},
      {L"a b", L"a%20b"},
      {L"C:/dir/file.txt", L"C:/dir/file.txt"},
      {L"\u3042", L"%E3%81%82"},
      {L"_~?&=%", L"%5F%7E%3F%26%3D%25"},
      {L"", L""},
      {L"AZaz09:./", L"AZaz09:./"},
      {L"\U0001F600", L"%F0%9F%98%80"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out);
}

TEST(UrlCoding, DecodeTable) {
  struct Case { std::wstring in; std::string out; } cases[] = {
      {L"%E3%81%82", "\xE3\x81\x82"},
      {L"a+b", "a b"},
      {L"a%09b", "ab"},          // bytes below 0x0A are dropped
      {L"%2d%2D", "--"},         // both cases of hex digits
      {L"%zz", ""},              // non-hex counts as 0, so the byte is dropped
      {L"%4", "%4"},             // too short: copied as it is
      {L"x\u3042", "x\xE3\x81\x82"},
      {std::wstring(L"ab\0cd", 5), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(UrlCoding, Base64RoundTrip) {
  struct Case { std::string in; std::string out; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pa:ss", "dXNlcjpwYTpzcw=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.out);
    std::string back;
    ASSERT_TRUE(Base64Decode(c.out, back));
    EXPECT_EQ(back, c.in);
  }
  std::string ignored;
  EXPECT_FALSE(Base64Decode("Zg=", ignored));
  EXPECT_FALSE(Base64Decode("Z!==", ignored));
  EXPECT_FALSE(Base64Decode("Zg==Zg==", ignored));
}

TEST(UrlCoding, NamesFromTheNetworkAreDecodedOrRefusedNeverChanged) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"a%20b.txt", true, "a b.txt"},
      {"%E3%81%82", true, "\xE3\x81\x82"},
      {"\xE3\x81\x82", true, "\xE3\x81\x82"},  // raw UTF-8 is kept
      {"a+b", true, "a b"},
      {"", true, ""},
      {"x%00y", false, ""},  // the lenient decoding drops the byte: another name
      {"x%09y", false, ""},
      {"x%0Ay", false, ""},
      {"x%7Fy", false, ""},
      {"x\x01y", false, ""},
      {"bad%C3", false, ""},  // a cut sequence would become U+FFFD
      {"bad%FF%FE", false, ""},
      {"\xC3(", false, ""},
      {"%zz", false, ""},  // not an escape at all
      {"50%", false, ""},
      {"%4", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(UrlDecodeName(c.in, out), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}
