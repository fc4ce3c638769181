// Thin class wrapper over SQLite: one database, statements, scalar and table queries.
// Texts are UTF-8. Every failure throws CppSQLite3Exception.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Exception {
public:
    // Codes of the wrapper's own failures (SQLite's codes are below 1000).
    static constexpr int kWrapperError = 1000;

    CppSQLite3Exception(int errorCode, std::string message);
    int ErrorCode() const { return errorCode_; }
    const char* ErrorMessage() const { return message_.c_str(); }

private:
    int errorCode_;
    std::string message_;
};

// The result of a table query: a private copy of every row, values as text
// (null for NULL). Copies share the rows; each copy has its own current row.
class CppSQLite3Table {
public:
    CppSQLite3Table() = default;
    CppSQLite3Table(const CppSQLite3Table&) = default;
    CppSQLite3Table& operator=(const CppSQLite3Table&) = default;

    int NumFields() const;
    int NumRows() const;
    const char* FieldName(int field) const;          // throws for a bad index
    const char* FieldValue(int field) const;         // of the current row; null for NULL
    const char* FieldValue(const char* name) const;  // exact name; throws when unknown
    bool FieldIsNull(int field) const;
    bool FieldIsNull(const char* name) const;
    void SetRow(int row);  // throws when out of range
    void Finalize();       // releases the rows

private:
    friend class CppSQLite3DB;
    struct Data {
        std::vector<std::string> names;
        std::vector<std::optional<std::string>> cells;  // row-major
    };
    void CheckRow() const;
    int FieldIndex(const char* name) const;

    std::shared_ptr<const Data> data_;
    int row_ = 0;
};

class CppSQLite3DB {
public:
    CppSQLite3DB() = default;
    ~CppSQLite3DB();  // closes the database
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // A Windows path as UTF-8 (":memory:" for a private in-memory database). An open
    // database is closed first.
    void Open(const char* path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // Runs every statement of the text in order (empty statements such as a leading
    // ";" are skipped); the number of rows the statements changed.
    int ExecDML(const char* sql);
    // The first column of the first row that the statements give, as an integer.
    // Throws when no statement gives a row or the value is NULL.
    int ExecScalar(const char* sql);
    // Rows of every statement that gives columns; field names from the first one.
    CppSQLite3Table GetTable(const char* sql);
    // The same rows as GetTable, one at a time as the statements are stepped: onRow gets
    // a table that holds the current row only (valid during the call), so a long result
    // is never held whole.
    void ForEachRow(const char* sql, const std::function<void(const CppSQLite3Table& row)>& onRow);
    bool TableExists(const char* table);
    // One statement whose "?" parameters take values in order (integers, or UTF-8
    // texts stored as they are), prepared on first use and kept until Close; the
    // number of rows it changed. For statements run again and again with new values.
    using BoundValue = std::variant<long long, std::string>;
    int ExecBound(const char* sql, const std::vector<BoundValue>& values);

    // Milliseconds a statement waits for another connection's lock (default 5000).
    void SetBusyTimeout(int ms);
    // The busy time-out of connections made from now on (5000 ms; 0 or less: back to it).
    static void SetDefaultBusyTimeout(int ms);
    // May be called from any thread while the database is open (never at the same time
    // as Close): the statement running
    // now stops (a wait for another connection's lock ends at once) and every later
    // statement gives up at once where it would wait, until the database is closed.
    void Interrupt();
    sqlite3* Handle() const { return db_; }

private:
    static int BusyWait(void* self, int count);
    static int DefaultBusyTimeout();
    void CheckOpen() const;
    void FinalizePrepared();
    // Prepares and steps each statement of sql, calling onRow for every row.
    template <typename OnStatement>
    void ForEachStatement(const char* sql, OnStatement onStatement);

    std::atomic<sqlite3*> db_{nullptr};
    std::atomic<int> busyTimeoutMs_{DefaultBusyTimeout()};
    std::atomic<bool> interrupted_{false};
    std::mutex busyLock_;  // the busy wait sleeps on busyWake_ so Interrupt ends it at once
    std::condition_variable busyWake_;
    std::unordered_map<std::string, sqlite3_stmt*> prepared_;  // ExecBound's statements, by text
};
