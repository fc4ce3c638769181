#include "marrix/JsonDecodeAndPutout.h"

// The list is read as a stream of JSON events, never as a tree: a list handed over by
// any process of the user may be tens of megabytes, and a tree of it would take many
// times that. Only the fields of the kept records are held.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>  // the parser's own sources: this is their one user

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "ovlin/LogHelper.h"
#include "sys/text.h"

namespace {

namespace json = boost::json;

constexpr unsigned kUtf8 = 65001;
constexpr unsigned kGb18030 = 54936;

void LogDropped(const std::string& what) {
    LogHelper::GetInstance()->WriteError(L"fromweb list: " + sys::Utf8ToWide(what));
}

// A record's field as the list gives it.
struct Field {
    enum Kind { kMissing, kText, kSigned, kUnsigned, kReal, kOther } kind = kMissing;
    std::string text;       // UTF-8; emptied once the text runs over its bound
    std::size_t units = 0;  // UTF-16 units of the text
    bool overBound = false;
    int64_t signedValue = 0;
    double realValue = 0;

    // Adds a piece of the text; past `bound` units the text is no longer kept.
    void Append(json::string_view part, std::size_t bound) {
        if (overBound) return;
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            // A UTF-8 sequence is one unit, or two for a character beyond the 16-bit
            // range (a four-byte sequence); continuation bytes add nothing.
            if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
        }
        if (units > bound) {
            overBound = true;
            text = std::string();
            return;
        }
        text.append(part.data(), part.size());
    }
};

// The record's size; nullopt when the list gives a number past the 64-bit range (or
// not finite), which no conversion may be asked to hold.
std::optional<int64_t> SizeOf(const Field& size) {
    switch (size.kind) {
        case Field::kSigned:
            return size.signedValue;
        case Field::kUnsigned:
            return std::nullopt;  // above the int64 range
        case Field::kReal:
            // -2^63 is the lowest double in range and 2^63 the first one past it.
            if (!std::isfinite(size.realValue) || size.realValue < -9223372036854775808.0 ||
                size.realValue >= 9223372036854775808.0) {
                return std::nullopt;
            }
            return static_cast<int64_t>(size.realValue);
        case Field::kText: {
            errno = 0;
            const long long value = std::strtoll(size.text.c_str(), nullptr, 10);
            if (errno == ERANGE) return std::nullopt;  // as a number past the range
            return value;
        }
        default:
            return 0;
    }
}

// The events of one list: an array of objects, or an object whose "modules" member is
// one. Records are the objects directly in that array; their members "name", "url",
// "type", "icon" and "size" are read, everything else (nested values included) is
// passed over without being kept.
class ListReader {
public:
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    explicit ListReader(std::vector<StrellanDataStruct>& records) : m_records(records) {}

    bool FoundList() const { return m_foundList; }
    std::size_t Dropped() const { return m_dropped; }
    std::size_t BadSizes() const { return m_badSizes; }
    std::size_t OverBounds() const { return m_overBounds; }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
        ++m_depth;
        if (m_depth == 1) m_rootIsObject = true;
        if (m_listDepth != 0 && m_depth == m_listDepth + 1) {
            m_inRecord = true;
            for (Field& f : m_fields) f = Field();
        }
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        if (m_inRecord && m_depth == m_listDepth + 1) {
            m_inRecord = false;
            FinishRecord();
        }
        --m_depth;
        return true;
    }
    bool on_array_begin(json::error_code&) {
        ++m_depth;
        // The root array, or the array of the root object's "modules" member (the last
        // one, when the member is given twice).
        if (m_depth == 1 || (m_depth == 2 && m_rootIsObject && m_key == "modules")) {
            m_listDepth = m_depth;
            m_foundList = true;
            m_records.clear();
            m_dropped = 0;
            m_badSizes = 0;
            m_overBounds = 0;
        }
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        if (m_depth == m_listDepth) m_listDepth = 0;
        --m_depth;
        return true;
    }

    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        if (Watched()) AppendKey(part);
        return true;
    }
    bool on_key(json::string_view part, std::size_t, json::error_code&) {
        if (!Watched()) return true;
        AppendKey(part);
        m_keyDone = true;
        m_field = m_inRecord && m_depth == m_listDepth + 1 ? FieldIndex(m_key) : -1;
        // A member given twice counts as its last value.
        if (m_field >= 0) m_fields[m_field] = Field();
        return true;
    }

    bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
        if (Member()) m_fields[m_field].Append(part, kBounds[m_field]);
        return true;
    }
    bool on_string(json::string_view part, std::size_t, json::error_code&) {
        if (Member()) {
            m_fields[m_field].Append(part, kBounds[m_field]);
            m_fields[m_field].kind = Field::kText;
        }
        return EndValue();
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(int64_t value, json::string_view, json::error_code&) {
        if (Member()) {
            m_fields[m_field].kind = Field::kSigned;
            m_fields[m_field].signedValue = value;
        }
        return EndValue();
    }
    bool on_uint64(uint64_t, json::string_view, json::error_code&) {
        if (Member()) m_fields[m_field].kind = Field::kUnsigned;
        return EndValue();
    }
    bool on_double(double value, json::string_view, json::error_code&) {
        if (Member()) {
            // A whole number written as a real is the number, as long as it is in range.
            m_fields[m_field].kind = Field::kReal;
            m_fields[m_field].realValue = value;
        }
        return EndValue();
    }
    bool on_bool(bool, json::error_code&) { return Other(); }
    bool on_null(json::error_code&) { return Other(); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    enum { kName, kUrl, kType, kIcon, kSize, kFieldCount };
    // The longest text of each field, in UTF-16 units (a size given as a text is read as
    // a number, whose own range bounds it).
    static constexpr std::size_t kBounds[kFieldCount] = {
        JsonDecodeAndPutout::kMaxNameUnits, JsonDecodeAndPutout::kMaxAddressUnits, JsonDecodeAndPutout::kMaxTypeUnits,
        JsonDecodeAndPutout::kMaxAddressUnits, std::size_t(-1)};

    static int FieldIndex(const std::string& key) {
        static const char* const kNames[kFieldCount] = {"name", "url", "type", "icon", "size"};
        for (int i = 0; i < kFieldCount; ++i) {
            if (key == kNames[i]) return i;
        }
        return -1;
    }

    // Keys that can matter: the root object's (for "modules") and a record's own.
    bool Watched() const { return (m_rootIsObject && m_depth == 1) || (m_inRecord && m_depth == m_listDepth + 1); }
    void AppendKey(json::string_view part) {
        if (m_keyDone) {
            m_key.clear();
            m_keyDone = false;
        }
        // No watched key is longer than "modules": a longer one is kept cut, which
        // matches none.
        constexpr std::size_t kLongest = 8;
        if (m_key.size() < kLongest) m_key.append(part.data(), std::min(part.size(), kLongest - m_key.size()));
    }
    // A value of a read member of the current record (not a value nested in one).
    bool Member() const { return m_field >= 0 && m_inRecord && m_depth == m_listDepth + 1; }
    bool Other() {
        if (Member()) m_fields[m_field].kind = Field::kOther;
        return EndValue();
    }
    bool EndValue() {
        if (m_depth == m_listDepth + 1) m_field = -1;
        return true;
    }

    void FinishRecord() {
        m_field = -1;
        if (m_fields[kUrl].kind != Field::kText) return;  // no address: not a resource
        if (m_records.size() >= JsonDecodeAndPutout::kMaxRecords) {
            ++m_dropped;
            return;
        }
        const std::optional<int64_t> size = SizeOf(m_fields[kSize]);
        if (!size) {
            ++m_badSizes;
            return;
        }
        if (std::any_of(std::begin(m_fields), std::end(m_fields), [](const Field& f) { return f.overBound; })) {
            ++m_overBounds;
            return;
        }
        StrellanDataStruct record;
        record.name = TextOf(kName);
        record.url = TextOf(kUrl);
        record.type = TextOf(kType);
        record.icon = TextOf(kIcon);
        record.size = *size;
        m_records.push_back(std::move(record));
    }
    std::string TextOf(int field) const {
        const Field& f = m_fields[field];
        return f.kind == Field::kText ? sys::ConvertCodePage(f.text, kUtf8, kGb18030) : std::string();
    }

    std::vector<StrellanDataStruct>& m_records;
    int m_depth = 0;
    bool m_rootIsObject = false;
    int m_listDepth = 0;  // depth of the list's array while inside it, else 0
    bool m_foundList = false;
    bool m_inRecord = false;
    std::string m_key;
    bool m_keyDone = true;
    int m_field = -1;
    Field m_fields[kFieldCount];
    std::size_t m_dropped = 0;
    std::size_t m_badSizes = 0;
    std::size_t m_overBounds = 0;
};

}  // namespace

namespace {

// The end of the last GB18030 character that ends at or before `limit`, scanning from
// the character boundary `from` (a byte below 0x80 stands alone; a lead byte takes one
// trail byte, or three when the next is a digit).
std::size_t CharacterBoundary(const std::string& text, std::size_t from, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    std::size_t at = from;
    while (at < limit) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (lead >= 0x81 && lead <= 0xFE && at + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[at + 1]);
            length = next >= 0x30 && next <= 0x39 ? 4 : 2;
        }
        if (at + length > limit) break;
        at += length;
    }
    return at > from ? at : std::min(text.size(), from + 4);
}

}  // namespace

bool JsonDecodeAndPutout::ParseGetModules(const std::string& gb18030, std::vector<StrellanDataStruct>& records) {
    records.clear();
    // Room for every record the text can hold (each takes at least {"url":""}), taken
    // once: a growing list would hold its old and new room at once.
    constexpr std::size_t kShortestRecord = 10;
    records.reserve(std::min(kMaxRecords, gb18030.size() / kShortestRecord));
    json::parse_options options;
    options.allow_comments = true;
    // Deep enough for any list; deeper nesting is refused like any unreadable list.
    options.max_depth = 1000;
    json::basic_parser<ListReader> parser(options, records);
    json::error_code error;
    // The text goes to the parser as UTF-8 a piece at a time, so that no second copy of
    // a large list is held.
    constexpr std::size_t kPiece = 1 << 20;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = CharacterBoundary(gb18030, at, at + kPiece);
        const bool more = end < gb18030.size();
        const std::string piece = sys::ConvertCodePage(std::string_view(gb18030).substr(at, end - at), kGb18030, kUtf8);
        parser.write_some(more, piece.data(), piece.size(), error);
        at = end;
        // Text after the list is not read, as a web page may add some.
        if (error || !more || parser.done()) break;
    }
    const ListReader& reader = parser.handler();
    if (error || !reader.FoundList()) {
        if (error) LogDropped("unreadable list: " + error.message());
        records.clear();
        return false;
    }
    // What the list lost, in one line.
    std::string lost;
    auto note = [&lost](const std::string& what) { lost += (lost.empty() ? "" : "; ") + what; };
    if (reader.BadSizes() != 0) note(std::to_string(reader.BadSizes()) + " records with an impossible size dropped");
    if (reader.OverBounds() != 0) {
        note(std::to_string(reader.OverBounds()) + " records refused for a text over its bound (units: url and icon " +
             std::to_string(kMaxAddressUnits) + ", name " + std::to_string(kMaxNameUnits) + ", type " +
             std::to_string(kMaxTypeUnits) + ")");
    }
    if (reader.Dropped() != 0) {
        note("the first " + std::to_string(kMaxRecords) + " records kept, " + std::to_string(reader.Dropped()) +
             " more dropped");
    }
    if (!lost.empty()) LogDropped(lost);
    return true;
}
