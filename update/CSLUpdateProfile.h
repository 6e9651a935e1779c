#pragma once
// CSLUpdateProfile: one update profile, an ini file with the program's
// version and the addresses of the next profile and of the installer. The
// program's own TarnholdDisk.ini is read with it too (its CurrentVersion and
// VersionUrl); a downloaded profile supplies the new CurrentVersion, the
// installer's address, its package name, SHA-256 and signature, and the
// question to ask.
#include <string>

namespace tarnhold {

class CSLUpdateProfile {
 public:
  static constexpr const wchar_t* kDefaultMessage =
      L"New version of Tarnhold@Disk is available.\nWould you like to update?";

  // Reads the file; a missing file logs "PathFileExists() failed!" and
  // leaves every value empty.
  explicit CSLUpdateProfile(std::string path);

  const std::string& path() const { return mPath; }
  const std::string& currentVersion() const { return mCurrentVersion; }
  const std::string& versionUrl() const { return mVersionUrl; }
  const std::string& installerUrl() const { return mInstallerUrl; }
  // The question: ConfiamMessage with "\n" sequences as line breaks, or the
  // default question when the profile has none. Plain text: control
  // characters other than the line breaks, and the characters that reorder
  // text on screen, are shown escaped (\x1B, \u202E).
  const std::wstring& message() const { return mMessage; }
  // [UpdateServerInfo] InstallerSha256 (hex) and InstallerSignature (Base64
  // of the detached Ed25519 signature of the installer file).
  const std::string& installerSha256() const { return mInstallerSha256; }
  const std::string& installerSignature() const { return mInstallerSignature; }
  // [UpdateServerInfo] PackageName: the package the signature announces.
  const std::string& packageName() const { return mPackageName; }

 private:
  void ReadProfile();

  std::string mPath;
  std::string mCurrentVersion;
  std::string mVersionUrl;
  std::string mInstallerUrl;
  std::wstring mMessage;
  std::string mInstallerSha256;
  std::string mInstallerSignature;
  std::string mPackageName;
};

}  // namespace tarnhold
