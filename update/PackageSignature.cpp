/*
 * Ties a downloaded file to a publisher's key through a short signed text holding the package
 * name, the version and the file's SHA-256. signAnnouncement signs that text, and verifyInstaller
 * rebuilds it from the announced fields, checks the signature and then judges name and version. No
 * state is kept between calls; keys and signatures arrive as Base64.
 */
#include "update/PackageSignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/TextConv.h"
#include "common/UrlCoding.h"
#include "common/VersionText.h"

namespace tarnhold {
namespace {

// libsodium takes keys and signatures as bare pointers and reads a fixed number of bytes, so a
// shorter value would be read past its end. Hence the exact length.
bool decodeExact(const std::string& base64, std::size_t size, std::string& out) {
  return Base64Decode(base64, out) && out.size() == size;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

const char* describe(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::Valid: return "the signature is valid";
    case SignatureCheck::NoPublicKey: return "no valid PublicKey is configured in TarnholdDisk.ini";
    case SignatureCheck::NoSignature: return "the update profile carries no digest or signature";
    case SignatureCheck::DigestMismatch: return "the file's SHA-256 differs from the update profile's";
    case SignatureCheck::BadSignature:
      return "the signature does not match the publisher's key for this package, version and digest";
    case SignatureCheck::Unreadable: return "the file cannot be read";
    case SignatureCheck::WrongPackage: return "the update profile announces another package";
    case SignatureCheck::NotNewer: return "the announced version is not higher than the installed one";
  }
  return "unknown";
}

// Signer and verifier must produce identical bytes, so both build the text here. Any change to it,
// even a line break, makes existing signatures fail.
std::string announcementText(const std::string& package, const std::string& version, const std::string& sha256Hex) {
  return "Tarnhold@Disk update\npackage=" + package + "\nversion=" + version + "\nsha256=" + asciiLower(sha256Hex) +
         "\n";
}

bool isPublicKey(const std::string& publicKeyBase64) {
  std::string key;
  return decodeExact(publicKeyBase64, crypto_sign_PUBLICKEYBYTES, key);
}

std::string sha256File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(256 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    // A read interrupted by a signal is repeated; any other error discards the partial digest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    // End of file. An empty file still gets a digest, that of no input, so an empty result means
    // failure only.
    if (n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

SignatureCheck verifyInstaller(const std::string& fileSha256Hex, const Announcement& announced,
                               const std::string& publicKeyBase64, const std::string& expectedPackage,
                               const std::string& installedVersion) {
  // sodium_init may be called repeatedly and returns 1 when already initialised, so only a
  // negative value is a failure.
  if (sodium_init() < 0) return SignatureCheck::Unreadable;
  std::string key, signature;
  if (!decodeExact(publicKeyBase64, crypto_sign_PUBLICKEYBYTES, key)) return SignatureCheck::NoPublicKey;
  if (announced.sha256Hex.empty() || !decodeExact(announced.signatureBase64, crypto_sign_BYTES, signature))
    return SignatureCheck::NoSignature;
  if (fileSha256Hex.empty()) return SignatureCheck::Unreadable;
  // The signature covers the announced digest, not the file; this comparison is what links the
  // two. Letter case is ignored, as announcementText lowers it too.
  if (!iequalsAscii(fileSha256Hex, announced.sha256Hex)) return SignatureCheck::DigestMismatch;
  std::string text = announcementText(announced.package, announced.version, announced.sha256Hex);
  if (crypto_sign_verify_detached(bytes(signature), bytes(text), text.size(), bytes(key)) != 0)
    return SignatureCheck::BadSignature;
  // Only what the signature covers is judged: the names and versions below
  // are the publisher's own.
  if (announced.package != expectedPackage) return SignatureCheck::WrongPackage;
  // An equal version is refused as well: the result must be above zero.
  if (compareVersionText(announced.version, installedVersion) <= 0) return SignatureCheck::NotNewer;
  return SignatureCheck::Valid;
}

std::string signAnnouncement(const std::string& announcement, const std::string& secretKeyBase64) {
  if (sodium_init() < 0) return {};
  std::string secret;
  if (!decodeExact(secretKeyBase64, crypto_sign_SECRETKEYBYTES, secret)) return {};
  unsigned char sig[crypto_sign_BYTES];
  // The null pointer leaves out the signature's length, which is fixed at crypto_sign_BYTES.
  crypto_sign_detached(sig, nullptr, bytes(announcement), announcement.size(), bytes(secret));
  // Wipes the decoded copy of the key; the caller's Base64 text remains the caller's to clear.
  sodium_memzero(secret.data(), secret.size());
  return Base64Encode(sig, sizeof sig);
}

}  // namespace tarnhold
