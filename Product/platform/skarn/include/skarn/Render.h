// Painting of the window library: control trees drawn with cairo and pango, on screen
// (the window's paint) and into image surfaces (headless, pictures, tests).
//
// What the painters read from a control's attributes:
//   bk.color          background colour ("rrggbb", "#rrggbb" or "aarrggbb")
//   bk.image          image by name ("#Name": an image of the packs; otherwise a Windows
//                     path of a PNG or JPEG file); drawn centred at its size (scaled down
//                     when larger), stretched when bk.stretch="1"
//   bkDefault.image   drawn when bk.image names no image
//   bk.imgseq         the image is a strip of equal frames; the list gives the frame for
//                     the states normal, hot, pushed, disabled ("0,1,2,0")
//   fore.image        a progress bar's filled part (stretched); bk.image its track
//   frames, elapse    an animation's strip of frames and the time per frame (ms)
//   txt.font          a name of the packs' font table (font12 ...); unknown: the default
//   txt.textcolor     text colour (default 333333); disabled controls draw it faded
//   txt.halign        left, center, right (labels default left, buttons center)
//   txt.valign        top, center, bottom (default center); txt.wrap="1" breaks lines
//   txt.underline, txt.endellipsis ("1"); a "maxwidth" also ends long text in "..."
//   EnableItemState   "0": a list item shows no hot or selected background
// A name with no image, a malformed colour or an unknown font is logged once and drawn
// with the default (a missing image as a magenta placeholder frame). Each control parses
// these once (CControlUI::GetLook) and again after they may have changed.
#pragma once
#include <cairo.h>

#include <memory>
#include <string>

#include "skarn/CControlUI.h"

namespace skarn {

// Paints the tree (window coordinates) inside clip, white underneath.
void PaintTree(cairo_t* cr, CContainerUI* root, const RECT& clip);
// A new image surface of the root's size with the tree painted into it.
std::shared_ptr<cairo_surface_t> RenderTree(CContainerUI* root);
// The extent of one line of text in a font of the font table (empty: the default).
POINT MeasureText(const std::wstring& font, const std::wstring& text);
// Reads the font configuration and loads the fonts of the font table (with the fallback
// that draws Chinese) now, on any thread, so that the first window's layout and paint do
// not wait for them; meant after the resource packs are in.
void PrepareFonts();
// Writes the surface as a PNG file (host path); false on failure.
bool SavePng(cairo_surface_t* surface, const std::string& hostPath);

}  // namespace skarn
