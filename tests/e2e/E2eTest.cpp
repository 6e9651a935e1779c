// End to end: programs on the mounted drive, the workers, the local service.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(E2e, LocalChangesReachTheService) {
  START_ENV(env);
  const std::string src = env.scratch("src");
  fs::create_directories(src + "/tree/deep/er");
  ASSERT_TRUE(E2eEnv::writeFile(src + "/one.bin", E2eEnv::pattern(1500000, 1)));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/a.txt", "alpha\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/deep/b.txt", "beta\n"));
  ASSERT_TRUE(E2eEnv::writeFile(src + "/tree/deep/er/c.bin", E2eEnv::pattern(70000, 2)));
  ASSERT_EQ(env.sh("cp \"" + src + "/one.bin\" \"" + env.drive("one.bin") + "\""), 0);
  ASSERT_EQ(env.sh("mkdir -p \"" + env.drive("made/with/parents") + "\""), 0);
  ASSERT_EQ(env.sh("rsync -a \"" + src + "/tree\" \"" + env.mountPoint() + "/\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  // Folders reach the service before the files inside them.
  const std::string log = env.clientLog();
  const std::string dav = env.baseUrl() + "zovoda/webdav/";
  auto mkcol = log.find("call MKCOL " + dav + "tree/deep.");
  auto put = log.find("call PUT " + dav + "tree/deep/b.txt.");
  ASSERT_NE(mkcol, std::string::npos);
  ASSERT_NE(put, std::string::npos);
  EXPECT_LT(mkcol, put);

  // Rename, move, delete, and an editor's save (a new file renamed over the old one).
  ASSERT_EQ(env.sh("mv \"" + env.drive("one.bin") + "\" \"" + env.drive("renamed.bin") + "\""), 0);
  ASSERT_EQ(env.sh("mv \"" + env.drive("tree/a.txt") + "\" \"" + env.drive("made/with/a.txt") + "\""), 0);
  ASSERT_EQ(env.sh("rm -r \"" + env.drive("tree/deep/er") + "\""), 0);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("tree/deep/.b.txt.swp"), "beta, edited\n"));
  ASSERT_EQ(env.sh("mv \"" + env.drive("tree/deep/.b.txt.swp") + "\" \"" + env.drive("tree/deep/b.txt") + "\""), 0);
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["tree/deep/b.txt"], "beta, edited\n");
  EXPECT_EQ(service.count("tree/deep/er/"), 0u);
  EXPECT_TRUE(service["renamed.bin"] == E2eEnv::pattern(1500000, 1));
}

}  // namespace
}  // namespace tarnhold::e2e

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

TEST(E2e, ServiceChangesReachTheDriveThroughNotification) {
  START_ENV(env);
  const std::string one = "first version\n", two = E2eEnv::pattern(700000, 3);
  // New files and folders made by another device.
  ASSERT_EQ(env.op("mkdir", "docs"), 200);
  ASSERT_EQ(env.op("mkdir", "docs/sub"), 200);
  ASSERT_EQ(env.op("upload", "docs/a.txt", "", &one), 200);
  ASSERT_EQ(env.op("upload", "docs/sub/b.bin", "", &two), 200);
  ASSERT_EQ(env.op("upload", "top.txt", "", &one), 200);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(env.waitForTreesEqual(15s)) << env.diff();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // Changed, renamed, moved and deleted.
  const std::string changed = "second version, longer than the first\n";
  ASSERT_EQ(env.op("upload", "docs/a.txt", "", &changed), 200);
  ASSERT_EQ(env.op("rename", "top.txt", "renamed.txt"), 200);
  ASSERT_EQ(env.op("move", "docs/sub/b.bin", "moved.bin"), 200);
  ASSERT_EQ(env.op("mkdir", "gone"), 200);
  ASSERT_EQ(env.op("upload", "gone/x.txt", "", &one), 200);
  EXPECT_TRUE(env.waitForTreesEqual(15s)) << env.diff();
  ASSERT_EQ(env.op("delete", "gone"), 200);
  ASSERT_EQ(env.op("rename", "docs/sub", "docs/sub2"), 200);
  EXPECT_TRUE(env.waitForTreesEqual(15s)) << env.diff();
  EXPECT_EQ(E2eEnv::readFile(env.drive("docs/a.txt")), changed);
  EXPECT_FALSE(std::filesystem::exists(env.drive("gone")));
  // The notification channel named the changed folders.
  EXPECT_NE(env.clientLog().find("CNotifyThread::ReqAndResp(): resp: id:"), std::string::npos);
}

// The poll of the client's previous run still waits on the service when
// the client starts again. The next change is the new poll's: taken by the
// forsaken one, it reached the drive only with a later listing (seconds).
TEST(E2e, AChangeRightAfterARestartComesByNotification) {
  START_ENV(env);
  const std::string text = "made after the restart\n";
  ASSERT_EQ(env.op("mkdir", "docs"), 200);
  ASSERT_TRUE(waitUntil([&] { return fs::exists(env.drive("docs")); }, 20s));
  auto notices = [&] {
    const std::string log = env.clientLog(), mark = "CNotifyThread::ReqAndResp(): resp: id:";
    int n = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
  };
  auto polls = [&] {
    const std::string log = env.clientLog(), mark = "CNotifyThread::ReqAndResp(): before SendRequest.";
    int n = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(env.stopClient());
  // Made before the new poll arrives, when only the forsaken one waits.
  ASSERT_EQ(env.op("upload", "docs/early.txt", "", &text), 200);
  const int noticesBefore = notices(), pollsBefore = polls();
  ASSERT_TRUE(env.startClient()) << env.error();
  ASSERT_TRUE(waitUntil([&] { return polls() > pollsBefore; }, 30s)) << "no poll after the start";
  EXPECT_TRUE(waitUntil([&] { return notices() > noticesBefore; }, 15s)) << "the change was not notified";
  ASSERT_EQ(env.op("upload", "docs/new.txt", "", &text), 200);
  EXPECT_TRUE(waitUntil([&] { return notices() > noticesBefore + 1; }, 15s)) << "the change was not notified";
  EXPECT_TRUE(waitUntil([&] { return E2eEnv::readFile(env.drive("docs/new.txt")) == text; }, 20s));
  EXPECT_EQ(E2eEnv::readFile(env.drive("docs/early.txt")), text);
}

TEST(E2e, ANeverDownloadedFileReadsWithCat) {
  START_ENV(env);
  const std::string content = E2eEnv::pattern(3 * 1024 * 1024 + 17, 4);
  ASSERT_EQ(env.op("upload", "big.bin", "", &content), 200);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(env.drive("big.bin")); }, 15s));
  // cat copies what it reads; the read waits for the download.
  std::string out = env.scratch("cat.out");
  ASSERT_EQ(env.sh("cat \"" + env.drive("big.bin") + "\" > \"" + out + "\""), 0);
  EXPECT_TRUE(E2eEnv::readFile(out) == content);
}

TEST(E2e, RefusedLoginsEndEachWorkerOnceAndLoseNothing) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  // The download worker meets its 401 on a GET.
  const std::string remote = "made elsewhere\n";
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/remote.txt", 401, 1), 200);
  ASSERT_EQ(env.op("upload", "remote.txt", "", &remote), 200);
  ASSERT_TRUE(env.client().waitForLine("MSG 32868 ", 15s));
  // Then every login is refused: the refresh and upload workers meet it.
  Json::Value refuse;
  refuse["refuseLogin"] = true;
  ASSERT_EQ(env.admin(std::string("users/") + E2eEnv::kUser, refuse), 200);
  const std::string local = E2eEnv::pattern(200000, 5);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("local.bin"), local));
  // A change elsewhere makes the waiting poll name a folder to refresh.
  ASSERT_EQ(env.op("mkdir", "elsewhere"), 200);
  ASSERT_TRUE(waitUntil([&] { return env.client().countLines("MSG 32868 ") >= 3; }, 20s));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(env.client().countLines("MSG 32868 "), 3);  // once per worker
  for (auto& line : env.client().lines())
    if (line.rfind("MSG 32868 ", 0) == 0) {
      EXPECT_EQ(line.substr(line.rfind(' ')), " 0") << line;
    }
  // Nothing is lost locally; once logins work again, a restart sends it.
  EXPECT_TRUE(E2eEnv::readFile(env.drive("local.bin")) == local);
  refuse["refuseLogin"] = false;
  ASSERT_EQ(env.admin(std::string("users/") + E2eEnv::kUser, refuse), 200);
  ASSERT_TRUE(env.stopClient());
  ASSERT_TRUE(env.startClient()) << env.error();
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  EXPECT_TRUE(E2eEnv::readFile(env.drive("remote.txt")) == remote);
}

// One worker's refused login ends that worker alone: the others go on
// until the account is stopped.
TEST(E2e, AfterOneWorkersRefusedLoginTheOthersKeepWorking) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  const std::string remote = "made elsewhere\n";
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/remote.txt", 401, 1), 200);
  ASSERT_EQ(env.op("upload", "remote.txt", "", &remote), 200);
  // The listing queues its download; the download worker meets the 401.
  ASSERT_TRUE(env.client().waitForLine("MSG 32868 ", 15s));
  EXPECT_TRUE(waitUntil([&] { return env.clientLog().find("Download Thread Stopped.") != std::string::npos; }, 20s));
  // Uploads, listings and notifications still work.
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("local.txt"), "local\n"));
  ASSERT_EQ(env.op("mkdir", "elsewhere"), 200);
  Tree service;
  EXPECT_TRUE(waitUntil([&] { return env.serviceTree(service) && service["local.txt"] == "local\n"; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::is_directory(env.drive("elsewhere")); }, 20s));
  EXPECT_EQ(env.client().countLines("MSG 32868 "), 1);
  const std::string log = env.clientLog();
  for (const char* worker : {"Upload Thread Stopped.", "Propfind Thread Stopped.", "Notify Thread Stopped."})
    EXPECT_EQ(log.find(worker), std::string::npos) << worker;
}

// Positions of log lines containing text, in order.
std::vector<std::size_t> logPositions(const std::string& log, const std::string& text) {
  std::vector<std::size_t> at;
  for (std::size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) at.push_back(p);
  return at;
}

std::int64_t receivedFor(E2eEnv& env, const std::string& path) {
  Json::Value st;
  if (!env.state(st)) return -1;
  std::string id;
  for (const auto& it : st["items"])
    if (it["path"].asString() == path || it["path"].asString() == "/" + path) id = it["id"].asString();
  std::int64_t total = 0;
  for (const auto& v : st["versions"])
    if (v["item"].asString() == id) total += v["received"].asInt64();
  return total;
}

// One download stream, so that the faults meet the ranges in their order
// (the resume of a parallel download at its first gap: DownloadObjectTest).
TEST(E2e, FailuresDuringTransfersBackOffAndResumeAtTheLastAcceptedChunk) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  env.addIni("[NetworkInfo]\nDownloadStreams=1\n");
  ASSERT_TRUE(env.start()) << env.error();
  constexpr std::size_t kChunk = 512 * 1024;
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  // Upload: two chunks accepted slowly, the third cut in the middle, its
  // retry answered 503, then the rest.
  const std::string up = E2eEnv::pattern(6 * kChunk + 1234, 6);
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/up.bin", 0, 2, -1, false, 300), 200);
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/up.bin", 0, 1, 1000), 200);
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/up.bin", 503, 1), 200);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("up.bin"), up));
  // Download: the same faults on the GETs of a file made elsewhere.
  const std::string down = E2eEnv::pattern(5 * kChunk + 99, 7);
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/down.bin", 0, 2, -1, false, 300), 200);
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/down.bin", 0, 1, 1000), 200);
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/down.bin", 503, 1), 200);
  ASSERT_EQ(env.op("upload", "down.bin", "", &down), 200);
  // Reading the service's tree would itself GET down.bin: wait for the
  // client's own transfers first, watching only its log and the counters.
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string log = env.clientLog();
        return log.find("called GET ret=200, " + env.baseUrl() + "zovoda/webdav/down.bin") != std::string::npos ||
               log.find("called GET ret=206, " + env.baseUrl() + "zovoda/webdav/down.bin") != std::string::npos;
      },
      60s));
  EXPECT_TRUE(waitUntil([&] { return receivedFor(env, "up.bin") >= static_cast<std::int64_t>(up.size()); }, 60s));
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_TRUE(service["up.bin"] == up);
  EXPECT_TRUE(E2eEnv::readFile(env.drive("down.bin")) == down);
  // The upload resumed after the two accepted chunks, not from the start.
  std::int64_t received = receivedFor(env, "up.bin");
  EXPECT_GE(received, static_cast<std::int64_t>(up.size()));
  EXPECT_LE(received, static_cast<std::int64_t>(up.size() + kChunk));
  const std::string log = env.clientLog();
  EXPECT_NE(log.find("CUploadThread::exec(): resume at [1048576]"), std::string::npos);
  EXPECT_NE(log.find("CDownloadThread::exec(): resume at [1048576]"), std::string::npos);
  // Each failure backed off, and the transfers paused until a listing had
  // reached the server again.
  for (const char* worker : {"CUploadThread", "CDownloadThread"}) {
    auto waits = logPositions(log, std::string(worker) + "::exec(): temporary failure, wait 2 seconds.");
    ASSERT_FALSE(waits.empty()) << worker;
    auto resume = log.find(std::string(worker) + "::exec(): resume at", waits.front());
    auto listed = log.find("CPropfindThread::exec(): called PROPFIND ret=207", waits.front());
    EXPECT_LT(listed, resume) << worker;
  }
}

TEST(E2e, QuotaRefusalSuspendsThenTheRefreshQueuesTheUploadAgain) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  Json::Value quota;
  quota["quota"] = 100000;
  ASSERT_EQ(env.admin(std::string("users/") + E2eEnv::kUser, quota), 200);
  const std::string big = E2eEnv::pattern(300000, 8);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("big.bin"), big));
  std::string line;
  ASSERT_TRUE(env.client().waitForLine("MSG 32868 1 1", 20s, &line));
  // Suspended, then put back into the upload queue by the refresh worker.
  EXPECT_TRUE(waitUntil([&] { return env.clientLog().find("CPropfindThread::exec(): state is S") != std::string::npos; }, 20s));
  quota["quota"] = 100 * 1000 * 1000;
  ASSERT_EQ(env.admin(std::string("users/") + E2eEnv::kUser, quota), 200);
  EXPECT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  EXPECT_TRUE(E2eEnv::readFile(env.drive("big.bin")) == big);
}

constexpr std::size_t kBig = 100 * 1024 * 1024;
constexpr int kKillPoints = 10;

// The largest done size of a download in the disk database: the part a
// restart resumes after (a download with several streams writes ranges
// past it, so the cache file's size says less).
std::uint64_t largestDownloadDone(E2eEnv& env) {
  std::uint64_t done = 0;
  sqlite3* db = nullptr;
  std::string path = env.appData() + "/localDB/internaldb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT MAX(done_size) FROM cache_file WHERE state = 'D';", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      done = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return done;
}

bool mounted(const std::string& path) {
  return E2eEnv::readFile("/proc/self/mounts").find(" " + path + " ") != std::string::npos;
}

TEST(E2e, SigkillDuringA100MbUploadResumesFromTheLastReportedChunk) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  const std::string content = E2eEnv::pattern(kBig, 9);
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("big.bin"), content));
  // Every chunk takes a little while, so that the kills land mid-transfer.
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/big.bin", 0, 100000, -1, false, 15), 200);
  ASSERT_EQ(env.sh("cp \"" + env.scratch("big.bin") + "\" \"" + env.drive("big.bin") + "\""), 0);
  int kills = 0;
  for (int k = 1; k <= kKillPoints; ++k) {
    const std::int64_t point = static_cast<std::int64_t>(kBig / (kKillPoints + 1) * k);
    if (!waitUntil([&] { return receivedFor(env, "big.bin") >= point; }, 60s)) break;
    env.killClient();
    ++kills;
    EXPECT_FALSE(mounted(env.mountPoint()));
    ASSERT_TRUE(env.startClient()) << env.error();
  }
  EXPECT_EQ(kills, kKillPoints);
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(waitUntil([&] { return env.clientLog().find("called PUT ret=201, " + env.baseUrl() + "zovoda/webdav/big.bin") != std::string::npos; }, 90s));
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service.size(), 1u);
  EXPECT_TRUE(service["big.bin"] == content);
  // At most one chunk sent twice per kill.
  std::int64_t received = receivedFor(env, "big.bin");
  EXPECT_LE(received, static_cast<std::int64_t>(kBig + kills * 512 * 1024)) << received;
  EXPECT_GE(logPositions(env.clientLog(), "CUploadThread::exec(): resume at [").size(), static_cast<std::size_t>(kills));
  ASSERT_TRUE(env.stopClient());
  EXPECT_FALSE(mounted(env.mountPoint()));
}

TEST(E2e, SigkillDuringA100MbDownloadResumesFromTheLastReportedChunk) {
  START_ENV(env);
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  const std::string content = E2eEnv::alphabet(kBig);
  // Each range answered 250 ms late: with the ranges of every stream in
  // flight at once the download still takes seconds, so each kill point is
  // met half-way.
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/big.bin", 0, 100000, -1, false, 250), 200);
  ASSERT_EQ(env.uploadSized("big.bin", kBig), 200);
  int kills = 0;
  std::vector<std::uint64_t> atKill;
  for (int k = 1; k <= kKillPoints; ++k) {
    const std::uint64_t point = kBig / (kKillPoints + 1) * k;
    // Past the point, and past what the last restart resumed at: each
    // restart has made progress of its own before it is killed (a filled
    // gap can move the done size past several points at once).
    const std::uint64_t last = atKill.empty() ? 0 : atKill.back();
    if (!waitUntil([&] { std::uint64_t d = largestDownloadDone(env); return d >= point && d > last; }, 60s)) break;
    env.killClient();
    atKill.push_back(largestDownloadDone(env));
    ++kills;
    EXPECT_FALSE(mounted(env.mountPoint()));
    ASSERT_TRUE(env.startClient()) << env.error();
  }
  EXPECT_EQ(kills, kKillPoints);
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(waitUntil([&] { return env.clientLog().find("called GET ret=206, " + env.baseUrl() + "zovoda/webdav/big.bin") != std::string::npos; }, 90s));
  EXPECT_TRUE(E2eEnv::readFile(env.drive("big.bin")) == content);
  // Each restart resumed at the part recorded done before the kill (within
  // a range: a report may be on its way to the disk); the ranges fetched
  // past it (one per download stream) are fetched again.
  constexpr std::uint64_t kInFlight = 512 * 1024;
  const std::string log = env.clientLog();
  std::vector<std::uint64_t> resumed;
  for (std::size_t p : logPositions(log, "CDownloadThread::exec(): resume at ["))
    resumed.push_back(std::stoull(log.substr(p + std::strlen("CDownloadThread::exec(): resume at ["))));
  ASSERT_GE(resumed.size(), atKill.size());
  for (std::size_t i = 0; i < atKill.size(); ++i) {
    EXPECT_LE(resumed[i], atKill[i]) << i;
    EXPECT_GE(resumed[i] + kInFlight, atKill[i]) << i;
  }
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  ASSERT_TRUE(env.stopClient());
  EXPECT_FALSE(mounted(env.mountPoint()));
}

}  // namespace
}  // namespace tarnhold::e2e
