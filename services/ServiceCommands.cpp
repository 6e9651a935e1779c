/*
 * Carries out JSON requests for the recycle bin, file history, public links and disk usage, and
 * answers each one as JSON text. runServiceCommand parses the request, checks the member types
 * once for every handler, and passes it to one handler by its "command" member. A handler turns
 * drive paths, link codes or version numbers into store ids or list positions, then calls the
 * service class that does the work. No state is kept between requests: a handler builds its bin,
 * history or link object anew, so positions in their lists hold only within one request.
 */
#include "services/ServiceCommands.h"

#include <ctime>

#include <json/json.h>

#include "common/CommandJson.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "services/DiskProperties.h"
#include "services/FileHistory.h"
#include "services/PublicLinks.h"
#include "services/RecycleBin.h"
#include "services/StoreTime.h"
#include "services/Units.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {

using command::answer;
using command::toJson;

// "K:\docs\a.txt": the letter and the path below the drive root ("\docs\a.txt").
bool splitDrivePath(const std::wstring& drivePath, wchar_t& letter, std::wstring& below) {
  // Only upper-case H to Z are drive letters here. A bare "K:" stands for the root and gives "\",
  // "K:\docs" gives "\docs", and "K:docs" is refused by the last line because nothing separates
  // letter and path.
  if (drivePath.size() < 2 || drivePath[1] != L':' || drivePath[0] < L'H' || drivePath[0] > L'Z') return false;
  letter = drivePath[0];
  below = drivePath.size() == 2 ? L"\\" : drivePath.substr(2);
  return below[0] == L'\\';
}

// The newest bin entry with that path; -1 when none.
long findBinEntry(const CRecycleBin& bin, const std::wstring& path) {
  long found = -1;
  for (std::size_t i = 0; i < bin.entries().size(); ++i) {
    const DeletedEntry& e = bin.entries()[i];
    // The same path may have been deleted several times, so the whole list is searched. On equal
    // times ">=" lets the later row win. The path must match exactly, including upper and lower
    // case.
    if (e.path == path && (found < 0 || e.deletedAt >= bin.entries()[found].deletedAt)) found = static_cast<long>(i);
  }
  return found;
}

// The record of a drive path: the live one, else the newest deleted one.
bool recordOf(CSQLiteCom& store, const std::wstring& drivePath, FileInfoId& id, bool& isFolder, std::string& error) {
  wchar_t letter;
  std::wstring below;
  if (!splitDrivePath(drivePath, letter, below)) {
    error = "Not a path on a Tarnhold@Disk drive: " + toUtf8(drivePath);
    return false;
  }
  // getFileID reports success with 0. A live record wins, so a deleted file is looked up only when
  // its path is not in use again.
  if (store.getFileID(letter, below, id, isFolder) == 0) return true;
  CRecycleBin bin(store);
  bin.load();
  long row = findBinEntry(bin, drivePath);
  // A bin entry knows only its server id; the store turns that into the local id the caller works
  // with.
  if (row >= 0 && store.getFileInfoIdByServerFileId(bin.entries()[row].serverFileId, id)) {
    isFolder = bin.entries()[row].isFolder;
    return true;
  }
  error = "No such file: " + toUtf8(drivePath);
  return false;
}

// Empty and list concern the whole bin and are handled first. The remaining actions need a path,
// so it is looked up before the action word is compared: an unknown action with an unknown path is
// answered with the path error.
Json::Value runBin(CSQLiteCom& store, const Json::Value& req) {
  CRecycleBin bin(store);
  bin.load();
  std::string action = req.get("action", "").asString();
  if (action == "list") {
    Json::Value a = answer(true, "");
    a["entries"] = Json::Value(Json::arrayValue);
    for (const DeletedEntry& e : bin.entries()) {
      Json::Value j;
      j["path"] = toUtf8(e.path);
      j["folder"] = e.isFolder;
      j["deleted"] = localTimeText(e.deletedAt);
      j["server_file_id"] = e.serverFileId;
      a["entries"].append(j);
    }
    return a;
  }
  if (action == "empty") {
    // An empty bin counts as success, and no request goes to the service.
    if (bin.hasNoDeletedFiles()) return answer(true, "The Recycle Bin is empty.");
    return bin.emptyBin() ? answer(true, "Deleted complete") : answer(false, "Failed in delete");
  }
  std::wstring path = fromUtf8(req.get("path", "").asString());
  long row = findBinEntry(bin, path);
  if (row < 0) return answer(false, "Not in the Recycle Bin: " + toUtf8(path));
  // With a single row, the "last row's outcome" that the bin returns is the outcome of this very
  // entry.
  std::vector<std::size_t> rows{static_cast<std::size_t>(row)};
  if (action == "restore")
    return bin.restoreSelected(rows) ? answer(true, "Returned") : answer(false, "Couldn't return");
  if (action == "delete")
    return bin.deleteSelected(rows) ? answer(true, "Deleted complete") : answer(false, "Failed in delete");
  return answer(false, "Unknown bin command \"" + action + "\".");
}

// The stored versions, oldest first (the service lists the newest first).
std::vector<std::size_t> storedOldestFirst(const CFileHistory& h) {
  std::vector<std::size_t> order;
  // The index is unsigned, so it is tested before it is decremented; "i >= 0" would never end the
  // loop. Given an edit at 0, a deletion at 1 and an edit at 2, the result is {2, 0}: version 1 is
  // index 2 and version 2 is index 0.
  for (std::size_t i = h.versions().size(); i-- > 0;)
    if (!h.versions()[i].isDeletion()) order.push_back(i);
  return order;
}

Json::Value runHistoryLimit(CSQLiteCom& store, const Json::Value& req) {
  std::string drive = req.get("drive", "").asString();
  FileInfoId root = 0;
  bool isFolder = false;
  // The size test comes first so that drive[0] is read only from a one-character text. The account
  // is identified by the id of its drive's root folder, which is what CHistoryLimit takes.
  if (drive.size() != 1 || store.getFileID(static_cast<wchar_t>(drive[0]), L"\\", root, isFolder) != 0)
    return answer(false, "No account on drive " + drive + ":.");
  CHistoryLimit limit(store, root);
  if (!limit.load()) return answer(false, "設定に失敗しました。\n再度お試しください。");
  if (!req.isMember("limit")) {
    Json::Value a = answer(true, "");
    a["limit"] = limit.serverLimit();
    a["account"] = limit.accountName();
    return a;
  }
  // A value that is not an integer becomes -1 and so meets the same refusal as a number out of
  // range.
  int n = req["limit"].isInt() ? req["limit"].asInt() : -1;
  if (n < 0 || n > CHistoryLimit::kMaxShown) return answer(false, "The history limit is a number from 0 to 10.");
  // An unchanged limit is answered as success without a call to the service.
  if (!limit.needsSending(n)) return answer(true, "The history limit stays at " + std::to_string(n) + ".");
  if (!limit.change(n)) return answer(false, "設定に失敗しました。\n再度お試しください。");
  if (n == 0) return answer(true, "'履歴なし'に設定しました。");
  return answer(true, "履歴数の上限を " + std::to_string(n) + " 件に設定しました。");
}

Json::Value runHistory(CSQLiteCom& store, const Json::Value& req) {
  std::string action = req.get("action", "").asString();
  // This action names a drive and not a file, so it has to leave before the path is resolved.
  if (action == "limit") return runHistoryLimit(store, req);
  FileInfoId id = 0;
  bool isFolder = false;
  std::string error;
  if (!recordOf(store, fromUtf8(req.get("path", "").asString()), id, isFolder, error)) return answer(false, error);
  if (isFolder) return answer(false, "A folder has no file history.");
  CFileHistory h(store, id);
  if (!h.load()) return answer(false, "The history of this file could not be read.");
  std::vector<std::size_t> order = storedOldestFirst(h);
  if (action == "list") {
    Json::Value a = answer(true, "");
    a["path"] = toUtf8(h.path());
    a["total"] = FormatKilobytes(h.totalSize());
    a["versions"] = Json::Value(Json::arrayValue);
    // Runs backwards like storedOldestFirst, so the answer starts with the oldest entry. Unlike
    // there, deletions are listed too.
    for (std::size_t i = h.versions().size(); i-- > 0;) {
      const HistoryVersion& v = h.versions()[i];
      Json::Value j;
      j["date"] = historyDateText(v.updateDate);
      j["event"] = v.isDeletion() ? "Deleted" : "Edited";
      j["size"] = v.isDeletion() ? "" : FormatKilobytes(v.size);
      j["bytes"] = static_cast<Json::UInt64>(v.size);
      j["source"] = v.opeSrc;
      j["id"] = v.dataId;
      // The number is the position in the stored order plus one. A deletion is not in that order,
      // so its entry gets no "version" member and cannot be named in save or restore.
      for (std::size_t n = 0; n < order.size(); ++n)
        if (order[n] == i) j["version"] = static_cast<int>(n + 1);
      a["versions"].append(j);
    }
    return a;
  }
  // A missing version becomes 0, which the range check refuses. That check also guards the access
  // to order[n - 1] below.
  int n = req.get("version", 0).isInt() ? req.get("version", 0).asInt() : 0;
  if (n < 1 || static_cast<std::size_t>(n) > order.size())
    return answer(false, "No version " + std::to_string(n) + " (the file has " + std::to_string(order.size()) +
                             ").");
  std::size_t index = order[static_cast<std::size_t>(n - 1)];
  if (action == "save") {
    std::string to = req.get("to", "").asString();
    if (to.empty()) return answer(false, "Name the file to save the version to.");
    return h.saveVersion(index, to) ? answer(true, "Downloaded") : answer(false, "Failed in download");
  }
  if (action == "restore") return h.restoreVersion(index) ? answer(true, "Returned") : answer(false, "Couldn't return");
  return answer(false, "Unknown history command \"" + action + "\".");
}

// "YYYY-MM-DD" not before today as "YYYY/MM/DD"; empty text when it is not.
std::string expiryText(const std::string& date) {
  std::tm tm{};
  // strptime also takes single-digit months and days; the length of 10 turns away a text such as
  // "2030-1-5". The test on *end refuses trailing characters.
  const char* end = strptime(date.c_str(), "%Y-%m-%d", &tm);
  if (!end || *end != '\0' || date.size() != 10) return "";
  char given[16], today[16];
  std::strftime(given, sizeof given, "%Y/%m/%d", &tm);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%Y/%m/%d", &local);
  // Both texts are zero-padded with the year first, so comparing them as text compares the dates:
  // "2030/01/05" sorts before "2030/01/10". Today's local date itself is accepted.
  return std::string(given) < today ? std::string() : given;
}

// The numbers are those of ShareRecord::shareKind; 0 is none of them and tells the caller the word
// is unknown.
int kindFromWord(const std::string& word) {
  if (word == "updown") return 1;
  if (word == "down") return 2;
  if (word == "up") return 3;
  return 0;
}

// Every number other than 2 and 3 reads as "updown", so this is the inverse of kindFromWord only
// for 1 to 3.
const char* kindWord(int kind) { return kind == 2 ? "down" : kind == 3 ? "up" : "updown"; }

// File links carry the download count and its limit, folder links the share kind and password. The
// password is reduced to whether one is set, because answers must not hold it.
Json::Value describe(const ShareRecord& r) {
  Json::Value j;
  j["code"] = r.accessCode;
  j["kind"] = r.isFile ? "file" : "folder";
  j["name"] = toUtf8(r.name);
  j["path"] = toUtf8(r.folder + r.name);
  j["url"] = r.accessUrl;
  j["account"] = r.accountName;
  j["expires"] = r.accessDateLimit;
  j["created"] = r.createDate;
  j["updated"] = r.updateDate;
  if (r.isFile) {
    j["downloads"] = r.accessCount;
    j["limit"] = r.accessCountLimit;
  } else {
    j["share"] = kindWord(r.shareKind);
    j["password"] = !r.accessPassword.empty();
  }
  return j;
}

// The link settings of a request; an error message when they are refused.
std::string readLinkSettings(const Json::Value& req, bool isFolder, NewShare& s) {
  if (req.isMember("limit")) {
    if (isFolder) return "A folder link has no download count limit.";
    int n = req["limit"].isInt() ? req["limit"].asInt() : -1;
    if (n < 0) return "Please enter only Arabic numerals into \"Download Count Limit\".";
    // Larger limits are lowered without a message: 250 is stored as "100". Zero becomes an empty
    // text, which atoi in the change action reads as 0 again, the record's value for no limit.
    if (n > 100) n = 100;
    s.countLimit = n ? std::to_string(n) : "";
  }
  // One test covers both members because they apply to folder links alone; the two blocks below
  // can therefore assume a folder.
  if (req.isMember("password") || req.isMember("kind")) {
    if (!isFolder) return "A file link has no password and no share kind.";
  }
  if (req.isMember("password")) {
    s.password = req["password"].asString();
    if (int m = checkLinkPassword(s.password))
      return m == 185 ? "Please enter password in less than 12 characters."
                      : "Please enter password with English characters or Arabic numerals.";
  }
  if (req.isMember("kind")) {
    s.shareKind = kindFromWord(req["kind"].asString());
    if (!s.shareKind) return "The share kind is one of updown, down, up.";
  }
  if (req.isMember("expires") && !req["expires"].asString().empty()) {
    s.dateLimit = expiryText(req["expires"].asString());
    if (s.dateLimit.empty()) return "The expiry date is a date from today on, as YYYY-MM-DD.";
  }
  return "";
}

// Create works from the path and needs no list of links. All other actions first load the links of
// every account, since they list them or look them up by code.
Json::Value runLink(CSQLiteCom& store, const ServiceSettings& settings, const Json::Value& req) {
  std::string action = req.get("action", "").asString();
  CPublicLinks links(store, settings);
  if (action == "create") {
    FileInfoId id = 0;
    bool isFolder = false;
    std::string error;
    std::wstring path = fromUtf8(req.get("path", "").asString());
    wchar_t letter;
    std::wstring below;
    if (!splitDrivePath(path, letter, below) || store.getFileID(letter, below, id, isFolder) != 0)
      return answer(false, "No such file: " + toUtf8(path));
    // The path "K:" arrives here as "\" too, so both spellings of the root are refused.
    if (below == L"\\") return answer(false, "The drive's root folder cannot be published.");
    NewShare s;
    std::string refused = readLinkSettings(req, isFolder, s);
    if (!refused.empty()) return answer(false, refused);
    if (isFolder && s.password.empty()) return answer(false, "Please enter password.");
    std::string url;
    if (links.create(id, s, url) != 200) return answer(false, "Creation of URL Failed");
    Json::Value a = answer(true, url);
    a["url"] = url;
    return a;
  }
  // False means at least one account failed, while the links of the others are still held. List
  // reports this; change and delete carry on and find only codes that were read.
  bool complete = links.load();
  if (action == "list") {
    Json::Value a = answer(complete, complete ? "" : "Not every account's links could be read.");
    a["links"] = Json::Value(Json::arrayValue);
    for (const ShareRecord& r : links.records()) a["links"].append(describe(r));
    return a;
  }
  // The pointer refers into the vector owned by links, so it must not be used after another
  // load().
  auto byCode = [&](const std::string& code) -> const ShareRecord* {
    for (const ShareRecord& r : links.records())
      if (r.accessCode == code) return &r;
    return nullptr;
  };
  if (action == "change") {
    const ShareRecord* r = byCode(req.get("code", "").asString());
    if (!r) return answer(false, "No such link: " + req.get("code", "").asString());
    // The record stays untouched and a copy takes the new values, because links.change compares
    // the two and sends only what differs.
    ShareRecord edited = *r;
    // Filled from the record first, so a limit, password or kind missing from the request keeps
    // its present value after readLinkSettings.
    NewShare s;
    s.countLimit = std::to_string(r->accessCountLimit);
    s.password = r->accessPassword;
    s.shareKind = r->shareKind;
    s.dateLimit = r->accessDateLimit;
    std::string refused = readLinkSettings(req, !r->isFile, s);
    if (!refused.empty()) return answer(false, refused);
    edited.accessCountLimit = std::atoi(s.countLimit.c_str());
    edited.accessPassword = s.password;
    edited.shareKind = s.shareKind;
    edited.accessDateLimit = req.isMember("expires") ? s.dateLimit : r->accessDateLimit;
    if (!r->isFile && edited.accessPassword.empty()) return answer(false, "Please enter password.");
    int rc = links.change(*r, edited);
    // Zero means the two records were equal and nothing was sent; that is still a successful
    // answer.
    if (rc == 0) return answer(true, "Nothing changed.");
    return rc == 200 ? answer(true, "Changed.") : answer(false, "The link could not be changed.");
  }
  if (action == "delete") {
    std::vector<ShareRecord> chosen;
    for (const Json::Value& c : req["codes"]) {
      const ShareRecord* r = byCode(c.asString());
      if (!r) return answer(false, "No such link: " + c.asString());
      // links.remove sends everything for the account of the first link, so a link of another
      // account would go to the wrong one. The check runs while collecting, before anything is
      // deleted.
      if (!chosen.empty() && r->accountId != chosen.front().accountId)
        return answer(false, "Delete the links of one account at a time.");
      chosen.push_back(*r);
    }
    // A request without "codes" gives a null value, which the loop passes over without a turn, and
    // so ends here.
    if (chosen.empty()) return answer(false, "Name the links to delete.");
    if (links.remove(chosen) != 200) return answer(false, "The links could not be deleted.");
    // Loading again brings the sharing flags in the store in line with the links that are left.
    // Its result is not part of the answer, as the deletion has already succeeded.
    links.load();
    return answer(true, "Deleted.");
  }
  return answer(false, "Unknown link command \"" + action + "\".");
}

Json::Value runUsage(CSQLiteCom& store, const Json::Value& req) {
  std::string drive = req.get("drive", "").asString();
  if (drive.size() != 1 || store.getAccountInfoId(static_cast<wchar_t>(drive[0])) == -1)
    return answer(false, "No account on drive " + drive + ":.");
  DiskFigures f = readDiskFigures(store, drive[0]);
  // Only three details read count as complete. The figures follow in either case, so the caller
  // must look at "ok" before relying on them.
  Json::Value a = answer(f.detailsRead == 3, f.detailsRead == 3 ? "" : "Not every figure could be read.");
  a["account"] = f.accountName;
  a["drive"] = drive;
  // Gives each amount in three forms: 1500000 becomes bytes 1500000, text "1,500,000 Bytes" and
  // short "1.43 MB".
  auto figure = [&](const char* key, std::uint64_t v) {
    a[key]["bytes"] = static_cast<Json::UInt64>(v);
    a[key]["text"] = FormatThousands(static_cast<std::int64_t>(v)) + " Bytes";
    a[key]["short"] = FormatByteUnits(v);
  };
  figure("used", f.real);
  figure("history", f.history);
  figure("recycle_bin", f.deleted);
  figure("free", f.free);
  figure("capacity", f.capacity);
  return a;
}

}  // namespace

// Keep these names in step with the dispatch in runServiceCommand; a new command needs an entry in
// both.
bool isServiceCommand(const std::string& command) {
  return command == "bin" || command == "history" || command == "link" || command == "usage";
}

std::string controlCommandOf(const std::string& requestText) {
  Json::Value req;
  if (!command::parseObject(requestText, req) || !req["command"].isString()) return "";
  return req["command"].asString();
}

std::string runServiceCommand(CSQLiteCom& store, const ServiceSettings& settings, const std::string& requestText) {
  Json::Value req;
  if (!command::parseObject(requestText, req)) return toJson(answer(false, "The request is not understood."));
  // The members the four commands read, with their types.
  using command::MemberType;
  // Runs before any handler because they read members with asString, which throws on arrays and
  // objects. A member that a handler newly reads belongs in this table.
  std::string refused = command::checkMembers(
      req, {{"command", MemberType::Text}, {"action", MemberType::Text}, {"path", MemberType::Text},
            {"drive", MemberType::Text}, {"limit", MemberType::Integer}, {"version", MemberType::Integer},
            {"to", MemberType::Text}, {"password", MemberType::Text}, {"kind", MemberType::Text},
            {"expires", MemberType::Text}, {"code", MemberType::Text}, {"codes", MemberType::Texts}});
  if (!refused.empty()) return toJson(answer(false, refused));
  std::string command = command::commandOf(req);
  // Only the command and action are logged, never the request text, which may hold a link
  // password.
  writeLog(LOG_APP, "runServiceCommand", "command [%s %s].", command.c_str(), req.get("action", "").asCString());
  // An exception from a handler becomes an ordinary failed answer, so the caller receives JSON in
  // this case too.
  try {
    if (command == "bin") return toJson(runBin(store, req));
    if (command == "history") return toJson(runHistory(store, req));
    if (command == "link") return toJson(runLink(store, settings, req));
    if (command == "usage") return toJson(runUsage(store, req));
  } catch (const std::exception& e) {
    return toJson(answer(false, std::string("The request failed: ") + e.what()));
  }
  return toJson(answer(false, "Unknown command \"" + command + "\"."));
}

}  // namespace tarnhold
