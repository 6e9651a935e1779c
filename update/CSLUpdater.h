#pragma once
// CSLUpdater: the steps of a self-update. Reads the program's own
// TarnholdDisk.ini, downloads the update profile named there, compares the
// versions, downloads the installer the profile names, proves it genuine
// (PackageSignature.h) and starts the system's installer on it.
//
// Settings of TarnholdDisk.ini read here:
//   [VersionInfo] CurrentVersion           the installed version
//   [UpdateServerInfo] VersionUrl          where the update profile is
//   [UpdateServerInfo] PublicKey           the publisher's Ed25519 key (Base64);
//                                          from the installed file only
//   [UpdateServerInfo] InstallerCommand    the command that installs a package;
//                                          "%f" stands for the file (appended
//                                          when absent); default
//                                          "pkexec apt-get install --yes %f"
//   [UpdateServerInfo] InstallerMaxMB      the largest installer downloaded (512)
//   [UpdateServerInfo] ProfileTimeLimit    seconds the profile's download may
//                                          take in all (30)
//   [UpdateServerInfo] InstallerTimeLimit  seconds the installer's download
//                                          may take in all (3600)
// The profile itself is read up to kProfileMaxBytes: it is a few lines.
//
// Downloads go to <cache folder of the user>/update (0700, the user's own).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/IniFile.h"
#include "update/CSLUpdateProfile.h"
#include "update/CTransferFile.h"
#include "update/PackageSignature.h"

namespace tarnhold {

class CSLUpdater {
 public:
  // Results of CheckNewerVersion.
  enum CheckResult {
    kNoUpdate = 0,
    kUpdateAvailable = 1,
    kProfileDownloadFailed = 2,
    kPreparationFailed = 3,
    kLackingLocalVersion = 4,
  };

  static constexpr const char* kIniName = "TarnholdDisk.ini";
  static constexpr const char* kAppName = "TarnholdDisk";
  static constexpr const char* kDefaultInstallerCommand = "pkexec apt-get install --yes %f";
  // The package this program is installed from; an update must announce it.
  static constexpr const char* kPackageName = "tarnhold-disk";
  static constexpr std::uint64_t kProfileMaxBytes = 64 * 1024;

  // iniPath: the program's configuration file (paths::iniPath() by default).
  explicit CSLUpdater(std::string iniPath = {});

  // The progress to drive during the next downloads (none: nullptr).
  void setProgress(IDownloadProgress* progress) { mProgress = progress; }
  // Raising the flag cancels a running download.
  std::atomic<int>& abortFlag() { return mAbort; }

  std::string CreateIniFilepath(const std::string& fileName) const;
  // <cache folder>/update/<last path element of url>; the folder is made
  // 0700 and must be the user's own. Empty on failure.
  std::string CreateTmpFilepath(const std::string& url) const;
  bool LoadUpdateProfile(const std::string& path, std::unique_ptr<CSLUpdateProfile>& into);
  bool DownloadFile(const std::string& destination, const std::string& url);

  int CheckNewerVersion();
  bool DownloadNewerVersion();
  bool InstallNewerVersion();

  // Whether a usable PublicKey is configured: without one no installer can
  // be proved, so none is offered for download.
  bool canVerify() const;

  // After DownloadNewerVersion failed: whether the installer was downloaded
  // but refused (and deleted) by the signature check, and why.
  bool installerRefused() const { return mVerdict != SignatureCheck::Valid; }
  SignatureCheck verdict() const { return mVerdict; }
  // After a failed download: why the file could not be written here (the
  // path and the system's reason), empty when the transfer itself failed.
  const std::string& localError() const { return mLocalError; }

  const CSLUpdateProfile* localProfile() const { return mLocal.get(); }
  const CSLUpdateProfile* newProfile() const { return mNew.get(); }
  const std::string& installerPath() const { return mInstallerPath; }

 private:
  IniFile loadSettings() const;
  std::string publicKey() const;

  std::string mIniPath;
  IDownloadProgress* mProgress = nullptr;
  std::atomic<int> mAbort{0};
  std::unique_ptr<CSLUpdateProfile> mLocal;
  std::unique_ptr<CSLUpdateProfile> mNew;
  std::string mInstallerPath;
  SignatureCheck mVerdict = SignatureCheck::Valid;
  std::string mLocalError;
};

}  // namespace tarnhold
