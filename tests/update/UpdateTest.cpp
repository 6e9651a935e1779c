// The self-update against the local service: profiles and installers served
// from its static folder over real HTTP, faults injected through its admin
// API, the installer command pointed at a script that records its arguments.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/UrlCoding.h"
#include "common/VersionText.h"
#include "platform/http/HttpClient.h"
#include "tests/runtime/Harness.h"
#include "update/CSLUpdater.h"
#include "update/CTransferFile.h"
#include "update/UpdateFlow.h"
#include "update/UpdateMessages.h"

using namespace tarnhold;
using namespace tarnhold::testing;
namespace fs = std::filesystem;

namespace {

const std::string kBin = TARNHOLD_BIN_DIR;

TEST(VersionText, ComparesCharacterByCharacter) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"1.2.3", "1.2.4", -1}, {"1.2.3", "1.2.3", 0}, {"1.0.9", "1.0.10", 1},  // text, not numbers
      {"1.0", "1.0.1", -1},   {"1.0a", "1.0A", 1},   {"", "0", -1},
  };
  for (const auto& c : cases) {
    int r = compareVersionText(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(UpdateProfile, MessageLineBreaksDefaultAndMissingFile) {
  std::string dir = fs::temp_directory_path() / ("tarnhold-profile-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir + "/a.ini") << "[VersionInfo]\nCurrentVersion=" << std::string(40, '9')
                                << "\n[UpdateServerInfo]\nConfiamMessage=Neue\\nVersion\n";
  CSLUpdateProfile a(dir + "/a.ini");
  EXPECT_EQ(a.currentVersion(), std::string(31, '9'));
  EXPECT_EQ(a.message(), L"Neue\nVersion");
  std::ofstream(dir + "/b.ini") << "[VersionInfo]\nCurrentVersion=2\n";
  EXPECT_EQ(CSLUpdateProfile(dir + "/b.ini").message(), CSLUpdateProfile::kDefaultMessage);
  CSLUpdateProfile missing(dir + "/none.ini");
  EXPECT_TRUE(missing.currentVersion().empty() && missing.versionUrl().empty() && missing.installerUrl().empty());
  fs::remove_all(dir);
}

TEST(TransferFile, SpeedText) {
  EXPECT_EQ(CTransferFile::formatSpeed(500), "500.00 b/s");
  EXPECT_EQ(CTransferFile::formatSpeed(800), "0.80 Kb/s");
  EXPECT_EQ(CTransferFile::formatSpeed(2.5e6), "2.50 Mb/s");
  EXPECT_EQ(CTransferFile::formatSpeed(9e12), "9000.00 Tb/s");  // no unit above the third
}

struct KeyPair {
  std::string pub, sec;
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
    if (done < last) backwards = true;
    last = done;
    ++calls;
  }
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

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    static_ = box_.dir + "/static";
    fs::create_directories(static_);
    setenv("TMPDIR", (box_.dir + "/tmp").c_str(), 1);
    service_ = &box_.start({kBin + "/tarnhold-service", "--data", box_.dir + "/svc", "--listen", "127.0.0.1:0",
                            "--admin", "--static", static_});
    ASSERT_TRUE(waitFor([&] { return service_->out().find('\n') != std::string::npos; }, 10000)) << service_->err();
    url_ = service_->out().substr(0, service_->out().find('\n'));
    // The installer command: a script that records its arguments.
    script_ = box_.dir + "/install.sh";
    record_ = box_.dir + "/installer-args";
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record_ << ".tmp' && mv '" << record_
                           << ".tmp' '" << record_ << "'\n";
    chmod(script_.c_str(), 0755);
    // A package of a few hundred KB, so that the download takes several blocks.
    package_.resize(300 * 1000);
    std::mt19937 rng(7);
    for (auto& c : package_) c = static_cast<char>(rng());
    std::ofstream(static_ + "/tarnhold-disk_1.2.4_amd64.deb", std::ios::binary) << package_;
    writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", keys_.pub);
  }
  void writeLocalIni(const std::string& version, const std::string& versionUrl, const std::string& key) {
    std::ofstream(iniPath()) << "[VersionInfo]\nCurrentVersion=" << version << "\n[UpdateServerInfo]\nVersionUrl="
                             << versionUrl << "\nPublicKey=" << key << "\nInstallerCommand=" << script_
                             << " --from-test %f\n";
  }
  // The served profile; the signature is made with `signer` over `signedBytes`.
  void writeProfile(const std::string& version, const std::string& signedBytes, const KeyPair& signer,
                    const std::string& extra = "") {
    unsigned char sig[crypto_sign_BYTES], digest[crypto_hash_sha256_BYTES];
    std::string sk;
    ASSERT_TRUE(Base64Decode(signer.sec, sk));
    auto data = reinterpret_cast<const unsigned char*>(signedBytes.data());
    crypto_sign_detached(sig, nullptr, data, signedBytes.size(), reinterpret_cast<const unsigned char*>(sk.data()));
    crypto_hash_sha256(digest, data, signedBytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    std::ofstream(static_ + "/TarnholdDisk.ini")
        << "[VersionInfo]\nCurrentVersion=" << version << "\n[UpdateServerInfo]\nInstallerUrl=" << url_
        << "tarnhold-disk_1.2.4_amd64.deb\nInstallerSha256=" << hex << "\nInstallerSignature="
        << Base64Encode(sig, sizeof sig) << "\n" << extra;
  }
  void fault(const std::string& json) {
    http::HttpSession s("test", {});
    http::Request r;
    r.method = "POST";
    r.url = url_ + "_admin/faults";
    r.bodyText = json;
    http::Response resp;
    ASSERT_EQ(s.perform(r, resp) / 100, 2) << resp.body;
  }
  std::string iniPath() const { return box_.dir + "/TarnholdDisk.ini"; }
  std::string downloadDir() const { return box_.dir + "/tmp/TarnholdDisk"; }
  std::string downloaded() const { return downloadDir() + "/tarnhold-disk_1.2.4_amd64.deb"; }
  bool installerStarted() { return waitFor([&] { return fs::exists(record_); }, 5000); }

  Sandbox box_;
  Child* service_ = nullptr;
  std::string url_, static_, script_, record_, package_;
  KeyPair keys_;
};

TEST_F(Updater, NoNewerVersionIsSilentInAutomaticModeAndSaidInManualMode) {
  writeProfile("1.2.3", package_, keys_);
  for (UpdateMode mode : {UpdateMode::Automatic, UpdateMode::Manual}) {
    CSLUpdater updater(iniPath());
    RecordingPrompt prompt(true);
    UpdateRun run = runUpdate(updater, mode, prompt);
    EXPECT_EQ(run.checkResult, CSLUpdater::kNoUpdate);
    EXPECT_TRUE(prompt.questions.empty());
    if (mode == UpdateMode::Automatic) {
      EXPECT_TRUE(prompt.messages.empty());
    } else {
      EXPECT_EQ(prompt.messages, std::vector<std::string>{"Tarnhold@Disk version is up to date."});
    }
    EXPECT_FALSE(fs::exists(downloadDir() + "/TarnholdDisk.ini")) << "the downloaded profile is deleted";
  }
  // 1.0.9 against 1.0.10: the text of the newer number compares lower.
  writeLocalIni("1.0.9", url_ + "TarnholdDisk.ini", keys_.pub);
  writeProfile("1.0.10", package_, keys_);
  EXPECT_EQ(CSLUpdater(iniPath()).CheckNewerVersion(), CSLUpdater::kNoUpdate);
  // A profile address that answers 404 counts as downloaded, reads as empty.
  writeLocalIni("1.2.3", url_ + "missing/TarnholdDisk.ini", keys_.pub);
  EXPECT_EQ(CSLUpdater(iniPath()).CheckNewerVersion(), CSLUpdater::kNoUpdate);
  EXPECT_FALSE(fs::exists(downloadDir() + "/TarnholdDisk.ini"));
}

TEST_F(Updater, SignedNewerVersionIsDownloadedWithProgressAndHandedToTheInstaller) {
  writeProfile("1.2.4", package_, keys_, "ConfiamMessage=Version 1.2.4\\nUpdate now?\n");
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  UpdateRun run = runUpdate(updater, UpdateMode::Automatic, prompt);
  EXPECT_EQ(run.checkResult, CSLUpdater::kUpdateAvailable);
  ASSERT_EQ(run.outcome, UpdateOutcome::InstallerStarted) << (prompt.messages.empty() ? "" : prompt.messages[0]);
  EXPECT_EQ(prompt.questions, std::vector<std::wstring>{L"Version 1.2.4\nUpdate now?"});
  EXPECT_EQ(prompt.progressSeen.range, static_cast<std::int64_t>(package_.size()));
  EXPECT_EQ(prompt.progressSeen.last, static_cast<std::int64_t>(package_.size()));
  EXPECT_FALSE(prompt.progressSeen.backwards);
  ASSERT_TRUE(installerStarted());
  EXPECT_EQ(readFile(record_), "--from-test\n" + downloaded() + "\n");
  EXPECT_EQ(readFile(downloaded()), package_);
  struct stat st;
  ASSERT_EQ(stat(downloadDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the download folder is the user's alone";
}

TEST_F(Updater, DeclinedUpdateDownloadsNothing) {
  writeProfile("1.2.4", package_, keys_);
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(false);
  EXPECT_EQ(runUpdate(updater, UpdateMode::Manual, prompt).outcome, UpdateOutcome::Declined);
  EXPECT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0], CSLUpdateProfile::kDefaultMessage);
  EXPECT_FALSE(fs::exists(downloaded()));
  EXPECT_FALSE(fs::exists(record_));
}

// Every way an installer can fail its proof: refused, deleted, never started.
TEST_F(Updater, InstallerThatFailsItsProofIsRefusedAndDeleted) {
  KeyPair stranger;
  std::string tampered = package_;
  tampered[1000] ^= 1;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    SignatureCheck verdict;
  } cases[] = {
      {"tampered package",
       [&] {
         writeProfile("1.2.4", package_, keys_);
         std::ofstream(static_ + "/tarnhold-disk_1.2.4_amd64.deb", std::ios::binary) << tampered;
       },
       SignatureCheck::DigestMismatch},
      {"signed by another key",
       [&] {
         std::ofstream(static_ + "/tarnhold-disk_1.2.4_amd64.deb", std::ios::binary) << package_;
         writeProfile("1.2.4", package_, stranger);
       },
       SignatureCheck::BadSignature},
      {"no key configured",
       [&] {
         writeProfile("1.2.4", package_, keys_);
         writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", "");
       },
       SignatureCheck::NoPublicKey},
  };
  for (const auto& c : cases) {
    c.arrange();
    CSLUpdater updater(iniPath());
    RecordingPrompt prompt(true);
    UpdateRun run = runUpdate(updater, UpdateMode::Manual, prompt);
    EXPECT_EQ(run.outcome, UpdateOutcome::Refused) << c.what;
    EXPECT_EQ(updater.verdict(), c.verdict) << c.what;
    ASSERT_EQ(prompt.messages.size(), 1u) << c.what;
    EXPECT_EQ(prompt.messages[0].rfind(update_text::kRefused, 0), 0u) << prompt.messages[0];
    EXPECT_FALSE(fs::exists(downloaded())) << c.what;
  }
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(Updater, CutDownloadIsNeverTakenAsWhole) {
  writeProfile("1.2.4", package_, keys_);
  fault(R"({"method":"GET","path":"/tarnhold-disk_1.2.4_amd64.deb","cutAfter":50000})");
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  UpdateRun run = runUpdate(updater, UpdateMode::Manual, prompt);
  EXPECT_EQ(run.outcome, UpdateOutcome::DownloadFailed);
  EXPECT_FALSE(updater.installerRefused()) << "a cut answer ends before any proof";
  EXPECT_EQ(prompt.messages, std::vector<std::string>{update_text::kDownloadFailed});
  EXPECT_FALSE(fs::exists(downloaded()));
  EXPECT_FALSE(fs::exists(record_));
  // The same for the profile: a cut profile is a failed check, not an empty one.
  fault(R"({"method":"GET","path":"/TarnholdDisk.ini","cutAfter":10})");
  EXPECT_EQ(CSLUpdater(iniPath()).CheckNewerVersion(), CSLUpdater::kProfileDownloadFailed);
}

TEST_F(Updater, UnreachableServerAndLackingLocalVersion) {
  // A port nobody listens on: the service is stopped.
  service_->kill(SIGTERM);
  for (UpdateMode mode : {UpdateMode::Automatic, UpdateMode::Manual}) {
    CSLUpdater updater(iniPath());
    RecordingPrompt prompt(true);
    UpdateRun run = runUpdate(updater, mode, prompt);
    EXPECT_EQ(run.checkResult, CSLUpdater::kProfileDownloadFailed);
    if (mode == UpdateMode::Automatic) EXPECT_TRUE(prompt.messages.empty());
    else EXPECT_EQ(prompt.messages, std::vector<std::string>{update_text::kConnectionFailure});
  }
  std::ofstream(iniPath()) << "[VersionInfo]\nCurrentVersion=1.2.3\n";
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  EXPECT_EQ(runUpdate(updater, UpdateMode::Manual, prompt).checkResult, CSLUpdater::kLackingLocalVersion);
  EXPECT_EQ(prompt.messages, std::vector<std::string>{update_text::kConstitutionError});
}

// The publisher's tool and tarnholdctl as a user runs them.
TEST_F(Updater, SignToolAndTarnholdctlUpdateCheck) {
  std::string out, err;
  std::string keyFile = box_.dir + "/publisher.key";
  ASSERT_EQ(box_.run({kBin + "/tarnhold-sign-update", "keygen", keyFile}, &out, &err), 0) << err;
  std::string pub = out.substr(0, out.find('\n'));
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(box_.run({kBin + "/tarnhold-sign-update", "profile", keyFile, "1.2.4",
                      url_ + "tarnhold-disk_1.2.4_amd64.deb", static_ + "/tarnhold-disk_1.2.4_amd64.deb"},
                     &out, &err),
            0)
      << err;
  std::ofstream(static_ + "/TarnholdDisk.ini") << out;
  writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", pub);
  box_.env["TMPDIR"] = box_.dir + "/tmp";

  // Without --yes and without a terminal the answer is No.
  EXPECT_EQ(box_.run({kBin + "/tarnholdctl", "update", "check"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("New version of Tarnhold@Disk is available."), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(downloaded()));

  EXPECT_EQ(box_.run({kBin + "/tarnholdctl", "update", "check", "--yes"}, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("The installer of the new version has been started."), std::string::npos) << out;
  EXPECT_NE(err.find("100%"), std::string::npos) << err;
  ASSERT_TRUE(installerStarted());
  EXPECT_EQ(readFile(record_), "--from-test\n" + downloaded() + "\n");

  writeLocalIni("1.2.4", url_ + "TarnholdDisk.ini", pub);
  EXPECT_EQ(box_.run({kBin + "/tarnholdctl", "update", "check"}, &out, &err), 0);
  EXPECT_EQ(out, "Tarnhold@Disk version is up to date.\n");
}

}  // namespace
