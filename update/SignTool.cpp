// tarnhold-sign-update: the publisher's side of the self-update.
//
//   tarnhold-sign-update keygen SECRET-KEY-FILE
//       makes an Ed25519 key pair, writes the secret key (Base64) to the new
//       file (mode 0600) and prints the public key, the value of
//       [UpdateServerInfo] PublicKey in the client's TarnholdDisk.ini;
//   tarnhold-sign-update profile SECRET-KEY-FILE VERSION INSTALLER-URL PACKAGE [MESSAGE]
//       prints the update profile announcing PACKAGE as VERSION, with its
//       package name (the part of the file name before the first "_", as
//       Debian names packages: NAME_VERSION_ARCH.deb), its SHA-256, and the
//       detached signature of the announcement of all three (the client
//       refuses a profile whose name, version or digest differs from what
//       was signed).
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/UrlCoding.h"
#include "update/PackageSignature.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tarnhold-sign-update keygen SECRET-KEY-FILE\n"
               "       tarnhold-sign-update profile SECRET-KEY-FILE VERSION INSTALLER-URL PACKAGE [MESSAGE]\n");
  return 2;
}

int keygen(const std::string& path) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "tarnhold-sign-update: cannot create %s (it must not exist yet).\n", path.c_str());
    return 1;
  }
  std::string secret = tarnhold::Base64Encode(sk, sizeof sk) + "\n";
  sodium_memzero(sk, sizeof sk);
  bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
  ok = ::close(fd) == 0 && ok;
  sodium_memzero(secret.data(), secret.size());
  if (!ok) return 1;
  std::printf("%s\n", tarnhold::Base64Encode(pk, sizeof pk).c_str());
  return 0;
}

int profile(const std::string& keyFile, const std::string& version, const std::string& url,
            const std::string& package, const std::string& message) {
  std::string file = package.substr(package.rfind('/') + 1);
  std::string name = file.substr(0, file.find('_'));
  if (file.find('_') == std::string::npos || name.empty()) {
    std::fprintf(stderr, "tarnhold-sign-update: %s is not named NAME_VERSION_ARCH.deb.\n", package.c_str());
    return 1;
  }
  if (version.empty() || version.find_first_of("\r\n") != std::string::npos) {
    std::fprintf(stderr, "tarnhold-sign-update: the version must be one line of text.\n");
    return 1;
  }
  std::ifstream in(keyFile);
  std::string secret;
  std::getline(in, secret);
  std::string digest = tarnhold::sha256File(package);
  std::string signature =
      digest.empty() ? std::string() : tarnhold::signAnnouncement(tarnhold::announcementText(name, version, digest), secret);
  sodium_memzero(secret.data(), secret.size());
  if (signature.empty() || digest.empty()) {
    std::fprintf(stderr, "tarnhold-sign-update: cannot read the key %s or the package %s.\n", keyFile.c_str(),
                 package.c_str());
    return 1;
  }
  std::printf("[VersionInfo]\nCurrentVersion=%s\n[UpdateServerInfo]\nInstallerUrl=%s\nPackageName=%s\n"
              "InstallerSha256=%s\nInstallerSignature=%s\n",
              version.c_str(), url.c_str(), name.c_str(), digest.c_str(), signature.c_str());
  if (!message.empty()) std::printf("ConfiamMessage=%s\n", message.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  if (argc == 3 && std::string(argv[1]) == "keygen") return keygen(argv[2]);
  if ((argc == 6 || argc == 7) && std::string(argv[1]) == "profile")
    return profile(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "");
  return usage();
}
