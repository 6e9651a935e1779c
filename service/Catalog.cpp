/*
 * Keeps accounts, the file tree, versions, shares and a change log in one SQLite database. open
 * must succeed first; then calls that touch the database take mMutex, run Stmt objects on the one
 * connection and return plain values, while helpers ending in Locked expect the mutex to be held.
 * Edits such as makeFolder, move and commitVersion run in a Txn and pass through bumpLocked, which
 * stamps a new counter up the tree and logs a change for nextChange to hand out. An upload goes
 * from openVersion through addReceived to commitVersion. Deleting just flags an item until purge
 * removes it.
 */
#include "service/Catalog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

namespace tarnhold::service {

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "A" stands for a top item (parent 0) or a folder marked by markSharedRoot, "F" for the others.
// Item 42 reads "F42" and turns into "A42" once it is a shared root: the letter can change, the
// number stays.
std::string itemIdText(const Item& item) {
  return (item.parentId == 0 || item.sharedRoot ? "A" : "F") + std::to_string(item.id);
}

std::string versionIdText(std::int64_t id) { return "V" + std::to_string(id); }

// Returns 0 for a malformed text. Kind 'V' accepts just that letter; another kind accepts both 'A'
// and 'F', without checking which of them the item has now. With kind 'V', "V17" gives 17 and
// "F17" gives 0.
std::int64_t parseId(const std::string& text, char kind) {
  // At most 18 digits follow the letter, so the largest value is 10^18 - 1, below the 64-bit limit
  // of about 9.2 * 10^18, and the loop cannot overflow.
  if (text.size() < 2 || text.size() > 19) return 0;
  char p = text[0];
  if (kind == 'V' ? p != 'V' : (p != 'A' && p != 'F')) return 0;
  std::int64_t v = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// A prepared statement bound and stepped inside one locked call. Statements
// are cached per text; one that is already in use (a recursive walk) gets a
// fresh, uncached one.
struct Catalog::Stmt {
  // Null after a failed prepare; row() and run() then return false.
  sqlite3_stmt* s = nullptr;
  // Number of the parameter bound last. b() raises it before use, as SQLite counts parameters from
  // 1.
  int idx = 0;
  bool cached = false;
  StmtCache* cache = nullptr;
  // Key into the cache. It is a copy because callers pass the c_str() of temporary strings, which
  // are gone when the destructor looks the text up again.
  std::string sql;
  Stmt(Catalog* c, const char* text) : sql(text) {
    sqlite3* db = c->mDb;
    cache = &c->mStmtCache;
    if (cache) {
      auto it = cache->find(sql);
      // The second half of an entry tells whether the statement is in use. When
      // collectSubtreeLocked calls itself, the outer call still holds its statement, so the inner
      // one goes on to prepare another.
      if (it != cache->end() && !it->second.second) {
        s = it->second.first;
        it->second.second = true;
        cached = true;
        return;
      }
    }
    if (sqlite3_prepare_v2(db, text, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "tarnhold-service: SQL prepare failed: %s\n", sqlite3_errmsg(db));
      s = nullptr;
      return;
    }
    // Just the first statement of a text enters the cache. One prepared while that is in use must
    // stay out: it would overwrite the entry, and the first would then never be finalized.
    if (cache && !cache->count(sql)) {
      (*cache)[sql] = {s, true};
      cached = true;
    }
  }
  ~Stmt() {
    if (cached) {
      // Without the reset a half-read SELECT would stay open after its Stmt is gone. Clearing the
      // bindings keeps old values out of the next use.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      (*cache)[sql].second = false;
    } else {
      sqlite3_finalize(s);
    }
  }
  // Calls to b() must follow the order of the question marks in the SQL. Returning the object lets
  // a write stand in one expression, at whose end the temporary Stmt dies and the cached statement
  // is free again.
  Stmt& b(std::int64_t v) {
    sqlite3_bind_int64(s, ++idx, v);
    return *this;
  }
  Stmt& b(const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary string may be bound.
    sqlite3_bind_text(s, ++idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Steps to the next row. The end of the rows, an error and a failed prepare all read as false.
  bool row() { return s && sqlite3_step(s) == SQLITE_ROW; }
  // True means that SQLite reported no error, not that a row matched; deleteShare and
  // countShareAccess ask sqlite3_changes for that.
  bool run() {
    if (!s) return false;
    int rc = sqlite3_step(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  std::int64_t i(int c) { return sqlite3_column_int64(s, c); }
  // Columns count from 0 here, unlike parameters, and can be read after row() returned true. NULL
  // becomes an empty string.
  std::string t(int c) {
    const unsigned char* p = sqlite3_column_text(s, c);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s, c)) : std::string();
  }
};

namespace {

// Runs at each open, hence IF NOT EXISTS throughout; a column added to an existing table also
// needs an ALTER in open. An item with parent_id 0 is a root. A version with item_id 0 is an
// upload for a file that does not exist yet, and new_parent and new_name say where it goes. The
// unique indexes on names are made in open, because the data decides which one fits.
const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO meta VALUES('counter', 0);
CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, ha1_md5 TEXT NOT NULL,
  ha1_sha256 TEXT NOT NULL, max_size INTEGER NOT NULL, max_number INTEGER NOT NULL,
  history_limit INTEGER NOT NULL, root_id INTEGER NOT NULL, refuse_login INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS nodes(name TEXT PRIMARY KEY, user_id INTEGER NOT NULL, root_id INTEGER NOT NULL,
  suffix TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL, name TEXT NOT NULL,
  is_dir INTEGER NOT NULL, user_id INTEGER NOT NULL, counter INTEGER NOT NULL,
  version_id INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, deleted_at INTEGER NOT NULL DEFAULT 0,
  mtime INTEGER NOT NULL, created INTEGER NOT NULL, ope_src TEXT NOT NULL DEFAULT '',
  shared_root INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS items_parent ON items(parent_id);
-- A child by name (every create, upload and path step): the partial unique
-- index above cannot answer it, as "parent_id = ?" does not show that the
-- parent is not 0, and a scan of the folder made filling one quadratic.
CREATE INDEX IF NOT EXISTS items_parent_name ON items(parent_id, name);
-- Names are told apart without letter case (ASCII), as the drives do.
CREATE INDEX IF NOT EXISTS items_parent_name_nocase ON items(parent_id, name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS versions(id INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, size INTEGER NOT NULL,
  committed INTEGER NOT NULL DEFAULT 0, received INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL,
  ope_src TEXT NOT NULL DEFAULT '', user_id INTEGER NOT NULL, new_parent INTEGER NOT NULL DEFAULT 0,
  new_name TEXT NOT NULL DEFAULT '', commit_counter INTEGER NOT NULL DEFAULT 0,
  commit_src TEXT NOT NULL DEFAULT '');
CREATE INDEX IF NOT EXISTS versions_item ON versions(item_id);
CREATE TABLE IF NOT EXISTS props(item_id INTEGER NOT NULL, ns TEXT NOT NULL, name TEXT NOT NULL,
  value TEXT NOT NULL, PRIMARY KEY(item_id, ns, name));
CREATE TABLE IF NOT EXISTS shares(access_code TEXT PRIMARY KEY, user_id INTEGER NOT NULL, account_id TEXT NOT NULL,
  file_id TEXT NOT NULL, item_id INTEGER NOT NULL, file_folder_flag INTEGER NOT NULL, access_password TEXT NOT NULL,
  access_count INTEGER NOT NULL, access_count_limit INTEGER NOT NULL, access_date_limit TEXT NOT NULL,
  share_kind INTEGER NOT NULL, create_date TEXT NOT NULL, create_user TEXT NOT NULL, update_date TEXT NOT NULL,
  update_user TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS grants(item_id INTEGER NOT NULL, user_id INTEGER NOT NULL, PRIMARY KEY(item_id, user_id));
CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, folder_id INTEGER NOT NULL,
  ope_src TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pollers(user_id INTEGER NOT NULL, ope_src TEXT NOT NULL, last_seq INTEGER NOT NULL,
  PRIMARY KEY(user_id, ope_src));
)SQL";

// readItem takes these columns by position, so the two must change together. The LEFT JOIN keeps
// items without a current version, folders among them, and gives them size 0.
const char* kItemCols =
    "SELECT i.id, i.parent_id, i.name, i.is_dir, i.user_id, i.counter, i.version_id, i.deleted, i.deleted_at, "
    "i.mtime, i.created, i.ope_src, i.shared_root, COALESCE(v.size, 0) FROM items i LEFT JOIN versions v ON "
    "v.id = i.version_id ";

}  // namespace

namespace {
Item readItem(sqlite3_stmt* s) {
  auto txt = [&](int c) {
    const unsigned char* p = sqlite3_column_text(s, c);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s, c)) : std::string();
  };
  Item it;
  it.id = sqlite3_column_int64(s, 0);
  it.parentId = sqlite3_column_int64(s, 1);
  it.name = txt(2);
  it.isDir = sqlite3_column_int64(s, 3) != 0;
  it.userId = sqlite3_column_int64(s, 4);
  it.counter = sqlite3_column_int64(s, 5);
  it.versionId = sqlite3_column_int64(s, 6);
  it.deleted = sqlite3_column_int64(s, 7) != 0;
  it.deletedAt = sqlite3_column_int64(s, 8);
  it.mtime = sqlite3_column_int64(s, 9);
  it.created = sqlite3_column_int64(s, 10);
  it.opeSrc = txt(11);
  it.sharedRoot = sqlite3_column_int64(s, 12) != 0;
  it.size = sqlite3_column_int64(s, 13);
  return it;
}

// Reads the columns of kVersionCols by position. The commit counter and source are not among them;
// contentChangedSinceLocked fetches those itself.
Version readVersion(Catalog*, sqlite3_stmt* s) {
  Version v;
  v.id = sqlite3_column_int64(s, 0);
  v.itemId = sqlite3_column_int64(s, 1);
  v.size = sqlite3_column_int64(s, 2);
  v.committed = sqlite3_column_int64(s, 3) != 0;
  v.received = sqlite3_column_int64(s, 4);
  v.created = sqlite3_column_int64(s, 5);
  const unsigned char* p = sqlite3_column_text(s, 6);
  v.opeSrc = p ? reinterpret_cast<const char*>(p) : "";
  v.userId = sqlite3_column_int64(s, 7);
  v.newParent = sqlite3_column_int64(s, 8);
  p = sqlite3_column_text(s, 9);
  v.newName = p ? reinterpret_cast<const char*>(p) : "";
  return v;
}

const char* kVersionCols =
    "SELECT id, item_id, size, committed, received, created, ope_src, user_id, new_parent, new_name FROM versions ";

// Commits the transaction when it leaves scope unless told otherwise.
class Txn {
 public:
  // IMMEDIATE takes the write lock now and not at the first write. SQLite does not nest BEGIN, so
  // the Locked helpers leave the Txn to their caller. Declared after the lock_guard, a Txn is
  // destroyed before it, and the commit still happens under the mutex.
  explicit Txn(sqlite3* db) : mDb(db) { sqlite3_exec(mDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
  ~Txn() { sqlite3_exec(mDb, mOk ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr); }
  void fail() { mOk = false; }

 private:
  sqlite3* mDb;
  bool mOk = true;
};
}  // namespace

Catalog::~Catalog() { close(); }

bool Catalog::open(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(mMutex);
  // NOMUTEX switches off SQLite's own locking of the connection; mMutex takes its place, so a
  // statement must not run without it.
  if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails: it carries the message and still
    // has to be closed.
    error = mDb ? sqlite3_errmsg(mDb) : "cannot open";
    sqlite3_close(mDb);
    mDb = nullptr;
    return false;
  }
  sqlite3_busy_timeout(mDb, 5000);
  // The service is the catalogue's only user: holding the file's lock for
  // good spares the two lock calls of every statement (a chunk of an upload
  // runs about ten), and a second service started on the same data folder
  // finds it taken instead of sharing it.
  if (!exec("PRAGMA locking_mode=EXCLUSIVE") || !exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") || !exec(kSchema)) {
    error = sqlite3_errmsg(mDb);
    return false;
  }
  // One live item per name of a folder, letter case aside. A catalogue made
  // when names were told apart by case may hold two such: it keeps the old
  // rule (names equal byte for byte) until one of them goes.
  if (exec("CREATE UNIQUE INDEX IF NOT EXISTS items_live_name_nocase ON items(parent_id, name COLLATE NOCASE) "
           "WHERE deleted = 0 AND parent_id <> 0")) {
    // The index that ignores case also forbids names equal byte for byte, so the older one adds
    // nothing. Both leave out deleted items and roots: the bin may hold several items of one name,
    // and the roots below parent 0 share the name "".
    exec("DROP INDEX IF EXISTS items_live_name");
  } else if (!exec("CREATE UNIQUE INDEX IF NOT EXISTS items_live_name ON items(parent_id, name) "
                   "WHERE deleted = 0 AND parent_id <> 0")) {
    error = sqlite3_errmsg(mDb);
    return false;
  } else {
    std::fprintf(stderr, "tarnhold-service: names differing only in letter case exist; they stay apart\n");
  }
  // Catalogues made before versions knew when and by whom they were made
  // current: those read as "before any counter a client can hold".
  if (sqlite3_exec(mDb, "SELECT commit_counter, commit_src FROM versions LIMIT 0", nullptr, nullptr, nullptr) !=
          SQLITE_OK &&
      (!exec("ALTER TABLE versions ADD COLUMN commit_counter INTEGER NOT NULL DEFAULT 0") ||
       !exec("ALTER TABLE versions ADD COLUMN commit_src TEXT NOT NULL DEFAULT ''"))) {
    error = sqlite3_errmsg(mDb);
    return false;
  }
  return true;
}

void Catalog::close() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mDb) {
    // sqlite3_close refuses to close a connection that still has prepared statements, so the
    // cached ones go first.
    for (auto& [sql, entry] : mStmtCache) sqlite3_finalize(entry.first);
    mStmtCache.clear();
    sqlite3_close(mDb);
  }
  mDb = nullptr;
}

bool Catalog::exec(const char* sql) { return sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Raises and reads the one counter that the whole database shares. Callers do this in the
// transaction of the rows they stamp, so a rollback takes back both.
std::int64_t Catalog::nextCounter() {
  Stmt(this, "UPDATE meta SET value = value + 1 WHERE key = 'counter'").run();
  Stmt s(this, "SELECT value FROM meta WHERE key = 'counter'");
  return s.row() ? s.i(0) : 0;
}

namespace {
thread_local int tQuietChanges = 0;  // QuietChanges alive on this thread
}  // namespace

// While such an object lives, changes made on this thread raise counters but add nothing to the
// change log. Being a count, it can nest: the silence ends with the outermost object. Other
// threads are not affected.
Catalog::QuietChanges::QuietChanges() { ++tQuietChanges; }
Catalog::QuietChanges::~QuietChanges() { --tQuietChanges; }

// Marks an item as changed without another edit: its counter, time and source are set, the folders
// above follow, and pollers hear of notifyFolder.
std::int64_t Catalog::announce(std::int64_t itemId, const std::string& opeSrc, std::int64_t notifyFolder) {
  std::lock_guard<std::mutex> lock(mMutex);
  Txn txn(mDb);
  return bumpLocked(itemId, opeSrc, notifyFolder);
}

// Raises the counter of the item and of every folder above it; records the
// change for the notification channel against the folder to refresh.
std::int64_t Catalog::bumpLocked(std::int64_t itemId, const std::string& opeSrc, std::int64_t notifyFolder) {
  // One number serves the whole chain. With item 12 in folder 5 below root 1 and a new counter of
  // 81, all three end at 81, so a changed branch can be found by comparing counters from the root
  // down. Time and source change on the item alone.
  std::int64_t c = nextCounter();
  std::int64_t now = nowSeconds();
  Stmt(this, "UPDATE items SET counter = ?, mtime = ?, ope_src = ? WHERE id = ?").b(c).b(now).b(opeSrc).b(itemId).run();
  std::int64_t id = itemId, root = itemId;
  for (int guard = 0; guard < 10000; ++guard) {
    Stmt s(this, "SELECT parent_id FROM items WHERE id = ?");
    s.b(id);
    // Parent 0 marks the top, and root then holds its id for the account lookup below. The loop's
    // bound ends the climb should parent links ever form a ring.
    if (!s.row() || s.i(0) == 0) break;
    id = s.i(0);
    root = id;
    Stmt(this, "UPDATE items SET counter = ? WHERE id = ?").b(c).b(id).run();
  }
  // Only storage accounts have a notification channel.
  Stmt u(this, "SELECT id FROM users WHERE root_id = ?");
  u.b(root);
  // A notifyFolder of 0 asks for the counters alone, as purge does, or move for an item it
  // replaces.
  if (u.row() && notifyFolder != 0 && tQuietChanges == 0) {
    Stmt(this, "INSERT INTO changes(user_id, folder_id, ope_src) VALUES(?, ?, ?)").b(u.i(0)).b(notifyFolder).b(opeSrc)
        .run();
    // Keep the change log bounded; a poller that fell this far behind
    // lists its root anyway when it reconnects.
    std::int64_t seq = sqlite3_last_insert_rowid(mDb);
    // At seq 200000 the rows below 100000 go. Trimming once in 1000 inserts keeps this cheap and
    // lets the log grow to about 101000 rows in between.
    if (seq % 1000 == 0) Stmt(this, "DELETE FROM changes WHERE seq < ?").b(seq - 100000).run();
  }
  return c;
}

// The name, or "stem (n).ext" with the smallest n that no live sibling
// (other than ignoreId, the item being renamed) has.
std::string Catalog::freeNameLocked(std::int64_t parentId, const std::string& name, std::int64_t ignoreId) {
  // childLocked sees live items and ignores letter case, so a name in the bin counts as free while
  // "A.TXT" is taken by "a.txt".
  auto taken = [&](const std::string& n) {
    auto c = childLocked(parentId, n);
    return c && c->id != ignoreId;
  };
  if (!taken(name)) return name;
  std::string stem = name, ext;
  std::size_t dot = name.rfind('.');
  // The last dot starts the extension unless it is the first character: "a.tar.gz" becomes "a.tar
  // (1).gz", ".profile" becomes ".profile (1)". Folder names are split the same way, "v1.2" into
  // "v1 (1).2".
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 1; n < 100000; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!taken(candidate)) return candidate;
  }
  return name;
}

// ---- users and nodes ----

bool Catalog::addUser(const std::string& name, const std::string& ha1Md5, const std::string& ha1Sha256,
                      std::int64_t maxSize, std::int64_t maxNumber, int historyLimit, User& out) {
  std::lock_guard<std::mutex> lock(mMutex);
  Txn txn(mDb);
  std::int64_t now = nowSeconds();
  std::int64_t c = nextCounter();
  // Account and root folder refer to each other, so the root goes in first with user_id 0 and gets
  // its owner once the users row exists. A user name already taken fails the second insert, and
  // the rollback removes the root again.
  if (!Stmt(this, "INSERT INTO items(parent_id, name, is_dir, user_id, counter, mtime, created) VALUES(0, '', 1, 0, ?, ?, ?)")
           .b(c).b(now).b(now).run()) {
    txn.fail();
    return false;
  }
  // Has to be read before the next insert on this connection replaces it.
  std::int64_t root = sqlite3_last_insert_rowid(mDb);
  if (!Stmt(this, "INSERT INTO users(name, ha1_md5, ha1_sha256, max_size, max_number, history_limit, root_id) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?)")
           .b(name).b(ha1Md5).b(ha1Sha256).b(maxSize).b(maxNumber).b(historyLimit).b(root).run()) {
    txn.fail();
    return false;
  }
  std::int64_t uid = sqlite3_last_insert_rowid(mDb);
  Stmt(this, "UPDATE items SET user_id = ? WHERE id = ?").b(uid).b(root).run();
  out = User{uid, name, ha1Md5, ha1Sha256, maxSize, maxNumber, historyLimit, root, false};
  return true;
}

// The condition holds one question mark, filled by key or, when key is empty, by id. An empty name
// would thus be taken for an id search, which is why user() turns it away first.
std::optional<User> Catalog::userLocked(const char* where, const std::string& key, std::int64_t id) {
  std::string sql = std::string("SELECT id, name, ha1_md5, ha1_sha256, max_size, max_number, history_limit, root_id, "
                                "refuse_login FROM users WHERE ") + where;
  Stmt s(this, sql.c_str());
  if (key.empty()) s.b(id); else s.b(key);
  if (!s.row()) return std::nullopt;
  return User{s.i(0), s.t(1), s.t(2), s.t(3), s.i(4), s.i(5), static_cast<int>(s.i(6)), s.i(7), s.i(8) != 0};
}

std::optional<User> Catalog::user(const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (name.empty()) return std::nullopt;
  return userLocked("name = ?", name, 0);
}

std::optional<User> Catalog::userById(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mMutex);
  return userLocked("id = ?", "", id);
}

std::vector<User> Catalog::users() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<User> out;
  Stmt s(this, "SELECT id FROM users ORDER BY id");
  std::vector<std::int64_t> ids;
  while (s.row()) ids.push_back(s.i(0));
  for (auto id : ids)
    if (auto u = userLocked("id = ?", "", id)) out.push_back(*u);
  return out;
}

bool Catalog::updateUser(const User& u) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Name and root stay as they are. An unknown id changes no row and still returns true.
  return Stmt(this, "UPDATE users SET ha1_md5 = ?, ha1_sha256 = ?, max_size = ?, max_number = ?, history_limit = ?, "
                   "refuse_login = ? WHERE id = ?")
      .b(u.ha1Md5).b(u.ha1Sha256).b(u.maxSize).b(u.maxNumber).b(u.historyLimit).b(u.refuseLogin ? 1 : 0).b(u.id)
      .run();
}

// Gives an account a further tree with a root of its own. The owner is written on the root item,
// where ownerOfRoot and historyLimitLocked look for it. A node name already taken rolls the new
// root back.
bool Catalog::addNode(const std::string& name, std::int64_t userId, const std::string& suffix, Node& out) {
  std::lock_guard<std::mutex> lock(mMutex);
  Txn txn(mDb);
  std::int64_t now = nowSeconds();
  std::int64_t c = nextCounter();
  if (!Stmt(this, "INSERT INTO items(parent_id, name, is_dir, user_id, counter, mtime, created) VALUES(0, '', 1, ?, ?, ?, ?)")
           .b(userId).b(c).b(now).b(now).run()) {
    txn.fail();
    return false;
  }
  std::int64_t root = sqlite3_last_insert_rowid(mDb);
  if (!Stmt(this, "INSERT INTO nodes(name, user_id, root_id, suffix) VALUES(?, ?, ?, ?)").b(name).b(userId).b(root)
           .b(suffix).run()) {
    txn.fail();
    return false;
  }
  out = Node{name, userId, root, suffix};
  return true;
}

std::optional<Node> Catalog::node(const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt s(this, "SELECT name, user_id, root_id, suffix FROM nodes WHERE name = ?");
  s.b(name);
  if (!s.row()) return std::nullopt;
  return Node{s.t(0), s.i(1), s.i(2), s.t(3)};
}

std::vector<Node> Catalog::nodesOf(std::int64_t userId) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<Node> out;
  Stmt s(this, "SELECT name, user_id, root_id, suffix FROM nodes WHERE user_id = ? ORDER BY name");
  s.b(userId);
  while (s.row()) out.push_back(Node{s.t(0), s.i(1), s.i(2), s.t(3)});
  return out;
}

std::int64_t Catalog::ownerOfRoot(std::int64_t rootId) {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt s(this, "SELECT user_id FROM items WHERE id = ? AND parent_id = 0");
  s.b(rootId);
  return s.row() ? s.i(0) : 0;
}

// ---- items ----

std::optional<Item> Catalog::itemLocked(std::int64_t id) {
  // Finds deleted items too; callers that want a live one check the flag.
  Stmt s(this, (std::string(kItemCols) + "WHERE i.id = ?").c_str());
  s.b(id);
  if (!s.row()) return std::nullopt;
  return readItem(s.s);
}

std::optional<Item> Catalog::childLocked(std::int64_t parentId, const std::string& name) {
  // Letter case aside; where an old catalogue holds two such, the one of
  // exactly that name.
  Stmt s(this, (std::string(kItemCols) +
                "WHERE i.parent_id = ? AND i.name = ? COLLATE NOCASE AND i.deleted = 0 ORDER BY i.name <> ? LIMIT 1")
                   .c_str());
  // The name is bound twice: once for the match and once for the sort, where "name <> ?" is 0 for
  // the exact spelling and puts it first. NOCASE folds ASCII letters alone, so "Ä" and "ä" stay
  // different.
  s.b(parentId).b(name).b(name);
  if (!s.row()) return std::nullopt;
  return readItem(s.s);
}

std::optional<Item> Catalog::item(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mMutex);
  return itemLocked(id);
}

std::optional<Item> Catalog::child(std::int64_t parentId, const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  return childLocked(parentId, name);
}

std::vector<Item> Catalog::children(std::int64_t parentId, bool withDeleted) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<Item> out;
  std::string sql = std::string(kItemCols) + "WHERE i.parent_id = ?" + (withDeleted ? "" : " AND i.deleted = 0") +
                    " ORDER BY i.name, i.id";
  Stmt s(this, sql.c_str());
  s.b(parentId);
  while (s.row()) out.push_back(readItem(s.s));
  return out;
}

// Takes one step down per segment. No segments give the root item itself; a missing name, or a
// file in the middle of the path, gives nothing. Deleted items below the root do not match, as
// childLocked skips them.
std::optional<Item> Catalog::resolve(std::int64_t rootId, const std::vector<std::string>& segments) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto cur = itemLocked(rootId);
  for (const auto& seg : segments) {
    if (!cur || !cur->isDir) return std::nullopt;
    cur = childLocked(cur->id, seg);
  }
  return cur;
}

// Climbs from the item to rootId; an item counts as below itself. The flag is checked at each step
// because remove sets it on the top of a branch alone: with /docs deleted, /docs/a.txt still has
// deleted = 0 and is refused here unless allowDeleted is set.
bool Catalog::isBelowLocked(std::int64_t itemId, std::int64_t rootId, bool allowDeleted) {
  std::int64_t id = itemId;
  for (int guard = 0; guard < 10000; ++guard) {
    auto it = itemLocked(id);
    if (!it) return false;
    if (it->deleted && !allowDeleted) return false;
    if (id == rootId) return true;
    if (it->parentId == 0) return false;
    id = it->parentId;
  }
  return false;
}

bool Catalog::isBelow(std::int64_t itemId, std::int64_t rootId, bool allowDeleted) {
  std::lock_guard<std::mutex> lock(mMutex);
  return isBelowLocked(itemId, rootId, allowDeleted);
}

// Builds the path from its end: "/a.txt", then "/docs/a.txt". It is empty for rootId itself. If
// rootId does not lie above the item, the climb ends at the top of the tree and the path is
// relative to that.
std::string Catalog::pathOf(std::int64_t itemId, std::int64_t rootId) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::string path;
  std::int64_t id = itemId;
  for (int guard = 0; guard < 10000 && id != rootId; ++guard) {
    auto it = itemLocked(id);
    if (!it || it->parentId == 0) break;
    path = "/" + it->name + path;
    id = it->parentId;
  }
  return path;
}

// Returns 0 when the item or a folder above it does not exist.
std::int64_t Catalog::rootOfLocked(std::int64_t itemId) {
  std::int64_t id = itemId;
  for (int guard = 0; guard < 10000; ++guard) {
    Stmt s(this, "SELECT parent_id FROM items WHERE id = ?");
    s.b(id);
    if (!s.row()) return 0;
    if (s.i(0) == 0) return id;
    id = s.i(0);
  }
  return 0;
}

std::int64_t Catalog::rootOf(std::int64_t itemId) {
  std::lock_guard<std::mutex> lock(mMutex);
  return rootOfLocked(itemId);
}

// Status 0 means done; the others are HTTP codes: 409 for a parent that is absent, deleted or a
// file, 405 for a name in use. The last field of the result is set when the folder got another
// name than the one asked for.
ChangeResult Catalog::makeFolder(std::int64_t parentId, const std::string& name, bool renameOnClash,
                                 const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto parent = itemLocked(parentId);
  if (!parent || !parent->isDir || parent->deleted) return {409};
  std::string finalName = name;
  if (childLocked(parentId, name)) {
    if (!renameOnClash) return {405};
    finalName = freeNameLocked(parentId, name);
  }
  Txn txn(mDb);
  std::int64_t now = nowSeconds();
  // The owner comes from the parent, not from the caller. Counter 0 is a placeholder within the
  // transaction: bumpLocked gives the row the same number as the folders above it.
  if (!Stmt(this, "INSERT INTO items(parent_id, name, is_dir, user_id, counter, mtime, created, ope_src) "
                 "VALUES(?, ?, 1, ?, 0, ?, ?, ?)")
           .b(parentId).b(finalName).b(parent->userId).b(now).b(now).b(opeSrc).run()) {
    txn.fail();
    return {500};
  }
  std::int64_t id = sqlite3_last_insert_rowid(mDb);
  std::int64_t c = bumpLocked(id, opeSrc, parentId);
  return {0, id, c, finalName == name ? "" : finalName};
}

// Flags this item alone. What lies below keeps deleted = 0 and returns with it on restore, so code
// that asks whether an item is live has to look at the folders above as well. The name is free for
// a new item at once.
ChangeResult Catalog::remove(std::int64_t itemId, const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = itemLocked(itemId);
  if (!it || it->deleted) return {404};
  if (it->parentId == 0) return {403};
  Txn txn(mDb);
  Stmt(this, "UPDATE items SET deleted = 1, deleted_at = ? WHERE id = ?").b(nowSeconds()).b(itemId).run();
  std::int64_t c = bumpLocked(itemId, opeSrc, it->parentId);
  return {0, itemId, c, ""};
}

ChangeResult Catalog::move(std::int64_t itemId, std::int64_t newParent, const std::string& newName, bool overwrite,
                           bool renameOnClash, const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = itemLocked(itemId);
  if (!it || it->deleted) return {404};
  if (it->parentId == 0) return {403};
  auto parent = itemLocked(newParent);
  if (!parent || !parent->isDir || parent->deleted) return {409};
  // A folder never moves below itself.
  for (std::int64_t id = newParent; id != 0;) {
    // If the item is the target or stands above it, the move would cut the branch off from its
    // root and close a ring of parents.
    if (id == itemId) return {409};
    auto p = itemLocked(id);
    if (!p) break;
    id = p->parentId;
  }
  std::string finalName = newName;
  bool replaced = false;
  Txn txn(mDb);
  // The lookup ignores case, so renaming "a.txt" to "A.txt" in place finds the item itself, which
  // is no clash.
  if (auto existing = childLocked(newParent, newName); existing && existing->id != itemId) {
    if (renameOnClash) {
      finalName = freeNameLocked(newParent, newName, itemId);
    } else if (overwrite) {
      // The old holder of the name must be flagged before the UPDATE below, as the unique index
      // allows one live item of a name in a folder. It goes to the bin with its versions and can
      // be restored.
      Stmt(this, "UPDATE items SET deleted = 1, deleted_at = ? WHERE id = ?").b(nowSeconds()).b(existing->id).run();
      bumpLocked(existing->id, opeSrc, 0);
      replaced = true;
    } else {
      txn.fail();
      return {412};
    }
  }
  if (!Stmt(this, "UPDATE items SET parent_id = ?, name = ? WHERE id = ?").b(newParent).b(finalName).b(itemId).run()) {
    txn.fail();
    return {500};
  }
  // The item now hangs below its new parent, so its own bump no longer reaches the old folder.
  // This one comes first, and the item and its new folders end with the higher number, the one
  // returned.
  if (it->parentId != newParent) bumpLocked(it->parentId, opeSrc, it->parentId);
  std::int64_t c = bumpLocked(itemId, opeSrc, newParent);
  ChangeResult r{0, itemId, c, finalName == newName ? "" : finalName};
  if (replaced) r.status = 204;
  return r;
}

// Copies one item with its properties and current version, and with deep also its live children.
// History and open uploads stay behind. It returns the new id, or 0 on failure, upon which copy
// rolls the rows back. linkContent gets the old and the new version id once the new row exists.
std::int64_t Catalog::copyLocked(std::int64_t itemId, std::int64_t newParent, const std::string& name, bool deep,
                                 const std::string& opeSrc, std::int64_t now,
                                 const std::function<bool(std::int64_t, std::int64_t)>& linkContent) {
  auto it = itemLocked(itemId);
  if (!it) return 0;
  if (!Stmt(this, "INSERT INTO items(parent_id, name, is_dir, user_id, counter, mtime, created, ope_src) "
                 "SELECT ?, ?, is_dir, user_id, 0, ?, ?, ? FROM items WHERE id = ?")
           .b(newParent).b(name).b(now).b(now).b(opeSrc).b(itemId).run())
    return 0;
  // Read before the props are copied, as that insert changes the last row id too.
  std::int64_t id = sqlite3_last_insert_rowid(mDb);
  Stmt(this, "INSERT INTO props(item_id, ns, name, value) SELECT ?, ns, name, value FROM props WHERE item_id = ?")
      .b(id).b(itemId).run();
  if (it->versionId) {
    Stmt(this, "INSERT INTO versions(item_id, size, committed, received, created, ope_src, user_id) "
              "SELECT ?, size, 1, 0, ?, ?, user_id FROM versions WHERE id = ?")
        .b(id).b(now).b(opeSrc).b(it->versionId).run();
    std::int64_t vid = sqlite3_last_insert_rowid(mDb);
    if (!linkContent(it->versionId, vid)) return 0;
    Stmt(this, "UPDATE items SET version_id = ? WHERE id = ?").b(vid).b(id).run();
  }
  if (it->isDir && deep) {
    // The children are listed in full before the first is copied. The recursion uses the same SQL
    // while s is still alive, so deeper levels prepare their own statement.
    std::vector<std::pair<std::int64_t, std::string>> kids;
    Stmt s(this, "SELECT id, name FROM items WHERE parent_id = ? AND deleted = 0");
    s.b(itemId);
    while (s.row()) kids.emplace_back(s.i(0), s.t(1));
    for (auto& [kid, kname] : kids)
      if (!copyLocked(kid, id, kname, true, opeSrc, now, linkContent)) return 0;
  }
  return id;
}

ChangeResult Catalog::copy(std::int64_t itemId, std::int64_t newParent, const std::string& newName, bool overwrite,
                           bool deep, const std::string& opeSrc,
                           const std::function<bool(std::int64_t, std::int64_t)>& linkContent) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = itemLocked(itemId);
  if (!it || it->deleted) return {404};
  auto parent = itemLocked(newParent);
  if (!parent || !parent->isDir || parent->deleted) return {409};
  for (std::int64_t id = newParent; deep && id != 0;) {
    // A deep copy into its own branch would find the new folders among the children and go on
    // without end. A shallow copy makes one row and skips this check.
    if (id == itemId) return {409};
    auto p = itemLocked(id);
    if (!p) break;
    id = p->parentId;
  }
  Txn txn(mDb);
  bool replaced = false;
  if (auto existing = childLocked(newParent, newName)) {
    // Checked before overwrite, which would otherwise send the source itself to the bin.
    if (existing->id == itemId) {
      txn.fail();
      return {403};
    }
    if (!overwrite) {
      txn.fail();
      return {412};
    }
    Stmt(this, "UPDATE items SET deleted = 1, deleted_at = ? WHERE id = ?").b(nowSeconds()).b(existing->id).run();
    replaced = true;
  }
  std::int64_t id = copyLocked(itemId, newParent, newName, deep, opeSrc, nowSeconds(), linkContent);
  if (!id) {
    txn.fail();
    return {500};
  }
  std::int64_t c = bumpLocked(id, opeSrc, newParent);
  return {replaced ? 204 : 0, id, c, ""};
}

// Brings an item back together with the deleted folders it lies in. If nothing on the way up is
// deleted, nothing changes and the present counter is returned.
ChangeResult Catalog::restore(std::int64_t itemId, const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = itemLocked(itemId);
  if (!it) return {404};
  Txn txn(mDb);
  // Restore the deleted folders above first, then the item itself.
  std::vector<Item> chain;
  // Runs from the item up to the folder below the root: /docs/old/a.txt gives a.txt, old, docs.
  // The loop below reads it backwards, so docs comes back first.
  for (auto cur = it; cur && cur->parentId != 0; cur = itemLocked(cur->parentId)) chain.push_back(*cur);
  std::string exchange;
  std::int64_t c = 0;
  for (auto p = chain.rbegin(); p != chain.rend(); ++p) {
    if (!p->deleted) continue;
    // Another item may have taken the name meanwhile. The new name is set in the same UPDATE that
    // clears the flag, since the unique index would refuse a second live "a.txt". Only the item's
    // own new name is reported, not that of a folder.
    std::string name = freeNameLocked(p->parentId, p->name);
    Stmt(this, "UPDATE items SET deleted = 0, deleted_at = 0, name = ? WHERE id = ?").b(name).b(p->id).run();
    if (p->id == itemId && name != p->name) exchange = name;
    c = bumpLocked(p->id, opeSrc, p->parentId);
  }
  if (!c) c = it->counter;
  return {0, itemId, c, exchange};
}

// Lists the item and all below it, deleted or not, parents before their children.
void Catalog::collectSubtreeLocked(std::int64_t itemId, std::vector<std::int64_t>& ids) {
  ids.push_back(itemId);
  std::vector<std::int64_t> kids;
  Stmt s(this, "SELECT id FROM items WHERE parent_id = ?");
  s.b(itemId);
  while (s.row()) kids.push_back(s.i(0));
  for (auto k : kids) collectSubtreeLocked(k, ids);
}

// Removes rows for good. Given a root it empties the bin of that tree; another item must itself be
// flagged, else 409. The ids of the removed versions, open uploads included, are appended to
// versionsToDrop so that the caller can deal with their content, which is not kept here.
ChangeResult Catalog::purge(std::int64_t itemId, std::vector<std::int64_t>& versionsToDrop) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = itemLocked(itemId);
  if (!it) return {404};
  std::vector<std::int64_t> targets;
  if (it->parentId == 0) {
    // Emptying the bin: every deleted item of the account.
    std::vector<std::int64_t> all;
    collectSubtreeLocked(itemId, all);
    for (auto id : all) {
      Stmt s(this, "SELECT deleted FROM items WHERE id = ?");
      s.b(id);
      if (s.row() && s.i(0)) targets.push_back(id);
    }
  } else {
    if (!it->deleted) return {409};
    targets.push_back(itemId);
  }
  Txn txn(mDb);
  // Targets can lie inside one another, such as a deleted file in a deleted folder. The folder
  // comes first and takes the file's rows with it; the later pass finds no versions left, so no id
  // is reported twice.
  for (auto target : targets) {
    std::vector<std::int64_t> ids;
    collectSubtreeLocked(target, ids);
    for (auto id : ids) {
      Stmt v(this, "SELECT id FROM versions WHERE item_id = ?");
      v.b(id);
      while (v.row()) versionsToDrop.push_back(v.i(0));
      Stmt(this, "DELETE FROM versions WHERE item_id = ?").b(id).run();
      Stmt(this, "DELETE FROM props WHERE item_id = ?").b(id).run();
      Stmt(this, "DELETE FROM items WHERE id = ?").b(id).run();
    }
  }
  std::int64_t c = bumpLocked(it->parentId == 0 ? itemId : it->parentId, "", 0);
  return {0, itemId, c, ""};
}

// ---- versions ----

std::optional<Version> Catalog::version(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt s(this, (std::string(kVersionCols) + "WHERE id = ?").c_str());
  s.b(id);
  if (!s.row()) return std::nullopt;
  return readVersion(this, s.s);
}

// Starts an upload as an uncommitted version. For a new file itemId is 0 and newParent and newName
// are kept until commitVersion creates the item, so an unfinished upload does not appear in a
// listing. Returns 0 on failure.
std::int64_t Catalog::openVersion(std::int64_t itemId, std::int64_t size, std::int64_t userId, std::int64_t newParent,
                                  const std::string& newName, const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  // SQLite does not change this setting inside a transaction, so there is no Txn here. The level
  // goes back to FULL before the mutex is released, and commits on other threads keep their fsync.
  exec("PRAGMA synchronous=NORMAL");
  bool ok = Stmt(this, "INSERT INTO versions(item_id, size, committed, received, created, ope_src, user_id, new_parent, "
                      "new_name) VALUES(?, ?, 0, 0, ?, ?, ?, ?, ?)")
                .b(itemId).b(size).b(nowSeconds()).b(opeSrc).b(userId).b(newParent).b(newName).run();
  std::int64_t id = ok ? sqlite3_last_insert_rowid(mDb) : 0;
  exec("PRAGMA synchronous=FULL");
  return id;
}

// Byte counters and open versions need no fsync of their own: losing the
// last of them in a crash only restarts an upload, never loses a committed
// version (the next commit, synchronous, makes them durable too).
void Catalog::addReceived(std::int64_t versionId, std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  exec("PRAGMA synchronous=NORMAL");
  Stmt(this, "UPDATE versions SET received = received + ? WHERE id = ?").b(bytes).b(versionId).run();
  exec("PRAGMA synchronous=FULL");
}

void Catalog::setVersionSize(std::int64_t versionId, std::int64_t size) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The condition keeps the size of a committed version fixed.
  Stmt(this, "UPDATE versions SET size = ? WHERE id = ? AND committed = 0").b(size).b(versionId).run();
}

// The limit belongs to the account that owns the tree's root, even where the item names another
// user. Without such an account it is 3.
int Catalog::historyLimitLocked(std::int64_t itemId) {
  std::int64_t root = rootOfLocked(itemId);
  Stmt s(this, "SELECT u.history_limit FROM items i JOIN users u ON u.id = i.user_id WHERE i.id = ?");
  s.b(root);
  return s.row() ? static_cast<int>(s.i(0)) : 3;
}

std::vector<Version> Catalog::versionsLocked(std::int64_t itemId, bool committed) {
  std::vector<Version> out;
  // Newest first, which pruneLocked and deleteHistory rely on. commitVersion sets created to the
  // time of the commit; the id decides between versions of the same second.
  Stmt s(this, (std::string(kVersionCols) + "WHERE item_id = ? AND committed = ? ORDER BY created DESC, id DESC").c_str());
  s.b(itemId).b(committed ? 1 : 0);
  while (s.row()) out.push_back(readVersion(this, s.s));
  return out;
}

// Keeps at most `limit` committed versions besides the current one.
void Catalog::pruneLocked(std::int64_t itemId, int limit, std::vector<std::int64_t>& dropped) {
  auto it = itemLocked(itemId);
  if (!it) return;
  int kept = 0;
  for (const auto& v : versionsLocked(itemId, true)) {
    // The current version is passed over before counting, wherever it stands. With limit 3 and
    // versions 9 (current), 8, 6, 5 and 2, the versions 8, 6 and 5 stay and 2 goes; limit 0 leaves
    // the current one alone.
    if (v.id == it->versionId) continue;
    if (kept < limit) {
      ++kept;
      continue;
    }
    Stmt(this, "DELETE FROM versions WHERE id = ?").b(v.id).run();
    dropped.push_back(v.id);
  }
}

bool Catalog::contentChangedSince(std::int64_t itemId, std::int64_t baseCounter, const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  return contentChangedSinceLocked(itemId, baseCounter, opeSrc);
}

// Tells whether someone else made the current content after the counter the client last saw. With
// base 40 and a commit at 45, the answer is true for another source and false for the same one;
// with base 45 it is false. A negative base turns the check off, and an item without a version
// counts as unchanged.
bool Catalog::contentChangedSinceLocked(std::int64_t itemId, std::int64_t baseCounter, const std::string& opeSrc) {
  if (baseCounter < 0) return false;
  Stmt s(this,
         "SELECT v.commit_counter, v.commit_src FROM items i JOIN versions v ON v.id = i.version_id WHERE i.id = ?");
  s.b(itemId);
  if (!s.row()) return false;
  const unsigned char* src = sqlite3_column_text(s.s, 1);
  return s.i(0) > baseCounter && opeSrc != (src ? reinterpret_cast<const char*>(src) : "");
}

// Makes an uploaded version the current content of its file, creating the file if needed. Answers
// 404 if the version or its item is gone, 409 if it was committed before or the target folder is
// not usable, and 412 if another source changed the content after baseCounter. Pruned version ids
// are appended to dropped.
ChangeResult Catalog::commitVersion(std::int64_t versionId, bool renameOnClash, std::vector<std::int64_t>& dropped,
                                    std::int64_t baseCounter) {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt vs(this, (std::string(kVersionCols) + "WHERE id = ?").c_str());
  vs.b(versionId);
  if (!vs.row()) return {404};
  Version v = readVersion(this, vs.s);
  if (v.committed) return {409};
  Txn txn(mDb);
  std::int64_t now = nowSeconds();
  std::int64_t itemId = v.itemId;
  std::string exchange;
  if (itemId == 0) {
    auto parent = itemLocked(v.newParent);
    if (!parent || parent->deleted || !parent->isDir) {
      txn.fail();
      return {409};
    }
    auto existing = childLocked(v.newParent, v.newName);
    // A folder of that name cannot take a version, so the file gets a free name next to it even
    // when renameOnClash is not set.
    if (existing && !existing->isDir && !renameOnClash) {
      itemId = existing->id;  // a plain PUT over an existing file: a new version of it
    } else {
      std::string name = existing ? freeNameLocked(v.newParent, v.newName) : v.newName;
      if (name != v.newName) exchange = name;
      if (!Stmt(this, "INSERT INTO items(parent_id, name, is_dir, user_id, counter, mtime, created, ope_src) "
                     "VALUES(?, ?, 0, ?, 0, ?, ?, ?)")
               .b(v.newParent).b(name).b(parent->userId).b(now).b(now).b(v.opeSrc).run()) {
        txn.fail();
        return {500};
      }
      itemId = sqlite3_last_insert_rowid(mDb);
    }
  } else {
    auto it = itemLocked(itemId);
    if (!it || it->deleted) {
      txn.fail();
      return {404};
    }
    if (contentChangedSinceLocked(itemId, baseCounter, v.opeSrc)) {
      txn.fail();
      return {412};
    }
  }
  // The version joins its item and becomes current before the pruning: pruneLocked finds versions
  // by item and spares the current one, while the former current version now counts as history.
  Stmt(this, "UPDATE versions SET committed = 1, item_id = ?, created = ? WHERE id = ?").b(itemId).b(now).b(versionId)
      .run();
  Stmt(this, "UPDATE items SET version_id = ? WHERE id = ?").b(versionId).b(itemId).run();
  pruneLocked(itemId, historyLimitLocked(itemId), dropped);
  auto it = itemLocked(itemId);
  std::int64_t c = bumpLocked(itemId, v.opeSrc, it ? it->parentId : 0);
  // Stores the very counter returned to the client. A client that sends it back as its base sees
  // no change until a later commit raises it.
  Stmt(this, "UPDATE versions SET commit_counter = ?, commit_src = ? WHERE id = ?").b(c).b(v.opeSrc).b(versionId).run();
  return {0, itemId, c, exchange};
}

std::vector<Version> Catalog::versionsOf(std::int64_t itemId) {
  std::lock_guard<std::mutex> lock(mMutex);
  return versionsLocked(itemId, true);
}

std::vector<Version> Catalog::openVersionsOf(std::int64_t itemId) {
  std::lock_guard<std::mutex> lock(mMutex);
  return versionsLocked(itemId, false);
}

// Lists committed and open versions alike.
std::vector<Version> Catalog::versionsOfUser(std::int64_t userId) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<Version> out;
  Stmt s(this, (std::string(kVersionCols) + "WHERE user_id = ? ORDER BY id").c_str());
  s.b(userId);
  while (s.row()) out.push_back(readVersion(this, s.s));
  return out;
}

bool Catalog::markSharedRoot(std::int64_t itemId) {
  std::lock_guard<std::mutex> lock(mMutex);
  // From now on itemIdText writes this folder's id with an "A". Files are left alone by the
  // condition, and the call still returns true.
  return Stmt(this, "UPDATE items SET shared_root = 1 WHERE id = ? AND is_dir = 1").b(itemId).run();
}

bool Catalog::grant(std::int64_t folderId, std::int64_t userId) {
  std::lock_guard<std::mutex> lock(mMutex);
  // A second grant of the same pair is ignored and also succeeds.
  return Stmt(this, "INSERT OR IGNORE INTO grants VALUES(?, ?)").b(folderId).b(userId).run();
}

bool Catalog::isGranted(std::int64_t folderId, std::int64_t userId) {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt s(this, "SELECT 1 FROM grants WHERE item_id = ? AND user_id = ?");
  s.b(folderId).b(userId);
  return s.row();
}

// Makes an older committed version current again, with 404 if it is not a committed version of
// this file. The former one stays as history; their number does not change, so nothing is pruned.
ChangeResult Catalog::setCurrentVersion(std::int64_t itemId, std::int64_t versionId, const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = itemLocked(itemId);
  if (!it || it->isDir) return {404};
  Stmt s(this, "SELECT 1 FROM versions WHERE id = ? AND item_id = ? AND committed = 1");
  s.b(versionId).b(itemId);
  if (!s.row()) return {404};
  Txn txn(mDb);
  // The chosen version becomes the newest: history stays ordered by age.
  Stmt(this, "UPDATE versions SET created = ? WHERE id = ?").b(nowSeconds()).b(versionId).run();
  Stmt(this, "UPDATE items SET version_id = ? WHERE id = ?").b(versionId).b(itemId).run();
  std::int64_t c = bumpLocked(itemId, opeSrc, it->parentId);
  // Counts as a content change, so another client holding an older counter gets 412 on its next
  // conditional commit.
  Stmt(this, "UPDATE versions SET commit_counter = ?, commit_src = ? WHERE id = ?").b(c).b(opeSrc).b(versionId).run();
  return {0, itemId, c, ""};
}

// Drops the given version and those older than it, or with versionId 0 the whole history; the
// current one stays in both cases. With versions 9 (current), 7, 5 and 3, asking for 5 drops 5 and
// 3. The counter is not raised, as the visible content stays the same.
ChangeResult Catalog::deleteHistory(std::int64_t itemId, std::int64_t versionId, std::vector<std::int64_t>& dropped) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = itemLocked(itemId);
  if (!it || it->isDir) return {404};
  auto all = versionsLocked(itemId, true);
  bool found = versionId == 0;
  Txn txn(mDb);
  for (const auto& v : all) {
    if (v.id == versionId) found = true;
    if (!found || v.id == it->versionId) continue;
    Stmt(this, "DELETE FROM versions WHERE id = ?").b(v.id).run();
    dropped.push_back(v.id);
  }
  if (!found) {
    txn.fail();
    dropped.clear();
    return {404};
  }
  return {0, itemId, it->counter, ""};
}

bool Catalog::setHistoryLimit(std::int64_t userId, int limit, std::vector<std::int64_t>& dropped) {
  std::lock_guard<std::mutex> lock(mMutex);
  Txn txn(mDb);
  if (!Stmt(this, "UPDATE users SET history_limit = ? WHERE id = ?").b(limit).b(userId).run()) return false;
  std::vector<std::int64_t> files;
  Stmt s(this, "SELECT id FROM items WHERE user_id = ? AND is_dir = 0");
  s.b(userId);
  while (s.row()) files.push_back(s.i(0));
  // A lower limit takes effect at once on the files this account owns; a higher one cannot bring
  // back what was dropped.
  for (auto id : files) pruneLocked(id, limit, dropped);
  return true;
}

std::vector<std::int64_t> Catalog::dropOpenVersionsBefore(std::int64_t time) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::int64_t> out;
  // Both statements use the same condition under one lock, so the returned ids are the ones
  // deleted. A version opened exactly at the given time stays.
  Stmt s(this, "SELECT id FROM versions WHERE committed = 0 AND created < ?");
  s.b(time);
  while (s.row()) out.push_back(s.i(0));
  Stmt(this, "DELETE FROM versions WHERE committed = 0 AND created < ?").b(time).run();
  return out;
}

Catalog::Usage Catalog::usage(std::int64_t rootId) {
  std::lock_guard<std::mutex> lock(mMutex);
  Usage u;
  // One walk of the tree: an item below a binned folder counts as binned.
  static const char* kTree =
      "WITH RECURSIVE t(id, bin) AS (SELECT ?, 0 UNION ALL "
      "SELECT i.id, (t.bin OR i.deleted) FROM items i JOIN t ON i.parent_id = t.id) ";
  // The bin mark passes down from a folder to what it holds. COALESCE turns the NULL that SUM
  // gives for no rows into 0, and the 1 taken off the count is the root itself. Binned items and
  // folders are counted too.
  Stmt s(this, (std::string(kTree) +
                "SELECT COALESCE(SUM(CASE WHEN t.bin = 0 THEN v.size END), 0), "
                "COALESCE(SUM(CASE WHEN t.bin = 1 THEN v.size END), 0), COUNT(*) - 1 "
                "FROM t JOIN items i ON i.id = t.id LEFT JOIN versions v ON v.id = i.version_id").c_str());
  s.b(rootId);
  if (s.row()) {
    u.real = s.i(0);
    u.deleted = s.i(1);
    u.number = s.i(2);
  }
  Stmt f(this, (std::string(kTree) +
                "SELECT COALESCE(SUM(v.size), 0) FROM versions v JOIN t ON v.item_id = t.id WHERE v.committed = 1")
                   .c_str());
  f.b(rootId);
  // Adds up history as well: a live file of 10 bytes with an older version of 4 gives real 10 and
  // full 14.
  if (f.row()) u.full = f.i(0);
  return u;
}

// ---- dead properties ----

std::vector<DeadProp> Catalog::props(std::int64_t itemId) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<DeadProp> out;
  Stmt s(this, "SELECT ns, name, value FROM props WHERE item_id = ? ORDER BY ns, name");
  s.b(itemId);
  while (s.row()) out.push_back(DeadProp{s.t(0), s.t(1), s.t(2)});
  return out;
}

bool Catalog::setProp(std::int64_t itemId, const DeadProp& p) {
  std::lock_guard<std::mutex> lock(mMutex);
  // An existing property of the same namespace and name is replaced.
  return Stmt(this, "INSERT OR REPLACE INTO props(item_id, ns, name, value) VALUES(?, ?, ?, ?)")
      .b(itemId).b(p.ns).b(p.name).b(p.value).run();
}

bool Catalog::removeProp(std::int64_t itemId, const std::string& ns, const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  return Stmt(this, "DELETE FROM props WHERE item_id = ? AND ns = ? AND name = ?").b(itemId).b(ns).b(name).run();
}

// ---- shares ----

namespace {
const char* kShareCols =
    "SELECT access_code, user_id, account_id, file_id, item_id, file_folder_flag, access_password, access_count, "
    "access_count_limit, access_date_limit, share_kind, create_date, create_user, update_date, update_user FROM shares ";
}

bool Catalog::addShare(const Share& s) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The values go in by position, so the calls to b() must keep the column order of the table. A
  // code already in use violates the primary key and gives false.
  return Stmt(this, "INSERT INTO shares VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .b(s.accessCode).b(s.userId).b(s.accountId).b(s.fileId).b(s.itemId).b(s.fileFolderFlag).b(s.accessPassword)
      .b(s.accessCount).b(s.accessCountLimit).b(s.accessDateLimit).b(s.shareKind).b(s.createDate).b(s.createUser)
      .b(s.updateDate).b(s.updateUser).run();
}

namespace {
// As a template this takes the statement type from its argument and need not name Catalog's inner
// struct. It reads kShareCols by position.
template <class S>
Share readShare(S& q) {
  Share s;
  s.accessCode = q.t(0);
  s.userId = q.i(1);
  s.accountId = q.t(2);
  s.fileId = q.t(3);
  s.itemId = q.i(4);
  s.fileFolderFlag = static_cast<int>(q.i(5));
  s.accessPassword = q.t(6);
  s.accessCount = q.i(7);
  s.accessCountLimit = q.i(8);
  s.accessDateLimit = q.t(9);
  s.shareKind = static_cast<int>(q.i(10));
  s.createDate = q.t(11);
  s.createUser = q.t(12);
  s.updateDate = q.t(13);
  s.updateUser = q.t(14);
  return s;
}
}  // namespace

std::optional<Share> Catalog::share(const std::string& code) {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt q(this, (std::string(kShareCols) + "WHERE access_code = ?").c_str());
  q.b(code);
  if (!q.row()) return std::nullopt;
  return readShare(q);
}

std::vector<Share> Catalog::sharesOf(std::int64_t userId, const std::string& accountId) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<Share> out;
  Stmt q(this, (std::string(kShareCols) + "WHERE user_id = ? AND account_id = ? ORDER BY create_date, access_code").c_str());
  q.b(userId).b(accountId);
  while (q.row()) out.push_back(readShare(q));
  return out;
}

bool Catalog::updateShare(const Share& s) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The access count is left out, so editing a share neither resets it nor loses an access counted
  // meanwhile.
  return Stmt(this, "UPDATE shares SET access_password = ?, access_count_limit = ?, access_date_limit = ?, "
                   "share_kind = ?, update_date = ?, update_user = ? WHERE access_code = ?")
      .b(s.accessPassword).b(s.accessCountLimit).b(s.accessDateLimit).b(s.shareKind).b(s.updateDate).b(s.updateUser)
      .b(s.accessCode).run();
}

bool Catalog::deleteShare(const std::string& code, std::int64_t userId) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The user id is part of the condition: a code of another account deletes nothing and returns
  // false.
  Stmt(this, "DELETE FROM shares WHERE access_code = ? AND user_id = ?").b(code).b(userId).run();
  return sqlite3_changes(mDb) > 0;
}

bool Catalog::countShareAccess(const std::string& code) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Test and increment are one statement, so two accesses cannot both take the last place. With
  // limit 5 and count 4 the call gives true and the count becomes 5; the next gives false. Limit 0
  // means no limit, and an unknown code also gives false.
  Stmt(this, "UPDATE shares SET access_count = access_count + 1 WHERE access_code = ? AND "
            "(access_count_limit = 0 OR access_count < access_count_limit)")
      .b(code).run();
  return sqlite3_changes(mDb) > 0;
}

// ---- notifications ----

std::optional<Change> Catalog::nextChange(std::int64_t userId, const std::string& opeSrc) {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt p(this, "SELECT last_seq FROM pollers WHERE user_id = ? AND ope_src = ?");
  p.b(userId).b(opeSrc);
  std::int64_t last;
  if (p.row()) {
    last = p.i(0);
  } else {
    // A new poller starts at the present: older changes are covered by the
    // root listing every client makes when it connects.
    Stmt m(this, "SELECT COALESCE(MAX(seq), 0) FROM changes");
    // The sequence runs across accounts, so the highest number of the whole table is a valid
    // starting point.
    last = m.row() ? m.i(0) : 0;
    Stmt(this, "INSERT INTO pollers VALUES(?, ?, ?)").b(userId).b(opeSrc).b(last).run();
  }
  Stmt c(this, "SELECT seq, folder_id FROM changes WHERE user_id = ? AND seq > ? AND ope_src <> ? ORDER BY seq LIMIT 1");
  // A client's own changes are skipped by their source, as it knows of them already.
  c.b(userId).b(last).b(opeSrc);
  if (!c.row()) return std::nullopt;
  Change ch{c.i(0), c.i(1)};
  // One answer names one folder: the refresh of that folder covers every
  // queued change of it up to the next change of another folder (a burst of
  // files in one folder is one answer, not one a poll).
  std::int64_t upTo = ch.seq;
  Stmt other(this,
             "SELECT seq FROM changes WHERE user_id = ? AND seq > ? AND ope_src <> ? AND folder_id <> ? "
             "ORDER BY seq LIMIT 1");
  other.b(userId).b(ch.seq).b(opeSrc).b(ch.folderId);
  // Say changes 101 and 102 concern folder 7 and 103 folder 9, all by other clients. This call
  // answers 101 and moves the poller to 102, and the next one answers 103. If no other folder
  // follows, the poller moves to the account's last change.
  if (other.row()) {
    upTo = other.i(0) - 1;
  } else {
    Stmt m(this, "SELECT COALESCE(MAX(seq), 0) FROM changes WHERE user_id = ?");
    m.b(userId);
    if (m.row()) upTo = std::max(upTo, m.i(0));
  }
  Stmt(this, "UPDATE pollers SET last_seq = ? WHERE user_id = ? AND ope_src = ?").b(upTo).b(userId).b(opeSrc).run();
  return ch;
}

std::int64_t Catalog::lastChangeSeq() {
  std::lock_guard<std::mutex> lock(mMutex);
  Stmt m(this, "SELECT COALESCE(MAX(seq), 0) FROM changes");
  return m.row() ? m.i(0) : 0;
}

// Lists what lies below rootId, without the root, folders before their content. It takes no lock
// itself, as children() does so for each folder and the mutex cannot be taken twice; edits on
// other threads can therefore fall between two folders.
std::vector<Item> Catalog::tree(std::int64_t rootId, bool withDeleted) {
  std::vector<Item> out;
  std::vector<std::int64_t> stack{rootId};
  while (!stack.empty()) {
    std::int64_t id = stack.back();
    stack.pop_back();
    for (auto& c : children(id, withDeleted)) {
      // Deleted folders are listed with withDeleted but not entered.
      if (c.isDir && !c.deleted) stack.push_back(c.id);
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tarnhold::service
