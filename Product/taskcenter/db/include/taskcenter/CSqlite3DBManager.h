// The SQL access layer over the common library's SQLite wrapper: wide text in and
// out (UTF-8 in the database), one statement at a time, wrapper exceptions turned
// into a false result and an error line.
#pragma once
#include <memory>
#include <string>

#include "hesper/CppSQLite3.h"
#include "ovlin/BaseCSLock.h"
#include "taskcenter/DBManagerInterface.h"

class CSqlite3DBTableData : public DBTableData {
public:
    explicit CSqlite3DBTableData(const CppSQLite3Table& table);

    int32_t NumFields() override;
    int32_t NumRows() override;
    std::wstring FieldName(int32_t index, bool* ok) override;
    std::wstring FieldValue(const std::wstring& name, bool* ok, bool* isNull) override;
    std::wstring FieldValue(int32_t index, bool* ok, bool* isNull) override;
    int32_t GetInt(const std::wstring& name, int32_t defaultValue, bool* ok, bool* isNull, bool* usedDefault) override;
    int32_t GetInt(int32_t index, int32_t defaultValue, bool* ok, bool* isNull, bool* usedDefault) override;
    double GetFloat(const std::wstring& name, double defaultValue, bool* ok, bool* isNull, bool* usedDefault) override;
    double GetFloat(int32_t index, double defaultValue, bool* ok, bool* isNull, bool* usedDefault) override;
    std::wstring GetString(const std::wstring& name, const std::wstring& defaultValue, bool* ok, bool* isNull) override;
    std::wstring GetString(int32_t index, const std::wstring& defaultValue, bool* ok, bool* isNull) override;
    bool FieldIsNull(const std::wstring& name) override;
    bool FieldIsNull(int32_t index) override;
    bool SetRow(int32_t row) override;
    void Finalize() override;

private:
    template <typename Key>
    std::wstring Value(const Key& key, bool* ok, bool* isNull);
    template <typename Key>
    std::wstring StringOr(const Key& key, const std::wstring& defaultValue, bool* ok, bool* isNull);

    CppSQLite3Table m_table;
};

// The lock of BaseCSLock lets one statement at a time reach the connection.
class CSqlite3DBManager : public DBManagerInterface, public BaseCSLock {
public:
    CSqlite3DBManager();
    ~CSqlite3DBManager() override;

    std::wstring GetVersion() override;
    bool Open(const std::wstring& path) override;
    bool Connect() override;
    bool IsConnected() override;
    void Close() override;
    void Interrupt() override;
    bool ExecDML(const std::wstring& sql) override;
    bool ExecBound(const std::wstring& sql, const std::vector<BoundValue>& values) override;
    bool ExecScalar(const std::wstring& sql, int32_t& value) override;
    DBTableData* GetTable(const std::wstring& sql) override;
    void FreeTable(DBTableData* table) override;
    bool ForEachRow(const std::wstring& sql, const std::function<void(DBTableData& row)>& onRow) override;
    bool TableExists(const std::wstring& name) override;
    bool DropTable(const std::wstring& name) override;
    std::wstring Escape(const std::wstring& text) override;
    std::wstring Unescape(const std::wstring& text) override;

private:
    // Runs one wrapper call on the connection under the lock, connecting first;
    // false (and an error line naming the statement) when it throws.
    template <typename Call>
    bool Run(const std::wstring& sql, Call call);

    bool m_connected = false;
    std::wstring m_dbName;
    std::unique_ptr<CppSQLite3DB> m_db;
};
