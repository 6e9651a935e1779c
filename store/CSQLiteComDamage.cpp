// A database file that cannot be used: kept aside, never deleted, and the
// cache folder's files (the only copy of whatever was not uploaded yet)
// saved into the error files folder, where the user already looks for
// content the program could not deliver.
//
// What the user is told lives in a notice file beside the kept copy
// (internaldb.damaged-<time>.txt), so that a later status, also of a stopped
// program, still says it; it goes when the user removes the kept copy.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/paths/Paths.h"
#include "store/CSQLiteCom.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;

namespace {

constexpr const char* kKeptPrefix = "internaldb.damaged-";
constexpr const char* kNoticeSuffix = ".txt";

std::string localStamp() {
  time_t now = time(nullptr);
  struct tm tmv {};
  localtime_r(&now, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names the damaged file still gives its cache entries, as far as its
// pages can be read: a saved file then carries its own name, not a number.
std::map<std::string, std::string> entryNamesOf(const std::string& keptFile) {
  std::map<std::string, std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(keptFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT c.cache_file_id, f.file_name FROM cache_file c"
                           " JOIN file_info f ON f.file_info_id = c.file_info_id;",
                           -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* id = sqlite3_column_text(st, 0);
        const unsigned char* name = sqlite3_column_text(st, 1);
        if (id && name && *name) names[reinterpret_cast<const char*>(id)] = reinterpret_cast<const char*>(name);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return names;
}

// Moves a file into the folder under the wanted name, or "stem (n).ext" when
// that is taken. 0 or an errno value.
int moveIntoFolder(const std::string& from, const std::string& folder, const std::string& wanted) {
  std::string name = safeFileName(wanted);
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  std::string stem = name.substr(0, name.size() - ext.size());
  for (int n = 0; n < 10000; ++n) {
    std::string target = folder + (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    if (fileExists(target)) continue;
    int err = moveNoReplace(from, target);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

}  // namespace

bool CSQLiteCom::setAsideDamagedFile(const std::string& reason) {
  // Called with the database mutex held and the disk connection closed.
  const std::string path = dbPath();
  const std::string stamp = localStamp();
  std::string kept;
  int err = EEXIST;
  for (int n = 0; n < 100 && err == EEXIST; ++n) {
    kept = dbDir() + kKeptPrefix + stamp + (n ? "-" + std::to_string(n) : "");
    // The notice's name must be free too: it belongs to this copy alone.
    if (fileExists(kept + kNoticeSuffix)) continue;
    err = moveNoReplace(path, kept);
  }
  if (err != 0) {
    mOpenFailure = "the damaged database " + path + " cannot be moved aside: " + std::strerror(err);
    STORE_LOG(LOG_STORE, "%s.", mOpenFailure.c_str());
    return false;
  }
  // The journal belongs to the file it was written for: a hot journal would
  // otherwise be played into the new database.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::string from = path + suffix;
    if (fileExists(from) && moveNoReplace(from, kept + suffix) != 0) ::unlink(from.c_str());
  }
  DamageReport report;
  report.damagedFile = path;
  report.keptAs = kept;
  report.reason = reason;
  mDamage = report;
  writeLog(LOG_STORE, "CSQLiteCom::openDB", "%s cannot be used (%s); kept as %s.", path.c_str(), reason.c_str(),
           kept.c_str());
  return true;
}

void CSQLiteCom::saveCacheFilesOfDamagedStore() {
  // Before any entry of the new database exists: ids start again at 1, and
  // a new entry would take an old file of its number for its own.
  DamageReport& report = *mDamage;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(cacheDir().c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      // Names starting with "." or "0" are never the program's own.
      if (e->d_name[0] == '.' || e->d_name[0] == '0') continue;
      struct stat st;
      std::string full = cacheDir() + e->d_name;
      if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    ::closedir(dir);
  }
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  std::string stamp = report.keptAs.substr(report.keptAs.rfind(kKeptPrefix) + std::strlen(kKeptPrefix));
  report.savedFilesDir = mErrorFilesDir + "damaged-database-" + stamp + "/";
  if (!paths::makeDirs(report.savedFilesDir, 0700)) {
    report.unsavedFiles = static_cast<int>(names.size());
    writeLog(LOG_STORE, "CSQLiteCom::openDB", "cannot make %s: %s.", report.savedFilesDir.c_str(),
             std::strerror(errno));
    return;
  }
  std::map<std::string, std::string> entryNames = entryNamesOf(report.keptAs);
  for (const std::string& name : names) {
    auto known = entryNames.find(name);
    std::string wanted = known == entryNames.end() ? name : known->second;
    std::string from = cacheDir() + name;
    int err = moveIntoFolder(from, report.savedFilesDir, wanted);
    if (err == 0) {
      ++report.savedFiles;
      writeLog(LOG_CACHE_FILE, "CSQLiteCom::openDB", "saved %s in %s as %s.", from.c_str(),
               report.savedFilesDir.c_str(), wanted.c_str());
    } else {
      ++report.unsavedFiles;
      writeLog(LOG_CACHE_FILE, "CSQLiteCom::openDB", "cannot save %s: %s.", from.c_str(), std::strerror(err));
    }
  }
  // What could not be moved is not the clean-up pass's to delete.
  std::lock_guard<std::mutex> guard(mClearDustTimeLock);
  mRescueDir = report.savedFilesDir;
}

std::string CSQLiteCom::damageText(const DamageReport& r) const {
  std::string text = "The local database " + r.damagedFile + " could not be used: " + r.reason + ".\n" +
                     "It was kept as " + r.keptAs +
                     (r.replaced ? "; a new, empty database was made in its place.\n"
                                 : "; no new database could be made in its place.\n") +
                     "The accounts must be added again (tarnholdctl account add, or the account window).\n";
  if (r.savedFiles > 0) {
    text += "The " + std::to_string(r.savedFiles) + " file(s) of the cache folder, among them any not yet " +
            "uploaded, were saved in " + r.savedFilesDir + ".";
  } else if (r.unsavedFiles == 0) {
    text += "The cache folder held no files.";
  }
  if (r.unsavedFiles > 0) {
    if (r.savedFiles > 0) text += "\n";
    text += std::to_string(r.unsavedFiles) + " file(s) of the cache folder could not be moved and stay in " +
            cacheDir() + ".";
  }
  return text;
}

void CSQLiteCom::writeDamageNotice() {
  std::string notice = mDamage->keptAs + kNoticeSuffix;
  std::string text = damageText(*mDamage) + "\n(This notice stays until " + mDamage->keptAs + " is removed.)\n";
  std::ofstream out(notice, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  ::chmod(notice.c_str(), 0600);
  if (!out) writeLog(LOG_STORE, "CSQLiteCom::openDB", "cannot write %s.", notice.c_str());
}

std::vector<std::string> CSQLiteCom::damageNotices() const {
  // Oldest first, by when the notice was written (two in one second differ
  // only by a counter that does not sort).
  std::vector<std::pair<std::int64_t, std::string>> kept;
  if (DIR* dir = ::opendir(dbDir().c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      struct stat st;
      if (name.rfind(kKeptPrefix, 0) == 0 && endsWith(name, kNoticeSuffix) &&
          ::stat((dbDir() + name).c_str(), &st) == 0)
        kept.emplace_back(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, name);
    }
    ::closedir(dir);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> notices;
  for (const auto& [written, name] : kept) {
    std::string copy = dbDir() + name.substr(0, name.size() - std::strlen(kNoticeSuffix));
    if (!fileExists(copy)) continue;  // the user has dealt with it
    std::ifstream in(dbDir() + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty()) notices.push_back(s);
  }
  return notices;
}

}  // namespace tarnhold
