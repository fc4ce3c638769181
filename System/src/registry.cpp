#include "sys/registry.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "handle_table.h"
#include "invoking_user.h"
#include "sys/facts.h"
#include "sys/prefix.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

enum Hive { kHKLM = 0, kHKCU, kHKU, kHKCC, kHiveCount };

const char* const kHiveFiles[kHiveCount] = {"HKLM.db", "HKCU.db", "HKU.db", "HKCC.db"};

constexpr std::int64_t kRootId = 1;

// ---- SQLite plumbing ----

// Virtual-machine steps of every statement run on any hive: tests read it to prove
// that a walk costs in proportion to what it returns.
std::atomic<std::uint64_t> g_statementSteps{0};

struct Db {
    std::mutex mutex;  // one statement sequence at a time on this connection
    sqlite3* db = nullptr;
    // Statements prepared once per connection, keyed by their (static) text.
    std::unordered_map<const char*, sqlite3_stmt*> prepared;
    // This connection's own writes, by the key whose subkeys (or values) they changed,
    // each numbered from writeSeq. A key's walk is read again only when its own entries
    // changed, a key was deleted (which may take any key's entries), or another
    // connection committed (data_version): writing below one child leaves the parent's
    // walk in place.
    std::uint64_t writeSeq = 0;
    std::uint64_t everyKey = 0;  // the last write that may have changed any key's entries
    std::unordered_map<std::int64_t, std::uint64_t> childWrites, valueWrites;
    // Subkey and value counts of RegQueryInfoKey, valid while their key's stamp is.
    struct Counts {
        std::pair<std::int64_t, std::uint64_t> stamp;
        DWORD count = 0, maxName = 0, maxData = 0;
    };
    std::unordered_map<std::int64_t, Counts> childCounts, valueCounts;
    ~Db() {
        for (auto& [sql, stmt] : prepared) sqlite3_finalize(stmt);
        if (db) sqlite3_close_v2(db);
    }
};
using DbPtr = std::shared_ptr<Db>;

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

// The last own write that changed the subkeys (children) or values of key.
std::uint64_t OwnWrites(const Db& db, std::int64_t key, bool children) {
    const auto& writes = children ? db.childWrites : db.valueWrites;
    auto found = writes.find(key);
    return std::max(db.everyKey, found == writes.end() ? 0 : found->second);
}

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

std::string Utf8(const std::wstring& s) { return WideToUtf8(s); }
std::string LowerUtf8(const std::wstring& s) { return WideToUtf8(ToLower(s)); }

// ---- Store operations (caller holds Db::mutex) ----

std::int64_t FindChild(Db& db, std::int64_t parent, const std::wstring& name) {
    Stmt s(db, "SELECT id FROM keys WHERE parent=? AND lname=?");
    s.Bind(1, parent).Bind(2, LowerUtf8(name));
    return s.Step() == SQLITE_ROW ? s.Int(0) : 0;
}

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
              std::wstring* stored = nullptr) {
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

bool HasSubkeys(Db& db, std::int64_t key) {
    Stmt s(db, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
    s.Bind(1, key);
    return s.Step() == SQLITE_ROW;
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

struct ValueRow {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string data;
};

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

// Changes whenever another connection commits a change (never for this one's own).
std::int64_t DataVersion(Db& db) {
    Stmt s(db, "PRAGMA data_version");
    return s.Step() == SQLITE_ROW ? s.Int(0) : -1;
}

// What the connection has seen of key's subkeys (children) or values.
std::pair<std::int64_t, std::uint64_t> KeyStamp(Db& db, std::int64_t key, bool children) {
    return {DataVersion(db), OwnWrites(db, key, children)};
}

// ---- Keys and handles ----

// One side of an open key: a key of one hive. HKEY_CLASSES_ROOT keys have two sides
// (the user's classes first, then the machine's); every other key has one.
struct Side {
    Hive hive = kHKLM;
    DbPtr db;
    std::int64_t id = 0;  // 0: the key does not exist on this side
};

struct KeyObject {
    bool merged = false;                // a key of HKEY_CLASSES_ROOT
    Hive hive = kHKLM;                  // the hive of a plain key
    std::vector<std::wstring> logical;  // the path as the caller named it, below the root
    bool view32 = false;
    REGSAM access = KEY_ALL_ACCESS;
    bool predefined = false;
    std::vector<Side> sides;

    // Enumeration by index reads the rows once, in growing chunks, and keeps them while
    // the hive is unchanged; any change anywhere in the hive starts the reading over.
    // So a walk over n entries costs O(n) rows, not O(n^2) as an OFFSET per index would.
    struct Snapshot {
        std::vector<std::pair<std::int64_t, std::uint64_t>> stamps;  // per side
        bool complete = false;
        int chunk = 0;
        DWORD lastIndex = 0;
    };
    std::mutex enumMutex;
    Snapshot valueSnap, keySnap;
    std::vector<std::pair<std::int64_t, ValueRow>> values;       // id, row
    std::vector<std::pair<std::string, std::wstring>> children;  // lname, name
};
using KeyPtr = std::shared_ptr<KeyObject>;

internal::HandleTable<KeyObject>& Handles() {
    static auto* table = new internal::HandleTable<KeyObject>(0x1000);
    return *table;
}

bool IsPredefined(HKEY key) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x80000005u && v != 0x80000004u;
}

bool DefaultView32() { return IsWow64Process(); }

std::vector<std::wstring> ClassesPath(const std::vector<std::wstring>& logical) {
    std::vector<std::wstring> p{L"Software", L"Classes"};
    p.insert(p.end(), logical.begin(), logical.end());
    return p;
}

// The path a 32-bit view actually uses: HKLM\SOFTWARE\X lands in SOFTWARE\Wow6432Node\X,
// except SOFTWARE\Classes (shared) and a path that already names Wow6432Node.
std::vector<std::wstring> Physical(Hive hive, const std::vector<std::wstring>& logical, bool view32) {
    if (hive != kHKLM || !view32 || !Is64BitWindows() || logical.empty() || !EqualsNoCase(logical[0], L"SOFTWARE"))
        return logical;
    if (logical.size() >= 2 && (EqualsNoCase(logical[1], L"Wow6432Node") || EqualsNoCase(logical[1], L"Classes")))
        return logical;
    std::vector<std::wstring> out = logical;
    out.insert(out.begin() + 1, L"Wow6432Node");
    return out;
}

std::vector<std::wstring> SidePath(const KeyObject& k, const Side& side, const std::vector<std::wstring>& logical) {
    return k.merged ? ClassesPath(logical) : Physical(side.hive, logical, k.view32);
}

KeyPtr PredefinedKey(HKEY key) {
    auto k = std::make_shared<KeyObject>();
    k->predefined = true;
    k->view32 = DefaultView32();
    auto v = reinterpret_cast<std::uintptr_t>(key);
    if (v == 0x80000000u) {
        k->merged = true;
        for (Hive h : {kHKCU, kHKLM}) {
            Side s{h, GetHive(h), 0};
            if (!s.db) return nullptr;
            std::lock_guard<std::mutex> g(s.db->mutex);
            s.id = FindPath(*s.db, ClassesPath({}));
            k->sides.push_back(s);
        }
        return k;
    }
    Hive h = v == 0x80000001u ? kHKCU : v == 0x80000002u ? kHKLM : v == 0x80000003u ? kHKU : kHKCC;
    k->hive = h;
    Side s{h, GetHive(h), kRootId};
    if (!s.db) return nullptr;
    k->sides.push_back(s);
    return k;
}

KeyPtr Lookup(HKEY key, LONG* error) {
    *error = ERROR_SUCCESS;
    if (IsPredefined(key)) {
        KeyPtr k = PredefinedKey(key);
        if (!k) *error = ERROR_BADDB;
        return k;
    }
    KeyPtr k = Handles().Find(reinterpret_cast<std::uintptr_t>(key));
    if (!k) *error = ERROR_INVALID_HANDLE;
    return k;
}

HKEY Insert(KeyPtr k) { return reinterpret_cast<HKEY>(Handles().Insert(std::move(k))); }

// Splits "A\B\C" into its components. A leading backslash is refused as Windows does;
// a trailing one is ignored.
bool SplitSubKey(const wchar_t* subKey, std::vector<std::wstring>* out) {
    out->clear();
    if (!subKey || !*subKey) return true;
    std::wstring_view s(subKey);
    if (s.front() == L'\\') return false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find(L'\\', i);
        if (j == std::wstring_view::npos) j = s.size();
        if (j == i) return false;  // "A\\B"
        if (j - i > 255) return false;
        out->emplace_back(s.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

bool WriteRefused(const Side& side) { return HiveReadOnly(side.hive); }

// A plain key whose key was deleted meanwhile.
bool Deleted(const KeyObject& k) {
    if (k.merged || k.predefined) return false;
    const Side& s = k.sides[0];
    std::lock_guard<std::mutex> g(s.db->mutex);
    return !KeyExists(*s.db, s.id);
}

REGSAM ViewOf(REGSAM sam) { return sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

// Opens (or with create, creates) the key parent\sub. *created tells whether it is new.
LONG OpenChild(const KeyObject& parent, const wchar_t* subKey, REGSAM sam, bool create, KeyPtr* out, bool* created) {
    std::vector<std::wstring> sub;
    if (!SplitSubKey(subKey, &sub)) return ERROR_BAD_PATHNAME;
    if (Deleted(parent)) return ERROR_KEY_DELETED;
    auto k = std::make_shared<KeyObject>();
    k->merged = parent.merged;
    k->hive = parent.hive;
    k->logical = parent.logical;
    k->logical.insert(k->logical.end(), sub.begin(), sub.end());
    REGSAM view = ViewOf(sam);
    k->view32 = view == KEY_WOW64_32KEY ? true : view == KEY_WOW64_64KEY ? false : parent.view32;
    k->access = (sam & MAXIMUM_ALLOWED) ? KEY_ALL_ACCESS : sam;
    bool any = false;
    for (const Side& ps : parent.sides) {
        Side s{ps.hive, ps.db, 0};
        std::lock_guard<std::mutex> g(s.db->mutex);
        s.id = FindPath(*s.db, SidePath(*k, s, k->logical));
        any = any || s.id != 0;
        k->sides.push_back(s);
    }
    *created = false;
    if (!any) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!parent.predefined && !(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        // New keys of HKEY_CLASSES_ROOT go to the machine's classes.
        Side& target = k->sides.back();
        if (WriteRefused(target)) return ERROR_ACCESS_DENIED;
        std::lock_guard<std::mutex> g(target.db->mutex);
        LONG rc = CreatePath(*target.db, SidePath(*k, target, k->logical), &target.id, created);
        if (rc != ERROR_SUCCESS) return rc;
    }
    *out = std::move(k);
    return ERROR_SUCCESS;
}

// The side that takes writes: the first side where the key exists.
Side* WriteSide(KeyObject& k) {
    for (auto& s : k.sides) {
        if (s.id != 0) return &s;
    }
    return nullptr;
}

LONG NeedAccess(const KeyObject& k, REGSAM right) {
    return (k.predefined || (k.access & right) == right) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool FindValue(const KeyObject& k, const std::wstring& name, DWORD* type, std::string* data,
               std::wstring* stored = nullptr) {
    for (const auto& s : k.sides) {
        if (s.id == 0) continue;
        std::lock_guard<std::mutex> g(s.db->mutex);
        if (GetValue(*s.db, s.id, name, type, data, stored)) return true;
    }
    return false;
}

std::wstring NameOf(const wchar_t* name) { return name ? std::wstring(name) : std::wstring(); }

// Subkey names of a merged key: both sides, without duplicates (the user's spelling wins).
std::vector<std::wstring> MergedChildNames(const KeyObject& k) {
    std::map<std::wstring, std::wstring> byLower;
    for (auto it = k.sides.rbegin(); it != k.sides.rend(); ++it) {
        if (it->id == 0) continue;
        std::lock_guard<std::mutex> g(it->db->mutex);
        for (auto& n : ChildNames(*it->db, it->id)) byLower[ToLower(n)] = n;
    }
    std::vector<std::wstring> out;
    for (auto& [l, n] : byLower) out.push_back(n);
    return out;
}

std::vector<ValueRow> MergedValues(const KeyObject& k) {
    std::vector<ValueRow> out;
    std::map<std::wstring, bool> seen;
    for (const auto& s : k.sides) {
        if (s.id == 0) continue;
        std::lock_guard<std::mutex> g(s.db->mutex);
        for (auto& v : AllValues(*s.db, s.id)) {
            if (seen.emplace(ToLower(v.name), true).second) out.push_back(std::move(v));
        }
    }
    return out;
}

// The stamps of the key's sides. Another process's commits are looked for when a walk
// starts (index 0, or not the index after the last one); during a walk it sees the
// others' data as of its start, and every change made through this process to the
// walked key at once.
std::vector<std::pair<std::int64_t, std::uint64_t>> Stamps(const KeyObject& k, const KeyObject::Snapshot& snap,
                                                           bool walkStarts, bool children) {
    std::vector<std::pair<std::int64_t, std::uint64_t>> out;
    for (std::size_t i = 0; i < k.sides.size(); ++i) {
        const Side& side = k.sides[i];
        Db& db = *side.db;
        std::lock_guard<std::mutex> g(db.mutex);
        if (walkStarts || i >= snap.stamps.size()) {
            out.push_back(KeyStamp(db, side.id, children));
        } else {
            out.emplace_back(snap.stamps[i].first, OwnWrites(db, side.id, children));
        }
    }
    return out;
}

// Makes sure the snapshot is current and holds entry `index` if the key has one.
// fill(first, limit) reads the next rows; returns how many it added.
template <typename Fill, typename Reset>
LONG EnsureEntry(KeyObject& k, KeyObject::Snapshot& snap, std::size_t have, DWORD index, Fill fill, Reset reset) {
    bool walkStarts = index == 0 || index != snap.lastIndex + 1;
    snap.lastIndex = index;
    auto stamps = Stamps(k, snap, walkStarts, &snap == &k.keySnap);
    if (stamps != snap.stamps) {
        if (Deleted(k)) return ERROR_KEY_DELETED;
        reset();
        have = 0;
        snap.stamps = std::move(stamps);
        snap.complete = false;
        snap.chunk = 16;
    }
    while (!snap.complete && index >= have) {
        std::size_t added = fill(have == 0, snap.chunk);
        have += added;
        if (added < static_cast<std::size_t>(snap.chunk)) snap.complete = true;
        snap.chunk = std::min(snap.chunk * 2, 4096);
    }
    return index < have ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
}

LONG EnumKeyName(HKEY key, DWORD index, std::wstring* name) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_ENUMERATE_SUB_KEYS)) return a;
    std::lock_guard<std::mutex> g(k->enumMutex);
    auto fill = [&](bool first, int limit) -> std::size_t {
        if (k->merged) {
            // Both sides merged: read whole at once.
            k->keySnap.complete = true;
            for (auto& n : MergedChildNames(*k)) k->children.emplace_back(std::string(), n);
            return k->children.size();
        }
        const Side& s = k->sides[0];
        std::size_t before = k->children.size();
        std::lock_guard<std::mutex> gs(s.db->mutex);
        ChildrenAfter(*s.db, s.id, first ? std::string() : k->children.back().first, first, limit, &k->children);
        return k->children.size() - before;
    };
    LONG rc = EnsureEntry(*k, k->keySnap, k->children.size(), index, fill, [&] { k->children.clear(); });
    if (rc == ERROR_SUCCESS) *name = k->children[index].second;
    return rc;
}

LONG EnumValueRow(HKEY key, DWORD index, ValueRow* row) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_QUERY_VALUE)) return a;
    std::lock_guard<std::mutex> g(k->enumMutex);
    auto fill = [&](bool first, int limit) -> std::size_t {
        if (k->merged) {
            k->valueSnap.complete = true;
            for (auto& v : MergedValues(*k)) k->values.emplace_back(0, std::move(v));
            return k->values.size();
        }
        const Side& s = k->sides[0];
        std::size_t before = k->values.size();
        std::lock_guard<std::mutex> gs(s.db->mutex);
        ValuesAfter(*s.db, s.id, first ? 0 : k->values.back().first, limit, &k->values);
        return k->values.size() - before;
    };
    LONG rc = EnsureEntry(*k, k->valueSnap, k->values.size(), index, fill, [&] { k->values.clear(); });
    if (rc == ERROR_SUCCESS) *row = k->values[index].second;
    return rc;
}

// Copies a name into a caller's character buffer as RegEnum*W do.
LONG CopyName(const std::wstring& n, wchar_t* buf, DWORD* chars) {
    if (!chars) return ERROR_INVALID_PARAMETER;
    if (!buf || *chars < n.size() + 1) {
        *chars = static_cast<DWORD>(n.size());
        return ERROR_MORE_DATA;
    }
    std::memcpy(buf, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    *chars = static_cast<DWORD>(n.size());
    return ERROR_SUCCESS;
}

LONG CopyData(const std::string& data, BYTE* buf, DWORD* bytes) {
    if (!bytes) return buf ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    if (!buf) {
        *bytes = static_cast<DWORD>(data.size());
        return ERROR_SUCCESS;
    }
    if (*bytes < data.size()) {
        *bytes = static_cast<DWORD>(data.size());
        return ERROR_MORE_DATA;
    }
    // Registry data is bytes: a string value carries its own terminator in data.
    if (!data.empty()) std::memcpy(buf, data.data(), data.size());  // NOLINT(bugprone-not-null-terminated-result)
    *bytes = static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
}

LONG DeleteKeyImpl(HKEY key, const wchar_t* subKey, REGSAM sam, bool tree, bool keepSelf) {
    LONG err;
    KeyPtr parent = Lookup(key, &err);
    if (!parent) return err;
    KeyPtr k;
    bool created;
    if (keepSelf) {
        if (Deleted(*parent)) return ERROR_KEY_DELETED;
        k = parent;
    } else {
        if ((!subKey || !*subKey) && parent->predefined) return ERROR_ACCESS_DENIED;
        if (LONG rc = OpenChild(*parent, subKey, sam | KEY_READ, false, &k, &created)) return rc;
        if (k->logical.empty()) return ERROR_ACCESS_DENIED;  // a hive's root
    }
    // A merged key: the user's key goes first; a tree deletion takes both.
    bool any = false;
    for (auto& s : k->sides) {
        if (s.id == 0) continue;
        if (WriteRefused(s)) return ERROR_ACCESS_DENIED;
        std::lock_guard<std::mutex> g(s.db->mutex);
        LONG rc = DeleteKeyRows(*s.db, s.id, tree, keepSelf);
        if (rc != ERROR_SUCCESS) return rc;
        any = true;
        if (!tree) break;
    }
    return any ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

}  // namespace

// ---- Public API ----

LONG RegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD, wchar_t*, DWORD, REGSAM sam, const void*, HKEY* result,
                    DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    LONG err;
    KeyPtr parent = Lookup(key, &err);
    if (!parent) return err;
    KeyPtr k;
    bool created = false;
    if (LONG rc = OpenChild(*parent, subKey, sam, true, &k, &created)) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = Insert(std::move(k));
    return ERROR_SUCCESS;
}

LONG RegCreateKey(HKEY key, const wchar_t* subKey, HKEY* result) {
    return RegCreateKeyEx(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LONG RegOpenKeyEx(HKEY key, const wchar_t* subKey, DWORD, REGSAM sam, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    LONG err;
    KeyPtr parent = Lookup(key, &err);
    if (!parent) return err;
    KeyPtr k;
    bool created;
    if (LONG rc = OpenChild(*parent, subKey, sam, false, &k, &created)) return rc;
    *result = Insert(std::move(k));
    return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY key, const wchar_t* subKey, HKEY* result) {
    return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    return Handles().Remove(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, const wchar_t* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataBytes) {
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    DWORD t = REG_NONE;
    std::string bytes;
    if (LONG rc = RegQueryNamedValue(key, valueName, nullptr, &t, &bytes)) return rc;
    if (type) *type = t;
    return CopyData(bytes, data, dataBytes);
}

LONG RegSetValueEx(HKEY key, const wchar_t* valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
    if (!data && dataBytes) return ERROR_INVALID_PARAMETER;
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_SET_VALUE)) return a;
    Side* s = WriteSide(*k);
    if (!s) return ERROR_KEY_DELETED;
    if (WriteRefused(*s)) return ERROR_ACCESS_DENIED;
    std::string bytes(reinterpret_cast<const char*>(data), dataBytes);
    std::lock_guard<std::mutex> g(s->db->mutex);
    return SetValue(*s->db, s->id, NameOf(valueName), type, bytes);
}

LONG RegDeleteValue(HKEY key, const wchar_t* valueName) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_SET_VALUE)) return a;
    if (Deleted(*k)) return ERROR_KEY_DELETED;
    for (auto& s : k->sides) {
        if (s.id == 0) continue;
        DWORD t;
        std::string d;
        {
            std::lock_guard<std::mutex> g(s.db->mutex);
            if (!GetValue(*s.db, s.id, NameOf(valueName), &t, &d)) continue;
        }
        if (WriteRefused(s)) return ERROR_ACCESS_DENIED;
        std::lock_guard<std::mutex> g(s.db->mutex);
        return DeleteValue(*s.db, s.id, NameOf(valueName));
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKey(HKEY key, const wchar_t* subKey) { return DeleteKeyImpl(key, subKey, 0, false, false); }

LONG RegDeleteKeyEx(HKEY key, const wchar_t* subKey, REGSAM sam, DWORD) {
    return DeleteKeyImpl(key, subKey, ViewOf(sam), false, false);
}

LONG RegDeleteTree(HKEY key, const wchar_t* subKey) {
    bool self = !subKey || !*subKey;
    return DeleteKeyImpl(key, subKey, 0, true, self);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD*, wchar_t* keyClass, DWORD* classChars,
                  void*) {
    std::wstring n;
    if (LONG rc = EnumKeyName(key, index, &n)) return rc;
    if (keyClass && classChars && *classChars) keyClass[0] = 0;
    if (classChars) *classChars = 0;
    return CopyName(n, name, nameChars);
}

LONG RegEnumKey(HKEY key, DWORD index, wchar_t* name, DWORD nameChars) {
    return RegEnumKeyEx(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY key, DWORD index, wchar_t* valueName, DWORD* valueNameChars, DWORD*, DWORD* type, BYTE* data,
                  DWORD* dataBytes) {
    ValueRow row;
    if (LONG rc = EnumValueRow(key, index, &row)) return rc;
    if (type) *type = row.type;
    LONG nameRc = CopyName(row.name, valueName, valueNameChars);
    if (nameRc != ERROR_SUCCESS) return nameRc;
    return CopyData(row.data, data, dataBytes);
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

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars, DWORD* values, DWORD* maxValueNameChars,
                     DWORD* maxValueBytes) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_QUERY_VALUE)) return a;
    if (Deleted(*k)) return ERROR_KEY_DELETED;
    DWORD nk = 0, mk = 0, nv = 0, mvn = 0, mvb = 0;
    if (k->merged) {
        for (auto& n : MergedChildNames(*k)) {
            ++nk;
            mk = std::max<DWORD>(mk, static_cast<DWORD>(n.size()));
        }
        for (auto& v : MergedValues(*k)) {
            ++nv;
            mvn = std::max<DWORD>(mvn, static_cast<DWORD>(v.name.size()));
            mvb = std::max<DWORD>(mvb, static_cast<DWORD>(v.data.size()));
        }
    } else {
        const Side& s = k->sides[0];
        Db& db = *s.db;
        std::lock_guard<std::mutex> g(db.mutex);
        Db::Counts children = CachedCounts(db, s.id, true, [&](Db::Counts* c) {
            Stmt a(db, "SELECT count(*), coalesce(max(length(name)),0) FROM keys WHERE parent=?");
            a.Bind(1, s.id);
            if (a.Step() == SQLITE_ROW) {
                c->count = static_cast<DWORD>(a.Int(0));
                c->maxName = static_cast<DWORD>(a.Int(1));
            }
        });
        Db::Counts values = CachedCounts(db, s.id, false, [&](Db::Counts* c) {
            Stmt b(db,
                   "SELECT count(*), coalesce(max(length(name)),0), coalesce(max(length(data)),0) FROM vals "
                   "WHERE key=?");
            b.Bind(1, s.id);
            if (b.Step() == SQLITE_ROW) {
                c->count = static_cast<DWORD>(b.Int(0));
                c->maxName = static_cast<DWORD>(b.Int(1));
                c->maxData = static_cast<DWORD>(b.Int(2));
            }
        });
        nk = children.count;
        mk = children.maxName;
        nv = values.count;
        mvn = values.maxName;
        mvb = values.maxData;
    }
    if (subKeys) *subKeys = nk;
    if (maxSubKeyChars) *maxSubKeyChars = mk;
    if (values) *values = nv;
    if (maxValueNameChars) *maxValueNameChars = mvn;
    if (maxValueBytes) *maxValueBytes = mvb;
    return ERROR_SUCCESS;
}

// ---- Helpers ----

std::string RegStringBytes(const std::wstring& text) {
    std::string b = WideToUtf16Le(text);
    b.append(2, '\0');
    return b;
}

std::string RegMultiStringBytes(const std::vector<std::wstring>& items) {
    std::string b;
    for (const auto& i : items) b += RegStringBytes(i);
    b.append(2, '\0');
    return b;
}

std::wstring RegBytesToString(const std::string& bytes) {
    std::size_t n = 0;
    while (n + 1 < bytes.size() && !(bytes[n] == 0 && bytes[n + 1] == 0)) n += 2;
    return Utf16LeToWide(std::string_view(bytes).substr(0, n));
}

std::vector<std::wstring> RegBytesToMultiString(const std::string& bytes) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            if (i == start) break;  // the empty string that ends the list
            out.push_back(Utf16LeToWide(std::string_view(bytes).substr(start, i - start)));
            start = i + 2;
        }
    }
    if (start + 1 < bytes.size() && out.empty() && bytes.size() >= 2 && !(bytes[0] == 0 && bytes[1] == 0)) {
        // A list without any terminator.
        out.push_back(Utf16LeToWide(std::string_view(bytes).substr(start)));
    }
    return out;
}

LONG RegQueryRaw(HKEY key, const wchar_t* valueName, DWORD* type, std::string* bytes) {
    DWORD size = 0;
    DWORD t = REG_NONE;
    for (int attempt = 0; attempt < 8; ++attempt) {
        LONG rc = RegQueryValueEx(key, valueName, nullptr, &t, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        bytes->assign(size, '\0');
        rc = RegQueryValueEx(key, valueName, nullptr, &t, reinterpret_cast<BYTE*>(bytes->data()), &size);
        if (rc == ERROR_MORE_DATA) continue;  // grew meanwhile
        if (rc != ERROR_SUCCESS) return rc;
        bytes->resize(size);
        if (type) *type = t;
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LONG RegQueryString(HKEY key, const wchar_t* valueName, std::wstring* value, DWORD maxBytes, DWORD* type) {
    DWORD t;
    std::string bytes;
    if (LONG rc = RegQueryRaw(key, valueName, &t, &bytes)) return rc;
    if (type) *type = t;
    if (t != REG_SZ && t != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    if (maxBytes && bytes.size() > maxBytes) return ERROR_MORE_DATA;
    *value = RegBytesToString(bytes);
    return ERROR_SUCCESS;
}

LONG RegQueryMultiString(HKEY key, const wchar_t* valueName, std::vector<std::wstring>* value) {
    DWORD t;
    std::string bytes;
    if (LONG rc = RegQueryRaw(key, valueName, &t, &bytes)) return rc;
    if (t != REG_MULTI_SZ) return ERROR_UNSUPPORTED_TYPE;
    *value = RegBytesToMultiString(bytes);
    return ERROR_SUCCESS;
}

namespace {
template <typename T>
LONG QueryNumber(HKEY key, const wchar_t* valueName, DWORD wantType, T* value) {
    DWORD t;
    std::string bytes;
    if (LONG rc = RegQueryRaw(key, valueName, &t, &bytes)) return rc;
    if (t != wantType || bytes.size() != sizeof(T)) return ERROR_UNSUPPORTED_TYPE;
    std::memcpy(value, bytes.data(), sizeof(T));
    return ERROR_SUCCESS;
}
}  // namespace

LONG RegQueryDword(HKEY key, const wchar_t* valueName, DWORD* value) {
    return QueryNumber(key, valueName, REG_DWORD, value);
}

LONG RegQueryQword(HKEY key, const wchar_t* valueName, ULONGLONG* value) {
    return QueryNumber(key, valueName, REG_QWORD, value);
}

LONG RegSetString(HKEY key, const wchar_t* valueName, const std::wstring& value, DWORD type) {
    std::string b = RegStringBytes(value);
    return RegSetValueEx(key, valueName, 0, type, reinterpret_cast<const BYTE*>(b.data()),
                         static_cast<DWORD>(b.size()));
}

LONG RegSetMultiString(HKEY key, const wchar_t* valueName, const std::vector<std::wstring>& value) {
    std::string b = RegMultiStringBytes(value);
    return RegSetValueEx(key, valueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(b.data()),
                         static_cast<DWORD>(b.size()));
}

LONG RegSetDword(HKEY key, const wchar_t* valueName, DWORD value) {
    return RegSetValueEx(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG RegSetQword(HKEY key, const wchar_t* valueName, ULONGLONG value) {
    return RegSetValueEx(key, valueName, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG RegEnumKeyName(HKEY key, DWORD index, std::wstring* name) { return EnumKeyName(key, index, name); }

LONG RegQueryNamedValue(HKEY key, const wchar_t* valueName, std::wstring* storedName, DWORD* type, std::string* bytes) {
    LONG err;
    KeyPtr k = Lookup(key, &err);
    if (!k) return err;
    if (LONG a = NeedAccess(*k, KEY_QUERY_VALUE)) return a;
    if (Deleted(*k)) return ERROR_KEY_DELETED;
    DWORD t = REG_NONE;
    std::string data;
    std::wstring stored;
    if (!FindValue(*k, NameOf(valueName), &t, &data, storedName ? &stored : nullptr)) return ERROR_FILE_NOT_FOUND;
    if (storedName) *storedName = std::move(stored);
    if (type) *type = t;
    if (bytes) *bytes = std::move(data);
    return ERROR_SUCCESS;
}

std::uint64_t RegistryStatementStepsForTest() { return g_statementSteps.load(); }

LONG RegEnumValueData(HKEY key, DWORD index, std::wstring* name, DWORD* type, std::string* bytes) {
    ValueRow row;
    if (LONG rc = EnumValueRow(key, index, &row)) return rc;
    if (name) *name = row.name;
    if (type) *type = row.type;
    if (bytes) *bytes = std::move(row.data);
    return ERROR_SUCCESS;
}

namespace {
// Opens root\subKey for reading, runs one query on it and closes it again.
template <typename T, typename Query>
std::optional<T> QueryByPath(HKEY root, const std::wstring& subKey, const std::wstring& valueName, REGSAM view,
                             Query query) {
    HKEY k;
    if (RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return std::nullopt;
    T value{};
    LONG rc = query(k, valueName.c_str(), &value);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return value;
}
}  // namespace

std::optional<std::wstring> RegGetString(HKEY root, const std::wstring& subKey, const std::wstring& valueName,
                                         REGSAM view) {
    return QueryByPath<std::wstring>(root, subKey, valueName, view,
                                     [](HKEY k, const wchar_t* n, std::wstring* v) { return RegQueryString(k, n, v); });
}

std::optional<DWORD> RegGetDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, REGSAM view) {
    return QueryByPath<DWORD>(root, subKey, valueName, view, RegQueryDword);
}

HKEY RegRootFromName(const std::wstring& name) {
    static const struct {
        const wchar_t* shortName;
        const wchar_t* longName;
        HKEY key;
    } roots[] = {
        {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {L"HKU", L"HKEY_USERS", HKEY_USERS},
        {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& r : roots) {
        if (EqualsNoCase(name, r.shortName) || EqualsNoCase(name, r.longName)) return r.key;
    }
    return nullptr;
}

std::wstring RegRootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return L"HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER) return L"HKEY_CURRENT_USER";
    if (root == HKEY_CLASSES_ROOT) return L"HKEY_CLASSES_ROOT";
    if (root == HKEY_USERS) return L"HKEY_USERS";
    if (root == HKEY_CURRENT_CONFIG) return L"HKEY_CURRENT_CONFIG";
    return L"";
}

void SetRegistryHiveReadOnlyForTest(HKEY root, bool readOnly) {
    auto& c = Cache();
    std::lock_guard<std::mutex> g(c.mutex);
    if (root == HKEY_LOCAL_MACHINE) c.readOnly[kHKLM] = readOnly;
    if (root == HKEY_CURRENT_USER) c.readOnly[kHKCU] = readOnly;
    if (root == HKEY_USERS) c.readOnly[kHKU] = readOnly;
    if (root == HKEY_CURRENT_CONFIG) c.readOnly[kHKCC] = readOnly;
}

}  // namespace sys
