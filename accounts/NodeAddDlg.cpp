#include "accounts/NodeAddDlg.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {

constexpr std::uint32_t kAllLetters = 0x03FFFFFFu;  // A..Z

// A is bit 0, H bit 7 and Z bit 25. The letter must be an upper-case A to Z; callers test that
// first.
std::uint32_t bit(char letter) { return 1u << (letter - 'A'); }

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a blank).
std::string unescapeMountPath(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape is a backslash and three octal digits, the first at most 3 so that the value fits
    // a byte. The size test keeps the reads inside the string, and any other backslash is copied
    // as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The size test keeps a lone "/" from becoming empty.
std::string stripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

// The struct's own look-up address serves as the fallback for a missing key. The home directory is
// expanded for the default mount root and a configured one alike.
AccountSettings AccountSettings::fromIni(const IniFile& ini) {
  AccountSettings s;
  s.nodeLookupUrl = ini.getString("ServiceInfo", "NodeLookupUrl", s.nodeLookupUrl);
  s.mountRoot = paths::expandHome(ini.getString("DriveInfo", "MountRoot", "~/TarnholdDisk"));
  return s;
}

// Asks the kernel, not the store, which letters are mounted right under mountRoot. If the list
// cannot be opened, the loop does not run and the result is 0.
std::uint32_t mountedDriveLetters(const std::string& mountRoot) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, root = stripTrailingSlash(mountRoot);
  std::uint32_t bits = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, fsRoot, mountPoint;
    if (!(fields >> id >> parent >> dev >> fsRoot >> mountPoint)) continue;
    // Undone only after the line is split: a blank inside a path is escaped, and decoding it
    // earlier would break the path into two fields.
    mountPoint = unescapeMountPath(mountPoint);
    // Exactly "/" and one character may follow the root. With root "/mnt/t", "/mnt/t/K" fits,
    // while "/mnt/t/K/sub" is too long.
    if (mountPoint.size() != root.size() + 2 || mountPoint.compare(0, root.size(), root) != 0 ||
        mountPoint[root.size()] != '/') {
      continue;
    }
    char l = mountPoint.back();
    if (l >= 'A' && l <= 'Z') bits |= bit(l);
  }
  return bits;
}

// ---- CNodeAddDlg ----

CNodeAddDlg::CNodeAddDlg(CSQLiteCom& store, AccountsMap& accounts, const NodeItem* edited, IAccountHost* host,
                         AccountSettings settings)
    : store_(store), accounts_(accounts), host_(host), settings_(std::move(settings)) {
  // A copy, so the edited item stays usable after commitSave has erased its entry from the map.
  if (edited) edited_ = *edited;
}

// Joins the letters recorded in the store with those mounted now. storeLetters receives the
// store's part alone, which prepareSave needs to tell the two apart.
std::uint32_t CNodeAddDlg::lettersInUse(std::uint32_t* storeLetters) {
  std::int64_t used = store_.getUsedDriveLetters();
  // A failed read counts every letter as taken, so none is offered on a guess.
  std::uint32_t fromStore = used < 0 ? kAllLetters : static_cast<std::uint32_t>(used);
  if (storeLetters) *storeLetters = fromStore;
  std::uint32_t inUse = fromStore | mountedDriveLetters(settings_.mountRoot);
  // A drive of our own that is mounted stays the account's own letter.
  if (edited_ && edited_->driveLetter >= 'A' && edited_->driveLetter <= 'Z') inUse &= ~bit(edited_->driveLetter);
  return inUse;
}

std::vector<char> CNodeAddDlg::offeredDriveLetters() {
  std::uint32_t inUse = lettersInUse();
  std::vector<char> letters;
  for (char l = 'H'; l <= 'Z'; ++l) {
    if (!(inUse & bit(l))) letters.push_back(l);
  }
  return letters;
}

char CNodeAddDlg::selectedDriveLetter() {
  std::vector<char> letters = offeredDriveLetters();
  if (letters.empty()) return 0;
  char current = edited_ ? edited_->driveLetter : 0;
  for (char l : letters) {
    if (l == current) return l;
  }
  return letters.front();
}

// The letter is a local copy that prepareSave may change by reference, so commitSave gets the
// chosen, upper-case letter.
SaveOutcome CNodeAddDlg::Save(const AccountFields& fields, char driveLetter) {
  if (std::optional<SaveOutcome> early = prepareSave(fields, driveLetter)) return *early;
  // 2. Validate.
  CheckResult check = Validate();
  if (!check.passed) {
    // Nothing has been recorded at this point, so a failed check leaves the store and the map as
    // they were.
    SaveOutcome out;
    out.message = check.message;
    out.detail = check.detail;
    return out;
  }
  return commitSave(driveLetter);
}

// Returns nullopt when saving may go on, or the finished outcome that ends it. Neither store nor
// map is changed.
std::optional<SaveOutcome> CNodeAddDlg::prepareSave(const AccountFields& fields, char& driveLetter) {
  SaveOutcome out;
  fields_ = fields;
  // In edit mode the account name field is disabled: its text is the
  // account's own name.
  if (edited_ && GetKind() == kKindStorage) fields_.accountName = toUtf8(edited_->accountName);

  // 1. The drive letter. The dialog offers only free letters; a letter
  // given from a command line is checked the same way, except that one used
  // by another account goes on to the store, which refuses it as a
  // duplicate and so gives the dialog's own message.
  if (driveLetter == 0) driveLetter = selectedDriveLetter();
  // Done before the range test, so that "k" is accepted as K.
  if (driveLetter >= 'a' && driveLetter <= 'z') driveLetter = static_cast<char>(driveLetter - 'a' + 'A');
  // Still 0 means that selectedDriveLetter found nothing to offer.
  if (driveLetter == 0) {
    out.message = "No drive letter from H to Z is free.";
    return out;
  }
  if (driveLetter < 'H' || driveLetter > 'Z') {
    out.message = "The drive letter must be one of H to Z.";
    return out;
  }
  std::uint32_t storeLetters = 0;
  std::uint32_t inUse = lettersInUse(&storeLetters);
  bool ownLetter = edited_ && edited_->driveLetter == driveLetter;
  // Refuses a letter that is mounted but not recorded in the store: if something else is mounted
  // on K, inUse has its bit and storeLetters does not.
  if (!ownLetter && (inUse & bit(driveLetter)) && !(storeLetters & bit(driveLetter))) {
    out.message = std::string("The drive letter ") + driveLetter + ": is already in use.";
    return out;
  }

  return std::nullopt;
}

SaveOutcome CNodeAddDlg::commitSave(char driveLetter) {
  SaveOutcome out;
  // 3-5. Record the account.
  int result = -1;
  bool mount = true;
  NodeItem item;
  item.type = GetKind();
  item.nodeName = fromUtf8(GetNodeName());
  item.accountName = fromUtf8(fields_.accountName);
  item.password = fields_.password;
  item.deviceType = GetDeviceType();
  item.driveLetter = driveLetter;
  if (edited_) {
    const NodeItem old = *edited_;
    for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
      if (it->second.accountInfoId == old.accountInfoId) {
        accounts_.erase(it);
        break;
      }
    }
    item.displayName = old.displayName;
    item.type = old.type;
    item.rootDir = old.rootDir;
    item.accountInfoId = old.accountInfoId;
    accounts_[item.displayName] = item;
    if (old.driveLetter == driveLetter) {
      if (host_) host_->stopAccount(old.accountInfoId, 0);
      mount = false;
    } else {
      if (host_) host_->stopAccount(old.accountInfoId, old.driveLetter);
      mount = true;
    }
    result = store_.updateAccount(old.accountInfoId, fields_.accountName, fields_.password, GetOemId(),
                                  GetNodeName(), toUtf8(old.rootDir), old.displayName, item.deviceType,
                                  static_cast<wchar_t>(driveLetter));
  } else {
    item.rootDir = fromUtf8(GetRootDir());
    std::wstring candidate = fromUtf8(fields_.displayName);
    if (candidate.empty()) {
      candidate = item.nodeName;
      for (int n = 1; accounts_.count(candidate); ++n) {
        candidate = item.nodeName + L" (" + std::to_wstring(n) + L")";
      }
    } else if (accounts_.count(candidate)) {
      // A name of the user's own that is taken is refused, not renumbered.
      out.message = "An account named \"" + fields_.displayName + "\" already exists.";
      return out;
    }
    item.displayName = candidate;
    accounts_[candidate] = item;
    AccountId id = 0;
    result = store_.addAccount(fields_.accountName, fields_.password, GetKind(), GetOemId(), GetNodeName(),
                               GetRootDir(), candidate, item.deviceType, static_cast<wchar_t>(driveLetter), id);
    if (result == 0) {
      accounts_[candidate].accountInfoId = id;
      item.accountInfoId = id;
    }
  }

  // 6. Act on the store's result.
  out.displayName = item.displayName;
  out.driveLetter = driveLetter;
  out.accountId = item.accountInfoId;
  if (result == 0) {
    if (!host_ || host_->startAccount(item.accountInfoId, mount)) {
      out.end = SaveOutcome::End::Ok;
      writeLog(LOG_APP, "CNodeAddDlg::OnOK", "account %d saved on %c.", item.accountInfoId, driveLetter);
      return out;
    }
    accounts_.erase(item.displayName);
    out.message = AccountText::kErrorOccurred;
    out.end = SaveOutcome::End::Cancel;
    return out;
  }
  accounts_.erase(item.displayName);
  if (result == 1) {
    describeClash(item, out);
    out.end = SaveOutcome::End::StayOpen;
  } else {
    out.message = AccountText::kErrorOccurred;
    out.end = SaveOutcome::End::Cancel;
  }
  return out;
}

// ---- the three kinds ----

CheckResult CCloudStorageAuthDlg::Validate() {
  std::string url;
  // The address comes from the store. Without one no request is made, and the user sees the
  // connection message.
  if (!store_.getStorageWebdavUrl(url) || url.empty()) {
    CheckResult r;
    r.status = -1;
    r.message = AccountText::kConnectionFailure;
    return r;
  }
  return checkStorageAccount(url, fields_.accountName, fields_.password);
}

CheckResult CTarnholdNodeAddDlg::Validate() {
  // nodeName_ is changed only when the look-up passes.
  return checkNode(settings_.nodeLookupUrl, fields_.accountName, fields_.password, fields_.deviceIndex, nodeName_);
}

CheckResult CShareFolderAddDlg::Validate() {
  ResultRows rows;
  std::string base;
  if (store_.execQuery("SELECT webdav_url FROM server_info_master WHERE type = ?;", {kKindSharedFolder}, &rows) ==
          0 &&
      !rows.empty()) {
    base = rows.front()["webdav_url"];
  }
  // The default result counts as failed with status 0 and no text, like a failed request of this
  // kind.
  if (base.empty()) return {};
  return checkSharedFolder(base, fields_.address, fields_.accountName, fields_.password, nodeName_, folderPath_);
}

void CNodeAddDlg::describeClash(const NodeItem& refused, SaveOutcome& out) const {
  // The store's unique rules: the display name, the drive letter, and the
  // account name with the OEM id and the node name (the OEM id follows the
  // kind: storage accounts have their own, nodes and shared folders share
  // one, so a node and a shared folder of it clash for the same user).
  auto oemOf = [](int type) { return type == kKindStorage ? 1 : 0; };
  out.clash = SaveOutcome::Clash::Title;
  out.message = AccountText::kTitleExists;
  for (const auto& [name, other] : accounts_) {
    if (other.accountInfoId == refused.accountInfoId && refused.accountInfoId != 0) continue;
    std::string shown = toUtf8(other.displayName);
    std::string drive = std::string(1, other.driveLetter) + ":";
    out.clashName = shown;
    out.clashDrive = other.driveLetter;
    if (other.driveLetter == refused.driveLetter) {
      out.clash = SaveOutcome::Clash::DriveLetter;
      out.message = "The drive letter " + drive + " is already used by the account \"" + shown +
                    "\". Please choose another drive letter.";
      return;
    }
    if (other.accountName == refused.accountName && other.nodeName == refused.nodeName &&
        oemOf(other.type) == oemOf(refused.type)) {
      if (other.type == refused.type && other.rootDir == refused.rootDir) {
        out.clash = SaveOutcome::Clash::SameAccount;
        out.message = "This account is already registered as \"" + shown + "\" on drive " + drive;
        return;
      }
      out.clash = SaveOutcome::Clash::NodeAndShared;
      out.message = "The account \"" + shown + "\" on drive " + drive + " already uses the user " +
                    toUtf8(refused.accountName) + " on " + toUtf8(refused.nodeName) +
                    "; a node and a shared folder on it cannot both be registered for the same user.";
      return;
    }
  }
  out.clashName.clear();
  out.clashDrive = 0;
}

// A null edited item means a new account. An unknown kind gives null, so callers must test the
// kind or the result.
std::unique_ptr<CNodeAddDlg> makeAccountDialog(int kind, CSQLiteCom& store, AccountsMap& accounts,
                                               const NodeItem* edited, IAccountHost* host,
                                               const AccountSettings& settings) {
  switch (kind) {
    case kKindStorage: return std::make_unique<CCloudStorageAuthDlg>(store, accounts, edited, host, settings);
    case kKindNode: return std::make_unique<CTarnholdNodeAddDlg>(store, accounts, edited, host, settings);
    case kKindSharedFolder: return std::make_unique<CShareFolderAddDlg>(store, accounts, edited, host, settings);
    default: return nullptr;
  }
}

// Returns false with a message when the account is kept. Without force, waiting transfers or
// unsent files are enough to keep it.
bool removeAccount(CSQLiteCom& store, AccountsMap& accounts, IAccountHost* host, const std::wstring& displayName,
                   std::string& message, bool force, std::vector<MovedFile>* moved) {
  auto it = accounts.find(displayName);
  if (it == accounts.end()) {
    message = "There is no account named \"" + toUtf8(displayName) + "\".";
    return false;
  }
  NodeItem item = it->second;
  ResultRows pending, unsent;
  // Both lists must be readable; a failed read is not taken for an empty list.
  if (!store.getTransferList(item.accountInfoId, pending) || !store.getUnsentFiles(item.accountInfoId, unsent)) {
    message = AccountText::kErrorOccurred;
    return false;
  }
  if ((!pending.empty() || !unsent.empty()) && !force) {
    message = std::string(AccountText::kNotReflected) + "\nThe account was kept. With --force it is removed, and " +
              "its files not yet on the server are first moved into " + store.errorFilesDir() + ".";
    return false;
  }
  if (host) host->stopAccount(item.accountInfoId, item.driveLetter);
  // Stopped, nothing writes or sends these files any more: read them again.
  std::vector<MovedFile> done;
  // When the account is kept after all, the files moved so far go back.
  auto keepAccount = [&](const std::string& why) {
    // Puts the files back, newest move first, before the account is started again. It returns
    // false so that callers can return its result directly.
    for (auto m = done.rbegin(); m != done.rend(); ++m) std::rename(m->movedTo.c_str(), m->source.c_str());
    message = why;
    if (host) host->startAccount(item.accountInfoId, true);
    return false;
  };
  if (force && !store.getUnsentFiles(item.accountInfoId, unsent)) unsent.clear();
  for (const ResultRow& r : unsent) {
    const std::string source = r.at("local_path");
    if (::access(source.c_str(), F_OK) != 0) continue;  // never written: no content to keep
    const FileInfoId record = std::stoll(r.at("file_info_id"));
    std::wstring drivePath;
    store.getFilePath(record, drivePath);
    std::string target;
    // target receives the place the file went to, which both the way back in keepAccount and the
    // caller's list need.
    if (!store.copyUploadErrorFile(record, source, &target))
      return keepAccount("Could not move \"" + toUtf8(drivePath) + "\" into " + store.errorFilesDir() +
                         "; the account was kept.");
    writeLog(LOG_APP, "removeAccount", "unsent file [%s] moved to [%s].", toUtf8(drivePath).c_str(), target.c_str());
    done.push_back({toUtf8(drivePath), target, source});
  }
  // Deleted only after all files are moved, while a failure can still be undone by keepAccount.
  if (!store.deleteAccount(item.accountInfoId)) return keepAccount(AccountText::kErrorOccurred);
  accounts.erase(displayName);
  // Handed over only on success, so the caller is not told of files that went back.
  if (moved)
    for (const MovedFile& m : done) moved->push_back(m);
  return true;
}

// The old map is cleared only after the list was read, so a failed read leaves it unchanged.
bool loadAccountsMap(CSQLiteCom& store, AccountsMap& accounts) {
  ResultRows rows;
  if (!store.getAccountList(-1, rows)) return false;
  accounts.clear();
  for (const ResultRow& row : rows) {
    NodeItem item = NodeItem::fromRow(row);
    // The item is moved inside the assignment, after its display name has served as the key.
    accounts[item.displayName] = std::move(item);
  }
  return true;
}

}  // namespace tarnhold
