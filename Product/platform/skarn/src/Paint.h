// What the painters of the control kinds share: the background and text every kind
// draws the same way, and the walk that paints a control with what it holds.
#pragma once
#include <cairo.h>

#include "skarn/CControlUI.h"

namespace skarn_detail {

inline bool Empty(const RECT& rc) { return rc.right <= rc.left || rc.bottom <= rc.top; }

// bk.color, then bk.image (bkDefault.image when bk.image has none) as a state strip; an
// animation passes the frame it shows.
void PaintBackground(cairo_t* cr, const CControlUI* c, const RECT& rc, int animationFrame = -1);
// The control's text inside rc, aligned by txt.halign or else by defaultAlign.
void PaintText(cairo_t* cr, const CControlUI* c, const RECT& rc, int defaultAlign);
// Paints the control (unless hidden or outside clip), then its children in paint order.
void PaintControl(cairo_t* cr, CControlUI* c, const RECT& clip);

}  // namespace skarn_detail
