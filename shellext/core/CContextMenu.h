#pragma once
// The context menu's model, without any toolkit: which commands a file,
// folder or folder background of a storage drive gets, their texts and
// enabling, and the message each command posts to the running program's
// "SkyloomClass" endpoint. The file-manager module only turns the model
// into its own menu items and calls invoke().
//
// Command offsets (1 and 7 are not used):
//   0 history (files)         32781 record id
//   2 recycle bin             32780 drive letter, 0
//   3 empty the recycle bin   32780 drive letter, 1   greyed while no record is deleted
//   4 the submenu entry       nothing
//   5 / 6 public link         32779 record id (folder / file)
//   8 public-link management  32782 1, 0
//   9 history limit           32783 record id of the drive's root
//  10 disk properties         32784 drive letter, 0
// A record id travels as its low 32 bits in wParam and its high 32 bits in
// lParam.
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/MessageSocket.h"
#include "shellext/core/CStateLookup.h"
#include "shellext/core/ShellExtConfig.h"
#include "shellext/core/ShellExtTexts.h"

namespace tarnhold::shellext {

namespace Offset {
constexpr int kHistory = 0;
constexpr int kRecycleBin = 2;
constexpr int kEmptyRecycleBin = 3;
constexpr int kSubmenu = 4;
constexpr int kFolderLink = 5;
constexpr int kFileLink = 6;
constexpr int kLinkManagement = 8;
constexpr int kHistoryLimit = 9;
constexpr int kDiskProperties = 10;
constexpr int kSeparator = -1;
constexpr int kNotRunning = -2;  // the disabled line that says the program does not run
}  // namespace Offset

struct MenuEntry {
  int offset = Offset::kSeparator;
  std::string caption;
  std::string help;
  bool enabled = true;
};

struct ContextMenuModel {
  std::string caption;  // the submenu entry (1014)
  std::string help;     // 1019
  std::string targetPath;  // drive path the commands act on
  bool isFolder = false;
  bool programRunning = true;
  bool recycleBinEmpty = false;  // no record is deleted: the empty-bin picture
  std::vector<MenuEntry> entries;
};

// What an activated command did.
struct InvokeOutcome {
  enum Kind {
    kPosted,      // the message went to the program
    kNotRunning,  // no program listens: message() says so
    kNotFound,    // the item has no record (removed, or its letter case differs): message() says so
    kNothing,     // the submenu entry itself
    kInvalid,     // an unknown offset
  } kind = kInvalid;
  ipc::WireMessage message;
  std::string text;  // what to tell the user, for kNotRunning and kNotFound
};

class CContextMenu {
 public:
  CContextMenu(CStateLookup& lookup, ShellExtConfig config, Language language)
      : mLookup(lookup), mConfig(std::move(config)), mLanguage(language) {}

  // selected: drive paths of the selected items; folder: drive path of the
  // folder whose background was clicked (empty for a selection). Nothing
  // for two or more items, for a drive that is not a storage account's and
  // for a target that does not exist.
  std::optional<ContextMenuModel> build(const std::vector<std::string>& selected, const std::string& folder);

  // Carries out the command at offset for the target (a drive path).
  InvokeOutcome invoke(int offset, const std::string& targetPath);

  // The message of a command without sending it; false with the outcome
  // filled for a command that posts nothing.
  bool messageFor(int offset, const std::string& targetPath, InvokeOutcome& outcome);

 private:
  MenuEntry entry(int offset, int captionId, int helpId) const;
  std::string text(int id) const { return loadText(id, mLanguage); }

  CStateLookup& mLookup;
  ShellExtConfig mConfig;
  Language mLanguage;
};

}  // namespace tarnhold::shellext
