// Two computers on one account: two clients (each with its own home, data
// folder, mount root and computer name) on one local service, on the same
// host and address. Every row ends with client A's tree = client B's tree =
// the service's tree, byte for byte, within kDeadline of its last change,
// and prints the time it took; no row may lose a version.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// The instrumented build runs every process several times slower.
constexpr auto kDeadline = 40s;
#else
constexpr auto kDeadline = 10s;
#endif

class TwoComputers : public ::testing::Test {
 protected:
  E2eEnv a, b;

  void SetUp() override {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    ASSERT_TRUE(a.start()) << a.error();
    b.setClientEndpoint(a.serviceHostPort());
    ASSERT_TRUE(b.startClient()) << b.error();
  }

  bool treesEqual(Tree* out = nullptr) {
    Tree service, onA, onB;
    if (!a.serviceTree(service)) {
      diff_ = "the service's tree cannot be read";
      return false;
    }
    if (!a.driveTree(onA) || !b.driveTree(onB)) {
      diff_ = "a drive's tree cannot be read";
      return false;
    }
    if (service == onA && service == onB) {
      if (out) *out = service;
      return true;
    }
    std::string d;
    auto compare = [&](const Tree& t, const char* who) {
      for (auto& [k, v] : service) {
        auto f = t.find(k);
        if (f == t.end()) d += std::string("not on ") + who + ": " + k + "\n";
        else if (f->second != v) d += std::string("differs on ") + who + ": " + k + "\n";
      }
      for (auto& [k, v] : t)
        if (!service.count(k)) d += std::string("only on ") + who + ": " + k + "\n";
    };
    compare(onA, "A");
    compare(onB, "B");
    diff_ = d;
    return false;
  }

  // Waits until the three trees are equal; prints and returns the seconds
  // since the row's last change.
  // A set-up step (not a row) may take longer: a new repository is a hundred
  // files sent one after another with the upload worker's pause.
  Tree converge(const std::string& row, Clock::time_point lastChange = Clock::now(),
                std::chrono::seconds deadline = std::chrono::duration_cast<std::chrono::seconds>(kDeadline)) {
    Tree tree;
    bool ok = waitUntil([&] { return treesEqual(&tree); },
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - (Clock::now() - lastChange)));
    double seconds = std::chrono::duration<double>(Clock::now() - lastChange).count();
    std::printf("[ converge ] %-48s %6.2f s%s\n", row.c_str(), seconds, ok ? "" : " (not equal)");
    std::fflush(stdout);
    EXPECT_TRUE(ok) << row << ":\n" << diff_;
    return tree;
  }

  void write(E2eEnv& env, const std::string& path, const std::string& content) {
    ASSERT_TRUE(E2eEnv::writeFile(env.drive(path), content)) << path;
  }

  static std::set<std::string> contents(const Tree& tree) {
    std::set<std::string> out;
    for (auto& [k, v] : tree)
      if (k.back() != '/') out.insert(v);
    return out;
  }

  std::string diff_;
};

TEST_F(TwoComputers, EveryRowConvergesAndLosesNoVersion) {
  // A new file, then an edit on the other computer.
  write(a, "n.txt", "made on A\n");
  converge("new file on A");
  write(b, "n.txt", "edited on B\n");
  EXPECT_EQ(converge("edit on B")["n.txt"], "edited on B\n");

  // A name deleted and made again appears on the other drive, whatever that
  // drive's history of the name; a write there afterwards keeps the name.
  write(a, "x.txt", "first\n");
  converge("delete and make again: file made");
  ASSERT_EQ(a.sh("rm '" + a.drive("x.txt") + "'"), 0);
  converge("delete and make again: file deleted");
  write(a, "x.txt", "second\n");
  EXPECT_EQ(converge("delete and make again: file made again")["x.txt"], "second\n");
  write(b, "x.txt", "third, on B\n");
  Tree t = converge("delete and make again: then written on B");
  EXPECT_EQ(t["x.txt"], "third, on B\n");
  EXPECT_EQ(t.count("x (1).txt"), 0u);
  ASSERT_EQ(a.sh("mkdir '" + a.drive("d") + "' && echo one > '" + a.drive("d/f.txt") + "'"), 0);
  converge("delete and make again: folder made");
  ASSERT_EQ(a.sh("rm -r '" + a.drive("d") + "'"), 0);
  converge("delete and make again: folder deleted");
  ASSERT_EQ(a.sh("mkdir '" + a.drive("d") + "' && echo two > '" + a.drive("d/g.txt") + "'"), 0);
  t = converge("delete and make again: folder made again");
  EXPECT_EQ(t["d/g.txt"], "two\n");
  EXPECT_EQ(t.count("d/f.txt"), 0u);

  // Names differing only in case, made at once on both: both kept.
  std::thread onB([&] { E2eEnv::writeFile(b.drive("notes.txt"), "B's notes\n"); });
  write(a, "Notes.txt", "A's notes\n");
  onB.join();
  t = converge("names differing only in case");
  EXPECT_TRUE(contents(t).count("A's notes\n")) << "A's version was lost";
  EXPECT_TRUE(contents(t).count("B's notes\n")) << "B's version was lost";

  // Concurrent edits with no file history on the service: both versions stay.
  ASSERT_EQ(a.admin("users/alice", [] {
              Json::Value v;
              v["historyLimit"] = 0;
              return v;
            }()),
            200);
  write(a, "c.txt", "base\n");
  converge("concurrent edits: base");
  // Both save before either can have heard of the other's save.
  std::atomic<bool> go{false};
  std::thread editB([&] {
    while (!go.load()) std::this_thread::yield();
    E2eEnv::writeFile(b.drive("c.txt"), "B's edit\n");
  });
  go = true;
  write(a, "c.txt", "A's edit\n");
  editB.join();
  t = converge("concurrent edits within 0.3 s");
  EXPECT_TRUE(contents(t).count("A's edit\n")) << "A's version was lost";
  EXPECT_TRUE(contents(t).count("B's edit\n")) << "B's version was lost";
  bool copyNamed = false;
  for (auto& [k, v] : t) copyNamed = copyNamed || k.find("(conflicted copy ") != std::string::npos;
  EXPECT_TRUE(copyNamed);

  // A backlog: a burst of files, then a larger one in another folder.
  ASSERT_EQ(a.sh("mkdir '" + a.drive("burst") + "' '" + a.drive("big") + "' && for i in $(seq 1 100); do echo $i > '" +
                 a.drive("burst") + "'/f$i.txt; done"),
            0);
  write(a, "big/b.bin", E2eEnv::pattern(5 << 20, 7));
  t = converge("a burst of 100 files, then 5 MB elsewhere");
  EXPECT_EQ(t["burst/f100.txt"], "100\n");
  EXPECT_EQ(t["big/b.bin"].size(), 5u << 20);
}

// A's service address is wrong while it makes changes; once corrected (and
// A started again) the queued changes go to the service's address.
TEST_F(TwoComputers, QueuedChangesFollowTheCorrectedAddress) {
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(sock);  // a port nothing listens on
  write(a, "before.txt", "known\n");
  converge("address: before");
  ASSERT_TRUE(a.stopClient());
  a.setClientEndpoint("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  ASSERT_TRUE(a.startClient()) << a.error();
  for (int i = 0; i < 3; ++i) write(a, "queued" + std::to_string(i) + ".txt", "while wrong " + std::to_string(i));
  // A closed file is queued on the disk before its close returns.
  ASSERT_TRUE(a.stopClient());
  a.setClientEndpoint(a.serviceHostPort());
  ASSERT_TRUE(a.startClient()) << a.error();
  Tree t = converge("address corrected, A started again");
  EXPECT_EQ(t["queued2.txt"], "while wrong 2");
}

// git on A switches between branches whose trees differ (files and folders
// made, deleted and made again) while B only reads.
TEST_F(TwoComputers, GitCheckoutsOnAWhileBReads) {
  if (a.sh("command -v git >/dev/null") != 0) GTEST_SKIP() << "no git";
  const std::string repo = a.drive("repo");
  const std::string git = "git -C '" + repo + "' -c user.name=t -c user.email=t@example.invalid ";
  ASSERT_EQ(a.sh("mkdir '" + repo + "' && " + git + "init -q -b one && cd '" + repo +
                 "' && mkdir -p src lib && for i in 1 2 3 4; do echo one $i > src/f$i.c; done && "
                 "echo lib > lib/l.c && " + git + "add -A && " + git + "commit -qm one && " + git +
                 "checkout -q -b two && rm -r lib && for i in 1 2; do echo two $i > src/f$i.c; done && "
                 "mkdir -p doc/deep && echo doc > doc/deep/d.md && " + git + "add -A && " + git + "commit -qm two"),
            0);
  converge("git: two branches made (set-up)", Clock::now(), 60s);
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    while (reading.load()) {
      Tree t;
      b.driveTree(t);
    }
  });
  Clock::time_point last;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(a.sh(git + "checkout -q " + (i % 2 == 0 ? "one" : "two")), 0) << i;
    last = Clock::now();
  }
  reading = false;
  reader.join();
  Tree t = converge("git: 10 checkouts on A while B reads", last);

  // The tenth checkout is of branch "two".
  EXPECT_EQ(t.count("repo/lib/l.c"), 0u);
  EXPECT_EQ(t["repo/doc/deep/d.md"], "doc\n");
  EXPECT_EQ(t["repo/src/f1.c"], "two 1\n");
  EXPECT_EQ(t["repo/src/f4.c"], "one 4\n");
}

}  // namespace
}  // namespace tarnhold::e2e
