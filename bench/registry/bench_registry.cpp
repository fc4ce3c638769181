// The registry's costs that grow with its data, each beside its yardstick in one run:
// - BM_RegAddProcess/N: one `reg add` process after N earlier `reg add` processes on the
//   same hive; N = 0 is the yardstick (the goal: later ones within 1.5x of the first; run with --benchmark_filter and
//   larger N by hand for 10,000).
// - BM_EnumValues/N against BM_BareSqliteSelect/N: enumerating a key of N values through
//   RegEnumValueData, and the same SELECT stepped in bare SQLite on a copy of the rows.
// - BM_QueryOneValue/N: one value by name in a key of N values (flat in N).
// - BM_WalkAndWrite/N against BM_BareSqliteWalkAndWrite/N: a walk over a key's N subkeys
//   that writes as it goes (enumerate index i, open it, set a value, close it), and the
//   same rows stepped and written in bare SQLite with the hive's schema and settings.
// - BM_QueryInfoKey/N: RegQueryInfoKey on a key with N subkeys (flat in N).
// - BM_QueryInfoKeyAfterOtherCommit/N against BM_BareSqliteCountAfterOtherCommit/N: the
//   same call right after another process committed to the hive, so the kept counts no
//   longer hold and are read again, beside the same SELECT in bare SQLite on the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sys/prefix.h"
#include "sys/registry.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

fs::path FreshPrefix(const char* tag) {
    std::string pattern = std::string("/tmp/corvalo-bench-registry-") + tag + "-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    fs::path p = ::mkdtemp(dir.data());
    sys::SetPrefixRoot(p);
    return p;
}

int RunReg(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string tool = CORVALO_REG_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A letter and the number: appended, as "v" + std::to_string(i) sets off a false
// overlapping-copy warning of the compiler's string inlining.
std::string Numbered(char letter, long i) {
    std::string text(1, letter);
    text += std::to_string(i);
    return text;
}

int AddValue(long i) {
    return RunReg({"add", "HKCU\\Software\\Bench", "/v", Numbered('v', i), "/d", Numbered('x', i), "/f"});
}

void BM_RegAddProcess(benchmark::State& state) {
    const long prior = state.range(0);
    fs::path prefix = FreshPrefix("add");
    for (long i = 0; i < prior; ++i) AddValue(i);
    long next = prior;
    for (auto _ : state) {
        if (AddValue(next++) != 0) state.SkipWithError("reg add failed");
    }
    std::error_code ec;
    auto wal = sys::PrefixRegistryDir() / "HKCU.db-wal";
    state.counters["wal_KiB"] = fs::exists(wal, ec) ? static_cast<double>(fs::file_size(wal, ec)) / 1024 : 0;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_RegAddProcess)->Arg(0)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(50);

// A key of n REG_SZ values under HKCU\Software\Enum<n>.
sys::HKEY FilledKey(long n) {
    sys::HKEY k = nullptr;
    std::wstring path = L"Software\\Enum" + std::to_wstring(n);
    sys::RegCreateKeyEx(sys::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, sys::KEY_ALL_ACCESS, nullptr, &k, nullptr);
    sys::DWORD count = 0;
    sys::RegQueryInfoKey(k, nullptr, nullptr, &count, nullptr, nullptr);
    for (long i = count; i < n; ++i) sys::RegSetString(k, (L"value" + std::to_wstring(i)).c_str(), L"some text");
    return k;
}

void BM_EnumValues(benchmark::State& state) {
    const long n = state.range(0);
    fs::path prefix = FreshPrefix("enum");
    sys::HKEY k = FilledKey(n);
    std::wstring name;
    sys::DWORD type;
    std::string bytes;
    for (auto _ : state) {
        long seen = 0;
        for (sys::DWORD i = 0; sys::RegEnumValueData(k, i, &name, &type, &bytes) == sys::ERROR_SUCCESS; ++i) ++seen;
        if (seen != n) state.SkipWithError("wrong count");
        // The next walk must not be served from this one: a change starts it over.
        state.PauseTiming();
        sys::RegSetString(k, L"value0", L"some text");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    sys::RegCloseKey(k);
    std::error_code ec;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_EnumValues)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same rows in a bare SQLite database of the same shape, read with one SELECT.
void BM_BareSqliteSelect(benchmark::State& state) {
    const long n = state.range(0);
    fs::path dir = FreshPrefix("bare");
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bare.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
                 " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
                 "CREATE UNIQUE INDEX vals_key ON vals(key, lname); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, lname, type, data) VALUES(2, ?1, ?1, 1, ?2)", -1, &ins,
                       nullptr);
    const std::string data = "s\0o\0m\0e\0 \0t\0e\0x\0t\0\0\0";
    for (long i = 0; i < n; ++i) {
        std::string name = "value" + std::to_string(i);
        sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(ins, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* sel;
    sqlite3_prepare_v2(db, "SELECT id, name, type, data FROM vals WHERE key=? ORDER BY id", -1, &sel, nullptr);
    for (auto _ : state) {
        long seen = 0;
        sqlite3_bind_int64(sel, 1, 2);
        while (sqlite3_step(sel) == SQLITE_ROW) {
            std::string name(reinterpret_cast<const char*>(sqlite3_column_text(sel, 1)));
            std::string blob(static_cast<const char*>(sqlite3_column_blob(sel, 3)),
                             static_cast<std::size_t>(sqlite3_column_bytes(sel, 3)));
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(blob);
            ++seen;
        }
        sqlite3_reset(sel);
        if (seen != n) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * n);
    sqlite3_finalize(sel);
    sqlite3_close(db);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_BareSqliteSelect)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_QueryOneValue(benchmark::State& state) {
    const long n = state.range(0);
    fs::path prefix = FreshPrefix("query");
    sys::HKEY k = FilledKey(n);
    std::wstring name = L"VALUE" + std::to_wstring(n / 2), stored;
    sys::DWORD type;
    std::string bytes;
    for (auto _ : state) {
        if (sys::RegQueryNamedValue(k, name.c_str(), &stored, &type, &bytes) != sys::ERROR_SUCCESS)
            state.SkipWithError("missing");
    }
    sys::RegCloseKey(k);
    std::error_code ec;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_QueryOneValue)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// `reg query KEY /v NAME` as a process, in keys of 10 and 10,000 values.
void BM_RegQueryProcess(benchmark::State& state) {
    const long n = state.range(0);
    fs::path prefix = FreshPrefix("regquery");
    sys::HKEY k = FilledKey(n);
    sys::RegCloseKey(k);
    std::string key = "HKCU\\Software\\Enum" + std::to_string(n);
    std::string name = "value" + std::to_string(n / 2);
    for (auto _ : state) {
        if (RunReg({"query", key, "/v", name}) != 0) state.SkipWithError("reg query failed");
    }
    std::error_code ec;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_RegQueryProcess)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(30);

// A key of n subkeys under HKCU\Software\Walk<n>, made in one transaction straight in
// the hive file (making them one by one is not what is measured).
void FillSubkeys(long n) {
    sqlite3* db = nullptr;
    sqlite3_open((sys::PrefixRegistryDir() / "HKCU.db").c_str(), &db);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, lname) VALUES(?1, ?2, lower(?2))", -1, &ins, nullptr);
    sqlite3_stmt* find;
    sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE parent=?1 AND lname=lower(?2)", -1, &find, nullptr);
    std::int64_t parent = 1;
    const std::string parts[] = {"Software", "Walk" + std::to_string(n)};
    for (const std::string& name : parts) {
        sqlite3_bind_int64(find, 1, parent);
        sqlite3_bind_text(find, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(find) == SQLITE_ROW) {
            parent = sqlite3_column_int64(find, 0);
        } else {
            sqlite3_bind_int64(ins, 1, parent);
            sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
            parent = sqlite3_last_insert_rowid(db);
        }
        sqlite3_reset(find);
    }
    for (long i = 0; i < n; ++i) {
        std::string name = "Sub" + std::to_string(i);
        sqlite3_bind_int64(ins, 1, parent);
        sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(find);
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// HKCU\Software\Walk<n> with its n subkeys, opened (the hive made first, with its schema).
sys::HKEY OpenKeyWithSubkeys(long n) {
    sys::HKEY made = nullptr;
    sys::RegCreateKeyEx(sys::HKEY_CURRENT_USER, L"Software", 0, nullptr, 0, sys::KEY_ALL_ACCESS, nullptr, &made,
                        nullptr);
    sys::RegCloseKey(made);
    FillSubkeys(n);
    sys::HKEY k = nullptr;
    std::wstring path = L"Software\\Walk" + std::to_wstring(n);
    sys::RegOpenKeyEx(sys::HKEY_CURRENT_USER, path.c_str(), 0, sys::KEY_ALL_ACCESS, &k);
    return k;
}

void BM_WalkAndWrite(benchmark::State& state) {
    const long n = state.range(0);
    fs::path prefix = FreshPrefix("walk");
    sys::HKEY k = OpenKeyWithSubkeys(n);
    std::wstring name;
    sys::DWORD pass = 0;
    for (auto _ : state) {
        long seen = 0;
        for (sys::DWORD i = 0; sys::RegEnumKeyName(k, i, &name) == sys::ERROR_SUCCESS; ++i) {
            sys::HKEY sub = nullptr;
            if (sys::RegOpenKeyEx(k, name.c_str(), 0, sys::KEY_ALL_ACCESS, &sub) != sys::ERROR_SUCCESS ||
                sys::RegSetDword(sub, L"Seen", pass) != sys::ERROR_SUCCESS) {
                state.SkipWithError("step failed");
                break;
            }
            sys::RegCloseKey(sub);
            ++seen;
        }
        if (seen != n) state.SkipWithError("wrong count");
        ++pass;
    }
    state.SetItemsProcessed(state.iterations() * n);
    sys::RegCloseKey(k);
    std::error_code ec;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_WalkAndWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Yardstick: the same subkeys read in name order with one SELECT, each then written with
// its own committed upsert of a value, in a database of the hive's schema and settings.
void BM_BareSqliteWalkAndWrite(benchmark::State& state) {
    const long n = state.range(0);
    fs::path dir = FreshPrefix("barewalk");
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bare.db").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=1048576;"
                 "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                 " name TEXT NOT NULL, lname TEXT NOT NULL);"
                 "CREATE UNIQUE INDEX keys_child ON keys(parent, lname);"
                 "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
                 " name TEXT NOT NULL, lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
                 "CREATE UNIQUE INDEX vals_key ON vals(key, lname); CREATE INDEX vals_order ON vals(key, id);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, lname) VALUES(2, ?1, lower(?1))", -1, &ins, nullptr);
    for (long i = 0; i < n; ++i) {
        std::string name = "Sub" + std::to_string(i);
        sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* walk;
    sqlite3_prepare_v2(db, "SELECT id, name FROM keys WHERE parent=2 ORDER BY lname", -1, &walk, nullptr);
    sqlite3_stmt* set;
    sqlite3_prepare_v2(db,
                       "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, 'Seen', 'seen', 4, ?2)"
                       " ON CONFLICT(key, lname) DO UPDATE SET type=excluded.type, data=excluded.data",
                       -1, &set, nullptr);
    std::uint32_t pass = 0;
    for (auto _ : state) {
        // The subkeys are read first and the statement ended, so the writes' log is
        // checkpointed as it is for the hive (an open read would hold it back).
        std::vector<std::pair<std::int64_t, std::string>> children;
        while (sqlite3_step(walk) == SQLITE_ROW)
            children.emplace_back(sqlite3_column_int64(walk, 0),
                                  reinterpret_cast<const char*>(sqlite3_column_text(walk, 1)));
        sqlite3_reset(walk);
        long seen = 0;
        for (const auto& [id, name] : children) {
            benchmark::DoNotOptimize(name);
            sqlite3_bind_int64(set, 1, id);
            sqlite3_bind_blob(set, 2, &pass, sizeof pass, SQLITE_TRANSIENT);
            if (sqlite3_step(set) != SQLITE_DONE) state.SkipWithError("write failed");
            sqlite3_reset(set);
            ++seen;
        }
        if (seen != n) state.SkipWithError("wrong count");
        ++pass;
    }
    state.SetItemsProcessed(state.iterations() * n);
    sqlite3_finalize(set);
    sqlite3_finalize(walk);
    sqlite3_close(db);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_BareSqliteWalkAndWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_QueryInfoKey(benchmark::State& state) {
    const long n = state.range(0);
    fs::path prefix = FreshPrefix("info");
    sys::HKEY k = OpenKeyWithSubkeys(n);
    for (auto _ : state) {
        sys::DWORD subKeys = 0;
        sys::RegQueryInfoKey(k, &subKeys, nullptr, nullptr, nullptr, nullptr);
        if (subKeys != static_cast<sys::DWORD>(n)) state.SkipWithError("wrong count");
    }
    sys::RegCloseKey(k);
    std::error_code ec;
    fs::remove_all(prefix, ec);
}
BENCHMARK(BM_QueryInfoKey)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Times count() on a key of n subkeys, each time right after a `reg add` process
// committed a value under another key of the same hive.
template <typename Count>
void CountAfterOtherCommit(benchmark::State& state, Count count) {
    const long n = state.range(0);
    fs::path prefix = FreshPrefix("recount");
    sys::HKEY k = OpenKeyWithSubkeys(n);
    count(k);  // counted once as the program would have, so each timed count is a recount
    long next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (AddValue(next++) != 0) state.SkipWithError("reg add failed");
        state.ResumeTiming();
        if (count(k) != n) state.SkipWithError("wrong count");
    }
    sys::RegCloseKey(k);
    std::error_code ec;
    fs::remove_all(prefix, ec);
}

void BM_QueryInfoKeyAfterOtherCommit(benchmark::State& state) {
    CountAfterOtherCommit(state, [](sys::HKEY k) {
        sys::DWORD subKeys = 0;
        sys::RegQueryInfoKey(k, &subKeys, nullptr, nullptr, nullptr, nullptr);
        return static_cast<long>(subKeys);
    });
}
BENCHMARK(BM_QueryInfoKeyAfterOtherCommit)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);

// The yardstick: the registry's own count of subkeys and their longest name, stepped in
// bare SQLite on the hive file (a connection kept open, its statement prepared once).
void BM_BareSqliteCountAfterOtherCommit(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    CountAfterOtherCommit(state, [&](sys::HKEY) {
        if (db == nullptr) {
            sqlite3_open_v2((sys::PrefixRegistryDir() / "HKCU.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* find = nullptr;
            const std::string name = "walk" + std::to_string(state.range(0));
            sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE lname=?1", -1, &find, nullptr);
            sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            const std::int64_t parent = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : -1;
            sqlite3_finalize(find);
            sqlite3_prepare_v2(db, "SELECT count(*), coalesce(max(length(name)),0) FROM keys WHERE parent=?1", -1,
                               &count, nullptr);
            sqlite3_bind_int64(count, 1, parent);
        }
        long seen = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
        sqlite3_reset(count);
        return seen;
    });
    sqlite3_finalize(count);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteCountAfterOtherCommit)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
