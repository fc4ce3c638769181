#include "marrix/JsonDecodeAndPutout.h"

#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "ovlin/LogHelper.h"
#include "sys/text.h"

namespace {

// Web texts are UTF-8; the records carry the ANSI code page, as the program's other
// narrow texts do.
std::string TextOf(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (!value.isString()) {
        return std::string();
    }
    return sys::WideToAnsi(sys::Utf8ToWide(value.asString()));
}

// The record's size; nullopt when the list gives a number past the 64-bit range (or
// not finite), which no conversion may be asked to hold.
std::optional<int64_t> SizeOf(const Json::Value& object) {
    const Json::Value& value = object["size"];
    if (value.isInt64()) {
        return value.asInt64();
    }
    if (value.isIntegral()) {
        return std::nullopt;  // above the int64 range
    }
    if (value.isDouble()) {
        const double size = value.asDouble();
        // -2^63 is the lowest double in range and 2^63 the first one past it.
        if (!std::isfinite(size) || size < -9223372036854775808.0 || size >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<int64_t>(size);
    }
    if (value.isString()) {
        return std::strtoll(value.asCString(), nullptr, 10);
    }
    return 0;
}

void LogDropped(const std::string& what) {
    LogHelper::GetInstance()->WriteError(L"fromweb list: " + sys::Utf8ToWide(what));
}

}  // namespace

bool JsonDecodeAndPutout::ParseGetModules(const std::string& json, std::vector<StrellanDataStruct>& records) {
    records.clear();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // Any process of the user can hand a list over: the reader throws on nesting past
    // its limit, and such a list is refused like any unreadable one.
    try {
        if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) {
            LogDropped("unreadable list: " + errors);
            return false;
        }
    } catch (const std::exception& e) {
        LogDropped(std::string("unreadable list: ") + e.what());
        return false;
    }
    const Json::Value& list = root.isObject() ? root["modules"] : root;
    if (!list.isArray()) {
        return false;
    }
    for (const Json::Value& item : list) {
        if (!item.isObject() || !item["url"].isString()) {
            continue;
        }
        StrellanDataStruct record;
        record.name = TextOf(item, "name");
        record.url = TextOf(item, "url");
        record.type = TextOf(item, "type");
        record.icon = TextOf(item, "icon");
        const std::optional<int64_t> size = SizeOf(item);
        if (!size) {
            LogDropped("record with an impossible size dropped: " + item["url"].asString());
            continue;
        }
        record.size = *size;
        records.push_back(record);
    }
    return true;
}
