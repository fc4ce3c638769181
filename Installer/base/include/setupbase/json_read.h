// Lenient reading of script and message JSON. jsoncpp throws when a value is asked
// as a type it cannot convert to; these helpers never throw and follow the script
// rules instead: a missing member or null reads as empty, false or 0.
#pragma once
#include <json/json.h>

#include <cstdint>
#include <string>

namespace setup {

// Parses leniently: the first complete value is taken, comments are dropped, anything
// after it is ignored. False (and a null value) when the text is no JSON.
bool ParseJson(const std::string& text, Json::Value& out);

// Member of an object (null when the value is no object or has no such member).
const Json::Value& Member(const Json::Value& object, const char* key);

// Text: a string as it is, true/false as "true"/"false", anything else empty.
std::string JsonText(const Json::Value& value);
std::string JsonText(const Json::Value& object, const char* key);
// Flag: a bool as it is, a number when not zero, a text when not empty, else false.
bool JsonFlag(const Json::Value& value);
bool JsonFlag(const Json::Value& object, const char* key);
// Integer: numbers that fit (fractions cut), true as 1, anything else 0.
std::int32_t JsonInt(const Json::Value& object, const char* key);
// Compact JSON text of a value, members in jsoncpp's order.
std::string JsonWrite(const Json::Value& value);
// Indented JSON text of a value.
std::string JsonWriteStyled(const Json::Value& value);

}  // namespace setup
