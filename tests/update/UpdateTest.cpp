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
#include "tests/update/UpdateFixture.h"
#include "update/CSLUpdater.h"
#include "update/CTransferFile.h"
#include "update/UpdateFlow.h"
#include "update/UpdateMessages.h"

using namespace tarnhold;
using namespace tarnhold::testing;
namespace fs = std::filesystem;

namespace {

using Updater = UpdaterFixture;

// Only the sign of the result counts here. In "1.0.9" against "1.0.10" the fifth character
// decides, '9' against '1', so the lower number ranks higher. A text that is the beginning of
// another ranks below it, and lower case ranks above upper case.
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
    // Folds a result of any size to -1, 0 or 1: for r = -7 it is 0 - 1 = -1. The comparison may
    // therefore return any number with the right sign.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(UpdateProfile, MessageLineBreaksDefaultAndMissingFile) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  std::string dir = fs::temp_directory_path() / ("tarnhold-profile-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Forty digits are more than the profile keeps. In the message, the doubled backslash writes a
  // backslash and an n into the file as two characters, and the profile has to turn them into a
  // real line break.
  std::ofstream(dir + "/a.ini") << "[VersionInfo]\nCurrentVersion=" << std::string(40, '9')
                                << "\n[UpdateServerInfo]\nConfiamMessage=Neue\\nVersion\n";
  CSLUpdateProfile a(dir + "/a.ini");
  // A version that is too long is cut to its first 31 characters; it is neither refused nor read
  // as empty.
  EXPECT_EQ(a.currentVersion(), std::string(31, '9'));
  EXPECT_EQ(a.message(), L"Neue\nVersion");
  std::ofstream(dir + "/b.ini") << "[VersionInfo]\nCurrentVersion=2\n";
  EXPECT_EQ(CSLUpdateProfile(dir + "/b.ini").message(), CSLUpdateProfile::kDefaultMessage);
  // A file that does not exist gives empty values and no exception. The updater depends on this
  // when the server has no profile.
  CSLUpdateProfile missing(dir + "/none.ini");
  EXPECT_TRUE(missing.currentVersion().empty() && missing.versionUrl().empty() && missing.installerUrl().empty());
  fs::remove_all(dir);
}

TEST(TransferFile, SpeedText) {
  // The steps are thousands, and a unit is taken before its full thousand is reached: 500 stays in
  // b/s, while 800 already becomes 800 / 1000 = 0.80 Kb/s. In the last case 9e12 / 1e9 = 9000, so
  // the number simply grows once the units run out.
  EXPECT_EQ(CTransferFile::formatSpeed(500), "500.00 b/s");
  EXPECT_EQ(CTransferFile::formatSpeed(800), "0.80 Kb/s");
  EXPECT_EQ(CTransferFile::formatSpeed(2.5e6), "2.50 Mb/s");
  EXPECT_EQ(CTransferFile::formatSpeed(9e12), "9000.00 Tb/s");  // no unit above the third
}

TEST_F(Updater, NoNewerVersionIsSilentInAutomaticModeAndSaidInManualMode) {
  writeProfile("1.2.3", package_, keys_);
  for (UpdateMode mode : {UpdateMode::Automatic, UpdateMode::Manual}) {
    // A new updater and a new prompt for each mode, so that messages recorded in one pass cannot
    // count in the next.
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
  // An empty version fits the text order checked above, where "" ranks below "0": it is never
  // newer, so the check ends without an update and not with an error.
  EXPECT_EQ(CSLUpdater(iniPath()).CheckNewerVersion(), CSLUpdater::kNoUpdate);
  EXPECT_FALSE(fs::exists(downloadDir() + "/TarnholdDisk.ini"));
}

TEST_F(Updater, SignedNewerVersionIsDownloadedWithProgressAndHandedToTheInstaller) {
  writeProfile("1.2.4", package_, keys_, "ConfiamMessage=Version 1.2.4\\nUpdate now?\n");
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  UpdateRun run = runUpdate(updater, UpdateMode::Automatic, prompt);
  EXPECT_EQ(run.checkResult, CSLUpdater::kUpdateAvailable);
  // ASSERT and not EXPECT, because the checks further down read files that exist only after the
  // installer was started. The first message of the prompt is printed as the likely reason.
  ASSERT_EQ(run.outcome, UpdateOutcome::InstallerStarted) << (prompt.messages.empty() ? "" : prompt.messages[0]);
  EXPECT_EQ(prompt.questions, std::vector<std::wstring>{L"Version 1.2.4\nUpdate now?"});
  // Range, last position and the backwards flag together show that the progress was given the full
  // size, ended exactly on it and did not jump back on the way.
  EXPECT_EQ(prompt.progressSeen.range, static_cast<std::int64_t>(package_.size()));
  EXPECT_EQ(prompt.progressSeen.last, static_cast<std::int64_t>(package_.size()));
  EXPECT_FALSE(prompt.progressSeen.backwards);
  // The installer is a process of its own, so this has to succeed before its record is read.
  ASSERT_TRUE(installerStarted());
  // The script writes one argument per line: first the one from the configured command, then the
  // path of the package, which the updater appends.
  EXPECT_EQ(readFile(record_), "--from-test\n" + downloaded() + "\n");
  EXPECT_EQ(readFile(downloaded()), package_);
  struct stat st;
  ASSERT_EQ(stat(downloadDir().c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the download folder is the user's alone";
}

TEST_F(Updater, DeclinedUpdateDownloadsNothing) {
  writeProfile("1.2.4", package_, keys_);
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(false);
  EXPECT_EQ(runUpdate(updater, UpdateMode::Manual, prompt).outcome, UpdateOutcome::Declined);
  EXPECT_EQ(prompt.questions.size(), 1u);
  // This profile was written without a message, so the question falls back to the default text.
  EXPECT_EQ(prompt.questions[0], CSLUpdateProfile::kDefaultMessage);
  // The question comes before the transfer of the package: after a No there is neither a package
  // on disk nor a record of the script.
  EXPECT_FALSE(fs::exists(downloaded()));
  EXPECT_FALSE(fs::exists(record_));
}

// Every way an installer can fail its proof: refused, deleted, never started.
TEST_F(Updater, InstallerThatFailsItsProofIsRefusedAndDeleted) {
  KeyPair stranger;
  std::string tampered = package_;
  // One flipped bit leaves the size as it was, so only the digest can tell the two packages apart.
  tampered[1000] ^= 1;
  // The arrange functions run inside the loop, in the order of the table, and each one changes the
  // served files the next case starts from.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    SignatureCheck verdict;
  } cases[] = {
      {"tampered package",
       [&] {
         // The order matters: the profile is signed for the good package first and the served file
         // is exchanged afterwards. The signature stays valid and only the digest differs.
         writeProfile("1.2.4", package_, keys_);
         std::ofstream(static_ + "/tarnhold-disk_1.2.4_amd64.deb", std::ios::binary) << tampered;
       },
       SignatureCheck::DigestMismatch},
      {"signed by another key",
       [&] {
         // Puts the good bytes back after the case before. With them the digest matches, and the
         // foreign key is the only thing left to object to.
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
    // rfind with position 0 tests the beginning of the text only, so the message may go on with
    // details after the fixed part.
    EXPECT_EQ(prompt.messages[0].rfind(update_text::kRefused, 0), 0u) << prompt.messages[0];
    EXPECT_FALSE(fs::exists(downloaded())) << c.what;
  }
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(Updater, CutOrMissingDownloadIsNeverTakenAsWhole) {
  writeProfile("1.2.4", package_, keys_);
  // The fault names the path of the package alone. The profile still arrives whole, the check
  // finds the update, and the failure falls into the second transfer.
  fault(R"({"method":"GET","path":"/tarnhold-disk_1.2.4_amd64.deb","cutAfter":50000})");
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  UpdateRun run = runUpdate(updater, UpdateMode::Manual, prompt);
  EXPECT_EQ(run.outcome, UpdateOutcome::DownloadFailed);
  EXPECT_FALSE(updater.installerRefused()) << "a cut answer ends before any proof";
  EXPECT_EQ(prompt.messages, std::vector<std::string>{update_text::kDownloadFailed});
  EXPECT_FALSE(fs::exists(downloaded()));
  EXPECT_FALSE(fs::exists(record_));
  // A missing installer is no download either (a 404 counts only for a profile).
  fs::remove(static_ + "/tarnhold-disk_1.2.4_amd64.deb");
  CSLUpdater missing(iniPath());
  RecordingPrompt again(true);
  EXPECT_EQ(runUpdate(missing, UpdateMode::Manual, again).outcome, UpdateOutcome::DownloadFailed);
  EXPECT_FALSE(fs::exists(downloaded()));
  // The same for the profile: a cut profile is a failed check, not an empty one.
  fault(R"({"method":"GET","path":"/TarnholdDisk.ini","cutAfter":10})");
  EXPECT_EQ(CSLUpdater(iniPath()).CheckNewerVersion(), CSLUpdater::kProfileDownloadFailed);
}

TEST_F(Updater, UnreachableServerAndLackingLocalVersion) {
  // A port nobody listens on: the service is stopped.
  service_->kill(SIGTERM);
  // The check fails alike in both modes; the difference is only whether the user is told.
  for (UpdateMode mode : {UpdateMode::Automatic, UpdateMode::Manual}) {
    CSLUpdater updater(iniPath());
    RecordingPrompt prompt(true);
    UpdateRun run = runUpdate(updater, mode, prompt);
    EXPECT_EQ(run.checkResult, CSLUpdater::kProfileDownloadFailed);
    if (mode == UpdateMode::Automatic) EXPECT_TRUE(prompt.messages.empty());
    else EXPECT_EQ(prompt.messages, std::vector<std::string>{update_text::kConnectionFailure});
  }
  // The new ini has a version but no server section, and still the check answers
  // kLackingLocalVersion, so that code also covers incomplete settings. The service is still
  // stopped here: a download tried first would have ended in kProfileDownloadFailed.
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
  // keygen prints the public key on the first line of its output; the private key goes to the
  // file, which only its owner may read.
  std::string pub = out.substr(0, out.find('\n'));
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(box_.run({kBin + "/tarnhold-sign-update", "profile", keyFile, "1.2.4",
                      url_ + "tarnhold-disk_1.2.4_amd64.deb", static_ + "/tarnhold-disk_1.2.4_amd64.deb"},
                     &out, &err),
            0)
      << err;
  // The profile command prints the finished profile, so its output is served unchanged. The local
  // ini below must then name the key made here, not the one of the fixture.
  std::ofstream(static_ + "/TarnholdDisk.ini") << out;
  writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", pub);
  box_.env["TMPDIR"] = box_.dir + "/tmp";

  // Without --yes and without a terminal the answer is No.
  EXPECT_EQ(box_.run({kBin + "/tarnholdctl", "update", "check"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("New version of Tarnhold@Disk is available."), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(downloaded()));

  EXPECT_EQ(box_.run({kBin + "/tarnholdctl", "update", "check", "--yes"}, &out, &err), 0) << out << err;
  EXPECT_NE(out.find("The installer of the new version has been started."), std::string::npos) << out;
  // Progress goes to standard error and the result to standard output, so a script can read the
  // result alone.
  EXPECT_NE(err.find("100%"), std::string::npos) << err;
  ASSERT_TRUE(installerStarted());
  EXPECT_EQ(readFile(record_), "--from-test\n" + downloaded() + "\n");

  // The served profile stays as it is; raising the local version to the same 1.2.4 is enough to
  // end the offers.
  writeLocalIni("1.2.4", url_ + "TarnholdDisk.ini", pub);
  EXPECT_EQ(box_.run({kBin + "/tarnholdctl", "update", "check"}, &out, &err), 0);
  EXPECT_EQ(out, "Tarnhold@Disk version is up to date.\n");
}

}  // namespace
