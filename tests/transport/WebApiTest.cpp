// The web API envelopes: the file-controller result check, its recycle-bin
// variant, and the share-information call against the recording server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/Log.h"
#include "tests/transport/RecordingServer.h"
#include "tests/transport/TestSupport.h"
#include "transport/DownloadObject.h"
#include "transport/WebApi.h"

using namespace tarnhold;
using namespace tarnhold::testing;

// Runs each answer through both checks. The plain one wants HTTP status 200 exactly and resultCode
// as the text "100"; a status member may be missing, but if present it must be an object whose
// fields are text. The recycle-bin variant differs in one case: a textual statusCode "404" passes
// whatever resultCode holds, be it "999", the number 5 or nothing. The number 404 fails in both.
TEST(FileControllerCheck, Table) {
  struct Case {
    int post;
    const char* body;
    bool plain;    // checkFileControllerResult
    bool recycle;  // checkRecycleBinResult
  } cases[] = {
      {200, R"({"resultCode":"100"})", true, true},
      {200, R"({"status":{"statusCode":"200","message":"ok"},"resultCode":"100"})", true, true},
      {200, R"({})", false, false},
      {200, R"({"resultCode":"101"})", false, false},
      {200, R"({"resultCode":100})", false, false},  // a number where text belongs
      {200, R"({"status":{"statusCode":"404"},"resultCode":"999"})", false, true},
      {200, R"({"status":{"statusCode":"404"}})", false, true},
      {200, R"({"status":{"statusCode":"404"},"resultCode":5})", false, true},
      {200, R"({"status":{"statusCode":404},"resultCode":"100"})", false, false},
      {200, R"({"status":"broken","resultCode":"100"})", false, false},
      {200, R"({"status":{"message":7},"resultCode":"100"})", false, false},
      {200, R"([1,2])", false, false},
      {200, R"(not json)", false, false},
      {200, "", false, false},
      {500, R"({"resultCode":"100"})", false, false},  // not parsed at all
      {201, R"({"resultCode":"100"})", false, false},
  };
  // The status and body are streamed into each message because the loop gives all rows the same
  // source line.
  for (const auto& c : cases) {
    EXPECT_EQ(checkFileControllerResult(c.post, c.body), c.plain) << c.post << " " << c.body;
    EXPECT_EQ(checkRecycleBinResult(c.post, c.body), c.recycle) << c.post << " " << c.body;
  }
}

TEST(FileControllerCheck, HandsBackWhatItRead) {
  FileControllerResult r;
  ASSERT_TRUE(checkFileControllerResult(
      200, R"({"status":{"statusCode":"200","message":"\u3042"},"resultCode":"100","historynumber":"5"})", &r));
  EXPECT_EQ(r.statusCode, "200");
  EXPECT_EQ(r.message, "\xE3\x81\x82");
  EXPECT_EQ(r.resultCode, "100");
  std::string number;
  // Fields that have no member of their own in the result stay reachable through the parsed root.
  // jsonText returns false for a missing name, so a caller can tell that from an empty text.
  EXPECT_TRUE(jsonText(r.root, "historynumber", number));
  EXPECT_EQ(number, "5");
  EXPECT_FALSE(jsonText(r.root, "missing", number));
  EXPECT_EQ(fileControllerTarget("http://h/zovoda/webdav/root", fc::kGetHistory),
            "http://h/zovoda/webdav/root/api/gethistory/");
}

TEST(FileControllerCheck, RecycleVariantLogs) {
  TempDir dir;
  // The log functions take no object, so their settings outlast this test. The file is therefore
  // replaced again before it is read and before TempDir removes the folder.
  setLogFile(dir.path("log"));
  setLogMask(LOG_RECYCLE);
  setLogLevel(4);
  checkRecycleBinResult(200, R"({"status":{"statusCode":"404"}})");
  // Text that does not parse must leave its own "JSON error:" line; the first call accounts for
  // the other two lines looked for.
  checkRecycleBinResult(200, "{oops");
  setLogFile("");
  std::string log = readFile(dir.path("log"));
  EXPECT_NE(log.find(R"(result: {"status":{"statusCode":"404"}})"), std::string::npos);
  EXPECT_NE(log.find("statusCode: 404"), std::string::npos);
  EXPECT_NE(log.find("JSON error:"), std::string::npos);
}

namespace {

// The handler reads httpStatus and answer at the time of each request, so a test sets both before
// call() and may change them between calls on the same server.
class ShareApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearProxyEnvironment();
    server = std::make_unique<RecordingServer>([this](const RecordedRequest&) {
      Reply reply;
      reply.status = httpStatus;
      reply.body = answer;
      return reply;
    });
    // The password holds an ampersand and a space so that missing percent-encoding would show up
    // in the request target.
    transfer.SetAccount("OEM7", "user@x.jp", "p&ss word", "PC01");
  }
  // Either pointer may be null when the test does not want that output.
  int call(int* count, Json::Value* datas) {
    return callApi(transfer, server->url(""), share::kSelectByAccount, {"OEM7", "user@x.jp", "p&ss word"},
                   "&accountId=A1", count, datas);
  }
  std::unique_ptr<RecordingServer> server;
  CDownloadObject transfer;
  int httpStatus = 200;
  std::string answer;
};

}  // namespace

TEST_F(ShareApiTest, BuildsTheRequestFromBaseCommandAndAccount) {
  // Here statusCode and resultCode are numbers, unlike the file-controller answers, where they are
  // text.
  answer = R"({"status":{"statusCode":200},"resultCode":0,"resultCount":2,"resultDatas":[{"accessCode":"a"},{"accessCode":"b"}]})";
  int count = -5;
  Json::Value datas;
  EXPECT_EQ(call(&count, &datas), 200);
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(datas.isArray());
  EXPECT_EQ(datas.size(), 2u);
  auto got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  // Account and password are encoded: @ becomes %40, & becomes %26 and the space %20, not a plus
  // sign. The extra "&accountId=A1" is appended as given, so its ampersand still separates
  // parameters.
  EXPECT_EQ(got[0].target,
            "/api/selshareinf/selbyacnt/OEM7/?account=user%40x.jp&password=p%26ss%20word&accountId=A1");
  EXPECT_EQ(got[0].header("zovoda-oem-id"), "OEM7");
}

// An HTTP status other than 200 is returned as it is and the body ignored, which is why 500 wins
// over an inner 200. With HTTP 200 the JSON statusCode becomes the result, for instance 500 in the
// third row. Malformed JSON, a missing statusCode or a field of the wrong type gives -1. The count
// is written only when the answer is accepted and carries one.
TEST_F(ShareApiTest, ResultTable) {
  struct Case {
    int http;
    const char* body;
    int result;
    int count;  // -5: untouched
  } cases[] = {
      {200, R"({"status":{"statusCode":200},"resultCount":1})", 200, 1},
      {200, R"({"status":{"statusCode":200}})", 200, -5},
      {200, R"({"status":{"statusCode":500,"message":"x"},"resultCode":3})", 500, -5},
      {200, R"({"status":{"statusCode":"200"},"resultCount":1})", -1, -5},  // text where a number belongs
      {200, R"({"status":{}})", -1, -5},
      {200, R"({"resultCount":1})", -1, -5},
      {200, R"({})", -1, -5},
      {200, R"(<html>)", -1, -5},
      {200, R"({"status":{"statusCode":200},"resultCount":"1"})", -1, -5},
      {200, R"({"status":{"statusCode":200},"resultDatas":{}})", -1, -5},
      {500, R"({"status":{"statusCode":200}})", 500, -5},  // not parsed
      {404, "", 404, -5},
  };
  for (const auto& c : cases) {
    httpStatus = c.http;
    answer = c.body;
    // Both outputs start anew for each row, so a -5 left over means this very call did not write
    // the count.
    int count = -5;
    Json::Value datas;
    EXPECT_EQ(call(&count, &datas), c.result) << c.http << " " << c.body;
    EXPECT_EQ(count, c.count) << c.body;
  }
  // Without the caller's out-parameters nothing is handed back, and nothing breaks.
  httpStatus = 200;
  answer = R"({"status":{"statusCode":200},"resultCount":3,"resultDatas":[]})";
  EXPECT_EQ(call(nullptr, nullptr), 200);
}

TEST_F(ShareApiTest, LogLinesWithoutThePassword) {
  TempDir dir;
  setLogFile(dir.path("log"));
  // With every mask bit set no category is filtered out, which gives the search for the password
  // at the end the widest log to look through.
  setLogMask(0xFFFFFFFFu);
  setLogLevel(4);
  // The two calls fail at different levels: first an HTTP 200 whose JSON reports 403, then a plain
  // HTTP 503. Each has its own log lines.
  answer = R"({"status":{"statusCode":403,"message":"\u3042"},"resultCode":9})";
  EXPECT_EQ(call(nullptr, nullptr), 403);
  httpStatus = 503;
  EXPECT_EQ(call(nullptr, nullptr), 503);
  setLogFile("");
  std::string log = readFile(dir.path("log"));
  EXPECT_NE(log.find("JSON Return Error. statusCode: 403"), std::string::npos);
  EXPECT_NE(log.find("JSON Return Error. message: \xE3\x81\x82"), std::string::npos);
  EXPECT_NE(log.find("JSON Return Error. resultCode: 9"), std::string::npos);
  EXPECT_NE(log.find("PostFileControllerAPI() Error. Return Cord = 503"), std::string::npos);
  // The password is looked for both as encoded for the URL and as typed, since a logged request
  // target would contain only the encoded form.
  EXPECT_EQ(log.find("p%26ss"), std::string::npos);
  EXPECT_EQ(log.find("p&ss"), std::string::npos);
}
