/*
 * Turns the options object a page passes to open_frame into a FrameOptions value, then into window
 * styles and window-manager hints. Read starts from defaults and the name argument, and only
 * fields of the expected JSON type override them. FrameStyleFor maps the flags to style bits, and
 * HintsForWindow reads those bits back, with the owner, into hints for the created window.
 */
#include "plovis/frame_options.h"

namespace Plovis {

namespace {

// Leaves out unchanged when the key is missing or of another type, so defaults survive malformed
// input.
void ReadBool(const Json::Value& options, const char* key, bool& out) {
  const Json::Value& v = options[key];
  if (v.isBool()) out = v.asBool();
}

void ReadInt(const Json::Value& options, const char* key, int& out) {
  const Json::Value& v = options[key];
  if (v.isInt()) out = v.asInt();
}

}  // namespace

FrameOptions FrameOptions::Read(const Json::Value& options, const std::string& name) {
  FrameOptions o;
  o.id = name;
  if (!options.isObject()) return o;
  ReadBool(options, "appwindow", o.appwindow);
  ReadBool(options, "toolwindow", o.toolwindow);
  ReadBool(options, "transparent", o.transparent);
  ReadBool(options, "disable", o.disable);
  ReadBool(options, "noactivate", o.noactivate);
  ReadBool(options, "topmost", o.topmost);
  ReadBool(options, "shadow", o.shadow);
  // Read through an int, so a negative value such as -1 becomes 4294967295.
  int shadowParam = static_cast<int>(o.shadowParam);
  ReadInt(options, "shadow_param", shadowParam);
  o.shadowParam = static_cast<std::uint32_t>(shadowParam);
  ReadBool(options, "allowshake", o.allowshake);
  if (options["id"].isString()) o.id = options["id"].asString();
  ReadBool(options, "single", o.single);
  if (options["parent"].isString()) o.parent = options["parent"].asString();
  if (options["owner"].isString()) o.owner = options["owner"].asString();
  ReadBool(options, "resize", o.resize);
  ReadInt(options, "minWidth", o.minWidth);
  ReadInt(options, "minHeight", o.minHeight);
  ReadInt(options, "maxWidth", o.maxWidth);
  ReadInt(options, "maxHeight", o.maxHeight);
  if (options["params"].isObject()) {
    o.hasParams = true;
    o.params = options["params"];
  }
  return o;
}

FrameWindowStyle FrameStyleFor(const FrameOptions& o, bool parentFound) {
  FrameWindowStyle s;
  // A tool window needs toolwindow, no appwindow, and no parent or owner that was found.
  s.toolwindow = o.toolwindow && !o.appwindow && !parentFound;
  s.style = sys::WS_POPUP | sys::WS_CLIPCHILDREN | sys::WS_MINIMIZEBOX;
  if (o.appwindow) {
    s.exStyle |= sys::WS_EX_APPWINDOW;
    s.style |= sys::WS_SYSMENU;
  }
  if (s.toolwindow) s.exStyle |= sys::WS_EX_TOOLWINDOW;
  if (o.transparent) s.exStyle |= sys::WS_EX_LAYERED;
  if (o.topmost) s.exStyle |= sys::WS_EX_TOPMOST;
  if (o.noactivate) s.exStyle |= sys::WS_EX_NOACTIVATE;
  if (o.disable) s.style |= sys::WS_DISABLED;
  return s;
}

WindowHints HintsForWindow(sys::DWORD exStyle, sys::DWORD style, sys::HWND owner) {
  WindowHints h;
  // Example: a topmost tool window with no owner gets utility and keepAbove, and no taskbar entry,
  // because utility blocks the second half of the taskbar test.
  h.utility = (exStyle & sys::WS_EX_TOOLWINDOW) != 0 && (exStyle & sys::WS_EX_APPWINDOW) == 0;
  // An owned window stays off the task bar unless it asks for it, as on Windows.
  h.taskbar = (exStyle & sys::WS_EX_APPWINDOW) != 0 || (!h.utility && owner == nullptr);
  h.keepAbove = (exStyle & sys::WS_EX_TOPMOST) != 0;
  h.sensitive = (style & sys::WS_DISABLED) == 0;
  // A disabled or no-activate window never takes focus when it is mapped.
  h.focusOnMap = h.sensitive && (exStyle & sys::WS_EX_NOACTIVATE) == 0;
  h.rgba = (exStyle & sys::WS_EX_LAYERED) != 0;
  h.transientFor = owner;
  return h;
}

}  // namespace Plovis
