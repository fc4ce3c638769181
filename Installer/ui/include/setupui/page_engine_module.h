// The entry points of the page engine module (libsetupui_webkit.so), which the page
// interface loads when it first shows pages (see webkit_page_engine.h).
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "plovis/page_engine.h"
#include "sys/window.h"

#define CORVALO_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

// A new engine on the display the program has started.
CORVALO_MODULE_ENTRY Plovis::PageEngine* CorvaloNewPageEngine();
// A GTK folder dialog over the owner window, starting in `startFolder` (a host path,
// none when empty) with the toolkit's texts in `language`, shown without a nested loop.
CORVALO_MODULE_ENTRY void CorvaloChooseFolderAsync(sys::HWND owner, const std::string& startFolder,
                                                   const std::string& language,
                                                   std::function<void(std::optional<std::string>)> done);

// The module's bytes in the programs that carry it: resource BIN 174.
inline constexpr int kPageEngineModuleResource = 174;
