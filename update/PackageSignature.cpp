/*
 * Decides whether a downloaded installer may be started, and makes the signatures for the
 * publisher's side. verifyInstaller and signFile both work on the raw bytes of the whole file,
 * held in memory, so that what one signs the other can verify. Keys and signatures come in as
 * Base64 and are accepted only at their exact binary length.
 */
#include "update/PackageSignature.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "common/TextConv.h"
#include "common/UrlCoding.h"

namespace tarnhold {
namespace {

bool readWhole(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The exact size matters because the libsodium calls take keys and signatures as bare pointers
// without a length; a shorter buffer would be read past its end.
bool decodeExact(const std::string& base64, std::size_t size, std::string& out) {
  return Base64Decode(base64, out) && out.size() == size;
}

std::string hexOf(const unsigned char* data, std::size_t size) {
  // sodium_bin2hex also writes a closing zero byte, so 32 bytes need 65 characters; pop_back then
  // leaves the 64 digits.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, size);
  hex.pop_back();
  return hex;
}

}  // namespace

const char* describe(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::Valid: return "the signature is valid";
    case SignatureCheck::NoPublicKey: return "no valid PublicKey is configured in TarnholdDisk.ini";
    case SignatureCheck::NoSignature: return "the update profile carries no digest or signature";
    case SignatureCheck::DigestMismatch: return "the file's SHA-256 differs from the update profile's";
    case SignatureCheck::BadSignature: return "the signature does not match the publisher's key";
    case SignatureCheck::Unreadable: return "the file cannot be read";
  }
  return "unknown";
}

std::string sha256File(const std::string& path) {
  std::vector<unsigned char> data;
  if (!readWhole(path, data)) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  return hexOf(digest, sizeof digest);
}

SignatureCheck verifyInstaller(const std::string& path, const std::string& sha256Hex,
                               const std::string& signatureBase64, const std::string& publicKeyBase64) {
  // sodium_init returns 1 when it was initialised before, so only a negative value is a failure.
  if (sodium_init() < 0) return SignatureCheck::Unreadable;
  std::string key, signature;
  // Key and signature are checked before the file is read, so a missing setting is reported as
  // such even if the file is unreadable too.
  if (!decodeExact(publicKeyBase64, crypto_sign_PUBLICKEYBYTES, key)) return SignatureCheck::NoPublicKey;
  if (sha256Hex.empty() || !decodeExact(signatureBase64, crypto_sign_BYTES, signature))
    return SignatureCheck::NoSignature;
  std::vector<unsigned char> data;
  if (!readWhole(path, data)) return SignatureCheck::Unreadable;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  // The digest and the signature are checked on the same buffer, so both judge the same bytes.
  // hexOf gives lower-case digits, and ignoring case lets a profile use upper-case ones.
  if (!iequalsAscii(hexOf(digest, sizeof digest), sha256Hex)) return SignatureCheck::DigestMismatch;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()), data.data(),
                                  data.size(), reinterpret_cast<const unsigned char*>(key.data())) != 0)
    return SignatureCheck::BadSignature;
  return SignatureCheck::Valid;
}

std::string signFile(const std::string& path, const std::string& secretKeyBase64) {
  if (sodium_init() < 0) return {};
  std::string secret;
  if (!decodeExact(secretKeyBase64, crypto_sign_SECRETKEYBYTES, secret)) return {};
  std::vector<unsigned char> data;
  if (!readWhole(path, data)) return {};
  unsigned char sig[crypto_sign_BYTES];
  // The length output is null because a detached signature always has crypto_sign_BYTES bytes.
  crypto_sign_detached(sig, nullptr, data.data(), data.size(), reinterpret_cast<const unsigned char*>(secret.data()));
  sodium_memzero(secret.data(), secret.size());
  return Base64Encode(sig, sizeof sig);
}

}  // namespace tarnhold
