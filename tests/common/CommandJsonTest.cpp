// The JSON of tarnholdctl's requests and answers: what is read as a request,
// and the one-line answer text.
#include <gtest/gtest.h>

#include <string>

#include "common/CommandJson.h"

using namespace tarnhold;

TEST(CommandJson, OnlyAJsonObjectIsARequest) {
  // Deeper than the reader's nesting limit: the reader throws for it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepInObject = "{\"command\":" + deep + "}";
  struct Case {
    std::string text;
    bool object;
  } cases[] = {
      {R"({"command":"list"})", true},
      {R"(  {"command":"bin","action":"list"}  )", true},
      {"{}", true},
      {R"(["command","list"])", false},
      {R"("list")", false},
      {"42", false},
      {"", false},
      {R"({"command":)", false},
      {"not json", false},
      {deep, false},
      {deepInObject, false},
  };
  for (const Case& c : cases) {
    Json::Value v;
    bool got = false;
    EXPECT_NO_THROW(got = command::parseObject(c.text, v)) << c.text.substr(0, 40);
    EXPECT_EQ(got, c.object) << c.text.substr(0, 40);
  }
  Json::Value v;
  ASSERT_TRUE(command::parseObject(R"({"command":"pin","path":"K:\\docs"})", v));
  EXPECT_EQ(v["path"].asString(), "K:\\docs");
}

TEST(CommandJson, AnAnswerIsOneLineThatReadsBack) {
  Json::Value a = command::answer(false, "two\nlines");
  a["drive"] = "K";
  std::string text = command::toJson(a);
  EXPECT_EQ(text, R"({"drive":"K","message":"two\nlines","ok":false})");
  Json::Value back;
  ASSERT_TRUE(command::parseObject(text, back));
  EXPECT_EQ(back, a);
}
