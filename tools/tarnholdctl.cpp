// tarnholdctl: account set-up and status from the command line.
//
//   tarnholdctl account add --kind storage|node|shared --user NAME
//                           [--device N|NAME] [--address node/folder] [--drive K]
//                           [--name DISPLAYNAME]
//   tarnholdctl account list
//   tarnholdctl account remove [--force] DISPLAYNAME
//   tarnholdctl status [--watch]
//   tarnholdctl cache limit SIZE      (500M, 20G, 0 for no limit)
//   tarnholdctl pin|unpin PATH        (keep a file or folder available offline)
//   tarnholdctl update check [--auto] [--yes]   (tools/UpdateCommand.cpp)
//   tarnholdctl bin|history|link|usage ...   (tools/ServiceCli.h)
//   (--json before the command prints the answer as JSON)
//
// The password is read from standard input, never from the command line.
// While the application runs, the request goes to it over its socket, so
// that it starts and stops the account's workers and drive; otherwise the
// store is changed directly (holding the instance lock, so that the
// application cannot start halfway).
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountCheck.h"
#include "accounts/AccountCommands.h"
#include "common/CommandJson.h"
#include "common/ConfigCheck.h"
#include "common/IniFile.h"
#include "common/TextConv.h"
#include "platform/ipc/ControlChannel.h"
#include "platform/ipc/InstanceRecord.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"
#include "tools/CtlOutput.h"
#include "tools/ServiceCli.h"
#include "tools/UpdateCommand.h"

using namespace tarnhold;

namespace {

// Three minutes for one request over the socket. Both the user's own request in main and each poll
// of waitForMount use it.
constexpr int kRequestTimeoutMs = 180000;
// Looked at between polls only, so an answer that is slow to arrive can carry the wait past this
// limit.
constexpr int kMountWaitSeconds = 20;

// Returns the exit code along with printing, so that a caller can write "return usage()". Standard
// error means the arguments were wrong and gives 2; main passes stdout for --help, which gives 0.
int usage(FILE* out = stderr) {
  std::fprintf(out,
               "usage: tarnholdctl [--json] account add --kind storage|node|shared --user NAME\n"
               "                          [--device N|NAME] [--address node/folder] [--drive K]\n"
               "                          [--name DISPLAYNAME]\n"
               "       tarnholdctl [--json] account list\n"
               "       tarnholdctl [--json] account remove [--force] DISPLAYNAME\n"
               "       tarnholdctl [--json] status\n"
               "       tarnholdctl status --watch\n"
               "       tarnholdctl [--json] cache limit SIZE   (500M, 20G; 0 for no limit)\n"
               "       tarnholdctl [--json] pin|unpin PATH     (keep a file or folder available offline)\n"
               "       tarnholdctl update check [--auto] [--yes]\n"
               "       tarnholdctl --help | --version\n");
  cli::printServiceUsage(out);
  std::fprintf(out,
               "The password of 'account add' is read from standard input.\n"
               "Exit status: 0 done, 1 refused or failed (the reason on standard error),\n"
               "2 wrong arguments.\n");
  return out == stderr ? 2 : 0;
}

// One line from standard input; without echo when it is a terminal.
bool readPassword(std::string& password) {
  bool tty = isatty(STDIN_FILENO);
  // Keeps the terminal's settings as they were found, to be put back once the line is read.
  termios saved{};
  if (tty) {
    // The prompt goes to standard error, so standard output carries nothing but the answer, which
    // matters with --json.
    std::fprintf(stderr, "Password: ");
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only ECHO is cleared. The terminal stays in line mode, so backspace still works while the
    // password is typed.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, password));
  if (tty) {
    // Restored before the result of the read is looked at, so echo also comes back after an end of
    // input. The line break is printed because the user's Enter was not echoed.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
  }
  // Input with CR LF line ends leaves the CR behind after getline: "abc\r" becomes "abc".
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // False only when nothing could be read. An empty line is a successful read and gives an empty
  // password; a last line without a line break still counts.
  return ok || !password.empty();
}

// Digits are taken as the number itself, without a range check: "12" gives 12, and main then
// refuses what is outside 1 to 8. Other text is compared with kDeviceNames regardless of case,
// starting at index 1, so the name at index 0 is not accepted. Text that matches nothing gives -1.
int deviceFromText(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return std::atoi(text.c_str());
  for (int i = 1; i < kDeviceCount; ++i) {
    if (strcasecmp(text.c_str(), kDeviceNames[i]) == 0) return i;
  }
  return -1;
}

// A failure in direct() takes the same JSON form as an answer from the running application, so
// main parses and prints both in one way.
std::string refusal(const std::string& message) { return command::toJson(command::answer(false, message)); }

std::string shownMessage(const Json::Value& v);

// The commands that only look: with the program stopped they read the
// store as it is and leave nothing behind (no folder, no database, no move
// of a damaged file).
bool onlyReads(const Json::Value& req) {
  const Json::Value& c = req["command"];
  return c == "status" || c == "list" || c == "transfers";
}

std::string direct(const Json::Value& req, const std::string& request) {
  IniFile ini;
  const char* named = std::getenv("TARNHOLD_INI");
  ConfigFileCheck check = loadAndCheckConfig(paths::iniPath(), named != nullptr && *named != '\0', ini, paths::userIniPath());
  if (check.fatal) return refusal(check.problems.front());
  for (const std::string& problem : check.problems) std::fprintf(stderr, "tarnholdctl: %s\n", problem.c_str());
  CSQLiteCom store(paths::appDataDir());
  store.setServerSettings(StoreServerSettings::fromIni(ini));
  bool useSSL = asciiLower(ini.getString("ClientInfo", "UseSSL", "true")) == "true";
  bool reading = onlyReads(req);
  int rc = reading ? store.openDBReadOnly() : store.openDB(useSSL);
  if (rc != 0 && rc != 3 && rc != 4) {
    std::string reason = store.openFailureReason();
    return refusal("Failed to launch Tarnhold@Disk. code:" + std::to_string(1000 + rc) +
                   (reason.empty() ? "" : "\n(" + reason + ")"));
  }
  if (const CSQLiteCom::DamageReport* damage = store.damageReport())
    std::fprintf(stderr, "%s\n", shownMessage(store.damageText(*damage)).c_str());
  AccountsMap accounts;
  loadAccountsMap(store, accounts);
  std::string answer = runAccountCommand(store, accounts, nullptr, AccountSettings::fromIni(ini), request);
  store.closeDB();
  if (rc == 4) {
    // Said as the program will do it: the file is only moved at its start.
    Json::Value a;
    if (command::parseObject(answer, a)) {
      a["store_notices"].append("The local database " + store.dbPath() + " cannot be used: " + store.openFailureReason() +
                                ".\nWhen Tarnhold@Disk starts next, it keeps that file aside, makes a new database"
                                " and saves the files of the cache folder in " +
                                store.errorFilesDir() + "; the accounts must then be added again.");
      answer = command::toJson(a);
    }
  }
  return answer;
}

// Names and messages may carry text a server sent (a node's host name):
// printed with their control characters escaped, so that no terminal
// sequence reaches the user's terminal.
std::string shown(const Json::Value& v) { return printableText(v.isString() ? v.asString() : std::string()); }
// A message keeps its own line breaks; each line is shown as above.
std::string shownMessage(const Json::Value& v) {
  std::string text = v.isString() ? v.asString() : std::string();
  std::string out;
  // Each turn copies one line and steps over its '\n'. For "a\nb" the first turn finds end = 1 and
  // adds "a" and the break, the second starts at 2, finds no break, adds "b" and returns. With
  // "a\n" start equals the size, where substr still gives an empty string, so the closing break is
  // kept.
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    out += printableText(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

void printAccounts(const Json::Value& a) {
  const Json::Value& list = a["accounts"];
  // A missing "accounts" member reads as null, which is empty too, and gives the same message as
  // an empty list.
  if (list.empty()) {
    std::printf("No accounts.\n");
    return;
  }
  // The widths here and in the loop must agree for the columns to line up. They are minimum widths
  // in bytes: a longer name is printed whole and pushes the rest of its row to the right.
  std::printf("%-24s %-8s %-28s %-5s %-8s %s\n", "DISPLAY NAME", "KIND", "USER", "DRIVE", "MOUNTED", "PENDING");
  for (const auto& acc : list) {
    std::printf("%-24s %-8s %-28s %-5s %-8s %d\n", shown(acc["display_name"]).c_str(), shown(acc["kind"]).c_str(),
                shown(acc["user"]).c_str(), (shown(acc["drive"]) + ":").c_str(),
                acc["mounted"].asBool() ? "yes" : "no", acc["pending"].asInt());
  }
}

// Asks the running program until the drive is mounted or its mount failed;
// false with the reason when it failed or did not come up in time.
bool waitForMount(const std::string& drive, std::string& problem) {
  std::string runtime = paths::runtimeDir();
  // The steady clock keeps the wait at its length when the system time is changed meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMountWaitSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    auto answer = ipc::sendControlRequest(ipc::socketPath(runtime), R"({"command":"list"})", kRequestTimeoutMs);
    Json::Value a;
    // No answer, or one that cannot be parsed, is not taken as a failed mount; the next turn asks
    // again.
    if (answer && command::parseObject(*answer, a)) {
      for (const auto& acc : a["accounts"]) {
        if (acc["drive"].asString() != drive) continue;
        // "mounted" is looked at before "mount_problem", so a drive that is up counts as success
        // whatever problem is also listed.
        if (acc["mounted"].asBool()) return true;
        if (acc.isMember("mount_problem")) {
          problem = acc["mount_problem"].asString();
          return false;
        }
      }
    }
    // The pause bounds the load on the application: at most about 100 polls fit into 20 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  problem = "it did not come up within " + std::to_string(kMountWaitSeconds) + " s; see tarnholdctl status";
  return false;
}

// Seconds since the epoch, written in the user's time zone. The result has 19 characters for a
// four-digit year, which buf holds with its end mark.
std::string localTime(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

// One block per account: what it is, where it is mounted, what waits.
void printStatus(const Json::Value& a, bool running) {
  const Json::Value& list = a["accounts"];
  if (list.empty()) {
    std::printf("No accounts.\n");
    return;
  }
  for (const auto& acc : list) {
    std::printf("\n%s (%s, %s)\n", shown(acc["display_name"]).c_str(), shown(acc["kind"]).c_str(),
                shown(acc["user"]).c_str());
    std::string drive = shown(acc["drive"]) + ":";
    if (acc["mounted"].asBool()) {
      std::printf("  drive %s mounted at %s\n", drive.c_str(), shown(acc["mount_point"]).c_str());
    } else if (acc.isMember("mount_problem")) {
      std::printf("  drive %s not mounted: %s\n", drive.c_str(), shown(acc["mount_problem"]).c_str());
    } else {
      std::printf("  drive %s not mounted%s\n", drive.c_str(), running ? "" : " (Tarnhold@Disk is not running)");
    }
    std::printf("  uploads pending %d, suspended %d; downloads waiting %d\n", acc["pending"].asInt(),
                acc["uploads_suspended"].asInt(), acc["downloads_waiting"].asInt());
    if (acc.isMember("server_reachable")) {
      std::printf("  server %s since %s\n", acc["server_reachable"].asBool() ? "reachable" : "NOT reachable",
                  localTime(acc["server_reachable_since"].asInt64()).c_str());
    } else if (running) {
      std::printf("  server not asked yet\n");
    }
    for (const auto& p : acc["problems"]) {
      std::printf("  last problem of the %s worker, %s: %s\n", shown(p["worker"]).c_str(),
                  localTime(p["at"].asInt64()).c_str(), shown(p["what"]).c_str());
    }
    for (const auto& path : acc["unreadable_offline"]) {
      std::printf("  could not be read while the server was out of reach: %s\n",
                  printableText(paths::userPathOf(path.asString())).c_str());
    }
  }
  std::printf("\n");
}

// The pinned trees of a status answer and how far each has come.
void printPins(const Json::Value& pins, bool running) {
  // An answer without pins prints no heading either; the member may be absent, which reads as null
  // and is no array.
  if (!pins.isArray() || pins.empty()) return;
  std::printf("Kept offline:\n");
  for (const auto& p : pins) std::printf("  %s\n", pinnedText(p, running).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) return usage(stdout);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("tarnholdctl (Tarnhold@Disk) %s\n", TARNHOLD_PRODUCT_VERSION);
    return 0;
  }
  bool json = false;
  if (!args.empty() && args[0] == "--json") {
    json = true;
    args.erase(args.begin());
  }
  if (args.empty()) return usage();
  {
    // Paths are shown as the user knows them, below the mount root.
    IniFile ini;
    ini.load(paths::iniPath());
    paths::setUserMountRoot(AccountSettings::fromIni(ini).mountRoot);
  }
  if (args[0] == "update" && !json) {
    int rc = runUpdateCommand({args.begin() + 1, args.end()});
    return rc == 2 ? usage() : rc;
  }

  Json::Value req(Json::objectValue);
  std::string what;
  bool service = cli::isServiceCommandLine(args);
  if (service) {
    IniFile ini;
    loadConfigFiles(paths::iniPath(), paths::userIniPath(), ini);
    if (int rc = cli::buildServiceRequest(args, AccountSettings::fromIni(ini).mountRoot, readPassword, req)) return rc;
  } else if (args[0] == "status" && args.size() == 1) {
    req["command"] = "status";
  } else if (args[0] == "status" && args.size() == 2 && args[1] == "--watch" && !json) {
    return runStatusWatch();
  } else if (args[0] == "cache" && args.size() == 3 && args[1] == "limit") {
    std::uint64_t megabytes = 0;
    if (!parseCacheLimit(args[2], megabytes)) {
      std::fprintf(stderr, "tarnholdctl: \"%s\" is not a size (500M, 20G, 0 for no limit).\n", args[2].c_str());
      return 2;
    }
    req["command"] = "cache_limit";
    req["megabytes"] = static_cast<Json::UInt64>(megabytes);
  } else if ((args[0] == "pin" || args[0] == "unpin") && args.size() == 2) {
    IniFile ini;
    loadConfigFiles(paths::iniPath(), paths::userIniPath(), ini);
    std::string mountRoot = AccountSettings::fromIni(ini).mountRoot;
    std::string drivePath = cli::toDrivePath(args[1], mountRoot);
    if (drivePath.empty()) {
      std::fprintf(stderr, "tarnholdctl: \"%s\" is not on a Tarnhold@Disk drive (below %s).\n",
                   printableText(args[1]).c_str(), mountRoot.c_str());
      return 2;
    }
    req["command"] = args[0];
    req["path"] = drivePath;
  } else if (args[0] == "account" && args.size() >= 2) {
    what = args[1];
    if (what == "list" && args.size() == 2) {
      req["command"] = "list";
    } else if (what == "remove" && (args.size() == 3 || (args.size() == 4 && (args[2] == "--force" || args[3] == "--force")))) {
      // Refused while work is not on the server yet, unless --force.
      req["command"] = "remove";
      req["force"] = args.size() == 4;
      req["name"] = args.size() == 3 || args[3] == "--force" ? args[2] : args[3];
    } else if (what == "add") {
      req["command"] = "add";
      for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        const std::string& opt = args[i];
        const std::string& val = args[i + 1];
        if (opt == "--kind") {
          req["kind"] = val;
        } else if (opt == "--user") {
          req["user"] = val;
        } else if (opt == "--address") {
          req["address"] = val;
        } else if (opt == "--drive") {
          req["drive"] = val;
        } else if (opt == "--name") {
          req["name"] = val;
        } else if (opt == "--device") {
          int d = deviceFromText(val);
          if (d < 1 || d > 8) {
            std::fprintf(stderr, "tarnholdctl: unknown device \"%s\".\n", val.c_str());
            return 2;
          }
          req["device"] = d;
        } else if (opt == "--password") {
          std::fprintf(stderr, "tarnholdctl: the password is read from standard input only.\n");
          return 2;
        } else {
          return usage();
        }
      }
      if (!req.isMember("kind") || !req.isMember("user")) return usage();
      std::string password;
      if (!readPassword(password)) {
        std::fprintf(stderr, "tarnholdctl: no password on standard input.\n");
        return 2;
      }
      req["password"] = password;
    } else {
      return usage();
    }
  } else {
    return usage();
  }

  std::string request = command::toJson(req);

  std::string runtime = paths::runtimeDir();
  paths::makeDirs(runtime, 0700);
  ipc::InstanceLock lock(runtime + "/TarnholdDisk.instance.lock");
  bool running = !lock.tryAcquire() && lock.error() == 0;
  std::string answerText;
  if (running) {
    auto answer = ipc::sendControlRequest(ipc::socketPath(runtime), request, kRequestTimeoutMs);
    if (!answer) {
      std::fprintf(stderr, "tarnholdctl: Tarnhold@Disk is running but did not answer.\n");
      return 1;
    }
    answerText = *answer;
  } else {
    answerText = service ? cli::runServiceDirect(request) : direct(req, request);
  }

  Json::Value a;
  if (!command::parseObject(answerText, a)) {
    std::fprintf(stderr, "tarnholdctl: the answer is not understood.\n");
    return 1;
  }
  if (json) {
    a["application_running"] = running;
    std::printf("%s\n", Json::writeString(Json::StreamWriterBuilder(), a).c_str());
    return a["ok"].asBool() ? 0 : 1;
  }
  // The keep-offline answers name drive paths, whose backslashes stay as they are.
  bool namesDrivePath = req["command"] == "pin" || req["command"] == "unpin";
  if (!a["ok"].asBool()) {
    std::fprintf(stderr, "%s\n",
                 (namesDrivePath ? printable(a["message"].asString()) : shownMessage(a["message"])).c_str());
    return 1;
  }
  if (service) {
    cli::printServiceAnswer(req, a);
  } else if (req["command"] == "status") {
    std::printf("Tarnhold@Disk is %s.\n", running ? "running" : "not running");
    for (const auto& notice : a["store_notices"]) std::printf("\n%s\n", shownMessage(notice).c_str());
    printStatus(a, running);
    std::printf("Pending transfers: %d\n", a["pending"].asInt());
    printCacheUse(a["cache"]);
    printPins(a["pinned"], running);
  } else if (req["command"] == "list") {
    for (const auto& notice : a["store_notices"]) std::fprintf(stderr, "%s\n", shownMessage(notice).c_str());
    printAccounts(a);
  } else if (namesDrivePath) {
    std::printf("%s\n", printable(a["message"].asString()).c_str());
  } else {
    std::printf("%s\n", shownMessage(a["message"]).c_str());
    if (a.isMember("mount_point")) {
      std::printf("Mount point: %s%s\n", shown(a["mount_point"]).c_str(), running ? "" : " (when Tarnhold@Disk runs)");
    }
    // A saved account is mounted by the running program a moment later:
    // wait for that, so that a mount that fails is not passed over.
    if (running && req["command"] == "add" && a.isMember("drive")) {
      std::string problem;
      if (!waitForMount(a["drive"].asString(), problem)) {
        std::fprintf(stderr, "The drive %s: could not be mounted: %s\n", a["drive"].asCString(), problem.c_str());
        return 1;
      }
    }
  }
  return 0;
}
