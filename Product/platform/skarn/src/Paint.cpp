// The painters: each kind of control draws its own look (PaintContent), and the tree is
// walked in paint order, clipped to each control, in window coordinates. Looks come from
// the controls' attributes, parsed once (ControlLook).
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ControlLook.h"
#include "Layout.h"
#include "Looks.h"
#include "Paint.h"
#include "Resources.h"
#include "skarn/CListUI.h"
#include "skarn/Render.h"

namespace skarn_detail {
namespace {

// Used when the control has no usable text colour; it goes through ParseColour, so it keeps the
// "rrggbb" form.
constexpr const wchar_t* kDefaultTextColour = L"333333";

// Edges are half-open: {0,0,10,10} and {10,0,20,10} only touch at x=10, and 10 < 10 fails, so they
// do not intersect.
bool Intersects(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Gives an empty or inverted rectangle when the two do not overlap; PaintControl calls it only
// after Intersects.
RECT Intersect(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

void Fill(cairo_t* cr, const RECT& rc, const Colour& colour) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_fill(cr);
}

// A visible stand-in for an image that is missing: a magenta frame with a cross.
void Placeholder(cairo_t* cr, const RECT& rc) {
    // save/restore keeps the magenta source and line width from reaching later painting.
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1.0, 0.0, 1.0);
    cairo_set_line_width(cr, 1.0);
    // The half-pixel offset centres the 1-pixel frame on whole pixels instead of smearing it over
    // two.
    cairo_rectangle(cr, rc.left + 0.5, rc.top + 0.5, rc.right - rc.left - 1, rc.bottom - rc.top - 1);
    cairo_move_to(cr, rc.left, rc.top);
    cairo_line_to(cr, rc.right, rc.bottom);
    cairo_move_to(cr, rc.right, rc.top);
    cairo_line_to(cr, rc.left, rc.bottom);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Draws frame `frame` of a strip of `frames` equal frames into rc: stretched, or centred
// at its own size.
void DrawImage(cairo_t* cr, cairo_surface_t* image, int frame, int frames, const RECT& rc, bool stretch,
               double alpha = 1.0) {
    // The frame width is a whole division: a 100-pixel strip of 4 frames gives 25-pixel frames,
    // and the pixels left over at the right are never shown.
    const int fullW = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    frames = std::max(frames, 1);
    const int w = fullW / frames;
    if (w <= 0 || h <= 0) return;
    // A frame out of range is clamped: frame 7 of 4 draws frame 3, and -1 draws frame 0.
    frame = std::clamp(frame, 0, frames - 1);
    const double rw = rc.right - rc.left, rh = rc.bottom - rc.top;
    cairo_save(cr);
    cairo_rectangle(cr, rc.left, rc.top, rw, rh);
    cairo_clip(cr);
    double sx = 1, sy = 1, x = rc.left, y = rc.top;
    if (stretch) {
        // Stretched, each axis scales on its own: a 25x20 frame in a 50x30 rect gets sx=2, sy=1.5.
        sx = rw / w, sy = rh / h;
    } else if (w > rw || h > rh) {
        // Larger than the room: scaled down, keeping its shape.
        sx = sy = std::min(rw / w, rh / h);
        // A 40x20 frame in a 20x20 rect gets scale 0.5, is drawn 20x10 and moved down 5 to centre
        // it.
        x = rc.left + (rw - w * sx) / 2, y = rc.top + (rh - h * sy) / 2;
    } else {
        // Floored so the image lands on whole pixels and stays sharp: 16 pixels in 25 start at
        // offset 4, not 4.5.
        x = rc.left + std::floor((rw - w) / 2), y = rc.top + std::floor((rh - h) / 2);
    }
    cairo_translate(cr, x, y);
    cairo_scale(cr, sx, sy);
    // The strip is shifted left by frame*w so the wanted frame sits at the origin of the scaled
    // space.
    cairo_set_source_surface(cr, image, -frame * w, 0);
    // Nearest-pixel filtering keeps a 1:1 image exact; scaled images are smoothed.
    cairo_pattern_set_filter(cairo_get_source(cr), stretch || sx != 1 ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    // Stretched edges repeat the edge pixels instead of fading into nothing.
    if (frames == 1) cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // The second clip, in scaled space, stops the neighbouring frames of the strip from showing.
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

}  // namespace

// bk.color, then bk.image (bkDefault.image when bk.image has none) as a state strip, or
// as an animation's strip of "frames" when animationFrame is not negative.
void PaintBackground(cairo_t* cr, const CControlUI* c, const RECT& rc, int animationFrame) {
    const ControlLook& look = c->GetLook();
    Colour colour;
    // The colour is filled first so a partly transparent image lies over it.
    if (UseColour(*c, L"bk.color", look.bkColour, colour)) Fill(cr, rc, colour);
    const LookImage* named = &look.bkImage;
    // bkDefault.image is used only when bk.image gives no surface and a default image is named.
    if (!named->Get() && !look.bkDefaultImage.Name().empty()) named = &look.bkDefaultImage;
    cairo_surface_t* image = named->Get().get();
    if (!image) {
        // The placeholder marks a named image that could not be found; with no name, nothing is
        // drawn.
        if (!named->Name().empty()) Placeholder(cr, rc);
        return;
    }
    int frames = 1, frame = 0;
    if (!look.imageSequence.empty()) {
        frames = look.sequenceFrames;
        const int state = c->GetLookState();
        // The sequence maps the look state to a frame: with {0,2,1}, state 1 draws frame 2; a
        // state past the list draws frame 0.
        frame = state < static_cast<int>(look.imageSequence.size())
                    ? look.imageSequence[static_cast<std::size_t>(state)]
                    : 0;
    }
    // An animation overrides the state strip and wraps: with 5 frames, frame 12 shows frame 2.
    if (animationFrame >= 0) {
        frames = static_cast<int>(std::max(1LL, look.animationFrames));
        frame = animationFrame % frames;
    }
    DrawImage(cr, image, frame, frames, rc, look.stretch);
}

void PaintText(cairo_t* cr, const CControlUI* c, const RECT& rc, int defaultAlign) {
    const std::wstring text = c->GetText();
    if (text.empty()) return;
    const ControlLook& look = c->GetLook();
    TextStyle style;
    style.font = look.font;
    Colour colour;
    if (!UseColour(*c, L"txt.textcolor", look.textColour, colour)) ParseColour(kDefaultTextColour, colour);
    // A disabled control draws its text at half the colour's alpha.
    style.r = colour.r, style.g = colour.g, style.b = colour.b, style.a = colour.a * (c->IsEnabled() ? 1.0 : 0.5);
    // A negative halign means none was given, so the painter's default applies: buttons centre,
    // others align left.
    style.halign = look.halign >= 0 ? look.halign : defaultAlign;
    style.underline = look.underline;
    // A maximum width turns on the ellipsis as well.
    style.ellipsis = look.endEllipsis || look.hasMaxWidth;
    style.wrap = look.wrap;
    style.valign = look.valign;
    DrawText(cr, rc, text, style);
}

void PaintControl(cairo_t* cr, CControlUI* c, const RECT& clip) {
    if (!c->IsVisible()) return;
    const RECT rc = c->GetPos();
    // A control that is empty or outside the clip is skipped together with all its children.
    if (Empty(rc) || !Intersects(rc, clip)) return;
    // Children get the clip narrowed to the parent's visible part, so nothing draws beyond its
    // parent.
    const RECT inner = Intersect(rc, clip);
    cairo_save(cr);
    cairo_rectangle(cr, inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top);
    cairo_clip(cr);
    // The content gets the full rect, not the clipped one, so centring and stretching match the
    // whole control and the clip trims the rest.
    c->PaintContent(cr, rc);
    if (CContainerUI* container = c->AsContainer()) {
        std::vector<CControlUI*> order;
        container->GetPaintOrder(order);
        for (CControlUI* child : order) PaintControl(cr, child, inner);
        // The overlay comes after the children so it lies on top of them.
        container->PaintOverlay(cr, rc);
    }
    cairo_restore(cr);
}

}  // namespace skarn_detail

// ---- The painters of each kind ----

using skarn_detail::Colour;
using skarn_detail::PaintBackground;
using skarn_detail::PaintText;

void CControlUI::PaintContent(cairo_t* cr, const RECT& rc) {
    PaintBackground(cr, this, rc);
    PaintText(cr, this, rc, 0);
}

// Only the background: the children are painted by PaintControl's walk.
void CContainerUI::PaintContent(cairo_t* cr, const RECT& rc) { PaintBackground(cr, this, rc); }

void CButtonUI::PaintContent(cairo_t* cr, const RECT& rc) {
    PaintBackground(cr, this, rc);
    PaintText(cr, this, rc, 1);
}

void CCheckBoxUI::PaintContent(cairo_t* cr, const RECT& rc) {
    const skarn_detail::ControlLook& look = GetLook();
    Colour colour;
    if (skarn_detail::UseColour(*this, L"bk.color", look.bkColour, colour)) skarn_detail::Fill(cr, rc, colour);
    // A four-frame strip: 0 unchecked, 1 checked, 2 disabled unchecked, 3 disabled checked.
    const int frame = (IsSelected() ? 1 : 0) + (IsEnabled() ? 0 : 2);
    if (const auto& image = look.checkImage.Get()) {
        skarn_detail::DrawImage(cr, image.get(), frame, 4, rc, false);
    } else {
        skarn_detail::Placeholder(cr, rc);
    }
    // The text starts after a square as wide as the control is tall plus a 4-pixel gap: 20 high at
    // left 100 puts the text at 124.
    PaintText(cr, this, RECT{rc.left + (rc.bottom - rc.top) + 4, rc.top, rc.right, rc.bottom}, 0);
}

void CProgressBarUI::PaintContent(cairo_t* cr, const RECT& rc) {
    const skarn_detail::ControlLook& look = GetLook();
    const auto& back = look.bkImage.Get();
    const auto& fore = look.foreImage.Get();
    if (back)
        skarn_detail::DrawImage(cr, back.get(), 0, 1, rc, true);
    else
        skarn_detail::Fill(cr, rc, Colour{0.93, 0.93, 0.93, 1});
    const std::int64_t range = GetMaxValue() - GetMinValue();
    // With no range, only the background is drawn.
    if (range <= 0) return;
    // With min 0, max 200 and position 50 the share is 0.25, so a 120-pixel bar fills 30 pixels.
    const double share = static_cast<double>(GetPos() - GetMinValue()) / static_cast<double>(range);
    RECT filled = rc;
    filled.right = rc.left + static_cast<sys::LONG>((rc.right - rc.left) * share);
    // A zero-width fill draws nothing.
    if (skarn_detail::Empty(filled)) return;
    if (fore)
        skarn_detail::DrawImage(cr, fore.get(), 0, 1, filled, true);
    else
        skarn_detail::Fill(cr, filled, Colour{0.45, 0.61, 0.0, 1});
}

void CAnimationUI::PaintContent(cairo_t* cr, const RECT& rc) {
    PaintBackground(cr, this, rc, GetFrame());
    PaintText(cr, this, rc, 0);
}

void CScrollbarUI::PaintContent(cairo_t* cr, const RECT& rc) {
    double top = 0, thumb = 0;
    // GetThumb gives the thumb's top and height; when it gives none, nothing is drawn.
    if (!GetThumb(top, thumb)) return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    // The thumb is inset 2 pixels on each side with ends rounded by half its width: 12 wide gives
    // width 8 and radius 4.
    const double x = rc.left + 2, w = rc.right - rc.left - 4, r = w / 2;
    cairo_new_sub_path(cr);
    // Four quarter arcs run clockwise from the top-left corner; cairo joins them with straight
    // sides.
    cairo_arc(cr, x + r, top + r, r, M_PI, 1.5 * M_PI);
    cairo_arc(cr, x + w - r, top + r, r, 1.5 * M_PI, 2 * M_PI);
    cairo_arc(cr, x + w - r, top + thumb - r, r, 0, 0.5 * M_PI);
    cairo_arc(cr, x + r, top + thumb - r, r, 0.5 * M_PI, M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CListItemUI::PaintContent(cairo_t* cr, const RECT& rc) {
    // noItemState turns the highlight off; a selected row takes its colour before a hot one.
    if (!GetLook().noItemState) {
        if (IsSelected())
            skarn_detail::Fill(cr, rc, Colour{0.91, 0.95, 0.99, 1});
        else if (GetState() & UILIST_STATE_HOT)
            skarn_detail::Fill(cr, rc, Colour{0.96, 0.97, 0.99, 1});
    }
    // A thin line under each row.
    skarn_detail::Fill(cr, RECT{rc.left, rc.bottom - 1, rc.right, rc.bottom}, Colour{0.92, 0.92, 0.92, 1});
    // The background comes last, so an opaque bk.color or bk.image covers the highlight and the
    // row line.
    CContainerUI::PaintContent(cr, rc);
}

void CListUI::PaintOverlay(cairo_t* cr, const RECT& /*rc*/) {
    // The scroll bar is painted here, at its own position, after the rows, so it lies above them.
    if (m_vScroll.IsVisible()) m_vScroll.PaintContent(cr, m_vScroll.GetPos());
}

// ---- Paint order ----

void CContainerUI::CollectByZOrder(std::vector<CControlUI*>& order, bool (*keep)(const CControlUI*)) const {
    // New controls are appended after whatever order already holds, and only that new tail is
    // sorted.
    order.reserve(order.size() + static_cast<std::size_t>(GetCount()));
    const std::size_t first = order.size();
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* c = GetItemAt(i);
        if (keep == nullptr || keep(c)) order.push_back(c);
    }
    // Lower z-order paints first and so lies underneath; the stable sort keeps item order among
    // equal values.
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
                     [](CControlUI* a, CControlUI* b) { return a->GetZOrder() < b->GetZOrder(); });
}

void CContainerUI::GetPaintOrder(std::vector<CControlUI*>& order) const { CollectByZOrder(order); }

void CListItemUI::GetPaintOrder(std::vector<CControlUI*>& order) const {
    const CListUI* list = GetOwnerList();
    // While the owner list knows its items in view, nested list items are left out here, since the
    // list's own paint order adds the items in view.
    if (list != nullptr && list->KnowsItemsInView()) {
        CollectByZOrder(order, [](const CControlUI* c) { return !skarn_detail::IsListItem(c); });
    } else {
        CollectByZOrder(order);
    }
}

void CListUI::GetPaintOrder(std::vector<CControlUI*>& order) const {
    // Without a known view, every child is painted in z-order.
    if (!KnowsItemsInView()) {
        CollectByZOrder(order);
        return;
    }
    // Only the items of the view, in display order; child items come from this list.
    for (int i = 0; !HoldsOnlyItems() && i < GetCount(); ++i) {
        CControlUI* c = GetItemAt(i);
        if (!skarn_detail::IsListItem(c)) order.push_back(c);
    }
    order.insert(order.end(), m_inView.begin(), m_inView.end());
}

namespace skarn {

void PaintTree(cairo_t* cr, CContainerUI* root, const RECT& clip) {
    if (!root) return;
    cairo_save(cr);
    // Windows are opaque: white under whatever the layout paints.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
    cairo_fill(cr);
    skarn_detail::PaintControl(cr, root, clip);
    cairo_restore(cr);
}

std::shared_ptr<cairo_surface_t> RenderTree(CContainerUI* root) {
    // The layout is brought up to date first so GetPos gives current bounds.
    root->UpdateLayout();
    const RECT rc = root->GetPos();
    // An empty root still gets a 1x1 surface.
    const int w = std::max<int>(rc.right - rc.left, 1), h = std::max<int>(rc.bottom - rc.top, 1);
    // The surface is destroyed with cairo_surface_destroy when its last holder lets go.
    std::shared_ptr<cairo_surface_t> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h),
                                             &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    // Moves the root's top-left to the surface origin: a root at (10,20) is drawn at (0,0).
    cairo_translate(cr, -rc.left, -rc.top);
    PaintTree(cr, root, rc);
    cairo_destroy(cr);
    // Flushed so the pixel data is complete before anyone reads it directly.
    cairo_surface_flush(surface.get());
    return surface;
}

POINT MeasureText(const std::wstring& font, const std::wstring& text) { return skarn_detail::MeasureText(font, text); }

void PrepareFonts() {
    // Latin, digits and Chinese: each font's first family and the fallback that draws
    // Chinese are both loaded; the default font too (text in a font the table lacks).
    const std::wstring sample = L"Aa0\u4e2d\u6587";
    // The empty name is the default font, as in TextStyle.
    skarn_detail::LoadFonts(L"", sample);
    for (const std::wstring& name : skarn_detail::Resources().FontNames()) skarn_detail::LoadFonts(name, sample);
}

bool SavePng(cairo_surface_t* surface, const std::string& hostPath) {
    // A null surface or any write error gives false.
    return surface && cairo_surface_write_to_png(surface, hostPath.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace skarn
