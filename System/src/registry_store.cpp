// The registry's store: each hive is a SQLite database under the prefix's registry
// folder ("HKLM.db", "HKCU.db", "HKU.db", "HKCC.db") in WAL mode, with a table of keys (a
// tree by parent id, names matched without case) and a table of values. Here are the
// connections (one per hive, process and prefix), the statements they keep prepared,
// what each connection remembers of its own writes, and the operations the key and
// handle API of registry.cpp runs on a hive.
#include "registry_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "invoking_user.h"
#include "sys/prefix.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys::registry_store {
namespace {

const char* const kHiveFiles[kHiveCount] = {"HKLM.db", "HKCU.db", "HKU.db", "HKCC.db"};

// ---- SQLite plumbing ----

// Virtual-machine steps of every statement run on any hive: tests read it to prove
// that a walk costs in proportion to what it returns.
std::atomic<std::uint64_t> g_statementSteps{0};

// Keeps the per-key write records bounded: past the limit they are dropped and every
// key counts as changed once.
constexpr std::size_t kMaxWriteRecords = 1u << 16;

void NoteWrite(Db& db, std::unordered_map<std::int64_t, std::uint64_t>& writes, std::int64_t key) {
    std::uint64_t seq = ++db.writeSeq;
    if (writes.size() >= kMaxWriteRecords && writes.find(key) == writes.end()) {
        db.childWrites.clear();
        db.valueWrites.clear();
        db.everyKey = seq;
        return;
    }
    writes[key] = seq;
}

void NoteEveryKeyChanged(Db& db) { db.everyKey = ++db.writeSeq; }

// A statement of the connection's cache, reset and unbound when the scope ends.
// The caller holds Db::mutex, so one Stmt of a given text is in use at a time.
class Stmt {
public:
    Stmt(Db& db, const char* sql) {
        auto found = db.prepared.find(sql);
        if (found != db.prepared.end()) {
            stmt_ = found->second;
            return;
        }
        rc_ = sqlite3_prepare_v3(db.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
        if (rc_ == SQLITE_OK) db.prepared.emplace(sql, stmt_);
    }
    ~Stmt() {
        if (!stmt_) return;
        g_statementSteps += static_cast<std::uint64_t>(sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_VM_STEP, 1));
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    Stmt& Bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Stmt& Bind(int i, const std::string& text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindBlob(int i, const std::string& bytes) {
        sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    int Step() { return rc_ = ok() || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE ? sqlite3_step(stmt_) : rc_; }
    std::int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::string Blob(int col) {
        auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

LONG ErrorFromSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_CANTOPEN:
            return ERROR_ACCESS_DENIED;
        case SQLITE_FULL:
            return ERROR_DISK_FULL;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_BADDB;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_CANTWRITE;
    }
}

// A write transaction. BEGIN IMMEDIATE takes the write lock up front, so the busy
// time-out applies and two writers never dead-lock upgrading read locks.
class WriteTxn {
public:
    explicit WriteTxn(sqlite3* db) : db_(db) { rc_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    ~WriteTxn() {
        if (rc_ == SQLITE_OK && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    int rc() const { return rc_; }
    int Commit() {
        done_ = true;
        int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return rc;
    }

private:
    sqlite3* db_;
    int rc_;
    bool done_ = false;
};

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name TEXT NOT NULL, lname TEXT NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, lname);"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
    " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_key ON vals(key, lname);"
    // Enumeration walks a key's values in the order they were made.
    "CREATE INDEX IF NOT EXISTS vals_order ON vals(key, id);"
    "INSERT OR IGNORE INTO keys(id, parent, name, lname) VALUES(1, 0, '', '');";

// A key row with id 0 or below would be a parent of the root (whose parent is 0), so
// walks down from the root would come back to it for ever. Such rows are never written
// by this layer; a damaged or foreign hive may hold them. They are removed with their
// values when the hive opens; the rest of the hive stays as it is.
void RepairHive(Db& db) {
    {
        Stmt s(db, "SELECT 1 FROM keys WHERE id <= 0 LIMIT 1");
        if (s.Step() != SQLITE_ROW) return;
    }
    WriteTxn txn(db.db);
    if (txn.rc() != SQLITE_OK) return;
    if (sqlite3_exec(db.db,
                     "DELETE FROM vals WHERE key <= 0;"
                     "DELETE FROM keys WHERE id <= 0;"
                     "UPDATE keys SET parent = 0 WHERE id = 1;",
                     nullptr, nullptr, nullptr) == SQLITE_OK)
        txn.Commit();
}

DbPtr OpenHive(const fs::path& file) {
    auto db = std::make_shared<Db>();
    std::error_code ec;
    bool existed = fs::exists(file, ec);
    int rc = sqlite3_open_v2(file.c_str(), &db->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(db->db, 60000);
    // WAL: readers never wait for a writer, and a writer killed mid-transaction leaves
    // only an uncommitted tail in the log, which the next opener discards.
    sqlite3_exec(db->db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db->db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // The log is cut back to this size whenever it starts over, so it never keeps the
    // bulk of a long series of writes.
    sqlite3_exec(db->db, "PRAGMA journal_size_limit=1048576", nullptr, nullptr, nullptr);
    {
        WriteTxn txn(db->db);
        if (txn.rc() == SQLITE_OK && sqlite3_exec(db->db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK)
            txn.Commit();
    }
    RepairHive(*db);
    // Every opener reads the whole log before its first statement. A process that ended
    // without closing (killed, or a short-lived tool) leaves its log behind; copying it
    // into the database now lets the next write start the log over.
    if (fs::file_size(fs::path(file.string() + "-wal"), ec) > (1u << 20) && !ec)
        sqlite3_wal_checkpoint_v2(db->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (!existed) {
        for (const char* suffix : {"", "-wal", "-shm"}) internal::GiveToInvokingUser(fs::path(file.string() + suffix));
    }
    return db;
}

struct HiveCache {
    std::mutex mutex;
    std::uint64_t generation = 0;
    pid_t pid = 0;
    std::array<DbPtr, kHiveCount> dbs;
    std::array<bool, kHiveCount> readOnly{};
};

HiveCache& Cache() {
    static HiveCache* cache = new HiveCache;  // outlives static destructors of users
    return *cache;
}

// At exit the connections of this process are closed: the last one to close copies the
// log into the database and removes it, so the next process starts with an empty log.
// A later user (a static destructor) simply opens the hive again.
void CloseHivesAtExit() {
    auto& c = Cache();
    std::array<DbPtr, kHiveCount> dbs;
    {
        std::lock_guard<std::mutex> g(c.mutex);
        if (c.pid != ::getpid()) return;  // a forked child leaves its parent's connections alone
        dbs.swap(c.dbs);
    }
}

std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }
std::string LowerUtf8(const std::wstring& s) { return WideToUtf8(ToLower(s)); }

std::int64_t FindChild(Db& db, std::int64_t parent, const std::wstring& name) {
    Stmt s(db, "SELECT id FROM keys WHERE parent=? AND lname=?");
    s.Bind(1, parent).Bind(2, LowerUtf8(name));
    return s.Step() == SQLITE_ROW ? s.Int(0) : 0;
}

bool HasSubkeys(Db& db, std::int64_t key) {
    Stmt s(db, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
    s.Bind(1, key);
    return s.Step() == SQLITE_ROW;
}

// Changes whenever another connection commits a change (never for this one's own).
std::int64_t DataVersion(Db& db) {
    Stmt s(db, "PRAGMA data_version");
    return s.Step() == SQLITE_ROW ? s.Int(0) : -1;
}

// The counts of key's subkeys (children) or values, read again only when the key's
// stamp moved. The caller holds db.mutex.
template <typename Count>
Db::Counts CachedCounts(Db& db, std::int64_t key, bool children, Count count) {
    auto& cache = children ? db.childCounts : db.valueCounts;
    auto stamp = KeyStamp(db, key, children);
    auto found = cache.find(key);
    if (found != cache.end() && found->second.stamp == stamp) return found->second;
    if (cache.size() >= 4096) cache.clear();
    Db::Counts c;
    c.stamp = stamp;
    count(&c);
    cache[key] = c;
    return c;
}

}  // namespace

Db::~Db() {
    for (auto& [sql, stmt] : prepared) sqlite3_finalize(stmt);
    if (db) sqlite3_close_v2(db);
}

std::uint64_t StatementSteps() { return g_statementSteps.load(); }

void SetHiveReadOnly(Hive hive, bool readOnly) {
    auto& c = Cache();
    std::lock_guard<std::mutex> g(c.mutex);
    c.readOnly[hive] = readOnly;
}

// The last own write that changed the subkeys (children) or values of key.
std::uint64_t OwnWrites(const Db& db, std::int64_t key, bool children) {
    const auto& writes = children ? db.childWrites : db.valueWrites;
    auto found = writes.find(key);
    return std::max(db.everyKey, found == writes.end() ? 0 : found->second);
}

// The connection to a hive of the current prefix (reopened when the prefix changes).
DbPtr GetHive(Hive hive) {
    auto& c = Cache();
    std::uint64_t gen = PrefixGeneration();
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(CloseHivesAtExit); });
    std::lock_guard<std::mutex> g(c.mutex);
    if (c.pid != ::getpid()) {
        // A forked child must not use its parent's connections; leave them untouched.
        for (auto& d : c.dbs) {
            if (d) new DbPtr(std::move(d));
        }
        c.pid = ::getpid();
    }
    if (c.generation != gen) {
        for (auto& d : c.dbs) d.reset();
        c.generation = gen;
    }
    if (!c.dbs[hive]) {
        fs::path dir = PrefixRegistryDir();
        std::error_code ec;
        fs::create_directories(dir, ec);
        c.dbs[hive] = OpenHive(dir / kHiveFiles[hive]);
    }
    return c.dbs[hive];
}

bool HiveReadOnly(Hive hive) {
    auto& c = Cache();
    std::lock_guard<std::mutex> g(c.mutex);
    return c.readOnly[hive];
}

// ---- Store operations (caller holds Db::mutex) ----

std::int64_t FindPath(Db& db, const std::vector<std::wstring>& path) {
    std::int64_t id = kRootId;
    for (const auto& comp : path) {
        id = FindChild(db, id, comp);
        if (id == 0) return 0;
    }
    return id;
}

bool KeyExists(Db& db, std::int64_t id) {
    Stmt s(db, "SELECT 1 FROM keys WHERE id=?");
    s.Bind(1, id);
    return s.Step() == SQLITE_ROW;
}

// Creates the missing keys of path; *created tells whether the last one is new.
LONG CreatePath(Db& db, const std::vector<std::wstring>& path, std::int64_t* id, bool* created) {
    WriteTxn txn(db.db);
    if (txn.rc() != SQLITE_OK) return ErrorFromSqlite(txn.rc());
    std::int64_t cur = kRootId;
    *created = false;
    for (const auto& comp : path) {
        std::int64_t next = FindChild(db, cur, comp);
        if (next == 0) {
            Stmt ins(db, "INSERT INTO keys(parent, name, lname) VALUES(?,?,?)");
            ins.Bind(1, cur).Bind(2, Utf8(comp)).Bind(3, LowerUtf8(comp));
            if (ins.Step() != SQLITE_DONE) return ErrorFromSqlite(ins.rc());
            next = sqlite3_last_insert_rowid(db.db);
            NoteWrite(db, db.childWrites, cur);
            *created = true;
        } else {
            *created = false;
        }
        cur = next;
    }
    int rc = txn.Commit();
    if (rc != SQLITE_OK) return ErrorFromSqlite(rc);
    *id = cur;
    return ERROR_SUCCESS;
}

bool GetValue(Db& db, std::int64_t key, const std::wstring& name, DWORD* type, std::string* data,
              std::wstring* stored) {
    Stmt s(db, "SELECT type, data, name FROM vals WHERE key=? AND lname=?");
    s.Bind(1, key).Bind(2, LowerUtf8(name));
    if (s.Step() != SQLITE_ROW) return false;
    *type = static_cast<DWORD>(s.Int(0));
    *data = s.Blob(1);
    if (stored) *stored = Utf8ToWide(s.Text(2));
    return true;
}

LONG SetValue(Db& db, std::int64_t key, const std::wstring& name, DWORD type, const std::string& data) {
    WriteTxn txn(db.db);
    if (txn.rc() != SQLITE_OK) return ErrorFromSqlite(txn.rc());
    if (!KeyExists(db, key)) return ERROR_KEY_DELETED;
    Stmt s(db,
           "INSERT INTO vals(key, name, lname, type, data) VALUES(?,?,?,?,?)"
           " ON CONFLICT(key, lname) DO UPDATE SET type=excluded.type, data=excluded.data");
    s.Bind(1, key)
        .Bind(2, Utf8(name))
        .Bind(3, LowerUtf8(name))
        .Bind(4, static_cast<std::int64_t>(type))
        .BindBlob(5, data);
    if (s.Step() != SQLITE_DONE) return ErrorFromSqlite(s.rc());
    NoteWrite(db, db.valueWrites, key);
    return ErrorFromSqlite(txn.Commit());
}

LONG DeleteValue(Db& db, std::int64_t key, const std::wstring& name) {
    WriteTxn txn(db.db);
    if (txn.rc() != SQLITE_OK) return ErrorFromSqlite(txn.rc());
    Stmt s(db, "DELETE FROM vals WHERE key=? AND lname=?");
    s.Bind(1, key).Bind(2, LowerUtf8(name));
    if (s.Step() != SQLITE_DONE) return ErrorFromSqlite(s.rc());
    if (sqlite3_changes(db.db) == 0) return ERROR_FILE_NOT_FOUND;
    NoteWrite(db, db.valueWrites, key);
    return ErrorFromSqlite(txn.Commit());
}

// Deletes the key (with its subtree when tree is set; else only when it has no subkeys).
// keepSelf empties the key but leaves it in place.
LONG DeleteKeyRows(Db& db, std::int64_t key, bool tree, bool keepSelf) {
    WriteTxn txn(db.db);
    if (txn.rc() != SQLITE_OK) return ErrorFromSqlite(txn.rc());
    if (!KeyExists(db, key)) return ERROR_FILE_NOT_FOUND;
    if (!tree && HasSubkeys(db, key)) return ERROR_ACCESS_DENIED;
    // UNION (not UNION ALL) visits each row once, so even a damaged hive whose rows
    // form a loop ends the walk; the root itself is never taken by a tree deletion.
    const char* sqlVals =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id)"
        " DELETE FROM vals WHERE key IN sub";
    const char* sqlKeys =
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id)"
        " DELETE FROM keys WHERE id IN sub AND id <> 1 AND (?2 = 0 OR id <> ?1)";
    Stmt v(db, sqlVals);
    v.Bind(1, key);
    if (v.Step() != SQLITE_DONE) return ErrorFromSqlite(v.rc());
    Stmt k(db, sqlKeys);
    k.Bind(1, key).Bind(2, keepSelf ? 1 : 0);
    if (k.Step() != SQLITE_DONE) return ErrorFromSqlite(k.rc());
    NoteEveryKeyChanged(db);
    return ErrorFromSqlite(txn.Commit());
}

std::vector<std::wstring> ChildNames(Db& db, std::int64_t key) {
    std::vector<std::wstring> out;
    Stmt s(db, "SELECT name FROM keys WHERE parent=? ORDER BY lname");
    s.Bind(1, key);
    while (s.Step() == SQLITE_ROW) out.push_back(Utf8ToWide(s.Text(0)));
    return out;
}

// The subkey names after `after` (in lname order), at most limit of them.
void ChildrenAfter(Db& db, std::int64_t key, const std::string& after, bool first, int limit,
                   std::vector<std::pair<std::string, std::wstring>>* out) {
    Stmt s(db, "SELECT lname, name FROM keys WHERE parent=?1 AND (?2 OR lname > ?3) ORDER BY lname LIMIT ?4");
    s.Bind(1, key).Bind(2, first ? 1 : 0).Bind(3, after).Bind(4, limit);
    while (s.Step() == SQLITE_ROW) out->emplace_back(s.Text(0), Utf8ToWide(s.Text(1)));
}

std::vector<ValueRow> AllValues(Db& db, std::int64_t key) {
    std::vector<ValueRow> out;
    Stmt s(db, "SELECT name, type, data FROM vals WHERE key=? ORDER BY id");
    s.Bind(1, key);
    while (s.Step() == SQLITE_ROW) out.push_back({Utf8ToWide(s.Text(0)), static_cast<DWORD>(s.Int(1)), s.Blob(2)});
    return out;
}

// The values after the row `after` (in id order), at most limit of them.
void ValuesAfter(Db& db, std::int64_t key, std::int64_t after, int limit,
                 std::vector<std::pair<std::int64_t, ValueRow>>* out) {
    Stmt s(db, "SELECT id, name, type, data FROM vals WHERE key=? AND id > ? ORDER BY id LIMIT ?");
    s.Bind(1, key).Bind(2, after).Bind(3, limit);
    while (s.Step() == SQLITE_ROW)
        out->emplace_back(s.Int(0), ValueRow{Utf8ToWide(s.Text(1)), static_cast<DWORD>(s.Int(2)), s.Blob(3)});
}

// What the connection has seen of key's subkeys (children) or values.
std::pair<std::int64_t, std::uint64_t> KeyStamp(Db& db, std::int64_t key, bool children) {
    return {DataVersion(db), OwnWrites(db, key, children)};
}

Db::Counts ChildCounts(Db& db, std::int64_t key) {
    return CachedCounts(db, key, true, [&](Db::Counts* c) {
        Stmt a(db, "SELECT count(*), coalesce(max(length(name)),0) FROM keys WHERE parent=?");
        a.Bind(1, key);
        if (a.Step() == SQLITE_ROW) {
            c->count = static_cast<DWORD>(a.Int(0));
            c->maxName = static_cast<DWORD>(a.Int(1));
        }
    });
}

Db::Counts ValueCounts(Db& db, std::int64_t key) {
    return CachedCounts(db, key, false, [&](Db::Counts* c) {
        Stmt b(db,
               "SELECT count(*), coalesce(max(length(name)),0), coalesce(max(length(data)),0) FROM vals "
               "WHERE key=?");
        b.Bind(1, key);
        if (b.Step() == SQLITE_ROW) {
            c->count = static_cast<DWORD>(b.Int(0));
            c->maxName = static_cast<DWORD>(b.Int(1));
            c->maxData = static_cast<DWORD>(b.Int(2));
        }
    });
}

}  // namespace sys::registry_store
