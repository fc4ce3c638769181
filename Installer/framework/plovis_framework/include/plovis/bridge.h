// The host's half of the page bridge: what a bridge message must look like before a
// frame runs it, and the markers that stand for page functions in its arguments.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <json/json.h>

#include "plovis/page_engine.h"

namespace Plovis {

struct BridgeCall {
    std::string method;
    Json::Value args{Json::arrayValue};
};

enum class BridgeCheck {
    Ok,
    TooLarge,      // over kMaxBridgeMessage bytes
    Malformed,     // not {"method": string, "args": array}
    WrongOrigin,   // sent by a page outside the pack
    NoSuchMethod,  // unknown name, or another number of arguments
};

inline constexpr std::size_t kMaxBridgeMessage = 1024 * 1024;

class frame;

// One method of the bridge: its name, its exact number of arguments, and the frame's
// member that runs it (arguments already counted, their types not yet checked).
struct BridgeMethod {
    std::string_view name;
    int arity;
    void (frame::*run)(const Json::Value& args, ReplyId reply);
};

// Every method of the bridge, in one table (frame_methods.cpp): the script methods of a
// frame, the window operations, and the bridge script's internal entries, whose names
// begin with "__". The arity check, the frame's dispatch and the bridge script's list of
// `window.view` methods are all read from it.
std::span<const BridgeMethod> BridgeMethods();
// The method of that name; null when there is none.
const BridgeMethod* FindBridgeMethod(std::string_view name);
// Whether pages reach it as a method of `window.view` (the "__" entries they do not).
bool IsViewMethod(const BridgeMethod& method);
// Its number of arguments; -1: not a method.
int BridgeMethodArity(const std::string& method);

// Checks size, shape, origin, name and arity, in that order.
BridgeCheck ParseBridgeMessage(const std::string& json, const std::string& pageUri, BridgeCall* call);
const char* BridgeCheckText(BridgeCheck check);

// A page function travels as {"__plovis_fn": id}; a function of another page (an
// opener's, inside "params") also carries "__plovis_owner", that page's window.
inline constexpr const char* kFunctionKey = "__plovis_fn";
inline constexpr const char* kOwnerKey = "__plovis_owner";
std::optional<int> FunctionRef(const Json::Value& value);
// A copy of the value in which every function marker without an owner gets this one.
Json::Value WithFunctionOwner(const Json::Value& value, std::uint64_t owner);

// The styled writer's text of a value (right margin 74, indent 3), as the controller
// and the native functions write JSON.
std::string StyledJson(const Json::Value& value);
// Strict parse without comments or trailing text; false when the text is not JSON or
// nests deeper than the reader allows (never throws).
bool ParseJsonText(const std::string& text, Json::Value* value);

// A number read as an int: an integral value within the int range; nothing for
// fractions, values out of range, non-finite numbers and other types.
std::optional<int> CheckedInt(const Json::Value& value);

// Compact JSON text for the script engine: ASCII only, every other character written
// as a \u escape. Bytes that are not UTF-8 become U+FFFD; a surrogate that a page sent
// alone (kept by the reader as its three-byte form) goes back as the same escape.
std::string ScriptJson(const Json::Value& value);
// Whether the text is UTF-8 as GLib takes it (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view text);

}  // namespace Plovis
