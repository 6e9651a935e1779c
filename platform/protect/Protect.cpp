/*
 * Encrypts texts for storage with a secret key kept in the configuration folder. The stored form
 * is a prefix followed by the Base64 of nonce, authentication tag and ciphertext. protectText()
 * builds it, while unprotectText() and isProtectedText() both take it apart through openText().
 * Each direction gets its key from loadKey(), which reads or creates the key file and caches the
 * result.
 */
#include "platform/protect/Protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "common/Log.h"
#include "common/UrlCoding.h"
#include "platform/paths/Paths.h"

namespace tarnhold {
namespace {

// Guards the key cache; the key file is read once per path.
std::mutex gKeyMutex;
// The configuration folder follows the environment at call time, so the cached key counts only for
// the path it was loaded from.
std::string gKeyPathCached;
unsigned char gKey[crypto_secretbox_KEYBYTES];
bool gHaveKey = false;

// Loops because read() may deliver less than asked; an end of file before n bytes is a failure.
bool readAll(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const unsigned char* buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    ssize_t r = ::write(fd, buf + put, n - put);
    if (r <= 0) return false;
    put += static_cast<size_t>(r);
  }
  return true;
}

// Loads or creates the key of the current configuration folder.
bool loadKey(unsigned char* key) {
  if (sodium_init() < 0) return false;
  std::lock_guard<std::mutex> guard(gKeyMutex);
  std::string path = protectKeyPath();
  if (gHaveKey && path == gKeyPathCached) {
    std::memcpy(key, gKey, sizeof gKey);
    return true;
  }
  // gKey is overwritten below, so the flag is cleared first: a failed load must not leave a
  // partial key marked as usable.
  gHaveKey = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = false;
  if (fd >= 0) {
    // A key file that is too short makes the load fail and is not replaced by a new key.
    ok = readAll(fd, gKey, sizeof gKey);
    ::close(fd);
    if (!ok) writeLog(LOG_STORE, "protect::loadKey", "key file %s is damaged.", path.c_str());
  } else {
    paths::makeDirs(paths::configDir(), 0700);
    randombytes_buf(gKey, sizeof gKey);
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The key is written and flushed under a temporary name, so that other processes never find
      // a partial file under the final one.
      ok = writeAll(fd, gKey, sizeof gKey) && ::fsync(fd) == 0;
      ::close(fd);
      // link() keeps a key another process created meanwhile.
      if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        int rfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd >= 0) {
          ok = readAll(rfd, gKey, sizeof gKey);
          ::close(rfd);
        }
      }
      ::unlink(tmp.c_str());
    }
    if (!ok) writeLog(LOG_STORE, "protect::loadKey", "cannot create key file %s.", path.c_str());
  }
  if (!ok) return false;
  gHaveKey = true;
  gKeyPathCached = path;
  std::memcpy(key, gKey, sizeof gKey);
  return true;
}

bool openText(const std::string& stored, std::string& clear) {
  size_t plen = std::strlen(kProtectPrefix);
  if (stored.compare(0, plen, kProtectPrefix) != 0) return false;
  std::string raw;
  if (!Base64Decode(stored.substr(plen), raw)) return false;
  // The nonce takes 24 bytes and the tag 16, so even an empty text needs 40.
  if (raw.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!loadKey(key)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  size_t clen = raw.size() - crypto_secretbox_NONCEBYTES;
  // The extra byte keeps the buffer from being empty for an empty text. With 45 raw bytes, clen is
  // 21, the buffer 6 and the text 5.
  std::vector<unsigned char> out(clen - crypto_secretbox_MACBYTES + 1);
  // Fails when the tag does not match, as after a changed byte or with another key.
  bool ok = crypto_secretbox_open_easy(out.data(), bytes + crypto_secretbox_NONCEBYTES, clen, bytes, key) == 0;
  sodium_memzero(key, sizeof key);
  if (!ok) return false;
  clear.assign(reinterpret_cast<const char*>(out.data()), clen - crypto_secretbox_MACBYTES);
  sodium_memzero(out.data(), out.size());
  return true;
}

}  // namespace

std::string protectKeyPath() { return paths::configDir() + "/key"; }

bool protectText(const std::string& clear, std::string& protectedText) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!loadKey(key)) return false;
  std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  // A fresh nonce for each call makes equal texts encrypt differently. It is not secret and is
  // stored in front, where openText() finds it.
  randombytes_buf(buf.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(buf.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), buf.data(), key);
  sodium_memzero(key, sizeof key);
  protectedText = std::string(kProtectPrefix) + Base64Encode(buf.data(), buf.size());
  return true;
}

// Text that cannot be opened comes back as it is, so values stored unencrypted still work; a
// caller cannot tell them from a failed decryption by the result.
std::string unprotectText(const std::string& stored) {
  std::string clear;
  if (openText(stored, clear)) return clear;
  return stored;
}

// The prefix alone is not enough: the answer is true only if the text decrypts with the current
// key.
bool isProtectedText(const std::string& stored) {
  std::string clear;
  return openText(stored, clear);
}

}  // namespace tarnhold
