/*
 * Places controls' rectangles inside their container. ByAnchor turns a child's UIInitPos (four
 * numbers plus an anchor code) into a rectangle relative to the area. Finish stores that
 * rectangle, narrows content-sized controls and recurses into containers. Layouts with a flow
 * instead stack visible children along a moving cursor, sizing each along the run with MainSize
 * and across it with CrossRange. Lists stack their items as rows under a vertical scroll bar and
 * split each row into columns; tables do the same only for rows near the view, moving items
 * already made instead of re-laying them. EstimateSize gives the natural size that many of these
 * steps fall back on.
 */
#include "Layout.h"

#include <algorithm>
#include <vector>

#include "Looks.h"
#include "Resources.h"
#include "skarn/CListUI.h"

namespace skarn_detail {
namespace {

// Row height for lists and tables whose look gives no positive itemHeight.
constexpr int kDefaultItemHeight = 30;
// Taken from the right edge for the vertical scroll bar, and from the rows only while the bar is
// shown.
constexpr int kScrollBarWidth = 8;
// Pixels above and below a table's view whose items get their content made already.
constexpr int kViewMargin = 140;

// No clamping here: an inverted rectangle gives a negative width or height.
int Width(const RECT& rc) { return rc.right - rc.left; }
int Height(const RECT& rc) { return rc.bottom - rc.top; }

// An all-zero position, anchor included, makes ByAnchor fill the whole area and MainSize use the
// estimated size.
bool NoPos(const UIInitPos& p) { return p.left == 0 && p.top == 0 && p.right == 0 && p.bottom == 0 && p.anchor == 0; }

bool SizeWithContent(const CControlUI* c) { return c->GetLook().sizeWithContent; }

// The rectangle the anchor gives inside area (without content fitting, except where the
// anchor itself takes the content's size).
RECT ByAnchor(CControlUI* c, const UIInitPos& p, const RECT& area) {
    // Offsets below are relative to the area's top-left and are shifted into place only at the
    // end.
    const int W = Width(area), H = Height(area);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (NoPos(p)) {
        x1 = W, y1 = H;
    } else {
        switch (p.anchor) {
            // Left edge measured from the right (W + p.left), width p.right, top p.top, height
            // p.bottom. E.g. W=200 and pos {-50,10,40,20} give x 150..190 and y 10..30.
            case 1:
                x0 = W + p.left, x1 = x0 + p.right, y0 = p.top, y1 = y0 + p.bottom;
                break;
            // Left edge measured from the right; right edge p.right in from the right side; top
            // and bottom are plain offsets.
            case 2:
                x0 = W + p.left, x1 = W - p.right, y0 = p.top, y1 = p.bottom;
                break;
            // Like code 1 but on the other axis: x from the left with width p.right, y from the
            // bottom (H + p.top) with height p.bottom.
            case 3:
                x0 = p.left, x1 = x0 + p.right, y0 = H + p.top, y1 = y0 + p.bottom;
                break;
            // Stretches horizontally, with the right edge an inset p.right from the right side;
            // top and bottom are absolute.
            case 4:
                x0 = p.left, x1 = W - p.right, y0 = p.top, y1 = p.bottom;
                break;
            // Both offsets measured from the bottom-right corner, with width p.right and height
            // p.bottom.
            case 5:
                x0 = W + p.left, x1 = x0 + p.right, y0 = H + p.top, y1 = y0 + p.bottom;
                break;
            // Width is the content estimate, capped so the right edge stays p.right in from the
            // area's right. E.g. W=300, left 10, right 20, estimate 400: x1 = min(410, 280) = 280.
            case 6: {
                x0 = p.left, y0 = p.top, y1 = H - p.bottom;
                x1 = std::min(x0 + c->EstimateSize().x, W - p.right);
                break;
            }
            // Horizontal edges are absolute; the bottom is an inset p.bottom up from the area's
            // bottom.
            case 7:
                x0 = p.left, x1 = p.right, y0 = p.top, y1 = H - p.bottom;
                break;
            // Stretches both ways, each edge an inset from its own side.
            case 8:
                x0 = p.left, x1 = W - p.right, y0 = p.top, y1 = H - p.bottom;
                break;
            // Fixed size p.right by p.bottom; a left or top of -1 centres on that axis. E.g.
            // W=200, w=50, left -1: x 75..125.
            case 9: {
                const int w = p.right, h = p.bottom;
                x0 = p.left == -1 ? (W - w) / 2 : p.left;
                y0 = p.top == -1 ? (H - h) / 2 : p.top;
                x1 = x0 + w, y1 = y0 + h;
                break;
            }
            // Stretches horizontally; vertically the top is H + p.top and the bottom an inset
            // p.bottom up from the area's bottom.
            case 10:
                x0 = p.left, x1 = W - p.right, y0 = H + p.top, y1 = H - p.bottom;
                break;
            // Anchor 0 and any unknown code read p as absolute edges; a right or bottom not past
            // its start falls back to the estimated size on that axis.
            default: {
                // Keyed by the code, so each distinct unknown code is reported only once however
                // often layout runs.
                if (p.anchor != 0)
                    LogOnce(L"anchor:" + std::to_wstring(p.anchor),
                            L"unknown anchor " + std::to_wstring(p.anchor) + L", placed as 0");
                x0 = p.left, y0 = p.top, x1 = p.right, y1 = p.bottom;
                if (x1 <= x0) x1 = x0 + c->EstimateSize().x;
                if (y1 <= y0) y1 = y0 + c->EstimateSize().y;
                break;
            }
        }
    }
    // An inverted result collapses to an empty rectangle at x0/y0 before being shifted by the
    // area's origin.
    x1 = std::max(x1, x0);
    y1 = std::max(y1, y0);
    return RECT{area.left + x0, area.top + y0, area.left + x1, area.top + y1};
}

// Narrows a placed control to its content when it asks for that. OnSize has seen the room
// it was given (a name label keeps its maxwidth from it); the fitted rectangle is only
// stored.
void FitToContent(CControlUI* c) {
    // Only controls whose look asks for it are narrowed.
    if (!SizeWithContent(c)) return;
    RECT rc = c->GetPos();
    // Width is the estimate, capped by maxWidth when that is non-negative and never wider than the
    // placed rectangle. E.g. estimate 120, maxWidth 80, placed 100 wide: 80.
    int width = c->EstimateSize().x;
    const int maxWidth = c->GetLook().maxWidth;
    if (maxWidth >= 0) width = std::min(width, maxWidth);
    width = std::min(width, Width(rc));
    // In a right-to-left parent the fitted control keeps its right edge, otherwise its left edge.
    if (FlowOf(c->GetParent()) == Flow::RightToLeft)
        rc.left = rc.right - width;
    else
        rc.right = rc.left + width;
    c->SetFittedPos(rc);
}

// A container's children are laid out in the rectangle given to SetPos, not in the fitted one.
void Finish(CControlUI* child, const RECT& rc) {
    child->SetPos(rc);
    FitToContent(child);
    if (CContainerUI* inner = child->AsContainer()) inner->LayoutContent();
}

// Size along a flow (main) for one child, given the room left.
int MainSize(CControlUI* c, const UIInitPos& p, bool horizontal, int room) {
    // Gives the child's length along the flow; room is consulted only for code 8.
    if (NoPos(p)) return horizontal ? c->EstimateSize().x : c->EstimateSize().y;
    const int gapStart = horizontal ? p.left : p.top;
    const int end = horizontal ? p.right : p.bottom;
    switch (p.anchor) {
        // Absolute pos: size is end minus the non-negative start, e.g. left 10, right 60 gives 50;
        // an empty or inverted span falls back to the estimate.
        case 0: {
            const int size = end - std::max(gapStart, 0);
            if (size > 0) return size;
            return horizontal ? c->EstimateSize().x : c->EstimateSize().y;
        }
        // These codes store the size itself in right or bottom.
        case 1:
        case 9:
            return end;
        // Code 4 stretches across the width in ByAnchor, so in a horizontal flow it takes its
        // estimate, and in a vertical one its fixed height p.bottom - p.top.
        case 4:
            return horizontal ? c->EstimateSize().x : p.bottom - p.top;
        // Mirror of code 4 for code 7, whose fixed span is horizontal.
        case 7:
            return horizontal ? p.right - p.left : c->EstimateSize().y;
        // Fills whatever is left of the run; EstimateSize passes a room of 0, so such a child adds
        // only its gap there.
        case 8:
            return std::max(room, 0);
        default:
            return horizontal ? c->EstimateSize().x : c->EstimateSize().y;
    }
}

// Where a flow child lies across the flow (y for a horizontal flow, x otherwise),
// relative to the layout, as its anchor says.
std::pair<int, int> CrossRange(const UIInitPos& p, const RECT& area, bool horizontal) {
    // Returns start and end offsets from the area's top (horizontal flow) or left (vertical flow).
    const int size = horizontal ? Height(area) : Width(area);
    const int start = horizontal ? p.top : p.left, end = horizontal ? p.bottom : p.right;
    if (NoPos(p)) return {0, size};
    switch (p.anchor) {
        case 0:
            // Absolute: the given span if it is not empty, else from the start (at least 0) to the
            // far side.
            return end > start ? std::make_pair(start, end) : std::make_pair(std::max(start, 0), size);
        case 9:
            // Centred when start is -1, otherwise at start with length end.
            return start == -1 ? std::make_pair((size - end) / 2, (size - end) / 2 + end)
                               : std::make_pair(start, start + end);
        case 1:
            // Code 1 measures x from the right, so in a vertical flow (cross axis x) the offset is
            // from the far side. E.g. width 200, left -50, right 40: 150..190.
            return horizontal ? std::make_pair(start, start + end) : std::make_pair(size + start, size + start + end);
        case 3:
            // Code 3 measures y from the bottom, so only a horizontal flow (cross axis y) offsets
            // from the far side.
            return horizontal ? std::make_pair(size + start, size + start + end) : std::make_pair(start, start + end);
        case 5:
            return {size + start, size + start + end};
        // The remaining codes follow ByAnchor on the cross axis: an edge given as an inset uses
        // size - end, a start measured from the far side uses size + start.
        case 2:
            return horizontal ? std::make_pair(start, end) : std::make_pair(size + start, size - end);
        case 4:
            return horizontal ? std::make_pair(start, end) : std::make_pair(start, size - end);
        case 7:
            return horizontal ? std::make_pair(start, size - end) : std::make_pair(start, end);
        case 10:
            return horizontal ? std::make_pair(size + start, size - end) : std::make_pair(start, size - end);
        default:
            // Codes 6, 8 and unknown codes stretch across, with both ends as insets.
            return {start, size - end};
    }
}

// Lays out visible children one after another from a cursor that starts at the area's left (right
// for right-to-left, top for vertical) and advances by each child's gap and size. Each child's
// size is clamped to the room left, so once the run is full, later children get zero length.
void LayoutFlow(CContainerUI* container, Flow flow) {
    const RECT area = container->GetPos();
    const bool horizontal = flow != Flow::TopToBottom;
    int cursor = flow == Flow::RightToLeft ? area.right : (horizontal ? area.left : area.top);
    const int limit = flow == Flow::RightToLeft ? area.left : (horizontal ? area.right : area.bottom);
    for (int i = 0; i < container->GetCount(); ++i) {
        CControlUI* c = container->GetItemAt(i);
        if (!c->IsVisible()) continue;
        const UIInitPos& p = c->GetInitPos();
        // These codes measure from the right or bottom, so they are placed in the whole area by
        // ByAnchor and do not move the cursor.
        if (!NoPos(p) && (p.anchor == 2 || p.anchor == 3 || p.anchor == 5 || p.anchor == 10)) {
            Finish(c, ByAnchor(c, p, area));
            continue;
        }
        // The leading pos field (left or top) is the gap before the child; negatives count as 0.
        const int gap = std::max(horizontal ? p.left : p.top, 0);
        // Room left after the gap; right-to-left moves the cursor toward the left, so the
        // subtraction is reversed. E.g. area 0..300, cursor 250, gap 10: room 40.
        const int room = flow == Flow::RightToLeft ? cursor - gap - limit : limit - cursor - gap;
        int size = MainSize(c, p, horizontal, room);
        // A fitted child takes only its content's room in the run.
        if (SizeWithContent(c)) {
            int content = horizontal ? c->EstimateSize().x : c->EstimateSize().y;
            const int maxWidth = c->GetLook().maxWidth;
            // maxWidth caps only widths, so it applies only in a horizontal flow.
            if (horizontal && maxWidth >= 0) content = std::min(content, maxWidth);
            size = std::min(size, content);
        }
        // Clamped to 0..room, e.g. size 60 with room 40 becomes 40.
        size = std::max(0, std::min(size, std::max(room, 0)));
        // Across the flow the anchor places the child as it would in the whole layout.
        const auto [c0, c1] = CrossRange(p, area, horizontal);
        // Only the cross coordinates of this rectangle are used; the main ones are filled in
        // below.
        const RECT cross =
            horizontal ? RECT{0, area.top + c0, 0, area.top + c1} : RECT{area.left + c0, 0, area.left + c1, 0};
        RECT rc;
        if (flow == Flow::LeftToRight)
            rc = RECT{cursor + gap, cross.top, cursor + gap + size, cross.bottom}, cursor += gap + size;
        else if (flow == Flow::RightToLeft)
            rc = RECT{cursor - gap - size, cross.top, cursor - gap, cross.bottom}, cursor -= gap + size;
        else
            rc = RECT{cross.left, cursor + gap, cross.right, cursor + gap + size}, cursor += gap + size;
        // Guards against cross ranges whose end lies before their start, such as an inset past the
        // far side.
        if (rc.bottom < rc.top) rc.bottom = rc.top;
        if (rc.right < rc.left) rc.right = rc.left;
        // Unlike Finish, FitToContent is not called here; content sizing already went into size
        // above.
        c->SetPos(rc);
        if (CContainerUI* inner = c->AsContainer()) inner->LayoutContent();
    }
}

// Widths come ready in the look; a malformed columns text is reported once and the stored widths
// are still returned.
std::vector<int> Columns(const CListUI* list) {
    const ControlLook& look = list->GetLook();
    if (look.columnsBad) LogOnce(L"columns:" + look.columnsText, L"malformed columns \"" + look.columnsText + L"\"");
    return look.columns;
}

void LayoutItemCells(CListItemUI* item, CListUI* list) {
    RECT area = item->GetPos();
    CCheckBoxUI* box = item->GetCheckBox();
    // A visible check box is placed by its own anchor and the cells start after it: area.left
    // moves by twice its left gap plus its width. E.g. left 4, right 20, code 0: 8 + 16 = 24.
    if (box && box->IsVisible()) {
        const UIInitPos& p = box->GetInitPos();
        Finish(box, ByAnchor(box, p, area));
        area.left +=
            std::max(p.left, 0) * 2 + (p.anchor == 9 || p.anchor == 1 ? p.right : std::max(p.right - p.left, 0));
    }
    // Columns apply unless the item masks them or has no list; each child that is not the box or a
    // nested item takes the next column in order.
    const std::vector<int> widths = !item->GetLook().maskColumns && list ? Columns(list) : std::vector<int>();
    int fixed = 0;
    for (int w : widths) fixed += w;
    // rest is the width not claimed by fixed columns, and a zero-width column takes it. E.g. area
    // 300, widths {100,0,50}: the middle column is 150 wide.
    const int rest = std::max(Width(area) - fixed, 0);
    std::size_t column = 0;
    int x = area.left;
    for (int i = 0; i < item->GetCount(); ++i) {
        CControlUI* c = item->GetItemAt(i);
        // Nested list items are rows stacked by the list, not cells.
        if (c == box || IsListItem(c)) continue;
        RECT cell = area;
        // Children past the last column are placed against the whole row area.
        if (column < widths.size()) {
            const int w = widths[column] == 0 ? rest : widths[column];
            cell = RECT{x, area.top, x + w, area.bottom};
            x += w;
            ++column;
        }
        // A hidden child still uses up its column, so later cells keep their places.
        if (c->IsVisible()) Finish(c, ByAnchor(c, c->GetInitPos(), cell));
    }
}

// Items in display order with their heights (hidden ones and children of collapsed
// items take no room).
void CollectRows(CContainerUI* container, int itemHeight, std::vector<std::pair<CListItemUI*, int>>& rows) {
    for (int i = 0; i < container->GetCount(); ++i) {
        CControlUI* child = container->GetItemAt(i);
        if (!IsListItem(child) || !child->IsVisible()) continue;
        auto* item = static_cast<CListItemUI*>(child);
        // A positive pos bottom on the item overrides the list's row height.
        const int h = item->GetInitPos().bottom > 0 ? item->GetInitPos().bottom : itemHeight;
        rows.emplace_back(item, h);
        // Depth-first, so an expanded item's children follow it directly.
        if (item->ShowsChildItems()) CollectRows(item, itemHeight, rows);
    }
}

}  // namespace

bool IsListItem(const CControlUI* control) { return dynamic_cast<const CListItemUI*>(control) != nullptr; }

Flow FlowOf(const CControlUI* control) {
    if (!control || !dynamic_cast<const CLayoutUI*>(control)) return Flow::None;
    const ControlLook& look = control->GetLook();
    // Keyed by the mode text; look.flow is returned regardless.
    if (look.modeUnknown)
        LogOnce(L"mode:" + look.modeText,
                L"unknown layout mode \"" + look.modeText + L"\", children placed by their anchors");
    return look.flow;
}

void PlaceChild(CControlUI* child, const RECT& area) { Finish(child, ByAnchor(child, child->GetInitPos(), area)); }

}  // namespace skarn_detail

// ---- Measuring ----

POINT CControlUI::EstimateSize() {
    // Text takes precedence over the background image; with neither the estimate is 0 by 0.
    const std::wstring text = GetText();
    const skarn_detail::ControlLook& look = GetLook();
    if (!text.empty()) {
        POINT size = skarn_detail::MeasureText(look.font, text);
        size.x += 2;  // room for the last glyph's overhang
        return size;
    }
    if (const auto& image = look.bkImage.Get()) {
        // A strip of state frames is as wide as one frame.
        return POINT{cairo_image_surface_get_width(image.get()) / look.measuredFrames,
                     cairo_image_surface_get_height(image.get())};
    }
    return POINT{0, 0};
}

// Layouts without a flow report 0 by 0.
POINT CLayoutUI::EstimateSize() {
    const skarn_detail::Flow flow = skarn_detail::FlowOf(this);
    if (flow == skarn_detail::Flow::None) return POINT{0, 0};
    // A flow is as long as its children's run and as thick as the thickest.
    POINT sum{0, 0};
    const bool horizontal = flow != skarn_detail::Flow::TopToBottom;
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* c = GetItemAt(i);
        if (!c->IsVisible()) continue;
        const UIInitPos& p = c->GetInitPos();
        const int gap = std::max(horizontal ? p.left : p.top, 0);
        const POINT own = c->EstimateSize();
        // Room 0, so a code-8 child contributes only its gap.
        int size = skarn_detail::MainSize(c, p, horizontal, 0);
        if (skarn_detail::SizeWithContent(c)) size = std::min<int>(size, horizontal ? own.x : own.y);
        if (horizontal)
            sum.x += gap + size, sum.y = std::max<sys::LONG>(sum.y, own.y);
        else
            sum.y += gap + size, sum.x = std::max<sys::LONG>(sum.x, own.x);
    }
    return sum;
}

// ---- Placing children ----

void CContainerUI::LayoutContent() {
    // Each visible child is placed on its own in the container's whole rectangle; hidden children
    // keep their old positions.
    const RECT area = GetPos();
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* c = GetItemAt(i);
        if (c->IsVisible()) skarn_detail::PlaceChild(c, area);
    }
}

// In a plain container no child depends on its siblings, so one child can be re-placed alone.
void CContainerUI::RelayoutChild(CControlUI* child) { skarn_detail::PlaceChild(child, GetPos()); }

void CLayoutUI::LayoutContent() {
    const skarn_detail::Flow flow = skarn_detail::FlowOf(this);
    if (flow == skarn_detail::Flow::None) {
        CContainerUI::LayoutContent();
        return;
    }
    skarn_detail::LayoutFlow(this, flow);
}

void CLayoutUI::RelayoutChild(CControlUI* child) {
    // A flow's children depend on their siblings.
    if (skarn_detail::FlowOf(this) != skarn_detail::Flow::None)
        LayoutContent();
    else
        CContainerUI::RelayoutChild(child);
}

void CLayoutUI::OnChildChanged(CControlUI* child, ChildChange change) {
    // In a window, a flow layout answers a hidden child with child->Resize(); any other case goes
    // to the base handling.
    if (change == ChildChange::Hidden && GetWindow() != nullptr &&
        skarn_detail::FlowOf(this) != skarn_detail::Flow::None)
        child->Resize();
    else
        CContainerUI::OnChildChanged(child, change);
}

// Rows owned by a list split into columns; an item without a list places children like a plain
// container.
void CListItemUI::LayoutContent() {
    if (CListUI* list = GetOwnerList())
        skarn_detail::LayoutItemCells(this, list);
    else
        CContainerUI::LayoutContent();
}

void CListItemUI::RelayoutChild(CControlUI* child) {
    // A row's cells depend on their siblings.
    if (GetOwnerList() != nullptr)
        LayoutContent();
    else
        CContainerUI::RelayoutChild(child);
}

// Every visible row, expanded children included, gets a position; y starts above the area by the
// scroll position, so scrolled-off rows get rectangles above it.
void CListUI::LayoutContent() {
    CListUI* list = this;
    list->SetNeedLayout(false);
    const RECT area = list->GetPos();
    const int itemHeight = GetLook().itemHeight;
    std::vector<std::pair<CListItemUI*, int>> rows;
    skarn_detail::CollectRows(list, itemHeight > 0 ? itemHeight : skarn_detail::kDefaultItemHeight, rows);
    int total = 0;
    for (const auto& r : rows) total += r.second;
    CScrollbarUI* bar = list->GetVerticalScrollBar();
    // The bar shows only when the rows are taller than a non-empty area and the look allows it;
    // the range is the overflow. E.g. total 500 in a 300-high list: range 200.
    const bool scroll = total > skarn_detail::Height(area) && skarn_detail::Height(area) > 0 && !GetLook().noScrollBar;
    bar->SetVisible(scroll);
    bar->SetScrollRange(scroll ? total - skarn_detail::Height(area) : 0);
    // Positioned even when hidden.
    bar->SetPos(RECT{area.right - skarn_detail::kScrollBarWidth, area.top, area.right, area.bottom});
    // Rows leave room for the bar only while it is visible.
    const int right = scroll ? area.right - skarn_detail::kScrollBarWidth : area.right;
    int y = area.top - static_cast<int>(bar->GetScrollPos());
    for (const auto& [item, h] : rows) {
        item->SetPos(RECT{area.left, y, right, y + h});
        skarn_detail::LayoutItemCells(item, list);
        y += h;
    }
}

void CTableUI::LayoutContent() {
    CTableUI* table = this;
    // While layout is held, the pass is only recorded as needed.
    if (table->IsLayoutHeld()) {
        table->SetNeedLayout(true);
        return;
    }
    table->SetNeedLayout(false);
    const RECT area = table->GetPos();
    const int itemHeight = GetLook().itemHeight;
    // Parallel top and height vectors indexed by place, plus total; upper_bound below requires top
    // to be ascending.
    const CTableUI::Rows& rows = table->LayoutRows(itemHeight > 0 ? itemHeight : skarn_detail::kDefaultItemHeight);
    CScrollbarUI* bar = table->GetVerticalScrollBar();
    const bool scroll =
        rows.total > skarn_detail::Height(area) && skarn_detail::Height(area) > 0 && !GetLook().noScrollBar;
    bar->SetVisible(scroll);
    bar->SetScrollRange(scroll ? rows.total - skarn_detail::Height(area) : 0);
    bar->SetPos(RECT{area.right - skarn_detail::kScrollBarWidth, area.top, area.right, area.bottom});
    // Consumed after the range is set, so the scroll lands on the new bottom.
    if (table->TakeScrollToEnd()) bar->SetScrollPosOnly(bar->GetScrollRange());
    const int right = scroll ? area.right - skarn_detail::kScrollBarWidth : area.right;
    const int pos = static_cast<int>(bar->GetScrollPos());
    // Margin is half the view height, at least kViewMargin. E.g. view 400 at scroll 1000: margin
    // 200, band 800..1600.
    const int margin = std::max(skarn_detail::Height(area) / 2, skarn_detail::kViewMargin);
    const int from = pos - margin;
    const int to = pos + skarn_detail::Height(area) + margin;
    // upper_bound finds the first row starting after from; stepping back one takes in the row that
    // may straddle from.
    std::size_t first =
        static_cast<std::size_t>(std::upper_bound(rows.top.begin(), rows.top.end(), from) - rows.top.begin());
    if (first > 0) --first;
    std::vector<CListItemUI*> inView;
    for (std::size_t i = first; i < rows.top.size() && rows.top[i] < to; ++i) {
        // Zero-height rows and rows ending at or above from are skipped.
        if (rows.height[i] == 0 || rows.top[i] + rows.height[i] <= from) continue;
        CListItemUI* item = table->ItemAtPlace(i);
        // Row tops are relative to the table's content, so the scroll position is subtracted.
        const int y = area.top - pos + rows.top[i];
        const RECT rc{area.left, y, right, y + rows.height[i]};
        const RECT was = item->GetPos();
        if (item->HasContent() && skarn_detail::Width(was) == skarn_detail::Width(rc) &&
            skarn_detail::Height(was) == skarn_detail::Height(rc)) {
            // Only scrolled: what it holds keeps its places inside it.
            if (was.left != rc.left || was.top != rc.top) item->MoveBy(rc.left - was.left, rc.top - was.top);
        } else {
            item->SetPos(rc);
            if (item->HasContent()) {
                skarn_detail::LayoutItemCells(item, table);
            } else if (table->ContentWaitsForPass()) {
                item->MakeContentAtPass();
            } else {
                item->EnsureContent();  // laid out as it is made
            }
        }
        inView.push_back(item);
    }
    // The test accepts place i when its row lies within a band wider by margin again on each side,
    // e.g. 600..1800 for the numbers above.
    table->SiftMadeItems([&rows, from, to, margin](const CListItemUI*, std::size_t i) {
        return i < rows.top.size() && rows.height[i] > 0 && rows.top[i] + rows.height[i] > from - margin &&
               rows.top[i] < to + margin;
    });
    table->CountPlaced(static_cast<long>(inView.size()));
    // An item that came into view with a layout of its own still to run has it run by
    // the next pass, which looks at the items in view.
    const bool waiting =
        std::any_of(inView.begin(), inView.end(), [](const CListItemUI* item) { return LayoutQueued(item); });
    table->SetItemsInView(std::move(inView));
    // Queued after the items in view are recorded, so the next pass finds them.
    if (waiting) table->QueueLayout();
}
