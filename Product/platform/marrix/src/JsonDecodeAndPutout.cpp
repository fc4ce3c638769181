#include "marrix/JsonDecodeAndPutout.h"

#include <json/json.h>

#include <cstdlib>
#include <memory>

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

int64_t SizeOf(const Json::Value& object) {
    const Json::Value& value = object["size"];
    if (value.isIntegral()) {
        return value.asInt64();
    }
    if (value.isDouble()) {
        return static_cast<int64_t>(value.asDouble());
    }
    if (value.isString()) {
        return std::strtoll(value.asCString(), nullptr, 10);
    }
    return 0;
}

}  // namespace

bool JsonDecodeAndPutout::ParseGetModules(const std::string& json, std::vector<StrellanDataStruct>& records) {
    records.clear();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) {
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
        record.size = SizeOf(item);
        records.push_back(record);
    }
    return true;
}
