// The registry's store: each hive is a SQLite database of keys (a tree of rows under
// the root) and values, opened once per process and prefix. What the key and handle API
// of registry.cpp asks of a hive goes through these functions; none of them knows
// handles, views or access rights.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sys/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sys::registry_store {

enum Hive { kHKLM = 0, kHKCU, kHKU, kHKCC, kHiveCount };

// The id of the root key of every hive.
constexpr std::int64_t kRootId = 1;

// One connection to a hive. Every store operation below runs with its mutex held.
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
    ~Db();
};
using DbPtr = std::shared_ptr<Db>;

// The connection to a hive of the current prefix (reopened when the prefix changes);
// null when the hive cannot be opened.
DbPtr GetHive(Hive hive);
// A hive made read-only for tests refuses writes.
bool HiveReadOnly(Hive hive);
void SetHiveReadOnly(Hive hive, bool readOnly);
// Virtual-machine steps of every statement run on any hive (tests).
std::uint64_t StatementSteps();

// ---- Store operations (caller holds Db::mutex) ----

std::int64_t FindPath(Db& db, const std::vector<std::wstring>& path);  // 0: none
bool KeyExists(Db& db, std::int64_t id);
// Creates the missing keys of path; *created tells whether the last one is new.
LONG CreatePath(Db& db, const std::vector<std::wstring>& path, std::int64_t* id, bool* created);
// stored: the value's name as it was written (its case).
bool GetValue(Db& db, std::int64_t key, const std::wstring& name, DWORD* type, std::string* data,
              std::wstring* stored = nullptr);
LONG SetValue(Db& db, std::int64_t key, const std::wstring& name, DWORD type, const std::string& data);
LONG DeleteValue(Db& db, std::int64_t key, const std::wstring& name);
// Deletes the key (with its subtree when tree is set; else only when it has no subkeys).
// keepSelf empties the key but leaves it in place.
LONG DeleteKeyRows(Db& db, std::int64_t key, bool tree, bool keepSelf);
std::vector<std::wstring> ChildNames(Db& db, std::int64_t key);
// The subkey names after `after` (in lname order), at most limit of them.
void ChildrenAfter(Db& db, std::int64_t key, const std::string& after, bool first, int limit,
                   std::vector<std::pair<std::string, std::wstring>>* out);

struct ValueRow {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string data;
};

std::vector<ValueRow> AllValues(Db& db, std::int64_t key);
// The values after the row `after` (in id order), at most limit of them.
void ValuesAfter(Db& db, std::int64_t key, std::int64_t after, int limit,
                 std::vector<std::pair<std::int64_t, ValueRow>>* out);

// The last own write that changed the subkeys (children) or values of key.
std::uint64_t OwnWrites(const Db& db, std::int64_t key, bool children);
// What the connection has seen of key's subkeys (children) or values.
std::pair<std::int64_t, std::uint64_t> KeyStamp(Db& db, std::int64_t key, bool children);
// The count and longest name (and data) of key's subkeys or values, read again only
// when the key's stamp moved.
Db::Counts ChildCounts(Db& db, std::int64_t key);
Db::Counts ValueCounts(Db& db, std::int64_t key);

}  // namespace sys::registry_store
