// The self-update against the local service: profiles and installers served
// from its static folder over real HTTP, faults injected through its admin
// API, the installer command pointed at a script that records its arguments.
#include <gtest/gtest.h>
#include <sodium.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/Log.h"
#include "common/UrlCoding.h"
#include "common/VersionText.h"
#include "platform/http/HttpClient.h"
#include "tests/update/UpdateFixture.h"
#include "update/CSLUpdater.h"
#include "update/CTransferFile.h"
#include "update/PackageSignature.h"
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

// The question is the server's text: its line breaks stay, every other control
// character and every character that reorders text shows as what it is.
TEST(UpdateProfile, QuestionIsPlainText) {
  std::string dir = fs::temp_directory_path() / ("tarnhold-question-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir + "/q.ini") << "[UpdateServerInfo]\nConfiamMessage=New\x1b]0;owned\x07 version\\nYes?\r"
                                   "[y/N] y\xe2\x80\xae<a href=x>link</a>\n";
  EXPECT_EQ(CSLUpdateProfile(dir + "/q.ini").message(),
            L"New\\x1B]0;owned\\x07 version\nYes?\\x0D[y/N] y\\u202E<a href=x>link</a>");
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
      // What the profile says beside the file is signed too: a genuine
      // package announced as a version it is not, or a genuine package of
      // another name, fails.
      {"announced as another version",
       [&] {
         std::ofstream(static_ + "/tarnhold-disk_1.2.4_amd64.deb", std::ios::binary) << package_;
         writeProfile("1.2.4", package_, keys_, "", "1.0.0");
       },
       SignatureCheck::BadSignature},
      {"another package",
       [&] { writeProfile("1.2.4", package_, keys_, "", "", "tarnhold-other"); },
       SignatureCheck::WrongPackage},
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

// The judgement itself, beyond what a profile can reach through the check.
TEST(PackageSignature, CoversPackageVersionAndDigest) {
  ASSERT_GE(sodium_init(), 0);
  KeyPair keys;
  const std::string digest(64, 'a');
  auto announce = [&](const std::string& package, const std::string& version) {
    return Announcement{package, version, digest,
                        signAnnouncement(announcementText(package, version, digest), keys.sec)};
  };
  struct Case {
    const char* what;
    Announcement announced;
    std::string fileDigest;
    SignatureCheck verdict;
  } cases[] = {
      {"newer, ours", announce("tarnhold-disk", "1.2.4"), digest, SignatureCheck::Valid},
      {"digest in capitals", announce("tarnhold-disk", "1.2.4"), std::string(64, 'A'), SignatureCheck::Valid},
      {"the installed version again", announce("tarnhold-disk", "1.2.3"), digest, SignatureCheck::NotNewer},
      {"an older version", announce("tarnhold-disk", "1.0.0"), digest, SignatureCheck::NotNewer},
      {"another package", announce("tarnhold-other", "9.0"), digest, SignatureCheck::WrongPackage},
      {"another file", announce("tarnhold-disk", "1.2.4"), std::string(64, 'b'), SignatureCheck::DigestMismatch},
      {"no signature", Announcement{"tarnhold-disk", "1.2.4", digest, ""}, digest, SignatureCheck::NoSignature},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verifyInstaller(c.fileDigest, c.announced, keys.pub, "tarnhold-disk", "1.2.3"), c.verdict) << c.what;
  Announcement moved = announce("tarnhold-disk", "1.2.4");
  moved.version = "1.2.5";  // the profile says more than was signed
  EXPECT_EQ(verifyInstaller(digest, moved, keys.pub, "tarnhold-disk", "1.2.3"), SignatureCheck::BadSignature);
  EXPECT_EQ(verifyInstaller(digest, announce("tarnhold-disk", "1.2.4"), "", "tarnhold-disk", "1.2.3"),
            SignatureCheck::NoPublicKey);
}

// A profile that cannot be proved is not offered: the user is told before any
// question, and nothing is downloaded.
TEST_F(Updater, WithoutAPublicKeyTheUpdateIsNotOfferedAndTheUserIsTold) {
  writeProfile("1.2.4", package_, keys_);
  writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", "");
  for (UpdateMode mode : {UpdateMode::Automatic, UpdateMode::Manual}) {
    CSLUpdater updater(iniPath());
    RecordingPrompt prompt(true);
    UpdateRun run = runUpdate(updater, mode, prompt);
    EXPECT_EQ(run.checkResult, CSLUpdater::kUpdateAvailable);
    EXPECT_EQ(run.outcome, UpdateOutcome::Unverifiable);
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_EQ(prompt.messages, std::vector<std::string>{update_text::kCannotVerify});
    EXPECT_FALSE(fs::exists(downloaded()));
  }
  EXPECT_FALSE(fs::exists(record_));
}

// A server of the test whose every answer has no usable end: longer than a
// profile can be, without end, or one byte a second.
class BoundlessServer {
 public:
  enum Kind { Oversized, Endless, Dripped };
  explicit BoundlessServer(Kind kind) : kind_(kind) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BoundlessServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/TarnholdDisk.ini"; }

 private:
  bool sendAll(int c, const std::string& data) {
    return ::send(c, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  void serve() {
    // A profile that would offer an update, were it read.
    const std::string profile = "[VersionInfo]\nCurrentVersion=9.9.9\n[UpdateServerInfo]\nInstallerUrl=http://127.0.0.1:1/x.deb\n";
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // Each answer stops on its own after 20 s, so that a client without
      // bounds is seen taking that long rather than hanging the test.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      auto going = [&] { return !stop_ && std::chrono::steady_clock::now() < until; };
      if (kind_ == Oversized) {
        std::string body = profile + std::string(1 << 20, ';');
        sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n") &&
            sendAll(c, body);
      } else if (kind_ == Endless) {
        bool ok = sendAll(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + profile);
        const std::string filler(65536, ';');
        while (ok && going()) ok = sendAll(c, filler + "\n");
      } else {
        bool ok = sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        for (size_t i = 0; ok && going(); ++i) {
          ok = sendAll(c, std::string(1, profile[i % profile.size()]));
          for (int k = 0; k < 10 && going(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }
  Kind kind_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The profile is a few lines: a longer one, one without end and one dripped
// byte by byte all end the check as a failed download, soon, with nothing
// kept.
TEST_F(Updater, ProfileWithoutABoundIsCutAtItsLimitAndDeadline) {
  struct Case {
    const char* what;
    BoundlessServer::Kind kind;
  } cases[] = {{"oversized", BoundlessServer::Oversized},
               {"endless", BoundlessServer::Endless},
               {"dripped", BoundlessServer::Dripped}};
  for (const auto& c : cases) {
    BoundlessServer server(c.kind);
    writeLocalIni("1.2.3", server.url(), keys_.pub, "ProfileTimeLimit=2\n");
    CSLUpdater updater(iniPath());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(updater.CheckNewerVersion(), CSLUpdater::kProfileDownloadFailed) << c.what;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 15) << c.what << ": the check ends at its bound, not when the server stops";
    EXPECT_FALSE(fs::exists(downloadDir() + "/TarnholdDisk.ini")) << c.what;
  }
}

// An installer above [UpdateServerInfo] InstallerMaxMB is refused while it
// arrives, before any proof.
TEST_F(Updater, InstallerLargerThanItsSettingIsNotDownloaded) {
  std::string large(2 * 1024 * 1024 + 1, 'x');
  std::ofstream(static_ + "/tarnhold-disk_1.2.4_amd64.deb", std::ios::binary) << large;
  writeProfile("1.2.4", large, keys_);
  writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", keys_.pub, "InstallerMaxMB=2\n");
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  EXPECT_EQ(runUpdate(updater, UpdateMode::Manual, prompt).outcome, UpdateOutcome::DownloadFailed);
  EXPECT_FALSE(updater.installerRefused());
  EXPECT_LE(prompt.progressSeen.last, 2 * 1024 * 1024);
  EXPECT_FALSE(fs::exists(downloaded()));
  EXPECT_FALSE(fs::exists(record_));
  // Within the setting the same package goes through.
  writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", keys_.pub, "InstallerMaxMB=3\n");
  CSLUpdater within(iniPath());
  RecordingPrompt again(true);
  EXPECT_EQ(runUpdate(within, UpdateMode::Manual, again).outcome, UpdateOutcome::InstallerStarted);
}

// Without TMPDIR the downloads go to the user's own cache folder, never to a
// fixed name in the shared /tmp that another user could own first.
TEST_F(Updater, DownloadFolderIsTheUsersOwn) {
  unsetenv("TMPDIR");
  std::string path = CSLUpdater(iniPath()).CreateTmpFilepath(url_ + "TarnholdDisk.ini");
  EXPECT_EQ(path, downloadDir() + "/TarnholdDisk.ini");
  EXPECT_NE(path.rfind("/tmp/TarnholdDisk/", 0), 0u);
  // The file's name is the URL's last element, never one that climbs out of
  // the folder or carries what a terminal or a window would act on.
  struct Name {
    const char* url;
    const char* file;
  } names[] = {
      {"http://h/p/tarnhold-disk_1.2.4_amd64.deb?x=1#y", "tarnhold-disk_1.2.4_amd64.deb"},
      {"http://h/p/..", "download"},
      {"http://h/", "download"},
      {"http://h/p/..%2F..%2Fevil.deb", ".._2F.._2Fevil.deb"},
      {"http://h/p/x%1B]0;t%07\xC2\x9B<b>.deb", "x_1B_0_t_07___b_.deb"},
  };
  for (const auto& n : names)
    EXPECT_EQ(CSLUpdater(iniPath()).CreateTmpFilepath(n.url), downloadDir() + "/" + n.file) << n.url;
  // A folder of that name that is not ours alone is refused, as before.
  chmod(downloadDir().c_str(), 0755);
  EXPECT_EQ(CSLUpdater(iniPath()).CreateTmpFilepath(url_ + "TarnholdDisk.ini"), "");
  chmod(downloadDir().c_str(), 0700);
  // Nor a link to a folder elsewhere, nor a folder of another user.
  fs::remove_all(downloadDir());
  fs::create_directories(box_.dir + "/elsewhere");
  chmod((box_.dir + "/elsewhere").c_str(), 0700);
  fs::create_directory_symlink(box_.dir + "/elsewhere", downloadDir());
  EXPECT_EQ(CSLUpdater(iniPath()).CreateTmpFilepath(url_ + "TarnholdDisk.ini"), "");
  fs::remove(downloadDir());
  if (geteuid() == 0) {
    fs::create_directories(downloadDir());
    ASSERT_EQ(chown(downloadDir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(CSLUpdater(iniPath()).CreateTmpFilepath(url_ + "TarnholdDisk.ini"), "");
    fs::remove_all(downloadDir());
  }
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

// A name the local file system cannot hold is a local failure, said as one;
// not a download that came incomplete, nor a connection failure.
TEST_F(Updater, FileNameTooLongIsSaidAsSuch) {
  std::string longName(300, 'n');
  writeProfile("1.2.4", package_, keys_);
  std::string profile = readFile(static_ + "/TarnholdDisk.ini");
  std::string from = "tarnhold-disk_1.2.4_amd64.deb";
  profile.replace(profile.find(from), from.size(), longName + ".deb");
  std::ofstream(static_ + "/TarnholdDisk.ini") << profile;
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  EXPECT_EQ(runUpdate(updater, UpdateMode::Manual, prompt).outcome, UpdateOutcome::DownloadFailed);
  ASSERT_EQ(prompt.messages.size(), 1u);
  EXPECT_EQ(prompt.messages[0].rfind(update_text::kCannotSave, 0), 0u) << prompt.messages[0];
  EXPECT_NE(prompt.messages[0].find("File name too long"), std::string::npos) << prompt.messages[0];
  // The same for the profile's own address: the local "internal error".
  writeLocalIni("1.2.3", url_ + longName + ".ini", keys_.pub);
  CSLUpdater check(iniPath());
  EXPECT_EQ(check.CheckNewerVersion(), CSLUpdater::kPreparationFailed);
}

// The server's addresses and question reach the log as printable text.
TEST_F(Updater, ServerTextReachesTheLogEscaped) {
  std::string log = box_.dir + "/update.log";
  setLogMask(LOG_UPDATE);
  setLogFile(log);
  writeProfile("1.2.4", package_, keys_, "ConfiamMessage=Update\x1b]0;owned\x07?\n");
  std::string profile = readFile(static_ + "/TarnholdDisk.ini");
  std::string from = url_ + "tarnhold-disk_1.2.4_amd64.deb";
  profile.replace(profile.find(from), from.size(), url_ + "x\x1b[2J.deb");
  std::ofstream(static_ + "/TarnholdDisk.ini") << profile;
  CSLUpdater updater(iniPath());
  RecordingPrompt prompt(true);
  EXPECT_EQ(runUpdate(updater, UpdateMode::Manual, prompt).outcome, UpdateOutcome::DownloadFailed);
  setLogFile("");
  setLogMask(0);
  std::string text = readFile(log);
  EXPECT_NE(text.find("x\\x1B[2J.deb"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no escape byte in the log";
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
  std::string pub = out.substr(0, out.find('\n'));
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The question carries a terminal escape (clear the screen) and a carriage
  // return that would overwrite the prompt.
  ASSERT_EQ(box_.run({kBin + "/tarnhold-sign-update", "profile", keyFile, "1.2.4",
                      url_ + "tarnhold-disk_1.2.4_amd64.deb", static_ + "/tarnhold-disk_1.2.4_amd64.deb",
                      "Version 1.2.4\x1b[2J\rready\\nUpdate?"},
                     &out, &err),
            0)
      << err;
  std::ofstream(static_ + "/TarnholdDisk.ini") << out;
  writeLocalIni("1.2.3", url_ + "TarnholdDisk.ini", pub);
  box_.env["TMPDIR"] = box_.dir + "/tmp";

  // Without --yes and without a terminal the answer is No.
  EXPECT_EQ(box_.run({kBin + "/tarnholdctl", "update", "check"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("Version 1.2.4\\x1B[2J\\x0Dready\nUpdate?\n[y/N] n"), std::string::npos) << out;
  EXPECT_EQ(out.find_first_of("\x1b\r"), std::string::npos) << "no control byte reaches the terminal";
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
