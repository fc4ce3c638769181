// The options of "open_frame" and what they make of the new window.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <json/json.h>

#include "plovis/page_engine.h"
#include "sys/window.h"

namespace Plovis {

struct FrameOptions {
  bool appwindow = false;
  bool toolwindow = true;
  bool transparent = true;
  bool disable = false;
  bool noactivate = false;
  bool topmost = false;
  bool shadow = false;
  std::uint32_t shadowParam = 0xFFFF;
  bool allowshake = true;
  std::string id;  // the frame's name
  bool single = false;
  std::optional<std::string> parent;
  std::optional<std::string> owner;
  bool resize = false;
  int minWidth = 0;
  int minHeight = 0;
  int maxWidth = 0;
  int maxHeight = 0;
  bool hasParams = false;
  Json::Value params;

  // Reads the options object; a key of another type than its own is ignored.
  static FrameOptions Read(const Json::Value& options, const std::string& name);
};

struct FrameWindowStyle {
  sys::DWORD exStyle = 0;
  sys::DWORD style = 0;
  bool toolwindow = false;  // in effect: set again on the created window
};

// The styles of the new window; `hasOwner` when "parent" or "owner" named a frame.
FrameWindowStyle FrameStyleFor(const FrameOptions& options, bool parentFound);

// The window-manager properties that a window's styles and owner stand for, with the
// size limits of a resizable window.
WindowHints HintsForWindow(sys::DWORD exStyle, sys::DWORD style, sys::HWND owner);

}  // namespace Plovis
