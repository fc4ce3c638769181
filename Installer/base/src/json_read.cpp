/*
 * Wraps jsoncpp so that parsing and reading never throw. ParseJson takes the first complete value
 * and leaves null on any failure. Member, JsonText, JsonFlag and JsonInt test a value's type
 * before converting it, turning a missing member, a non-object or a mismatched type into empty
 * text, false or 0. The writers emit UTF-8 unescaped, either compact or indented by three spaces.
 */
#include "setupbase/json_read.h"

#include <cmath>
#include <limits>
#include <memory>

namespace setup {

bool ParseJson(const std::string& text, Json::Value& out) {
    // Reset first, so that a failed parse leaves null and never a half-read value.
    out = Json::Value();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = false;  // the first complete value counts; the rest is ignored
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &out, &errors)) {
            out = Json::Value();
            return false;
        }
    } catch (const std::exception&) {  // e.g. nesting deeper than the reader allows
        out = Json::Value();
        return false;
    }
    return true;
}

const Json::Value& Member(const Json::Value& object, const char* key) {
    // One static null stands for every missing member, so the returned reference stays valid after
    // the call.
    static const Json::Value null;
    if (!object.isObject()) return null;
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found ? *found : null;
}

std::string JsonText(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    return {};
}

std::string JsonText(const Json::Value& object, const char* key) { return JsonText(Member(object, key)); }

bool JsonFlag(const Json::Value& value) {
    if (value.isBool()) return value.asBool();
    // Unsigned values beyond the int64 range are tested as unsigned.
    if (value.isIntegral()) return value.isInt64() ? value.asInt64() != 0 : value.asUInt64() != 0;
    if (value.isDouble()) return value.asDouble() != 0.0;
    if (value.isString()) return !value.asString().empty();
    return false;
}

bool JsonFlag(const Json::Value& object, const char* key) { return JsonFlag(Member(object, key)); }

std::int32_t JsonInt(const Json::Value& object, const char* key) {
    const Json::Value& value = Member(object, key);
    if (value.isBool()) return value.asBool() ? 1 : 0;
    if (value.isInt()) return value.asInt();
    // A fraction is cut toward zero (5.9 gives 5); non-finite numbers and numbers outside int32
    // give 0.
    if (value.isDouble()) {
        double d = value.asDouble();
        if (std::isfinite(d) && d >= std::numeric_limits<std::int32_t>::min() &&
            d <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(d);
    }
    return 0;
}

std::string JsonWrite(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string JsonWriteStyled(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace setup
