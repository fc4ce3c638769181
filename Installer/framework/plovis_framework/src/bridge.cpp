#include "plovis/bridge.h"

#include <memory>
#include <sstream>

#include "plovis/pack_scheme.h"
#include "setupbase/json_read.h"

namespace Plovis {

namespace {

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the bytes
// there are no UTF-8. Surrogates (ED A0..BF xx) are taken only when asked for.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, bool surrogates, char32_t* cp) {
    // The cast to unsigned makes the range comparisons below work whatever the signedness of char.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t len = 0;
    // These bounds are narrowed for some lead bytes to refuse overlong forms and values above
    // U+10FFFF; for example E0 needs a second byte of A0..BF, because E0 80..9F could only encode
    // values below U+0800.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // C0 and C1 are excluded from two-byte leads because they could only start overlong forms.
        len = 2;
        *cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        *cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        // Without surrogates, a second byte after ED stops at 9F, which keeps U+D800..U+DFFF out.
        if (lead == 0xED && !surrogates) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        *cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        // F4 90 or above would encode a value beyond U+10FFFF.
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is refused; a lone E2 as the last byte gives 0.
    if (text.size() - i < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char c = byte(i + k);
        // For C3 A9 the code point starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
        *cp = (*cp << 6) | (c & 0x3F);
    }
    return len;
}

void AppendEscape(std::string& out, char32_t unit) {
    static const char* kHex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

}  // namespace

// Linear search; the pointer refers into BridgeMethods() storage, and nullptr means the name is
// unknown.
const BridgeMethod* FindBridgeMethod(std::string_view name) {
    for (const BridgeMethod& method : BridgeMethods()) {
        if (method.name == name) return &method;
    }
    return nullptr;
}

bool IsViewMethod(const BridgeMethod& method) { return !method.name.starts_with("__"); }

// -1 marks an unknown method, which ParseBridgeMessage reports as NoSuchMethod.
int BridgeMethodArity(const std::string& method) {
    const BridgeMethod* found = FindBridgeMethod(method);
    return found == nullptr ? -1 : found->arity;
}

bool ParseJsonText(const std::string& text, Json::Value* value) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = false;
    builder["collectComments"] = false;
    // Trailing text after the first value makes the parse fail; duplicate keys are accepted.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    } catch (const std::exception&) {  // nesting deeper than the reader's stack limit
        return false;
    }
    *value = std::move(parsed);
    return true;
}

std::optional<int> CheckedInt(const Json::Value& value) {
    // isInt holds for integral numbers (also written as reals) within the int range only.
    if (!value.isInt()) return std::nullopt;
    // 3.0 gives 3, while 3.5 or 3000000000 give nullopt.
    return value.asInt();
}

std::string ScriptJson(const Json::Value& value) {
    const std::string text = setup::JsonWrite(value);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        // Surrogates are accepted here, so an encoded surrogate such as ED A0 80 becomes its own
        // escape instead of a replacement.
        const std::size_t len = DecodeUtf8(text, i, true, &cp);
        if (len == 1) {
            out.push_back(text[i]);
        } else if (len == 0) {
            // An undecodable byte becomes U+FFFD and the loop moves on one byte, so each bad byte
            // yields one replacement.
            AppendEscape(out, 0xFFFD);
        } else if (cp >= 0x10000) {
            AppendEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
            AppendEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            AppendEscape(out, cp);
        }
        i += len == 0 ? 1 : len;
    }
    return out;
}

// Strict check: surrogates are refused, and an empty text is valid.
bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, i, false, &cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

BridgeCheck ParseBridgeMessage(const std::string& json, const std::string& pageUri, BridgeCall* call) {
    // The size is checked before parsing, so an oversized message is never parsed.
    if (json.size() > kMaxBridgeMessage) return BridgeCheck::TooLarge;
    Json::Value message;
    if (!ParseJsonText(json, &message) || !message.isObject()) return BridgeCheck::Malformed;
    const Json::Value& method = message["method"];
    const Json::Value& args = message["args"];
    if (!method.isString() || !args.isArray()) return BridgeCheck::Malformed;
    // The origin is checked after the shape, so a malformed message from any page reports
    // Malformed rather than WrongOrigin.
    if (!IsPackUri(pageUri)) return BridgeCheck::WrongOrigin;
    const int arity = BridgeMethodArity(method.asString());
    // The number of arguments must equal the arity exactly.
    if (arity < 0 || static_cast<int>(args.size()) != arity) return BridgeCheck::NoSuchMethod;
    call->method = method.asString();
    call->args = args;
    return BridgeCheck::Ok;
}

const char* BridgeCheckText(BridgeCheck check) {
    switch (check) {
        case BridgeCheck::Ok:
            return "ok";
        case BridgeCheck::TooLarge:
            return "message too large";
        case BridgeCheck::Malformed:
            return "malformed message";
        case BridgeCheck::WrongOrigin:
            return "not a page of the pack";
        case BridgeCheck::NoSuchMethod:
            return "no such method";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

std::optional<int> FunctionRef(const Json::Value& value) {
    if (!value.isObject()) return std::nullopt;
    const Json::Value& id = value[kFunctionKey];
    if (!id.isInt()) return std::nullopt;
    return id.asInt();
}

// Builds a deep copy; an object that already names an owner keeps it, so a reference passed along
// again stays with its first owner.
Json::Value WithFunctionOwner(const Json::Value& value, std::uint64_t owner) {
    if (value.isObject()) {
        Json::Value copy(Json::objectValue);
        for (const auto& key : value.getMemberNames()) copy[key] = WithFunctionOwner(value[key], owner);
        if (FunctionRef(value) && !value.isMember(kOwnerKey))
            copy[kOwnerKey] = std::to_string(owner);  // a text: window ids may exceed script numbers
        return copy;
    }
    if (value.isArray()) {
        Json::Value copy(Json::arrayValue);
        for (const auto& item : value) copy.append(WithFunctionOwner(item, owner));
        return copy;
    }
    return value;
}

std::string StyledJson(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;  // right margin 74, indent 3: the text pages are given
    return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace Plovis
