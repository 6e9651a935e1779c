/*
 * Builds the menu for one item of a storage drive and turns a chosen command into a message for
 * the running program. The offset of each entry is the link between the two halves: build puts it
 * into the model, and invoke gets it back with the target path. invoke has messageFor work out the
 * message and then posts it to the program's socket. The menu object keeps no state from build, so
 * the record is looked up when the command is invoked, and a program that has ended since then is
 * reported at that point.
 */
#include "shellext/core/CContextMenu.h"

#include <sys/stat.h>

#include <cctype>

namespace tarnhold::shellext {
namespace {

// These numbers travel over the socket, so they can change only together with the program that
// receives them.
constexpr unsigned kMsgPublicLink = 32779;
constexpr unsigned kMsgRecycleBin = 32780;
constexpr unsigned kMsgHistory = 32781;
constexpr unsigned kMsgLinkManagement = 32782;
constexpr unsigned kMsgHistoryLimit = 32783;
constexpr unsigned kMsgDiskProperties = 32784;

// "h:\docs" gives 72, the code of "H". An empty path gives 0, which messageFor reads as "no value
// yet".
std::uint64_t upperLetter(const std::string& path) {
  return path.empty() ? 0 : static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(path[0])));
}

// Replaces the first "%s" only, as plain text, so a percent sign in a file name has no effect. A
// pattern without "%s" comes back unchanged.
std::string formatPath(const std::string& pattern, const std::string& path) {
  std::string out = pattern;
  std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, path);
  return out;
}

}  // namespace

MenuEntry CContextMenu::entry(int offset, int captionId, int helpId) const {
  MenuEntry e;
  e.offset = offset;
  e.caption = text(captionId);
  e.help = text(helpId);
  return e;
}

std::optional<ContextMenuModel> CContextMenu::build(const std::vector<std::string>& selected,
                                                    const std::string& folder) {
  if (selected.size() > 1) return std::nullopt;
  if (folder.empty() && selected.empty()) return std::nullopt;
  ContextMenuModel m;
  // The clicked folder wins over a selection when both are given.
  m.targetPath = folder.empty() ? selected.front() : folder;
  if (!mLookup.isStorageDrive(m.targetPath)) return std::nullopt;
  struct stat st;
  std::string posix = posixPathOf(mConfig.mountRoot, m.targetPath);
  if (posix.empty() || ::stat(posix.c_str(), &st) != 0) return std::nullopt;
  m.isFolder = S_ISDIR(st.st_mode);
  m.caption = text(1014);
  m.help = text(1019);
  // Left at its defaults, an entry has the offset kSeparator; the same one is copied in wherever a
  // line is needed.
  MenuEntry separator;
  if (m.isFolder) {
    m.entries.push_back(entry(Offset::kFolderLink, 1020, 1022));
  } else {
    m.entries.push_back(entry(Offset::kFileLink, 1021, 1023));
    m.entries.push_back(entry(Offset::kHistory, 1012, 1017));
  }
  m.entries.push_back(separator);
  m.entries.push_back(entry(Offset::kLinkManagement, 1028, 1029));
  m.entries.push_back(entry(Offset::kHistoryLimit, 1030, 1031));
  m.entries.push_back(separator);
  m.recycleBinEmpty = mLookup.noDeletedRecords();
  m.entries.push_back(entry(Offset::kRecycleBin, 1010, 1015));
  MenuEntry empty = entry(Offset::kEmptyRecycleBin, 1011, 1016);
  empty.enabled = !m.recycleBinEmpty;
  m.entries.push_back(empty);
  m.entries.push_back(separator);
  m.entries.push_back(entry(Offset::kDiskProperties, 1032, 1033));

  // Without the program nothing would happen: every command is greyed and
  // the first line says why.
  m.programRunning = ipc::isListening(ipc::socketPath(mConfig.runtimeDir));
  if (!m.programRunning) {
    MenuEntry notice;
    notice.offset = Offset::kNotRunning;
    notice.caption = text(kTextNotRunning);
    notice.help = notice.caption;
    // Inserted before the loop, so that the notice is greyed together with the commands.
    m.entries.insert(m.entries.begin(), {notice, separator});
    for (MenuEntry& e : m.entries) e.enabled = false;
  }
  return m;
}

bool CContextMenu::messageFor(int offset, const std::string& targetPath, InvokeOutcome& out) {
  // Holds both halves of the payload: the low 32 bits become wParam, the high 32 bits lParam.
  // While it is 0, the command still needs a record id.
  std::uint64_t v = 0;
  std::string target = targetPath;
  unsigned message = 0;
  switch (offset) {
    case Offset::kHistory: message = kMsgHistory; break;
    case Offset::kRecycleBin: message = kMsgRecycleBin; v = upperLetter(target); break;
    // For drive H this is 72 in the low half and 1 in the high half; the 1 is all that separates
    // emptying the bin from opening it.
    case Offset::kEmptyRecycleBin: message = kMsgRecycleBin; v = upperLetter(target) | (1ull << 32); break;
    case Offset::kSubmenu: out.kind = InvokeOutcome::kNothing; return false;
    case Offset::kFolderLink:
    case Offset::kFileLink: message = kMsgPublicLink; break;
    case Offset::kLinkManagement: message = kMsgLinkManagement; v = 1; break;
    case Offset::kHistoryLimit:
      // The setting belongs to the drive: its root record is what is sent.
      message = kMsgHistoryLimit;
      // "H:\docs\a.txt" becomes "H:\", which the lookup resolves to the root record.
      target = target.substr(0, 3);
      break;
    case Offset::kDiskProperties: message = kMsgDiskProperties; v = upperLetter(target); break;
    default: out.kind = InvokeOutcome::kInvalid; return false;
  }
  // An empty target also arrives here for the drive-letter commands, and the lookup then fails
  // with kNotFound.
  if (v == 0) {
    FileInfoId id = 0;
    if (!mLookup.recordOfPath(target, id)) {
      // The text names the path that was asked for, not the shortened target, and falls back to
      // the drive path when there is no POSIX form.
      std::string shown = posixPathOf(mConfig.mountRoot, targetPath);
      out.kind = InvokeOutcome::kNotFound;
      out.text = formatPath(text(1024), shown.empty() ? targetPath : shown);
      return false;
    }
    v = static_cast<std::uint64_t>(id);
  }
  out.message.message = message;
  // Record id 4294967301, which is 2^32 + 5, travels as wParam 5 and lParam 1.
  out.message.wParam = v & 0xffffffffu;
  out.message.lParam = static_cast<std::int64_t>(v >> 32);
  return true;
}

InvokeOutcome CContextMenu::invoke(int offset, const std::string& targetPath) {
  InvokeOutcome out;
  // On false, messageFor has already set the kind and any text, so the outcome is returned as it
  // is.
  if (!messageFor(offset, targetPath, out)) return out;
  if (ipc::postMessage(ipc::socketPath(mConfig.runtimeDir), out.message)) {
    out.kind = InvokeOutcome::kPosted;
  } else {
    out.kind = InvokeOutcome::kNotRunning;
    out.text = text(kTextNotRunning);
  }
  return out;
}

}  // namespace tarnhold::shellext
