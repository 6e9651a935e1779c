/*
 * Runs a drive adapter for a test on a real mount and takes it down again. start() first clears
 * any earlier run, configures a new CSLDokanCom and polls until the letter is mounted; on failure
 * it calls stop() itself and leaves the reason in mError. stop() ends the mount thread before it
 * removes a leftover mount and destroys the adapter, and may be called repeatedly.
 */
#include "drive/testing/DriveHarness.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "drive/CSLDokanCom.h"
#include "platform/fsdrive/FsDrive.h"

extern char** environ;

namespace tarnhold {

namespace {

void lazyUnmount(const std::string& mountPoint) {
  // ENOTCONN means that the mount is still there but its serving process is not, so it needs the
  // unmount as well.
  if (access(mountPoint.c_str(), F_OK) != 0 && errno != ENOTCONN) return;  // gone already
  pid_t pid = 0;
  // -u unmounts, -q keeps quiet about failures, and -z detaches the mount even while files on it
  // are open.
  const char* argv[] = {"fusermount3", "-uqz", mountPoint.c_str(), nullptr};
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    int status = 0;
    // Waits for the command to finish and collects the child, which would otherwise remain as a
    // zombie.
    waitpid(pid, &status, 0);
  }
}

}  // namespace

DriveHarness::DriveHarness() = default;

DriveHarness::~DriveHarness() { stop(); }

bool DriveHarness::fuseAvailable() { return access("/dev/fuse", R_OK | W_OK) == 0; }

bool DriveHarness::start(wchar_t letter, CSQLiteCom& store, const std::string& mountRoot,
                         unsigned downloadWaitSeconds, const std::function<void(CSLDokanCom&)>& configure) {
  stop();
  mError.clear();
  if (!fuseAvailable()) {
    mError = "/dev/fuse is missing";
    return false;
  }
  mLetter = letter;
  mMountPoint = fsdrive::mountPointOf(mountRoot, letter);
  mDokan = std::make_unique<CSLDokanCom>(store);
  mDokan->setMountRoot(mountRoot);
  mDokan->setDownloadWaitSeconds(downloadWaitSeconds);
  mDokan->setDelays(0, 0, 0);
  mDokan->setMessageBoxHandler([this](const std::wstring&) { mError = "the drive could not be mounted"; });
  // Comes after the defaults above and before the mount, so a test can override them.
  if (configure) configure(*mDokan);
  mRunning = true;
  mDokan->start(std::wstring(1, letter), false);
  // (Generous: a loaded machine may take a while to start the mount.)
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fsdrive::isDokanMounted(letter) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!fsdrive::isDokanMounted(letter)) {
    if (mError.empty()) mError = "the drive was not mounted within 30 s";
    stop();
    return false;
  }
  return true;
}

void DriveHarness::stop() {
  // Waits for the mount thread: files that programs still hold open are
  // cleaned up by the drive's own teardown (their programs get "not
  // connected" afterwards).
  if (mDokan && mLetter) mDokan->stop(std::wstring(1, mLetter));
  mRunning = false;
  if (!mMountPoint.empty()) lazyUnmount(mMountPoint);
  mMountPoint.clear();
  mDokan.reset();
  mLetter = 0;
}

}  // namespace tarnhold
