/*
 * Turns a TaskItem into a row of the task tables and back. RowValues lists one stored value per
 * name in kRowColumns, in the same order; RowStatement turns that list into one SQL text of
 * literals and WriteRow binds it as parameters, so both store the same row. Texts are kept as
 * db.Escape writes them, but with each doubled apostrophe made single again, and TextFromColumn
 * undoes exactly that. The result and Tag columns pack several members into '&key=value' texts of
 * URL-encoded values, leaving out zero numbers and empty texts. For reading, FindColumnReader maps
 * each column name to a function that undoes that column's encoding into its member.
 */
#include "TaskRow.h"

#include <map>
#include <variant>
#include <vector>

#include "SqlText.h"
#include "hesper/CCodeOperation.h"
#include "hesper/CNetOperation.h"
#include "hesper/CStrOperation.h"

namespace taskdb {

namespace {

// Percent-encodes the UTF-8 bytes and widens the result; Decode reverses it, so a value holding
// '&' or '=', such as A&B=C, can sit inside the entry list.
std::wstring Encode(const std::wstring& text) {
    return CCodeOperation::UTF_8ToUnicode(CNetOperation::URLEncode(CCodeOperation::UnicodeToUTF_8(text)));
}

std::wstring Decode(const std::wstring& text) {
    return CCodeOperation::UTF_8ToUnicode(CNetOperation::URLDecode(CCodeOperation::UnicodeToUTF_8(text)));
}

// Gives the value back only if it is in the list, else 0; since EntryText drops zero numbers, an
// unlisted value is not written at all: ring type 3 becomes 0 and the Tag text has no ringType
// entry.
int32_t OneOf(int32_t value, std::initializer_list<int32_t> kept) {
    for (int32_t k : kept) {
        if (value == k) return value;
    }
    return 0;
}

int32_t RingType(int32_t v) { return OneOf(v, {1, 2, 4}); }
int32_t AppSrcType(int32_t v) { return OneOf(v, {1, 2}); }

// Joins "&key=value" entries and drops the leading "&".
class EntryText {
public:
    void Add(const wchar_t* key, const std::wstring& value) {
        text_ += L'&';
        text_ += key;
        text_ += L'=';
        text_ += value;
    }
    // An empty text leaves no entry, so on reading the member keeps whatever value the TaskItem
    // already had.
    void AddText(const wchar_t* key, const std::wstring& value) {
        if (!value.empty()) Add(key, Encode(value));
    }
    // Only zero is dropped; a negative number keeps its sign, e.g. resultCode -10003 becomes
    // resultCode=-10003.
    void AddNumber(const wchar_t* key, int64_t value) {
        if (value != 0) Add(key, std::to_wstring(value));
    }
    // Every entry starts with '&', so dropping the first character gives e.g.
    // ringType=2&singer=Abc; with no entries the text is empty.
    std::wstring Text() const { return text_.empty() ? text_ : text_.substr(1); }

private:
    std::wstring text_;
};

// key (lower case) -> decoded value; a later key wins.
std::map<std::wstring, std::wstring> ParseEntries(const std::wstring& text) {
    std::map<std::wstring, std::wstring> entries;
    for (const auto& part : CStrOperation::parseStringsW(text, L"&", true)) {
        std::size_t eq = part.find(L'=');
        // A part without '=', such as noequals, is skipped; a part starting with '=' gives an
        // empty key that no parser matches.
        if (eq == std::wstring::npos) continue;
        // Keys are lowered but not decoded, values decoded: ringType=7 then RINGTYPE=1 both land
        // on ringtype, and the later 1 stays.
        entries[CStrOperation::toLowerW(part.substr(0, eq))] = Decode(part.substr(eq + 1));
    }
    return entries;
}

struct Column {
    const wchar_t* name;
    enum Kind { Int, Wide, Text } kind;
};

}  // namespace

// Swaps 0 and 1; every other value, -1 and 7 alike, maps to -1.
int32_t PlatformToColumn(int32_t platform) {
    switch (platform) {
        case 0:
            return 1;
        case 1:
            return 0;
        default:
            return -1;
    }
}

// The swap is its own inverse, so the same mapping reads a column back; a stored -1 reads as -1.
int32_t PlatformFromColumn(int32_t column) { return PlatformToColumn(column); }

static bool IsKnownDeviceType(int32_t v) { return v == 0 || (v >= 256 && v <= 261) || v == 512; }

// Unknown kinds are written as 256, which is itself known, so a written 300 reads back as 256;
// only a value another writer stored directly, such as 300, reads as 0.
int32_t DeviceTypeToColumn(int32_t deviceType) { return IsKnownDeviceType(deviceType) ? deviceType : 256; }

int32_t DeviceTypeFromColumn(int32_t column) { return IsKnownDeviceType(column) ? column : 0; }

int64_t WideColumnFromText(const std::wstring& text) {
    int64_t v = WideToInt64(text);
    // A negative value inside the 32-bit range is reinterpreted as unsigned: -1073741824 becomes
    // 3221225472. Values below INT32_MIN, and all non-negative ones, pass through.
    if (v < 0 && v >= INT32_MIN) return static_cast<int64_t>(static_cast<uint32_t>(static_cast<int32_t>(v)));
    return v;
}

std::wstring BuildResultText(const TaskItem& task) {
    EntryText text;
    text.AddNumber(L"resultCode", task.resultCode);
    text.AddText(L"resultString", task.resultString);
    return text.Text();
}

std::wstring BuildTagText(const TaskItem& task) {
    EntryText text;
    // Numbers that have a fixed set pass OneOf first (ring type 1, 2 or 4, app source 1 or 2);
    // startposition is written whenever it is nonzero.
    text.AddNumber(L"ringType", RingType(task.ringType));
    text.AddText(L"singer", task.singer);
    text.AddText(L"album", task.album);
    text.AddText(L"fileType", task.fileType);
    text.AddText(L"resolution", task.resolution);
    text.AddText(L"headinfo", task.headinfo);
    text.AddText(L"cookieinfo", task.cookieinfo);
    text.AddNumber(L"appsrctype", AppSrcType(task.appsrctype));
    text.AddText(L"sn", task.sn);
    text.AddText(L"mergedid", task.mergedid);
    text.AddNumber(L"startposition", task.startposition);
    text.AddText(L"hashtesk", task.hashtesk);
    return text.Text();
}

// An empty text changes nothing; absent keys leave their members as they were, and a code text
// without leading digits reads as 0.
void ParseResultText(const std::wstring& text, TaskItem& task) {
    if (text.empty()) return;
    for (const auto& [key, value] : ParseEntries(text)) {
        if (key == L"resultcode")
            task.resultCode = WideToInt32(value);
        else if (key == L"resultstring")
            task.resultString = value;
    }
}

void ParseTagText(const std::wstring& text, TaskItem& task) {
    if (text.empty()) return;
    // Keys are the lowered names ParseEntries produces, e.g. filetype for fileType; each points at
    // the text member it fills.
    const std::map<std::wstring, std::wstring*> texts = {
        {L"singer", &task.singer},
        {L"album", &task.album},
        {L"filetype", &task.fileType},
        {L"resolution", &task.resolution},
        {L"headinfo", &task.headinfo},
        {L"cookieinfo", &task.cookieinfo},
        {L"sn", &task.sn},
        {L"mergedid", &task.mergedid},
        {L"hashtesk", &task.hashtesk},
    };
    for (const auto& [key, value] : ParseEntries(text)) {
        if (auto it = texts.find(key); it != texts.end())
            *it->second = value;
        else if (key == L"ringtype")
            task.ringType = RingType(WideToInt32(value));
        else if (key == L"appsrctype")
            task.appsrctype = AppSrcType(WideToInt32(value));
        else if (key == L"startposition")
            task.startposition = WideToInt32(value);
    }
}

namespace {

// The row's columns in order, each with its value as stored: numbers as they are,
// texts as db's escape rule writes them (what a quoted literal of the escaped text
// holds once SQL has read it).
constexpr const wchar_t* kRowColumns =
    L"[_id],[Name],[Priority],[State],[result],[TaskType],[FullTaskType],[ResType],"
    L"[Platform],[DeviceType],[CreateTime],[CompletedTime],[FileSize],[ResID],[URL],[FileUrl],[LocalFilePath],"
    L"[IconUrl],[PreviewImageFilePath],[Source],[DeviceID],[DeviceName],[Progress],[Identifier],[Version],"
    L"[FileHash],[Tag],[MimeType],[SoftCategoryId],[DownLoadMode],[Summay],[IsPartner],[IsShowErrorIcon],"
    L"[LocalFolderPath]";

// Returns 34 values that match kRowColumns by position, so a new column needs its value at the
// same place. Priority and DownLoadMode are always 0.
std::vector<DBManagerInterface::BoundValue> RowValues(DBManagerInterface& db, const TaskItem& t) {
    auto text = [&](const std::wstring& value) -> DBManagerInterface::BoundValue {
        // Escape doubles apostrophes; undoing only that step stores what SQL would hold after
        // reading a quoted literal: it's escapes to it''s and is stored as it's.
        return CStrOperation::ReplaceW(db.Escape(value), L"''", L"'");
    };
    auto num = [](int64_t value) -> DBManagerInterface::BoundValue { return value; };
    // MimeType and SoftCategoryId hold a lone apostrophe.
    return {num(t._id),
            text(t.Name),
            num(0),
            num(t.State),
            text(BuildResultText(t)),
            num(t.TaskType),
            num(t.FullTaskType),
            num(t.ResType),
            num(PlatformToColumn(t.Platform)),
            num(DeviceTypeToColumn(t.DeviceType)),
            num(t.CreateTime),
            num(t.CompletedTime),
            num(t.FileSize),
            text(t.ResID),
            text(t.URL),
            text(t.FileUrl),
            text(t.LocalFilePath),
            text(t.IconUrl),
            text(t.PreviewImageFilePath),
            text(t.Source),
            text(t.DeviceID),
            text(t.DeviceName),
            num(t.Progress),
            text(t.Identifier),
            text(t.Version),
            text(t.FileHash),
            text(BuildTagText(t)),
            text(L"'"),
            text(L"'"),
            num(0),
            text(t.Summay),
            num(t.IsPartner ? 1 : 0),
            num(t.IsShowErrorIcon ? 1 : 0),
            text(t.LocalFolderPath)};
}

}  // namespace

std::wstring RowStatement(DBManagerInterface& db, const std::wstring& table, const TaskItem& t) {
    std::wstring sql = L"Replace Into MAIN.[" + table + L"] (" + kRowColumns + L") values (";
    bool first = true;
    for (const auto& value : RowValues(db, t)) {
        if (!first) sql += L",";
        first = false;
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            sql += std::to_wstring(*number);
        } else {
            // Doubling each apostrophe gives back exactly what Escape wrote.
            sql += L"'" + CStrOperation::ReplaceW(std::get<std::wstring>(value), L"'", L"''") + L"'";
        }
    }
    return sql + L")";
}

// Uses the same column list with one '?' per value, so no text needs quoting; ExecBound refuses a
// statement whose placeholder count differs from the values.
bool WriteRow(DBManagerInterface& db, const std::wstring& table, const TaskItem& t) {
    auto values = RowValues(db, t);
    std::wstring sql = L"Replace Into MAIN.[" + table + L"] (" + kRowColumns + L") values (";
    for (std::size_t i = 0; i < values.size(); ++i) sql += i ? L",?" : L"?";
    return db.ExecBound(sql + L")", values);
}

std::wstring TextFromColumn(DBManagerInterface& db, const std::wstring& stored) {
    // SQLite already turned each doubled apostrophe of the literal back into one; doubling
    // them again gives exactly what Escape wrote, so Unescape restores the text exactly,
    // two apostrophes in a row included.
    return db.Unescape(CStrOperation::ReplaceW(stored, L"'", L"''"));
}

namespace {

// A NULL or missing field reads as the default 0.
int32_t IntField(DBTableData& table, int32_t field) { return table.GetInt(field, 0, nullptr, nullptr, nullptr); }

std::wstring StoredText(DBTableData& table, int32_t field) { return table.GetString(field, L"", nullptr, nullptr); }

// Each instantiation is an ordinary function with the ColumnReader signature and its member fixed
// at compile time, so it can sit in the reader table as a plain pointer.
template <std::wstring TaskItem::*Member>
void ReadText(DBManagerInterface& db, DBTableData& table, int32_t field, TaskItem& t) {
    t.*Member = TextFromColumn(db, StoredText(table, field));
}

template <int32_t TaskItem::*Member>
void ReadInt(DBManagerInterface&, DBTableData& table, int32_t field, TaskItem& t) {
    t.*Member = IntField(table, field);
}

// Read from the text rather than with GetInt, which clamps to 32 bits (3000000000 reads as
// INT32_MAX), so sizes and times keep all 64 bits.
template <int64_t TaskItem::*Member>
void ReadWide(DBManagerInterface&, DBTableData& table, int32_t field, TaskItem& t) {
    t.*Member = WideColumnFromText(StoredText(table, field));
}

template <bool TaskItem::*Member>
void ReadFlag(DBManagerInterface&, DBTableData& table, int32_t field, TaskItem& t) {
    t.*Member = IntField(table, field) != 0;
}

}  // namespace

ColumnReader FindColumnReader(const std::wstring& name) {
    // Built once, on the first call; the captureless lambdas convert to ColumnReader. Priority,
    // MimeType, SoftCategoryId and DownLoadMode have no entry, so they are written but never read
    // back; lookups are case-sensitive.
    static const std::map<std::wstring, ColumnReader> readers = {
        {L"_id", ReadInt<&TaskItem::_id>},
        {L"Name", ReadText<&TaskItem::Name>},
        {L"State", ReadInt<&TaskItem::State>},
        {L"result", [](DBManagerInterface& db, DBTableData& table, int32_t field,
                       TaskItem& t) { ParseResultText(TextFromColumn(db, StoredText(table, field)), t); }},
        {L"TaskType", ReadInt<&TaskItem::TaskType>},
        {L"FullTaskType", ReadInt<&TaskItem::FullTaskType>},
        {L"ResType", ReadInt<&TaskItem::ResType>},
        {L"Platform", [](DBManagerInterface&, DBTableData& table, int32_t field,
                         TaskItem& t) { t.Platform = PlatformFromColumn(IntField(table, field)); }},
        {L"DeviceType", [](DBManagerInterface&, DBTableData& table, int32_t field,
                           TaskItem& t) { t.DeviceType = DeviceTypeFromColumn(IntField(table, field)); }},
        {L"CreateTime", ReadWide<&TaskItem::CreateTime>},
        {L"CompletedTime", ReadWide<&TaskItem::CompletedTime>},
        {L"FileSize", ReadWide<&TaskItem::FileSize>},
        {L"ResID", ReadText<&TaskItem::ResID>},
        {L"URL", ReadText<&TaskItem::URL>},
        {L"FileUrl", ReadText<&TaskItem::FileUrl>},
        {L"LocalFilePath", ReadText<&TaskItem::LocalFilePath>},
        {L"IconUrl", ReadText<&TaskItem::IconUrl>},
        {L"PreviewImageFilePath", ReadText<&TaskItem::PreviewImageFilePath>},
        {L"Source", ReadText<&TaskItem::Source>},
        {L"DeviceID", ReadText<&TaskItem::DeviceID>},
        {L"DeviceName", ReadText<&TaskItem::DeviceName>},
        {L"Progress", ReadInt<&TaskItem::Progress>},
        {L"Identifier", ReadText<&TaskItem::Identifier>},
        {L"Version", ReadText<&TaskItem::Version>},
        {L"FileHash", ReadText<&TaskItem::FileHash>},
        {L"Tag", [](DBManagerInterface& db, DBTableData& table, int32_t field,
                    TaskItem& t) { ParseTagText(TextFromColumn(db, StoredText(table, field)), t); }},
        {L"Summay", ReadText<&TaskItem::Summay>},
        {L"IsPartner", ReadFlag<&TaskItem::IsPartner>},
        {L"IsShowErrorIcon", ReadFlag<&TaskItem::IsShowErrorIcon>},
        {L"LocalFolderPath", ReadText<&TaskItem::LocalFolderPath>},
    };
    auto it = readers.find(name);
    return it == readers.end() ? nullptr : it->second;
}

}  // namespace taskdb
