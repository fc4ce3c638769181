// The two small interfaces through which the task database talks to SQL: one open
// database (statements, table queries, text escaping) and the result table of a query.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

class DBTableData {
public:
    virtual ~DBTableData() = default;

    virtual int32_t NumFields() = 0;
    virtual int32_t NumRows() = 0;
    // Every out parameter may be null.
    virtual std::wstring FieldName(int32_t index, bool* ok) = 0;
    virtual std::wstring FieldValue(const std::wstring& name, bool* ok, bool* isNull) = 0;
    virtual std::wstring FieldValue(int32_t index, bool* ok, bool* isNull) = 0;
    virtual int32_t GetInt(const std::wstring& name, int32_t defaultValue, bool* ok, bool* isNull,
                           bool* usedDefault) = 0;
    virtual int32_t GetInt(int32_t index, int32_t defaultValue, bool* ok, bool* isNull, bool* usedDefault) = 0;
    virtual double GetFloat(const std::wstring& name, double defaultValue, bool* ok, bool* isNull,
                            bool* usedDefault) = 0;
    virtual double GetFloat(int32_t index, double defaultValue, bool* ok, bool* isNull, bool* usedDefault) = 0;
    virtual std::wstring GetString(const std::wstring& name, const std::wstring& defaultValue, bool* ok,
                                   bool* isNull) = 0;
    virtual std::wstring GetString(int32_t index, const std::wstring& defaultValue, bool* ok, bool* isNull) = 0;
    virtual bool FieldIsNull(const std::wstring& name) = 0;
    virtual bool FieldIsNull(int32_t index) = 0;
    virtual bool SetRow(int32_t row) = 0;
    virtual void Finalize() = 0;
};

class DBManagerInterface {
public:
    virtual ~DBManagerInterface() = default;

    virtual std::wstring GetVersion() = 0;
    virtual bool Open(const std::wstring& path) = 0;
    virtual bool Connect() = 0;
    virtual bool IsConnected() = 0;
    virtual void Close() = 0;
    // From another thread, before Close: cuts short the statement running now (also its
    // wait for another connection's lock); later statements fail at once where they would
    // wait for one.
    virtual void Interrupt() = 0;
    virtual bool ExecDML(const std::wstring& sql) = 0;
    // One statement run with its "?" parameters bound in order to these values (texts
    // stored exactly as given, never parsed as SQL); the statement is prepared once per
    // connection, so a statement run again and again costs no parsing.
    using BoundValue = std::variant<std::int64_t, std::wstring>;
    virtual bool ExecBound(const std::wstring& sql, const std::vector<BoundValue>& values) = 0;
    // On failure the value is left unchanged.
    virtual bool ExecScalar(const std::wstring& sql, int32_t& value) = 0;
    // The caller owns the table and gives it back to FreeTable; null on failure.
    virtual DBTableData* GetTable(const std::wstring& sql) = 0;
    virtual void FreeTable(DBTableData* table) = 0;
    // The rows of a query one at a time, each as a table of that row alone (valid during
    // the call), so a long result is never held whole. False when the query fails (rows
    // handed over before the failure stay handed over).
    virtual bool ForEachRow(const std::wstring& sql, const std::function<void(DBTableData& row)>& onRow) = 0;
    virtual bool TableExists(const std::wstring& name) = 0;
    virtual bool DropTable(const std::wstring& name) = 0;
    // Escape makes a text safe inside a quoted SQL literal; Unescape(Escape(t)) == t.
    virtual std::wstring Escape(const std::wstring& text) = 0;
    virtual std::wstring Unescape(const std::wstring& text) = 0;
};
