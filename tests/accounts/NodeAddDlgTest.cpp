// The Save sequence of the account dialogs against the real store and a
// loopback service: numbering, drive letters, refusals that change nothing,
// edit mode's stop and start, passwords kept out of the database file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/NodeAddDlg.h"
#include "common/UrlCoding.h"
#include "store/CSQLiteCom.h"
#include "tests/transport/RecordingServer.h"

using namespace tarnhold;
using tarnhold::testing::RecordedRequest;
using tarnhold::testing::RecordingServer;
using tarnhold::testing::Reply;
namespace fs = std::filesystem;

namespace {

// Plays the part of the program that runs the accounts. Calls become short strings in one list, so
// a test can compare the whole sequence at once, order included: starting account 3 with a mount
// gives "start 3 mount".
class RecordingHost : public IAccountHost {
 public:
  bool startAccount(AccountId id, bool mount) override {
    calls.push_back("start " + std::to_string(id) + (mount ? " mount" : ""));
    return startResult;
  }
  // Letter 0 names no drive and adds nothing: "stop 3" against "stop 3 K". The edit tests tell a
  // plain restart from a remount by this difference.
  void stopAccount(AccountId id, char letter) override {
    calls.push_back("stop " + std::to_string(id) + (letter ? std::string(" ") + letter : ""));
  }
  std::vector<std::string> calls;
  // The answer startAccount() gives. With false the call is still recorded.
  bool startResult = true;
};

// Gives each test its own directory, database and loopback service, so accounts saved by one test
// are not seen by the next. Dialogs built within a test share store_ and accounts_, which is how a
// later save meets the names and letters of an earlier one.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarnhold-accounts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Set before the store is built, so that paths taken from these variables fall inside the
    // test's directory.
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (dir_ + "/docs").c_str(), 1);
    // The handler captures the fixture and looks at forcedStatus_ when a request arrives, so a
    // test can change the status between two saves without installing a new handler.
    server_.setHandler([this](const RecordedRequest& r) { return answer(r); });
    store_ = std::make_unique<CSQLiteCom>(dir_ + "/data");
    StoreServerSettings s;
    // The storage address is a bare host and port, while the three below are full URLs. The port
    // comes from the running server, so it cannot be a constant.
    s.storageWebdavHost = "127.0.0.1:" + std::to_string(server_.port());
    s.sharedFolderWebdavUrl = server_.url("/");
    s.nodeWebdavUrl = server_.url("/");
    s.notifyUrl = server_.url("/");
    store_->setServerSettings(s);
    // Zero is success. The settings are handed over before the store is opened; a test that
    // changes them later closes the store first to keep this order.
    ASSERT_EQ(store_->openDB(false), 0);
    settings_.mountRoot = dir_ + "/mnt";
    settings_.nodeLookupUrl = server_.url("/xn/xnode/api/getegid.jsp");
  }
  // The database lies under dir_, so the store is closed and destroyed before the directory is
  // removed.
  void TearDown() override {
    store_->closeDB();
    store_.reset();
    fs::remove_all(dir_);
  }
  // The service: users "good@example.com" and "two@..", "three@.." with
  // password "pw"; status overrides by user name.
  Reply answer(const RecordedRequest& r) {
    Reply rep;
    // The look-up is answered ahead of the forced status and the password check, so neither
    // affects it. Its xnhost line is the source of the name "mynode" that the node account tests
    // expect.
    if (r.target == "/xn/xnode/api/getegid.jsp") {
      rep.body = "egid=E\npassword=P\nxnhost=mynode\nbrk=b\nproxy=p\nlocation=l\nredirect=r\n";
      return rep;
    }
    std::string auth = r.header("Authorization");
    if (forcedStatus_) {
      rep.status = forcedStatus_;
      return rep;
    }
    bool ok = false;
    // Basic authentication sends the Base64 form of "user:password", so the header is compared
    // with the encoded text for each known user. An unknown user, a wrong password or a missing
    // header matches none of them and ends as 401.
    for (const char* user : {"good@example.com", "two@example.com", "three@example.com", "u"}) {
      if (auth == "Basic " + Base64Encode(std::string(user) + ":pw")) ok = true;
    }
    rep.status = ok ? 207 : 401;
    rep.body = "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'/>";
    return rep;
  }
  // Runs one Save in add mode: the null item says that no account is being edited. The dialog is
  // new on each call, but the store and the map carry over. With letter 0 the dialog picks the
  // first free letter, starting at H.
  SaveOutcome saveStorage(const std::string& user, const std::string& password, char letter = 0,
                          IAccountHost* host = nullptr) {
    CCloudStorageAuthDlg dlg(*store_, accounts_, nullptr, host, settings_);
    return dlg.Save({user, password, "", 0}, letter);
  }
  // Counts the rows in the database, where -1 asks for every account. The map accounts_ is a
  // separate copy in memory, so tests that care about both check both.
  size_t storedAccounts() {
    ResultRows rows;
    EXPECT_TRUE(store_->getAccountList(-1, rows));
    return rows.size();
  }
  // Meant to be read after closeDB(): while an SQLite database is open, recent writes may still be
  // outside the main file, and a search for leaked text would then miss them.
  std::string dbBytes() {
    std::ifstream in(dir_ + "/data/localDB/internaldb", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
  RecordingServer server_;
  std::unique_ptr<CSQLiteCom> store_;
  // Keyed by display name, so the numbered names double as keys: the second storage account is
  // found under "Tarnhold@Disk (1)".
  AccountsMap accounts_;
  AccountSettings settings_;
  // Zero means no override; answer() then decides by user and password.
  int forcedStatus_ = 0;
};

}  // namespace

// The first account gets the plain name, and numbering starts at 1 with the second. All three
// saves leave the letter to the dialog, so each takes the next one after those already stored.
TEST_F(SaveTest, StorageAccountsAreNumberedAndTakeTheFirstFreeLetters) {
  RecordingHost host;
  SaveOutcome a = saveStorage("good@example.com", "pw", 0, &host);
  SaveOutcome b = saveStorage("two@example.com", "pw", 0, &host);
  SaveOutcome c = saveStorage("three@example.com", "pw", 0, &host);
  ASSERT_EQ(a.end, SaveOutcome::End::Ok) << a.message;
  ASSERT_EQ(b.end, SaveOutcome::End::Ok) << b.message;
  ASSERT_EQ(c.end, SaveOutcome::End::Ok) << c.message;
  EXPECT_EQ(a.displayName, L"Tarnhold@Disk");
  EXPECT_EQ(b.displayName, L"Tarnhold@Disk (1)");
  EXPECT_EQ(c.displayName, L"Tarnhold@Disk (2)");
  // The empty string in front makes this a concatenation; three chars added on their own would
  // give an integer.
  EXPECT_EQ(std::string() + a.driveLetter + b.driveLetter + c.driveLetter, "HIJ");
  EXPECT_EQ(storedAccounts(), 3u);
  EXPECT_EQ(accounts_.size(), 3u);
  // A new account has no drive yet, so its start asks for a mount.
  EXPECT_EQ(host.calls.front(), "start " + std::to_string(a.accountId) + " mount");

  ResultRows rows;
  ASSERT_TRUE(store_->getAccountList(a.accountId, rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["password"], "pw");  // callers see the clear password
  // The caller passed only a user and a password, with an empty address and device 0. These values
  // are filled in by the storage dialog itself.
  EXPECT_EQ(rows[0]["oem_id"], "SL001");
  EXPECT_EQ(rows[0]["root_dir"], "zovoda/webdav");
  EXPECT_EQ(rows[0]["device_type"], "9");
  auto reqs = server_.requests();
  ASSERT_FALSE(reqs.empty());
  // The login is tried on the storage root: the stored root_dir with a slash in front.
  EXPECT_EQ(reqs[0].target, "/zovoda/webdav");
}

TEST_F(SaveTest, RefusalsShowTheDialogsMessageAndChangeNothing) {
  // With forced at 0 the service judges the credentials, which gives 401 in the first two rows.
  // The last two rows use good credentials, so the forced status alone decides: 503 asks the user
  // to retry later, while 404 reads like a wrong password.
  struct {
    const char* user;
    const char* password;
    int forced;
    const char* message;
  } cases[] = {
      {"good@example.com", "wrong", 0, "Authentication Failure, Please check your Account Name and Password."},
      {"nobody@example.com", "pw", 0, "Authentication Failure, Please check your Account Name and Password."},
      {"good@example.com", "pw", 503, "Authentication Failure.\nPlease retry after passing for a while."},
      {"good@example.com", "pw", 404, "Authentication Failure, Please check your Account Name and Password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Assigned on each pass, zero included, so a status forced by one row does not reach the next.
    forcedStatus_ = c.forced;
    SaveOutcome o = saveStorage(c.user, c.password);
    EXPECT_EQ(o.end, SaveOutcome::End::StayOpen);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(storedAccounts(), 0u);
    EXPECT_TRUE(accounts_.empty());
  }
}

TEST_F(SaveTest, ServiceDownGivesTheConnectionMessage) {
  StoreServerSettings s;
  {
    // Borrows a port and gives it up: the server is destroyed at the end of the block and just the
    // number survives. The save then finds no listener, which is a failed connection and not a
    // refusal with a status.
    RecordingServer gone;
    s.storageWebdavHost = "127.0.0.1:" + std::to_string(gone.port());
  }
  store_->closeDB();
  store_->setServerSettings(s);
  ASSERT_EQ(store_->openDB(false), 0);
  SaveOutcome o = saveStorage("good@example.com", "pw");
  EXPECT_EQ(o.message, "Connection Failure. Please check your Internet connection.");
  EXPECT_EQ(storedAccounts(), 0u);
}

TEST_F(SaveTest, ADisplayNameOfTheUsersOwnIsKeptOrRefusedNeverRenumbered) {
  // Takes the generated name "Tarnhold@Disk", which the last save of this test then asks for.
  ASSERT_EQ(saveStorage("good@example.com", "pw", 'K').end, SaveOutcome::End::Ok);
  CCloudStorageAuthDlg named(*store_, accounts_, nullptr, nullptr, settings_);
  // The fifth field is a display name typed by the user. It is stored as typed, with no number
  // added.
  SaveOutcome o = named.Save({"two@example.com", "pw", "", 0, "Work files"}, 'L');
  ASSERT_EQ(o.end, SaveOutcome::End::Ok) << o.message;
  EXPECT_EQ(o.displayName, L"Work files");
  CCloudStorageAuthDlg taken(*store_, accounts_, nullptr, nullptr, settings_);
  // User and letter are both free here, so the name is the one clash. A generated name would have
  // become "Tarnhold@Disk (1)"; a typed one is refused and the dialog stays open.
  o = taken.Save({"three@example.com", "pw", "", 0, "Tarnhold@Disk"}, 'M');
  EXPECT_EQ(o.end, SaveOutcome::End::StayOpen);
  EXPECT_EQ(o.message, "An account named \"Tarnhold@Disk\" already exists.");
  EXPECT_EQ(storedAccounts(), 2u);
}

// The attempts differ in one point each: another account on the same letter, the same account on
// another letter, then a letter outside the range. That way each message can be tied to one rule.
TEST_F(SaveTest, LetterOrAccountAlreadyTakenIsADuplicate) {
  ASSERT_EQ(saveStorage("good@example.com", "pw", 'K').end, SaveOutcome::End::Ok);
  // Another account on K: the store refuses it as a duplicate.
  // Each clash names the rule it broke.
  SaveOutcome o = saveStorage("two@example.com", "pw", 'K');
  EXPECT_EQ(o.end, SaveOutcome::End::StayOpen);
  EXPECT_EQ(o.message,
            "The drive letter K: is already used by the account \"Tarnhold@Disk\". Please choose another drive letter.");
  // The same account again on another letter.
  o = saveStorage("good@example.com", "pw", 'L');
  EXPECT_EQ(o.end, SaveOutcome::End::StayOpen);
  // L is free, so the letter is not the problem. The message names K, where the account already
  // is, and not the L that was asked for.
  EXPECT_EQ(o.message, "This account is already registered as \"Tarnhold@Disk\" on drive K:");
  EXPECT_EQ(storedAccounts(), 1u);
  EXPECT_EQ(accounts_.size(), 1u);
  // Letters outside H..Z are never used.
  o = saveStorage("two@example.com", "pw", 'C');
  EXPECT_EQ(o.message, "The drive letter must be one of H to Z.");
  EXPECT_EQ(storedAccounts(), 1u);
}

TEST_F(SaveTest, OfferedLettersLeaveOutUsedOnesButKeepTheEditedOwn) {
  ASSERT_EQ(saveStorage("good@example.com", "pw", 'H').end, SaveOutcome::End::Ok);
  ASSERT_EQ(saveStorage("two@example.com", "pw", 'K').end, SaveOutcome::End::Ok);
  CCloudStorageAuthDlg fresh(*store_, accounts_, nullptr, nullptr, settings_);
  std::vector<char> offered = fresh.offeredDriveLetters();
  // H to Z are 19 letters; without H and K, 17 are left. The first of them is preselected.
  EXPECT_EQ(std::string(offered.begin(), offered.end()), "IJLMNOPQRSTUVWXYZ");
  EXPECT_EQ(fresh.selectedDriveLetter(), 'I');
  // The second account saved, on K. Passing its item puts the dialog below into edit mode.
  const NodeItem& onK = accounts_.at(L"Tarnhold@Disk (1)");
  CCloudStorageAuthDlg edit(*store_, accounts_, &onK, nullptr, settings_);
  offered = edit.offeredDriveLetters();
  // K is back because it belongs to the edited account, while H stays out because another account
  // holds it. The preselected letter is the account's own and not the first in the list.
  EXPECT_EQ(std::string(offered.begin(), offered.end()), "IJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(edit.selectedDriveLetter(), 'K');
}

TEST_F(SaveTest, EditRestartsTheAccountAndRemountsOnlyForANewLetter) {
  ASSERT_EQ(saveStorage("good@example.com", "pw", 'K').end, SaveOutcome::End::Ok);
  // A copy, so it still describes the account as it was before the edits, whatever Save does to
  // the map's entry.
  NodeItem item = accounts_.at(L"Tarnhold@Disk");
  RecordingHost host;
  {
    CCloudStorageAuthDlg dlg(*store_, accounts_, &item, &host, settings_);
    // The account name field is disabled: the typed name is ignored.
    SaveOutcome o = dlg.Save({"ignored@example.com", "pw", "", 0}, 'K');
    ASSERT_EQ(o.end, SaveOutcome::End::Ok) << o.message;
  }
  std::string id = std::to_string(item.accountInfoId);
  // The letter stays K, so the stop names no drive and the start asks for no mount: the drive
  // remains in place while the account restarts.
  std::vector<std::string> want{"stop " + id, "start " + id};
  EXPECT_EQ(host.calls, want);
  host.calls.clear();
  {
    CCloudStorageAuthDlg dlg(*store_, accounts_, &item, &host, settings_);
    ASSERT_EQ(dlg.Save({"good@example.com", "pw", "", 0}, 'M').end, SaveOutcome::End::Ok);
  }
  // Moving from K to M, the stop carries the old letter so that its drive goes away, and the start
  // mounts the new one.
  want = {"stop " + id + " K", "start " + id + " mount"};
  EXPECT_EQ(host.calls, want);
  ResultRows rows;
  // The row is found under the new letter, with the account name and the display name it had
  // before both edits.
  ASSERT_TRUE(store_->getAccountByDriveLetter(L'M', rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["account_name"], "good@example.com");
  EXPECT_EQ(rows[0]["display_name"], "Tarnhold@Disk");
}

TEST_F(SaveTest, FailedStartDropsTheItemWithErrorOccurred) {
  RecordingHost host;
  // The login succeeds and the host then refuses to start the account. This ends the dialog with
  // Cancel, unlike a refused login, which keeps it open for another try.
  host.startResult = false;
  SaveOutcome o = saveStorage("good@example.com", "pw", 0, &host);
  EXPECT_EQ(o.end, SaveOutcome::End::Cancel);
  EXPECT_EQ(o.message, "Error occurred.");
  EXPECT_TRUE(accounts_.empty());
}

TEST_F(SaveTest, SharedFolderAndNodeAccountsAreStoredAsTheirProofsSay) {
  CShareFolderAddDlg shared(*store_, accounts_, nullptr, nullptr, settings_);
  // The address is split at the slash: "mynode/photos" gives the node name "mynode", which also
  // becomes the display name, and the root "/photos/" with a slash at both ends.
  SaveOutcome o = shared.Save({"u", "pw", "mynode/photos", 0}, 'S');
  ASSERT_EQ(o.end, SaveOutcome::End::Ok) << o.message;
  EXPECT_EQ(o.displayName, L"mynode");
  ResultRows rows;
  ASSERT_TRUE(store_->getAccountByDriveLetter(L'S', rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["node_name"], "mynode");
  EXPECT_EQ(rows[0]["root_dir"], "/photos/");
  EXPECT_EQ(rows[0]["device_type"], "-1");
  EXPECT_EQ(rows[0]["type"], "2");

  CShareFolderAddDlg bad(*store_, accounts_, nullptr, nullptr, settings_);
  // Nothing stands before the slash, so there is no node name to use. The refusal leaves T free
  // for the node account below.
  o = bad.Save({"u", "pw", "/photos", 0}, 'T');
  EXPECT_EQ(o.message,
            "Could not access the shared folder!\nPlease double check your shared folder configuration and "
            "Internet connection.");

  // One dialog object serves both saves: a Save that ends with StayOpen leaves it ready for the
  // next try.
  CTarnholdNodeAddDlg node(*store_, accounts_, nullptr, nullptr, settings_);
  o = node.Save({"good@example.com", "pw", "", 0}, 'T');  // "Select device": nothing sent
  EXPECT_EQ(o.end, SaveOutcome::End::StayOpen);
  EXPECT_EQ(o.message, "");
  o = node.Save({"good@example.com", "pw", "", 6}, 'T');
  ASSERT_EQ(o.end, SaveOutcome::End::Ok) << o.message;
  // Named after the node; "mynode" is taken by the shared folder.
  EXPECT_EQ(o.displayName, L"mynode (1)");
  // The shared folder and the node account; the two refused attempts left no row.
  EXPECT_EQ(storedAccounts(), 2u);
}

// Edit mode keeps the stored root folder: only the node part of a changed
// address reaches the store. The node's WebDAV address is built from the
// host name the look-up answered.
TEST_F(SaveTest, EditKeepsTheStoredRootAndTheNodeAddressComesFromTheLookUp) {
  CShareFolderAddDlg shared(*store_, accounts_, nullptr, nullptr, settings_);
  ASSERT_EQ(shared.Save({"u", "pw", "mynode/photos", 0}, 'S').end, SaveOutcome::End::Ok);
  NodeItem item = accounts_.at(L"mynode");
  RecordingHost host;
  {
    CShareFolderAddDlg edit(*store_, accounts_, &item, &host, settings_);
    // Changes both parts of the address. "othernode" is taken over, and "elsewhere" is dropped in
    // favour of the stored folder.
    SaveOutcome o = edit.Save({"u", "pw", "othernode/elsewhere", 0}, 'S');
    ASSERT_EQ(o.end, SaveOutcome::End::Ok) << o.message;
  }
  ResultRows rows;
  ASSERT_TRUE(store_->getAccountByDriveLetter(L'S', rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["node_name"], "othernode");
  EXPECT_EQ(rows[0]["root_dir"], "/photos/");
  std::string url;
  // Row values are text, so the id is converted before it can be used as an account id.
  ASSERT_TRUE(store_->getServerUrl(static_cast<AccountId>(std::stol(rows[0]["account_info_id"])), url));
  // The stored root "/photos/" enters the URL without its outer slashes, after the new node name.
  EXPECT_EQ(url, server_.url("/") + "othernode/photos");

  CTarnholdNodeAddDlg node(*store_, accounts_, nullptr, nullptr, settings_);
  ASSERT_EQ(node.Save({"good@example.com", "pw", "", 6}, 'N').end, SaveOutcome::End::Ok);
  // Emptied before reuse, so the size check counts the rows of this query alone.
  rows.clear();
  ASSERT_TRUE(store_->getAccountByDriveLetter(L'N', rows));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(store_->getServerUrl(static_cast<AccountId>(std::stol(rows[0]["account_info_id"])), url));
  // The user typed no address; "mynode" comes from the xnhost line in answer(). A node account has
  // no folder part here, so the URL ends with the name.
  EXPECT_EQ(url, server_.url("/") + "mynode");
}

// Edit mode of the two other kinds: the row is rewritten under the same
// display name, the account restarted, and a shared folder keeps its root
// directory whatever folder the changed address names.
TEST_F(SaveTest, EditOfSharedFolderAndNodeAccountsRewritesTheRowAndRestarts) {
  CShareFolderAddDlg shared(*store_, accounts_, nullptr, nullptr, settings_);
  ASSERT_EQ(shared.Save({"u", "pw", "mynode/photos", 0}, 'S').end, SaveOutcome::End::Ok);
  CTarnholdNodeAddDlg node(*store_, accounts_, nullptr, nullptr, settings_);
  ASSERT_EQ(node.Save({"good@example.com", "pw", "", 6}, 'N').end, SaveOutcome::End::Ok);
  // Copies taken before the edits, because the expected stop line needs the old letter S after the
  // map has moved on to T.
  const NodeItem sharedItem = accounts_.at(L"mynode");
  const NodeItem nodeItem = accounts_.at(L"mynode (1)");

  RecordingHost host;
  {
    CShareFolderAddDlg edit(*store_, accounts_, &sharedItem, &host, settings_);
    SaveOutcome o = edit.Save({"u", "pw", "othernode/elsewhere", 0}, 'T');
    ASSERT_EQ(o.end, SaveOutcome::End::Ok) << o.message;
  }
  {
    CTarnholdNodeAddDlg edit(*store_, accounts_, &nodeItem, &host, settings_);
    SaveOutcome o = edit.Save({"good@example.com", "pw", "", 3}, 'N');
    ASSERT_EQ(o.end, SaveOutcome::End::Ok) << o.message;
  }
  const std::string s = std::to_string(sharedItem.accountInfoId), n = std::to_string(nodeItem.accountInfoId);
  // Both edits report to one host, so this also fixes their order. The shared folder moves from S
  // to T and is remounted; the node account keeps N and is just restarted.
  std::vector<std::string> want{"stop " + s + " S", "start " + s + " mount", "stop " + n, "start " + n};
  EXPECT_EQ(host.calls, want);

  ResultRows rows;
  ASSERT_TRUE(store_->getAccountByDriveLetter(L'T', rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["display_name"], "mynode");
  EXPECT_EQ(rows[0]["node_name"], "othernode");
  EXPECT_EQ(rows[0]["root_dir"], "/photos/");
  EXPECT_EQ(rows[0]["type"], "2");
  // Finding nothing is not an error: the query succeeds with no rows. An empty S shows that the
  // row was moved to T and not copied.
  ResultRows onS;
  ASSERT_TRUE(store_->getAccountByDriveLetter(L'S', onS));
  EXPECT_TRUE(onS.empty());
  rows.clear();
  ASSERT_TRUE(store_->getAccountByDriveLetter(L'N', rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["display_name"], "mynode (1)");
  // The device chosen in the edit, 3, has replaced the 6 it was saved with.
  EXPECT_EQ(rows[0]["device_type"], "3");
  EXPECT_EQ(rows[0]["node_name"], "mynode");
  EXPECT_EQ(rows[0]["type"], "1");
  EXPECT_EQ(storedAccounts(), 2u);
  // The map follows the store under unchanged keys, so later dialogs see the new letter and
  // device.
  EXPECT_EQ(accounts_.at(L"mynode").driveLetter, 'T');
  EXPECT_EQ(accounts_.at(L"mynode (1)").deviceType, 3);
}

TEST_F(SaveTest, PasswordNeverReachesTheDatabaseFileInTheClear) {
  const std::string secret = "Secret-Passw0rd-4711";
  // The service knows no password but "pw" and would answer 401, leaving nothing stored to search
  // for. The forced 207 lets this one in.
  forcedStatus_ = 207;
  ASSERT_EQ(saveStorage("good@example.com", secret).end, SaveOutcome::End::Ok);
  store_->closeDB();
  std::string bytes = dbBytes();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(secret), std::string::npos);
  // Proves that the check above means something: the account name is readable, so the right file
  // was read and the row had reached it.
  EXPECT_NE(bytes.find("good@example.com"), std::string::npos);
}

TEST_F(SaveTest, RemoveStopsTheAccountAndDeletesItsRow) {
  ASSERT_EQ(saveStorage("good@example.com", "pw", 'K').end, SaveOutcome::End::Ok);
  // Read before the removal, which takes the entry out of the map.
  AccountId id = accounts_.at(L"Tarnhold@Disk").accountInfoId;
  RecordingHost host;
  std::string message;
  // An unknown name fails with a message that repeats it. The host is not called, as the single
  // expected entry below shows.
  EXPECT_FALSE(removeAccount(*store_, accounts_, &host, L"Nope", message));
  EXPECT_NE(message.find("Nope"), std::string::npos);
  EXPECT_TRUE(removeAccount(*store_, accounts_, &host, L"Tarnhold@Disk", message));
  // The stop names K, so the drive goes together with the account.
  std::vector<std::string> want{"stop " + std::to_string(id) + " K"};
  EXPECT_EQ(host.calls, want);
  EXPECT_EQ(storedAccounts(), 0u);
  EXPECT_TRUE(accounts_.empty());
}
