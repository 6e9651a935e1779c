#pragma once
// A drive mounted through FUSE over the test's real store, with helpers to
// run programs on it and to look at what the drive queued for the workers.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "DriveFixture.h"
#include "common/TextConv.h"
#include "drive/testing/DriveHarness.h"

namespace tarnhold::drivetest {

class DriveMount : public StoreFixture {
 protected:
  void SetUp() override {
    if (!DriveHarness::fuseAvailable()) GTEST_SKIP() << "/dev/fuse is missing: FUSE mount tests skipped";
    StoreFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(drive_.start(L'K', *store_, dir_ + "/mnt", 10, [this](CSLDokanCom& d) { configure(d); }))
        << drive_.error();
    m_ = drive_.mountPoint();
    std::filesystem::create_directories(dir_ + "/work");
  }
  // Adjusts the adapter before it mounts.
  virtual void configure(CSLDokanCom&) {}
  void TearDown() override {
    drive_.stop();
    StoreFixture::TearDown();
  }
  // Runs a shell command in the test's work folder with the test's own
  // HOME and TMPDIR; returns its exit status.
  int sh(const std::string& command) {
    std::string full = "cd '" + dir_ + "/work' && HOME='" + dir_ + "' TMPDIR='" + dir_ +
                       "/work' GIT_CONFIG_NOSYSTEM=1 M='" + m_ + "' bash -c '" + command + "' >'" + dir_ +
                       "/work/out.txt' 2>&1";
    int status = std::system(full.c_str());
    lastOutput_ = readFile(dir_ + "/work/out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The record of a drive path has its content queued for upload, and the
  // content to be uploaded is `content`.
  void expectUpload(const std::wstring& path, const std::string& content) {
    // The clean-up runs when FUSE releases the file, just after close(); a
    // rename of an open file may queue the upload before that clean-up has
    // recorded the final size, so wait for both.
    FileInfoId id = 0;
    waitUntil([&] {
      id = idOf(path);
      StoreFileInformation now;
      return id && newestState(id) == State::U && store_->getFileInformation(id, now) && now.fileSize == content.size();
    });
    ASSERT_NE(id, 0) << toUtf8(path);
    EXPECT_EQ(newestState(id), State::U) << toUtf8(path);
    CacheFileId entry = newestEntry(id);
    std::string cachePath;
    if (!store_->getCacheFileLocalPath(entry, cachePath)) cachePath = store_->cacheFilePathOf(entry);
    EXPECT_EQ(readFile(cachePath), content) << toUtf8(path);
    StoreFileInformation record;
    ASSERT_TRUE(store_->getFileInformation(id, record));
    EXPECT_EQ(record.fileSize, content.size()) << toUtf8(path);
  }
  void neutral(const std::wstring& path) {
    FileInfoId id = idOf(path);
    store_->setCacheFileStateNeutral(newestEntry(id));
  }

  DriveHarness drive_;
  std::string m_;
  std::string lastOutput_;
};

}  // namespace tarnhold::drivetest
