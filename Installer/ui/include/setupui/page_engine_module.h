// The entry point of the page engine module (libsetupui_webkit.so), which the page
// interface loads when it first shows pages (see webkit_page_engine.h), and the two
// tables the program and the module hand each other through it.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <json/json.h>

#include "plovis/page_engine.h"
#include "setupbase/setup_resources.h"
#include "sys/display.h"
#include "sys/screen.h"
#include "sys/window.h"

#define CORVALO_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

// What the module may call in the program that loads it: the window layer, the log and
// the bridge's helpers. The program hands it over when it loads the module and keeps it
// for its whole life; the module calls nothing else of the program, so the program
// exports none of its symbols for it.
struct PageEngineHost {
    // The log: a debugger-output line.
    void (*trace)(const std::string& text);

    // The bridge (page_engine.h, bridge.h, pack_scheme.h).
    const std::string& (*pageBridgeScript)();
    std::string (*setupSiteScript)();
    std::string (*pageDriverScript)();
    std::string (*scriptJson)(const Json::Value& value);
    bool (*parseJsonText)(const std::string& text, Json::Value* value);
    bool (*isValidUtf8)(std::string_view text);
    bool (*isPackUri)(const std::string& uri);

    // The window layer (sys/window.h, sys/screen.h, sys/display.h).
    sys::LONG_PTR (*getWindowLongPtr)(sys::HWND hwnd, int index);
    sys::HWND (*getParent)(sys::HWND hwnd);
    sys::BOOL (*isWindow)(sys::HWND hwnd);
    sys::BOOL (*getWindowRect)(sys::HWND hwnd, sys::RECT* rect);
    sys::HMONITOR (*monitorFromWindow)(sys::HWND hwnd, sys::DWORD flags);
    sys::BOOL (*getMonitorInfo)(sys::HMONITOR monitor, sys::MONITORINFO* info);
    GtkWidget* (*getNativeContainer)(sys::HWND hwnd);
    GtkWidget* (*getNativeWindow)(sys::HWND hwnd);
    bool (*fillClientArea)(sys::HWND hwnd, GtkWidget* widget);
    bool (*placeChildWidget)(sys::HWND hwnd, GtkWidget* widget, const sys::RECT& rect);
    bool (*removeChildWidget)(sys::HWND hwnd, GtkWidget* widget);
    void (*showToolkitDialog)(GtkWidget* dialog, sys::HWND owner);
};

// What the module offers the program.
struct PageEngineModuleEntries {
    // A new engine on the display the program has started.
    Plovis::PageEngine* (*newEngine)();
    // A GTK folder dialog over the owner window, starting in `startFolder` (a host
    // path, none when empty) with the toolkit's texts in the language the program
    // decided at its start (sys::DecideToolkitSurroundings), shown without a nested loop.
    void (*chooseFolderAsync)(sys::HWND owner, const std::string& startFolder,
                              std::function<void(std::optional<std::string>)> done);
};

// The module's one entry point: keeps the program's table and answers with its own.
CORVALO_MODULE_ENTRY const PageEngineModuleEntries* CorvaloPageEngineModule(const PageEngineHost* host);

// The module's bytes in the programs that carry it: a BIN resource.
inline constexpr int kPageEngineModuleResource = setup::kPageEngineModuleResourceId;
