// The kernel keeps the drive's entries and attributes for a long time
// (AttrTimeoutSeconds); changes made on the service must still show at once,
// through the notices that drop them. And a file that is empty on the
// service is never fetched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

// stat() through the mount: the size, or -ENOENT and the like.
long long statSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -errno;
}

TEST(KernelCache, ServiceChangesShowThroughCachedEntriesAtOnce) {
  START_ENV(env);
  // The drive runs with long time-outs: a miss below would show for 30 s.
  // The line is written just after the mount appears, so it may trail start().
  ASSERT_TRUE(waitUntil([&] { return env.clientLog().find("entry and attribute time-out 30 s") != std::string::npos; },
                        10s));
  const std::string small = "12345", large = "a longer second version\n";
  ASSERT_EQ(env.op("mkdir", "docs"), 200);
  ASSERT_EQ(env.op("mkdir", "docs/sub"), 200);
  ASSERT_EQ(env.op("upload", "docs/a.txt", "", &small), 200);
  ASSERT_EQ(env.op("upload", "docs/sub/b.txt", "", &small), 200);
  ASSERT_EQ(env.op("upload", "gone.txt", "", &small), 200);
  ASSERT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  // Everything is in the kernel's caches now: entries, attributes, pages.
  for (const char* p : {"docs/a.txt", "docs/sub/b.txt", "gone.txt"}) ASSERT_EQ(statSize(env.drive(p)), 5) << p;
  ASSERT_EQ(E2eEnv::readFile(env.drive("docs/a.txt")), small);

  ASSERT_EQ(env.op("upload", "docs/a.txt", "", &large), 200);
  ASSERT_EQ(env.op("rename", "docs/sub", "docs/sub2"), 200);
  ASSERT_EQ(env.op("delete", "gone.txt"), 200);
  ASSERT_EQ(env.op("mkdir", "docs/new"), 200);
  auto t0 = std::chrono::steady_clock::now();
  // Only stat and open by path: no listing that would bring fresh entries.
  EXPECT_TRUE(waitUntil([&] { return statSize(env.drive("docs/a.txt")) == static_cast<long long>(large.size()); },
                        15s));
  EXPECT_TRUE(waitUntil([&] { return E2eEnv::readFile(env.drive("docs/a.txt")) == large; }, 15s));
  EXPECT_TRUE(waitUntil([&] { return statSize(env.drive("docs/sub/b.txt")) == -ENOENT; }, 15s));
  EXPECT_EQ(statSize(env.drive("docs/sub2/b.txt")), 5);
  EXPECT_TRUE(waitUntil([&] { return statSize(env.drive("gone.txt")) == -ENOENT; }, 15s));
  EXPECT_TRUE(waitUntil([&] { return statSize(env.drive("docs/new")) >= 0; }, 15s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
}

// The request of a GET is what a download costs: a fault set on the empty
// file's path stays pending when nothing fetched it, while the same fault on
// a file with content is used up by its download.
// A file nobody replaced keeps its number (what cp, tar and rsync compare
// between a stat and the fstat after the open) while its upload finishes,
// listings of its folder apply, and the kernel forgets it and looks it up
// again: here the kernel keeps no entry at all, so every stat and every open
// looks the file up anew.
TEST(KernelCache, FilesKeepTheirNumbersWhileTheirUploadsFinish) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  env.addIni("[DriveInfo]\nAttrTimeoutSeconds=0\n");
  ASSERT_TRUE(env.start()) << env.error();
  ASSERT_TRUE(env.waitForTreesEqual(20s)) << env.diff();
  // Slow uploads: the files are looked at while theirs finish one by one.
  ASSERT_EQ(env.fault("PUT", "/zovoda/webdav/", 0, 100, -1, false, 150), 200);
  ASSERT_EQ(::mkdir(env.drive("ids").c_str(), 0755), 0);
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(env.drive("ids/f" + std::to_string(i)));
    ASSERT_TRUE(E2eEnv::writeFile(files.back(), E2eEnv::pattern(3000 + i * 1000, i)));
  }
  std::map<std::string, ino_t> seen;
  std::string changed;  // the first change of a number, in words
  auto lookAtAll = [&] {
    for (const std::string& f : files) {
      struct stat before {}, after {};
      ASSERT_EQ(::stat(f.c_str(), &before), 0) << f;
      int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << f;
      ASSERT_EQ(::fstat(fd, &after), 0) << f;
      ::close(fd);
      ino_t& first = seen[f];
      if (first == 0) first = before.st_ino;
      if (changed.empty() && (before.st_ino != after.st_ino || before.st_ino != first))
        changed = f + ": first " + std::to_string(first) + ", stat " + std::to_string(before.st_ino) +
                  ", fstat after the open " + std::to_string(after.st_ino);
    }
  };
  auto uploadsDone = [&] {
    Tree tree;
    return env.serviceTree(tree) && tree.size() >= files.size() + 1;
  };
  auto end = std::chrono::steady_clock::now() + 120s;
  while (!uploadsDone() && std::chrono::steady_clock::now() < end) {
    lookAtAll();
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(env.clearFaults(), 200);
  EXPECT_TRUE(env.waitForTreesEqual(60s)) << env.diff();
  // After the last uploads and the listings they bring.
  for (int round = 0; round < 20; ++round) lookAtAll();
  EXPECT_EQ(changed, "");
}

TEST(KernelCache, AnEmptyFileOnTheServiceReadsEmptyWithoutAGet) {
  START_ENV(env);
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/empty.txt", 0, 1, -1, false, 1), 200);
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/full.txt", 0, 1, -1, false, 1), 200);
  const std::string empty, full = "content\n";
  ASSERT_EQ(env.op("upload", "empty.txt", "", &empty), 200);
  ASSERT_EQ(env.op("upload", "full.txt", "", &full), 200);
  // (Not the tree comparison: it reads the service's files with GET.)
  ASSERT_TRUE(waitUntil([&] { return statSize(env.drive("full.txt")) == 8 && statSize(env.drive("empty.txt")) == 0; },
                        20s));
  bool ok = false;
  EXPECT_EQ(E2eEnv::readFile(env.drive("empty.txt"), &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(E2eEnv::readFile(env.drive("full.txt")), full);
  Json::Value pending;
  ASSERT_EQ(env.admin("faults", Json::Value(Json::objectValue), &pending, "GET"), 200);
  std::vector<std::string> paths;
  for (const auto& f : pending) paths.push_back(f["path"].asString());
  EXPECT_EQ(paths, std::vector<std::string>{"/zovoda/webdav/empty.txt"});
}

}  // namespace
}  // namespace tarnhold::e2e
