/*
 * Adapts the common library's SQLite wrapper to the task database's two interfaces. Each statement
 * of CSqlite3DBManager goes through Run, which takes the object lock, reopens the stored path when
 * disconnected, hands the wrapper UTF-8 SQL, and turns any exception into false plus an error
 * line. Query results come back as CSqlite3DBTableData, whose getters read each field as UTF-8
 * text, convert it, and fall back to the caller's default for NULL or unreadable fields. Open must
 * run before any statement can reach the file.
 */
#include "taskcenter/CSqlite3DBManager.h"

#include <optional>

#include <cwchar>
#include <utility>

#include "hesper/CCodeOperation.h"
#include "hesper/CStrOperation.h"
#include "SqlText.h"
#include "taskcenter/TaskDBLog.h"

namespace {

std::string ToUtf8(const std::wstring& text) { return CCodeOperation::UnicodeToUTF_8(text); }

// A null pointer becomes an empty text instead of being read.
std::wstring FromUtf8(const char* text) {
    return text ? CCodeOperation::UTF_8ToUnicode(std::string(text)) : std::wstring();
}

// Every out parameter may be null, so all writes to them pass this check.
template <typename T>
void Put(T* out, T value) {
    if (out) *out = value;
}

// The escape pairs, in the order Escape applies them (Unescape uses the same order).
const std::pair<const wchar_t*, const wchar_t*> kEscapes[] = {
    {L"/", L"//"}, {L"'", L"''"}, {L"[", L"/["}, {L"]", L"/]"}, {L"%", L"/%"},
    {L"&", L"/&"}, {L"_", L"/_"}, {L"(", L"/("}, {L")", L"/)"},
};

// Text of a field read as a number: empty gives the default, anything else the
// standard wide-text conversion (leading blanks, sign, digits).
template <typename T, typename Convert>
T Number(const std::wstring& text, T defaultValue, bool* usedDefault, Convert convert) {
    // The getters below pass an empty text default, so a NULL field, a failed lookup and a stored
    // empty text all end here. For example, "" gives defaultValue with *usedDefault true, while
    // "42" goes to convert.
    if (text.empty()) {
        Put(usedDefault, true);
        return defaultValue;
    }
    Put(usedDefault, false);
    return convert(text);
}

int32_t ToInt(const std::wstring& text) { return taskdb::WideToInt32(text); }

// std::wcstod skips leading blanks and yields 0.0 when no number starts the text, so "abc" reads
// as 0.0, not as the default.
double ToDouble(const std::wstring& text) { return std::wcstod(text.c_str(), nullptr); }

}  // namespace

// ---------------------------------------------------------------- table

CSqlite3DBTableData::CSqlite3DBTableData(const CppSQLite3Table& table) : m_table(table) {}

int32_t CSqlite3DBTableData::NumFields() { return m_table.NumFields(); }

int32_t CSqlite3DBTableData::NumRows() { return m_table.NumRows(); }

std::wstring CSqlite3DBTableData::FieldName(int32_t index, bool* ok) {
    Put(ok, false);
    try {
        const char* name = m_table.FieldName(index);
        if (name) {
            Put(ok, true);
            return FromUtf8(name);
        }
    } catch (const CppSQLite3Exception&) {
    }
    return {};
}

template <typename Key>
std::wstring CSqlite3DBTableData::Value(const Key& key, bool* ok, bool* isNull) {
    // These are the starting values: if the lookup throws, the caller sees ok false, isNull true
    // and an empty result.
    Put(ok, false);
    Put(isNull, true);
    try {
        const char* value;
        if constexpr (std::is_same_v<Key, std::wstring>) {
            // The wrapper looks columns up by UTF-8 name. The converted temporary lives until that
            // call returns.
            value = m_table.FieldValue(ToUtf8(key).c_str());
        } else {
            value = m_table.FieldValue(key);
        }
        // This is reached only when the lookup did not throw, so a null pointer here means a SQL
        // NULL, reported as ok true and isNull true.
        Put(ok, true);
        if (value) {
            Put(isNull, false);
            return FromUtf8(value);
        }
    } catch (const CppSQLite3Exception&) {
    }
    return {};
}

std::wstring CSqlite3DBTableData::FieldValue(const std::wstring& name, bool* ok, bool* isNull) {
    return Value(name, ok, isNull);
}

std::wstring CSqlite3DBTableData::FieldValue(int32_t index, bool* ok, bool* isNull) { return Value(index, ok, isNull); }

template <typename Key>
std::wstring CSqlite3DBTableData::StringOr(const Key& key, const std::wstring& defaultValue, bool* ok, bool* isNull) {
    // The default replaces the value both on a failed lookup and on NULL. For example, a NULL
    // column read with default L"x" returns L"x" with *ok true and *isNull true.
    bool valueOk = false, valueNull = true;
    std::wstring value = Value(key, &valueOk, &valueNull);
    Put(ok, valueOk);
    Put(isNull, valueNull);
    return valueOk && !valueNull ? value : defaultValue;
}

std::wstring CSqlite3DBTableData::GetString(const std::wstring& name, const std::wstring& defaultValue, bool* ok,
                                            bool* isNull) {
    return StringOr(name, defaultValue, ok, isNull);
}

std::wstring CSqlite3DBTableData::GetString(int32_t index, const std::wstring& defaultValue, bool* ok, bool* isNull) {
    return StringOr(index, defaultValue, ok, isNull);
}

int32_t CSqlite3DBTableData::GetInt(const std::wstring& name, int32_t defaultValue, bool* ok, bool* isNull,
                                    bool* usedDefault) {
    return Number(GetString(name, L"", ok, isNull), defaultValue, usedDefault, ToInt);
}

int32_t CSqlite3DBTableData::GetInt(int32_t index, int32_t defaultValue, bool* ok, bool* isNull, bool* usedDefault) {
    return Number(GetString(index, L"", ok, isNull), defaultValue, usedDefault, ToInt);
}

double CSqlite3DBTableData::GetFloat(const std::wstring& name, double defaultValue, bool* ok, bool* isNull,
                                     bool* usedDefault) {
    return Number(GetString(name, L"", ok, isNull), defaultValue, usedDefault, ToDouble);
}

double CSqlite3DBTableData::GetFloat(int32_t index, double defaultValue, bool* ok, bool* isNull, bool* usedDefault) {
    return Number(GetString(index, L"", ok, isNull), defaultValue, usedDefault, ToDouble);
}

// A thrown lookup is reported as null, so callers treat it like a missing value.
bool CSqlite3DBTableData::FieldIsNull(const std::wstring& name) {
    try {
        return m_table.FieldIsNull(ToUtf8(name).c_str());
    } catch (const CppSQLite3Exception&) {
        return true;
    }
}

bool CSqlite3DBTableData::FieldIsNull(int32_t index) {
    try {
        return m_table.FieldIsNull(index);
    } catch (const CppSQLite3Exception&) {
        return true;
    }
}

bool CSqlite3DBTableData::SetRow(int32_t row) {
    try {
        m_table.SetRow(row);
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

void CSqlite3DBTableData::Finalize() { m_table.Finalize(); }

// ---------------------------------------------------------------- manager

CSqlite3DBManager::CSqlite3DBManager() : m_db(std::make_unique<CppSQLite3DB>()) {}

// Holding the lock keeps the connection from being destroyed under a running statement. Any throw
// is swallowed because a destructor must not throw.
CSqlite3DBManager::~CSqlite3DBManager() {
    AutoCSLock lock(this);
    try {
        m_db.reset();  // the wrapper's destructor closes the database
    } catch (...) {
    }
}

// This is a fixed text, not read from the linked library.
std::wstring CSqlite3DBManager::GetVersion() { return CCodeOperation::UTF_8ToUnicode(std::string("3.7.9")); }

// An empty path fails before the stored name is touched. Otherwise the name is kept for later
// reconnects.
bool CSqlite3DBManager::Open(const std::wstring& path) {
    if (path.empty()) {
        TaskDBLog(TaskDBLog_Error, L"db name is empty.");
        return false;
    }
    {
        AutoCSLock lock(this);
        m_dbName = path;
    }
    return Connect();
}

// Run calls this while already holding the lock, so that path relies on the lock being re-entrant.
// An open connection returns true even though an error line is written.
bool CSqlite3DBManager::Connect() {
    AutoCSLock lock(this);
    if (m_dbName.empty()) {
        TaskDBLog(TaskDBLog_Error, L"db name is empty.");
        return false;
    }
    if (m_connected) {
        TaskDBLog(TaskDBLog_Error, L"db is connected.");
        return true;
    }
    try {
        m_db->Open(ToUtf8(m_dbName).c_str());
        m_connected = true;
    } catch (const CppSQLite3Exception& e) {
        TaskDBLog(TaskDBLog_Error, L"Open DB Fail! ret=[" + std::to_wstring(e.ErrorCode()) + L"]");
        m_connected = false;
    }
    return m_connected;
}

bool CSqlite3DBManager::IsConnected() {
    AutoCSLock lock(this);
    return m_connected;
}

void CSqlite3DBManager::Close() {
    // Under the lock: closing while another thread runs a statement would pull the
    // connection from under it.
    AutoCSLock lock(this);
    if (!m_connected) return;
    // The flag is cleared before closing, so even a throwing Close leaves the manager
    // disconnected, and the next Run reopens m_dbName.
    m_connected = false;
    try {
        m_db->Close();
    } catch (...) {
        TaskDBLog(TaskDBLog_Error, L"close sql result other error!!\n");
    }
}

void CSqlite3DBManager::Interrupt() {
    // Not under the lock: the statement to cut short holds it.
    m_db->Interrupt();
}

// Returns true only when the call finished without throwing. The UTF-8 temporary outlives the
// call, so the pointer handed over stays valid.
template <typename Call>
bool CSqlite3DBManager::Run(const std::wstring& sql, Call call) {
    AutoCSLock lock(this);
    if (!m_connected && !Connect()) return false;
    try {
        call(ToUtf8(sql).c_str());
        return true;
    } catch (const CppSQLite3Exception& e) {
        TaskDBLog(TaskDBLog_Error,
                  L"do sql result error!! SQL: " + sql + L" |MES: " + FromUtf8(e.ErrorMessage()) + L"\n");
    } catch (...) {
        TaskDBLog(TaskDBLog_Error, L"do sql result other error!! SQL: " + sql + L"\n");
    }
    return false;
}

bool CSqlite3DBManager::ExecDML(const std::wstring& sql) {
    return Run(sql, [&](const char* utf8) { m_db->ExecDML(utf8); });
}

// Values are converted in order before the lock is taken, so the n-th "?" gets the n-th value.
// Numbers are passed as long long and texts as UTF-8.
bool CSqlite3DBManager::ExecBound(const std::wstring& sql, const std::vector<BoundValue>& values) {
    std::vector<CppSQLite3DB::BoundValue> utf8;
    utf8.reserve(values.size());
    for (const auto& v : values) {
        if (const auto* number = std::get_if<std::int64_t>(&v)) {
            utf8.emplace_back(static_cast<long long>(*number));
        } else {
            utf8.emplace_back(ToUtf8(std::get<std::wstring>(v)));
        }
    }
    return Run(sql, [&](const char* text) { m_db->ExecBound(text, utf8); });
}

bool CSqlite3DBManager::ExecScalar(const std::wstring& sql, int32_t& value) {
    // The result goes to a local first, so the caller's value changes only on success.
    int32_t result = 0;
    if (!Run(sql, [&](const char* utf8) { result = m_db->ExecScalar(utf8); })) return false;
    value = result;
    return true;
}

DBTableData* CSqlite3DBManager::GetTable(const std::wstring& sql) {
    DBTableData* table = nullptr;
    // table stays null when Run fails, since the object is created only after the wrapper returns.
    // The caller must hand it to FreeTable.
    Run(sql, [&](const char* utf8) { table = new CSqlite3DBTableData(m_db->GetTable(utf8)); });
    return table;
}

bool CSqlite3DBManager::ForEachRow(const std::wstring& sql, const std::function<void(DBTableData& row)>& onRow) {
    return Run(sql, [&](const char* utf8) {
        // The wrapper refills one table row by row: one view of it serves every row.
        std::optional<CSqlite3DBTableData> row;
        m_db->ForEachRow(utf8, [&](const CppSQLite3Table& table) {
            // The view is built on the first row, so a query with no rows creates no view and
            // never calls onRow.
            if (!row) row.emplace(table);
            onRow(*row);
        });
    });
}

void CSqlite3DBManager::FreeTable(DBTableData* table) {
    if (!table) return;
    table->Finalize();
    delete table;
}

// Unlike Run, this does not connect first. A throw gives false with no error line, so a missing
// table and a failed check look alike.
bool CSqlite3DBManager::TableExists(const std::wstring& name) {
    AutoCSLock lock(this);
    try {
        return m_db->TableExists(ToUtf8(name).c_str());
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

bool CSqlite3DBManager::DropTable(const std::wstring& name) { return ExecDML(L"Drop Table [" + name + L"]"); }

// '/' is doubled first so the slashes added by later pairs are not doubled again. For example,
// a_b'c becomes a/_b''c.
std::wstring CSqlite3DBManager::Escape(const std::wstring& text) {
    std::wstring out = text;
    for (const auto& [plain, escaped] : kEscapes) out = CStrOperation::ReplaceW(out, plain, escaped);
    return out;
}

std::wstring CSqlite3DBManager::Unescape(const std::wstring& text) {
    std::wstring out = text;
    // Each escaped form is put back as its plain one, walking the table in the same order. For
    // example, a/_b''c gives back a_b'c.
    for (const auto& [plain, escaped] : kEscapes) out = CStrOperation::ReplaceW(out, escaped, plain);
    return out;
}
