/*
 * Starts tarnhold-service for each test and prepares both sides of an update run: writeLocalIni
 * sets the installed version and the key the client checks against, writeProfile sets what the
 * server offers and who signed it. A test gets its case by making the two disagree. SetUp has to
 * run first, because both files contain addresses built from url_, which comes from the service's
 * first output line. Results are read back from disk: the download under the cache folder and the
 * installer's arguments in record_.
 */
#pragma once
// The updater's test bed: the local service serving an update profile and a
// package from its static folder, a publisher's key pair, and an installer
// command that records its arguments instead of installing.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/UrlCoding.h"
#include "platform/http/HttpClient.h"
#include "tests/runtime/Harness.h"
#include "update/PackageSignature.h"
#include "update/UpdateFlow.h"

namespace tarnhold::testing {

namespace fs = std::filesystem;
inline const std::string kBin = TARNHOLD_BIN_DIR;

struct KeyPair {
  std::string pub, sec;
  // Makes a fresh random pair, so one KeyPair does not verify what another signed. Both halves are
  // kept as Base64 text; the secret one is decoded again before signing.
  KeyPair() {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    pub = Base64Encode(pk, sizeof pk);
    sec = Base64Encode(sk, sizeof sk);
  }
};

class RecordingProgress : public IDownloadProgress {
 public:
  void setRange(std::int64_t total) override { range = total; }
  void setPos(std::int64_t done) override {
    // Stays true once set: 5000 then 3000 sets it, and a later 9000 does not clear it. The same
    // position twice is no step back.
    if (done < last) backwards = true;
    last = done;
    ++calls;
  }
  // A range of -2 shows that setRange was not called.
  std::int64_t range = -2, last = 0;
  int calls = 0;
  bool backwards = false;
};

// Answers the question as told and records everything shown.
class RecordingPrompt : public IUpdatePrompt {
 public:
  explicit RecordingPrompt(bool yes) : yes_(yes) {}
  bool askYesNo(const std::wstring& q) override {
    questions.push_back(q);
    return yes_;
  }
  void inform(const std::string& text) override { messages.push_back(text); }
  void status(const std::string& text) override { statuses.push_back(text); }
  IDownloadProgress* progress() override { return &progressSeen; }
  std::vector<std::wstring> questions;
  std::vector<std::string> messages, statuses;
  RecordingProgress progressSeen;

 private:
  bool yes_;
};

class UpdaterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    static_ = box_.dir + "/static";
    fs::create_directories(static_);
    // Both are set before an updater runs, so that its files land in the sandbox; downloadDir()
    // relies on the cache path.
    setenv("TMPDIR", (box_.dir + "/tmp").c_str(), 1);
    setenv("XDG_CACHE_HOME", (box_.dir + "/cache").c_str(), 1);
    // Port 0 lets the system pick a free port; the address actually used is read from the first
    // output line.
    service_ = &box_.start({kBin + "/tarnhold-service", "--data", box_.dir + "/svc", "--listen", "127.0.0.1:0",
                            "--admin", "--static", static_});
    ASSERT_TRUE(waitFor([&] { return service_->out().find('\n') != std::string::npos; }, 10000)) << service_->err();
    url_ = service_->out().substr(0, service_->out().find('\n'));
    // The installer command: a script that records its arguments.
    script_ = box_.dir + "/install.sh";
    record_ = box_.dir + "/installer-args";
    // The script writes under another name and then renames, so the record appears under its final
    // name only when complete and installerStarted() cannot see half of it.
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record_ << ".tmp' && mv '" << record_
                           << ".tmp' '" << record_ << "'\n";
    chmod(script_.c_str(), 0755);
    // A package of a few hundred KB, so that the download takes several blocks.
    package_.resize(300 * 1000);
    // The fixed seed gives the same bytes, and so the same digest, in each run.
    std::mt19937 rng(7);
    for (auto& c : package_) c = static_cast<char>(rng());
    std::ofstream(static_ + "/tarnhold-disk_1.2.4_amd64.deb", std::ios::binary) << package_;
    writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", keys_.pub);
  }
  // extra: more lines of [UpdateServerInfo].
  void writeLocalIni(const std::string& version, const std::string& versionUrl, const std::string& key,
                     const std::string& extra = "") {
    std::ofstream(iniPath()) << "[VersionInfo]\nCurrentVersion=" << version << "\n[UpdateServerInfo]\nVersionUrl="
                             << versionUrl << "\nPublicKey=" << key << "\nInstallerCommand=" << script_
                             << " --from-test %f\n" << extra;
  }
  // The served profile, announcing `version` of the file `fileBytes`. The
  // signature is made with `signer` over the announcement of `package`,
  // `signedVersion` (default: the announced version) and the file's digest.
  void writeProfile(const std::string& version, const std::string& fileBytes, const KeyPair& signer,
                    const std::string& extra = "", const std::string& signedVersion = "",
                    const std::string& package = "tarnhold-disk") {
    unsigned char sig[crypto_sign_BYTES], digest[crypto_hash_sha256_BYTES];
    std::string sk;
    ASSERT_TRUE(Base64Decode(signer.sec, sk));
    auto data = reinterpret_cast<const unsigned char*>(fileBytes.data());
    // The digest is of fileBytes, not of the file in the static folder: bytes other than package_
    // give a profile whose digest the served package does not match.
    crypto_hash_sha256(digest, data, fileBytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    // A signedVersion that differs from version, such as 1.2.3 signed for an announced 1.2.4,
    // gives a genuine signature over another announcement.
    std::string announced = announcementText(package, signedVersion.empty() ? version : signedVersion, hex);
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(announced.data()), announced.size(),
                         reinterpret_cast<const unsigned char*>(sk.data()));
    std::ofstream(static_ + "/TarnholdDisk.ini")
        << "[VersionInfo]\nCurrentVersion=" << version << "\n[UpdateServerInfo]\nInstallerUrl=" << url_
        << "tarnhold-disk_1.2.4_amd64.deb\nPackageName=" << package << "\nInstallerSha256=" << hex
        << "\nInstallerSignature=" << Base64Encode(sig, sizeof sig) << "\n" << extra;
  }
  void fault(const std::string& json) {
    http::HttpSession s("test", {});
    http::Request r;
    r.method = "POST";
    r.url = url_ + "_admin/faults";
    r.bodyText = json;
    http::Response resp;
    // Any 2xx status passes: 204 / 100 is 2 in integer division.
    ASSERT_EQ(s.perform(r, resp) / 100, 2) << resp.body;
  }
  std::string iniPath() const { return box_.dir + "/TarnholdDisk.ini"; }
  std::string downloadDir() const { return box_.dir + "/cache/TarnholdDisk/update"; }
  std::string downloaded() const { return downloadDir() + "/tarnhold-disk_1.2.4_amd64.deb"; }
  bool installerStarted() { return waitFor([&] { return fs::exists(record_); }, 20000); }

  Sandbox box_;
  // Points to what box_ started; not deleted here.
  Child* service_ = nullptr;
  std::string url_, static_, script_, record_, package_;
  KeyPair keys_;
};

}  // namespace tarnhold::testing
