// Inside of the painters and the layout: fonts, text measuring and drawing with pango,
// colours, the image registry, and the one-line-per-problem log.
#pragma once
#include <cairo.h>

#include <memory>
#include <string>

#include "sys/window.h"

namespace skarn_detail {

// Writes one debugger line per distinct key for the life of the process, so a broken
// attribute repeated on every paint is reported once.
void LogOnce(const std::wstring& key, const std::wstring& text);

// ---- Fonts and text ----
struct FontSpec {
    std::string family;  // pango family list, the fallback that covers Chinese included
    int pixelSize = 12;
    bool bold = false;
};
// A font of the packs' font table ("font12"); the default font (logged) when unknown.
FontSpec ResolveFont(const std::wstring& name);

struct TextStyle {
    std::wstring font;  // font table name; empty: the default
    double r = 0.2, g = 0.2, b = 0.2, a = 1.0;
    int halign = 0;  // 0 left, 1 centre, 2 right
    bool underline = false;
    bool ellipsis = false;  // end with "..." when it does not fit
    int valign = 1;         // 0 top, 1 centre, 2 bottom
    bool wrap = false;      // break into lines at the width
};
// Extent of one line of text in pixels (width, height), cached by font and text.
sys::POINT MeasureText(const std::wstring& font, const std::wstring& text);
// Lays out sample in the font (of the font table), uncached: the fonts it takes, with
// their metrics and shaping tables, stay loaded for every thread.
void LoadFonts(const std::wstring& font, const std::wstring& sample);
// Extent of text broken into lines at a width (not cached: for tooltips).
sys::POINT MeasureWrappedText(const std::wstring& font, const std::wstring& text, int width);
// Text inside rc (one line unless it wraps), aligned as the style says, clipped to rc.
void DrawText(cairo_t* cr, const sys::RECT& rc, const std::wstring& text, const TextStyle& style);

// ---- Colours ----
struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};
// "rrggbb", "#rrggbb" or "aarrggbb"; false for anything else.
bool ParseColour(const std::wstring& text, Colour& out);

// ---- Images ----
// A decoded image: "#Name" is a pack image, anything else a Windows path to a PNG or JPEG
// file (thumbnails and icons). Null (logged once) when there is none or it does not
// decode. Decoded images are cached; a pack added later is seen.
std::shared_ptr<cairo_surface_t> FindImage(const std::wstring& name);
// Drops every cached image (packs cleared, or a file on disk replaced).
void ClearImageCache();

}  // namespace skarn_detail
