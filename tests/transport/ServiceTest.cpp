// The transport against the real local service: files of the sizes that
// matter go up and come back byte for byte, interrupted transfers resume at
// the last reported range, and the service's refusals and faults end the
// calls with the results the workers expect.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>

#include "common/Types.h"
#include "common/UrlCoding.h"
#include "tests/transport/ServiceProcess.h"
#include "tests/transport/TestSupport.h"
#include "transport/DownloadObject.h"
#include "transport/WebApi.h"
#include "transport/WebDav.h"

using namespace tarnhold;
using namespace tarnhold::testing;

namespace {

// The fixture starts a fresh service process for a test, and the test drives it through the
// transfer object, the WebDAV functions and the web API helpers. An upload fills in the ids that
// later downloads, resumes and API calls pass back, so the calls inside a test depend on their
// order. Interruptions are set off from the progress callback, which aborts the transfer or arms a
// fault once a chosen range is done. Results are checked by the returned status, by the bytes that
// come back and, in some tests, by the service's own state read over the admin API.
constexpr std::uint64_t kChunk = CDownloadObject::CHUNK_SIZE;

// The parser's verdict is not passed on. Empty text gives a null value, whose members read as
// empty or zero, so a missing answer shows up in the caller's checks, such as the one on rootId in
// SetUp.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  r->parse(text.data(), text.data() + text.size(), &v, nullptr);
  return v;
}

// The service's record of one content version.
Json::Value versionOf(const ServiceProcess& service, const std::string& id) {
  Json::Value state = parse(service.state());
  for (const auto& v : state["versions"])
    if (v["id"].asString() == id) return v;
  // With no match the null value reads as committed = false and received = 0, so the caller's
  // expectations fail instead of the test crashing.
  return Json::Value();
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and the test body does not run, so a machine without the binary
    // reports skipped tests, not failed ones.
    if (!ServiceProcess::available())
      GTEST_SKIP() << "tarnhold-service is not built (" << ServiceProcess::binary()
                   << "); set TARNHOLD_SERVICE_BIN or build the service";
    // Comes before the fork and the first request, so the child process and this one both work
    // with the environment it leaves.
    clearProxyEnvironment();
    service = std::make_unique<ServiceProcess>();
    // The constructor returns even when the process could not start or printed no URL line within
    // 30 seconds; this is where that becomes a failure.
    ASSERT_TRUE(service->running()) << "the service did not start";
    Json::Value state = parse(service->state());
    rootId = state["user"]["rootId"].asString();
    ASSERT_FALSE(rootId.empty());
    // User and password must match the "bob:pw" that ServiceProcess passes on the service's
    // command line.
    transfer.SetAccount("OEM1", "bob", "pw", "PC01");
  }

  struct Uploaded {
    int result = 0;
    std::string fileId, counter, exchange, realFileId;
  };
  // realFileId goes both ways: empty for a new upload, the id of the unfinished version for a
  // resume, and afterwards whatever Upload left in it.
  Uploaded upload(const std::string& name, const std::string& local, std::uint64_t start = 0,
                  CProgressFunctionInterface* progress = nullptr, std::string realFileId = "") {
    Uploaded u;
    u.realFileId = std::move(realFileId);
    u.result = transfer.Upload(service->storageUrl(name), local, "", u.fileId, u.counter, u.exchange, start, progress,
                               1, rootId, u.realFileId);
    return u;
  }
  // The worker's next attempt after an abort or a cut. The service frees a
  // content version only after it has answered (or dropped) the request
  // that wrote it, so an attempt made at once from a new connection may meet
  // 409 for a moment; the worker itself pauses before it tries again.
  Uploaded resumeUpload(const std::string& name, const std::string& local, std::uint64_t start,
                        CProgressFunctionInterface* progress, const std::string& realFileId) {
    Uploaded u;
    // At most 40 tries 50 ms apart, about two seconds of waiting. Only 409 is tried again; another
    // result returns at once, and a 409 that stays is handed to the caller, whose assertion then
    // fails.
    for (int attempt = 0; attempt < 40; ++attempt) {
      u = upload(name, local, start, progress, realFileId);
      if (u.result != 409) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return u;
  }
  // size is the length of the whole file, also when start is above zero. A default Uploaded passes
  // empty ids.
  int download(const std::string& name, const std::string& local, std::uint64_t size, const Uploaded& u,
               std::uint64_t start = 0, CProgressFunctionInterface* progress = nullptr) {
    return transfer.Download(service->storageUrl(name), local, size, u.fileId, start, progress, 1, u.realFileId);
  }
  // ASSERT_LT needs a function returning void and leaves only this helper: the test is marked
  // failed but its next statement still runs.
  void addFault(const std::string& json) { ASSERT_LT(service->admin("POST", "faults", json), 300) << json; }

  TempDir dir;
  std::unique_ptr<ServiceProcess> service;
  std::string rootId;
  CDownloadObject transfer;
};

}  // namespace

TEST_F(ServiceTest, FilesOfEverySizeGoUpAndComeBackIdentical) {
  for (std::uint64_t size : {0ull, 1ull, 524288ull, 524289ull, 50ull * 1024 * 1024}) {
    // Failures inside the loop would otherwise not tell which size they belong to.
    SCOPED_TRACE(size);
    std::string name = "f" + std::to_string(size) + ".bin";
    std::string content = patternBytes(size, static_cast<unsigned>(size));
    writeFile(dir.path(name), content);
    ProgressRecorder up;
    Uploaded u = upload(name, dir.path(name), 0, &up);
    ASSERT_TRUE(isSuccess(u.result)) << u.result;
    EXPECT_EQ(u.fileId.substr(0, 1), "F");
    EXPECT_EQ(u.realFileId.substr(0, 1), "V");
    EXPECT_FALSE(u.counter.empty());
    EXPECT_EQ(up.realFileIds.size(), 1u);
    // Ranges are counted by rounding up: one byte gives 1, kChunk + 1 bytes give 2. Size 0 gives
    // 0, which max lifts to 1, because an empty upload still reports one finished range.
    EXPECT_EQ(up.doneCalls.size(), std::max<std::uint64_t>(1, (size + kChunk - 1) / kChunk));

    std::string back = dir.path(name + ".back");
    ProgressRecorder down;
    ASSERT_TRUE(isSuccess(download(name, back, size, u, 0, &down)));
    // Compared as a bool so that a mismatch prints this short message and not up to 50 MiB of
    // content.
    EXPECT_TRUE(readFile(back) == content) << "downloaded bytes differ";
    // No lower limit of 1 here: downloading an empty file reports no range at all.
    EXPECT_EQ(down.doneCalls.size(), (size + kChunk - 1) / kChunk);
  }
}

TEST_F(ServiceTest, AnAbortedUploadResumesAtTheLastReportedRange) {
  // Three full ranges and a short fourth, so the abort after the second leaves both kinds still to
  // send.
  std::string content = patternBytes(3 * kChunk + 100, 5);
  writeFile(dir.path("big"), content);
  ProgressRecorder progress;
  progress.onDone = [&](const DoneCall& d) {
    if (d.done == 2 * kChunk) transfer.abort();
  };
  Uploaded u = upload("big.bin", dir.path("big"), 0, &progress);
  ASSERT_EQ(u.result, kResultAborted);
  ASSERT_EQ(progress.realFileIds.size(), 1u);
  // Taken from the progress report, as a worker would have stored it during the transfer, not from
  // the result of the aborted call.
  std::string version = progress.realFileIds[0].second;
  // The same recorder serves the resumed call, which must not be aborted again.
  progress.onDone = nullptr;
  // The worker's next attempt: the stored done size and real file id.
  Uploaded again = resumeUpload("big.bin", dir.path("big"), progress.doneCalls.back().done, &progress, version);
  ASSERT_EQ(again.result, 201);
  EXPECT_EQ(again.realFileId, version);
  Json::Value v = versionOf(*service, version);
  EXPECT_TRUE(v["committed"].asBool());
  // The service counts the bytes it accepted for this version over both attempts. Starting again
  // from zero would give 5 * kChunk + 100 instead of 3 * kChunk + 100.
  EXPECT_EQ(v["received"].asUInt64(), content.size()) << "accepted ranges were not sent again";

  ASSERT_TRUE(isSuccess(download("big.bin", dir.path("back"), content.size(), again)));
  EXPECT_TRUE(readFile(dir.path("back")) == content);
}

TEST_F(ServiceTest, AnAbortedDownloadResumesAtTheLastReportedRange) {
  std::string content = patternBytes(3 * kChunk + 7, 6);
  writeFile(dir.path("src"), content);
  Uploaded u = upload("d.bin", dir.path("src"));
  ASSERT_EQ(u.result, 201);
  ProgressRecorder progress;
  progress.onDone = [&](const DoneCall& d) {
    if (d.done == kChunk) transfer.abort();
  };
  std::string local = dir.path("dst");
  ASSERT_EQ(download("d.bin", local, content.size(), u, 0, &progress), kResultAborted);
  ASSERT_EQ(progress.doneCalls.size(), 1u);
  progress.onDone = nullptr;
  // 206 shows that a partial range was asked for. The first kChunk bytes of the local file come
  // from the aborted call, so the comparison below also proves that the resume kept them.
  ASSERT_EQ(download("d.bin", local, content.size(), u, progress.doneCalls.back().done, &progress), 206);
  EXPECT_TRUE(readFile(local) == content);
}

TEST_F(ServiceTest, RefusalsComeBackAsTheirStatus) {
  std::string content = patternBytes(1000, 7);
  writeFile(dir.path("src"), content);
  Uploaded u = upload("r.bin", dir.path("src"));
  ASSERT_EQ(u.result, 201);

  // 404: no such file.
  EXPECT_EQ(download("missing.bin", dir.path("x"), 10, Uploaded()), 404);
  // 416: a range past the end of the stored content (resumed after two
  // chunks the local file holds).
  writeFile(dir.path("x"), std::string(2 * kChunk, 'x'));
  // The stored file has only 1000 bytes; the claimed size of 3 * kChunk leaves one more range to
  // ask for after the start offset.
  EXPECT_EQ(download("r.bin", dir.path("x"), 3 * kChunk, u, 2 * kChunk), 416);
  // 503 from the service, for GET and PUT alike.
  addFault(R"({"method":"GET","path":"/zovoda/webdav/r.bin","status":503})");
  EXPECT_EQ(download("r.bin", dir.path("x"), content.size(), u), 503);
  addFault(R"({"method":"PUT","status":503})");
  EXPECT_EQ(upload("s.bin", dir.path("src")).result, 503);

  // 401: wrong credentials, and a login the service refuses.
  CDownloadObject stranger;
  // A separate object, so that the wrong password does not touch the account set on transfer.
  stranger.SetAccount("OEM1", "bob", "wrong", "PC01");
  std::string a, b, c, real;
  EXPECT_EQ(stranger.Download(service->storageUrl("r.bin"), dir.path("x"), content.size(), "", 0, nullptr, 1, ""), 401);
  EXPECT_EQ(stranger.Upload(service->storageUrl("t.bin"), dir.path("src"), "", a, b, c, 0, nullptr, 1, rootId, real),
            401);
  std::string code, text, body;
  EXPECT_EQ(WebDavPropfind("bob", "wrong", service->storageUrl(""), "OEM1", "PC01", "", code, text, body), 401);
  // Stays last: from here on bob is refused even with the right password.
  ASSERT_LT(service->admin("POST", "users/bob", R"({"refuseLogin":true})"), 300);
  EXPECT_EQ(download("r.bin", dir.path("x"), content.size(), u), 401);
}

TEST_F(ServiceTest, ACutConnectionIsTemporaryAndTheNextCallResumes) {
  std::string content = patternBytes(3 * kChunk + 11, 8);
  writeFile(dir.path("src"), content);

  // Upload: the second range is cut after 1000 bytes. A request cut on a
  // kept connection before any answer is sent once more on a new one (the
  // server may have let the connection go while it was idle): cut that too.
  ProgressRecorder up;
  int ranges = 0;
  up.onDone = [&](const DoneCall&) {
    if (++ranges == 1) addFault(R"({"method":"PUT","cutAfter":1000,"count":2})");
  };
  Uploaded u = upload("c.bin", dir.path("src"), 0, &up);
  ASSERT_EQ(u.result, kResultNoAnswer);
  EXPECT_TRUE(isTemporaryFailure(u.result));
  ASSERT_EQ(up.doneCalls.size(), 1u);
  up.onDone = nullptr;
  Uploaded done = resumeUpload("c.bin", dir.path("src"), up.doneCalls.back().done, &up, up.realFileIds.at(0).second);
  ASSERT_EQ(done.result, 201);

  // Download: the second range's answer is cut after 1000 bytes (one
  // stream, so that the fault set after the first range meets the second).
  transfer.setDownloadStreams(1);
  ProgressRecorder down;
  ranges = 0;
  down.onDone = [&](const DoneCall&) {
    if (++ranges == 1) addFault(R"({"method":"GET","cutAfter":1000})");
  };
  std::string local = dir.path("dst");
  ASSERT_EQ(download("c.bin", local, content.size(), done, 0, &down), kResultNoAnswer);
  ASSERT_EQ(down.doneCalls.size(), 1u);
  down.onDone = nullptr;
  ASSERT_EQ(download("c.bin", local, content.size(), done, down.doneCalls.back().done, &down), 206);
  EXPECT_TRUE(readFile(local) == content);
}

TEST_F(ServiceTest, WebDavRequestsChangeTheServiceTree) {
  std::string code, text, body, fileId, counter, exchange;
  ASSERT_EQ(WebDavMkcol("bob", "pw", service->storageUrl("docs/"), "OEM1", "PC01", rootId, code, text, body, fileId,
                        counter, exchange),
            201);
  EXPECT_EQ(fileId.substr(0, 1), "F");
  EXPECT_FALSE(counter.empty());
  EXPECT_EQ(exchange, "");
  // The same name again: the service picks a free one and says so.
  std::string fileId2, counter2, exchange2;
  ASSERT_EQ(WebDavMkcol("bob", "pw", service->storageUrl("docs/"), "OEM1", "PC01", rootId, code, text, body, fileId2,
                        counter2, exchange2),
            201);
  // The third output holds the name actually used, and stays empty when the requested one was
  // free, as in the first call.
  EXPECT_EQ(exchange2, "docs (1)");

  ASSERT_EQ(WebDavPropfind("bob", "pw", service->storageUrl(""), "OEM1", "PC01", rootId, code, text, body), 207);
  EXPECT_EQ(code, "207");
  EXPECT_NE(body.find(fileId), std::string::npos);

  std::string moved;
  // The path is the percent-encoded form of "docs (1)": %20 is the space, %28 and %29 the
  // brackets. Mind the argument order, which differs from the other calls: the password comes
  // after both URLs.
  EXPECT_TRUE(isSuccess(WebDavMove("bob", "OEM1", service->storageUrl("docs%20%281%29/"), service->storageUrl("old/"),
                                   "pw", "PC01", fileId2, rootId, code, text, body, moved)));
  std::string deletedCounter;
  // The folder is addressed by its new path but with the same id, which the move does not change.
  EXPECT_TRUE(isSuccess(
      WebDavDelete("bob", "pw", service->storageUrl("old/"), "OEM1", "PC01", fileId2, code, text, body, deletedCounter)));
  EXPECT_FALSE(deletedCounter.empty());
  Json::Value state = parse(service->state());
  // Stays false when the item is not listed, so the service must keep the deleted folder in its
  // state and flag it.
  bool sawDeleted = false;
  for (const auto& item : state["items"])
    if (item["id"].asString() == fileId2) sawDeleted = item["deleted"].asBool();
  EXPECT_TRUE(sawDeleted);
}

TEST_F(ServiceTest, WebApisAnswerThroughTheChecks) {
  std::string content = "version one";
  writeFile(dir.path("h"), content);
  Uploaded u = upload("h.txt", dir.path("h"));
  ASSERT_EQ(u.result, 201);
  std::string serverRoot = service->base() + "zovoda/webdav";
  std::string body;
  int rc = transfer.PostFileControllerAPI(fileControllerTarget(serverRoot, fc::kGetHistory), "?file_id=" + u.fileId,
                                          body);
  FileControllerResult result;
  EXPECT_TRUE(checkFileControllerResult(rc, body, &result)) << rc << " " << body;
  EXPECT_TRUE(result.root.isMember("history")) << body;

  rc = transfer.PostFileControllerAPI(fileControllerTarget(serverRoot, fc::kGetStDetail),
                                      "?acname=" + UrlEncodeUtf8("bob") + "&detail=real", body);
  EXPECT_TRUE(checkFileControllerResult(rc, body, &result)) << body;
  std::string size;
  EXPECT_TRUE(jsonText(result.root, "size", size)) << body;

  // Share information: create a link, then list the account's links.
  ShareAccount account{"OEM1", "bob", "pw"};
  // Starts at -1 so that a call that never fills in the count cannot pass for a correct one.
  int count = -1;
  Json::Value datas;
  // The base URL ends in a slash, which is cut off here for callApi.
  rc = callApi(transfer, service->base().substr(0, service->base().size() - 1), share::kInsert, account,
               "&accountId=" + rootId + "&fileId=" + u.fileId + "&fileFolderFlag=1&createUser=PC01", &count, &datas);
  EXPECT_EQ(rc, 200);
  EXPECT_EQ(count, 1);
  // Reset, because the 1 left by the insert would satisfy the check below by itself.
  count = -1;
  rc = callApi(transfer, service->base().substr(0, service->base().size() - 1), share::kSelectByAccount, account,
               "&accountId=" + rootId, &count, &datas);
  EXPECT_EQ(rc, 200);
  EXPECT_EQ(count, 1);
  ASSERT_TRUE(datas.isArray());
  // Exactly one link, since this test's service started with its own new data folder.
  EXPECT_EQ(datas.size(), 1u);
}
