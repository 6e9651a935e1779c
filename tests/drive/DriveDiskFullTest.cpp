// The disk that holds the store and the cache runs full under a program's
// write: the file keeps what its writes were acknowledged, new or not (as
// on a local disk), its removal gives the space back at once, and the drive
// goes on working for everything else, losing nothing that was closed.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "MountFixture.h"

namespace fs = std::filesystem;

namespace tarnhold::drivetest {
namespace {

class DriveDiskFull : public DriveMount {
 protected:
  // The data folder on a 20 MB file system of its own.
  void prepareAppData(const std::string& path) override {
    fs::create_directories(path);
    if (geteuid() != 0 || ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=20m,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs for the data folder (needs root): disk-full test skipped";
    mounted_ = true;
  }
  void releaseAppData(const std::string& path) override {
    if (mounted_) ::umount2(path.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  std::uint64_t freeBytes() {
    struct statvfs sv;
    return statvfs((dir_ + "/appdata").c_str(), &sv) == 0 ? std::uint64_t(sv.f_bavail) * sv.f_frsize : 0;
  }
  bool mounted_ = false;
};

TEST_F(DriveDiskFull, AFullDiskKeepsWhatWasWrittenAndARemovalGivesTheSpaceBack) {
  const std::string keep(10000, 'k');
  ASSERT_TRUE(writeFile(m_ + "/keep.txt", keep));
  expectUpload(L"\\keep.txt", keep);
  neutral(L"\\keep.txt");
  const std::uint64_t before = freeBytes();

  // A new file and an existing one, each written until the disk is full.
  ASSERT_TRUE(writeFile(m_ + "/old.txt", "old"));
  expectUpload(L"\\old.txt", "old");
  neutral(L"\\old.txt");
  for (const char* command : {"head -c 40000000 /dev/zero > \"$M/big.bin\"",
                              "head -c 40000000 /dev/zero >> \"$M/old.txt\""}) {
    EXPECT_NE(sh(command), 0) << command;
    EXPECT_NE(lastOutput_.find("No space left"), std::string::npos) << lastOutput_;
  }
  for (const char* name : {"big.bin", "old.txt"}) {
    const std::wstring path = std::wstring(L"\\") + std::wstring(name, name + std::strlen(name));
    ASSERT_TRUE(fs::exists(m_ + "/" + name)) << name;
    const std::string content = readFile(m_ + "/" + name);
    const std::string head = std::string(name) == "old.txt" ? "old" : "";
    // The disk is full before the second file's write: it may add nothing.
    EXPECT_GE(content.size(), std::string(name) == "old.txt" ? head.size() : 1000000u) << name;
    EXPECT_EQ(content, head + std::string(content.size() - head.size(), '\0')) << name;
    // Recorded at its close with that size and queued for its upload.
    expectUpload(path, content);
  }
  // Removed before its upload, each gives its space back at once.
  ASSERT_EQ(sh("rm \"$M/big.bin\" \"$M/old.txt\""), 0) << lastOutput_;
  EXPECT_EQ(idOf(L"\\big.bin"), 0);
  EXPECT_TRUE(waitUntil([&] { return freeBytes() + (1 << 20) >= before; })) << freeBytes() << " < " << before;

  // Everything that needs little space works again, and tells the truth.
  ASSERT_EQ(sh("mkdir \"$M/d\" && printf after > \"$M/d/after.txt\""), 0) << lastOutput_;
  EXPECT_TRUE(fs::is_directory(m_ + "/d"));
  EXPECT_EQ(newestState(idOf(L"\\d")), State::U);
  expectUpload(L"\\d\\after.txt", "after");
  EXPECT_EQ(readFile(m_ + "/keep.txt"), keep);
  ASSERT_EQ(sh("cp \"$M/keep.txt\" \"$M/copy.txt\" && rm \"$M/keep.txt\""), 0) << lastOutput_;
  EXPECT_EQ(idOf(L"\\keep.txt"), 0);

  // After a restart the failed file stays gone and the rest is there.
  drive_.stop();
  store_->closeDB();
  store_ = std::make_unique<CSQLiteCom>(dir_ + "/appdata");
  ASSERT_EQ(store_->openDB(false), 0);
  ASSERT_TRUE(drive_.start(L'K', *store_, dir_ + "/mnt", 10)) << drive_.error();
  EXPECT_FALSE(fs::exists(m_ + "/big.bin"));
  EXPECT_EQ(readFile(m_ + "/d/after.txt"), "after");
  EXPECT_EQ(readFile(m_ + "/copy.txt"), keep);
  EXPECT_FALSE(fs::exists(m_ + "/keep.txt"));
  EXPECT_GE(freeBytes() + (1 << 20), before);
}

}  // namespace
}  // namespace tarnhold::drivetest
