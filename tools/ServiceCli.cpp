#include "tools/ServiceCli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/ConfigCheck.h"
#include "common/CommandJson.h"
#include "common/IniFile.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"
#include "services/ServiceCommands.h"
#include "tools/CtlOutput.h"
#include "store/CSQLiteCom.h"

namespace tarnhold::cli {
namespace {

namespace fs = std::filesystem;

// Returns the exit code 2 itself, so callers can write "return usageError(...)". With an empty
// message only the usage text appears.
int usageError(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "tarnholdctl: %s\n", message.c_str());
  printServiceUsage();
  return 2;
}

// Digits only, so a sign or a blank is refused. Six digits at most keep the value within 999999,
// far inside an int, and atoi cannot overflow. On failure value stays untouched.
bool parseCount(const std::string& text, int& value) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::atoi(text.c_str());
  return true;
}

// Resolves "." and ".." by text alone, without following symbolic links, so the path need not
// exist.
std::string absolute(const std::string& path) { return fs::absolute(fs::path(path)).lexically_normal().string(); }

}  // namespace

void printServiceUsage(FILE* out) {
  std::fprintf(out,
               "       tarnholdctl [--json] bin list|empty\n"
               "       tarnholdctl [--json] bin restore|delete PATH\n"
               "       tarnholdctl [--json] history list PATH\n"
               "       tarnholdctl [--json] history save PATH --version N --to FILE\n"
               "       tarnholdctl [--json] history restore PATH --version N\n"
               "       tarnholdctl [--json] history limit K [N]\n"
               "       tarnholdctl [--json] link create PATH [--limit N] [--password] [--expires YYYY-MM-DD]\n"
               "                                       [--kind updown|down|up]\n"
               "       tarnholdctl [--json] link list\n"
               "       tarnholdctl [--json] link change CODE [--limit N] [--password] [--expires YYYY-MM-DD|none]\n"
               "                                       [--kind updown|down|up]\n"
               "       tarnholdctl [--json] link delete CODE...\n"
               "       tarnholdctl [--json] usage K\n"
               "PATH is a path on a mounted drive (a deleted file by the path it had); versions count from\n"
               "the oldest, 1 first; a link's password is read from standard input.\n");
}

bool isServiceCommandLine(const std::vector<std::string>& args) {
  return !args.empty() && isServiceCommand(args[0]);
}

// Accepts two spellings and returns one. "K:/docs/" becomes "K:\docs"; with the mount root /mnt/t,
// "/mnt/t/K/docs" becomes "K:\docs" as well. An empty result means that the path is on no drive.
// Drive letters are the capitals H to Z.
std::string toDrivePath(const std::string& userPath, const std::string& mountRoot) {
  if (userPath.size() >= 2 && userPath[1] == ':' && userPath[0] >= 'H' && userPath[0] <= 'Z') {
    std::string rest = userPath.substr(2);
    for (char& c : rest)
      if (c == '/') c = '\\';
    while (rest.size() > 1 && rest.back() == '\\') rest.pop_back();
    // "K:" alone means the root of the drive. "K:docs" has no separator after the colon and is
    // refused on the next line.
    if (rest.empty()) rest = "\\";
    return rest[0] == '\\' ? userPath.substr(0, 2) + rest : "";
  }
  std::string p = absolute(userPath), root = absolute(mountRoot);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Comparing with the slash included keeps a neighbour such as /mnt/t2 from passing as part of
  // /mnt/t. Since ".." was resolved before, a path that climbs out of the root fails here too.
  if (p.compare(0, root.size() + 1, root + "/") != 0) return "";
  std::string rest = p.substr(root.size() + 1);
  // The drive letter has to be a whole path component: "K/docs" passes, "Kdocs" does not.
  if (rest.empty() || rest[0] < 'H' || rest[0] > 'Z' || (rest.size() > 1 && rest[1] != '/')) return "";
  // For "K" alone the path is the root "\"; otherwise it starts at the slash after the letter.
  std::string below = rest.size() > 2 ? rest.substr(1) : "\\";
  for (char& c : below)
    if (c == '/') c = '\\';
  return std::string(1, rest[0]) + ":" + below;
}

int buildServiceRequest(const std::vector<std::string>& args, const std::string& mountRoot,
                        const std::function<bool(std::string&)>& readPassword, Json::Value& req) {
  req = Json::Value(Json::objectValue);
  req["command"] = args[0];
  if (args[0] == "usage") {
    // Only the length of the drive name is checked here, not whether the letter is a possible
    // drive.
    if (args.size() != 2 || args[1].size() != 1) return usageError("");
    req["drive"] = args[1];
    return 0;
  }
  if (args.size() < 2) return usageError("");
  const std::string& action = args[1];
  req["action"] = action;
  std::size_t next = 2;
  // Reads the word at next and moves past it, so the option loop further down starts right behind
  // the path. It prints its own message for a path on no drive, which is why callers return 2
  // without the usage text.
  auto takePath = [&]() -> bool {
    if (next >= args.size()) return false;
    std::string drivePath = toDrivePath(args[next++], mountRoot);
    if (drivePath.empty()) {
      std::fprintf(stderr, "tarnholdctl: \"%s\" is not on a Tarnhold@Disk drive (below %s).\n",
                   args[next - 1].c_str(), mountRoot.c_str());
      return false;
    }
    req["path"] = drivePath;
    return true;
  };
  if (args[0] == "bin") {
    if ((action == "list" || action == "empty") && args.size() == 2) return 0;
    if ((action == "restore" || action == "delete") && args.size() == 3) return takePath() ? 0 : 2;
    return usageError("");
  }
  if (args[0] == "history" && action == "limit") {
    if (args.size() < 3 || args.size() > 4 || args[2].size() != 1) return usageError("");
    req["drive"] = args[2];
    int n;
    // Without N the request carries no "limit" at all. That absence marks a question and not a
    // change, and printServiceAnswer tells the two apart by it.
    if (args.size() == 4) {
      if (!parseCount(args[3], n)) return usageError("ファイル履歴上限数は数字のみを入力してください。");
      req["limit"] = n;
    }
    return 0;
  }
  if (args[0] == "link" && action == "list" && args.size() == 2) return 0;
  if (args[0] == "link" && action == "delete") {
    if (args.size() < 3) return usageError("");
    req["codes"] = Json::Value(Json::arrayValue);
    for (std::size_t i = 2; i < args.size(); ++i) req["codes"].append(args[i]);
    return 0;
  }
  // An existing link is named by its code, so this is the one action from here on that takes no
  // path. Unknown actions pass through as well and are turned away at the end.
  if (args[0] == "link" && action == "change") {
    if (args.size() < 3) return usageError("");
    req["code"] = args[2];
    next = 3;
  } else if (!takePath()) {
    return 2;
  }
  for (; next < args.size(); ++next) {
    const std::string& opt = args[next];
    // An option that needs a value but stands last matches no branch and ends in the usage text.
    // The same happens to an option of the other command, such as --limit after history.
    bool hasValue = next + 1 < args.size();
    int n;
    if (args[0] == "history" && opt == "--version" && hasValue) {
      if (!parseCount(args[++next], n)) return usageError("--version takes a number.");
      req["version"] = n;
    } else if (args[0] == "history" && opt == "--to" && hasValue) {
      // Made absolute while the user's working directory is still known; whoever carries out the
      // request may run in another one.
      req["to"] = absolute(args[++next]);
    } else if (args[0] == "link" && opt == "--limit" && hasValue) {
      if (!parseCount(args[++next], n))
        return usageError("Please enter only Arabic numerals into \"Download Count Limit\".");
      req["limit"] = n;
    } else if (args[0] == "link" && opt == "--expires" && hasValue) {
      std::string v = args[++next];
      req["expires"] = v == "none" ? "" : v;
    } else if (args[0] == "link" && opt == "--kind" && hasValue) {
      req["kind"] = args[++next];
    } else if (args[0] == "link" && opt == "--password") {
      std::string password;
      // The password comes through the callback and not as an argument, since arguments can be
      // seen in the process list.
      if (!readPassword(password)) return usageError("no password on standard input.");
      req["password"] = password;
    } else {
      return usageError("");
    }
  }
  // Options may come in any order, so the required ones can be checked only after the loop.
  // Presence is what counts: "--version 0" passes here.
  if (args[0] == "history" && action == "save" && (!req.isMember("version") || !req.isMember("to")))
    return usageError("history save needs --version N and --to FILE.");
  if (args[0] == "history" && action == "restore" && !req.isMember("version"))
    return usageError("history restore needs --version N.");
  if (args[0] == "history" && action != "list" && action != "save" && action != "restore") return usageError("");
  if (args[0] == "link" && action != "create" && action != "change") return usageError("");
  return 0;
}

std::string runServiceDirect(const std::string& request) {
  IniFile ini;
  loadConfigFiles(paths::iniPath(), paths::userIniPath(), ini);
  CSQLiteCom store(paths::appDataDir());
  store.setServerSettings(StoreServerSettings::fromIni(ini));
  bool useSSL = asciiLower(ini.getString("ClientInfo", "UseSSL", "true")) == "true";
  int rc = store.openDB(useSSL);
  if (rc != 0)
    return command::toJson(command::answer(false, "Failed to launch Tarnhold@Disk. code:" + std::to_string(1000 + rc)));
  if (const CSQLiteCom::DamageReport* damage = store.damageReport()) {
    std::string text = store.damageText(*damage);
    for (std::size_t start = 0, end; start <= text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::fprintf(stderr, "%s\n", printable(text.substr(start, end - start)).c_str());
    }
  }
  std::string answer = runServiceCommand(store, ServiceSettings::fromIni(ini), request);
  store.closeDB();
  return answer;
}

void printServiceAnswer(const Json::Value& req, const Json::Value& a) {
  std::string command = req["command"].asString(), action = req.get("action", "").asString();
  if (command == "bin" && action == "list") {
    if (a["entries"].empty()) std::printf("The Recycle Bin is empty.\n");
    for (const auto& e : a["entries"])
      std::printf("%s  %s%s\n", e["deleted"].asCString(), paths::userPathOf(e["path"].asString()).c_str(),
                  e["folder"].asBool() ? "/" : "");
  } else if (command == "history" && action == "list") {
    std::printf("%s 's history.\n", paths::userPathOf(a["path"].asString()).c_str());
    std::printf("%-4s %-19s %-8s %12s  %s\n", "N", "Update Datetime", "Event", "Size", "Operation place");
    for (const auto& v : a["versions"]) {
      std::string n = v.isMember("version") ? std::to_string(v["version"].asInt()) : "-";
      std::printf("%-4s %-19s %-8s %12s  %s\n", n.c_str(), v["date"].asCString(), v["event"].asCString(),
                  v["size"].asCString(), v["source"].asCString());
    }
    std::printf("Total: %s\n", a["total"].asCString());
  } else if (command == "history" && action == "limit" && !req.isMember("limit")) {
    int n = a["limit"].asInt();
    if (n == 0) std::printf("No File History\n");
    else std::printf("%d\n", n);
  } else if (command == "link" && action == "list") {
    if (a["links"].empty()) std::printf("No public links.\n");
    for (const auto& l : a["links"]) {
      std::string detail = l["kind"].asString() == "file"
                               ? "downloads " + std::to_string(l["downloads"].asInt()) + "/" +
                                     (l["limit"].asInt() ? std::to_string(l["limit"].asInt()) : "No Limit")
                               : "share " + l["share"].asString();
      std::printf("%s  %-6s %s  %s  expires %s  %s\n", l["code"].asCString(), l["kind"].asCString(),
                  paths::userPathOf(l["path"].asString()).c_str(), detail.c_str(),
                  l["expires"].asString().empty() ? "No Date Limit" : l["expires"].asCString(), l["url"].asCString());
    }
  } else if (command == "usage") {
    std::printf("Property of Drive %s: (%s)\n", a["drive"].asCString(), a["account"].asCString());
    const char* rows[][2] = {{"used", "Used"}, {"history", "History"}, {"recycle_bin", "Recycle Bin"},
                             {"free", "Free"}, {"capacity", "Capacity"}};
    for (auto& r : rows)
      std::printf("%-12s %28s  %s\n", r[1], a[r[0]]["text"].asCString(), a[r[0]]["short"].asCString());
  } else {
    std::printf("%s\n", a["message"].asCString());
  }
}

}  // namespace tarnhold::cli
