#pragma once
// Mounts one drive for a store prepared by a test, and takes it down again.
//
//   DriveHarness drive;
//   ASSERT_TRUE(drive.start(L'K', store, tempDir + "/mnt")) << drive.error();
//   ... programs work below drive.mountPoint() ...
//   drive.stop();  // also done by the destructor
//
// The drive is served by the real callbacks (CSLDokanCom) on a real FUSE
// mount, mounted and unmounted as the application does it (CSLDokanCom's
// start and stop); stop() returns once the mount thread has ended, also when
// files are still held open on the drive.
#include <functional>
#include <memory>
#include <string>

namespace tarnhold {

class CSQLiteCom;
class CSLDokanCom;

class DriveHarness {
 public:
  DriveHarness();
  ~DriveHarness();
  DriveHarness(const DriveHarness&) = delete;
  DriveHarness& operator=(const DriveHarness&) = delete;

  // True when /dev/fuse can be used here (tests skip with a message otherwise).
  static bool fuseAvailable();

  // Mounts <mountRoot>/<letter>, the account of `letter` in `store` (which
  // must be open and must hold that account). Waits until the kernel serves
  // the mount. downloadWaitSeconds: the longest wait of a read for content
  // that is not local.
  // configure, when given, adjusts the adapter before it mounts.
  bool start(wchar_t letter, CSQLiteCom& store, const std::string& mountRoot, unsigned downloadWaitSeconds = 30,
             const std::function<void(CSLDokanCom&)>& configure = {});
  void stop();

  bool running() const { return mRunning; }
  const std::string& mountPoint() const { return mMountPoint; }
  // A path below the mount point ("a/b.txt" -> "<mount>/a/b.txt").
  std::string path(const std::string& relative) const { return mMountPoint + "/" + relative; }
  const std::string& error() const { return mError; }
  CSLDokanCom* dokan() { return mDokan.get(); }

 private:
  wchar_t mLetter = 0;
  std::string mMountPoint;
  std::string mError;
  std::unique_ptr<CSLDokanCom> mDokan;
  bool mRunning = false;
};

}  // namespace tarnhold
