/*
 * Keeps the menu and message texts in a fixed table and picks one of its two language columns. The
 * language is read from the environment at each call and not remembered, and loadText takes it as
 * an argument, so a caller can choose it once and reuse it.
 */
#include "shellext/core/ShellExtTexts.h"

#include <cstdlib>
#include <cstring>

namespace tarnhold::shellext {
namespace {

struct Text {
  int id;
  const char* neutral;
  const char* japanese;
};

// The ids have gaps, so a row is found by its id and not by its position. Both columns must be
// non-null, since loadText makes a std::string of either. The "%s" in 1024 is returned as it
// stands, for the caller to fill in.
const Text kTexts[] = {
    {1010, "Recycle Bin", "ごみ箱"},
    {1011, "Delete complete in this folder", "ごみ箱を空にする"},
    {1012, "Show this file histories...", "ファイルの更新履歴..."},
    {1014, "Tarnhold@Disk", "Tarnhold@Disk"},
    {1015, "You can display the list of the file which you do not completely delete.",
     "完全に削除していないファイルの一覧を表示します"},
    {1016, "You can completely delete the file which you deleted.",
     "ごみ箱のすべての項目を完全に削除し、ディスク領域を空けます"},
    {1017, "You can display the history of this file.", "Tarnhold@Diskに残っているファイルの更新履歴を表示します"},
    {1019, "Tarnhold@Disk context menu.", "Tarnhold@Diskの特殊メニュー"},
    {1020, "Make this Folder public...", "アクセスチケット..."},
    {1021, "Make this File public...", "アクセスチケット..."},
    {1022, "You can display the dialogue to create the URL of public folder.",
     "アクセスチケットを発行するダイアログを表示します"},
    {1023, "You can display the dialogue to create the URL of public file.",
     "アクセスチケットを発行するダイアログを表示します"},
    {1024, "Failed in processing. Please retry.\nFile name is [%s]",
     "処理に失敗しました。再度試してください。\nファイル名[%s]"},
    {1028, "Open public file management dialog...", "アクセスチケット管理..."},
    {1029, "You can display the list of the file or the folder which you made it public.",
     "アクセスチケットの管理画面を表示します"},
    {1030, "File history limit...", "ファイル履歴数上限設定..."},
    {1031, "Sets the limit of file histories.", "ファイル履歴の上限を設定します"},
    {1032, "Disk properties", "ディスクのプロパティ"},
    {1033, "Shows the properties of the disk.", "ディスクのプロパティを表示します"},
    {kTextNotRunning, "Tarnhold@Disk is not running. Start it to use this command.",
     "Tarnhold@Diskが起動していません。起動してから実行してください。"},
};

// An empty variable is passed over like a missing one: LC_ALL="" with LANG="ja_JP.UTF-8" gives the
// latter. The result points into the environment, so use it before that changes.
const char* localeOfMessages() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

}  // namespace

Language languageFromEnvironment() {
  // Two bytes decide: "ja" and "ja_JP.UTF-8" match, "C" and an empty locale do not.
  return std::strncmp(localeOfMessages(), "ja", 2) == 0 ? Language::Japanese : Language::Neutral;
}

std::string loadText(int id, Language language) {
  for (const Text& t : kTexts)
    if (t.id == id) return language == Language::Japanese ? t.japanese : t.neutral;
  return {};
}

}  // namespace tarnhold::shellext
