/*
 * Carries out the pin and unpin commands and lists the pinned trees for the status answers. Both
 * commands first turn the drive path into a record id through the same checks, then let the store
 * change the pin and word its result code as a JSON answer. A refusal is built where the check
 * fails and handed back unchanged.
 */
#include "accounts/PinCommands.h"

#include <string>

#include "common/CommandJson.h"
#include "common/Log.h"
#include "common/TextConv.h"
#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"

namespace tarnhold {
namespace {

using command::answer;

// The record of a drive path; false with the refusal in `refused`.
bool resolve(CSQLiteCom& store, const Json::Value& request, FileInfoId& id, std::string& path, Json::Value& refused) {
  // A path that is not a string becomes empty and is refused below, since asString would throw on
  // an array or object.
  path = request.get("path", "").isString() ? request.get("path", "").asString() : "";
  // The length test must come first, as it keeps the three index reads in range. "K:\" is the
  // shortest path accepted; "k:\docs" is refused because the letter must be a capital.
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\' || path[0] < 'H' || path[0] > 'Z') {
    refused = answer(false, "The path must be on a Tarnhold@Disk drive (such as K:\\docs).");
    return false;
  }
  wchar_t letter = static_cast<wchar_t>(path[0]);
  if (store.getAccountInfoId(letter) == -1) {
    refused = answer(false, std::string("No account uses the drive ") + path[0] + ":.");
    return false;
  }
  bool isDirectory = false;
  // The store takes the path without its drive: "K:\docs" is looked up as letter K and "\docs".
  int rc = store.getFileID(letter, fromUtf8(path.substr(2)), id, isDirectory);
  // A negative code is a store failure; any other nonzero code means that no such entry was found.
  if (rc != 0) {
    refused = answer(false, rc < 0 ? "The store could not be read." : path + " does not exist.");
    return false;
  }
  return true;
}

std::string drivePathOf(CSQLiteCom& store, FileInfoId id) {
  std::wstring path;
  return store.getFilePath(id, path) ? toUtf8(path) : std::string("?");
}

// The running program fetches the new pin's content at once.
void wakeRunningProgram() {
  // active() is null when this process has no eviction object; the pin is saved all the same.
  if (CCacheEviction* running = CCacheEviction::active()) running->wake();
}

}  // namespace

Json::Value pinPath(CSQLiteCom& store, const Json::Value& request) {
  FileInfoId id = 0;
  std::string path;
  Json::Value refused;
  if (!resolve(store, request, id, path, refused)) return refused;
  FileInfoId above = 0;
  int rc = store.pinTree(id, &above);
  if (rc < 0) return answer(false, "The pin of " + path + " could not be saved.");
  // Already pinned counts as success. The id in above tells whether the pin is on this entry
  // itself or on another tree that covers it.
  if (rc == 1) {
    std::string tree = drivePathOf(store, above);
    return answer(true, above == id ? path + " is kept offline already."
                                    : path + " is kept offline already, as part of " + tree + ".");
  }
  writeLog(LOG_APP, "pinPath", "%s is kept offline now.", path.c_str());
  // Called only after the store has taken the pin, so the woken worker can find it.
  wakeRunningProgram();
  return answer(true, path + " is kept offline now: its content is downloaded and stays in the cache.");
}

Json::Value unpinPath(CSQLiteCom& store, const Json::Value& request) {
  FileInfoId id = 0;
  std::string path;
  Json::Value refused;
  if (!resolve(store, request, id, path, refused)) return refused;
  FileInfoId above = 0;
  int rc = store.unpinTree(id, &above);
  if (rc < 0) return answer(false, "The pin of " + path + " could not be removed.");
  if (rc == 1) return answer(false, path + " is not kept offline.");
  // With K:\docs pinned, unpinning K:\docs\a.txt ends here: the answer names K:\docs and the pin
  // stays.
  if (rc == 2) {
    return answer(false, path + " is kept offline as part of " + drivePathOf(store, above) + "; unpin that instead.");
  }
  writeLog(LOG_APP, "unpinPath", "%s is no longer kept offline.", path.c_str());
  return answer(true, path + " is no longer kept offline; its files stay in the cache until the space is needed.");
}

Json::Value describePins(CSQLiteCom& store) {
  Json::Value list(Json::arrayValue);
  std::vector<CSQLiteCom::PinnedTree> trees;
  // A failed read gives the same empty list as having no pins.
  if (!store.getPinnedTrees(trees)) return list;
  for (const CSQLiteCom::PinnedTree& t : trees) {
    Json::Value p(Json::objectValue);
    p["path"] = t.drivePath.empty() ? std::string() : toUtf8(t.drivePath);
    p["kind"] = t.isDirectory ? "folder" : "file";
    // Existence is tested first, so a vanished tree with nothing left to download reads "missing",
    // not "complete".
    p["state"] = !t.exists ? "missing" : t.toDownload == 0 ? "complete" : "downloading";
    p["files"] = t.files;
    p["to_download"] = t.toDownload;
    p["downloading"] = t.downloading;
    p["pinned_at"] = t.pinnedAt;
    list.append(p);
  }
  return list;
}

}  // namespace tarnhold
