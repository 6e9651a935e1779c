// The download, upload and refresh workers, one pass at a time, against the
// recording store and transport.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "Fakes.h"
#include "sync/CDownloadThread.h"
#include "sync/CPropfindThread.h"
#include "sync/CUploadThread.h"

namespace tarnhold {
namespace {
using test::FakeStore;
using test::FakeTransport;
using test::MessageSink;
using test::row;

// Records the waits instead of sleeping.
template <class Worker>
class Fast : public Worker {
 public:
  using Worker::Worker;
  std::vector<int> pauses;
  int pausedMs() const {
    int s = 0;
    for (int p : pauses) s += p;
    return s;
  }

 protected:
  bool pauseMs(int ms) override {
    pauses.push_back(ms);
    return true;
  }
};

struct DownloadFixture : ::testing::Test {
  FakeStore store;
  FakeTransport* net = new FakeTransport(store.log);
  std::atomic<bool> reachable{true};
  Fast<CDownloadThread> worker{test::accountRow(), store, std::unique_ptr<ISyncTransport>(net), &reachable};
  MessageSink sink;
};

TEST_F(DownloadFixture, ItemsThatCannotBeFetchedAreDroppedWithoutRequest) {
  store.push({row({{"cache_file_id", "11"}, {"file_directory_flag", "D"}}),
              row({{"cache_file_id", "12"}, {"real_file_id", ""}}),
              row({{"cache_file_id", "13"}, {"server_file_id", "A5"}}),
              row({{"cache_file_id", "14"}, {"server_file_id", ""}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_EQ(store.log.count("GET"), 0);
  EXPECT_TRUE(store.log.has("state 11 P"));  // a folder is refreshed instead
  EXPECT_FALSE(store.log.has("dropEntry 11"));
  for (const char* e : {"12", "13", "14"}) {
    EXPECT_TRUE(store.log.has(std::string("monitor ") + e + " N"));
    EXPECT_TRUE(store.log.has(std::string("dropEntry ") + e));
  }
}

TEST_F(DownloadFixture, ResumesAtDoneSizeAndCompletes) {
  store.push({row({{"done_size", "1048576"}, {"file_size", "3145728"}})});
  net->during = [](ITransferProgress* p, std::int64_t id) { p->setDoneSize(id, 1572864, 1048576, 3145728); };
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(store.log.has("GET http://srv/dav/f2 /cache/10 total=3145728 id=F2 start=1048576 real=R2"));
  EXPECT_TRUE(store.log.has("done 10 1572864"));
  EXPECT_TRUE(store.log.has("updateCacheFile 10 4 down "));
  EXPECT_FALSE(store.log.has("failed 10"));
}

// With a transport per file, the files of a batch are fetched at once: each
// transfer here goes on only once the other one has started.
TEST_F(DownloadFixture, TheFilesOfABatchAreFetchedAtOnce) {
  auto* second = new FakeTransport(store.log);
  worker.addFileTransport(std::unique_ptr<ISyncTransport>(second));
  std::mutex lock;
  std::condition_variable started;
  int running = 0;
  bool together = true;
  auto meet = [&](ITransferProgress*, std::int64_t) {
    std::unique_lock<std::mutex> g(lock);
    ++running;
    started.notify_all();
    together = started.wait_for(g, std::chrono::seconds(20), [&] { return running >= 2; }) && together;
  };
  net->during = meet;
  second->during = meet;
  second->results = {1100};
  store.push({row({}), row({{"cache_file_id", "20"}, {"file_info_id", "3"}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(together) << "one download waited for the other";
  EXPECT_EQ(store.log.count("GET"), 2);
  EXPECT_TRUE(store.log.has("updateCacheFile 10 4 down "));
  // The failed one: its reads were told, and the worker paused once for it.
  EXPECT_TRUE(store.log.has("failed 20"));
  EXPECT_FALSE(reachable.load());
}

TEST_F(DownloadFixture, AnEntryThatFailedGoesBehindTheOthersOfLaterBatches) {
  // The first entry's answer is cut (a dripping server); the batch ends.
  net->results = {1100, 200, 200};
  store.push({row({}), row({{"cache_file_id", "20"}, {"file_info_id", "3"}})});
  worker.exec();
  reachable = true;
  store.push({row({}), row({{"cache_file_id", "20"}, {"file_info_id", "3"}})});
  worker.exec();
  // The other entry goes first now, then the failed one is tried again.
  std::vector<std::string> gets;
  for (const std::string& line : store.log.calls())
    if (line.rfind("GET ", 0) == 0) gets.push_back(line.substr(0, line.find(' ', 4)));
  EXPECT_EQ(gets, (std::vector<std::string>{"GET http://srv/dav/f2", "GET http://srv/dav/f3", "GET http://srv/dav/f2"}));
}

TEST_F(DownloadFixture, ResultsByClass) {
  struct Case {
    int ret;
    bool passResult;
    bool dropped;
    bool rootsRefreshed;
    bool backoff;
    int loginMessages;
  } cases[] = {
      {404, true, true, true, false, 0},   {416, true, true, false, false, 0},
      {1100, true, false, true, true, 0},  {503, true, false, true, true, 0},
      {1001, true, false, true, true, 0},  {1005, true, false, false, false, 0},
      {401, false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    FakeStore s;
    auto* n = new FakeTransport(s.log);
    n->results = {c.ret};
    std::atomic<bool> reach{true};
    MessageSink messages;
    Fast<CDownloadThread> w(test::accountRow(), s, std::unique_ptr<ISyncTransport>(n), &reach);
    s.push({row({}), row({{"cache_file_id", "20"}})});
    EXPECT_EQ(w.exec(), c.passResult) << c.ret;
    EXPECT_EQ(s.log.has("dropEntry 10"), c.dropped) << c.ret;
    EXPECT_EQ(s.log.has("refreshRoots"), c.rootsRefreshed) << c.ret;
    EXPECT_EQ(w.pausedMs() == 2000, c.backoff) << c.ret;
    EXPECT_EQ(reach.load(), !c.backoff) << c.ret;
    EXPECT_EQ(messages.count(Msg::kAccountProblem, 0), c.loginMessages) << c.ret;
    // A refused item goes on with the next row; everything else ends the batch.
    EXPECT_EQ(s.log.count("GET"), c.dropped ? 2 : 1) << c.ret;
    // Whatever the class, reads waiting for the content stop waiting.
    EXPECT_TRUE(s.log.has("failed 10")) << c.ret;
  }
}

TEST_F(DownloadFixture, BackoffDoublesToSixtyFourAndAnAcceptedChunkResetsIt) {
  std::vector<int> waits;
  for (int i = 0; i < 7; ++i) {
    net->results = {1100};
    store.push({row({})});
    worker.pauses.clear();
    reachable = true;
    EXPECT_TRUE(worker.exec());
    waits.push_back(worker.pausedMs() / 1000);
  }
  EXPECT_EQ(waits, (std::vector<int>{2, 4, 8, 16, 32, 64, 64}));
  // Each wait is made of one-second steps, so a stop is seen quickly.
  for (int p : worker.pauses) EXPECT_EQ(p, 1000);
  // One accepted range, then a failure: the wait starts over at 2 s.
  net->during = [](ITransferProgress* p, std::int64_t id) { p->setDoneSize(id, 524288, 0, 1048576); };
  net->results = {1100};
  store.push({row({})});
  worker.pauses.clear();
  reachable = true;
  worker.exec();
  EXPECT_EQ(worker.pausedMs(), 2000);
}

TEST_F(DownloadFixture, UnreachableServerPausesWithoutTakingWork) {
  reachable = false;
  store.push({row({})});
  EXPECT_TRUE(worker.exec());
  EXPECT_EQ(worker.pauses, std::vector<int>{1000});
  EXPECT_EQ(store.waits, 0);
}

struct UploadFixture : ::testing::Test {
  FakeStore store;
  FakeTransport* net = new FakeTransport(store.log);
  std::atomic<bool> reachable{true};
  Fast<CUploadThread> worker{test::accountRow(), store, std::unique_ptr<ISyncTransport>(net), &reachable};
  MessageSink sink;
};

ResultRow putRow(std::initializer_list<std::pair<const std::string, std::string>> extra = {}) {
  ResultRow r = row({{"state", "U"}, {"option_text", "/cache/10"}, {"option_text2", "http://srv/dav/a.txt"},
                     {"server_file_id", ""}, {"real_file_id", ""}});
  for (auto& [k, v] : extra) r[k] = v;
  return r;
}

TEST_F(UploadFixture, NewFolderThenFileRecordsServerAnswers) {
  store.push({row({{"state", "U"}, {"file_directory_flag", "D"}, {"option_text2", "http://srv/dav/d"},
                   {"server_file_id", ""}}),
              putRow({{"cache_file_id", "11"}, {"file_info_id", "3"}, {"parent_directory_id", "2"}})});
  net->exchangeName = "";
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(store.log.has("MKCOL http://srv/dav/d parent=A1"));
  EXPECT_TRUE(store.log.has("updateCacheFile 10 5 up "));
  EXPECT_TRUE(store.log.has("afterUpload 2 F9 5 "));
  EXPECT_TRUE(store.log.has("PUT http://srv/dav/a.txt /cache/10 id= start=0 parent=F2 real="));
  EXPECT_TRUE(store.log.has("updateCacheFile 11 5 up R9"));
  EXPECT_TRUE(store.log.has("afterUpload 3 F9 5 R9"));
  EXPECT_LT(store.log.index("MKCOL http://srv/dav/d parent=A1"), store.log.index("updateCacheFile 11 5 up R9"));
}

// A MKCOL whose answer never came: its retry asks for the folder first and
// takes it only when the answer leaves no doubt; otherwise it creates again.
TEST_F(UploadFixture, FolderWhoseCreateGotNoAnswerIsLookedForFirst) {
  auto listing = [](const std::string& href, bool dir, const std::string& id, const std::string& source) {
    return "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'><D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype>" + std::string(dir ? "<D:collection/>" : "") +
           "</D:resourcetype><D:cldstgfileid>" + id + "</D:cldstgfileid><D:cldstgupdatecounter>7" +
           "</D:cldstgupdatecounter><D:cldstgownnode>" + source +
           "</D:cldstgownnode></D:prop></D:propstat></D:response></D:multistatus>";
  };
  struct Case {
    const char* what;
    int probeStatus;
    std::string body;
    bool taken;
  } cases[] = {
      {"ours", 207, listing("/dav/e0/", true, "F4", "testhost"), true},
      {"made by another computer", 207, listing("/dav/e0/", true, "F4", "OtherPC"), false},
      {"a file of that name", 207, listing("/dav/e0", false, "F4", "testhost"), false},
      {"another item's entry", 207, listing("/dav/other/", true, "F4", "testhost"), false},
      {"not there", 404, "", false},
      {"not a listing", 207, "<html/>", false},
  };
  int entry = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int mkcols = store.log.count("MKCOL"), probes = store.log.count("PROPFIND http://srv/dav/e0/ id=");
    const int taken = store.log.count("afterUpload 2 F4 7 ");
    const ResultRow folder = row({{"state", "U"}, {"file_directory_flag", "D"}, {"option_text2", "http://srv/dav/e0"},
                                  {"server_file_id", ""}, {"cache_file_id", std::to_string(entry++)}});
    store.push({folder});
    net->results = {-1};
    EXPECT_TRUE(worker.exec());
    reachable = true;  // the failed request's backoff took it down
    store.push({folder});
    net->results = {c.probeStatus, 201};
    net->body = c.body;
    EXPECT_TRUE(worker.exec());
    reachable = true;  // the failed request's backoff took it down
    EXPECT_EQ(store.log.count("PROPFIND http://srv/dav/e0/ id="), probes + 1);
    EXPECT_EQ(store.log.count("MKCOL"), mkcols + (c.taken ? 1 : 2));
    EXPECT_EQ(store.log.count("afterUpload 2 F4 7 "), taken + (c.taken ? 1 : 0));
  }
  // A probe that gets no answer either waits and asks again.
  const int mkcols = store.log.count("MKCOL");
  const ResultRow folder = row({{"state", "U"}, {"file_directory_flag", "D"}, {"option_text2", "http://srv/dav/e1"},
                                {"server_file_id", ""}, {"cache_file_id", "30"}});
  store.push({folder});
  net->results = {-1};
  EXPECT_TRUE(worker.exec());
  reachable = true;
  for (int status : {-1, 404}) {
    store.push({folder});
    net->results = {status, 201};
    EXPECT_TRUE(worker.exec());
    reachable = true;  // the failed request's backoff took it down
  }
  EXPECT_EQ(store.log.count("PROPFIND http://srv/dav/e1/"), 2);
  EXPECT_EQ(store.log.count("MKCOL"), mkcols + 2);
}

// The pacing before each job: 50 ms unless set; 0 sends without pause.
TEST_F(UploadFixture, EachJobWaitsThePauseSetAndNoneWithZero) {
  auto batch = [&] {
    store.push({putRow({{"cache_file_id", "11"}, {"file_info_id", "3"}}),
                putRow({{"cache_file_id", "12"}, {"file_info_id", "4"}})});
    worker.pauses.clear();
    EXPECT_TRUE(worker.exec());
    return worker.pauses;
  };
  EXPECT_EQ(batch(), (std::vector<int>{50, 50}));
  worker.setPauseMs(7);
  EXPECT_EQ(batch(), (std::vector<int>{7, 7}));
  worker.setPauseMs(0);
  EXPECT_TRUE(batch().empty());
  EXPECT_EQ(store.log.count("PUT "), 6);
}

TEST(UploadPauseSetting, WholeNumbersInRangeAreTakenAnythingElseGivesTheDefault) {
  const std::pair<const char*, int> cases[] = {
      {"", 50}, {"0", 0}, {"5", 5}, {"50", 50}, {"60000", 60000}, {"60001", 50}, {"-1", 50},
      {"abc", 50}, {"10ms", 50}, {" 5", 50}, {"99999999999", 50}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(CUploadThread::pauseMsFromSetting(text), expected) << text;
}

// Two saves of one new file in one batch: the second upload goes to the
// file the first one made, not to a new one beside it.
TEST_F(UploadFixture, ALaterJobOfTheSameRecordUsesTheServerIdTheEarlierOneGot) {
  net->during = [&](ITransferProgress*, std::int64_t) { store.serverIds[3] = "F9"; };
  store.push({putRow({{"file_info_id", "3"}}), putRow({{"cache_file_id", "11"}, {"file_info_id", "3"}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(store.log.has("PUT http://srv/dav/a.txt /cache/10 id= start=0 parent=A1 real="));
  EXPECT_TRUE(store.log.has("PUT http://srv/dav/a.txt /cache/10 id=F9 start=0 parent=A1 real="));
}

// The drive writes the file while its upload runs: neither a short read
// nor a finished PUT of a mixed content may settle the entry.
TEST_F(UploadFixture, AFileWrittenDuringItsUploadIsSentAgainFromTheStart) {
  char dir[] = "/tmp/sync-upload-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/10";
  auto write = [&](const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  write("old content");
  int round = 0;
  for (int ret : {kResultLocalFileError, 201}) {
    ++round;
    net->results = {ret};
    net->during = [&](ITransferProgress*, std::int64_t) { write(round == 1 ? "new" : "newer content"); };
    store.push({putRow({{"option_text", path}, {"done_size", "524288"}, {"real_file_id", "R3"}})});
    EXPECT_TRUE(worker.exec());
    EXPECT_EQ(store.log.count("updateCacheFile"), 0) << ret;
    EXPECT_EQ(store.log.count("errorFile") + store.log.count("dropEntry") + store.log.count("uploadState"), 0) << ret;
    EXPECT_EQ(store.log.count("done 10 0"), round) << ret;
    EXPECT_EQ(store.log.count("realid 10 "), round) << ret;
  }
  std::remove(path.c_str());
  ::rmdir(dir);
}

// A write that keeps the size and sets the old time back (rsync's habit) is
// seen by the file's ctime alone. A sent file counts as just used for the
// cache's recency (the drive leaves its access time alone while it is sent).
TEST_F(UploadFixture, AWriteThatKeepsSizeAndTimeIsSeenAndASentFileCountsAsUsed) {
  char dir[] = "/tmp/sync-upload-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/10";
  auto write = [&](const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  write("old text");
  // An old access time and an old modification time, both exact to the nanosecond.
  const timespec old[2] = {{1000000000, 123}, {1000000000, 456}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  net->results = {201};
  net->during = [&](ITransferProgress*, std::int64_t) {
    write("new text");
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
  };
  store.push({putRow({{"option_text", path}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_EQ(store.log.count("updateCacheFile"), 0);
  EXPECT_EQ(store.log.count("done 10 0"), 1);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, old[0].tv_sec) << "an upload that is sent again is not done";

  net->results = {201};
  net->during = nullptr;
  store.push({putRow({{"option_text", path}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_EQ(store.log.count("updateCacheFile"), 1);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_GT(st.st_atim.tv_sec, std::time(nullptr) - 60);
  EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec);
  std::remove(path.c_str());
  ::rmdir(dir);
}

// A queued entry follows the account's address as it is when the entry is
// taken (the service's address corrected after the entry was queued).
TEST_F(UploadFixture, QueuedEntriesGoToTheAccountsCurrentAddress) {
  store.push({putRow({{"option_text2", "http://old:8080/dav/docs/a%20b.txt"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("PUT http://srv/dav/docs/a%20b.txt /cache/10 id= start=0 parent=A1 real="));
  store.push({row({{"cache_file_id", "11"}, {"state", "M"}, {"option_text", "https://old/dav/a"},
                   {"option_text2", "https://old/dav/b"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("MOVE http://srv/dav/a->http://srv/dav/b id=F2 dst=A1"));
  store.push({row({{"cache_file_id", "12"}, {"state", "R"}, {"option_text2", "http://old:1/dav/c"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("DELETE http://srv/dav/c id=F2"));
}

// An upload of a known file names the counter this computer last had; the
// service's 412 (another computer changed the file since) keeps this
// computer's content as a conflict copy, and nothing is suspended.
TEST_F(UploadFixture, AWriteRefusedAsAConflictKeepsACopy) {
  net->results = {412};
  store.push({putRow({{"server_file_id", "F2"}, {"update_counter", "7"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("base 7"));
  EXPECT_TRUE(store.log.has("conflictCopy 10 testhost"));
  EXPECT_EQ(store.log.count("uploadState"), 0);
  store.push({putRow()});  // a new file names no counter
  worker.exec();
  EXPECT_EQ(store.log.count("base"), 1);
}

TEST(UploadAddress, ThePartBelowTheAccountsBaseIsKept) {
  for (auto [url, base, expect] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"http://127.0.0.1:5000/zovoda/webdav/d/a.txt", "http://127.0.0.1:6000/zovoda/webdav",
            "http://127.0.0.1:6000/zovoda/webdav/d/a.txt"},
           {"http://h:1/zovoda/webdav", "https://n/zovoda/webdav/", "https://n/zovoda/webdav"},
           {"http://h/zovoda/webdav/a", "http://h/zovoda/webdav", "http://h/zovoda/webdav/a"},  // unchanged
           {"http://h/other/a", "http://n/zovoda/webdav", "http://h/other/a"},  // not below the base
           {"http://h/zovoda/webdavx/a", "http://n/zovoda/webdav", "http://h/zovoda/webdavx/a"},
           {"/cache/10", "http://n/zovoda/webdav", "/cache/10"}}) {
    EXPECT_EQ(CUploadThread::rebaseUrl(url, base), expect) << url;
  }
}

TEST_F(UploadFixture, ExchangeNameRenamesTheRecord) {
  net->exchangeName = "a (1).txt";
  store.push({putRow()});
  worker.exec();
  EXPECT_TRUE(store.log.has("rename 2 a (1).txt"));
}

TEST_F(UploadFixture, AnExchangeNameTheDriveCannotServeLeavesTheNameAlone) {
  // A put, a folder and a move each read the name back from the answer.
  const ResultRow rows[] = {putRow(), row({{"state", "U"}, {"file_directory_flag", "D"}, {"option_text2", "http://srv/dav/d"}}),
                            row({{"state", "M"}})};
  for (const std::string& bad : std::vector<std::string>{"../../x", "..", "a\\b", "a/b", std::string(300, 'n'), "x\ny"}) {
    for (const ResultRow& r : rows) {
      net->exchangeName = bad;
      store.push({r});
      worker.exec();
    }
  }
  EXPECT_EQ(store.log.count("PUT"), 6);
  EXPECT_EQ(store.log.count("MKCOL"), 6);
  EXPECT_EQ(store.log.count("MOVE"), 6);
  EXPECT_EQ(store.log.count("rename"), 0);
}

TEST_F(UploadFixture, QuotaRefusalSuspendsAndTellsTheUser) {
  net->results = {403};
  store.push({putRow(), putRow({{"cache_file_id", "11"}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(store.log.has("uploadState 10 S"));
  EXPECT_EQ(sink.count(Msg::kAccountProblem, 1), 1);
  EXPECT_EQ(store.log.count("PUT"), 1);  // the batch ended
  EXPECT_EQ(store.log.count("updateCacheFile"), 0);
}

TEST_F(UploadFixture, UnreadableFileGoesToErrorFilesAndRecordIsRemoved) {
  net->results = {1001};
  store.push({putRow({{"file_info_id", "0x"}})});
  ResultRow r = putRow();
  r["file_info_id"] = std::to_string((std::int64_t{3} << 32) | 5);
  store.push({r});
  worker.exec();  // first batch: a malformed id reads as 0; still no crash
  net->results = {1001};
  worker.exec();
  std::string id = r["file_info_id"];
  EXPECT_TRUE(store.log.has("errorFile " + id + " /cache/10"));
  EXPECT_TRUE(store.log.has("waitCompDel " + id + " remove"));
  std::lock_guard<std::mutex> g(sink.lock);
  bool found = false;
  for (auto& m : sink.messages)
    if (m.msg == Msg::kUploadFailed && m.w == 5 && m.l == 3) found = true;
  EXPECT_TRUE(found);
}

// A local file that is there but cannot be read (a disk answering EIO for a
// while) stays on the drive and in the queue, behind the other jobs, with
// the worker's pause and without taking the server for unreachable; only
// after kLocalReadAttempts failed tries is it given up.
TEST_F(UploadFixture, AnUnreadableLocalFileThatIsThereIsTriedAgain) {
  char dir[] = "/tmp/sync-upload-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/10";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("only copy", f);
  std::fclose(f);
  for (int attempt = 1; attempt <= CUploadThread::kLocalReadAttempts; ++attempt) {
    net->results = {kResultLocalFileError};
    store.push({putRow({{"option_text", path}, {"server_file_id", "F1"}}),
                putRow({{"cache_file_id", "11"}, {"file_info_id", "3"}})});
    worker.pauses.clear();
    EXPECT_TRUE(worker.exec());
    const bool last = attempt == CUploadThread::kLocalReadAttempts;
    EXPECT_EQ(store.log.count("errorFile "), last ? 1 : 0) << attempt;
    EXPECT_EQ(store.log.count("waitCompDel "), last ? 1 : 0) << attempt;
    if (!last) {
      EXPECT_TRUE(store.log.has("requeue 10 withLater")) << attempt;
      EXPECT_FALSE(worker.pauses.empty()) << attempt;
    }
    EXPECT_TRUE(reachable.load()) << attempt;
    EXPECT_FALSE(store.log.has("refreshRoots")) << attempt;
    if (HasFailure()) break;
  }
  // A success in between starts the count again.
  net->results = {201};
  store.push({putRow({{"option_text", path}})});
  EXPECT_TRUE(worker.exec());
  std::remove(path.c_str());
  ::rmdir(dir);
}

TEST_F(UploadFixture, TemporaryFailuresKeepTheEntryAndBackOff) {
  for (int ret : {503, 1100, -1}) {
    FakeStore s;
    auto* n = new FakeTransport(s.log);
    n->results = {ret};
    std::atomic<bool> reach{true};
    Fast<CUploadThread> w(test::accountRow(), s, std::unique_ptr<ISyncTransport>(n), &reach);
    s.push({putRow(), putRow({{"cache_file_id", "11"}})});
    EXPECT_TRUE(w.exec());
    EXPECT_EQ(s.log.count("PUT"), 1) << ret;
    EXPECT_FALSE(reach.load()) << ret;
    EXPECT_TRUE(s.log.has("refreshRoots")) << ret;
    EXPECT_EQ(s.log.count("updateCacheFile") + s.log.count("uploadState") + s.log.count("dropEntry"), 0) << ret;
  }
}

// A job whose folder has no server id never holds up the jobs behind it:
// it goes behind the folder's creation, asks for one when none is queued,
// and is settled when the folder can never reach the service.
TEST_F(UploadFixture, AJobWhoseFolderHasNoServerIdNeverHoldsUpTheQueue) {
  struct Case {
    CreationState parent;
    const char* recordRealId;
    std::vector<std::string> calls;  // made, in this order
    std::vector<std::string> notCalled;
    bool reported;
  };
  const Case cases[] = {
      {CreationState::Queued, "", {"requeue 10 withLater", "PUT http://srv/dav/b.txt /cache/11 id= start=0 parent=A1 real="}, {"queueFolder 99", "errorFile"}, false},
      {CreationState::NotQueued, "", {"queueFolder 99", "requeue 10 withLater", "PUT http://srv/dav/b.txt /cache/11 id= start=0 parent=A1 real="}, {"errorFile"}, false},
      {CreationState::Missing, "", {"errorFile 2 /cache/10", "dropEntry 10", "waitCompDel 2 remove", "PUT http://srv/dav/b.txt /cache/11 id= start=0 parent=A1 real="}, {"requeue"}, true},
      {CreationState::Deleted, "Deleted", {"dropEntry 10", "PUT http://srv/dav/b.txt /cache/11 id= start=0 parent=A1 real="}, {"errorFile", "waitCompDel", "requeue"}, false},
  };
  for (const Case& c : cases) {
    FakeStore s;
    auto* n = new FakeTransport(s.log);
    std::atomic<bool> reach{true};
    MessageSink messages;
    Fast<CUploadThread> w(test::accountRow(), s, std::unique_ptr<ISyncTransport>(n), &reach);
    s.creation[99] = c.parent;
    s.push({putRow({{"parent_directory_id", "99"}, {"latest_real_file_id", c.recordRealId}}),
            putRow({{"cache_file_id", "11"}, {"file_info_id", "3"}, {"option_text", "/cache/11"},
                    {"option_text2", "http://srv/dav/b.txt"}})});
    EXPECT_TRUE(w.exec());
    int at = -1;
    for (const std::string& call : c.calls) {
      int i = s.log.index(call);
      EXPECT_GT(i, at) << static_cast<int>(c.parent) << ": " << call;
      at = i;
    }
    for (const std::string& call : c.notCalled) EXPECT_EQ(s.log.count(call), 0) << static_cast<int>(c.parent) << call;
    EXPECT_EQ(messages.count(Msg::kUploadFailed, 0), c.reported ? 1 : 0) << static_cast<int>(c.parent);
  }
  // An account root before its first listing: the job waits at its place.
  store.creation[99] = CreationState::Root;
  store.push({putRow({{"parent_directory_id", "99"}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_EQ(store.log.count("PUT"), 0);
  EXPECT_EQ(store.log.count("requeue"), 0);
  EXPECT_EQ(worker.pauses.back(), 100);
  // Every job of a batch waiting: a longer pause, not a spin.
  store.creation[99] = CreationState::Queued;
  store.push({putRow({{"parent_directory_id", "99"}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_EQ(worker.pauses.back(), 1000);
}

// The refresh worker's listing failed while these workers waited in the
// store: the work they were handed waits for the server too.
TEST(WorkersPause, AFailedListingWhileWaitingInTheStoreHoldsTheWorkHandedOut) {
  for (int kind : {0, 1}) {
    FakeStore s;
    auto* n = new FakeTransport(s.log);
    std::atomic<bool> reach{true};
    s.onWait = [&] { reach = false; };
    std::unique_ptr<CWebDAVCom> w;
    if (kind == 0)
      w = std::make_unique<Fast<CUploadThread>>(test::accountRow(), s, std::unique_ptr<ISyncTransport>(n), &reach);
    else
      w = std::make_unique<Fast<CDownloadThread>>(test::accountRow(), s, std::unique_ptr<ISyncTransport>(n), &reach);
    s.push({kind == 0 ? putRow() : row({{"state", "D"}})});
    EXPECT_TRUE(w->exec());
    EXPECT_EQ(s.log.count("PUT") + s.log.count("GET"), 0) << kind;
    EXPECT_EQ(s.log.count("updateCacheFile") + s.log.count("dropEntry"), 0) << kind;
  }
}

TEST_F(UploadFixture, DeleteBranches) {
  // Never reached the server, and an earlier job of the same record is in
  // the batch that has not given it an id: wait for it.
  store.serverIds[2] = "";
  store.push({putRow(), row({{"cache_file_id", "11"}, {"state", "R"}, {"server_file_id", ""}})});
  worker.exec();
  EXPECT_EQ(store.log.count("deleteLocal"), 0);
  store.serverIds[2] = "F2";
  // Alone: removed locally without a request.
  store.push({row({{"cache_file_id", "11"}, {"state", "R"}, {"server_file_id", ""}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("deleteLocal 2"));
  // An account root is never deleted.
  store.push({row({{"cache_file_id", "12"}, {"state", "R"}, {"server_file_id", "A1"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("dropEntry 12"));
  EXPECT_EQ(store.log.count("DELETE"), 0);
  // 404 counts as done.
  net->results = {404};
  store.push({row({{"cache_file_id", "13"}, {"state", "R"}, {"option_text2", "http://srv/dav/x"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("DELETE http://srv/dav/x id=F2"));
  EXPECT_TRUE(store.log.has("dropEntry 13"));
  EXPECT_TRUE(store.log.has("raise 2 5"));
  EXPECT_EQ(store.log.count("POST"), 0);
}

TEST_F(UploadFixture, DeleteOfARecordWaitingForCompleteDeletionFollowsWithCompletedel) {
  store.waitCompDel = true;
  store.push({row({{"state", "R"}, {"server_file_id", "F2&x=1"}, {"option_text2", "http://srv/dav/x"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("POST http://srv/dav/api/completedel/?file_id=F2%26x%3D1"));
}

TEST_F(UploadFixture, MoveBranches) {
  // Without a server id: behind the upload that gives it one; dropped
  // when nothing will ever bring the item to the service.
  store.serverIds.erase(2);
  store.creation[2] = CreationState::Queued;
  store.push({row({{"state", "M"}, {"server_file_id", ""}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("requeue 10"));
  store.creation[2] = CreationState::NotQueued;
  store.push({row({{"state", "M"}, {"server_file_id", ""}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("dropEntry 10"));
  EXPECT_EQ(store.log.count("MOVE"), 0);
  store.serverIds[2] = "F2";
  net->results = {409};
  store.push({row({{"state", "M"}, {"option_text", "http://srv/dav/a"}, {"option_text2", "http://srv/dav/b"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("MOVE http://srv/dav/a->http://srv/dav/b id=F2 dst=A1"));
  EXPECT_TRUE(store.log.has("dropEntry 10"));
  EXPECT_EQ(store.log.count("rename"), 0);  // the local rename stays
  net->exchangeName = "b (2)";
  store.push({row({{"cache_file_id", "11"}, {"state", "M"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("rename 2 b (2)"));
  EXPECT_TRUE(store.log.has("updateCacheFile 11 4 up "));
  EXPECT_TRUE(store.log.has("dropEntry 11"));
  // A folder's store URL has no trailing slash: the record says it is one,
  // and it is moved as a collection. A redirect moved nothing.
  net->results = {308};
  store.push({row({{"cache_file_id", "12"}, {"state", "M"}, {"file_directory_flag", "D"},
                   {"option_text", "http://srv/dav/d"}, {"option_text2", "http://srv/dav/e"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("MOVE http://srv/dav/d/->http://srv/dav/e/ id=F2 dst=A1 folder"));
  EXPECT_TRUE(store.log.has("dropEntry 12"));
  EXPECT_EQ(store.log.count("updateCacheFile 12"), 0);
}

TEST_F(UploadFixture, LoginRefusedEndsTheWorkerOnce) {
  net->results = {401};
  store.push({putRow()});
  EXPECT_FALSE(worker.exec());
  EXPECT_EQ(sink.count(Msg::kAccountProblem, 0), 1);
}

struct RefreshFixture : ::testing::Test {
  FakeStore store;
  FakeTransport* net = new FakeTransport(store.log);
  Fast<CPropfindThread> worker{test::accountRow(), store, std::unique_ptr<ISyncTransport>(net)};
  MessageSink sink;

  ResultRow rootRow() { return row({{"state", "P"}, {"file_info_id", "1"}, {"parent_directory_id", "0"}, {"server_file_id", "A1"}, {"update_counter", "17"}}); }
};

std::string listing(std::initializer_list<std::string> responses) {
  std::string s = "<D:multistatus xmlns:D='DAV:'>";
  for (auto& r : responses) s += r;
  return s + "</D:multistatus>";
}
std::string item(const std::string& path, const std::string& id, bool dir, const std::string& real = "R1") {
  return "<D:response><D:href>http://srv/dav/u1/" + path + "</D:href><D:propstat><D:prop>" +
         (dir ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:getcontentlength>12</D:getcontentlength>") +
         "<D:cldstgfileid>" + id + "</D:cldstgfileid><D:cldstgupdatecounter>3</D:cldstgupdatecounter>" +
         "<D:cldstgrealfiledata>" + real + "</D:cldstgrealfiledata>" +
         (id[0] == 'A' ? "<D:cldstgmaxsize>100</D:cldstgmaxsize><D:cldstgusesize>7</D:cldstgusesize>" : "") +
         "</D:prop></D:propstat></D:response>";
}

// The account's first listing is queued before the worker's thread runs:
// the first pass sends it at once, without the wait for a server that did
// not answer.
TEST_F(RefreshFixture, TheFirstListingQueuedBeforeTheThreadGoesOutAtOnce) {
  worker.queueFirstListing();
  net->body = listing({item("", "A1", true)});
  store.push({rootRow()});
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(store.log.has("PROPFIND http://srv/dav/f1/ id="));
  EXPECT_EQ(worker.pausedMs(), 0);
}

TEST_F(RefreshFixture, RootListingReconcilesAndRemovesVanishedChildren) {
  net->body = listing({item("", "A1", true), item("docs", "D1", true), item("a%20b.txt", "F1", false)});
  store.children[1] = {{"D1", {3, "D1", true, "", false}},
                       {"F1", {4, "F1", false, "R1", false}},
                       {"F5", {5, "F5", false, "R5", false}},   // vanished file
                       {"F6", {6, "F6", false, "", false}},     // never uploaded: kept
                       {"D7", {7, "D7", true, "", false}}};     // vanished folder
  store.children[7] = {{"F8", {8, "F8", false, "R8", false}}, {"D9", {9, "D9", true, "", false}}};
  store.push({rootRow()});
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(store.log.has("PROPFIND http://srv/dav/f1/ id="));  // a root carries no file id
  EXPECT_TRUE(store.log.has("quota 100 7  "));
  EXPECT_TRUE(store.log.has("reconcile /root/ parent=A1 id=A1"));
  EXPECT_TRUE(store.log.has("reconcile /root/docs parent=A1 id=D1"));
  EXPECT_TRUE(store.log.has("reconcile /root/a b.txt parent=A1 id=F1"));
  EXPECT_TRUE(store.log.has("updateCacheFile 10 17 down "));
  EXPECT_TRUE(store.log.has("deleteLocal 5 check"));
  EXPECT_FALSE(store.log.has("deleteLocal 6 check"));
  EXPECT_FALSE(store.log.has("deleteLocal 4 check"));
  EXPECT_FALSE(store.log.has("deleteLocal 3 check"));
  // The vanished folder goes with its subtree, children first.
  EXPECT_LT(store.log.index("deleteLocal 8 check"), store.log.index("deleteLocal 7 check"));
  EXPECT_LT(store.log.index("deleteLocal 9 check"), store.log.index("deleteLocal 7 check"));
  EXPECT_TRUE(worker.serverReachable());
  ASSERT_EQ(store.entries.size(), 3u);
  EXPECT_EQ(store.entries[2].size, "12");
  EXPECT_EQ(store.entries[1].size, "0");
}

TEST_F(RefreshFixture, VanishedFolderWithPendingWorkInsideIsKept) {
  store.children[7] = {{"F8", {8, "F8", false, "R8", false}}};
  store.deleteResult[8] = 1;
  EXPECT_EQ(worker.deleteLocalTree(7), 1);
  EXPECT_FALSE(store.log.has("deleteLocal 7 check"));
}

TEST_F(RefreshFixture, PendingUploadsBelowAFolder) {
  store.pendingUploads = true;
  store.push({row({{"state", "P"}, {"file_info_id", "3"}, {"parent_directory_id", "1"}}), rootRow()});
  net->body = listing({item("", "A1", true), item("x", "F1", false)});
  EXPECT_TRUE(worker.exec());
  // The sub-folder: not listed, counter lowered so the parent's next listing asks again.
  EXPECT_TRUE(store.log.has("neutral 10"));
  EXPECT_TRUE(store.log.has("decrement 3"));
  // The root: quota only.
  EXPECT_EQ(store.log.count("PROPFIND"), 1);
  EXPECT_TRUE(store.log.has("quota 100 7  "));
  EXPECT_EQ(store.log.count("reconcile"), 0);
}

TEST_F(RefreshFixture, AFreshRootWithUploadsPendingStillLearnsItsServerId) {
  store.pendingUploads = true;
  ResultRow root = rootRow();
  root["server_file_id"] = "";
  store.push({root});
  net->body = listing({item("", "A1", true), item("x", "F1", false)});
  worker.exec();
  EXPECT_TRUE(store.log.has("reconcile /root/ parent=A1 id=A1"));
  EXPECT_EQ(store.log.count("reconcile"), 1);  // nothing else of the listing
}

TEST_F(RefreshFixture, WorkQueuedDuringTheRequestIsSeenUnderTheLock) {
  store.pendingAfterFirstCheck = [] { return true; };
  net->body = listing({item("", "A1", true)});
  store.push({rootRow()});
  worker.exec();
  EXPECT_EQ(store.log.count("reconcile"), 0);
  EXPECT_TRUE(store.log.has("decrement 1"));
}

// Nothing else asks for an account's first listing: the download and upload
// workers sleep until a listing got an answer. Accounts without a change
// channel pass their re-list period to the store's wait.
TEST_F(RefreshFixture, FirstPassAsksForTheRootListingItself) {
  worker.setRelistInterval(7);
  store.push({rootRow()});
  worker.exec();
  ASSERT_EQ(store.log.count("refreshRoots"), 1);
  EXPECT_LT(store.log.index("refreshRoots"), store.log.index("wait 2"));
  EXPECT_EQ(store.lastRelistAfterSeconds, 7);
  store.push({rootRow()});
  worker.exec();
  EXPECT_EQ(store.log.count("refreshRoots"), 1);
}

TEST_F(RefreshFixture, FailuresAndRefusals) {
  // 503: entry stays in P, roots queued, flag cleared, a backoff of two
  // seconds, and the next pass sleeps ten seconds first.
  net->results = {503};
  store.push({rootRow()});
  worker.exec();
  EXPECT_EQ(worker.pausedMs(), 2000);  // the first pass takes work at once; then the backoff
  EXPECT_FALSE(worker.serverReachable());
  EXPECT_EQ(store.log.count("refreshRoots"), 2);  // the first listing, then the failure's
  EXPECT_EQ(store.log.count("updateCacheFile"), 0);
  store.push({rootRow()});
  net->results = {404};
  net->body = "<html>not found</html>";
  worker.exec();
  EXPECT_EQ(worker.pausedMs(), 2000 + 10000 + 4000);  // a second failure of the root: four seconds
  // Any other status: entry to N, root refresh, flag set; the body is not
  // trusted as a listing.
  EXPECT_TRUE(store.log.has("updateCacheFile 10 0 down "));
  EXPECT_TRUE(store.log.has("refreshRoot"));
  EXPECT_TRUE(worker.serverReachable());
  EXPECT_EQ(store.log.count("deleteLocal"), 0);
  // 401 ends the worker.
  net->results = {401};
  store.push({rootRow()});
  EXPECT_FALSE(worker.exec());
  EXPECT_EQ(sink.count(Msg::kAccountProblem, 0), 1);
}

TEST_F(RefreshFixture, AnUnreadableListingNeverEmptiesTheFolder) {
  store.children[1] = {{"F5", {5, "F5", false, "R5", false}}};
  for (const char* body : {"<D:multistatus xmlns:D='DAV:'><D:response>", "<x/>"}) {
    net->body = body;
    store.push({rootRow()});
    worker.exec();
  }
  EXPECT_EQ(store.log.count("deleteLocal"), 0);
  EXPECT_EQ(store.log.count("neutral 10"), 2);
}

TEST_F(RefreshFixture, RepeatedRefusalsOfTheRootBackOffAndAListingResetsTheWait) {
  // A captive portal or a suspended account answers the root with a
  // refusal; each refusal queues the root again, so each must wait longer.
  std::vector<int> waits;
  for (int status : {403, 302, 400}) {
    net->results = {status};
    store.push({rootRow()});
    worker.pauses.clear();
    worker.exec();
    waits.push_back(worker.pausedMs());
  }
  EXPECT_EQ(waits, (std::vector<int>{2000, 4000, 8000}));
  net->body = listing({item("", "A1", true)});
  store.push({rootRow()});
  worker.exec();
  // After a listing, a lone refusal of a folder below the root (removed on
  // the server) is not slowed down: the root listing that follows answers it.
  worker.pauses.clear();
  net->results = {404};
  store.push({row({{"state", "P"}, {"file_info_id", "3"}, {"parent_directory_id", "1"}, {"server_file_id", "D1"}})});
  worker.exec();
  EXPECT_TRUE(worker.pauses.empty());
}

TEST_F(RefreshFixture, EntriesWithChangedNamesOrBadSizesAreRefusedAndKept) {
  store.children[1] = {{"F1", {4, "F1", false, "R1", false}}, {"F2", {5, "F2", false, "R2", false}},
                       {"F3", {6, "F3", false, "R3", false}}};
  std::string negative = item("neg.txt", "F3", false);
  negative.replace(negative.find(">12<"), 4, ">-5<");
  net->body = listing({item("", "A1", true), item("x%00y", "F1", false), item("bad%C3", "F2", false), negative,
                       item("fine.txt", "F4", false)});
  store.push({rootRow()});
  worker.exec();
  EXPECT_EQ(store.log.count("reconcile"), 2);  // the root and fine.txt
  EXPECT_TRUE(store.log.has("reconcile /root/fine.txt parent=A1 id=F4"));
  EXPECT_EQ(store.log.count("deleteLocal"), 0);  // refused, not vanished
}

TEST_F(RefreshFixture, SuspendedUploadIsQueuedAgain) {
  store.push({row({{"state", "S"}})});
  EXPECT_TRUE(worker.exec());
  EXPECT_TRUE(store.log.has("uploadState 10 U"));
  EXPECT_EQ(store.log.count("PROPFIND"), 0);
}

TEST_F(RefreshFixture, SubfolderListingPassesItsIdAndMovedParentIds) {
  net->body = listing({item("docs/", "D1", true), item("docs/n.txt", "F3", false)});
  store.push({row({{"state", "P"}, {"file_info_id", "3"}, {"server_file_id", "D1"}})});
  worker.exec();
  EXPECT_TRUE(store.log.has("PROPFIND http://srv/dav/f3/ id=D1"));
  EXPECT_TRUE(store.log.has("reconcile /root/docs/ parent=D1 id=D1"));
  EXPECT_TRUE(store.log.has("reconcile /root/docs/n.txt parent=D1 id=F3"));
}

}  // namespace
}  // namespace tarnhold
