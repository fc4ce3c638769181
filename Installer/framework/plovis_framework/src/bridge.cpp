#include "plovis/bridge.h"

#include <map>
#include <memory>
#include <sstream>

#include "plovis/pack_scheme.h"

namespace Plovis {

int BridgeMethodArity(const std::string& method) {
  static const std::map<std::string, int> kArity = {
      // The script methods of a frame.
      {"invoke", 2}, {"invoke_js", 2}, {"invoke_cb", 3}, {"init_trigger", 2}, {"log", 2},
      {"open_frame", 3}, {"close_frame", 1}, {"get_screen", 0}, {"get_screenex", 0}, {"min_frame", 0},
      {"get_params", 0}, {"setRetCode", 1}, {"switch_glass", 1}, {"hide_shadow", 1}, {"dodrag", 2},
      {"updatedropdesp", 1}, {"force_img_refresh", 2},
      // The window operations of the view object.
      {"move", 4}, {"close", 0}, {"state", 0}, {"box", 1},
      // The bridge script's own entries: error reports, an opener's function run
      // through a proxy, elements with the mini-window behaviour, and the test
      // driver's snapshots.
      {"__report", 2}, {"__fn", 3}, {"__mini", 2}, {"__snapshot", 1}};
  auto it = kArity.find(method);
  return it == kArity.end() ? -1 : it->second;
}

bool ParseJsonText(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = false;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  Json::Value parsed;
  if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
  *value = std::move(parsed);
  return true;
}

BridgeCheck ParseBridgeMessage(const std::string& json, const std::string& pageUri, BridgeCall* call) {
  if (json.size() > kMaxBridgeMessage) return BridgeCheck::TooLarge;
  Json::Value message;
  if (!ParseJsonText(json, &message) || !message.isObject()) return BridgeCheck::Malformed;
  const Json::Value& method = message["method"];
  const Json::Value& args = message["args"];
  if (!method.isString() || !args.isArray()) return BridgeCheck::Malformed;
  if (!IsPackUri(pageUri)) return BridgeCheck::WrongOrigin;
  const int arity = BridgeMethodArity(method.asString());
  if (arity < 0 || static_cast<int>(args.size()) != arity) return BridgeCheck::NoSuchMethod;
  call->method = method.asString();
  call->args = args;
  return BridgeCheck::Ok;
}

const char* BridgeCheckText(BridgeCheck check) {
  switch (check) {
    case BridgeCheck::Ok: return "ok";
    case BridgeCheck::TooLarge: return "message too large";
    case BridgeCheck::Malformed: return "malformed message";
    case BridgeCheck::WrongOrigin: return "not a page of the pack";
    case BridgeCheck::NoSuchMethod: return "no such method";
  }
  return "";
}

std::optional<int> FunctionRef(const Json::Value& value) {
  if (!value.isObject()) return std::nullopt;
  const Json::Value& id = value[kFunctionKey];
  if (!id.isInt()) return std::nullopt;
  return id.asInt();
}

Json::Value WithFunctionOwner(const Json::Value& value, std::uint64_t owner) {
  if (value.isObject()) {
    Json::Value copy(Json::objectValue);
    for (const auto& key : value.getMemberNames()) copy[key] = WithFunctionOwner(value[key], owner);
    if (FunctionRef(value) && !value.isMember(kOwnerKey)) copy[kOwnerKey] = std::to_string(owner);  // a text: window ids may exceed script numbers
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
