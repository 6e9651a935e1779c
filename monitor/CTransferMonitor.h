#pragma once
// CTransferMonitor: the transfer monitor's model. It owns the incoming queue
// of history entries that the store hands over (new entries and progress
// records), the consumer thread that writes new entries to node_history and
// applies progress records, and the list of kept entries (at most 10,000)
// in display order. The window of the user interface reads the entries
// through snapshot()/entryAt() and is told about changes by the listener;
// the headless application runs the same model without a window.
//
// Invariants:
//  1. Only the consumer thread writes node_history rows for new entries and
//     deletes the rows of entries dropped beyond kMaxEntries.
//  2. The entries are always sorted by the sort column and direction after
//     a new entry (and after a progress change when sorted by progress). A
//     new or changed entry is put in its place by a binary search, behind
//     the entries that compare equal to it; only a change of the sort order
//     sorts the whole list (a full sort per entry made filling a large
//     folder spend most of this thread's time on sorting).
//  3. Beyond kMaxEntries one finished entry is dropped per new entry; when
//     none is finished nothing is dropped.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/CSQLiteCom.h"
#include "store/HistoryEntry.h"

namespace tarnhold {

class CTransferMonitor : public ITransferMonitorQueue {
 public:
  static constexpr std::size_t kMaxEntries = 10000;
  // Columns of the list (sort keys).
  enum Column { kName = 0, kSize = 1, kOperation = 2, kProgress = 3, kPlace = 4, kOpeDatetime = 5, kHost = 6,
                kUpdateDatetime = 7 };

  // What changed, for the window: the number of entries, or one row.
  struct Change {
    bool countChanged = false;
    std::size_t row = 0;  // the changed row when !countChanged
  };
  using Listener = std::function<void(const Change&)>;

  explicit CTransferMonitor(CSQLiteCom& store);
  ~CTransferMonitor() override;
  CTransferMonitor(const CTransferMonitor&) = delete;
  CTransferMonitor& operator=(const CTransferMonitor&) = delete;

  // Loads every node_history row, sorts, starts the consumer and becomes
  // the store's transfer monitor queue. False when the rows cannot be read
  // (the consumer still starts) or it runs already.
  bool start();
  // Stops being the store's queue, clears the running flag, joins the
  // consumer, frees queued entries. Stop the workers and drives first: a
  // producer may still be inside enqueue until they are gone.
  void stop();
  bool isRunning() const { return mRunning.load(); }

  // Any thread; takes ownership; never blocks on the consumer.
  void enqueue(std::unique_ptr<HistoryEntry> entry) override;

  // Called on the consumer thread after each change, without the entries'
  // lock held. Set before start().
  void setListener(Listener listener);

  // Entries in display order (copies, under the entries' lock).
  std::vector<HistoryEntry> snapshot() const;
  std::size_t size() const;
  bool entryAt(std::size_t row, HistoryEntry& entry) const;
  // Pane text "%u／%u": entries not finished, all entries.
  std::pair<unsigned, unsigned> pendingAndTotal() const;
  std::wstring statusText() const;

  // A click on a column header: ascending for a new column, the other
  // direction for the same one.
  void sortBy(int column);
  int sortColumn() const;
  bool ascending() const;

  // The "delete finished" command: refreshes the states from the store,
  // removes every finished entry and deletes their rows in one statement.
  // Returns the history ids removed.
  std::vector<std::int32_t> deleteFinished();

  // Waits until the queue is empty and the consumer idle (tests, shutdown).
  bool waitIdle(int timeoutMs);

  // Texts of the list's cells.
  static std::wstring operationText(char operation);
  static std::wstring progressText(const HistoryEntry& entry);
  // A stored UTC time text ("%Y-%m-%d %H:%M:%S[.fff]") in local time.
  static std::string toLocalTimeText(const std::string& utcText);

 private:
  void consume();
  void handle(std::unique_ptr<HistoryEntry> entry);
  void sortLocked();
  // Puts an entry in its place in the sorted list.
  void insertSortedLocked(HistoryEntry entry);
  bool lessThan(const HistoryEntry& a, const HistoryEntry& b) const;
  // lessThan in the current direction.
  bool before(const HistoryEntry& a, const HistoryEntry& b) const;
  void refreshStates();
  // A progress record applied to one entry.
  static void applyProgress(HistoryEntry& e, const HistoryEntry& record);
  // Fills a done-size record's file size from the store.
  void learnSize(HistoryEntry& record);
  void notify(const Change& change);

  CSQLiteCom& mStore;
  std::string mComputerName;

  // Guards mEntries, mSortColumn, mAscending. The user-interface thread
  // takes it to read cells; the consumer never holds it while it calls the
  // listener or the store.
  mutable std::mutex mEntriesLock;
  // A deque: the entry dropped beyond kMaxEntries is usually near the front
  // (the oldest finished one) and new entries arrive at the back.
  std::deque<HistoryEntry> mEntries;
  int mSortColumn = kOpeDatetime;
  bool mAscending = true;

  // Guards mQueue and mBusy; mQueueSignal wakes the consumer.
  std::mutex mQueueLock;
  std::condition_variable mQueueSignal;
  std::condition_variable mIdleSignal;
  std::deque<std::unique_ptr<HistoryEntry>> mQueue;
  bool mBusy = false;

  Listener mListener;
  std::atomic<bool> mRunning{false};
  std::thread mConsumer;
};

}  // namespace tarnhold
