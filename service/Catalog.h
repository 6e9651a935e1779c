#pragma once
// The service's catalogue: one SQLite file in the data folder holding users,
// nodes, the item tree, content versions, dead properties, shares and the
// pending change notifications.
//
// Invariants:
//  1. An item's update counter never falls; a change of an item raises its own
//     counter and that of every folder above it to one new catalogue-wide value.
//  2. A version is "committed" only after its content file was fsynced and
//     renamed into the content folder; the row is committed in the same
//     transaction that makes it the item's current version.
//  3. Among the live (not deleted) children of a folder, names are unique.
//  4. Every value reaches SQL as a bound parameter.
//
// Lock: mMutex guards the connection; each public call holds it for its whole
// run and never calls out while holding it (content files are handled by the
// callers before or after).
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnhold::service {

struct User {
  std::int64_t id = 0;
  std::string name;
  std::string ha1Md5;     // hex MD5(name:realm:password)
  std::string ha1Sha256;  // hex SHA-256(name:realm:password)
  std::int64_t maxSize = 0;    // 0: no limit
  std::int64_t maxNumber = 0;  // 0: no limit
  int historyLimit = 3;
  std::int64_t rootId = 0;
  bool refuseLogin = false;
};

struct Node {
  std::string name;
  std::int64_t userId = 0;
  std::int64_t rootId = 0;
  std::string suffix;
};

struct Item {
  std::int64_t id = 0;
  std::int64_t parentId = 0;
  std::string name;
  bool isDir = false;
  std::int64_t userId = 0;
  std::int64_t counter = 0;
  std::int64_t versionId = 0;  // current committed version, 0 for folders and empty items
  bool deleted = false;
  std::int64_t deletedAt = 0;
  std::int64_t mtime = 0;
  std::int64_t created = 0;
  std::string opeSrc;
  bool sharedRoot = false;
  std::int64_t size = 0;  // size of the current version
};

struct Version {
  std::int64_t id = 0;
  std::int64_t itemId = 0;  // 0 while it belongs to a file not created yet
  std::int64_t size = 0;    // declared total size
  bool committed = false;
  std::int64_t received = 0;  // body bytes received for it over all requests
  std::int64_t created = 0;
  std::string opeSrc;
  std::int64_t userId = 0;
  std::int64_t newParent = 0;  // for a new file: folder and name it will get
  std::string newName;
};

struct Share {
  std::string accessCode;
  std::int64_t userId = 0;
  std::string accountId;
  std::string fileId;
  std::int64_t itemId = 0;
  int fileFolderFlag = 1;
  std::string accessPassword;
  std::int64_t accessCount = 0;
  std::int64_t accessCountLimit = 0;
  std::string accessDateLimit;  // "YYYY-MM-DD" or empty
  int shareKind = 1;
  std::string createDate, createUser, updateDate, updateUser;
};

struct DeadProp {
  std::string ns, name, value;  // value: inner XML of the property element
};

struct Change {
  std::int64_t seq = 0;
  std::int64_t folderId = 0;
};

// Result of a change: the item touched and its new counter.
struct ChangeResult {
  ChangeResult() = default;
  ChangeResult(int s) : status(s) {}  // NOLINT: a refusal converts from its status
  ChangeResult(int s, std::int64_t id, std::int64_t c, std::string exchange)
      : status(s), itemId(id), counter(c), exchangeName(std::move(exchange)) {}
  int status = 0;  // 0 done, else an HTTP status explaining the refusal
  std::int64_t itemId = 0;
  std::int64_t counter = 0;
  std::string exchangeName;  // set when the item got another name than asked
};

class Catalog {
 public:
  ~Catalog();
  // Opens or creates <dataDir>/catalog.db. False with a message on failure.
  bool open(const std::string& path, std::string& error);
  void close();

  // Users and nodes.
  bool addUser(const std::string& name, const std::string& ha1Md5, const std::string& ha1Sha256,
               std::int64_t maxSize, std::int64_t maxNumber, int historyLimit, User& out);
  std::optional<User> user(const std::string& name);
  std::optional<User> userById(std::int64_t id);
  std::vector<User> users();
  bool updateUser(const User& u);
  bool addNode(const std::string& name, std::int64_t userId, const std::string& suffix, Node& out);
  std::optional<Node> node(const std::string& name);
  std::vector<Node> nodesOf(std::int64_t userId);
  std::int64_t ownerOfRoot(std::int64_t rootId);  // user of an account root, 0 when none

  // Items.
  std::optional<Item> item(std::int64_t id);
  std::optional<Item> child(std::int64_t parentId, const std::string& name);  // live only
  std::vector<Item> children(std::int64_t parentId, bool withDeleted);
  // The live item at the path below the root, or none; a deleted folder on
  // the way hides everything below it.
  std::optional<Item> resolve(std::int64_t rootId, const std::vector<std::string>& segments);
  // True when the item is the root or lies below it and nothing on the way is deleted.
  bool isBelow(std::int64_t itemId, std::int64_t rootId, bool allowDeleted = false);
  std::string pathOf(std::int64_t itemId, std::int64_t rootId);  // "/a/b", "" for the root
  std::int64_t rootOf(std::int64_t itemId);

  ChangeResult makeFolder(std::int64_t parentId, const std::string& name, bool renameOnClash,
                          const std::string& opeSrc);
  // While one lives, the changes this thread makes raise the counters as
  // always but record nothing for the notification channel: a change of
  // many items then goes out as one notification, through announce().
  class QuietChanges {
   public:
    QuietChanges();
    ~QuietChanges();
    QuietChanges(const QuietChanges&) = delete;
    QuietChanges& operator=(const QuietChanges&) = delete;
  };
  // Raises the counters of the item and of the folders above it, and
  // records one change against notifyFolder; the new counter.
  std::int64_t announce(std::int64_t itemId, const std::string& opeSrc, std::int64_t notifyFolder);
  // Moves into the recycle bin.
  ChangeResult remove(std::int64_t itemId, const std::string& opeSrc);
  // overwrite: a live item at the destination goes into the recycle bin;
  // renameOnClash: the moved item gets a free name instead.
  ChangeResult move(std::int64_t itemId, std::int64_t newParent, const std::string& newName, bool overwrite,
                    bool renameOnClash, const std::string& opeSrc);
  // Copies a live tree (depth 0: the folder alone). linkContent gives the
  // content file of a new version from that of an old one.
  ChangeResult copy(std::int64_t itemId, std::int64_t newParent, const std::string& newName, bool overwrite,
                    bool deep, const std::string& opeSrc,
                    const std::function<bool(std::int64_t from, std::int64_t to)>& linkContent);
  ChangeResult restore(std::int64_t itemId, const std::string& opeSrc);
  // Removes a deleted item (or, for a root, every deleted item below it) for
  // good; fills the version ids whose content files must go.
  ChangeResult purge(std::int64_t itemId, std::vector<std::int64_t>& versionsToDrop);

  // Versions.
  std::optional<Version> version(std::int64_t id);
  std::int64_t openVersion(std::int64_t itemId, std::int64_t size, std::int64_t userId, std::int64_t newParent,
                           const std::string& newName, const std::string& opeSrc);
  void addReceived(std::int64_t versionId, std::int64_t bytes);
  void setVersionSize(std::int64_t versionId, std::int64_t size);
  // Makes the version current (creating its item for a new file). The
  // content file must already be in place. Fills versions dropped by the
  // history limit.
  //
  // baseCounter (>= 0): the item's update counter the writer last had. A
  // content made current since then by another operation source (another
  // computer) refuses the commit with 412: the writer's version would hide
  // one it never saw.
  ChangeResult commitVersion(std::int64_t versionId, bool renameOnClash, std::vector<std::int64_t>& dropped,
                             std::int64_t baseCounter = -1);
  // Whether the item's current content was made current after baseCounter
  // by another operation source than opeSrc (see commitVersion).
  bool contentChangedSince(std::int64_t itemId, std::int64_t baseCounter, const std::string& opeSrc);
  std::vector<Version> versionsOf(std::int64_t itemId);  // committed, newest first
  std::vector<Version> openVersionsOf(std::int64_t itemId);
  std::vector<Version> versionsOfUser(std::int64_t userId);  // committed or not, oldest first
  bool markSharedRoot(std::int64_t itemId);
  bool grant(std::int64_t folderId, std::int64_t userId);
  bool isGranted(std::int64_t folderId, std::int64_t userId);
  ChangeResult setCurrentVersion(std::int64_t itemId, std::int64_t versionId, const std::string& opeSrc);
  // Deletes the version and all older ones (0: all but the current).
  ChangeResult deleteHistory(std::int64_t itemId, std::int64_t versionId, std::vector<std::int64_t>& dropped);
  bool setHistoryLimit(std::int64_t userId, int limit, std::vector<std::int64_t>& dropped);
  // Stale uncommitted versions (older than the given time) for clean-up.
  std::vector<std::int64_t> dropOpenVersionsBefore(std::int64_t time);

  // Usage of an account root: bytes of current live files, of current files
  // in the recycle bin, of every stored version; number of items.
  struct Usage {
    std::int64_t real = 0, deleted = 0, full = 0, number = 0;
  };
  Usage usage(std::int64_t rootId);

  // Dead properties.
  std::vector<DeadProp> props(std::int64_t itemId);
  bool setProp(std::int64_t itemId, const DeadProp& p);
  bool removeProp(std::int64_t itemId, const std::string& ns, const std::string& name);

  // Shares.
  bool addShare(const Share& s);
  std::optional<Share> share(const std::string& code);
  std::vector<Share> sharesOf(std::int64_t userId, const std::string& accountId);
  bool updateShare(const Share& s);
  bool deleteShare(const std::string& code, std::int64_t userId);
  // Counts one download; false when the count limit is reached.
  bool countShareAccess(const std::string& code);

  // Notifications: the first change of the user's account made by another
  // source than opeSrc after the poller's last delivered change.
  std::optional<Change> nextChange(std::int64_t userId, const std::string& opeSrc);
  std::int64_t lastChangeSeq();

  // Test helper: every item below a root, depth first.
  std::vector<Item> tree(std::int64_t rootId, bool withDeleted);

 private:
  struct Stmt;
  bool exec(const char* sql);
  std::int64_t nextCounter();
  bool contentChangedSinceLocked(std::int64_t itemId, std::int64_t baseCounter, const std::string& opeSrc);
  std::int64_t bumpLocked(std::int64_t itemId, const std::string& opeSrc, std::int64_t notifyFolder);
  std::string freeNameLocked(std::int64_t parentId, const std::string& name, std::int64_t ignoreId = 0);
  std::optional<Item> itemLocked(std::int64_t id);
  std::optional<Item> childLocked(std::int64_t parentId, const std::string& name);
  std::optional<User> userLocked(const char* where, const std::string& key, std::int64_t id);
  std::vector<Version> versionsLocked(std::int64_t itemId, bool committed);
  void pruneLocked(std::int64_t itemId, int limit, std::vector<std::int64_t>& dropped);
  int historyLimitLocked(std::int64_t itemId);
  void collectSubtreeLocked(std::int64_t itemId, std::vector<std::int64_t>& ids);
  std::int64_t rootOfLocked(std::int64_t itemId);
  bool isBelowLocked(std::int64_t itemId, std::int64_t rootId, bool allowDeleted);
  std::int64_t copyLocked(std::int64_t itemId, std::int64_t newParent, const std::string& name, bool deep,
                          const std::string& opeSrc, std::int64_t now,
                          const std::function<bool(std::int64_t, std::int64_t)>& linkContent);

  // Prepared statements by text, with an in-use mark.
  using StmtCache = std::map<std::string, std::pair<sqlite3_stmt*, bool>>;

  std::mutex mMutex;  // guards mDb and mStmtCache; innermost apart from the logger
  sqlite3* mDb = nullptr;
  StmtCache mStmtCache;
};

// Text form of ids on the wire.
std::string itemIdText(const Item& item);  // "A<n>" for roots and shared folder roots, "F<n>" otherwise
std::string versionIdText(std::int64_t id);  // "V<n>"
// Parses "A12", "F12" (kind 'I') or "V7" (kind 'V'); 0 when malformed.
std::int64_t parseId(const std::string& text, char kind);

std::int64_t nowSeconds();

}  // namespace tarnhold::service
