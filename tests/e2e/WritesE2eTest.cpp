// What programs write on the drive as the service keeps it: dotfiles and
// names that look temporary survive a restart and reach the service, a file
// still being written is sent only as it was at a close, files removed or
// renamed before their upload are settled without being sent as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Every path the service ever had an item at (binned ones too).
std::set<std::string> servicePaths(E2eEnv& env) {
  std::set<std::string> paths;
  Json::Value st;
  if (!env.state(st)) return paths;
  for (const Json::Value& item : st["items"]) paths.insert(item["path"].asString());
  return paths;
}

enum class Restart { Term, Kill };

// The content of every version the service committed for the item at
// path (the local service keeps each in its content folder).
std::vector<std::string> committedVersions(E2eEnv& env, const std::string& path) {
  std::vector<std::string> contents;
  Json::Value st;
  if (!env.state(st)) return contents;
  std::string itemId;
  for (const Json::Value& item : st["items"])
    if (item["path"].asString() == path && !item["deleted"].asBool()) itemId = item["id"].asString();
  const std::string root = env.mountPoint().substr(0, env.mountPoint().rfind("/mnt/"));
  for (const Json::Value& v : st["versions"]) {
    if (itemId.empty() || v["item"].asString() != itemId || !v["committed"].asBool()) continue;
    contents.push_back(E2eEnv::readFile(root + "/service/content/" + v["id"].asString().substr(1)));
  }
  return contents;
}

// Names that look temporary and dotfiles are files like any other: their
// content is on the drive after a restart and reaches the service.
TEST(E2eWrites, DotfilesAndTemporaryLookingNamesSurviveARestartAndReachTheService) {
  for (Restart restart : {Restart::Term, Restart::Kill}) {
    SCOPED_TRACE(restart == Restart::Term ? "SIGTERM" : "SIGKILL");
    START_ENV(env);
    ASSERT_EQ(env.sh("mkdir " + quoted(env.drive("sub"))), 0);
    const std::vector<std::string> names = {".newdot", "~backup.txt", "a.tmp", "b.TMP", "c.crdownload",
                                            "d.doc#", ".gitignore", "sub/.env", "sub/~x"};
    Tree expected{{"sub/", ""}};
    for (const std::string& name : names) {
      ASSERT_EQ(env.sh("echo keep " + quoted(name) + " > " + quoted(env.drive(name))), 0) << name;
      expected[name] = "keep " + name + "\n";
    }
    if (restart == Restart::Term) {
      ASSERT_TRUE(env.stopClient()) << env.error();
    } else {
      env.killClient();
    }
    ASSERT_TRUE(env.startClient()) << env.error();
    Tree drive;
    ASSERT_TRUE(env.driveTree(drive));
    EXPECT_EQ(drive, expected);
    EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
    Tree service;
    ASSERT_TRUE(env.serviceTree(service));
    EXPECT_EQ(service, expected);
  }
}

// A lock or swap file that a program removes right after writing it never
// reaches the service, while one that stays does.
TEST(E2eWrites, ATemporaryFileRemovedAtOnceIsNeverSent) {
  START_ENV(env);
  ASSERT_EQ(env.sh("for i in 1 2 3 4 5; do echo lock > " + quoted(env.drive("~lock$i.tmp")) + "; echo swap > " +
                   quoted(env.drive(".f$i.swp")) + "; rm " + quoted(env.drive("~lock$i.tmp")) + " " +
                   quoted(env.drive(".f$i.swp")) + "; done; echo stays > " + quoted(env.drive("~stays.tmp"))),
            0);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service, (Tree{{"~stays.tmp", "stays\n"}}));
  const std::set<std::string> paths = servicePaths(env);
  EXPECT_EQ(paths, (std::set<std::string>{"/~stays.tmp"}));
}

// A clone of a repository with dotfiles on the drive: after a restart, git
// finds its work tree as it left it.
TEST(E2eWrites, AGitCloneWithDotfilesIsCleanAfterARestart) {
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  for (Restart restart : {Restart::Term, Restart::Kill}) {
    SCOPED_TRACE(restart == Restart::Term ? "SIGTERM" : "SIGKILL");
    START_ENV(env);
    const std::string origin = env.scratch("origin");
    const std::string git = "git -c user.name=t -c user.email=t@example.invalid -c init.defaultBranch=main ";
    ASSERT_EQ(env.sh("mkdir -p " + quoted(origin) + " && cd " + quoted(origin) + " && " + git +
                     "init -q && printf 'build/\\n*.o\\n' > .gitignore && echo KEY=1 > .env && mkdir .ci && "
                     "echo 'steps: []' > .ci/.cirrus.yml && echo hello > README && " +
                     git + "add -A && " + git + "commit -qm first"),
              0);
    ASSERT_EQ(env.sh(git + "clone -q " + quoted(origin) + " " + quoted(env.drive("repo"))), 0);
    ASSERT_EQ(env.sh("cd " + quoted(env.drive("repo")) + " && test -z \"$(git status --porcelain)\""), 0);
    if (restart == Restart::Term) {
      ASSERT_TRUE(env.stopClient()) << env.error();
    } else {
      env.killClient();
    }
    ASSERT_TRUE(env.startClient()) << env.error();
    EXPECT_EQ(env.sh("cd " + quoted(env.drive("repo")) + " && git status --porcelain > " +
                     quoted(env.scratch("status.txt")) + " && test ! -s " + quoted(env.scratch("status.txt"))),
              0)
        << E2eEnv::readFile(env.scratch("status.txt"));
    EXPECT_EQ(E2eEnv::readFile(env.drive("repo/.gitignore")), "build/\n*.o\n");
    EXPECT_TRUE(env.waitForTreesEqual(120s)) << env.diff();
  }
}

// Programs that keep a file open while they write it (a shell's "> f"
// closes a duplicate of its descriptor before it writes anything, dd, a
// log written in bursts): every version the service ever committed is the
// file as it was at a close that left no writer, never a part of it.
TEST(E2eWrites, EveryCommittedVersionIsTheFileAtAClose) {
  START_ENV(env);
  Json::Value limit;
  limit["name"] = E2eEnv::kUser;
  limit["historyLimit"] = 100;
  ASSERT_EQ(env.admin("users", limit), 200);
  const std::string a = E2eEnv::pattern(300000, 1), b = E2eEnv::pattern(200000, 2);
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("a"), a));
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("b"), b));
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("ab"), a + b));
  const std::string A = quoted(env.scratch("a")), B = quoted(env.scratch("b"));
  struct Writer {
    std::string name, command;
    std::set<std::string> closes;  // the contents at the closes that left no writer
  };
  const std::vector<Writer> writers = {
      {"shell.bin", "{ cat " + A + "; sleep 2; cat " + B + "; } > " + quoted(env.drive("shell.bin")), {a + b}},
      {"dd.bin", "{ cat " + A + "; sleep 2; cat " + B + "; } | dd of=" + quoted(env.drive("dd.bin")) +
                     " bs=65536 2> /dev/null", {a + b}},
      {"cp.bin", "cp " + quoted(env.scratch("ab")) + " " + quoted(env.drive("cp.bin")), {a + b}},
      {"echo.txt", "echo x > " + quoted(env.drive("echo.txt")), {"x\n"}},
      {"bursts.log", "exec 3> " + quoted(env.drive("bursts.log")) + "; for i in 1 2 3; do cat " + A +
                         " >&3; sleep 1; done; exec 3>&-", {a + a + a}},
      {"append.log", "for i in 1 2 3; do cat " + A + " >> " + quoted(env.drive("append.log")) + "; sleep 1; done",
       {a, a + a, a + a + a}},
  };
  std::string all;
  for (const Writer& w : writers) all += "( " + w.command + " ) & ";
  ASSERT_EQ(env.sh(all + "wait"), 0);
  // One write of the whole content, by this process.
  int fd = ::open(env.drive("single.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, (a + b).data(), a.size() + b.size()), static_cast<ssize_t>(a.size() + b.size()));
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  for (Writer w : writers) {
    std::vector<std::string> versions = committedVersions(env, "/" + w.name);
    EXPECT_FALSE(versions.empty()) << w.name;
    for (const std::string& v : versions)
      EXPECT_TRUE(w.closes.count(v)) << w.name << ": a committed version of " << v.size() << " bytes";
  }
  std::vector<std::string> single = committedVersions(env, "/single.bin");
  EXPECT_EQ(single, std::vector<std::string>{a + b});
}

// Renames of files still waiting for their upload (a change of letter case
// only, another name, another folder): the service ends with the names the
// user gave, and the drive keeps them.
TEST(E2eWrites, RenamesOfFilesWaitingForTheirUploadKeepTheNewNames) {
  START_ENV(env);
  ASSERT_EQ(env.sh("mkdir " + quoted(env.drive("sub"))), 0);
  ASSERT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  struct Rename {
    std::vector<std::string> names;  // the file's names in turn
  };
  const std::vector<Rename> renames = {
      {{"case2.txt", "Case2.txt"}},       {{"c3.txt", "C3.TXT"}},
      {{"plain.txt", "renamed.txt"}},     {{"into.txt", "sub/into.txt"}},
      {{"twice.txt", "Twice.txt", "TWICE.txt"}}, {{"sub/out.txt", "Out.txt"}},
  };
  // Uploads are slow, so that the renames find the files still queued.
  ASSERT_EQ(env.fault("PUT", "", 0, 100000, -1, false, 300), 200);
  Tree expected{{"sub/", ""}};
  std::string script;
  for (const Rename& r : renames) {
    script += "echo " + r.names.front() + " > " + quoted(env.drive(r.names.front())) + " && ";
    for (std::size_t i = 1; i < r.names.size(); ++i)
      script += "mv " + quoted(env.drive(r.names[i - 1])) + " " + quoted(env.drive(r.names[i])) + " && ";
    expected[r.names.back()] = r.names.front() + "\n";
  }
  ASSERT_EQ(env.sh(script + "true"), 0);
  ASSERT_EQ(env.clearFaults(), 200);
  Tree drive, service;
  EXPECT_TRUE(waitUntil(
      [&] { return env.driveTree(drive) && drive == expected && env.serviceTree(service) && service == expected &&
                   env.queuedJobs() == 0; },
      60s));
  EXPECT_EQ(drive, expected);
  EXPECT_EQ(service, expected);
}

// A tree extracted and removed again before its upload started is never
// sent: its queued jobs are settled at the removal, not one by one later.
TEST(E2eWrites, ATreeRemovedBeforeItsUploadIsSettledAtOnceAndNeverSent) {
  START_ENV(env);
  ASSERT_EQ(env.sh("mkdir -p " + quoted(env.scratch("src")) + " && cd " + quoted(env.scratch("src")) +
                   " && for d in 1 2 3 4; do mkdir -p t/d$d/e; for f in $(seq 1 40); do echo $d-$f > t/d$d/f$f; "
                   "echo $f > t/d$d/e/g$f; done; done && tar cf ../t.tar t"),
            0);
  // Nothing reaches the service while the tree is on the drive.
  ASSERT_EQ(env.fault("PUT", "", 503, 100000), 200);
  ASSERT_EQ(env.fault("MKCOL", "", 503, 100000), 200);
  ASSERT_EQ(env.sh("cd " + quoted(env.mountPoint()) + " && tar xf " + quoted(env.scratch("t.tar"))), 0);
  ASSERT_EQ(env.sh("rm -rf " + quoted(env.drive("t"))), 0);
  // Only a job the worker had already tried may wait for the service.
  EXPECT_TRUE(waitUntil([&] { int n = env.queuedJobs(); return n >= 0 && n <= 4; }, 10s)) << env.queuedJobs();
  ASSERT_EQ(env.clearFaults(), 200);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("after.txt"), "after\n"));
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  // The tree's top folder, whose creation was tried, may have been made
  // and binned; nothing inside it was ever sent.
  for (const std::string& path : servicePaths(env))
    EXPECT_TRUE(path == "/after.txt" || path == "/t") << path;
}

// A file written again (truncated, then written slowly) while its last
// content is being sent: neither the interrupted upload nor the next one
// commits what the new writer left half-written; the service ends with the
// new content and never held a mixture.
TEST(E2eWrites, AFileWrittenAgainDuringItsUploadIsNeverCommittedHalfWritten) {
  START_ENV(env);
  Json::Value limit;
  limit["name"] = E2eEnv::kUser;
  limit["historyLimit"] = 100;
  ASSERT_EQ(env.admin("users", limit), 200);
  const std::string first = E2eEnv::pattern(4 << 20, 5), second = E2eEnv::pattern(3 << 20, 6);
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("first"), first));
  ASSERT_TRUE(E2eEnv::writeFile(env.scratch("second"), second));
  // Each range of the upload is slow, so that the second write finds it running.
  ASSERT_EQ(env.fault("PUT", "", 0, 100000, -1, false, 250), 200);
  ASSERT_EQ(env.sh("cp " + quoted(env.scratch("first")) + " " + quoted(env.drive("big.bin"))), 0);
  ASSERT_TRUE(waitUntil(
      [&] {
        Json::Value st;
        if (!env.state(st)) return false;
        for (const Json::Value& v : st["versions"])
          if (!v["committed"].asBool() && v["received"].asInt64() > 0) return true;
        return false;
      },
      30s));
  ASSERT_EQ(env.sh("{ head -c 1000000 " + quoted(env.scratch("second")) + "; sleep 1; tail -c +1000001 " +
                   quoted(env.scratch("second")) + "; } > " + quoted(env.drive("big.bin"))),
            0);
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  const std::vector<std::string> versions = committedVersions(env, "/big.bin");
  EXPECT_FALSE(versions.empty());
  for (const std::string& v : versions)
    EXPECT_TRUE(v == first || v == second) << "a committed version of " << v.size() << " bytes";
  EXPECT_EQ(E2eEnv::readFile(env.drive("big.bin")), second);
}

}  // namespace
}  // namespace tarnhold::e2e
