#pragma once
// The proof that a downloaded installer is the one the publisher signed: its
// SHA-256 must equal the profile's InstallerSha256, and the profile's
// InstallerSignature must be a valid detached Ed25519 signature of the whole
// file under the publisher's public key, a setting of TarnholdDisk.ini
// ([UpdateServerInfo] PublicKey, Base64 of the 32-byte key).
#include <string>

namespace tarnhold {

enum class SignatureCheck {
  Valid,
  NoPublicKey,      // the setting is missing or not a 32-byte key
  NoSignature,      // the profile carries no digest or no signature
  DigestMismatch,   // the file is not the one the profile describes
  BadSignature,     // the signature does not verify under the key
  Unreadable,       // the file cannot be read
};

const char* describe(SignatureCheck check);

SignatureCheck verifyInstaller(const std::string& path, const std::string& sha256Hex,
                               const std::string& signatureBase64, const std::string& publicKeyBase64);

// SHA-256 of a file as lower-case hex; empty when it cannot be read.
std::string sha256File(const std::string& path);

// For the signing tool: signs the file with a 64-byte Ed25519 secret key
// (Base64); the detached signature in Base64, empty on failure.
std::string signFile(const std::string& path, const std::string& secretKeyBase64);

}  // namespace tarnhold
