// End to end: reads of a file that is only on the service are served as its
// download brings the bytes, with the service slowing each ranged GET.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string preadAll(int fd, std::size_t length, off_t offset, int* error = nullptr) {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
    if (n < 0 && error) *error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

bool downloadEnded(E2eEnv& env, const std::string& name) {
  return env.clientLog().find("called GET ret=206, " + env.baseUrl() + "zovoda/webdav/" + name) != std::string::npos;
}

TEST(E2eReads, TheStartOfAFileComesBeforeItsDownloadEndsAndEveryByteIsRight) {
  START_ENV(env);
  constexpr std::size_t kRange = 512 * 1024;
  const std::string content = E2eEnv::pattern(9 * kRange + 17, 11);
  // Every ranged GET of the file takes 600 ms: the download, 1.2 s at least
  // (the first range's answer, then the other nine at once).
  // (The client may start it as soon as the listing shows the file.)
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/big.bin", 0, 1000, -1, false, 600), 200);
  ASSERT_EQ(env.op("upload", "big.bin", "", &content), 200);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(env.drive("big.bin")); }, 15s));
  int fd = ::open(env.drive("big.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto t0 = Clock::now();
  EXPECT_EQ(preadAll(fd, 4096, 0), content.substr(0, 4096));
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_FALSE(downloadEnded(env, "big.bin"));
  // The end waits for the last range.
  EXPECT_EQ(preadAll(fd, 4096, static_cast<off_t>(content.size() - 4096)), content.substr(content.size() - 4096));
  ::close(fd);
  // Everything read while it was downloading is the content; so is a read
  // from the cache afterwards.
  std::string copy = env.scratch("copy.bin");
  EXPECT_TRUE(waitUntil([&] { return downloadEnded(env, "big.bin"); }, 30s));
  ASSERT_EQ(env.sh("cat \"" + env.drive("big.bin") + "\" > \"" + copy + "\""), 0);
  EXPECT_TRUE(E2eEnv::readFile(copy) == content);

  // A second file read with cat from the first byte while its download runs.
  const std::string second = E2eEnv::pattern(6 * kRange + 5, 12);
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/second.bin", 0, 1000, -1, false, 200), 200);
  ASSERT_EQ(env.op("upload", "second.bin", "", &second), 200);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(env.drive("second.bin")); }, 15s));
  ASSERT_EQ(env.sh("cat \"" + env.drive("second.bin") + "\" > \"" + copy + "\""), 0);
  EXPECT_TRUE(E2eEnv::readFile(copy) == second);
  EXPECT_EQ(env.clearFaults(), 200);
}

// The kernel keeps a file's pages across opens, but a change on the service
// (here of the same size) shows once the notification brought it.
TEST(E2eReads, AChangeOnTheServiceShowsAlthoughThePagesWereCached) {
  START_ENV(env);
  const std::string one = E2eEnv::pattern(300000, 21), two = E2eEnv::pattern(300000, 22);
  ASSERT_EQ(env.op("upload", "same.bin", "", &one), 200);
  ASSERT_TRUE(waitUntil([&] { return E2eEnv::readFile(env.drive("same.bin")) == one; }, 15s));
  EXPECT_TRUE(E2eEnv::readFile(env.drive("same.bin")) == one);
  std::this_thread::sleep_for(1200ms);  // past the kernel's attribute time-out
  EXPECT_TRUE(E2eEnv::readFile(env.drive("same.bin")) == one);
  auto t0 = Clock::now();
  ASSERT_EQ(env.op("upload", "same.bin", "", &two), 200);
  EXPECT_TRUE(waitUntil([&] { return E2eEnv::readFile(env.drive("same.bin")) == two; }, 15s));
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_TRUE(E2eEnv::readFile(env.drive("same.bin")) == two);
}

// A download whose server stops answering (its connection dropped) ends
// the read waiting for it at once, with the error of a server out of reach
// rather than a bare EIO; a later read gets the content.
TEST(E2eReads, AnAbortedDownloadTellsTheWaitingReadTheServerIsAwayAndALaterReadWorks) {
  START_ENV(env);
  const std::string content = E2eEnv::pattern(3 * 512 * 1024 + 9, 13);
  // The first GET is held for a while, then its connection dropped.
  ASSERT_EQ(env.fault("GET", "/zovoda/webdav/cut.bin", 0, 1, -1, true, 1500), 200);
  ASSERT_EQ(env.op("upload", "cut.bin", "", &content), 200);
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(env.drive("cut.bin")); }, 15s));
  int fd = ::open(env.drive("cut.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto t0 = Clock::now();
  int error = 0;
  EXPECT_EQ(preadAll(fd, 4096, 0, &error), "");
  EXPECT_EQ(error, ENETUNREACH);
  EXPECT_LT(Clock::now() - t0, 10s);
  // The worker tries again once the server answers listings again; a read
  // then gets the content (until then it may be told the server is away).
  std::string got;
  EXPECT_TRUE(waitUntil(
      [&] {
        got = preadAll(fd, content.size(), 0);
        return got.size() == content.size();
      },
      40s));
  EXPECT_TRUE(got == content);
  ::close(fd);
}

}  // namespace
}  // namespace tarnhold::e2e
