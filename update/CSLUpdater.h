#pragma once
// CSLUpdater: the steps of a self-update. Reads the program's own
// TarnholdDisk.ini, downloads the update profile named there, compares the
// versions, downloads the installer the profile names, proves it genuine
// (PackageSignature.h) and starts the system's installer on it.
//
// Settings of TarnholdDisk.ini read here:
//   [VersionInfo] CurrentVersion           the installed version
//   [UpdateServerInfo] VersionUrl          where the update profile is
//   [UpdateServerInfo] PublicKey           the publisher's Ed25519 key (Base64)
//   [UpdateServerInfo] InstallerCommand    the command that installs a package;
//                                          "%f" stands for the file (appended
//                                          when absent); default
//                                          "pkexec apt-get install --yes %f"
#include <atomic>
#include <memory>
#include <string>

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

  // iniPath: the program's configuration file (paths::iniPath() by default).
  explicit CSLUpdater(std::string iniPath = {});

  // The progress to drive during the next downloads (none: nullptr).
  void setProgress(IDownloadProgress* progress) { mProgress = progress; }
  // Raising the flag cancels a running download.
  std::atomic<int>& abortFlag() { return mAbort; }

  std::string CreateIniFilepath(const std::string& fileName) const;
  // <temp>/TarnholdDisk/<last path element of url>; the folder is made 0700
  // and must be the user's own. Empty on failure.
  std::string CreateTmpFilepath(const std::string& url) const;
  bool LoadUpdateProfile(const std::string& path, std::unique_ptr<CSLUpdateProfile>& into);
  bool DownloadFile(const std::string& destination, const std::string& url);

  int CheckNewerVersion();
  bool DownloadNewerVersion();
  bool InstallNewerVersion();

  // After DownloadNewerVersion failed: whether the installer was downloaded
  // but refused (and deleted) by the signature check, and why.
  bool installerRefused() const { return mVerdict != SignatureCheck::Valid; }
  SignatureCheck verdict() const { return mVerdict; }

  const CSLUpdateProfile* localProfile() const { return mLocal.get(); }
  const CSLUpdateProfile* newProfile() const { return mNew.get(); }
  const std::string& installerPath() const { return mInstallerPath; }

 private:
  std::string mIniPath;
  IDownloadProgress* mProgress = nullptr;
  std::atomic<int> mAbort{0};
  std::unique_ptr<CSLUpdateProfile> mLocal;
  std::unique_ptr<CSLUpdateProfile> mNew;
  std::string mInstallerPath;
  SignatureCheck mVerdict = SignatureCheck::Valid;
};

}  // namespace tarnhold
