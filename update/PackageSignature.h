#pragma once
// The proof that a downloaded installer is the one the publisher released.
//
// The publisher signs an announcement, not the file alone: the package's
// name, the version it is announced as and the SHA-256 of the file, as the
// text made by announcementText(). An update profile that names another
// version, or points at a genuine package of another name or version, then
// fails the proof, and the client refuses an announced version that is not
// higher than the installed one (a genuine older package is no update).
//
// The key is a setting of TarnholdDisk.ini ([UpdateServerInfo] PublicKey,
// Base64 of the 32-byte Ed25519 key); the signature is the profile's
// InstallerSignature (Base64 of the 64-byte detached signature).
#include <string>

namespace tarnhold {

enum class SignatureCheck {
  Valid,
  NoPublicKey,      // the setting is missing or not a 32-byte key
  NoSignature,      // the profile carries no digest or no signature
  DigestMismatch,   // the file is not the one the profile describes
  BadSignature,     // the signature does not verify under the key
  Unreadable,       // the file cannot be read
  WrongPackage,     // the profile announces a package of another name
  NotNewer,         // the announced version is not higher than the installed one
};

const char* describe(SignatureCheck check);

// What is signed: "Tarnhold@Disk update\npackage=NAME\nversion=VERSION\n
// sha256=HEX\n", the digest in lower case.
std::string announcementText(const std::string& package, const std::string& version, const std::string& sha256Hex);

// Whether the text is a usable public key (Base64 of 32 bytes).
bool isPublicKey(const std::string& publicKeyBase64);

struct Announcement {
  std::string package;        // the profile's PackageName
  std::string version;        // the profile's CurrentVersion
  std::string sha256Hex;      // the profile's InstallerSha256
  std::string signatureBase64;  // the profile's InstallerSignature
};

// fileSha256Hex: the digest of the downloaded file, taken while it arrived.
// expectedPackage: the name of the installed package; installedVersion: the
// version the program was installed as.
SignatureCheck verifyInstaller(const std::string& fileSha256Hex, const Announcement& announced,
                               const std::string& publicKeyBase64, const std::string& expectedPackage,
                               const std::string& installedVersion);

// SHA-256 of a file as lower-case hex, read in blocks; empty when it cannot
// be read.
std::string sha256File(const std::string& path);

// For the signing tool: signs the announcement with a 64-byte Ed25519 secret
// key (Base64); the detached signature in Base64, empty on failure.
std::string signAnnouncement(const std::string& announcement, const std::string& secretKeyBase64);

}  // namespace tarnhold
