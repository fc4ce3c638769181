// Controls of the window library. A control has an id, a text, a tooltip, visibility,
// enabled and mouse-enabled states, user data, flags, and a table of attributes (names
// compared without regard to case). Every attribute is kept as given, so tests and the
// shell can read it back; the painters read the looks from them ("bk.color", "bk.image",
// "txt.font", ...; see skarn/Render.h).
//
// Each kind of control paints and measures itself (PaintContent, EstimateSize) and each
// kind of container places its children (LayoutContent); the painter and the layout only
// walk the tree.
#pragma once
#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "skarn/UIBase.h"

class CWindowUI;
class CContainerUI;
namespace skarn_detail {
struct ControlLook;
}  // namespace skarn_detail

// Initial position as a layout gives it ("pos" = "l,t,r,b[,anchor]"): four numbers and an
// anchor code that says how they place the control inside its parent's rectangle
// (W and H are the parent's width and height; x, y are relative to its top-left corner):
//
//   0  top-left:      x l..r, y t..b. A right (bottom) not beyond the left (top) takes
//                     the width (height) of the content.
//   1  top-right, fixed size: x from W+l, width r; y from t, height b.
//   2  right edge:    x W+l .. W-r; y t..b.
//   3  bottom-left, fixed size: x from l, width r; y from H+t, height b.
//   4  top band:      x l .. W-r; y t..b.
//   5  bottom-right, fixed size: x from W+l, width r; y from H+t, height b.
//   6  content strip: x from l, the width of the content (at most up to W-r); y t .. H-b.
//   7  left band:     x l..r; y t .. H-b.
//   8  fill:          x l .. W-r; y t .. H-b (the four numbers are insets).
//   9  fixed size:    width r, height b; x l and y t, or centred in that direction when
//                     the number is -1.
//   10 bottom band:   x l .. W-r; y H+t .. H-b (t negative: the band's height).
//
// A pos of four zeros (none given) fills the parent. "sizewithcontent" narrows a control
// to its content (its text measured in its font; a layout: its children), never wider
// than "maxwidth" (when set) or the room it has.
//
// Flows: a Layout with "mode" lefttoright, righttoleft or toptobottom places its visible
// children one after the other along that direction; l (t for toptobottom) is the gap
// before a child (-1 counts as 0), its size along the flow comes from its anchor as
// above (a child without pos: its content), and across the flow the anchor places it in
// the layout's height (width). Children with anchors 2, 3, 5 and 10 stay outside the run
// and are placed against the layout's edges by their anchor.
//
// Tables (List, Table, SimpleTable): items are stacked top to bottom from the scroll
// position; an item is as tall as the bottom of its pos, or "itemheight" of the table
// when that is 0; child items of an expanded item follow it; hidden items (also those a
// filter hides) take no room. Inside a table item the first children fill the table's
// "columns" ("w0,w1,..." widths, 0 = what is left), one child per column, and the
// other children are placed against the whole item; an item's check box takes a strip
// at its left (its left, width and left again) before the columns; "MaskCols" on an
// item places all its children against the whole item. A vertical scroll bar appears
// when the items are taller than the table.
//
// "zorder" orders painting among siblings (higher on top; the same: in tree order) and
// hit testing the other way round.
struct UIInitPos {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int anchor = 0;
};

class CViewUI : public BaseObject {
public:
    void SetInitPos(int left, int top, int right, int bottom, int anchor);
    const UIInitPos& GetInitPos() const { return m_initPos; }
    void ZOrder(int z) { m_zOrder = z; }
    int GetZOrder() const { return m_zOrder; }

private:
    UIInitPos m_initPos;
    int m_zOrder = 0;
};

class CControlUI : public CViewUI {
public:
    CControlUI() = default;
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;
    ~CControlUI() override;

    // The element name a layout uses for this class ("Label", "Button", ...).
    virtual std::wstring GetClass() const { return L"Control"; }

    // Tree
    CContainerUI* GetParent() const { return m_pParent; }
    void SetParent(CContainerUI* parent) { m_pParent = parent; }
    // The window whose tree holds the control; null while it is in none.
    CWindowUI* GetWindow() const;
    virtual CContainerUI* AsContainer() { return nullptr; }

    // Text and tooltip
    virtual std::wstring GetText() const { return m_details ? m_details->text : std::wstring(); }
    virtual void SetText(const std::wstring& text);
    std::wstring GetToolTip() const { return m_details ? m_details->toolTip : std::wstring(); }
    void SetToolTip(const std::wstring& text);

    // States
    bool IsVisible() const { return m_visible; }
    // A change is repainted, and the control placed again where that is cheap (a list
    // stacks its items again before its next paint).
    virtual void SetVisible(bool visible);
    // Visible itself and every container above it visible.
    bool IsShown() const;
    bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool enabled);
    bool IsMouseEnabled() const { return m_mouseEnabled; }
    void SetMouseEnabled(bool enabled) { m_mouseEnabled = enabled; }

    // User data: a number or a pointer the owner keeps with the control.
    std::uintptr_t GetUserData() const { return m_userData; }
    void SetUserData(std::uintptr_t data) { m_userData = data; }

    std::uint32_t GetControlFlags() const { return m_details ? m_details->flags : 0; }
    void ModifyControlFlags(std::uint32_t add, std::uint32_t remove);

    // Attributes. Known names change the control's state ("id", "name", "text",
    // "textkey" (a string key), "tooltip", "visible", "enable", "mouse", "style", "pos",
    // "userdata"); every attribute is also kept and read back by GetAttribute.
    virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
    std::wstring GetAttribute(const std::wstring& name) const;
    bool HasAttribute(const std::wstring& name) const;
    // Applies the attributes of a style of the loaded packs; false when it is unknown.
    bool SetStyle(const std::wstring& styleName);
    const std::wstring& GetStyle() const;

    // The looks parsed from the attributes (colours, images, fonts, alignment, the sizes
    // the layout reads), made when the control is first painted or measured and kept
    // until they may change: any attribute or the style set, the language or the skin
    // changed (DropLook). A pack added since they were made has them made again.
    const skarn_detail::ControlLook& GetLook() const;
    bool HasParsedLook() const;
    void DropLook();
    // The user-interface language changed: the looks are dropped and the text and
    // tooltip that came from a string key ("textkey", "tooltipkey") are read again,
    // unless the program has set others since.
    void OnLanguageChanged();

    // Layout (the model is described at UIInitPos). Resize places the control again in
    // its parent (a flow, or a table item's cells: the parent's children again) and lays
    // out what it holds; the rectangle reaches OnSize. Window coordinates.
    const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(const RECT& rc);
    virtual void OnSize(const RECT& rc);
    // Moves the control and everything it holds by (dx, dy) without laying it out again
    // (its size and its children's places inside it stay).
    void MoveBy(int dx, int dy);
    virtual void Resize();
    // The rectangle after "sizewithcontent" narrowed the one OnSize saw (the layout's).
    void SetFittedPos(const RECT& rc) { m_rcItem = rc; }
    // Asks for the control's rectangle to be painted again.
    void Invalidate(bool erase = false);
    int GetInvalidateCount() const { return m_invalidateCount; }

    // Events: delegates first; when they all return true the control's own handling runs.
    CEventDelegate OnEvent;
    void SendEvent(int type, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual void DoEvent(TEventUI& event);

    // Notifications: to the notify target, then every composite above, then the window;
    // the first that handles it stops it. True when someone handled it.
    void SetINotifyUI(INotifyUI* target) { m_pNotifyTarget = target; }
    INotifyUI* GetINotifyUI() const { return m_pNotifyTarget; }
    bool SendNotify(int type, WPARAM wParam = 0, LPARAM lParam = 0);

    // What a click does: buttons notify UINOTIFY_CLICK (when visible and enabled).
    virtual bool Activate();

    // Painting: the control's own look inside rc (its rectangle, window coordinates; the
    // clip is set to the part that shows). A container's children are painted after it.
    virtual void PaintContent(cairo_t* cr, const RECT& rc);
    // The size the content asks for (its text in its font, else its image), used by
    // "sizewithcontent", by flows for children without a size and by the anchors that
    // take the content's size.
    virtual POINT EstimateSize();
    // The look state the state strips pick a frame by (0 normal, 1 hot, 2 pushed, 3
    // disabled).
    virtual int GetLookState() const { return IsEnabled() ? 0 : 3; }

    // Finds a control by dotted path below (and, for the first part, including) this one.
    virtual CControlUI* FindControl(const std::wstring& path);

protected:
    // Repaints where the control was (before) and where it is now.
    void InvalidateMoved(const RECT& before);
    // Asks the next layout pass (CContainerUI::UpdateLayout from the root) to come by this
    // control: its containers up to the root are marked on the way.
    void QueueLayout();
    // The window of a root container, kept with the details (only a root has one).
    CWindowUI* OwnerWindowOfRoot() const { return m_details ? m_details->ownerWindow : nullptr; }
    void SetOwnerWindowOfRoot(CWindowUI* window);
    // An attribute a control keeps in a field of its own rather than in the table (key in
    // lower case); false when key is not one of those or it is not set.
    virtual bool GetOwnAttribute(const std::wstring& /*key*/, std::wstring& /*value*/) const { return false; }

private:
    // What many controls never set (the rows of a long table: none of it), kept in a
    // block that is made when the first of it is set.
    struct Details {
        ~Details();  // where the looks are a complete type
        std::wstring text;
        std::wstring toolTip;
        std::wstring style;
        std::map<std::wstring, std::wstring> attributes;  // lower-case name -> value
        std::uint32_t flags = 0;
        CWindowUI* ownerWindow = nullptr;
        mutable std::unique_ptr<skarn_detail::ControlLook> look;
        bool textFromKey = false;
        bool toolTipFromKey = false;
    };
    Details& MakeDetails();

    std::unique_ptr<Details> m_details;
    std::uintptr_t m_userData = 0;
    RECT m_rcItem;
    int m_invalidateCount = 0;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_mouseEnabled = true;
    bool m_layoutQueued = false;  // this control or one below waits for the layout pass
    CContainerUI* m_pParent = nullptr;
    friend class CContainerUI;
    int m_slotInParent = -1;  // where the parent last put it among its children (a hint)
    INotifyUI* m_pNotifyTarget = nullptr;
};

// A control that owns child controls.
class CContainerUI : public CControlUI {
public:
    ~CContainerUI() override;
    std::wstring GetClass() const override { return L"Container"; }
    CContainerUI* AsContainer() override { return this; }

    // Adding passes ownership to the container.
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    // Removes and destroys the child (or only takes it out when doNotDestroy).
    virtual bool Remove(CControlUI* control, bool doNotDestroy = false);
    virtual void RemoveAll();
    int GetCount() const {
        CloseHoles();
        return static_cast<int>(m_items.size());
    }
    CControlUI* GetItemAt(int index) const;
    int GetItemIndex(CControlUI* control) const;
    // A control by dotted path inside this container (case-insensitive ids).
    CControlUI* GetItem(const std::wstring& path) { return FindControl(path); }

    CControlUI* FindControl(const std::wstring& path) override;
    // Depth-first search for a descendant with this id (case-insensitive).
    CControlUI* FindDescendant(const std::wstring& id);

    POINT EstimateSize() override { return POINT{0, 0}; }
    void PaintContent(cairo_t* cr, const RECT& rc) override;
    // The children in paint order, bottom first ("zorder", then tree order); hit testing
    // walks it from the top.
    virtual void GetPaintOrder(std::vector<CControlUI*>& order) const;
    // Drawn over the children (a list's scroll bar).
    virtual void PaintOverlay(cairo_t* /*cr*/, const RECT& /*rc*/) {}
    // Places the children inside the container's own rectangle (set already), each by
    // its pos, and lays out what they hold.
    virtual void LayoutContent();
    // Places one child again after it asked for that (Resize): by its pos here; where a
    // child's place depends on its siblings', all of them.
    virtual void RelayoutChild(CControlUI* child);

    // A child tells its container what changed about it, as a widget asks its parent for
    // a new size. Here a child added to a tree on screen, or shown, takes its place at
    // once; a list instead marks itself and stacks its items at the next layout pass.
    enum class ChildChange { Added, Shown, Hidden };
    virtual void OnChildChanged(CControlUI* child, ChildChange change);
    // The layout pass: runs the layout that containers below asked for since the last
    // pass (QueueLayout), for those shown and placed; the others wait for a later pass.
    // The window runs it before it paints and before it finds the control under the mouse.
    void UpdateLayout();

    // The window of a root container (set by CWindowUI).
    void SetOwnerWindow(CWindowUI* window) { SetOwnerWindowOfRoot(window); }
    CWindowUI* GetOwnerWindow() const { return OwnerWindowOfRoot(); }

protected:
    // The part of the layout pass for this container itself (a list that asked for it
    // stacks its items); true when that laid out everything below as well.
    virtual bool RunQueuedLayout() { return false; }
    // The layout pass over these children (those that wait for it); this container
    // keeps waiting while one of them does.
    void UpdateLayoutOf(const std::vector<CControlUI*>& children);
    static bool LayoutQueued(const CControlUI* control) { return control->m_layoutQueued; }
    // The children in tree order (those keep takes, when given), sorted by "zorder".
    void CollectByZOrder(std::vector<CControlUI*>& order, bool (*keep)(const CControlUI*) = nullptr) const;

    // The children in order. A removed child leaves a hole (null) at once, closed in one
    // pass when the holes are as many as the children or the children are next counted
    // or indexed, so that taking many children out one by one stays linear.
    void CloseHoles() const {
        if (m_holes != 0) CloseHolesNow();
    }
    mutable std::vector<CControlUI*> m_items;

private:
    void CloseHolesNow() const;
    // The child's index, holes included, or -1 (control is a control, maybe another's).
    int SlotOf(const CControlUI* control) const;
    mutable std::size_t m_holes = 0;
};

// A container that lays its children out ("mode": "lefttoright", "toptobottom", ...).
class CLayoutUI : public CContainerUI {
public:
    std::wstring GetClass() const override { return L"Layout"; }
    POINT EstimateSize() override;
    void LayoutContent() override;
    void RelayoutChild(CControlUI* child) override;
    // A flow places its other children again when one is hidden.
    void OnChildChanged(CControlUI* child, ChildChange change) override;
};

// A layout that is built from a template style of the packs and listens to the
// notifications of the controls inside it.
class CCompositeUI : public CLayoutUI, public INotifyUI {
public:
    std::wstring GetClass() const override { return L"Composite"; }
    // Builds this control from the style (its attributes and child controls) and adds it
    // to the parent (when given). False when the style is unknown; nothing is added then.
    bool Create(CContainerUI* parent, const std::wstring& styleName);
    bool ProcessNotify(TNotifyUI*) override { return false; }
    virtual void OnCreate() {}
};

class CLabelUI : public CControlUI {
public:
    std::wstring GetClass() const override { return L"Label"; }
};

class CButtonUI : public CLabelUI {
public:
    std::wstring GetClass() const override { return L"Button"; }
    bool Activate() override;
    void DoEvent(TEventUI& event) override;
    // Look state (0 normal, 1 hot, 2 pushed, 3 disabled); the layouts' "bk.imgseq" picks
    // an image per state.
    void SetState(int state) { m_state = state; }
    int GetState() const { return m_state; }
    int GetLookState() const override { return IsEnabled() ? m_state : 3; }
    void PaintContent(cairo_t* cr, const RECT& rc) override;

private:
    int m_state = 0;
};

class CAutoSizeButtonUI : public CButtonUI {
public:
    std::wstring GetClass() const override { return L"AutoSizeButton"; }
};

class CCheckBoxUI : public CButtonUI {
public:
    std::wstring GetClass() const override { return L"CheckBox"; }
    bool IsSelected() const { return m_selected; }
    void Selected(bool selected) { m_selected = selected; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    // A click toggles the mark, then notifies the click.
    bool Activate() override;
    void PaintContent(cairo_t* cr, const RECT& rc) override;

private:
    bool m_selected = false;
};

class CProgressBarUI : public CControlUI {
public:
    std::wstring GetClass() const override { return L"ProgressBar"; }
    void SetRange(std::int64_t minValue, std::int64_t maxValue);
    std::int64_t GetMinValue() const { return m_min; }
    std::int64_t GetMaxValue() const { return m_max; }
    // Clamped to the range.
    void SetPos(std::int64_t pos, bool redraw = true);
    std::int64_t GetPos() const { return m_pos; }
    void SetAttribute(const std::wstring& name, const std::wstring& value) override;
    void PaintContent(cairo_t* cr, const RECT& rc) override;

private:
    std::int64_t m_min = 0;
    std::int64_t m_max = 100;
    std::int64_t m_pos = 0;
};

// A busy animation: plays while shown.
class CAnimationUI : public CControlUI {
public:
    std::wstring GetClass() const override { return L"Animation"; }
    void SetVisible(bool visible) override;
    bool IsPlaying() const { return m_playing; }
    // The frame shown (of "frames"); the window's animation timer moves it on.
    int GetFrame() const { return m_frame; }
    void NextFrame();
    void PaintContent(cairo_t* cr, const RECT& rc) override;

private:
    bool m_playing = true;
    int m_frame = 0;
};

class CScrollbarUI : public CControlUI {
public:
    std::wstring GetClass() const override { return L"Scrollbar"; }
    std::int64_t GetScrollRange() const { return m_range; }
    void SetScrollRange(std::int64_t range);
    std::int64_t GetScrollPos() const { return m_pos; }
    // reason: the library's scroll code (7 = to the end); notify: whether listeners hear.
    void SetScrollPos(std::int64_t pos, int reason = 0, bool notify = true);
    // The position alone (for the list's own layout).
    void SetScrollPosOnly(std::int64_t pos);
    // The thumb on the track (the bar's rectangle): as tall as the view's share of the
    // whole, at least 20 px, placed by the position. False while there is nothing to
    // scroll.
    bool GetThumb(double& top, double& height) const;
    // The position that puts the thumb's top at y (clamped to the range).
    std::int64_t PosForThumbTop(double y) const;
    // One page: the height of the view.
    std::int64_t GetPage() const { return GetPos().bottom - GetPos().top; }
    // The thumb, when there is something to scroll.
    void PaintContent(cairo_t* cr, const RECT& rc) override;

private:
    std::int64_t m_range = 0;
    std::int64_t m_pos = 0;
};
