// The context menu's model and its messages against the real client's
// store: which items a file, a folder and a background get, their texts in
// both languages and their enabling, and the datagram each command posts
// to the program's "SkyloomClass" endpoint.
#include <sqlite3.h>

#include <filesystem>

#include "platform/ipc/MessageSocket.h"
#include "shellext/core/CContextMenu.h"
#include "tests/shellext/ShellExtFixture.h"

namespace tarnhold::shellext::testing {
namespace {

using e2e::E2eEnv;

// Flattens a model into one list of strings, with "-" for a separator, so a single comparison
// checks the texts, their order and where the groups are divided.
std::vector<std::string> captions(const ContextMenuModel& m) {
  std::vector<std::string> out;
  for (const MenuEntry& e : m.entries) out.push_back(e.offset == Offset::kSeparator ? "-" : e.caption);
  return out;
}

// Returns the first entry with this offset, or null when there is none. The pointer goes into the
// model's own entries, so the model has to outlive it.
const MenuEntry* find(const ContextMenuModel& m, int offset) {
  for (const MenuEntry& e : m.entries)
    if (e.offset == offset) return &e;
  return nullptr;
}

// Each test starts with K:\docs\a.txt already recorded in the store. The program's endpoint stays
// closed until a test calls startProgram, which lets one test see the menu without a running
// program.
class ContextMenuE2e : public ShellExtE2e {
 protected:
  void SetUp() override {
    ShellExtE2e::SetUp();
    ASSERT_TRUE(std::filesystem::create_directories(env.drive("docs")));
    ASSERT_TRUE(E2eEnv::writeFile(env.drive("docs/a.txt"), "a"));
    // The client records a new file in its own time, and the menu and the lookups work from that
    // record, so a test starting earlier could find no item.
    ASSERT_TRUE(waitForRecord("K:\\docs\\a.txt"));
  }
  // Stands in for the running program.
  void startProgram() { ASSERT_TRUE(program.open(ipc::socketPath(config.runtimeDir))); }
  // A member rather than a local of startProgram, so the endpoint stays open until the test ends.
  ipc::MessageEndpoint program;
};

TEST_F(ContextMenuE2e, FileFolderAndBackgroundMenusInBothLanguages) {
  startProgram();
  CContextMenu menu(*lookup, config, Language::Neutral);
  // The first argument is the selection, the second the folder whose background was clicked; a
  // call fills one and leaves the other empty.
  auto file = menu.build({"K:\\docs\\a.txt"}, "");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->isFolder);
  EXPECT_EQ("Tarnhold@Disk", file->caption);
  EXPECT_EQ((std::vector<std::string>{"Make this File public...", "Show this file histories...", "-",
                                      "Open public file management dialog...", "File history limit...", "-",
                                      "Recycle Bin", "Delete complete in this folder", "-", "Disk properties"}),
            captions(*file));
  // Nothing is deleted yet: emptying the bin is greyed, the bin is the empty one.
  EXPECT_TRUE(file->recycleBinEmpty);
  EXPECT_FALSE(find(*file, Offset::kEmptyRecycleBin)->enabled);
  EXPECT_TRUE(find(*file, Offset::kRecycleBin)->enabled);
  EXPECT_EQ("You can display the history of this file.", find(*file, Offset::kHistory)->help);

  auto background = menu.build({}, "K:\\docs");
  ASSERT_TRUE(background);
  EXPECT_TRUE(background->isFolder);
  // With nothing selected, the clicked folder itself becomes the target of the commands.
  EXPECT_EQ("K:\\docs", background->targetPath);
  EXPECT_EQ((std::vector<std::string>{"Make this Folder public...", "-", "Open public file management dialog...",
                                      "File history limit...", "-", "Recycle Bin", "Delete complete in this folder",
                                      "-", "Disk properties"}),
            captions(*background));
  auto root = menu.build({"K:\\"}, "");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->isFolder);

  // The language is given at construction, so the second language needs a second menu over the
  // same lookup.
  CContextMenu japanese(*lookup, config, Language::Japanese);
  auto ja = japanese.build({"K:\\docs\\a.txt"}, "");
  ASSERT_TRUE(ja);
  EXPECT_EQ((std::vector<std::string>{"アクセスチケット...", "ファイルの更新履歴...", "-", "アクセスチケット管理...",
                                      "ファイル履歴数上限設定...", "-", "ごみ箱", "ごみ箱を空にする", "-",
                                      "ディスクのプロパティ"}),
            captions(*ja));

  // A deleted record enables emptying the bin. (The file is on the service
  // first: one removed before its upload is only removed locally.)
  ASSERT_TRUE(env.waitForTreesEqual(30s)) << env.diff();
  ASSERT_EQ(0, ::unlink(env.drive("docs/a.txt").c_str()));
  // The deletion also reaches the store with a delay. Building the menu before the lookup sees a
  // deleted record could still give the empty bin.
  EXPECT_TRUE(e2e::waitUntil([&] { return !lookup->noDeletedRecords(); }, 30s));
  auto after = menu.build({}, "K:\\docs");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->recycleBinEmpty);
  EXPECT_TRUE(find(*after, Offset::kEmptyRecycleBin)->enabled);
}

TEST_F(ContextMenuE2e, NoMenuForSelectionsAndPlacesItDoesNotServe) {
  startProgram();
  // The second file really exists, so the pair below is not turned down for naming a path absent
  // from the drive.
  ASSERT_TRUE(E2eEnv::writeFile(env.drive("b.txt"), "b"));
  CContextMenu menu(*lookup, config, Language::Neutral);
  EXPECT_FALSE(menu.build({"K:\\docs\\a.txt", "K:\\b.txt"}, ""));  // two items
  EXPECT_FALSE(menu.build({}, ""));
  EXPECT_FALSE(menu.build({"L:\\docs"}, ""));              // no account on L
  EXPECT_FALSE(menu.build({"C:\\Users"}, ""));             // a local disk
  EXPECT_FALSE(menu.build({"K:\\docs\\missing.txt"}, ""));  // not there
}

TEST_F(ContextMenuE2e, EachCommandPostsItsMessage) {
  startProgram();
  CContextMenu menu(*lookup, config, Language::Neutral);
  // The client assigns these ids at run time, so the expected wParam values are read from the
  // store instead of being written out.
  FileInfoId file = 0, folder = 0, root = 0;
  ASSERT_TRUE(lookup->recordOfPath("K:\\docs\\a.txt", file));
  ASSERT_TRUE(lookup->recordOfPath("K:\\docs", folder));
  ASSERT_TRUE(lookup->recordOfPath("K:\\", root));
  struct Row {
    const char* what;
    int offset;
    std::string target;
    unsigned message;
    std::uint64_t wParam;
    std::int64_t lParam;
  };
  // A command about an item carries its record id, one about the disk its letter, in upper case
  // even for a "k:" path. Opening and emptying the bin share message 32780 and differ only in
  // lParam, 0 or 1. The zero lParam of the id rows holds because these ids fit in 32 bits.
  const Row rows[] = {
      {"history of a file", Offset::kHistory, "K:\\docs\\a.txt", 32781, static_cast<std::uint64_t>(file), 0},
      {"recycle bin, lower-case letter", Offset::kRecycleBin, "k:\\docs\\a.txt", 32780, 'K', 0},
      {"empty the recycle bin", Offset::kEmptyRecycleBin, "K:\\docs", 32780, 'K', 1},
      {"public link of a folder", Offset::kFolderLink, "K:\\docs", 32779, static_cast<std::uint64_t>(folder), 0},
      {"public link of a file", Offset::kFileLink, "K:\\docs\\a.txt", 32779, static_cast<std::uint64_t>(file), 0},
      {"link management", Offset::kLinkManagement, "K:\\docs", 32782, 1, 0},
      {"history limit of a deep file: the root", Offset::kHistoryLimit, "K:\\docs\\a.txt", 32783,
       static_cast<std::uint64_t>(root), 0},
      {"disk properties", Offset::kDiskProperties, "K:\\docs", 32784, 'K', 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    InvokeOutcome out = menu.invoke(r.offset, r.target);
    EXPECT_EQ(InvokeOutcome::kPosted, out.kind);
    // Taking each message in the same round keeps it matched to its row and leaves the queue empty
    // for the check at the end of the test.
    auto got = program.receive(5000);
    ASSERT_TRUE(got);
    EXPECT_EQ(r.message, got->msg.message);
    EXPECT_EQ(r.wParam, got->msg.wParam);
    EXPECT_EQ(r.lParam, got->msg.lParam);
  }
  // The submenu's own entry is a known offset without a command, so it gives kNothing, while 7 and
  // 11 are refused as kInvalid.
  EXPECT_EQ(InvokeOutcome::kNothing, menu.invoke(Offset::kSubmenu, "K:\\docs").kind);
  EXPECT_EQ(InvokeOutcome::kInvalid, menu.invoke(7, "K:\\docs").kind);
  EXPECT_EQ(InvokeOutcome::kInvalid, menu.invoke(11, "K:\\docs").kind);
  // An item whose record is gone, or whose letter case differs: the user
  // is told, nothing is posted.
  InvokeOutcome missing = menu.invoke(Offset::kFileLink, "K:\\docs\\A.TXT");
  EXPECT_EQ(InvokeOutcome::kNotFound, missing.kind);
  // The text names the path on the mounted drive, not the K: path, and keeps the letter case that
  // was asked for.
  EXPECT_EQ("Failed in processing. Please retry.\nFile name is [" + env.drive("docs/A.TXT") + "]", missing.text);
  // Covers all four calls since the loop: the submenu entry, the two invalid offsets and the
  // missing record.
  EXPECT_FALSE(program.receive(200));
}

TEST_F(ContextMenuE2e, WithoutTheProgramTheItemsSaySo) {
  CContextMenu menu(*lookup, config, Language::Neutral);
  auto m = menu.build({"K:\\docs\\a.txt"}, "");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->programRunning);
  ASSERT_FALSE(m->entries.empty());
  EXPECT_EQ(Offset::kNotRunning, m->entries.front().offset);
  EXPECT_EQ("Tarnhold@Disk is not running. Start it to use this command.", m->entries.front().caption);
  for (const MenuEntry& e : m->entries) EXPECT_FALSE(e.enabled) << e.caption;
  // invoke finds out for itself that the program is absent; it does not depend on the entry having
  // been greyed.
  InvokeOutcome out = menu.invoke(Offset::kHistory, "K:\\docs\\a.txt");
  EXPECT_EQ(InvokeOutcome::kNotRunning, out.kind);
  EXPECT_EQ(m->entries.front().caption, out.text);
}

TEST_F(ContextMenuE2e, ARecordIdAboveThirtyTwoBitsTravelsInTwoHalves) {
  // The client is stopped while a record with a large id is put in, so its
  // own copy of the store never disagrees with the file.
  FileInfoId docs = 0;
  // Read while the client still runs; it becomes the parent of the inserted row, which places
  // big.txt in K:\docs.
  ASSERT_TRUE(lookup->recordOfPath("K:\\docs", docs));
  ASSERT_TRUE(env.stopClient());
  sqlite3* h = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path fails here instead of producing a new, empty database.
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(config.dbPath.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr));
  // The id 4294967301 is 2^32 + 5, so its halves are different and both non-zero. Selecting from
  // account_info supplies the account id the row needs.
  std::string sql =
      "INSERT INTO file_info (file_info_id, account_info_id, file_name, file_directory_flag, parent_directory_id,"
      " cache_flag, last_update_counter, latest_real_file_id, file_attributes, file_size, sharing_flag,"
      " synchronizing_flag, update_datetime) SELECT 4294967301, account_info_id, 'big.txt', 'F', " +
      std::to_string(docs) + ", 'A', 0, '', 128, 0, 'D', 0, '2026-01-01 00:00:00' FROM account_info;";
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr));
  sqlite3_close(h);
  startProgram();
  CContextMenu menu(*lookup, config, Language::Neutral);
  // No big.txt was ever written to the drive; the record alone is enough for the command to be
  // posted.
  ASSERT_EQ(InvokeOutcome::kPosted, menu.invoke(Offset::kFileLink, "K:\\docs\\big.txt").kind);
  auto got = program.receive(5000);
  ASSERT_TRUE(got);
  // The low half travels in wParam, 4294967301 - 4294967296 = 5, and the high half in lParam,
  // 4294967301 >> 32 = 1.
  EXPECT_EQ(5u, got->msg.wParam);
  EXPECT_EQ(1, got->msg.lParam);
}

}  // namespace
}  // namespace tarnhold::shellext::testing
