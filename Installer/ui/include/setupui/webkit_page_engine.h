// The page engine on the display: one WebKitWebView per frame window, filling the
// window's native GTK container, in one ephemeral web context. Pages come only from
// the pack scheme ("plovis://pack/...") and "res:TYPE/ID"; every other navigation and
// every new window is refused.
//
// Settings: CORVALO_PAGE_DRIVER names a script file added to every page (at document
// end; it may call window.__plovis.snapshot(name), which writes
// $CORVALO_PAGE_SNAPSHOT_DIR/name.png); CORVALO_PAGE_INSPECTOR=1 lets F12 open the
// web inspector.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plovis/page_engine.h"
#include "sys/window.h"

// Null (with a trace) when there is no display to show pages on. Starts the display
// on the calling thread, which must be the thread that runs the windows. `language` is
// the language of the toolkit's own texts (the folder dialog's), decided here, before
// the display and the page engine start their threads.
std::shared_ptr<Plovis::PageEngine> CreateWebKitPageEngine(const std::string& language);

// A folder chooser over the root window: a GTK folder dialog shown without a nested
// loop, starting in `startFolder` (a host path), its texts in the language given to
// CreateWebKitPageEngine.
void ChooseFolderAsync(sys::HWND owner, const std::string& startFolder,
                       std::function<void(std::optional<std::string>)> done);
