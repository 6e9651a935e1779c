#include "accounts/CacheCommands.h"

#include <string>

#include "common/ConfigCheck.h"
#include "common/CommandJson.h"
#include "common/IniFile.h"
#include "common/Log.h"
#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"
#include "store/CacheEviction.h"

namespace tarnhold {

Json::Value describeCache(CSQLiteCom& store) {
  CacheUse use;
  if (CCacheEviction* running = CCacheEviction::active()) {
    use = running->lastUse();
  } else {
    IniFile ini;
    loadConfigFiles(paths::iniPath(), paths::userIniPath(), ini);
    use = measureCacheFolder(store.cacheDir(), configuredCacheLimitBytes(ini, store.appDataDir(), store.cacheDir()));
  }
  Json::Value c(Json::objectValue);
  c["used_bytes"] = static_cast<Json::UInt64>(use.usedBytes);
  c["limit_bytes"] = static_cast<Json::UInt64>(use.limitBytes);
  c["files"] = static_cast<Json::UInt64>(use.files);
  c["over_limit"] = use.overLimit;
  c["dropped_files"] = static_cast<Json::UInt64>(use.droppedFiles);
  c["dropped_bytes"] = static_cast<Json::UInt64>(use.droppedBytes);
  return c;
}

Json::Value setCacheLimit(CSQLiteCom& store, const Json::Value& request) {
  const Json::Value& mb = request["megabytes"];
  // A missing, negative or fractional value fails isUInt64. The upper bound keeps the later
  // conversion to bytes within 64 bits: 2^40 MB times 2^20 is 2^60.
  if (!mb.isUInt64() || mb.asUInt64() > (1ull << 40))
    return command::answer(false, "The cache limit must be a size such as 500M, 20G or 0 (no limit).");
  std::uint64_t megabytes = mb.asUInt64();
  paths::makeDirs(store.appDataDir(), 0700);
  // Saved before it is applied, so a failed save leaves the running limit as it was.
  if (!saveCacheLimitMB(store.appDataDir(), megabytes))
    return command::answer(false,
                           "The cache limit could not be saved in " + savedCacheLimitPath(store.appDataDir()) + ".");
  writeLog(LOG_APP, "setCacheLimit", "cache limit [%llu] MB.", static_cast<unsigned long long>(megabytes));
  if (CCacheEviction* running = CCacheEviction::active()) running->setLimitBytes(megabytes * CCacheEviction::kMiB);
  // 0 gets a sentence of its own because it lifts the limit instead of setting one of 0 MB.
  Json::Value a =
      command::answer(true, megabytes == 0 ? std::string("The cache has no size limit now.")
                                           : "The cache limit is now " + std::to_string(megabytes) + " MB.");
  a["megabytes"] = static_cast<Json::UInt64>(megabytes);
  return a;
}

}  // namespace tarnhold
