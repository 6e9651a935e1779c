#pragma once
// The texts the self-update shows.
namespace tarnhold::update_text {

inline constexpr const char* kCaption = "Tarnhold@Disk";
inline constexpr const char* kConnecting = "Connecting...";
inline constexpr const char* kChecking = "Checking for Updates...";
inline constexpr const char* kDownloading = "Downloading lastest version of Tarnhold@Disk Client...";
inline constexpr const char* kConnectionFailure = "Connection Failure. Please check your Internet connection.";
inline constexpr const char* kInternalError = "An internal error occurred.\nPlease reboot this application.";
inline constexpr const char* kConstitutionError =
    "A constitution error occurred.\nPlease reinstall this application.";
inline constexpr const char* kUpToDate = "Tarnhold@Disk version is up to date.";
inline constexpr const char* kLaunchFailed = "Failed to launch Tarnhold@Disk Installer!";
// A downloaded installer that failed its proof; the reason follows.
inline constexpr const char* kRefused =
    "The downloaded installer is not signed by the publisher of Tarnhold@Disk and was deleted.\nReason: ";
// A newer version is announced but no publisher key is configured: it could
// never be proved, so it is not offered.
inline constexpr const char* kCannotVerify =
    "A new version of Tarnhold@Disk is available, but updates cannot be verified here: no publisher key "
    "([UpdateServerInfo] PublicKey) is configured. Install the new version from your package source.";
// The download could not be written on this computer; the reason follows.
inline constexpr const char* kCannotSave = "The latest version of Tarnhold@Disk could not be saved on this computer: ";
inline constexpr const char* kDownloadFailed =
    "The latest version of Tarnhold@Disk could not be downloaded completely.";

// The message of a check result other than "update available" (manual mode).
inline const char* forCheckResult(int result) {
  switch (result) {
    case 2: return kConnectionFailure;
    case 3: return kInternalError;
    case 4: return kConstitutionError;
    default: return kUpToDate;
  }
}

}  // namespace tarnhold::update_text
