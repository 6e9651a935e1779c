// The change-notification worker against a scripted channel.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <thread>

#include "Fakes.h"
#include "sync/CNotifyThread.h"

namespace tarnhold {
namespace {
using test::FakeStore;

class ScriptedChannel : public INotifyChannel {
 public:
  explicit ScriptedChannel(test::CallLog& log) : log(log) {}
  test::CallLog& log;
  std::deque<Answer> answers;
  std::atomic<bool> cancelled{false};
  bool blockWhenEmpty = false;
  Answer get(const std::string& url, const std::string& user, const std::string& password) override {
    log.add("GET " + url + " " + user + ":" + password);
    if (answers.empty()) {
      while (blockWhenEmpty && !cancelled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return {kResultAborted, -1, ""};
    }
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void closeConnection() override { log.add("close"); }
  void cancel() override { cancelled = true; }
  void setOperationSource(const std::string& s) override { source = s; }
  std::string source;
};

class FastNotify : public CNotifyThread {
 public:
  using CNotifyThread::CNotifyThread;
  int paused = 0;
  std::vector<int> pauses;
  // The backoff waits (the least interval between polls is at most a second).
  std::vector<int> backoffs() const {
    std::vector<int> out;
    for (int p : pauses)
      if (p > kMinPollIntervalMs + 1) out.push_back(p);
    return out;
  }

 protected:
  bool pauseMs(int ms) override {
    paused += ms;
    pauses.push_back(ms);
    return true;
  }
};

INotifyChannel::Answer json(const std::string& body, int status = 200) {
  return {status, static_cast<std::int64_t>(body.size()), body};
}

struct NotifyFixture : ::testing::Test {
  FakeStore store;
  ScriptedChannel* channel = new ScriptedChannel(store.log);
  FastNotify worker{test::accountRow(), store, std::unique_ptr<INotifyChannel>(channel)};
};

TEST_F(NotifyFixture, FirstPassConnectsAndQueuesARootRefreshBeforeTheGet) {
  channel->answers = {json(R"({"status":{"statusCode":"200"},"notify":{"id":"D42"}})")};
  EXPECT_TRUE(worker.exec());
  EXPECT_LT(store.log.index("refreshRoot"), store.log.index("GET http://srv:81/oem1/ alice:pw"));
  EXPECT_TRUE(store.log.has("refreshId D42"));
  EXPECT_EQ(channel->source, "testhost");  // the poll names its computer
  EXPECT_EQ(worker.paused, 0);  // the next poll follows at once
  // The connection is kept: no second root refresh.
  channel->answers = {json(R"({"notify":{"id":"D43"}})")};  // no status member: accepted
  worker.exec();
  EXPECT_EQ(store.log.count("refreshRoot"), 1);
  EXPECT_TRUE(store.log.has("refreshId D43"));
}

TEST_F(NotifyFixture, AnswersThatCompleteAPollWithoutARefresh) {
  channel->answers = {json(R"({"status":{"statusCode":"200"}})"),            // no news: clean-up pass
                      json(R"({"status":{"statusCode":"500"},"notify":{"id":"D1"}})"),
                      json(R"({"notify":{}})"), json("not json"), json(R"({"notify":{"id":7}})"),
                      json(R"({"status":{"statusCode":200},"notify":{"id":"D2"}})")};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(worker.exec());
  EXPECT_EQ(store.log.count("refreshId"), 0);
  EXPECT_EQ(store.log.count("dust"), 1);
  EXPECT_EQ(store.log.count("refreshRoot"), 1);  // never reconnected
  // An answer that names nothing usable comes back at once from a broken
  // server: each one waits longer before the next poll.
  EXPECT_EQ(worker.backoffs(), (std::vector<int>{2000, 4000, 8000, 16000, 32000}));
  // A usable answer resets the wait; an id the store does not know is not usable.
  channel->answers = {json(R"({"notify":{"id":"D9"}})"), json(R"({"notify":{"id":"unknown"}})")};
  store.unknownServerIds = {"unknown"};
  worker.pauses.clear();
  worker.exec();
  worker.exec();
  EXPECT_EQ(worker.backoffs(), (std::vector<int>{2000}));
}

TEST_F(NotifyFixture, PollsThatAnswerAtOnceAreSpacedByTheLeastIntervalUnlessTheyNamedAChange) {
  // A backlog of changes: every poll after one that named a folder goes out
  // at once.
  for (int i = 0; i < 3; ++i) channel->answers.push_back(json(R"({"notify":{"id":"D1"}})"));
  for (int i = 0; i < 3; ++i) worker.exec();
  EXPECT_TRUE(worker.pauses.empty());
  EXPECT_EQ(store.log.count("refreshId D1"), 3);
  // Answers without news that come back at once: the first poll after the
  // change goes out at once, each later one waits out the rest of the
  // interval since the one before.
  for (int i = 0; i < 3; ++i) channel->answers.push_back(json(R"({"status":{"statusCode":"200"}})"));
  for (int i = 0; i < 3; ++i) worker.exec();
  ASSERT_EQ(worker.pauses.size(), 2u);
  for (int p : worker.pauses) {
    EXPECT_GT(p, CNotifyThread::kMinPollIntervalMs - 200);
    EXPECT_LE(p, CNotifyThread::kMinPollIntervalMs + 1);
  }
}

TEST_F(NotifyFixture, FailedPollsReconnectAfterTenSeconds) {
  std::string ok = R"({"notify":{"id":"D1"}})";
  channel->answers = {json("", 401), json("", 503), {200, -1, ok}, {200, 100, ok}};
  for (int i = 0; i < 4; ++i) worker.exec();
  // Ten seconds, and the backoff once it grows longer.
  EXPECT_EQ(worker.backoffs(), (std::vector<int>{10000, 10000, 10000, 16000}));
  EXPECT_EQ(store.log.count("refreshRoot"), 4);
  EXPECT_EQ(store.log.count("refreshId"), 0);
}

TEST(Notify, ANestingDeeperThanTheReaderTakesIsNoJsonAndNoException) {
  Json::Value value;
  EXPECT_FALSE(CNotifyThread::CheckPostResult(std::string(5000, '[') + std::string(5000, ']'), 200, value));
}

TEST(Notify, RequestUrlUsesOnlySchemeHostAndPort) {
  FakeStore store;
  for (auto [url, expect] : std::initializer_list<std::pair<const char*, const char*>>{
           {"https://n.example:8443/some/path?q", "https://n.example:8443/o%20e/"},
           {"http://user:pw@127.0.0.1:9/", "http://127.0.0.1:9/o%20e/"}}) {
    ResultRow r = test::accountRow();
    r["notify_url"] = url;
    r["oem_id"] = "o e";
    CNotifyThread w(r, store, std::make_unique<ScriptedChannel>(store.log));
    w.connect();
    EXPECT_EQ(w.requestUrl(), expect);
  }
}

TEST(Notify, StopEndsAWaitingPollWithoutThePause) {
  FakeStore store;
  auto* ch = new ScriptedChannel(store.log);
  ch->blockWhenEmpty = true;
  CNotifyThread w(test::accountRow(), store, std::unique_ptr<INotifyChannel>(ch));
  ASSERT_TRUE(w.startThread());
  for (int i = 0; i < 2000 && store.log.count("GET") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = std::chrono::steady_clock::now();
  w.stop();
  w.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

TEST(Notify, CheckPostResult) {
  Json::Value v;
  EXPECT_FALSE(CNotifyThread::CheckPostResult("{}", 503, v));
  EXPECT_TRUE(CNotifyThread::CheckPostResult(R"({"resultCode":"0"})", 200, v));
  EXPECT_FALSE(CNotifyThread::CheckPostResult(R"({"status":{}})", 200, v));  // missing code
  EXPECT_FALSE(CNotifyThread::CheckPostResult(R"({"resultCode":1})", 200, v));
  EXPECT_FALSE(CNotifyThread::CheckPostResult(R"({"status":{"statusCode":"200","message":3}})", 200, v));
}

}  // namespace
}  // namespace tarnhold
