#include "accounts/AccountCommands.h"

#include <json/json.h>

#include <memory>

#include "accounts/CacheCommands.h"
#include "accounts/PinCommands.h"
#include "accounts/TransferCommands.h"
#include "common/CommandJson.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "store/AccountHealth.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {

using command::answer;
using command::toJson;

// Describes one account for the list and status answers. The caller reads the mounted letters once
// and passes them in, so all accounts of an answer are judged by the same reading.
Json::Value describe(const NodeItem& item, const AccountSettings& settings, std::uint32_t mounted,
                     CSQLiteCom& store, IAccountHost* host) {
  Json::Value a(Json::objectValue);
  a["display_name"] = toUtf8(item.displayName);
  a["kind"] = kindWord(item.type);
  a["user"] = toUtf8(item.accountName);
  a["node_name"] = toUtf8(item.nodeName);
  a["account_info_id"] = item.accountInfoId;
  a["drive"] = std::string(1, item.driveLetter ? item.driveLetter : '?');
  a["mount_point"] = settings.mountRoot + "/" + std::string(1, item.driveLetter);
  // Bit 0 stands for A, so drive K tests 1u << 10. The range is tested first because a letter
  // outside A to Z would give a wrong or invalid shift.
  a["mounted"] = item.driveLetter >= 'A' && item.driveLetter <= 'Z' && (mounted & (1u << (item.driveLetter - 'A')));
  if (host && !a["mounted"].asBool()) {
    std::string problem = host->mountProblem(item.driveLetter);
    if (!problem.empty()) a["mount_problem"] = problem;
  }
  // What the running workers know of the server; nothing without them.
  if (host) {
    AccountHealthSnapshot health = AccountHealth::instance().snapshot(item.accountInfoId);
    // While reachable holds no value both keys are left out, which a reader can tell apart from
    // false.
    if (health.reachable) {
      a["server_reachable"] = *health.reachable;
      a["server_reachable_since"] = static_cast<Json::Int64>(health.since);
    }
    // Created before the loop so that an account without problems shows an empty array, not a
    // missing key.
    a["problems"] = Json::Value(Json::arrayValue);
    for (const WorkerProblem& p : health.problems) {
      Json::Value v(Json::objectValue);
      v["worker"] = p.worker;
      v["status"] = p.status;
      v["what"] = p.what;
      v["at"] = static_cast<Json::Int64>(p.at);
      a["problems"].append(v);
    }
    a["unreadable_offline"] = Json::Value(Json::arrayValue);
    for (const std::string& path : health.unreadable) a["unreadable_offline"].append(path);
  }
  CSQLiteCom::EntryCounts counts;
  bool counted = store.countEntries(item.accountInfoId, counts);
  // -1 means the counts could not be read, as opposed to 0 for nothing waiting.
  a["pending"] = counted ? counts.uploadsPending : -1;
  a["uploads_suspended"] = counted ? counts.uploadsSuspended : -1;
  a["downloads_waiting"] = counted ? counts.downloadsWaiting : -1;
  return a;
}

// Checks what can be judged without a server, lets the dialog object do the saving, and turns its
// SaveOutcome into an answer.
Json::Value addAccount(CSQLiteCom& store, AccountsMap& accounts, IAccountHost* host,
                       const AccountSettings& settings, const Json::Value& req) {
  int kind = kindFromWord(req.get("kind", "").asString());
  // Must stop here: makeAccountDialog returns null for an unknown kind, and the dialog is used
  // below without a test.
  if (kind == 0) return answer(false, "The kind must be storage, node or shared.");
  AccountFields f;
  f.accountName = req.get("user", "").asString();
  f.password = req.get("password", "").asString();
  f.address = req.get("address", "").asString();
  f.deviceIndex = req.get("device", 0).asInt();
  f.displayName = req.get("name", "").asString();
  if (f.accountName.empty()) return answer(false, "An account name is needed.");
  if (kind == kKindSharedFolder && f.address.empty()) return answer(false, "A shared-folder address is needed.");
  std::string drive = req.get("drive", "").asString();
  // Only the form is judged here: "K" and "K:" go on, "KK" and "K:/" do not. The range H to Z is
  // tested in prepareSave.
  if (drive.size() > 2 || (drive.size() == 2 && drive[1] != ':')) {
    return answer(false, "The drive letter must be one of H to Z.");
  }
  // 0 leaves the choice of a free letter to prepareSave, which also turns "k" into "K".
  char letter = drive.empty() ? 0 : drive[0];
  // The null item says that an account is added, not edited.
  auto dlg = makeAccountDialog(kind, store, accounts, nullptr, host, settings);
  SaveOutcome out = dlg->Save(f, letter);
  // Name and letter are taken from the outcome, not the request, because Save may have chosen
  // either of them.
  if (out.end == SaveOutcome::End::Ok) {
    Json::Value a = answer(true, "Saved \"" + toUtf8(out.displayName) + "\" on drive " +
                                     std::string(1, out.driveLetter) + ":.");
    a["display_name"] = toUtf8(out.displayName);
    a["drive"] = std::string(1, out.driveLetter);
    a["account_info_id"] = out.accountId;
    a["mount_point"] = settings.mountRoot + "/" + std::string(1, out.driveLetter);
    return a;
  }
  std::string message = out.message;
  // A failed storage check brings its own message; node and shared-folder requests can fail
  // without one and get their text here.
  if (message.empty()) {
    message = kind == kKindNode ? "The node look-up failed; please check the e-mail address, password and device."
                                : "Could not access the shared folder with that user name and password.";
  }
  if (!out.detail.empty()) message += "\n(" + out.detail + ")";
  return answer(false, message);
}

}  // namespace

// The match is exact, so "Storage" gives 0. The words must stay in step with kindWord.
int kindFromWord(const std::string& word) {
  if (word == "storage") return kKindStorage;
  if (word == "node") return kKindNode;
  if (word == "shared") return kKindSharedFolder;
  return 0;
}

// The reverse of kindFromWord for the three kinds; "unknown" is for display and would turn back
// into 0.
const char* kindWord(int kind) {
  switch (kind) {
    case kKindStorage: return "storage";
    case kKindNode: return "node";
    case kKindSharedFolder: return "shared";
    default: return "unknown";
  }
}

namespace {

// The members each command reads, with their types (command::checkMembers).
std::string refusalOfMembers(const std::string& command, const Json::Value& req) {
  using command::MemberType;
  if (command == "add")
    return command::checkMembers(req, {{"kind", MemberType::Text},
                                       {"user", MemberType::Text},
                                       {"password", MemberType::Text},
                                       {"address", MemberType::Text},
                                       {"device", MemberType::Integer},
                                       {"name", MemberType::Text},
                                       {"drive", MemberType::Text}});
  if (command == "remove")
    return command::checkMembers(req, {{"name", MemberType::Text}, {"force", MemberType::Flag}});
  if (command == "cache_limit") return command::checkMembers(req, {{"megabytes", MemberType::Count}});
  if (command == "pin" || command == "unpin") return command::checkMembers(req, {{"path", MemberType::Text}});
  return "";
}

// A request whose members have their types.
std::string runCheckedAccountCommand(CSQLiteCom& store, AccountsMap& accounts, IAccountHost* host,
                                     const AccountSettings& settings, const std::string& command,
                                     const Json::Value& req);

}  // namespace

std::string runAccountCommand(CSQLiteCom& store, AccountsMap& accounts, IAccountHost* host,
                              const AccountSettings& settings, const std::string& requestText) {
  Json::Value req;
  if (!command::parseObject(requestText, req) || command::commandOf(req).empty()) {
    return toJson(answer(false, "The request is not understood."));
  }
  std::string command = command::commandOf(req);
  writeLog(LOG_APP, "runAccountCommand", "command [%s].", command.c_str());
  std::string refused = refusalOfMembers(command, req);
  if (!refused.empty()) return toJson(answer(false, refused));
  // A member read that the rules above missed is refused too, never the
  // end of the program.
  try {
    return runCheckedAccountCommand(store, accounts, host, settings, command, req);
  } catch (const std::exception& e) {
    writeLog(LOG_APP, "runAccountCommand", "command [%s] refused: %s.", command.c_str(), e.what());
    return toJson(answer(false, std::string("The request is not understood: ") + e.what()));
  }
}

namespace {

std::string runCheckedAccountCommand(CSQLiteCom& store, AccountsMap& accounts, IAccountHost* host,
                                     const AccountSettings& settings, const std::string& command,
                                     const Json::Value& req) {
  if (command == "add") return toJson(addAccount(store, accounts, host, settings, req));
  if (command == "remove") {
    std::string message;
    std::wstring name = fromUtf8(req.get("name", "").asString());
    std::vector<MovedFile> moved;
    if (!removeAccount(store, accounts, host, name, message, req.get("force", false).asBool(), &moved))
      return toJson(answer(false, message));
    std::string text = "Removed \"" + toUtf8(name) + "\".";
    Json::Value a = answer(true, "");
    a["moved"] = Json::Value(Json::arrayValue);
    if (!moved.empty())
      text += "\nFiles not yet on the server were moved into " + store.errorFilesDir() + ":";
    for (const MovedFile& m : moved) {
      Json::Value f(Json::objectValue);
      f["file"] = m.drivePath;
      f["moved_to"] = m.movedTo;
      a["moved"].append(f);
      text += "\n  " + m.drivePath + " -> " + m.movedTo;
    }
    a["message"] = text;
    return toJson(a);
  }
  if (command == "list" || command == "status") {
    Json::Value a = answer(true, "");
    a["accounts"] = Json::Value(Json::arrayValue);
    std::uint32_t mounted = mountedDriveLetters(settings.mountRoot);
    for (const auto& [name, item] : accounts) a["accounts"].append(describe(item, settings, mounted, store, host));
    ResultRows pending;
    a["pending"] = store.getTransferList(0, pending) ? static_cast<int>(pending.size()) : -1;
    a["transferring"] = store.isTransferring();
    if (command == "status") {
      a["cache"] = describeCache(store);
      a["pinned"] = describePins(store);
    }
    // A database that was found damaged and kept aside: said on every look
    // at the accounts until the user removes the kept copy.
    a["store_notices"] = Json::Value(Json::arrayValue);
    for (const std::string& notice : store.damageNotices()) a["store_notices"].append(notice);
    return toJson(a);
  }
  if (command == "cache_limit") return toJson(setCacheLimit(store, req));
  if (command == "pin") return toJson(pinPath(store, req));
  if (command == "unpin") return toJson(unpinPath(store, req));
  if (command == "transfers") return toJson(describeTransfers(store, accounts));
  return toJson(answer(false, "Unknown command \"" + command + "\"."));
}

}  // namespace

}  // namespace tarnhold
