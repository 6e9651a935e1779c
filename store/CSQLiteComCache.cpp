// Cache entries and transfer states: creating entries, deciding whether the
// cache can be opened, moving entries between states (with their queue
// priority and the wake-up of the workers), recording transfer results and
// the workers' waiting loop.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include "common/FrameMessages.h"
#include "common/TextConv.h"
#include "platform/shellnotify/ShellNotify.h"
#include "store/CSQLiteCom.h"
#include "store/StoreInternal.h"

namespace tarnhold {

using namespace storeinternal;


// The file name is the bare decimal id, appended without a separator, so cacheDir() has to end
// with one. noteCacheFileNamesAtOpen reads the same names back as numbers.
std::string CSQLiteCom::cacheFilePathOf(CacheFileId cacheFileId) const {
  return cacheDir() + std::to_string(cacheFileId);
}

// Makes an entry in state W with nothing done, copying content id, counter and size from the file
// record in one statement. The entry thus starts level with the record, and getCacheFilePath can
// later tell that it has become old by comparing the counters.
bool CSQLiteCom::createNewCache(FileInfoId fileInfoId, CacheFileId* cacheFileId, const std::string& opeSrc) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld].", static_cast<long long>(fileInfoId));
  // No row made: there is no such record.
  std::int64_t made = 0;
  if (execInsert("INSERT INTO cache_file (file_info_id, real_file_id, update_counter, state, file_size, done_size,"
                 " priority, ope_src)"
                 " SELECT file_info_id, latest_real_file_id, last_update_counter, 'W', file_size, 0, 0, ?"
                 " FROM file_info WHERE file_info_id = ?;",
                 {SqlValue::textOrNull(opeSrc), fileInfoId}, made) != SQLITE_OK ||
      made == 0)
    return false;
  if (cacheFileId) {
    *cacheFileId = made;
    dropStaleCacheFile(made);
  }
  return true;
}

void CSQLiteCom::dropStaleCacheFile(CacheFileId cacheFileId) {
  // A new entry has no option text: its content is its own cache file. A
  // file of that name can only be left from before this opening (an older
  // database, or entries a crash kept from the disk), and only for names
  // up to the highest one the cache folder held then: ids only grow.
  const std::int64_t namesAtOpen = mCacheNamesAtOpen.load();
  // With 120 as the highest name at opening, entry 121 returns here without touching the disk
  // while entry 90 goes on to the unlink. The value -1 for an unreadable folder fails the first
  // test, so the unlink is tried for every id.
  if (namesAtOpen >= 0 && cacheFileId > namesAtOpen) return;
  std::string path = cacheFilePathOf(cacheFileId);
  // A missing file is the ordinary case, so a failed unlink is passed over and only an actual
  // removal is logged.
  if (::unlink(path.c_str()) == 0) writeLog(LOG_CACHE_FILE, "CSQLiteCom::createNewCache", "::DeleteFile(%s).", path.c_str());
}

// Scans the folder once to set the bound that dropStaleCacheFile tests. It has to run before
// entries are made in this opening, or their own files would raise the bound.
void CSQLiteCom::noteCacheFileNamesAtOpen() {
  std::int64_t highest = 0;
  DIR* dir = ::opendir(cacheDir().c_str());
  if (!dir) {
    // Unknown: every new entry removes a file of its name, as it may exist.
    mCacheNamesAtOpen = -1;
    return;
  }
  while (struct dirent* e = ::readdir(dir)) {
    std::int64_t id = 0;
    // Dot names and names that are not numbers are ignored. In a folder without numbered files the
    // bound is 0, so no new entry needs an unlink.
    if (e->d_name[0] != '.' && parseInt64(e->d_name, id) && id > highest) highest = id;
  }
  ::closedir(dir);
  mCacheNamesAtOpen = highest;
}

// Enters a file from a folder listing, using the caller's values instead of reading the record
// again. Returns the new entry's id, or 0 on failure. A file with content is queued for download;
// an empty one is recorded as finished straight away.
CacheFileId CSQLiteCom::addListedFileEntry(FileInfoId fileInfoId, AccountId accountInfoId,
                                           const std::wstring& fileName, const std::string& realFileId,
                                           std::int64_t updateCounter, std::int64_t fileSize, bool listedEmpty,
                                           const std::string& updateDatetime, const std::string& opeSrc,
                                           const std::wstring& drivePath) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld].", static_cast<long long>(fileInfoId));
  // Both signs are needed: a size of 0 without listedEmpty still goes through a normal download.
  const bool empty = listedEmpty && fileSize == 0;
  std::int64_t made = 0;
  // An empty file starts in N and is complete at once. Any other starts in W, from which the state
  // change below queues it.
  if (execInsert("INSERT INTO cache_file (file_info_id, real_file_id, update_counter, state, file_size, done_size,"
                 " priority, ope_src) VALUES ( ?, ?, ?, ?, ?, 0, 0, ? );",
                 {fileInfoId, realFileId, updateCounter, empty ? "N" : "W", fileSize, SqlValue::textOrNull(opeSrc)},
                 made) != SQLITE_OK ||
      made == 0)
    return 0;
  dropStaleCacheFile(made);
  // The state change adds the history entry, the queue priority and the wake-up of the download
  // worker. Handing over drivePath spares it a path look-up.
  if (!empty) return setCacheFileState(made, State::D, drivePath) ? made : 0;
  // What the queue and the worker would have recorded for it: a download
  // queued, then finished at once. The cache file comes with the first open.
  if (!mTransfersActive.load()) postToMainFrame(Msg::kTransferActivity, 0, 0);
  auto entry = std::make_unique<HistoryEntry>();
  entry->fileName = toUtf8(fileName);
  entry->updateDatetime = updateDatetime;
  entry->filePath = toUtf8(drivePath);
  entry->opeHost = opeSrc;
  entry->accountInfoId = accountInfoId;
  entry->fileInfoId = fileInfoId;
  entry->cacheFileId = made;
  queueHistoryEntry(std::move(entry), L'D', false);
  notifyTransferMonitor(made, 0, State::N);
  return made;
}

// Tells whether an entry stands for an empty file that needs no stored content. Entry and record
// must both have size 0, and the entry must not be older than the record: counter 3 against 4
// gives false, as the newer version may have content.
bool CSQLiteCom::isEmptyContent(CacheFileId cacheFileId) {
  ResultRows rows;
  if (execQuery("SELECT c.state, c.file_size, c.update_counter, f.file_size AS record_size, f.last_update_counter"
                " FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
                " WHERE c.cache_file_id = ?;",
                {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const ResultRow& r = rows.front();
  return field(r, "state") == "N" && field(r, "file_size") == "0" && field(r, "record_size") == "0" &&
         toInt64(field(r, "update_counter")) >= toInt64(field(r, "last_update_counter"));
}

// Judges the newest matching entry, making one if there is none. Returns 0 if it can be opened as
// it is, 1 if the content is old or not there yet, 2 if a download is queued, 3 if the local copy
// is ahead, and -1 on failure or a state without a rule.
int CSQLiteCom::getCacheFilePath(FileInfoId fileInfoId, bool onlyWaitingOrNeutral, CacheFileId* cacheFileId) {
  // The two queries differ only in the states they accept. The narrow one serves callers such as
  // queueFolderCreation that want an entry not yet queued for anything. Entries in P, R or M match
  // neither.
  const char* sql = onlyWaitingOrNeutral
                        ? "SELECT c.cache_file_id, c.state, c.update_counter, c.done_size, c.file_size,"
                          " f.last_update_counter, f.latest_real_file_id, f.server_file_id FROM cache_file c"
                          " JOIN file_info f ON f.file_info_id = c.file_info_id"
                          " WHERE c.file_info_id = ? AND c.state IN ( 'W','N' ) ORDER BY c.cache_file_id DESC LIMIT 1;"
                        : "SELECT c.cache_file_id, c.state, c.update_counter, c.done_size, c.file_size,"
                          " f.last_update_counter, f.latest_real_file_id, f.server_file_id FROM cache_file c"
                          " JOIN file_info f ON f.file_info_id = c.file_info_id"
                          " WHERE c.file_info_id = ? AND c.state IN ( 'W','N','D','U','S','C' )"
                          " ORDER BY c.cache_file_id DESC LIMIT 1;";
  ResultRows rows;
  if (execQuery(sql, {fileInfoId}, &rows) != SQLITE_OK) return -1;
  // After creating an entry the same query runs again, so that the new W row is judged by the same
  // rules as an existing one.
  if (rows.empty()) {
    if (!createNewCache(fileInfoId, nullptr, "")) return -1;
    if (execQuery(sql, {fileInfoId}, &rows) != SQLITE_OK || rows.empty()) return -1;
  }
  const ResultRow& r = rows.front();
  CacheFileId id = toInt64(field(r, "cache_file_id"));
  // Handed out before the verdict, so a caller gets the id along with the results 1, 2 and 3 as
  // well.
  if (cacheFileId) *cacheFileId = id;
  const std::string& state = field(r, "state");
  // An upload pending, or suspended after a refusal: the local copy is the
  // newest, and may be the only one.
  if (state == "U" || state == "S") return 3;
  long long fid = static_cast<long long>(fileInfoId), cid = static_cast<long long>(id);
  // Without a content id in the record there is no version to fetch, so whatever is held locally
  // is used.
  if (field(r, "latest_real_file_id").empty()) {
    STORE_LOG(LOG_STORE, "local db's latest_real_file_id is empty. fileInfoId = [%lld], cacheFileId = [%lld].", fid,
              cid);
    return 0;
  }
  std::int64_t upco = toInt64(field(r, "update_counter")), lastUpco = toInt64(field(r, "last_update_counter"));
  // Entry counter 4 against record counter 6 gives 1. As this comes before the test for D, a
  // download of an outdated version also counts as old, not as under way.
  if (upco < lastUpco) {
    STORE_LOG(LOG_STORE, "cache is old. fileInfoId = [%lld], cacheFileId = [%lld], upco=[%lld] < lastUpco=[%lld].",
              fid, cid, static_cast<long long>(upco), static_cast<long long>(lastUpco));
    return 1;
  }
  if (state == "D") return 2;
  if (state == "N") return 0;
  if (state == "W") {
    // No server id and counter 0: the item has not reached the service, so there is nothing to
    // wait for.
    if (field(r, "server_file_id").empty() && upco == 0) return 0;
    // A waiting entry is usable if some of it is done or if its size is 0. With done_size 0 and
    // file_size 500 it falls through to the result 1.
    if (toInt64(field(r, "done_size")) != 0 || toInt64(field(r, "file_size")) == 0) return 0;
    STORE_LOG(LOG_STORE, "cache is nothing. fileInfoId = [%lld], cacheFileId = [%lld].", fid, cid);
    return 1;
  }
  return -1;
}

// Finds where the content of an entry lies: the path in option_text if it is acceptable, otherwise
// the file named after the id. path is set in either case, even when the result is false because
// the entry was not found.
bool CSQLiteCom::getCacheFileLocalPath(CacheFileId cacheFileId, std::string& path) {
  ResultRows rows;
  bool ok = execQuery("SELECT option_text FROM cache_file WHERE cache_file_id = ?;", {cacheFileId}, &rows) ==
                SQLITE_OK &&
            !rows.empty();
  std::string option = ok ? field(rows.front(), "option_text") : std::string();
  // Only a path inside the application data folder may stand for the content.
  std::string root = mAppDataDir + "/";
  // The slash at the end of root matters: without it, a folder "/data/app" would also accept
  // "/data/app2/x". Any "/../" is refused because it could lead out of the folder after a matching
  // start.
  if (option.compare(0, root.size(), root) == 0 && option.find("/../") == std::string::npos)
    path = option;
  else
    path = cacheFilePathOf(cacheFileId);
  return ok;
}

bool CSQLiteCom::setCacheFileState(CacheFileId cacheFileId, char state) {
  return changeCacheFileState(cacheFileId, state, nullptr);
}

// For callers that already know the item's path on the drive; the history entry then needs no
// look-up, and the record is copied from the row already read.
bool CSQLiteCom::setCacheFileState(CacheFileId cacheFileId, char state, const std::wstring& drivePath) {
  return changeCacheFileState(cacheFileId, state, &drivePath);
}

// Queues an entry for a worker. The order matters: history and the record's disk copy first, then
// the state with its priority, and the wake-up last, when the worker can find the row. Only D, P,
// U, M and R are accepted; N and S are set by setCacheFileStateNeutral and setUploadState.
bool CSQLiteCom::changeCacheFileState(CacheFileId cacheFileId, char state, const std::wstring* drivePath) {
  STORE_LOG(LOG_STORE, "cacheFileId = [%lld], states = [%c].", static_cast<long long>(cacheFileId), state);
  ResultRows rows;
  // Everything the state change, its history entry and the record's disk
  // copy need, in one read.
  if (execQuery("SELECT f.file_info_id, f.account_info_id, f.server_file_id, f.file_name, f.file_directory_flag,"
                " f.parent_directory_id, f.last_update_counter, f.latest_real_file_id, f.file_attributes,"
                " f.file_size, f.update_datetime, c.state, c.real_file_id, c.update_counter, c.option_text,"
                " c.option_text2, c.ope_src FROM cache_file c"
                " JOIN file_info f ON f.file_info_id = c.file_info_id WHERE c.cache_file_id = ?;",
                {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const ResultRow& r = rows.front();
  const std::string& current = field(r, "state");
  bool isFolder = field(r, "file_directory_flag") == "D";
  std::string realFileId = field(r, "real_file_id");
  // Stays null until the switch picks a worker. The default branch returns, so a new case has to
  // set it before the wake-up at the end.
  boost::condition_variable* signal = nullptr;
  bool history = false, local = false;
  // A folder has no content to download, so the request turns into a refresh of its listing.
  if (state == State::D && isFolder) state = State::P;
  switch (state) {
    case State::D:
      // An entry already queued for download keeps its place, its progress and its single history
      // entry. U, M and R have no such shortcut: asking again resets the progress and moves the
      // entry to the back.
      if (current == "D") return true;
      history = true;
      signal = &downloadSignal;
      break;
    case State::P:
      if (current == "P") return true;
      signal = &refreshSignal;
      break;
    case State::U:
      // An empty content id, together with U and nothing done, is the mark by which
      // updateCacheFile recognises that a file was written again while its upload ran. M and R
      // keep their id.
      realFileId.clear();
      [[fallthrough]];
    case State::M:
    case State::R:
      // These three carry local changes to the service, so their history entries are marked as
      // local and the upload worker takes them.
      history = local = true;
      signal = &uploadSignal;
      break;
    default:
      STORE_LOG(LOG_STORE, "unknown state [%c] for cacheFileId = [%lld].", state, static_cast<long long>(cacheFileId));
      return false;
  }
  FileInfoId fileInfoId = toInt64(field(r, "file_info_id"));
  if (history) {
    if (!mTransfersActive.load()) postToMainFrame(Msg::kTransferActivity, 0, 0);
    queueNodeHistory(r, cacheFileId, static_cast<wchar_t>(state), local, drivePath);
  }
  // Without a known path the history entry has just read it: the record is
  // read again, so that nothing written meanwhile is undone.
  if (!(drivePath ? flushFileInfoRow(fileInfoId, r) : flushFileInfo(fileInfoId))) return false;
  // A queued entry goes behind every other (the next priority).
  if (execQueryAtNextPriority("UPDATE cache_file SET state = ?, update_counter = ?, file_size = ?, done_size = 0,"
                              " option_text = ?, option_text2 = ?, real_file_id = ?, priority = ?"
                              " WHERE cache_file_id = ?;",
                              {std::string(1, state), toInt64(field(r, "update_counter")),
                               toInt64(field(r, "file_size")), field(r, "option_text"), field(r, "option_text2"),
                               realFileId, cacheFileId}) != SQLITE_OK)
    return false;
  // Comes after the update because a worker woken earlier could query, find no job and go back to
  // waiting.
  wakeSignal(*signal);
  return true;
}

// Finishes the download of an empty file without a worker. It acts only on an entry in W with size
// 0; for anything else it returns false and changes nothing. recordWritten says that the record's
// disk copy is already up to date, so that step is left out.
bool CSQLiteCom::completeEmptyDownload(CacheFileId cacheFileId, bool recordWritten, const std::wstring* drivePath) {
  ResultRows rows;
  if (execQuery("SELECT f.account_info_id, f.file_info_id, f.server_file_id, f.file_name, f.file_directory_flag,"
                " f.file_size, f.update_datetime, c.state, c.file_size AS entry_size, c.ope_src FROM cache_file c"
                " JOIN file_info f ON f.file_info_id = c.file_info_id WHERE c.cache_file_id = ?;",
                {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty() || field(rows.front(), "state") != "W" || field(rows.front(), "entry_size") != "0")
    return false;
  // No cache file yet: an empty entry in N is complete without one, and
  // the first open makes it (isEmptyContent). A file of that name left from
  // before went when the entry was made.
  // What the queue and the worker would have recorded: a download queued,
  // then finished.
  if (!mTransfersActive.load()) postToMainFrame(Msg::kTransferActivity, 0, 0);
  queueNodeHistory(rows.front(), cacheFileId, L'D', false, drivePath);
  if ((!recordWritten && !flushFileInfo(toInt64(field(rows.front(), "file_info_id")))) ||
      execQuery("UPDATE cache_file SET state = 'N', done_size = 0, priority = 0 WHERE cache_file_id = ?;",
                {cacheFileId}) != SQLITE_OK)
    return false;
  // Sent only once the row is in N, so the monitor does not show an entry as finished that could
  // not be updated.
  notifyTransferMonitor(cacheFileId, 0, State::N);
  STORE_LOG(LOG_STORE, "empty file, nothing to download: cacheFileId = [%lld].", static_cast<long long>(cacheFileId));
  return true;
}

// Takes an entry out of the queue without recording a result: progress, counter and content id
// stay as they are, no history entry is made and no worker is woken.
bool CSQLiteCom::setCacheFileStateNeutral(CacheFileId cacheFileId) {
  notifyTransferMonitor(cacheFileId, 0, State::N);
  return execQuery("UPDATE cache_file SET state = 'N', priority = 0 WHERE cache_file_id = ?;", {cacheFileId}) ==
         SQLITE_OK;
}

// Moves an entry between queued (U) and suspended (S). Unlike changeCacheFileState it leaves
// progress and content id alone and writes no history.
bool CSQLiteCom::setUploadState(CacheFileId cacheFileId, bool queue) {
  notifyTransferMonitor(cacheFileId, 0, queue ? State::U : State::S);
  // Queuing again takes the next priority, so the entry goes behind the waiting ones. The argument
  // list holds only the entry id because execQueryAtNextPriority supplies the priority itself.
  int rc = queue ? execQueryAtNextPriority("UPDATE cache_file   SET state         = 'U',       priority      = ?"
                                           " WHERE cache_file_id = ?;",
                                           {cacheFileId})
                 : execQuery("UPDATE cache_file   SET state         = 'S',       priority      = 0"
                             " WHERE cache_file_id = ?;",
                             {cacheFileId});
  if (rc != SQLITE_OK) return false;
  // A suspended entry is the refresh worker's to queue again.
  wakeSignal(queue ? uploadSignal : refreshSignal);
  return true;
}

bool CSQLiteCom::setPropFindState(FileInfoId folderId, const std::string& opeSrc, bool noHistory) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld].", static_cast<long long>(folderId));
  ResultRows rows;
  if (execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state = 'P' LIMIT 1;", {folderId},
                &rows) != SQLITE_OK)
    return false;
  if (!rows.empty()) {
    STORE_LOG(LOG_STORE, "There is P state, fileInfoId = [%lld].", static_cast<long long>(folderId));
    {
      std::lock_guard<std::mutex> lock(mListingsMutex);
      auto it = mListingsInFlight.find(toInt64(field(rows.front(), "cache_file_id")));
      if (it != mListingsInFlight.end()) it->second.askedAgain = true;
    }
    wakeSignal(refreshSignal);
    return true;
  }
  if (execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? AND state IN ( 'W','N' )"
                " ORDER BY cache_file_id LIMIT 1;",
                {folderId}, &rows) != SQLITE_OK)
    return false;
  CacheFileId entry = 0;
  if (!rows.empty()) {
    entry = toInt64(field(rows.front(), "cache_file_id"));
  } else {
    if (!createNewCache(folderId, &entry, opeSrc)) return false;
    // Its first refresh ever (no other entry: not one made on this drive and
    // still being sent), and nothing of it in the store: until the listing
    // is applied, an empty answer would not be the folder's content.
    ResultRows known;
    if (execQuery("SELECT 1 FROM file_info WHERE parent_directory_id = ?"
                  " UNION ALL SELECT 1 FROM cache_file WHERE file_info_id = ? AND cache_file_id <> ? LIMIT 1;",
                  {folderId, folderId, entry}, &known) == SQLITE_OK &&
        known.empty())
      mFirstListings.expect(folderId);
    ResultRows parent;
    bool isRoot = execQuery("SELECT parent_directory_id FROM file_info WHERE file_info_id = ?;", {folderId},
                            &parent) == SQLITE_OK &&
                  !parent.empty() && toInt64(field(parent.front(), "parent_directory_id")) == 0;
    if (!noHistory && !isRoot) setInsertNodeHistory(entry, L'W', false);
  }
  return setCacheFileState(entry, State::P);
}

void CSQLiteCom::beginListing(CacheFileId cacheFileId) {
  ResultRows rows;
  FileInfoId folder = 0;
  if (execQuery("SELECT file_info_id FROM cache_file WHERE cache_file_id = ?;", {cacheFileId}, &rows) == SQLITE_OK &&
      !rows.empty())
    folder = toInt64(field(rows.front(), "file_info_id"));
  std::lock_guard<std::mutex> lock(mListingsMutex);
  mListingsInFlight[cacheFileId] = ListingInFlight{false, mServerChangeSequence, folder};
}

bool CSQLiteCom::awaitingFirstListing(FileInfoId folder) {
  if (!mFirstListings.pending(folder)) return false;
  ResultRows rows;
  if (execQuery("SELECT 1 FROM cache_file WHERE file_info_id = ? AND state = 'P' LIMIT 1;", {folder}, &rows) !=
      SQLITE_OK)
    return false;
  if (!rows.empty()) return true;
  mFirstListings.done(folder);
  return false;
}

bool CSQLiteCom::finishListing(CacheFileId cacheFileId) {
  bool askedAgain = false;
  FileInfoId folder = 0;
  {
    std::lock_guard<std::mutex> lock(mListingsMutex);
    auto it = mListingsInFlight.find(cacheFileId);
    if (it == mListingsInFlight.end()) return false;
    askedAgain = it->second.askedAgain;
    folder = it->second.folder;
    mListingsInFlight.erase(it);
    // A change no listing on its way was sent before is of no more use.
    std::uint64_t oldest = mServerChangeSequence;
    for (const auto& [id, listing] : mListingsInFlight) oldest = std::min(oldest, listing.sentAfter);
    mServerChanges.erase(std::remove_if(mServerChanges.begin(), mServerChanges.end(),
                                        [&](const NotedServerChange& c) { return c.sequence <= oldest; }),
                         mServerChanges.end());
  }
  // A listing that was applied (the entry settled), or that can never be
  // (the entry went), ends the wait for the folder's first listing; one
  // that failed, or was set aside, leaves the entry queued.
  ResultRows rows;
  if (execQuery("SELECT state, file_info_id FROM cache_file WHERE cache_file_id = ?;", {cacheFileId}, &rows) ==
      SQLITE_OK) {
    if (rows.empty()) {
      if (folder != 0) mFirstListings.done(folder);
    } else if (field(rows.front(), "state") != "P") {
      mFirstListings.done(toInt64(field(rows.front(), "file_info_id")));
    }
  }
  // A refresh asked for from now on finds the entry settled and queues it
  // itself.
  if (!askedAgain) return false;
  STORE_LOG(LOG_STORE, "refresh asked for during the listing, queued again: cacheFileId = [%lld].",
            static_cast<long long>(cacheFileId));
  setCacheFileState(cacheFileId, State::P);
  return true;
}

// Remembers a change made on the service, so that a listing sent earlier is not taken as newer
// than it. The record is read between the two locks, not under them. A listing that begins in
// between may count as outdated although it saw the change.
void CSQLiteCom::noteServerChange(FileInfoId fileInfoId) {
  {
    std::lock_guard<std::mutex> lock(mListingsMutex);
    if (mListingsInFlight.empty()) return;  // every later listing sees the change
  }
  // Where the item is now, and the id the service knows it by (a listing
  // sent before a move still names it in its old folder).
  NotedServerChange change;
  change.record = fileInfoId;
  ResultRows rows;
  if (execQuery("SELECT parent_directory_id, server_file_id FROM file_info WHERE file_info_id = ?;", {fileInfoId},
                &rows) == SQLITE_OK &&
      !rows.empty()) {
    change.parent = toInt64(field(rows.front(), "parent_directory_id"));
    change.serverFileId = field(rows.front(), "server_file_id");
  }
  std::lock_guard<std::mutex> lock(mListingsMutex);
  // Number and entry are added under one lock, so the list stays in sequence order and
  // beginListing cannot read a number whose change is not listed yet.
  change.sequence = ++mServerChangeSequence;
  mServerChanges.push_back(std::move(change));
}

// Tells whether a listing under way may lack a change noted since it was sent. It does so if the
// folder itself changed, if a changed item now lies in the folder, or if the answer still names a
// changed item, as it does for one moved away.
bool CSQLiteCom::listingPredatesChange(CacheFileId cacheFileId, FileInfoId folder,
                                       const std::function<bool(const std::string&)>& listed) {
  std::vector<NotedServerChange> since;
  {
    std::lock_guard<std::mutex> lock(mListingsMutex);
    auto it = mListingsInFlight.find(cacheFileId);
    // Without a matching beginListing there is no starting point to compare with, so the listing
    // is not held to be outdated.
    if (it == mListingsInFlight.end()) return false;
    // The later changes are copied out so that the caller's listed function runs without the lock.
    // With sentAfter 4, change 4 was already made when the request went out, and 5 is the first to
    // count.
    for (const NotedServerChange& c : mServerChanges)
      if (c.sequence > it->second.sentAfter) since.push_back(c);
  }
  // The comparisons by id come first, as they need no search of the answer. Parent 0 is excluded
  // because it marks a root and not a folder that could be listed.
  for (const NotedServerChange& c : since)
    if (c.record == folder || (c.parent == folder && c.parent != 0)) return true;
  for (const NotedServerChange& c : since)
    if (!c.serverFileId.empty() && listed && listed(c.serverFileId)) return true;
  return false;
}

bool CSQLiteCom::setAccountPropFindRecode(AccountId accountInfoId) {
  ResultRows rows;
  if (execQuery("SELECT file_info_id FROM file_info WHERE account_info_id = ? AND parent_directory_id = 0;",
                {accountInfoId}, &rows) != SQLITE_OK)
    return false;
  bool ok = true;
  // The call stands to the left of && on purpose: the other way round, the first failure would
  // keep the remaining roots from being refreshed. An account without roots gives true.
  for (const ResultRow& r : rows) ok = setPropFindState(toInt64(field(r, "file_info_id")), "", false) && ok;
  return ok;
}

bool CSQLiteCom::setPropFindStateByServerFileId(const std::string& serverFileId) {
  FileInfoId id = 0;
  return getFileInfoIdByServerFileId(serverFileId, id) && setPropFindState(id, "", false);
}

bool CSQLiteCom::setRootPropFindState(AccountId accountInfoId) {
  FileInfoId id = 0, deletedId = 0;
  bool isDir = false;
  // Zero is the only result of getFileID that counts as found here; anything else ends the request
  // without queuing.
  if (getFileID(L"\\root\\", accountInfoId, id, isDir, L'\\', deletedId, false) != 0) return false;
  return setPropFindState(id, "", false);
}

// Records the end of a transfer. Returns 0 if the entry is settled or stays queued for newer
// content, 1 if it handled an outdated version and a fresh download has been queued in its place,
// and -1 on failure.
int CSQLiteCom::updateCacheFile(CacheFileId cacheFileId, std::int64_t updateCounter, bool isDownload,
                                const std::string& realFileId, bool uploadProgressRecorded) {
  long long cid = static_cast<long long>(cacheFileId);
  STORE_LOG(LOG_STORE, "cacheFileId=[%lld], updateCounter=[%lld], bIsDownload=[%s], realFileId=[%s].", cid,
            static_cast<long long>(updateCounter), isDownload ? "true" : "false", realFileId.c_str());
  ResultRows rows;
  int rc = execQuery("SELECT f.file_info_id, f.cache_flag, f.last_update_counter, f.file_directory_flag,"
                     " f.latest_real_file_id FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
                     " WHERE c.cache_file_id = ?;",
                     {cacheFileId}, &rows);
  if (rc != SQLITE_OK || rows.empty()) {
    STORE_LOG(LOG_STORE, "execQuery() error or empty, cacheFileId = [%lld], empty=[%s].", cid,
              rows.empty() ? "true" : "false");
    return -1;
  }
  const ResultRow& r = rows.front();
  FileInfoId fileInfoId = toInt64(field(r, "file_info_id"));
  // Applies to files only. With the record at counter 7, a transfer of version 5 is outdated,
  // while one of version 7 settles normally.
  if (field(r, "file_directory_flag") == "F" && toInt64(field(r, "last_update_counter")) > updateCounter) {
    // An upload overtaken by a local write (the drive queued the entry again,
    // nothing of it sent yet) must not drop the cache file: it holds content
    // that exists nowhere else. It stays queued and goes up as the newest
    // version; what the service had meanwhile stays in its version history.
    if (!isDownload && uploadProgressRecorded) {
      ResultRows now;
      // State U, an empty content id and nothing done are together what changeCacheFileState
      // leaves when the drive queues the entry again. The row is read afresh because the state may
      // have changed while the upload ran.
      if (execQuery("SELECT state, real_file_id, done_size FROM cache_file WHERE cache_file_id = ?;",
                    {cacheFileId}, &now) == SQLITE_OK &&
          !now.empty() && field(now.front(), "state") == "U" && field(now.front(), "real_file_id").empty() &&
          toInt64(field(now.front(), "done_size")) == 0) {
        STORE_LOG(LOG_STORE, "outdated upload, but written again meanwhile: stays queued, cacheFileId = [%lld].",
                  cid);
        return 0;
      }
    }
    // The transfer handled an outdated version: never keep it as neutral.
    STORE_LOG(LOG_STORE, "delete cache, cacheFileId = [%lld].", cid);
    CacheFileId fresh = 0;
    // Replaces the entry step by step and stops at the first failure. The new entry gets the
    // record's current content id before it is queued, so the worker fetches the latest version
    // and not the one just finished.
    if (deleteLocalCacheFile(cacheFileId) && createNewCache(fileInfoId, &fresh, "") &&
        syncCacheRealFileId(fresh, fileInfoId) && setCacheFileState(fresh, State::D)) {
      // Reads served while it was downloading put the outdated content in
      // the kernel's pages: they go, and the next reads wait for the new one.
      std::wstring path;
      if (isDownload && getFilePathOfCache(fresh, path)) shellNotify(ShellEvent::UpdateItem, path);
      return 1;
    }
    return -1;
  }
  if (!isDownload && uploadProgressRecorded && !realFileId.empty()) {
    // The drive queues the entry again (state U, no content version, nothing
    // done) when the file changes while its upload runs: that newer content
    // still has to go, so the finished upload does not settle the entry. One
    // statement, so that no requeue slips in between look and change.
    rc = execQuery("UPDATE cache_file SET update_counter = ?, real_file_id = ?, state = 'N', priority = 0"
                   " WHERE cache_file_id = ? AND NOT (state = 'U' AND real_file_id = '' AND done_size = 0);",
                   {updateCounter, realFileId, cacheFileId});
    // The update succeeds even if its condition excluded the row, so the state is read back.
    // Anything but N means that the entry was queued again and must stay so.
    ResultRows now;
    if (rc == SQLITE_OK &&
        execQuery("SELECT state FROM cache_file WHERE cache_file_id = ?;", {cacheFileId}, &now) == SQLITE_OK &&
        !now.empty() && field(now.front(), "state") != "N") {
      STORE_LOG(LOG_STORE, "queued again during the upload, stays queued, cacheFileId = [%lld].", cid);
      return 0;
    }
    if (rc == SQLITE_OK) notifyTransferMonitor(cacheFileId, 0, State::N);
  } else {
    notifyTransferMonitor(cacheFileId, 0, State::N);
    // Without a content id from the caller, the stored one is kept instead of being overwritten
    // with an empty text.
    if (realFileId.empty())
      rc = execQuery("UPDATE cache_file SET update_counter = ?, state = 'N', priority = 0 WHERE cache_file_id = ?;",
                     {updateCounter, cacheFileId});
    else
      rc = execQuery("UPDATE cache_file SET update_counter = ?, real_file_id = ?, state = 'N', priority = 0"
                     " WHERE cache_file_id = ?;",
                     {updateCounter, realFileId, cacheFileId});
  }
  if (rc != SQLITE_OK) {
    STORE_LOG(LOG_STORE, "error last, cacheFileId = [%lld].", cid);
    return -1;
  }
  // Dropping the progress and signalling a change wakes reads in waitForDownloadedBytes; they look
  // at the row again, see that it is no longer in D and return Settled. This has to follow the
  // update, or they would still find D.
  mDownloadProgress.forget(cacheFileId);
  mDownloadProgress.changed();
  // The transfer brought or sent the content the record already describes:
  // only the item's sync state changed.
  std::wstring path;
  if (getFilePathOfCache(cacheFileId, path)) shellNotifyStateChanged(path);
  return 0;
}

bool CSQLiteCom::updateCacheFileDoneSize(CacheFileId cacheFileId, std::uint64_t doneSize) {
  STORE_LOG(LOG_STORE, "cacheFileId = [%lld], doneSize = [%llu].", static_cast<long long>(cacheFileId),
            static_cast<unsigned long long>(doneSize));
  bool ok = execQuery("UPDATE cache_file SET done_size = ? WHERE cache_file_id = ?;",
                      {static_cast<std::int64_t>(doneSize), cacheFileId}) == SQLITE_OK;
  mDownloadProgress.progressed(cacheFileId, doneSize);
  // The transfer monitor's bar follows the bytes.
  if (ok && doneSize != 0) notifyTransferMonitor(cacheFileId, doneSize, 0);
  return ok;
}

bool CSQLiteCom::updateDownloadDoneSize(CacheFileId cacheFileId, std::uint64_t doneSize,
                                        const std::string& realFileId) {
  STORE_LOG(LOG_STORE, "cacheFileId = [%lld], doneSize = [%llu], realFileId = [%s].",
            static_cast<long long>(cacheFileId), static_cast<unsigned long long>(doneSize), realFileId.c_str());
  bool ok = execQuery("UPDATE cache_file SET done_size = ?"
                      " WHERE cache_file_id = ? AND state = 'D' AND IFNULL(real_file_id, '') = ?;",
                      {static_cast<std::int64_t>(doneSize), cacheFileId, realFileId}) == SQLITE_OK;
  // Waiting reads take their answer from the row, whatever landed.
  mDownloadProgress.progressed(cacheFileId, doneSize);
  if (ok && doneSize != 0) notifyTransferMonitor(cacheFileId, doneSize, 0);
  return ok;
}

// Waits up to one slice until the bytes before end are on disk. Covered means they are there,
// Pending that time ran out, Settled that the entry has left D, Gone that it was deleted, and
// Failed that the query or the download failed. fileSize is filled only while the entry is in D.
CSQLiteCom::DownloadWait CSQLiteCom::waitForDownloadedBytes(CacheFileId cacheFileId, std::uint64_t end,
                                                            std::chrono::milliseconds slice,
                                                            std::uint64_t* fileSize) {
  using Clock = DownloadProgress::Clock;
  // The drive retries a read whose slice ran out after a short pause; a
  // failure in that pause still belongs to the read that is waiting.
  constexpr auto kFailureGrace = std::chrono::milliseconds(250);
  const auto start = Clock::now();
  // Fixed once for the whole call, so frequent progress reports that wake the loop do not stretch
  // the slice.
  const auto deadline = start + slice;
  for (;;) {
    // Taken before the row is read: progress that lands between the read and the wait then differs
    // from this mark, and the wait does not sleep through it.
    DownloadProgress::Seen seen = mDownloadProgress.seen(cacheFileId);
    ResultRows rows;
    if (execQuery("SELECT state, done_size, file_size FROM cache_file WHERE cache_file_id = ?;", {cacheFileId},
                  &rows) != SQLITE_OK)
      return DownloadWait::Failed;
    if (rows.empty()) return DownloadWait::Gone;
    const ResultRow& row = rows.front();
    if (field(row, "state") != "D") return DownloadWait::Settled;
    std::uint64_t done = static_cast<std::uint64_t>(toInt64(field(row, "done_size")));
    std::uint64_t size = static_cast<std::uint64_t>(toInt64(field(row, "file_size")));
    if (fileSize) *fileSize = size;
    // The end is capped at the file size, as a read may reach past it: for a file of 1000 bytes
    // and an end of 4096, 1000 bytes are enough. An empty file is covered at once.
    if (done >= std::min(end, size)) return DownloadWait::Covered;
    // Checked after the coverage test, so bytes that arrived before a failure can still be read.
    // Failures up to 250 ms before this call count too.
    if (mDownloadProgress.failedSince(cacheFileId, start - kFailureGrace)) return DownloadWait::Failed;
    if (!mDownloadProgress.waitChanged(cacheFileId, std::min(end, size), seen, deadline)) return DownloadWait::Pending;
  }
}

// Leaves the row untouched and only informs the reads that are waiting; they would otherwise stay
// until their slice ran out.
void CSQLiteCom::noteDownloadFailed(CacheFileId cacheFileId) {
  STORE_LOG(LOG_STORE, "cacheFileId = [%lld].", static_cast<long long>(cacheFileId));
  mDownloadProgress.failed(cacheFileId);
}

bool CSQLiteCom::updateCacheFileRealFileId(CacheFileId cacheFileId, const std::string& realFileId) {
  STORE_LOG(LOG_STORE, "cacheFileId = [%lld], realFileId = [%s].", static_cast<long long>(cacheFileId),
            realFileId.c_str());
  return execQuery("UPDATE cache_file SET real_file_id = ? WHERE cache_file_id = ?;", {realFileId, cacheFileId}) ==
         SQLITE_OK;
}

// Copies the id inside one statement, so no other write to the record can come between reading and
// storing it.
bool CSQLiteCom::syncCacheRealFileId(CacheFileId cacheFileId, FileInfoId fileInfoId) {
  return execQuery("UPDATE cache_file SET real_file_id ="
                   " (SELECT latest_real_file_id FROM file_info WHERE file_info_id = ?) WHERE cache_file_id = ?;",
                   {fileInfoId, cacheFileId}) == SQLITE_OK;
}

bool CSQLiteCom::deleteLocalCacheFile(CacheFileId cacheFileId) {
  STORE_LOG(LOG_STORE, "cacheFileId = [%lld].", static_cast<long long>(cacheFileId));
  bool ok = execQuery("DELETE FROM cache_file WHERE cache_file_id = ?;", {cacheFileId}) == SQLITE_OK;
  mDownloadProgress.forget(cacheFileId);
  mUploadHolds.forget(cacheFileId);
  mDownloadProgress.changed();
  return ok;
}

namespace {
// The content files of removed records that may go: their entries are in W
// or N, and no entry of the record has a job (an upload still to send the
// content, the delete itself).
constexpr const char* kRemovedContentSql =
    "SELECT c.cache_file_id, c.file_info_id FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
    " WHERE f.latest_real_file_id IN ( 'Deleted', 'WaitCompDel' ) AND f.file_directory_flag <> 'D'"
    " AND c.state IN ( 'W', 'N' )"
    " AND NOT EXISTS ( SELECT 1 FROM cache_file p WHERE p.file_info_id = c.file_info_id"
    " AND p.state NOT IN ( 'W', 'N' ) )";
}  // namespace

std::size_t CSQLiteCom::releaseRemovedContent(FileInfoId fileInfoId) {
  ResultRows rows;
  if (fileInfoId != 0) {
    if (execQuery(std::string(kRemovedContentSql) + " AND c.file_info_id = ?;", {fileInfoId}, &rows) != SQLITE_OK)
      return 0;
  } else if (execQuery(std::string(kRemovedContentSql) + ";", {}, &rows) != SQLITE_OK ||
             execQuery("SELECT c.cache_file_id, c.file_info_id FROM cache_file c WHERE NOT EXISTS"
                       " ( SELECT 1 FROM file_info f WHERE f.file_info_id = c.file_info_id );",
                       {}, &rows) != SQLITE_OK) {
    return 0;
  }
  std::size_t removed = 0;
  for (const ResultRow& r : rows) {
    const CacheFileId entry = toInt64(field(r, "cache_file_id"));
    const FileInfoId record = toInt64(field(r, "file_info_id"));
    // A file unlinked while open lives on in its cache file until its last
    // close; a later pass frees it.
    if (isFileOpen(record)) continue;
    std::string path;
    if (!getCacheFileLocalPath(entry, path) || !deleteLocalCacheFile(entry)) continue;
    if (isContentNamed(path)) continue;  // a moved file's entry holds it
    if (::unlink(path.c_str()) == 0) {
      STORE_LOG(LOG_CACHE_FILE, "::DeleteFile(%s).", path.c_str());
      ++removed;
    }
  }
  return removed;
}

bool CSQLiteCom::isContentNamed(const std::string& path) {
  ResultRows rows;
  if (execQuery("SELECT cache_file_id FROM cache_file WHERE option_text = ? LIMIT 1;", {path}, &rows) != SQLITE_OK ||
      !rows.empty())
    return true;
  // A file named by an entry's id belongs to that entry while it exists.
  const std::string dir = cacheDir();
  if (path.compare(0, dir.size(), dir) != 0) return false;
  const std::string name = path.substr(dir.size());
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return false;
  if (execQuery("SELECT cache_file_id FROM cache_file WHERE cache_file_id = ?;", {toInt64(name)}, &rows) !=
      SQLITE_OK)
    return true;
  return !rows.empty();
}

// option_text may name the file that holds the content (see getCacheFileLocalPath); option_text2
// carries, for instance, the URL of a folder to be created. Both are replaced together.
bool CSQLiteCom::setOptionText(CacheFileId cacheFileId, const std::string& optionText,
                               const std::string& optionText2) {
  return execQuery("UPDATE cache_file SET option_text = ?, option_text2 = ? WHERE cache_file_id = ?;",
                   {optionText, optionText2, cacheFileId}, nullptr, true) == SQLITE_OK;
}

// Marks the newest entry of the file, whatever its state, and returns its id. Zero means that
// there is no entry or that a statement failed.
CacheFileId CSQLiteCom::setOpeSrc(FileInfoId fileInfoId, const std::string& opeSrc) {
  ResultRows rows;
  if (execQuery("SELECT cache_file_id FROM cache_file WHERE file_info_id = ? ORDER BY cache_file_id DESC LIMIT 1;",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return 0;
  CacheFileId id = toInt64(field(rows.front(), "cache_file_id"));
  if (execQuery("UPDATE cache_file SET ope_src = ? WHERE cache_file_id = ?;", {SqlValue::textOrNull(opeSrc), id}) !=
      SQLITE_OK)
    return 0;
  return id;
}

bool CSQLiteCom::setLatestRealFileId(FileInfoId fileInfoId, const std::string& realFileId) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld].", static_cast<long long>(fileInfoId));
  return execQuery("UPDATE file_info SET latest_real_file_id = ? WHERE file_info_id = ?;", {realFileId, fileInfoId},
                   nullptr, true) == SQLITE_OK;
}

bool CSQLiteCom::setLatestRealFileId(FileInfoId fileInfoId, const std::string& realFileId,
                                     const std::string& updateDatetime) {
  STORE_LOG(LOG_STORE, "fileInfoId=[%lld], realFileId=[%s], updateDatetime=[%s].", static_cast<long long>(fileInfoId),
            realFileId.c_str(), updateDatetime.c_str());
  // Without a time from the caller the database clock is used; SQLite's datetime() gives UTC.
  if (updateDatetime.empty())
    return execQuery("UPDATE file_info SET latest_real_file_id = ?, update_datetime = datetime()"
                     " WHERE file_info_id = ?;",
                     {realFileId, fileInfoId}, nullptr, true) == SQLITE_OK;
  return execQuery("UPDATE file_info SET latest_real_file_id = ?, update_datetime = ? WHERE file_info_id = ?;",
                   {realFileId, updateDatetime, fileInfoId}, nullptr, true) == SQLITE_OK;
}

// Lets the record's counter move only upwards. An empty, unreadable or lower value is ignored and
// still returns true: with 8 stored, "5" changes nothing and "9" is written.
bool CSQLiteCom::raiseUpdateCounter(FileInfoId fileInfoId, const std::string& counter, bool& isWaitCompDel) {
  ResultRows rows;
  if (execQuery("SELECT last_update_counter, latest_real_file_id FROM file_info WHERE file_info_id = ?;",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  // Set before the counter is judged, so the caller learns it even if the counter is ignored. If
  // the record cannot be read it keeps its former value.
  isWaitCompDel = field(rows.front(), "latest_real_file_id") == kRealFileWaitCompDel;
  std::int64_t value = 0;
  if (counter.empty() || !parseInt64(counter, value)) return true;
  if (value < toInt64(field(rows.front(), "last_update_counter"))) return true;
  return execQuery("UPDATE file_info SET last_update_counter = ? WHERE file_info_id = ?;", {value, fileInfoId},
                   nullptr, true) == SQLITE_OK;
}

// Stores what the service reported for a finished upload. Unlike raiseUpdateCounter, it treats a
// counter that is not a number as a failure.
bool CSQLiteCom::updateFileInfoAfterUpload(FileInfoId fileInfoId, const std::string& serverFileId,
                                           const std::string& counter, const std::string& realFileId) {
  ResultRows rows;
  if (execQuery("SELECT last_update_counter, latest_real_file_id FROM file_info WHERE file_info_id = ?;",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  std::int64_t value = 0;
  if (!parseInt64(counter, value)) {
    STORE_LOG(LOG_STORE, "not a number: counter [%s].", counter.c_str());
    return false;
  }
  // The record already describes a newer version, so the older result is dropped as a whole and
  // counts as handled.
  if (toInt64(field(rows.front(), "last_update_counter")) > value) return true;
  const std::string& current = field(rows.front(), "latest_real_file_id");
  // The marks for a deleted item are stored in the same column as the content id. If the item was
  // deleted during its upload, writing the new id would erase the mark and make the item look
  // present again; the other update leaves the column alone.
  if (!realFileId.empty() && current != kRealFileDeleted && current != kRealFileWaitCompDel)
    return execQuery("UPDATE file_info SET server_file_id = ?, last_update_counter = ?, latest_real_file_id = ?"
                     " WHERE file_info_id = ?;",
                     {SqlValue::textOrNull(serverFileId), value, realFileId, fileInfoId}) == SQLITE_OK;
  return execQuery("UPDATE file_info SET server_file_id = ?, last_update_counter = ? WHERE file_info_id = ?;",
                   {SqlValue::textOrNull(serverFileId), value, fileInfoId}) == SQLITE_OK;
}

bool CSQLiteCom::decrementUpdateCounter(FileInfoId fileInfoId) {
  // The database does the arithmetic, so no concurrent change is lost between a read and a write.
  return execQuery("UPDATE file_info SET last_update_counter = last_update_counter - 1 WHERE file_info_id = ?;",
                   {fileInfoId}) == SQLITE_OK;
}

// The worker's next jobs: the first four entries of its states, in priority
// order, of the account's records. Each state is read on its own along the
// (state, priority) index, the cache entry first (CROSS JOIN keeps SQLite
// from starting at the account's records instead: without statistics it
// does, and then reads every record of the account and sorts the queued
// ones on every pass, under the database mutex, while the drive's callbacks
// wait for it). The account is bound once for every state. A pass so costs a few index steps however many records the
// account has and however many jobs are queued.
std::string CSQLiteCom::nextJobsQuery(const char* states) {
  std::string arms;
  for (const char* s = states; *s; ++s) {
    if (!arms.empty()) arms += " UNION ALL ";
    arms += std::string(
                "SELECT * FROM (SELECT c.cache_file_id, c.real_file_id, c.update_counter, c.state, c.done_size,"
                " c.file_size, c.option_text, c.option_text2, c.file_info_id, f.server_file_id, f.file_directory_flag,"
                " f.parent_directory_id, f.latest_real_file_id, c.priority AS job_priority"
                " FROM cache_file c CROSS JOIN file_info f ON f.file_info_id = c.file_info_id"
                " WHERE c.state = '") +
            *s + "' AND f.account_info_id = ?" + heldJobsFilter(*s) + " ORDER BY c.priority LIMIT 4)";
  }
  return "SELECT * FROM (" + arms + ") ORDER BY job_priority LIMIT 4;";
}

// Bursts of refresh requests collapse into one pass: after a wake the pass
// waits while more requests keep coming (each within kRefreshQuietMs of the
// one before), at most a second from the first. A lone request, a change
// made on another computer, goes out at once.
void CSQLiteCom::gatherRefreshBurst(boost::condition_variable& signal, const std::uint64_t& wakes,
                                    std::uint64_t seen, const std::atomic<bool>& stop) {
  const boost::system_time end = boost::get_system_time() + boost::posix_time::seconds(1);
  boost::unique_lock<boost::mutex> lock(signalLock);
  while (!stop.load() && isOpen()) {
    boost::system_time quiet = boost::get_system_time() + boost::posix_time::milliseconds(kRefreshQuietMs);
    if (quiet > end) quiet = end;
    if (!signal.timed_wait(lock, quiet, [&] { return wakes != seen || stop.load(); })) return;
    seen = wakes;
    if (boost::get_system_time() >= end) return;
  }
}

// Uploads the drive holds back (UploadHolds) are left out of the query, so
// that a file kept open for writing never stands in the way of the jobs
// behind it; a move of such a record waits with its upload, which comes
// before it. Bound: the held records, and for uploads the held content
// paths, as JSON arrays.
std::string CSQLiteCom::heldJobsFilter(char state) {
  if (state == 'U')
    return " AND c.file_info_id NOT IN (SELECT value FROM json_each(?))"
           " AND IFNULL(c.option_text, '') NOT IN (SELECT value FROM json_each(?))";
  if (state == 'M') return " AND c.file_info_id NOT IN (SELECT value FROM json_each(?))";
  return std::string();
}

SqlArgs CSQLiteCom::nextJobsArgs(const char* states, AccountId accountInfoId, const std::string& heldRecords,
                                 const std::string& heldContents) {
  SqlArgs args;
  for (const char* s = states; *s; ++s) {
    args.push_back(SqlValue(accountInfoId));
    if (*s == 'U' || *s == 'M') args.push_back(SqlValue(heldRecords));
    if (*s == 'U') args.push_back(SqlValue(heldContents));
  }
  return args;
}

// An idle worker sleeps until its signal is woken (a state change, a hold
// released, a stop, the store closed): it has no timer of its own but the
// ones that mean something, the idle notice after kIdleNoticeMs, the
// account's re-list, the end of a timed upload hold, and a fresh query
// after kRequeryMs. Wakes are counted (wakesOf), so one that comes between
// the query and the wait is never lost.
bool CSQLiteCom::waitCacheFileStateChanged(ResultRows& rows, int kind, AccountId accountInfoId,
                                           const std::atomic<bool>& stop, int relistAfterSeconds) {
  using Clock = std::chrono::steady_clock;
  boost::condition_variable& signal =
      kind == kWaitDownload ? downloadSignal : kind == kWaitRefresh ? refreshSignal : uploadSignal;
  const char* states = kind == kWaitDownload ? "D" : kind == kWaitRefresh ? "PS" : "URM";
  const std::string sql = nextJobsQuery(states);
  const bool uploads = kind != kWaitDownload && kind != kWaitRefresh;
  const auto relistAfter = std::chrono::seconds(relistAfterSeconds);
  Clock::duration idle{0};          // waited without a wake, towards the idle notice
  Clock::duration idleSinceRelist{0};  // the same, towards the next re-list
  bool idleNoticeSent = false;
  rows.clear();
  std::uint64_t& wakes = wakesOf(signal);
  while (!stop.load()) {
    std::uint64_t seen;
    {
      boost::lock_guard<boost::mutex> guard(signalLock);
      seen = wakes;
    }
    rows.clear();
    std::string heldRecords = "[]", heldContents = "[]";
    if (uploads) mUploadHolds.heldAsJson(heldRecords, heldContents);
    if (execQuery(sql, nextJobsArgs(states, accountInfoId, heldRecords, heldContents), &rows) != SQLITE_OK) {
      rows.clear();
      return false;
    }
    if (!rows.empty()) return true;
    const Clock::time_point queried = Clock::now();
    for (;;) {
      Clock::time_point until = queried + kRequeryMs;
      if (!idleNoticeSent) until = std::min(until, Clock::now() + (kIdleNoticeMs - idle));
      if (relistAfterSeconds > 0) until = std::min(until, Clock::now() + (relistAfter - idleSinceRelist));
      UploadHolds::Clock::time_point holdEnds;
      const bool holdEnding = uploads && mUploadHolds.nextExpiry(holdEnds);
      if (holdEnding) {
        auto left = holdEnds - UploadHolds::Clock::now();
        until = std::min(until, Clock::now() + std::max<Clock::duration>(left, Clock::duration{0}));
      }
      const Clock::time_point waitStart = Clock::now();
      bool woken;
      {
        boost::unique_lock<boost::mutex> lock(signalLock);
        if (stop.load() || !isOpen()) return false;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - waitStart).count();
        woken = signal.timed_wait(lock, boost::posix_time::milliseconds(std::max<long long>(ms, 0)),
                                  [&] { return wakes != seen || stop.load() || !isOpen(); }) &&
                wakes != seen;
        seen = wakes;
      }
      if (stop.load()) return false;
      if (woken) {
        if (kind == kWaitRefresh) gatherRefreshBurst(signal, wakes, seen, stop);
        break;
      }
      const Clock::time_point now = Clock::now();
      idle += now - waitStart;
      idleSinceRelist += now - waitStart;
      // A timed hold that ended lets its upload through.
      if (holdEnding && holdEnds <= UploadHolds::Clock::now()) break;
      if (!idleNoticeSent && idle >= kIdleNoticeMs) {
        idleNoticeSent = true;
        postToMainFrame(Msg::kTransferActivity, static_cast<std::uint64_t>(accountInfoId), kind);
        if (kind != kWaitRefresh) {
          STORE_LOG(LOG_STORE, "setAccountPropFindRecode.");
          setAccountPropFindRecode(accountInfoId);
        }
      }
      if (relistAfterSeconds > 0 && idleSinceRelist >= relistAfter) {
        idleSinceRelist = Clock::duration{0};
        STORE_LOG(LOG_STORE, "relist roots after %d idle seconds.", relistAfterSeconds);
        setAccountPropFindRecode(accountInfoId);
      }
      if (now - queried >= kRequeryMs) break;
      if (!isOpen()) return false;
    }
  }
  return false;
}

void CSQLiteCom::wakeWaiters() {
  boost::lock_guard<boost::mutex> guard(signalLock);
  downloadSignal.notify_all();
  refreshSignal.notify_all();
  uploadSignal.notify_all();
}

// Besides answering, it refreshes mTransfersActive, which the queuing methods read to decide
// whether the main frame has to be told. A failed query counts as active. Suspended uploads and
// refreshes do not.
bool CSQLiteCom::isTransferring() {
  ResultRows rows;
  int rc = execQuery("SELECT state  FROM cache_file WHERE state IN ( 'U','R','M','D' ) LIMIT 1;", {}, &rows);
  mTransfersActive = rc != SQLITE_OK || !rows.empty();
  return mTransfersActive;
}

// Explains why an item has or lacks a server id. The order of the tests decides: an id outweighs
// everything else, a root needs no creation, and an upload in U or S counts as queued even if the
// record is marked as deleted.
CreationState CSQLiteCom::getCreationState(FileInfoId fileInfoId) {
  ResultRows rows;
  if (execQuery("SELECT f.server_file_id, f.parent_directory_id, f.latest_real_file_id,"
                " (SELECT count(*) FROM cache_file c WHERE c.file_info_id = f.file_info_id AND c.state IN ('U','S'))"
                " AS queued FROM file_info f WHERE f.file_info_id = ?;",
                {fileInfoId}, &rows) != SQLITE_OK)
    return CreationState::Unknown;
  if (rows.empty()) return CreationState::Missing;
  const ResultRow& r = rows.front();
  if (!field(r, "server_file_id").empty()) return CreationState::HasServerId;
  if (field(r, "parent_directory_id") == "0") return CreationState::Root;
  if (field(r, "queued") != "0") return CreationState::Queued;
  const std::string real = field(r, "latest_real_file_id");
  return real == kRealFileDeleted || real == kRealFileWaitCompDel ? CreationState::Deleted : CreationState::NotQueued;
}

// Queues the creation of a folder on the service, using an entry that is not queued yet.
bool CSQLiteCom::queueFolderCreation(FileInfoId folderId) {
  STORE_LOG(LOG_STORE, "fileInfoId = [%lld].", static_cast<long long>(folderId));
  CacheFileId entry = 0;
  if (getCacheFilePath(folderId, true, &entry) < 0 || entry == 0) return false;
  std::string url;
  // The URL must be stored before the state changes, because changeCacheFileState reads the option
  // texts, writes them back and then wakes the upload worker.
  if (!getFileUrl(folderId, url) || !setOptionText(entry, "", url)) return false;
  return setCacheFileState(entry, State::U);
}

// Moves an upload job to the back of the queue, on request together with the later jobs of the
// same file, so that these do not overtake it.
bool CSQLiteCom::requeueBehind(CacheFileId cacheFileId, bool withLaterJobs) {
  STORE_LOG(LOG_STORE, "cacheFileId = [%lld], withLaterJobs = [%d].", static_cast<long long>(cacheFileId),
            withLaterJobs ? 1 : 0);
  ResultRows rows;
  if (withLaterJobs) {
    // The comparison with >= includes the entry itself. Sorting by priority keeps the jobs in
    // their present order when they are moved.
    if (execQuery("SELECT c.cache_file_id FROM cache_file c JOIN cache_file e ON e.file_info_id = c.file_info_id"
                  " WHERE e.cache_file_id = ? AND c.state IN ('U','R','M') AND c.priority >= e.priority"
                  " ORDER BY c.priority, c.cache_file_id;",
                  {cacheFileId}, &rows) != SQLITE_OK)
      return false;
  } else {
    // A hand-made row lets the loop below handle the single entry in the same way.
    rows.push_back({{"cache_file_id", std::to_string(cacheFileId)}});
  }
  // Each job takes the next priority in turn: jobs at 5, 7 and 8 in a queue that ends at 20 become
  // 21, 22 and 23. The state condition leaves out a job that was settled in the meantime.
  for (const ResultRow& r : rows)
    if (execQueryAtNextPriority("UPDATE cache_file SET priority = ? WHERE cache_file_id = ? AND state IN ('U','R','M');",
                                {toInt64(field(r, "cache_file_id"))}) != SQLITE_OK)
      return false;
  return true;
}

// Lists pending uploads in queue order, without root records. Here account 0 stands for all
// accounts, whereas getAccountList uses -1.
bool CSQLiteCom::getTransferList(AccountId accountInfoId, ResultRows& rows) {
  std::string sql =
      "SELECT f.file_info_id, f.file_name, f.file_directory_flag, c.priority, c.state, c.done_size, c.file_size"
      " FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
      " WHERE c.state IN ( 'U','R','M' ) AND f.parent_directory_id <> 0";
  if (accountInfoId == 0) return execQuery(sql + " ORDER BY c.priority;", {}, &rows) == SQLITE_OK;
  return execQuery(sql + " AND f.account_info_id = ? ORDER BY c.priority;", {accountInfoId}, &rows) == SQLITE_OK;
}

// Lists files whose newest content may exist only locally, each once and with the path of that
// content. Items marked as deleted are left out, since their content no longer has to go up.
bool CSQLiteCom::getUnsentFiles(AccountId accountInfoId, ResultRows& rows) {
  rows.clear();
  ResultRows entries;
  if (execQuery("SELECT f.file_info_id, c.cache_file_id, c.state FROM cache_file c"
                " JOIN file_info f ON f.file_info_id = c.file_info_id"
                " WHERE f.account_info_id = ? AND f.file_directory_flag = 'F'"
                " AND IFNULL(f.latest_real_file_id, '') NOT IN ('Deleted', 'WaitCompDel')"
                " AND c.state IN ('U','S')"
                " ORDER BY f.file_info_id, c.cache_file_id DESC;",
                {accountInfoId}, &entries) != SQLITE_OK)
    return false;
  std::string previous;
  for (ResultRow& r : entries) {
    // The rows are sorted by file and then newest entry first, so the first row of each file is
    // the one to keep: entries 31 and 30 of file 12 and 28 of file 13 give 31 and 28.
    if (field(r, "file_info_id") == previous) continue;  // an older entry of the same file
    previous = field(r, "file_info_id");
    std::string path;
    // The result can be ignored because path is filled in either case, by default with the file
    // named after the entry.
    getCacheFileLocalPath(toInt64(field(r, "cache_file_id")), path);
    r["local_path"] = path;
    rows.push_back(std::move(r));
  }
  return true;
}

// Sums up an account's entries without its root. Uploads in U, R and M are counted together: U 2,
// R 1, M 1, S 3 and D 5 give 4 pending, 3 suspended and 5 waiting. counts is reset only after the
// query succeeded.
bool CSQLiteCom::countEntries(AccountId accountInfoId, EntryCounts& counts) {
  ResultRows rows;
  if (execQuery("SELECT c.state AS state, COUNT(*) AS n FROM cache_file c JOIN file_info f"
                " ON f.file_info_id = c.file_info_id"
                " WHERE f.account_info_id = ? AND f.parent_directory_id <> 0 AND c.state IN ( 'U','R','M','S','D' )"
                " GROUP BY c.state;",
                {accountInfoId}, &rows) != SQLITE_OK)
    return false;
  counts = EntryCounts{};
  for (const ResultRow& r : rows) {
    int n = static_cast<int>(toInt64(field(r, "n")));
    char state = field(r, "state").empty() ? ' ' : field(r, "state")[0];
    if (state == 'S') counts.uploadsSuspended += n;
    else if (state == 'D') counts.downloadsWaiting += n;
    else counts.uploadsPending += n;
  }
  return true;
}

// Goes from the entry to its file record and then to the path. False if the entry is gone, which
// can happen when it was replaced meanwhile.
bool CSQLiteCom::getFilePathOfCache(CacheFileId cacheFileId, std::wstring& path) {
  ResultRows rows;
  if (execQuery("SELECT file_info_id FROM cache_file WHERE cache_file_id = ?;", {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  return getFilePath(toInt64(field(rows.front(), "file_info_id")), path);
}

// Looks at direct children only, and suspended uploads do not count. A failed query gives false,
// so a folder is not taken as settled when its state is unknown.
bool CSQLiteCom::hasNoPendingUploadIn(FileInfoId folderId) {
  ResultRows rows;
  if (execQuery("SELECT c.cache_file_id FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
                " WHERE f.parent_directory_id = ? AND c.state IN ( 'U','R','M' ) LIMIT 1;",
                {folderId}, &rows) != SQLITE_OK)
    return false;
  return rows.empty();
}

// True for a file whose record has no content id yet, with its newest entry in cacheFileId.
// Folders, files with an id and files without any entry give false and leave cacheFileId
// unchanged.
bool CSQLiteCom::checkLastRealFileId(FileInfoId fileInfoId, CacheFileId& cacheFileId) {
  ResultRows rows;
  if (execQuery("SELECT f.file_directory_flag, f.latest_real_file_id, c.cache_file_id FROM file_info f"
                " JOIN cache_file c ON c.file_info_id = f.file_info_id WHERE f.file_info_id = ?"
                " ORDER BY c.cache_file_id DESC LIMIT 1;",
                {fileInfoId}, &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const ResultRow& r = rows.front();
  if (field(r, "file_directory_flag") != "F" || !field(r, "latest_real_file_id").empty()) return false;
  cacheFileId = toInt64(field(r, "cache_file_id"));
  return true;
}

// The record needs a server id that does not begin with 'A' and a content id that is not one of
// the two deletion marks. An unknown record and a failed query count as no content.
bool CSQLiteCom::hasServerContent(FileInfoId fileInfoId) {
  ResultRows rows;
  if (execQuery("SELECT server_file_id, latest_real_file_id FROM file_info WHERE file_info_id = ?;", {fileInfoId},
                &rows) != SQLITE_OK ||
      rows.empty())
    return false;
  const std::string& serverId = field(rows.front(), "server_file_id");
  const std::string& realId = field(rows.front(), "latest_real_file_id");
  return !serverId.empty() && serverId[0] != 'A' && !realId.empty() && realId != kRealFileDeleted &&
         realId != kRealFileWaitCompDel;
}

// IFNULL turns the empty result of MAX on a table without rows into 0, which is also the value for
// a failed query.
CacheFileId CSQLiteCom::newestCacheFileId() {
  ResultRows rows;
  if (execQuery("SELECT IFNULL(MAX(cache_file_id), 0) AS newest FROM cache_file;", {}, &rows) != SQLITE_OK ||
      rows.empty())
    return 0;
  return toInt64(field(rows.front(), "newest"));
}

bool CSQLiteCom::isAwaitingRestore(FileInfoId fileInfoId) {
  ResultRows rows;
  return execQuery("SELECT 1 FROM file_info WHERE file_info_id = ? AND latest_real_file_id = ?;",
                   {fileInfoId, std::string(kRealFileRecycled)}, &rows) == SQLITE_OK &&
         !rows.empty();
}

// Returns 0 if there is no such entry. Through the joins that also covers an entry whose file
// record or account row no longer exists.
char CSQLiteCom::getCacheFileState(CacheFileId cacheFileId) {
  ResultRows rows;
  if (execQuery("SELECT c.state FROM cache_file c JOIN file_info f ON f.file_info_id = c.file_info_id"
                " JOIN account_info a ON a.account_info_id = f.account_info_id WHERE c.cache_file_id = ?;",
                {cacheFileId}, &rows) != SQLITE_OK ||
      rows.empty())
    return 0;
  const std::string& s = field(rows.front(), "state");
  return s.empty() ? 0 : s[0];
}

bool CSQLiteCom::getCacheFileProgress(CacheFileId cacheFileId, char& state, std::uint64_t& fileSize,
                                      std::uint64_t& doneSize) {
  ResultRows rows;
  if (execQuery("SELECT state, file_size, done_size FROM cache_file WHERE cache_file_id = ?;", {cacheFileId}, &rows) !=
          SQLITE_OK ||
      rows.empty())
    return false;
  const std::string& s = field(rows.front(), "state");
  state = s.empty() ? 0 : s[0];
  fileSize = static_cast<std::uint64_t>(std::max<std::int64_t>(0, toInt64(field(rows.front(), "file_size"))));
  doneSize = static_cast<std::uint64_t>(std::max<std::int64_t>(0, toInt64(field(rows.front(), "done_size"))));
  return true;
}

// Sends a state change through the history queue, which takes ownership of the entry. Only the id,
// the progress and the state are filled in.
void CSQLiteCom::notifyTransferMonitor(CacheFileId cacheFileId, std::uint64_t doneSize, char state) {
  auto entry = std::make_unique<HistoryEntry>();
  entry->cacheFileId = cacheFileId;
  entry->doneSize = doneSize;
  entry->state = state;
  enqueueHistory(std::move(entry));
}

}  // namespace tarnhold
