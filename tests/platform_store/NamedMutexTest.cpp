// The database mutex: exclusion between threads and between processes, and
// release when the holding process dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/mutex/NamedMutex.h"

namespace tarnhold {
namespace {

// Tests NamedMutex at two levels: threads sharing one object, and processes that each build their
// own object over the same lock file. SetUp derives the lock path under a fresh temporary root,
// and TearDown deletes that whole tree. Where a second contender is needed, it runs on another
// thread or in a forked child.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnhold-mutex-XXXXXX";
    root = mkdtemp(tmpl);
    path = NamedMutex::databaseLockPath(root + "/app");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root, path;
};

TEST_F(NamedMutexTest, LockFileAndFolderArePrivate) {
  NamedMutex m(path);
  m.lock();
  m.unlock();
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((root + "/app/localDB").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(root + "/app/localDB/TarnholdDiskLocalDbMutex.lock", path);
}

TEST_F(NamedMutexTest, ThreadsAreExcluded) {
  NamedMutex m(path);
  std::atomic<int> inside{0}, maxInside{0};
  // Deliberately not atomic: only the mutex guards it, so overlapping increments could be lost and
  // the total fall short of 8 * 500 = 4000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::lock_guard<NamedMutex> g(m);
        int now = ++inside;
        if (now > maxInside) maxInside = now;
        ++counter;
        --inside;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(1, maxInside.load());
  EXPECT_EQ(4000, counter);
}

TEST_F(NamedMutexTest, OtherProcessWaitsAndACrashReleasesTheLock) {
  NamedMutex m(path);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedMutex mine(path);
    mine.lock();
    char c = 'x';
    // Tells the parent that the lock is held, so its try_lock() cannot run too early.
    if (write(ready[1], &c, 1) != 1) _exit(2);
    pause();  // killed while holding the lock
    _exit(0);
  }
  char c;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  EXPECT_FALSE(m.try_lock());
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  auto start = std::chrono::steady_clock::now();
  m.lock();  // the kernel dropped the dead holder's lock
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  m.unlock();
  close(ready[0]);
  close(ready[1]);
}

TEST_F(NamedMutexTest, UnusableLockFileStillLocksThisProcess) {
  std::filesystem::create_directories(root + "/ro");
  // A component of this path becomes a regular file below, so the lock file cannot be opened, even
  // by root.
  NamedMutex m(root + "/ro/sub-is-a-file/lock");
  {
    std::ofstream f(root + "/ro/sub-is-a-file");
  }
  m.lock();
  bool got = true;
  // Asked from another thread, since exclusion within the process is what must remain. The
  // immediate join settles got before it is read.
  std::thread([&] { got = m.try_lock(); }).join();
  EXPECT_FALSE(got);
  m.unlock();
  std::thread([&] {
    got = m.try_lock();
    // A successful try_lock() must be released by the thread that took it.
    if (got) m.unlock();
  }).join();
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace tarnhold
