/*
 * Wraps SQLite. CppSQLite3DB owns one connection, opened through a host-path translation, and runs
 * SQL text that may hold several statements through ForEachStatement. ExecDML discards rows,
 * ExecScalar takes the first column of the first row, and GetTable and ForEachRow collect rows
 * into a CppSQLite3Table backed by shared, row-major Data. ExecBound keeps prepared statements
 * keyed by their text until Close. Lock waits go through BusyWait on a condition variable that
 * Interrupt wakes, and errors throw CppSQLite3Exception with an SQLite code or kWrapperError.
 */
#include "hesper/CppSQLite3.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "sys/path.h"
#include "sys/text.h"

namespace {

constexpr int kWrapperError = CppSQLite3Exception::kWrapperError;

// With a connection this gives its last error message. Without one, it gives the generic text for
// rc.
std::string ErrorText(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return msg ? msg : "unknown error";
}

// Owns one prepared statement.
struct Statement {
    // sqlite3_finalize accepts a null pointer, so a throw before preparing still destroys the
    // object harmlessly.
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

}  // namespace

CppSQLite3Exception::CppSQLite3Exception(int errorCode, std::string message)
    : errorCode_(errorCode), message_(std::move(message)) {}

// ---------------------------------------------------------------- table

int CppSQLite3Table::NumFields() const { return data_ ? static_cast<int>(data_->names.size()) : 0; }

int CppSQLite3Table::NumRows() const {
    if (!data_ || data_->names.empty()) return 0;
    // Each row holds one cell per name, so 6 cells with 3 names make 2 rows. With zero columns
    // there are zero rows.
    return static_cast<int>(data_->cells.size() / data_->names.size());
}

const char* CppSQLite3Table::FieldName(int field) const {
    if (field < 0 || field >= NumFields()) throw CppSQLite3Exception(kWrapperError, "Invalid field index requested");
    return data_->names[field].c_str();
}

void CppSQLite3Table::CheckRow() const {
    if (!data_) throw CppSQLite3Exception(kWrapperError, "Null Results pointer");
    if (row_ < 0 || row_ >= NumRows()) throw CppSQLite3Exception(kWrapperError, "Invalid row index requested");
}

const char* CppSQLite3Table::FieldValue(int field) const {
    CheckRow();
    if (field < 0 || field >= NumFields()) throw CppSQLite3Exception(kWrapperError, "Invalid field index requested");
    // Row-major index: row 2, field 1 with 3 fields gives 2*3+1 = 7.
    const auto& cell = data_->cells[static_cast<std::size_t>(row_) * data_->names.size() + field];
    // A NULL cell gives nullptr, which is distinct from an empty string.
    return cell ? cell->c_str() : nullptr;
}

// Exact, case-sensitive match; with duplicate column names the first one wins.
int CppSQLite3Table::FieldIndex(const char* name) const {
    if (data_ && name) {
        for (std::size_t i = 0; i < data_->names.size(); ++i) {
            if (data_->names[i] == name) return static_cast<int>(i);
        }
    }
    throw CppSQLite3Exception(kWrapperError, std::string("Invalid field name requested: ") + (name ? name : "(null)"));
}

const char* CppSQLite3Table::FieldValue(const char* name) const {
    CheckRow();
    return FieldValue(FieldIndex(name));
}

bool CppSQLite3Table::FieldIsNull(int field) const { return FieldValue(field) == nullptr; }

bool CppSQLite3Table::FieldIsNull(const char* name) const { return FieldValue(name) == nullptr; }

void CppSQLite3Table::SetRow(int row) {
    if (!data_) throw CppSQLite3Exception(kWrapperError, "Null Results pointer");
    if (row < 0 || row >= NumRows()) throw CppSQLite3Exception(kWrapperError, "Invalid row index requested");
    row_ = row;
}

// Drops only this object's reference. Copies sharing data_ keep their rows.
void CppSQLite3Table::Finalize() {
    data_.reset();
    row_ = 0;
}

// ---------------------------------------------------------------- database

CppSQLite3DB::~CppSQLite3DB() {
    // Cached statements are finalized first so the connection has nothing left open when closed.
    FinalizePrepared();
    if (db_) sqlite3_close_v2(db_);
}

void CppSQLite3DB::FinalizePrepared() {
    for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    prepared_.clear();
}

void CppSQLite3DB::Open(const char* path) {
    // Any current connection is closed first, and that close may throw.
    Close();
    if (!path || !*path) throw CppSQLite3Exception(SQLITE_CANTOPEN, "empty database path");
    std::string hostPath;
    // ":memory:" is SQLite's in-memory database name and has no host file.
    if (std::strcmp(path, ":memory:") == 0) {
        hostPath = path;
    } else {
        // The programs name files by Windows paths; only the System layer knows the host file.
        auto host = sys::ToHostPath(sys::Utf8ToWide(path));
        if (!host) throw CppSQLite3Exception(SQLITE_CANTOPEN, std::string("invalid database path: ") + path);
        hostPath = host->string();
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = ErrorText(db, rc);
        // SQLite can hand back a handle even when open fails, so it is closed before throwing.
        sqlite3_close_v2(db);
        throw CppSQLite3Exception(rc, msg);
    }
    // Extended codes are off, so thrown error codes are primary SQLite codes.
    sqlite3_extended_result_codes(db, 0);
    interrupted_ = false;
    // The handler is installed before db_ is published, so no statement runs without it.
    sqlite3_busy_handler(db, &CppSQLite3DB::BusyWait, this);
    db_ = db;
}

void CppSQLite3DB::Close() {
    if (!db_) return;
    FinalizePrepared();
    // Clearing db_ before closing keeps Interrupt, which reads db_ once, from using a handle being
    // closed.
    sqlite3* db = db_.exchange(nullptr);
    interrupted_ = false;
    int rc = sqlite3_close_v2(db);
    // When this throws, db_ is already null, so the wrapper counts as closed anyway.
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errstr(rc));
}

void CppSQLite3DB::SetBusyTimeout(int ms) { busyTimeoutMs_ = ms; }

namespace {
constexpr int kBusyTimeoutMs = 5000;
std::atomic<int> g_defaultBusyTimeoutMs{kBusyTimeoutMs};
}  // namespace

// A zero or negative value restores the 5000 ms default.
void CppSQLite3DB::SetDefaultBusyTimeout(int ms) { g_defaultBusyTimeoutMs = ms > 0 ? ms : kBusyTimeoutMs; }

int CppSQLite3DB::DefaultBusyTimeout() { return g_defaultBusyTimeoutMs; }

// The flag is set under busyLock_, so a BusyWait cannot check it and then sleep past the wake-up.
// It stays set until the next Open or Close, and until then every busy wait gives up at once.
// sqlite3_interrupt then ends any statement that is running.
void CppSQLite3DB::Interrupt() {
    {
        std::lock_guard<std::mutex> guard(busyLock_);
        interrupted_ = true;
    }
    busyWake_.notify_all();
    if (sqlite3* db = db_) sqlite3_interrupt(db);
}

// Waits for another connection's lock as SQLite's own time-out does (growing steps up
// to the time-out), but on a condition variable, so that Interrupt ends the wait.
int CppSQLite3DB::BusyWait(void* self, int count) {
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];
    auto* me = static_cast<CppSQLite3DB*>(self);
    const int timeout = me->busyTimeoutMs_;
    int waited = 0;
    // waited is the total of the steps of earlier calls. For example, count 3 gives 1+2+5 = 8 and
    // the next step is 10. From count 12 on, each call adds 100 to the table's total of 328, so
    // count 14 gives 528.
    for (int i = 0; i < count && i < kStepCount; ++i) waited += kSteps[i];
    if (count >= kStepCount) waited += (count - kStepCount) * kSteps[kStepCount - 1];
    int step = count < kStepCount ? kSteps[count] : kSteps[kStepCount - 1];
    // The last step is trimmed so the total lands exactly on the time-out. The call after that
    // gets a step of 0 and returns 0, which makes SQLite report SQLITE_BUSY.
    if (waited + step > timeout) step = timeout - waited;
    if (step <= 0) return 0;
    std::unique_lock<std::mutex> lock(me->busyLock_);
    me->busyWake_.wait_for(lock, std::chrono::milliseconds(step), [me] { return me->interrupted_.load(); });
    // Returning 1 asks SQLite to retry the lock, and 0 makes it give up.
    return me->interrupted_ ? 0 : 1;
}

void CppSQLite3DB::CheckOpen() const {
    if (!db_) throw CppSQLite3Exception(kWrapperError, "Database not open");
}

// Prepares and runs one statement at a time from the remaining text, so a later statement can use
// a table that an earlier one created. The first error throws, and earlier statements keep their
// effects.
template <typename OnStatement>
void CppSQLite3DB::ForEachStatement(const char* sql, OnStatement onStatement) {
    CheckOpen();
    if (!sql) throw CppSQLite3Exception(kWrapperError, "null statement");
    const char* tail = sql;
    while (tail && *tail) {
        Statement st;
        const char* next = nullptr;
        int rc = sqlite3_prepare_v2(db_, tail, -1, &st.stmt, &next);
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrorText(db_, rc));
        tail = next;
        // Blank text, comments or a lone ";" prepare to a null statement and are skipped.
        if (!st.stmt) continue;  // only blanks, comments or ";"
        onStatement(st.stmt);
    }
}

namespace {

// Steps a statement to its end; onRow is called for each row.
template <typename OnRow>
void StepAll(sqlite3* db, sqlite3_stmt* stmt, OnRow onRow) {
    // Any result other than ROW or DONE throws, including SQLITE_BUSY after BusyWait gives up and
    // SQLITE_INTERRUPT after Interrupt.
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) throw CppSQLite3Exception(rc, ErrorText(db, rc));
        onRow();
    }
}

}  // namespace

int CppSQLite3DB::ExecDML(const char* sql) {
    int changed = 0;
    ForEachStatement(sql, [&](sqlite3_stmt* stmt) {
        StepAll(db_, stmt, [] {});
        // sqlite3_changes keeps the count from the last writing statement, so read-only statements
        // are left out of the sum.
        if (!sqlite3_stmt_readonly(stmt)) changed += sqlite3_changes(db_);
    });
    return changed;
}

// Every statement runs, but only the first row produced counts. For example, "select null; select
// 5" throws "gave NULL", because sawNull blocks the later 5.
int CppSQLite3DB::ExecScalar(const char* sql) {
    std::optional<int> value;
    bool sawNull = false;
    ForEachStatement(sql, [&](sqlite3_stmt* stmt) {
        StepAll(db_, stmt, [&] {
            if (value || sawNull) return;
            if (sqlite3_column_count(stmt) < 1 || sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
                sawNull = true;
            } else {
                value = sqlite3_column_int(stmt, 0);
            }
        });
    });
    // Text that produced no row at all throws "Invalid scalar query".
    if (!value) throw CppSQLite3Exception(kWrapperError, sawNull ? "Scalar query gave NULL" : "Invalid scalar query");
    return *value;
}

// Statements are prepared once per SQL text and kept until Close. The text must be exactly one
// statement, and any following text, even blanks, is refused.
int CppSQLite3DB::ExecBound(const char* sql, const std::vector<BoundValue>& values) {
    CheckOpen();
    if (!sql) throw CppSQLite3Exception(kWrapperError, "null statement");
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrorText(db_, rc));
        if (!stmt || (tail && *tail)) {
            sqlite3_finalize(stmt);
            throw CppSQLite3Exception(kWrapperError, "not exactly one statement");
        }
        found = prepared_.emplace(sql, stmt).first;
    }
    sqlite3_stmt* stmt = found->second;
    // Reset and unbound however this ends, so the kept statement holds no lock or text.
    struct Reset {
        sqlite3_stmt* stmt;
        ~Reset() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    } reset{stmt};
    // The value count must equal the parameter count. This throw still runs Reset.
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt))
        throw CppSQLite3Exception(kWrapperError, "wrong number of values");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<long long>(&values[i])) {
            rc = sqlite3_bind_int64(stmt, index, *number);
        } else {
            const auto& text = std::get<std::string>(values[i]);
            // SQLITE_STATIC lets SQLite read the caller's string without copying it. That is valid
            // because values outlives the step, and Reset clears the bindings before returning.
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        }
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrorText(db_, rc));
    }
    StepAll(db_, stmt, [] {});
    // The count covers only this statement's changes.
    return sqlite3_changes(db_);
}

namespace {

// The statement's column names, taken from the first statement that gives columns.
void TakeNames(sqlite3_stmt* stmt, std::vector<std::string>& names) {
    // Statements without columns, such as inserts, leave names empty. The first statement that has
    // columns sets the names for the whole table.
    if (!names.empty()) return;
    for (int i = 0, cols = sqlite3_column_count(stmt); i < cols; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        names.emplace_back(name ? name : "");
    }
}

// The current row's cells appended; statements of one text may differ in width, so
// the table is kept rectangular.
void AppendRow(sqlite3_stmt* stmt, std::size_t width, std::vector<std::optional<std::string>>& cells) {
    // Columns beyond width are dropped and missing ones become NULL, so every row has width cells.
    const int cols = sqlite3_column_count(stmt);
    for (int i = 0; i < static_cast<int>(width); ++i) {
        if (i >= cols || sqlite3_column_type(stmt, i) == SQLITE_NULL) {
            cells.emplace_back(std::nullopt);
        } else {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            // The text is fetched before its byte count, and the explicit length keeps any zero
            // bytes inside the value.
            cells.emplace_back(std::string(text ? text : "", sqlite3_column_bytes(stmt, i)));
        }
    }
}

}  // namespace

// Rows from all statements land in one table under the first column names, and the row cursor
// starts at 0.
CppSQLite3Table CppSQLite3DB::GetTable(const char* sql) {
    auto data = std::make_shared<CppSQLite3Table::Data>();
    ForEachStatement(sql, [&](sqlite3_stmt* stmt) {
        TakeNames(stmt, data->names);
        StepAll(db_, stmt, [&] { AppendRow(stmt, data->names.size(), data->cells); });
    });
    CppSQLite3Table table;
    table.data_ = std::move(data);
    return table;
}

// One single-row table is refilled for each row. The reference passed to onRow is valid only
// during that call, and an exception from onRow stops the walk.
void CppSQLite3DB::ForEachRow(const char* sql, const std::function<void(const CppSQLite3Table& row)>& onRow) {
    auto data = std::make_shared<CppSQLite3Table::Data>();
    CppSQLite3Table table;
    table.data_ = data;
    ForEachStatement(sql, [&](sqlite3_stmt* stmt) {
        TakeNames(stmt, data->names);
        StepAll(db_, stmt, [&] {
            data->cells.clear();
            AppendRow(stmt, data->names.size(), data->cells);
            table.row_ = 0;
            onRow(table);
        });
    });
}

bool CppSQLite3DB::TableExists(const char* table) {
    CheckOpen();
    Statement st;
    // The name is bound, not spliced into the SQL, and matched case-insensitively. A null name
    // searches for "".
    const char* sql = "select count(*) from sqlite_master where type='table' and name=? collate nocase";
    int rc = sqlite3_prepare_v2(db_, sql, -1, &st.stmt, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrorText(db_, rc));
    sqlite3_bind_text(st.stmt, 1, table ? table : "", -1, SQLITE_TRANSIENT);
    bool exists = false;
    StepAll(db_, st.stmt, [&] { exists = sqlite3_column_int(st.stmt, 0) > 0; });
    return exists;
}
