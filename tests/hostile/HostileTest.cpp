// The client against a server that answers slowly, wrongly or hostilely: a
// server of the test sits in front of the local service and replaces the
// answers of chosen requests. Each row of the table is one answer kind, the
// requests it replaces, and what must hold afterwards; every row ends with
// the client stopping within five seconds of SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "tests/e2e/E2eHarness.h"
#include "tests/hostile/HostileProxy.h"

namespace tarnhold::hostile {
namespace {

using namespace std::chrono_literals;
using e2e::E2eEnv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Short limits, so that the rows see a deadline or a lowest rate run out
// within seconds.
constexpr const char* kShortLimits =
    "[NetworkInfo]\n"
    "RequestTimeLimitMs=4000\n"
    "TransferMinRate=1000\n"
    "TransferMinRateTimeMs=1500\n"
    "ListingMaxBytes=4194304\n";

struct Row {
  const char* name;
  // Files on the service before the client starts.
  std::function<void(E2eEnv&)> prepare;
  // The answers the proxy replaces.
  std::vector<Rule> rules;
  // What must hold while the client runs.
  std::function<void(E2eEnv&, HostileProxy&)> check;
};

std::string content(std::size_t size) { return E2eEnv::pattern(size, 7); }

Rule replaced(const char* method, const char* path, int status, const std::string& body) {
  Rule r;
  r.method = method;
  r.path = path;
  r.kind = AnswerKind::Status;
  r.status = status;
  r.body = body;
  return r;
}
Rule dripped(const char* method, const char* path, int status, const std::string& body) {
  Rule r = replaced(method, path, status, body);
  r.kind = AnswerKind::Drip;
  return r;
}
Rule forwarded(const char* method) {
  Rule r;
  r.method = method;
  return r;
}

// Reads a file through the drive, retrying while its content is being
// fetched (the drive answers EAGAIN meanwhile).
bool readThroughDrive(const std::string& path, std::string& out, std::chrono::seconds timeout) {
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      std::string data;
      char block[65536];
      ssize_t n;
      while ((n = ::read(fd, block, sizeof block)) > 0) data.append(block, static_cast<size_t>(n));
      ::close(fd);
      if (n == 0) {
        out = data;
        return true;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// The names of a folder of the drive; false when listing it fails.
bool listDrive(const std::string& path, std::set<std::string>& names) {
  names.clear();
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
    if (!fs::exists(it->path(), ec) || ec) return false;  // every listed name can be looked up
  }
  return !ec;
}

bool waitForDriveName(E2eEnv& env, const std::string& name, std::chrono::seconds timeout) {
  auto end = Clock::now() + timeout;
  std::set<std::string> names;
  while (Clock::now() < end) {
    if (listDrive(env.mountPoint(), names) && names.count(name)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// The last `lines` lines of a log.
std::string logTail(const std::string& log, int lines) {
  std::size_t at = log.size();
  for (int n = 0; n <= lines && at > 0; ++n) {
    std::size_t nl = log.rfind('\n', at - 1);
    if (nl == std::string::npos) return log;
    at = nl;
  }
  return log.substr(at + 1);
}

// What the client wrote to its standard output and error (a sanitizer's
// report of a failed exit among it).
std::string clientOutput(E2eEnv& env) {
  std::string out;
  for (const std::string& line : env.client().lines()) out += line + "\n";
  return out;
}

long clientHighWaterKb(E2eEnv& env) {
  std::ifstream in("/proc/" + std::to_string(env.client().pid()) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// At most `limit` requests of that kind in ten seconds.
void expectAtMost(HostileProxy& proxy, const char* method, const char* path, int limit) {
  auto since = Clock::now();
  std::this_thread::sleep_for(10s);
  int seen = proxy.count(method, path, since);
  EXPECT_LE(seen, limit) << method << " " << path;
}

Row refusedRoot(const char* name, int status) {
  return {name, nullptr, {replaced("PROPFIND", "", status, "<html>portal</html>")},
          [](E2eEnv&, HostileProxy& proxy) { expectAtMost(proxy, "PROPFIND", "", 6); }};
}

Row notifyAnswer(const char* name, const char* body) {
  return {name, nullptr, {replaced("GET", "/SL001/", 200, body)},
          [](E2eEnv&, HostileProxy& proxy) { expectAtMost(proxy, "GET", "/SL001/", 6); }};
}

Row exchangeName(const char* name, const std::string& header) {
  Rule rule = forwarded("PUT");
  rule.setHeaders = {{"zovoda-exchange-name", header}};
  return {name, nullptr, {rule}, [](E2eEnv& env, HostileProxy&) {
            ASSERT_TRUE(E2eEnv::writeFile(env.drive("new.txt"), "written here"));
            // Once the service has it, the answer has been applied.
            e2e::Tree tree;
            auto end = Clock::now() + 30s;
            while (Clock::now() < end && !(env.serviceTree(tree) && tree.count("new.txt")))
              std::this_thread::sleep_for(200ms);
            ASSERT_TRUE(tree.count("new.txt"));
            std::this_thread::sleep_for(1s);
            std::set<std::string> names;
            ASSERT_TRUE(listDrive(env.mountPoint(), names));
            EXPECT_EQ(names, (std::set<std::string>{"new.txt"}));  // the record keeps its name
            std::string back;
            EXPECT_TRUE(readThroughDrive(env.drive("new.txt"), back, 10s));
            EXPECT_EQ(back, "written here");
          }};
}

// A listing with names the drive cannot serve or that decoding would change,
// and a negative length, around one good file.
std::string spoiledListing(const std::string& listing) {
  std::string out = listing;
  int id = 0;
  for (const std::string& name : {std::string(5000, 'L'), std::string(256, 'M'), std::string("x%00y"),
                                  std::string("bad%C3"), std::string("tab%09name"),
                                  // shown reversed, and invisible in front of a good name
                                  std::string("invoice%E2%80%AEfdp.exe"), std::string("%EF%BB%BFb.txt")})
    out = injectResponse(out, "b.txt", name, "Fhostile" + std::to_string(++id));
  std::string negative = injectResponse(out, "b.txt", "negative.txt", "Fhostile-neg");
  size_t at = negative.find("negative.txt</D:href>");
  if (at != std::string::npos) {
    size_t length = negative.find("<D:getcontentlength>", at) + std::strlen("<D:getcontentlength>");
    negative.replace(length, negative.find('<', length) - length, "-5");
  }
  return negative;
}

const Row kRows[] = {
    {"DrippedListing",
     nullptr,
     {dripped("PROPFIND", "", 207, std::string(4000, ' '))},
     [](E2eEnv& env, HostileProxy&) {
       // Never idle, never done: the deadline ends it (4 s after the first
       // listing began, which a loaded machine may start late).
       EXPECT_TRUE(e2e::waitUntil(
           [&] { return env.clientLog().find("no complete answer within 4000 ms") != std::string::npos; }, 30s));
     }},
    {"DrippedDownload",
     [](E2eEnv& env) {
       // Listed, and so fetched, in this order: the dripped file first.
       std::string slow = content(4000), other = "other content";
       ASSERT_EQ(env.op("upload", "aslow.bin", "", &slow), 200);
       ASSERT_EQ(env.op("upload", "zother.txt", "", &other), 200);
     },
     {dripped("GET", "aslow.bin", 206, std::string(4000, 's'))},
     [](E2eEnv& env, HostileProxy& proxy) {
       auto start = Clock::now();
       std::string other;
       EXPECT_TRUE(readThroughDrive(env.drive("zother.txt"), other, 45s));
       EXPECT_EQ(other, "other content");
       EXPECT_LT(Clock::now() - start, 30s);
       EXPECT_GE(proxy.count("GET", "aslow.bin"), 1);
     }},
    refusedRoot("RootRefused403", 403),
    refusedRoot("RootRefused404", 404),
    refusedRoot("RootRedirected302", 302),
    refusedRoot("RootRefused400", 400),
    notifyAnswer("NotifyWrongTypes", R"({"notify":{"id":7}})"),
    notifyAnswer("NotifyUnknownId", R"({"status":{"statusCode":"200"},"notify":{"id":"no-such-folder"}})"),
    notifyAnswer("NotifyNotJson", "<html>portal</html>"),
    exchangeName("ExchangeNameClimbsOut", "..%2F..%2Fx"),
    exchangeName("ExchangeNameDotDot", ".."),
    exchangeName("ExchangeNameBackslash", "a%5Cb"),
    exchangeName("ExchangeNameTooLong", std::string(300, 'n')),
    exchangeName("ExchangeNameControlByte", "x%00y"),
    {"ListingNamesAndNumbersRefused",
     [](E2eEnv& env) {
       std::string b = "bee";
       ASSERT_EQ(env.op("upload", "b.txt", "", &b), 200);
     },
     {[] {
       Rule r = forwarded("PROPFIND");
       r.transform = spoiledListing;
       return r;
     }()},
     [](E2eEnv& env, HostileProxy&) {
       ASSERT_TRUE(waitForDriveName(env, "b.txt", 20s));
       std::this_thread::sleep_for(1s);
       std::set<std::string> names;
       ASSERT_TRUE(listDrive(env.mountPoint(), names));  // readdir, and a look-up of every name
       EXPECT_EQ(names, (std::set<std::string>{"b.txt"}));
       std::string b;
       EXPECT_TRUE(readThroughDrive(env.drive("b.txt"), b, 20s));
       EXPECT_EQ(b, "bee");
     }},
    {"ListingWithoutEnd",
     nullptr,
     {[] {
       Rule r = forwarded("PROPFIND");
       r.transform = [](const std::string& listing) { return listing + std::string(64u << 20, ' '); };
       return r;
     }()},
     [](E2eEnv& env, HostileProxy&) {
       long before = clientHighWaterKb(env);
       auto end = Clock::now() + 20s;
       while (Clock::now() < end && env.clientLog().find("longer than 4194304 bytes") == std::string::npos)
         std::this_thread::sleep_for(200ms);
       EXPECT_NE(env.clientLog().find("longer than 4194304 bytes"), std::string::npos);
       long after = clientHighWaterKb(env);
       ::testing::Test::RecordProperty("client_memory_growth_kb", std::to_string(after - before));
       std::printf("client memory high-water mark: %ld kB before, %ld kB after a 64 MB listing\n", before, after);
       // 64 MB came in; at most the bound (and some slack) is held.
       EXPECT_LT(after - before, 32 * 1024) << before << " kB before, " << after << " kB after";
     }},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Hostile : public ::testing::TestWithParam<Row> {};

TEST_P(Hostile, ClientKeepsItsFilesAndStops) {
  const Row& row = GetParam();
  E2eEnv env;
  env.addIni(kShortLimits);
  ASSERT_TRUE(env.startService()) << env.error();
  if (row.prepare) row.prepare(env);
  if (HasFatalFailure()) return;
  HostileProxy proxy(env.serviceHostPort());
  for (const Rule& r : row.rules) proxy.addRule(r);
  env.setClientEndpoint(proxy.hostPort());
  ASSERT_TRUE(env.startClient()) << env.error();
  row.check(env, proxy);
  auto start = Clock::now();
  EXPECT_TRUE(env.stopClient()) << clientOutput(env);
  auto took = Clock::now() - start;
  EXPECT_LT(took, 5s) << "the client took "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms to stop; the end of its log:\n"
                      << logTail(env.clientLog(), 60);
}

// Programs that still hold a file and a folder of the drive (an editor, a
// shell standing in it) when the client is told to stop: the client still
// ends within five seconds and cleanly, and what was written through the
// held file is not lost (it reaches the service after the next start).
TEST(HostileStop, ClientStopsSoonWhileProgramsHoldItsFiles) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  ASSERT_TRUE(env.start()) << env.error();
  int file = ::open(env.drive("held.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  const std::string content = "written by a program that keeps the file open\n";
  ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  int folder = ::open(env.mountPoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  auto start = Clock::now();
  EXPECT_TRUE(env.stopClient()) << clientOutput(env);
  auto took = Clock::now() - start;
  EXPECT_LT(took, 5s) << "the client took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms to stop; the end of its log:\n"
                      << logTail(env.clientLog(), 60);
  ::close(file);
  ::close(folder);
  ASSERT_TRUE(env.startClient()) << env.error();
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  e2e::Tree tree;
  ASSERT_TRUE(env.serviceTree(tree));
  EXPECT_EQ(tree["held.txt"], content);
}

INSTANTIATE_TEST_SUITE_P(Answers, Hostile, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnhold::hostile
