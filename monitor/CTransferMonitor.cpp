/*
 * Keeps a sorted list of file operations and their progress in memory, alongside the history in
 * the store. start() loads the list, starts one consumer thread and registers with the store;
 * enqueue() queues records, and the consumer passes each to handle(), which adds an entry or
 * updates unfinished ones and then calls the listener. mQueueLock guards the queue and the busy
 * flag, mEntriesLock the list and its sort order, and methods ending in Locked expect the latter
 * to be held. The listener is called with neither lock held, so it may read the list.
 */
#include "monitor/CTransferMonitor.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/Log.h"
#include "common/TextConv.h"
#include "platform/paths/Paths.h"

namespace tarnhold {

namespace {

// Sort key of the progress column. A finished entry counts as 100 even when its size is 0, and the
// zero check avoids a division by zero; 50 of 200 bytes give 25.
std::uint64_t percentOf(const HistoryEntry& e) {
  if (e.state == State::N) return 100;
  if (e.doneSize == 0 || e.fileSize == 0) return 0;
  return e.doneSize * 100 / e.fileSize;
}

// One character that is not a digit makes the whole result 0, so "12a" gives 0 and not 12; an
// empty text gives 0 too.
std::uint64_t toU64(const std::string& s) {
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The letters of an entry queued for a worker or being carried out.
bool isTransferState(const std::string& s) {
  return s.size() == 1 && std::string("DUMRPS").find(s[0]) != std::string::npos;
}

// Takes a leading minus off before reading the digits: "-7" gives -7, and a lone "-" gives 0.
std::int64_t toI64(const std::string& s) {
  if (!s.empty() && s[0] == '-') return -static_cast<std::int64_t>(toU64(s.substr(1)));
  return static_cast<std::int64_t>(toU64(s));
}

// A missing column reads as empty. The result is a reference, to a static string in that case and
// otherwise into the row, so it must not outlive the row.
const std::string& col(const ResultRow& r, const char* name) {
  static const std::string kEmpty;
  auto it = r.find(name);
  return it == r.end() ? kEmpty : it->second;
}

}  // namespace

CTransferMonitor::CTransferMonitor(CSQLiteCom& store) : mStore(store), mComputerName(store.computerName()) {}

CTransferMonitor::~CTransferMonitor() { stop(); }

// Set it before start(): the consumer thread reads mListener without a lock.
void CTransferMonitor::setListener(Listener listener) { mListener = std::move(listener); }

bool CTransferMonitor::start() {
  // A second start() while running changes nothing and returns false.
  if (mRunning.exchange(true)) return false;
  ResultRows rows;
  // A failed read does not keep the monitor from running; it only shows in the return value.
  bool ok = mStore.getNodeHistoryList(rows);
  {
    std::lock_guard<std::mutex> guard(mEntriesLock);
    mEntries.clear();
    for (const ResultRow& r : rows) {
      HistoryEntry e;
      e.historyId = static_cast<std::int32_t>(toI64(col(r, "history_id")));
      e.fileName = col(r, "file_name");
      e.filePath = col(r, "file_path");
      e.fileSize = toU64(col(r, "file_size"));
      e.fileDirectoryFlag = col(r, "file_directory_flag") == "D";
      e.updateDatetime = toLocalTimeText(col(r, "update_datetime"));
      e.opeDatetime = col(r, "ope_datetime");
      e.operation = col(r, "operation").empty() ? 0 : col(r, "operation")[0];
      e.opeHost = col(r, "ope_host");
      // Only an entry still queued or running is a transfer in progress; no
      // cache entry any more, or one at rest, means the operation is over.
      e.state = isTransferState(col(r, "state")) ? col(r, "state")[0] : State::N;
      e.accountInfoId = static_cast<AccountId>(toI64(col(r, "account_info_id")));
      e.fileInfoId = toI64(col(r, "file_info_id"));
      e.cacheFileId = toI64(col(r, "cache_file_id"));
      // Makes the transferred size agree with the finished state, as applyProgress() does for
      // later records.
      if (e.state == State::N) e.doneSize = e.fileSize;
      mEntries.push_back(std::move(e));
    }
  }
  // What the unfinished ones have transferred so far (the store is asked
  // without the entries' lock held).
  std::vector<std::pair<CacheFileId, std::pair<std::uint64_t, std::uint64_t>>> progress;
  for (const HistoryEntry& e : mEntries) {
    char state = 0;
    std::uint64_t fileSize = 0, doneSize = 0;
    if (e.state != State::N && mStore.getCacheFileProgress(e.cacheFileId, state, fileSize, doneSize))
      progress.push_back({e.cacheFileId, {fileSize, doneSize}});
  }
  {
    std::lock_guard<std::mutex> guard(mEntriesLock);
    for (HistoryEntry& e : mEntries) {
      if (e.state == State::N) continue;
      for (const auto& [id, sizes] : progress) {
        if (id != e.cacheFileId) continue;
        if (sizes.first != 0) e.fileSize = sizes.first;
        // Capped at the size, so an unfinished entry loaded here does not show more than 100 %.
        e.doneSize = std::min(sizes.second, e.fileSize);
      }
    }
    sortLocked();
  }
  mConsumer = std::thread([this] { consume(); });
  // Registered last, when the list is filled and the consumer runs; a record handled earlier could
  // meet a half-loaded list.
  mStore.setTransferMonitor(this);
  notify({true, 0});
  return ok;
}

// Must not be called from the listener on the consumer thread, which would then have to join
// itself. Records still queued when the thread ends are dropped.
void CTransferMonitor::stop() {
  mStore.clearTransferMonitor(this);
  if (!mRunning.exchange(false)) {
    if (mConsumer.joinable()) mConsumer.join();
    return;
  }
  {
    // Under the lock: the consumer checks the flag under it before it waits.
    std::lock_guard<std::mutex> guard(mQueueLock);
    mQueueSignal.notify_all();
  }
  // Joined before the queue lock is taken, since the consumer needs that lock to see the cleared
  // flag and leave.
  if (mConsumer.joinable()) mConsumer.join();
  std::lock_guard<std::mutex> guard(mQueueLock);
  mQueue.clear();
  mBusy = false;
  // Releases callers of waitIdle(), for whom the emptied queue now counts as idle.
  mIdleSignal.notify_all();
}

void CTransferMonitor::enqueue(std::unique_ptr<HistoryEntry> entry) {
  if (!entry) return;
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> guard(mQueueLock);
    wasEmpty = mQueue.empty();
    mQueue.push_back(std::move(entry));
  }
  // One signal on the change from empty to filled is enough: the single consumer sleeps only on an
  // empty queue and takes later records without being woken.
  if (wasEmpty) mQueueSignal.notify_one();
}

void CTransferMonitor::consume() {
  while (mRunning.load()) {
    std::unique_ptr<HistoryEntry> entry;
    {
      std::unique_lock<std::mutex> lock(mQueueLock);
      if (mQueue.empty()) {
        mBusy = false;
        mIdleSignal.notify_all();
        // Asleep until a record comes or stop() clears the running flag.
        mQueueSignal.wait(lock, [this] { return !mQueue.empty() || !mRunning.load(); });
        continue;
      }
      entry = std::move(mQueue.front());
      mQueue.pop_front();
      // Set under the same lock as the removal, so waitIdle() cannot find the queue empty and take
      // the monitor for idle while the last record is still being handled.
      mBusy = true;
    }
    // An exception that left the thread function would terminate the program; here it costs only
    // the one record.
    try {
      handle(std::move(entry));
    } catch (const std::exception& e) {
      writeLog(LOG_TRANSFER_DLG, "CTransferMonitor::consume", "error: %s", e.what());
    }
  }
}

// The record's fileInfoId decides the path: non-zero adds an entry, zero updates those that share
// its cacheFileId. Store deletion and notification come at the end, after the entries' lock is
// released.
void CTransferMonitor::handle(std::unique_ptr<HistoryEntry> entry) {
  Change change;
  std::int32_t dropId = 0;
  if (entry->fileInfoId != 0) {
    // A new entry.
    writeLog(LOG_TRANSFER_DLG, "CTransferMonitor::handle", "mCacheFileId=[%lld], mState=[%c].",
             static_cast<long long>(entry->cacheFileId), entry->state ? entry->state : ' ');
    if (!mStore.insertNodeHistory(*entry))
      writeLog(LOG_TRANSFER_DLG, "CTransferMonitor::handle", "insertNodeHistory error, mCacheFileId=[%lld].",
               static_cast<long long>(entry->cacheFileId));
    // Converted only after the insert, so the store gets the time as it was delivered and just the
    // list holds local time.
    entry->updateDatetime = toLocalTimeText(entry->updateDatetime);
    std::lock_guard<std::mutex> guard(mEntriesLock);
    if (mEntries.size() >= kMaxEntries) {
      // Drop the oldest finished entry in display order (the new entry is
      // not among them yet).
      auto finished = [](const HistoryEntry& e) { return e.state == State::N; };
      // One past the end stands for "none found": if no entry is finished nothing is dropped, and
      // the list grows beyond kMaxEntries.
      std::size_t index = mEntries.size();
      if (mAscending) {
        auto it = std::find_if(mEntries.begin(), mEntries.end(), finished);
        if (it != mEntries.end()) index = static_cast<std::size_t>(it - mEntries.begin());
      } else {
        auto rit = std::find_if(mEntries.rbegin(), mEntries.rend(), finished);
        // Turns the reverse position into a forward index: with 5 entries and a match at the third
        // from the back, rend() - rit is 3 and the index is 2.
        if (rit != mEntries.rend()) index = static_cast<std::size_t>(mEntries.rend() - rit - 1);
      }
      if (index < mEntries.size()) {
        dropId = mEntries[index].historyId;
        mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
    insertSortedLocked(std::move(*entry));
    change.countChanged = true;
  } else {
    // A progress record: every unfinished entry of that cache entry (a file
    // written again before its upload ended has several; they are one
    // transfer, and an entry left behind would stay unfinished for good).
    if (entry->doneSize != 0) learnSize(*entry);
    std::lock_guard<std::mutex> guard(mEntriesLock);
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < mEntries.size(); ++i) {
      HistoryEntry& e = mEntries[i];
      if (e.cacheFileId != entry->cacheFileId || e.state == State::N) continue;
      applyProgress(e, *entry);
      changed.push_back(i);
    }
    // No unfinished entry belongs to the record, for instance because its entry was deleted or is
    // already finished; the listener is not called.
    if (changed.empty()) return;
    change.row = changed.front();
    if (mSortColumn == kProgress) {
      // Only these entries' keys changed: they move to their new places.
      std::vector<HistoryEntry> moved;
      // Erased from the highest index down, so the remaining indices stay valid: with rows 2 and
      // 5, removing 2 first would shift row 5 to 4. All are taken out before any goes back,
      // because the insertion searches a sorted list.
      for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
        moved.push_back(std::move(mEntries[*it]));
        mEntries.erase(mEntries.begin() + static_cast<std::ptrdiff_t>(*it));
      }
      for (HistoryEntry& m : moved) insertSortedLocked(std::move(m));
      change.countChanged = true;
    } else if (changed.size() > 1) {
      change.countChanged = true;  // several rows: the window reads them all
    }
  }
  if (dropId != 0) mStore.deleteNodeHistory(dropId);
  notify(change);
}

// A zero size or state in the record means "not given" and leaves the entry's value alone. With a
// size of 1000, a record of 400 bytes takes over the record's letter, while one of 1000 bytes
// finishes the entry.
void CTransferMonitor::applyProgress(HistoryEntry& e, const HistoryEntry& record) {
  if (record.fileSize != 0) e.fileSize = record.fileSize;
  if (record.doneSize != 0) {
    e.doneSize = record.doneSize;
    // All bytes are over: finished, whatever the letter says.
    if (e.doneSize >= e.fileSize)
      e.state = State::N;
    else if (record.state != 0)
      e.state = record.state;
  } else if (record.state != 0) {
    e.state = record.state;
  }
  // Also covers a record that finishes the entry by its letter alone, without a byte count.
  if (e.state == State::N) e.doneSize = e.fileSize;
}

void CTransferMonitor::learnSize(HistoryEntry& record) {
  // The entry's size was taken when the operation was recorded; a file
  // written through a shell redirection was empty then. The cache entry
  // knows the size being transferred.
  char state = 0;
  std::uint64_t fileSize = 0, doneSize = 0;
  if (mStore.getCacheFileProgress(record.cacheFileId, state, fileSize, doneSize) && fileSize != 0)
    record.fileSize = fileSize;
}

void CTransferMonitor::notify(const Change& change) {
  if (mListener) mListener(change);
}

// An unknown column makes all entries equal, so the stable sort leaves their order as it is.
bool CTransferMonitor::lessThan(const HistoryEntry& a, const HistoryEntry& b) const {
  switch (mSortColumn) {
    case kName: return a.fileName < b.fileName;
    case kSize: return a.fileSize < b.fileSize;
    case kOperation: return a.operation < b.operation;
    case kProgress: return percentOf(a) < percentOf(b);
    case kPlace: return a.filePath < b.filePath;
    case kOpeDatetime: return a.opeDatetime < b.opeDatetime;
    case kHost: {
      // An empty host stands for this computer, so such entries sort together with those that
      // carry its name.
      const std::string& ha = a.opeHost.empty() ? mComputerName : a.opeHost;
      const std::string& hb = b.opeHost.empty() ? mComputerName : b.opeHost;
      return ha < hb;
    }
    case kUpdateDatetime: return a.updateDatetime < b.updateDatetime;
    default: return false;
  }
}

// Descending order swaps the arguments. Negating the result instead would put equal entries before
// each other, which the standard sort and search functions do not allow.
bool CTransferMonitor::before(const HistoryEntry& a, const HistoryEntry& b) const {
  return mAscending ? lessThan(a, b) : lessThan(b, a);
}

// Stable, so entries with equal keys keep the order of the previous sort: sorting by name and then
// by host leaves the names in order within each host.
void CTransferMonitor::sortLocked() {
  std::stable_sort(mEntries.begin(), mEntries.end(),
                   [this](const HistoryEntry& a, const HistoryEntry& b) { return before(a, b); });
}

// Needs a list already sorted by before(); the new entry goes behind those with an equal key.
void CTransferMonitor::insertSortedLocked(HistoryEntry entry) {
  auto at = std::upper_bound(mEntries.begin(), mEntries.end(), entry,
                             [this](const HistoryEntry& a, const HistoryEntry& b) { return before(a, b); });
  mEntries.insert(at, std::move(entry));
}

void CTransferMonitor::sortBy(int column) {
  if (column < kName || column > kUpdateDatetime) return;
  {
    std::lock_guard<std::mutex> guard(mEntriesLock);
    // Choosing the current column again reverses the direction; a different column starts
    // ascending.
    if (column == mSortColumn) {
      mAscending = !mAscending;
    } else {
      mSortColumn = column;
      mAscending = true;
    }
    sortLocked();
  }
  notify({true, 0});
}

int CTransferMonitor::sortColumn() const {
  std::lock_guard<std::mutex> guard(mEntriesLock);
  return mSortColumn;
}

bool CTransferMonitor::ascending() const {
  std::lock_guard<std::mutex> guard(mEntriesLock);
  return mAscending;
}

std::vector<HistoryEntry> CTransferMonitor::snapshot() const {
  std::lock_guard<std::mutex> guard(mEntriesLock);
  return std::vector<HistoryEntry>(mEntries.begin(), mEntries.end());
}

std::size_t CTransferMonitor::size() const {
  std::lock_guard<std::mutex> guard(mEntriesLock);
  return mEntries.size();
}

// Copies the entry out under the lock. The list may have shrunk since the caller took its size, so
// a row past the end gives false and leaves the output untouched.
bool CTransferMonitor::entryAt(std::size_t row, HistoryEntry& entry) const {
  std::lock_guard<std::mutex> guard(mEntriesLock);
  if (row >= mEntries.size()) return false;
  entry = mEntries[row];
  return true;
}

std::pair<unsigned, unsigned> CTransferMonitor::pendingAndTotal() const {
  std::lock_guard<std::mutex> guard(mEntriesLock);
  unsigned pending = 0;
  for (const HistoryEntry& e : mEntries) pending += e.state != State::N;
  return {pending, static_cast<unsigned>(mEntries.size())};
}

// Unfinished entries over all entries: 3 of 10 gives "3／10". Both numbers come from one locked
// count and therefore match.
std::wstring CTransferMonitor::statusText() const {
  auto [pending, total] = pendingAndTotal();
  return std::to_wstring(pending) + L"／" + std::to_wstring(total);
}

// Brings unfinished entries in line with the store; a state that is no transfer letter, or none at
// all, makes an entry finished.
void CTransferMonitor::refreshStates() {
  std::vector<CacheFileId> pending;
  {
    std::lock_guard<std::mutex> guard(mEntriesLock);
    for (const HistoryEntry& e : mEntries)
      if (e.state != State::N) pending.push_back(e.cacheFileId);
  }
  // The store is asked without the entries' lock held.
  std::vector<std::pair<CacheFileId, char>> states;
  for (CacheFileId id : pending) {
    char s = mStore.getCacheFileState(id);
    states.emplace_back(id, isTransferState(std::string(s ? 1 : 0, s)) ? s : State::N);
  }
  // The list may have changed while the store was asked, so results are matched by id and not by
  // position, and an entry that finished meanwhile is left alone.
  std::lock_guard<std::mutex> guard(mEntriesLock);
  for (HistoryEntry& e : mEntries) {
    if (e.state == State::N) continue;
    for (const auto& [id, s] : states)
      if (id == e.cacheFileId) {
        e.state = s;
        break;
      }
  }
}

std::vector<std::int32_t> CTransferMonitor::deleteFinished() {
  // Done first so that entries whose operation has ended in the store, but which still look
  // unfinished here, are removed as well.
  refreshStates();
  std::vector<std::int32_t> ids;
  {
    std::lock_guard<std::mutex> guard(mEntriesLock);
    // Moves the unfinished entries to the front without changing their relative order, so the
    // remaining list is still sorted.
    auto keep = std::stable_partition(mEntries.begin(), mEntries.end(),
                                      [](const HistoryEntry& e) { return e.state != State::N; });
    for (auto it = keep; it != mEntries.end(); ++it) ids.push_back(it->historyId);
    mEntries.erase(keep, mEntries.end());
  }
  notify({true, 0});
  if (!ids.empty()) mStore.deleteNodeHistories(ids);
  refreshStates();
  return ids;
}

// True once the queue is empty and no record is being handled; false when the timeout passes
// first.
bool CTransferMonitor::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mQueueLock);
  return mIdleSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return mQueue.empty() && !mBusy; });
}

std::wstring CTransferMonitor::operationText(char operation) {
  switch (operation) {
    case 'N': return L"新規";
    case 'M': return L"変更";
    case 'R': return L"名変";
    case 'U': return L"更新";
    case 'D': return L"削除";
    default: return L"UNKNOWN";
  }
}

std::wstring CTransferMonitor::progressText(const HistoryEntry& entry) {
  if (entry.state == State::N) return L"完了";
  if (entry.doneSize == 0 || entry.fileSize == 0) return L"0 %";
  // Integer division rounds down, so 999 of 1000 bytes still show as "99 %".
  return std::to_wstring(entry.doneSize * 100 / entry.fileSize) + L" %";
}

// Drops a fraction of a second and converts from UTC to the local time zone. A text that does not
// parse, such as an empty one, comes back unchanged.
std::string CTransferMonitor::toLocalTimeText(const std::string& utcText) {
  std::string text = utcText.substr(0, utcText.find('.'));
  struct tm tmv {};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tmv);
  if (!end) return utcText;
  // timegm reads the fields as UTC; mktime would take them as local time, and the conversion below
  // would then change nothing.
  time_t t = timegm(&tmv);
  struct tm local {};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

}  // namespace tarnhold
