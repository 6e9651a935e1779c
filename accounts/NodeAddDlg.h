#pragma once
// The account dialog family without its window: the choice of a drive
// letter, the validation of each kind and the whole Save sequence (account
// map, store, start of the account and its drive). The dialogs of the
// desktop front and tarnholdctl both drive these classes.
//
//   CNodeAddDlg            base: letters, Save, the display-name numbering
//   CCloudStorageAuthDlg   storage account (kind 3), PROPFIND proof
//   CTarnholdNodeAddDlg    node (kind 1), node look-up
//   CShareFolderAddDlg     shared folder (kind 2), PROPFIND of the folder
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/AccountCheck.h"
#include "accounts/NodeItem.h"
#include "common/IniFile.h"

namespace tarnhold {

class CSQLiteCom;

// The running application, which starts and stops accounts; null when the
// accounts are set up without it (tarnholdctl with no application running).
class IAccountHost {
 public:
  virtual ~IAccountHost() = default;
  virtual bool startAccount(AccountId accountId, bool mount) = 0;
  virtual void stopAccount(AccountId accountId, char driveLetter) = 0;
  // Why the letter's drive could not be mounted; empty when nothing failed.
  virtual std::string mountProblem(char driveLetter) {
    (void)driveLetter;
    return "";
  }
};

// Deployment settings the dialogs use.
struct AccountSettings {
  std::string nodeLookupUrl = "https://www.tarnhold.example/xn/xnode/api/getegid.jsp";
  std::string mountRoot;  // "~" expanded
  static AccountSettings fromIni(const IniFile& ini);
};

// What the user typed.
struct AccountFields {
  std::string accountName;  // field 1013
  std::string password;     // field 1014
  std::string address;      // field 1019, shared folder: "node/folder"
  int deviceIndex = 0;      // combo 1012, node: 1..8
  // A display name of the user's choice (command line); empty: the node
  // name, numbered " (1)", " (2)"... while it is taken.
  std::string displayName = {};
};

struct SaveOutcome {
  enum class End { Ok, StayOpen, Cancel };
  End end = End::StayOpen;
  std::string message;  // the message box shown, empty when none
  std::string detail;   // what answered what, for the command line (CheckResult::detail)
  // An account the store refused as a duplicate: which rule it broke and
  // the registered account it clashes with. The message above says it in
  // English for the command line; a window composes it from its tables.
  enum class Clash { None, Title, DriveLetter, SameAccount, NodeAndShared };
  Clash clash = Clash::None;
  std::string clashName;  // the registered account's display name (UTF-8)
  char clashDrive = 0;
  AccountId accountId = 0;
  std::wstring displayName;
  char driveLetter = 0;
};

// Letters H..Z that are mounted under the mount root right now (bit letter - 'A').
std::uint32_t mountedDriveLetters(const std::string& mountRoot);

class CNodeAddDlg {
 public:
  CNodeAddDlg(CSQLiteCom& store, AccountsMap& accounts, const NodeItem* edited, IAccountHost* host,
              AccountSettings settings);
  virtual ~CNodeAddDlg() = default;

  virtual int GetKind() const { return kKindNone; }
  virtual std::string GetNodeName() const { return ""; }
  virtual std::string GetRootDir() const { return "dummyRootDir"; }
  virtual int GetDeviceType() const { return fields_.deviceIndex; }
  virtual std::string GetOemId() const { return "dummyOemId"; }
  virtual CheckResult Validate() { return {}; }

  bool isEditMode() const { return edited_.has_value(); }
  // The account as it was when the dialog opened (edit mode).
  const std::optional<NodeItem>& editedItem() const { return edited_; }
  // The letters offered, H to Z, and the one selected at opening: the
  // current letter when offered, else the first.
  std::vector<char> offeredDriveLetters();
  char selectedDriveLetter();

  // Save with the fields and the chosen letter (0: the selected one).
  SaveOutcome Save(const AccountFields& fields, char driveLetter = 0);

  // Save in three steps, so that a window runs the network proof off its
  // user-interface thread: prepareSave (checks the letter; an outcome when
  // the Save ends there), then Validate on any thread, then commitSave with
  // the letter prepareSave settled on (main thread: the account map, the
  // store, the start of the account).
  std::optional<SaveOutcome> prepareSave(const AccountFields& fields, char& driveLetter);
  SaveOutcome commitSave(char driveLetter);

 protected:
  // Bits of the letters in use: the store's and the mounted ones; every
  // letter when the store cannot tell.
  std::uint32_t lettersInUse(std::uint32_t* storeLetters = nullptr);
  // The store refused the account as a duplicate: which of its rules was
  // broken, in words that tell the user what to change.
  void describeClash(const NodeItem& refused, SaveOutcome& out) const;

  CSQLiteCom& store_;
  AccountsMap& accounts_;
  std::optional<NodeItem> edited_;
  IAccountHost* host_;
  AccountSettings settings_;
  AccountFields fields_;
};

class CCloudStorageAuthDlg : public CNodeAddDlg {
 public:
  using CNodeAddDlg::CNodeAddDlg;
  int GetKind() const override { return kKindStorage; }
  std::string GetNodeName() const override { return "Tarnhold@Disk"; }
  std::string GetRootDir() const override { return "zovoda/webdav"; }
  int GetDeviceType() const override { return 9; }
  std::string GetOemId() const override { return kAuthOemId; }
  CheckResult Validate() override;
};

class CTarnholdNodeAddDlg : public CNodeAddDlg {
 public:
  using CNodeAddDlg::CNodeAddDlg;
  int GetKind() const override { return kKindNode; }
  std::string GetNodeName() const override { return nodeName_; }
  CheckResult Validate() override;

 private:
  std::string nodeName_;
};

class CShareFolderAddDlg : public CNodeAddDlg {
 public:
  using CNodeAddDlg::CNodeAddDlg;
  int GetKind() const override { return kKindSharedFolder; }
  std::string GetNodeName() const override { return nodeName_; }
  std::string GetRootDir() const override { return folderPath_; }
  // The device combo is hidden and empty.
  int GetDeviceType() const override { return -1; }
  CheckResult Validate() override;

 private:
  std::string nodeName_;
  std::string folderPath_;
};

// The dialog of a kind (1, 2, 3), or null.
std::unique_ptr<CNodeAddDlg> makeAccountDialog(int kind, CSQLiteCom& store, AccountsMap& accounts,
                                               const NodeItem* edited, IAccountHost* host,
                                               const AccountSettings& settings);

// A file not yet on the service, moved into the error files folder before
// its account went.
struct MovedFile {
  std::string drivePath;  // "K:\\docs\\a.txt"
  std::string movedTo;
  std::string source;  // the cache file it was
};

// Removes an account: stops it (and unmounts its drive) through the host,
// deletes its row, drops its item. While the account has work not yet on
// the service it is refused, unless force is given; then the files whose
// content the service does not have are first moved into the error files
// folder (listed in moved), and a file that cannot be moved keeps the
// account. False (with the message) when there is no such account, on a
// refusal, or when the store fails.
bool removeAccount(CSQLiteCom& store, AccountsMap& accounts, IAccountHost* host, const std::wstring& displayName,
                   std::string& message, bool force = false, std::vector<MovedFile>* moved = nullptr);

// The accounts map as the store holds it now.
bool loadAccountsMap(CSQLiteCom& store, AccountsMap& accounts);

}  // namespace tarnhold
