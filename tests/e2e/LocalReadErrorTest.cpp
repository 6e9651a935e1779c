// A disk that fails reads for a while: the upload of a closed file cannot
// read its local copy. The file stays on the drive, is sent once the disk
// answers again, and nothing lands in the error files folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/E2eHarness.h"

namespace tarnhold::e2e {
namespace {
using namespace std::chrono_literals;

std::size_t filesIn(const std::string& dir) {
  std::size_t count = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++count;
    closedir(d);
  }
  return count;
}

TEST(E2eLocalReadError, AFileWhoseLocalCopyCannotBeReadForAWhileIsKeptAndSent) {
  E2eEnv env;
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  const std::string flag = env.scratch("disk-fails");
  env.setReadFaultFlag(flag);
  ASSERT_TRUE(env.start()) << env.error();
  ASSERT_TRUE(env.waitForTreesEqual(10s)) << env.diff();
  ASSERT_TRUE(E2eEnv::writeFile(flag, "on"));
  const std::string content = E2eEnv::pattern(3 * 1024 * 1024, 7);
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("kept.bin"), content));
  // The disk fails through two tries of the upload, then works again.
  ASSERT_TRUE(waitUntil([&] { return env.clientLog().find("could not be read (try 2 of") != std::string::npos; }, 60s))
      << "the upload was not tried again";
  EXPECT_EQ(E2eEnv::readFile(env.drive("kept.bin")), content);
  EXPECT_EQ(filesIn(env.errorFilesDir()), 0u);
  ASSERT_EQ(::unlink(flag.c_str()), 0);
  EXPECT_TRUE(env.waitForTreesEqual(120s)) << env.diff();
  Tree service;
  ASSERT_TRUE(env.serviceTree(service));
  EXPECT_EQ(service["kept.bin"], content);
  EXPECT_EQ(filesIn(env.errorFilesDir()), 0u);
  EXPECT_EQ(env.client().countLines("MSG 32785 "), 0);
}

}  // namespace
}  // namespace tarnhold::e2e
