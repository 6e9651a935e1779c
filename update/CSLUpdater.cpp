#include "update/CSLUpdater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "common/ConfigCheck.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "common/VersionText.h"
#include "platform/paths/Paths.h"
#include "platform/shell/Shell.h"

namespace tarnhold {
namespace {

// The last element of the URL's path, query and fragment left out. A name
// that could climb out of the folder is replaced.
std::string lastPathElement(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t scheme = path.find("://");
  size_t start = scheme == std::string::npos ? 0 : path.find('/', scheme + 3);
  if (start == std::string::npos) return "download";
  std::string name = path.substr(path.rfind('/') + 1);
  // The name comes from the server and shows in messages and logs: only the
  // characters of package names are kept ("%1B", a byte of a control
  // character or markup becomes "_").
  for (char& c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-' || c == '+' || c == '~';
    if (!plain) c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

// Splits at white space only; quotes have no special meaning, so a single argument cannot contain
// a space.
std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

CSLUpdater::CSLUpdater(std::string iniPath) : mIniPath(std::move(iniPath)) {}

std::string CSLUpdater::CreateIniFilepath(const std::string& fileName) const {
  if (!mIniPath.empty()) return mIniPath;
  // The installed program and the build tree each read their own file.
  if (fileName == kIniName) return paths::iniPath();
  return paths::moduleDir() + fileName;
}

IniFile CSLUpdater::loadSettings() const {
  IniFile ini;
  std::string path = CreateIniFilepath(kIniName);
  // The user's own file may set the limits and the installer command, never
  // the installed version.
  if (mIniPath.empty()) loadConfigFiles(path, paths::userIniPath(), ini);
  else ini.load(path);
  return ini;
}

std::string CSLUpdater::CreateTmpFilepath(const std::string& url) const {
  // A folder of the user's own (never a fixed name in the shared /tmp, which
  // the first user to check would own for good). It must be ours alone, or
  // someone else could swap the installer between its check and its start.
  std::string dir = paths::cacheDir();
  paths::makeDirs(dir, 0700);
  dir += "/update";
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return {};
  dir += "/";
  return url.empty() ? dir : dir + lastPathElement(url);
}

// Replaces the profile held before. A file that does not exist still gives a profile, with empty
// values, so callers have to test the fields they need.
bool CSLUpdater::LoadUpdateProfile(const std::string& path, std::unique_ptr<CSLUpdateProfile>& into) {
  into = std::make_unique<CSLUpdateProfile>(path);
  return into != nullptr;
}

bool CSLUpdater::DownloadFile(const std::string& destination, const std::string& url) {
  CTransferFile transfer(&mAbort);
  TransferLimits limits{kProfileMaxBytes, static_cast<long>(settingValue(loadSettings(), setting::kProfileTimeLimit)) * 1000};
  int r = transfer.GetFile(destination, url, mProgress, limits);
  mLocalError = transfer.localError();
  if (r == CTransferFile::kOk || r == CTransferFile::kNotFound) return true;
  writeLog(LOG_UPDATE, "CSLUpdater::DownloadFile", "%s", "CTransferFile::GetFile() failed!");
  return false;
}

int CSLUpdater::CheckNewerVersion() {
  const char* fn = "CSLUpdater::CheckNewerVersion";
  std::string ini = CreateIniFilepath(kIniName);
  if (ini.empty()) {
    writeLog(LOG_UPDATE, fn, "%s", "CreateIniFilepath() failed!");
    return kPreparationFailed;
  }
  if (!LoadUpdateProfile(ini, mLocal)) {
    writeLog(LOG_UPDATE, fn, "%s", "LoadUpdateProfile() failed!");
    return kPreparationFailed;
  }
  if (mLocal->currentVersion().empty() || mLocal->versionUrl().empty()) {
    writeLog(LOG_UPDATE, fn, "%s", "lacking current version info!");
    return kLackingLocalVersion;
  }
  std::string destination = CreateTmpFilepath(mLocal->versionUrl());
  if (destination.empty()) {
    writeLog(LOG_UPDATE, fn, "%s", "CreateTmpFilepath() failed!");
    return kPreparationFailed;
  }
  if (!DownloadFile(destination, mLocal->versionUrl())) {
    writeLog(LOG_UPDATE, fn, "%s", "DownloadFile() failed!");
    // A file that cannot be written here is no connection failure.
    if (!mLocalError.empty()) {
      writeLog(LOG_UPDATE, fn, "%s", mLocalError.c_str());
      return kPreparationFailed;
    }
    return kProfileDownloadFailed;
  }
  if (!LoadUpdateProfile(destination, mNew)) {
    writeLog(LOG_UPDATE, fn, "%s", "LoadUpdateProfile() failed!");
  } else if (mNew->currentVersion().empty() || mNew->installerUrl().empty()) {
    writeLog(LOG_UPDATE, fn, "%s", "lacking current version info!");
  } else if (compareVersionText(mLocal->currentVersion(), mNew->currentVersion()) < 0) {
    writeLog(LOG_UPDATE, fn, "%s", "current version needs updating!");
    return kUpdateAvailable;
  } else {
    writeLog(LOG_UPDATE, fn, "%s", "current version is up to date!");
  }
  ::unlink(destination.c_str());
  return kNoUpdate;
}

bool CSLUpdater::DownloadNewerVersion() {
  const char* fn = "CSLUpdater::DownloadNewerVersion";
  mVerdict = SignatureCheck::Valid;
  mLocalError.clear();
  if (!mNew || mNew->installerUrl().empty()) return false;
  std::string destination = CreateTmpFilepath(mNew->installerUrl());
  if (destination.empty()) {
    writeLog(LOG_UPDATE, fn, "%s", "CreateTmpFilepath() failed!");
    return false;
  }
  // A 404 counts as downloaded for a profile (it reads as an empty one), but
  // a missing installer is a failed download, not a file to prove and start.
  IniFile ini = loadSettings();
  CTransferFile transfer(&mAbort);
  TransferLimits limits{static_cast<std::uint64_t>(settingValue(ini, setting::kInstallerMaxMB)) << 20,
                        static_cast<long>(settingValue(ini, setting::kInstallerTimeLimit)) * 1000};
  std::string digest;
  int r = transfer.GetFile(destination, mNew->installerUrl(), mProgress, limits, &digest);
  mLocalError = transfer.localError();
  if (r != CTransferFile::kOk) {
    writeLog(LOG_UPDATE, "CSLUpdater::DownloadFile", "%s", "CTransferFile::GetFile() failed!");
    writeLog(LOG_UPDATE, fn, "%s", "DownloadFile() failed!");
    ::unlink(destination.c_str());
    return false;
  }
  // Downloaded code is started only when the publisher's signature proves it:
  // this package, this version, this digest (taken while it arrived).
  Announcement announced{mNew->packageName(), mNew->currentVersion(), mNew->installerSha256(),
                         mNew->installerSignature()};
  mVerdict = verifyInstaller(digest, announced, publicKey(), kPackageName,
                             mLocal ? mLocal->currentVersion() : std::string());
  if (mVerdict != SignatureCheck::Valid) {
    writeLog(LOG_UPDATE, fn, "installer \"%s\" refused: %s.", destination.c_str(), describe(mVerdict));
    ::unlink(destination.c_str());
    return false;
  }
  mInstallerPath = destination;
  return true;
}

std::string CSLUpdater::publicKey() const {
  // The installed file's alone: the key decides what may be installed as
  // root, which the user's own file does not.
  IniFile ini;
  ini.load(CreateIniFilepath(kIniName));
  return ini.getString("UpdateServerInfo", "PublicKey", "");
}

bool CSLUpdater::canVerify() const { return isPublicKey(publicKey()); }

bool CSLUpdater::InstallNewerVersion() {
  const char* fn = "CSLUpdater::InstallNewerVersion";
  struct stat st;
  if (mInstallerPath.empty() || stat(mInstallerPath.c_str(), &st) != 0) {
    writeLog(LOG_UPDATE, fn, "%s", "neither Updater nor Installer found!");
    return false;
  }
  IniFile ini = loadSettings();
  std::vector<std::string> argv =
      splitWords(ini.getString("UpdateServerInfo", "InstallerCommand", kDefaultInstallerCommand));
  if (argv.empty()) argv = splitWords(kDefaultInstallerCommand);
  bool placed = false;
  for (auto& a : argv) {
    if (a == "%f") {
      a = mInstallerPath;
      placed = true;
    }
  }
  if (!placed) argv.push_back(mInstallerPath);
  if (!shell::startDetached(argv)) {
    writeLog(LOG_UPDATE, fn, "Utils::ShellExecuteCommand() failed with arg: \"%s\"", mInstallerPath.c_str());
    return false;
  }
  return true;
}

}  // namespace tarnhold
