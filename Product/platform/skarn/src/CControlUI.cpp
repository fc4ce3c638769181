/*
 * Implements the shared behaviour of controls, containers, buttons, check boxes, progress bars,
 * animations and scroll bars. A control keeps its less common state (text, tool tip, owner window,
 * flags, raw attributes, parsed look) in a Details block that is made only when something is set.
 * Attributes arrive as name/value strings through SetAttribute, which stores the raw value and
 * routes known names to setters. Events go to DoEvent, which may turn them into notifications that
 * bubble from an explicit target through INotifyUI ancestors to the window. Containers own their
 * children, leave null holes on removal to avoid shifting, and mark pending layout with
 * m_layoutQueued flags up the parent chain.
 */
#include "skarn/CControlUI.h"

#include <algorithm>
#include <cmath>

#include "ControlLook.h"
#include "Engine.h"
#include "Layout.h"
#include "Resources.h"
#include "skarn/CListUI.h"
#include "skarn/CWindowUI.h"
#include "skarn/UIEngine.h"
#include "sys/text.h"

using skarn_detail::Lower;
using skarn_detail::ParseBool;
using skarn_detail::ParseInt;

namespace {

// Splits on every dot and keeps empty parts: "a..b" gives {"a","","b"}, "a." gives {"a",""}, and
// an empty path gives one empty part.
std::vector<std::wstring> SplitPath(const std::wstring& path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t dot = path.find(L'.', start);
        const std::size_t end = dot == std::wstring::npos ? path.size() : dot;
        parts.push_back(path.substr(start, end - start));
        if (dot == std::wstring::npos) break;
        start = dot + 1;
    }
    return parts;
}

// "l,t,r,b[,anchor]"
bool ParsePos(const std::wstring& text, UIInitPos& pos) {
    // Reads up to five comma-separated integers. Any part that fails ParseInt fails the whole, as
    // do fewer than four. The anchor stays 0 when omitted, and anything after a fifth comma is not
    // read: "1,2,3,4,5,6" yields anchor 5.
    long long v[5] = {0, 0, 0, 0, 0};
    int count = 0;
    std::size_t start = 0;
    while (count < 5) {
        const std::size_t comma = text.find(L',', start);
        if (!ParseInt(text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start), v[count])) {
            return false;
        }
        ++count;
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    if (count < 4) return false;
    pos = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]),
           static_cast<int>(v[4])};
    return true;
}

}  // namespace

// ---- CViewUI ----

void CViewUI::SetInitPos(int left, int top, int right, int bottom, int anchor) {
    m_initPos = {left, top, right, bottom, anchor};
}

// ---- CControlUI ----

CControlUI::~CControlUI() { skarn_detail::ControlDestroyed(this); }

// Only the topmost ancestor is asked for its window, so every control in a tree reports the window
// registered on that tree's root.
CWindowUI* CControlUI::GetWindow() const {
    const CControlUI* top = this;
    while (top->m_pParent) top = top->m_pParent;
    return top->OwnerWindowOfRoot();
}

namespace {
// Returned by reference when a control has no Details, so getters can hand out a const reference
// without allocating.
const std::wstring kNoText;
}  // namespace

CControlUI::Details::~Details() = default;

// Most setters below skip this call when the new value would equal the default, so controls that
// set nothing never allocate Details.
CControlUI::Details& CControlUI::MakeDetails() {
    if (!m_details) m_details = std::make_unique<Details>();
    return *m_details;
}

void CControlUI::SetText(const std::wstring& text) {
    // Any direct set stops the text following its string key, even when the text is unchanged.
    // Callers that set text from a key raise the flag again after this call.
    if (m_details) m_details->textFromKey = false;
    // An unchanged text returns here without allocating Details or repainting.
    if (text == (m_details ? m_details->text : kNoText)) return;
    MakeDetails().text = text;
    Invalidate();
}

void CControlUI::ModifyControlFlags(std::uint32_t add, std::uint32_t remove) {
    // With no Details and nothing to add, no Details are allocated just to clear bits.
    if (!m_details && add == 0) return;
    Details& details = MakeDetails();
    details.flags = (details.flags & ~remove) | add;
}

void CControlUI::SetOwnerWindowOfRoot(CWindowUI* window) {
    if (!m_details && window == nullptr) return;
    MakeDetails().ownerWindow = window;
}

void CControlUI::SetToolTip(const std::wstring& text) {
    if (!m_details && text.empty()) return;
    MakeDetails().toolTip = text;
    m_details->toolTipFromKey = false;
}

// Empty when no Details exist.
const std::wstring& CControlUI::GetStyle() const { return m_details ? m_details->style : kNoText; }

void CControlUI::SetEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    Invalidate();
}

void CControlUI::SetVisible(bool visible) {
    if (visible == m_visible) return;
    // The old area is invalidated before the flag changes, so hiding repaints the place the
    // control leaves. The parent hears of the change afterwards and sees the new state.
    if (CWindowUI* window = GetWindow()) window->InvalidateArea(m_rcItem);
    m_visible = visible;
    if (m_pParent)
        m_pParent->OnChildChanged(this, visible ? CContainerUI::ChildChange::Shown : CContainerUI::ChildChange::Hidden);
}

// Unlike IsVisible, a control counts as shown only when it and every ancestor are visible.
bool CControlUI::IsShown() const {
    for (const CControlUI* c = this; c; c = c->m_pParent) {
        if (!c->m_visible) return false;
    }
    return true;
}

void CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    // The thread check runs before anything is changed.
    if (CWindowUI* window = GetWindow()) window->CheckThread(this);
    const std::wstring key = Lower(name);
    Details& details = MakeDetails();
    // The raw value is kept under the lower-cased name so GetAttribute can return it later.
    // Dropping the look makes the next GetLook parse again with the new attribute.
    details.attributes[key] = value;
    details.look.reset();
    long long number = 0;
    if (key == L"id" || key == L"name") {
        SetId(value);
    } else if (key == L"text") {
        SetText(value);
    } else if (key == L"textkey") {
        SetText(I18NSTR(value, 0));
        // The flag is raised after SetText, because SetText clears it.
        details.textFromKey = true;
    } else if (key == L"tooltip") {
        SetToolTip(value);
    } else if (key == L"tooltipkey") {
        SetToolTip(I18NSTR(value, 0));
        details.toolTipFromKey = true;
    } else if (key == L"visible") {
        SetVisible(ParseBool(value));
    } else if (key == L"enable" || key == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (key == L"mouse") {
        SetMouseEnabled(ParseBool(value));
    } else if (key == L"style") {
        SetStyle(value);
    } else if (key == L"pos") {
        UIInitPos pos;
        // A position that fails to parse is not applied, but its raw text stays stored.
        if (ParsePos(value, pos)) SetInitPos(pos.left, pos.top, pos.right, pos.bottom, pos.anchor);
    } else if (key == L"zorder" && ParseInt(value, number)) {
        ZOrder(static_cast<int>(number));
    } else if (key == L"userdata" && ParseInt(value, number)) {
        SetUserData(static_cast<std::uintptr_t>(number));
    }
}

// Live state for text, tool tip, id, visible and enabled wins over stored strings, then a
// subclass's GetOwnAttribute, then the raw stored value; an unknown name gives an empty string.
// "visible" reports the control's own flag, not IsShown.
std::wstring CControlUI::GetAttribute(const std::wstring& name) const {
    const std::wstring key = Lower(name);
    if (key == L"text") return GetText();
    if (key == L"tooltip") return GetToolTip();
    if (key == L"id" || key == L"name") return GetId();
    if (key == L"visible") return m_visible ? L"1" : L"0";
    if (key == L"enable" || key == L"enabled") return m_enabled ? L"1" : L"0";
    std::wstring own;
    if (GetOwnAttribute(key, own)) return own;
    if (!m_details) return std::wstring();
    const auto found = m_details->attributes.find(key);
    return found == m_details->attributes.end() ? std::wstring() : found->second;
}

bool CControlUI::HasAttribute(const std::wstring& name) const {
    const std::wstring key = Lower(name);
    std::wstring own;
    return GetOwnAttribute(key, own) || (m_details && m_details->attributes.count(key) != 0);
}

const skarn_detail::ControlLook& CControlUI::GetLook() const {
    // A cached look is parsed again whenever the resources' generation differs from the one it was
    // parsed at.
    const unsigned generation = skarn_detail::Resources().GetGeneration();
    if (!m_details) {
        // Nothing set (the rows of a long table): the looks of no attributes, shared by
        // the controls of the thread.
        thread_local std::unique_ptr<skarn_detail::ControlLook> none;
        if (!none || none->generation != generation) none = skarn_detail::ParseLook(*this);
        return *none;
    }
    auto& look = m_details->look;
    if (!look || look->generation != generation) look = skarn_detail::ParseLook(*this);
    return *look;
}

void CControlUI::OnLanguageChanged() {
    // The look is dropped even for controls without Details, so the shared look is not relied on
    // to still match.
    DropLook();
    if (!m_details) return;
    // Texts given by a string key (and not replaced since) are read in the new language.
    if (m_details->textFromKey) {
        SetText(I18NSTR(GetAttribute(L"textkey"), 0));
        // SetText cleared the flag; it is raised again so the next language change still re-reads
        // this text.
        m_details->textFromKey = true;
    }
    if (m_details->toolTipFromKey) {
        SetToolTip(I18NSTR(GetAttribute(L"tooltipkey"), 0));
        m_details->toolTipFromKey = true;
    }
}

bool CControlUI::HasParsedLook() const { return m_details && m_details->look; }

void CControlUI::DropLook() {
    if (m_details) m_details->look.reset();
}

bool CControlUI::SetStyle(const std::wstring& styleName) {
    Details& details = MakeDetails();
    // The name is recorded, also as the "style" attribute, even when no such style exists and
    // false is returned.
    details.look.reset();
    details.style = styleName;
    details.attributes[L"style"] = styleName;
    const auto style = skarn_detail::Resources().FindStyle(styleName);
    if (!style) return false;
    // Each style attribute goes through SetAttribute except "name" and "style", so applying a
    // style neither renames the control nor starts another SetStyle.
    for (const auto& [name, value] : style->attributes) {
        if (!sys::EqualsNoCase(name, L"name") && !sys::EqualsNoCase(name, L"style")) SetAttribute(name, value);
    }
    return true;
}

void CControlUI::SetPos(const RECT& rc) {
    if (CWindowUI* window = GetWindow()) window->CheckThread(this);
    // The rectangle is set before the virtual OnSize, so an override sees the new rectangle even
    // if it does not call the base.
    m_rcItem = rc;
    OnSize(rc);
}

void CControlUI::OnSize(const RECT& rc) { m_rcItem = rc; }

// Shifts this control and, recursively, its children by the same offset without running any
// layout.
void CControlUI::MoveBy(int dx, int dy) {
    m_rcItem.left += dx;
    m_rcItem.right += dx;
    m_rcItem.top += dy;
    m_rcItem.bottom += dy;
    if (CContainerUI* container = AsContainer()) {
        for (int i = 0; i < container->GetCount(); ++i) container->GetItemAt(i)->MoveBy(dx, dy);
    }
}

// A child is placed by its parent; a root container lays out its own content. Both the old and the
// new rectangles are repainted.
void CControlUI::Resize() {
    const RECT before = m_rcItem;
    if (m_pParent) {
        m_pParent->RelayoutChild(this);
    } else if (CContainerUI* self = AsContainer()) {
        self->LayoutContent();
    }
    InvalidateMoved(before);
}

void CControlUI::InvalidateMoved(const RECT& before) {
    if (CWindowUI* window = GetWindow()) {
        window->InvalidateArea(before);
        window->InvalidateArea(m_rcItem);
    }
}

void CControlUI::QueueLayout() {
    // Stops at the first control already queued: the loop keeps every queued control's ancestors
    // queued, so the rest of the chain is already marked.
    for (CControlUI* c = this; c != nullptr && !c->m_layoutQueued; c = c->m_pParent) c->m_layoutQueued = true;
}

void CControlUI::Invalidate(bool erase) {
    (void)erase;
    // Counted on every call, even when the control is in no window.
    ++m_invalidateCount;
    if (CWindowUI* window = GetWindow()) window->InvalidateArea(m_rcItem);
}

void CControlUI::SendEvent(int type, WPARAM wParam, LPARAM lParam) {
    TEventUI event;
    event.Type = type;
    event.pSender = this;
    event.wParam = wParam;
    event.lParam = lParam;
    DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
    // When OnEvent returns false the event is consumed and no default handling follows.
    if (!OnEvent(&event)) return;
    if (event.Type == UIEVENT_CONTEXTMENU && IsEnabled()) SendNotify(UINOTIFY_CONTEXTMENU, event.wParam, event.lParam);
}

bool CControlUI::SendNotify(int type, WPARAM wParam, LPARAM lParam) {
    TNotifyUI notify;
    notify.nType = type;
    notify.pSender = this;
    notify.wParam = wParam;
    notify.lParam = lParam;
    // The explicit target is asked first, then each INotifyUI ancestor, then the window; the first
    // to return true ends the search. The target is skipped later, so it is never asked twice.
    if (m_pNotifyTarget && m_pNotifyTarget->ProcessNotify(&notify)) return true;
    for (CContainerUI* c = m_pParent; c; c = c->GetParent()) {
        auto* listener = dynamic_cast<INotifyUI*>(c);
        if (listener && listener != m_pNotifyTarget && listener->ProcessNotify(&notify)) return true;
    }
    CWindowUI* window = GetWindow();
    return window && static_cast<INotifyUI*>(window) != m_pNotifyTarget && window->Notify(&notify);
}

bool CControlUI::Activate() { return false; }

// A plain control matches only a one-part path equal to its own id, ignoring case; "a.b" gives
// null.
CControlUI* CControlUI::FindControl(const std::wstring& path) {
    const auto parts = SplitPath(path);
    return parts.size() == 1 && sys::EqualsNoCase(parts[0], GetId()) ? this : nullptr;
}

// ---- CContainerUI ----

CContainerUI::~CContainerUI() {
    for (CControlUI* c : m_items) delete c;  // delete of a hole does nothing
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
    if (CWindowUI* window = GetWindow()) window->CheckThread(this);
    // Null, the container itself, and indices outside 0..GetCount() are refused; an index equal to
    // GetCount() appends.
    if (!control || control == this || index < 0 || index > GetCount()) return false;
    m_items.insert(m_items.begin() + index, control);
    control->SetParent(this);
    // The slot is a hint for SlotOf. Later inserts before it can make it stale, which SlotOf
    // detects.
    control->m_slotInParent = index;
    // A control that waits for the layout pass keeps waiting in its new tree.
    if (control->m_layoutQueued) {
        // Cleared first because QueueLayout stops at a control that is already queued, and the new
        // ancestors must be marked.
        control->m_layoutQueued = false;
        control->QueueLayout();
    }
    OnChildChanged(control, ChildChange::Added);
    return true;
}

void CContainerUI::OnChildChanged(CControlUI* child, ChildChange change) {
    // Added to a tree on screen, or shown: it takes its place now.
    if (change == ChildChange::Hidden || !child->IsVisible() || GetWindow() == nullptr) return;
    const RECT& rc = GetPos();
    // A container without area yet places the new child in its own later layout.
    if (change == ChildChange::Added && (rc.right <= rc.left || rc.bottom <= rc.top)) return;
    child->Resize();
}

void CContainerUI::UpdateLayout() {
    // A hidden or empty container stays queued and is laid out by a later pass.
    if (!m_layoutQueued || !IsVisible() || GetPos().right <= GetPos().left || GetPos().bottom <= GetPos().top) return;
    m_layoutQueued = false;
    // A subclass whose RunQueuedLayout returns true has done the whole pass, so the children are
    // not walked.
    if (RunQueuedLayout()) return;
    UpdateLayoutOf(m_items);
}

void CContainerUI::UpdateLayoutOf(const std::vector<CControlUI*>& children) {
    bool waiting = false;
    for (CControlUI* c : children) {
        if (c == nullptr || !c->m_layoutQueued) continue;
        if (CContainerUI* inner = c->AsContainer()) inner->UpdateLayout();
        // A child still queued after its update (hidden or not yet placed) keeps this container
        // queued.
        waiting = waiting || c->m_layoutQueued;
    }
    // What is hidden or not placed yet is laid out by a later pass.
    if (waiting) m_layoutQueued = true;
}

// Constant time when the hint still points at the control, otherwise a linear search; -1 for null
// or a control that is not a child.
int CContainerUI::SlotOf(const CControlUI* control) const {
    if (control == nullptr) return -1;
    const int hint = control->m_slotInParent;
    if (hint >= 0 && static_cast<std::size_t>(hint) < m_items.size() &&
        m_items[static_cast<std::size_t>(hint)] == control) {
        return hint;
    }
    const auto found = std::find(m_items.begin(), m_items.end(), control);
    return found == m_items.end() ? -1 : static_cast<int>(found - m_items.begin());
}

void CContainerUI::CloseHolesNow() const {
    // Example: [A, null, B] becomes [A, B] and B's slot hint becomes 1.
    std::erase(m_items, nullptr);
    m_holes = 0;
    for (std::size_t i = 0; i < m_items.size(); ++i) m_items[i]->m_slotInParent = static_cast<int>(i);
}

bool CContainerUI::Remove(CControlUI* control, bool doNotDestroy) {
    if (CWindowUI* window = GetWindow()) window->CheckThread(this);
    const int slot = SlotOf(control);
    if (slot < 0) return false;
    // Removing the last child also pops trailing holes: removing B from [A, null, null, B] leaves
    // [A] with two fewer holes.
    if (static_cast<std::size_t>(slot) + 1 == m_items.size()) {
        // The last child: nothing moves (and holes it leaves at the end go too).
        m_items.pop_back();
        while (!m_items.empty() && m_items.back() == nullptr) {
            m_items.pop_back();
            --m_holes;
        }
    } else {
        m_items[static_cast<std::size_t>(slot)] = nullptr;
        ++m_holes;
        // Holes are compacted once they exceed half the slots. From [A,B,C,D], removing B then C
        // gives 2 holes of 4, which is not yet over half; removing A makes 3 of 4, leaving [D].
        if (m_holes * 2 > m_items.size()) CloseHolesNow();
    }
    // The parent link is cleared before any delete, so the destructor runs on a detached control.
    control->SetParent(nullptr);
    control->m_slotInParent = -1;
    if (!doNotDestroy) delete control;
    return true;
}

void CContainerUI::RemoveAll() {
    // The vector is moved out first, so the container is already empty while the children are
    // deleted; deleting a hole does nothing.
    auto items = std::move(m_items);
    m_items.clear();
    m_holes = 0;
    for (CControlUI* c : items) delete c;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
    // Any pointer may be asked about (also one that is no control): it is only compared.
    CloseHoles();
    const auto found = std::find(m_items.begin(), m_items.end(), control);
    return found == m_items.end() ? -1 : static_cast<int>(found - m_items.begin());
}

// Depth-first in child order, comparing ids without regard to case; the first match wins and holes
// are skipped.
CControlUI* CContainerUI::FindDescendant(const std::wstring& id) {
    for (CControlUI* c : m_items) {
        if (c == nullptr) continue;
        if (sys::EqualsNoCase(c->GetId(), id)) return c;
        if (CContainerUI* inner = c->AsContainer()) {
            if (CControlUI* found = inner->FindDescendant(id)) return found;
        }
    }
    return nullptr;
}

CControlUI* CContainerUI::FindControl(const std::wstring& path) {
    // Each part names the first control of that id below the one found so far, at any
    // depth; the first part may also name this container itself.
    const auto parts = SplitPath(path);
    if (parts.empty() || parts[0].empty()) return nullptr;
    // For "panel.ok", when this container's id is "panel" the search for "ok" starts here;
    // otherwise "panel" is itself looked for among the descendants. A part that lands on a
    // non-container before the last part ends in null.
    CControlUI* current = sys::EqualsNoCase(parts[0], GetId()) ? this : FindDescendant(parts[0]);
    for (std::size_t i = 1; current && i < parts.size(); ++i) {
        CContainerUI* container = current->AsContainer();
        current = container ? container->FindDescendant(parts[i]) : nullptr;
    }
    return current;
}

// ---- CCompositeUI ----

bool CCompositeUI::Create(CContainerUI* parent, const std::wstring& styleName) {
    // Nothing is built when the style is unknown. Children come from the style's child entries,
    // and one that Add refuses is deleted.
    const auto style = skarn_detail::Resources().FindStyle(styleName);
    if (!style) return false;
    SetStyle(styleName);
    for (const auto& child : style->children) {
        if (CControlUI* built = skarn_detail::BuildControl(child)) {
            if (!Add(built)) delete built;
        }
    }
    // Attached to the parent only after its own children are built, then OnCreate runs.
    if (parent) parent->Add(this);
    OnCreate();
    return true;
}

// ---- Buttons ----

bool CButtonUI::Activate() {
    // Returns true only when a click was notified.
    if (!IsShown() || !IsEnabled()) return false;
    SendNotify(UINOTIFY_CLICK);
    return true;
}

void CButtonUI::DoEvent(TEventUI& event) {
    if (!OnEvent(&event)) return;
    switch (event.Type) {
        case UIEVENT_MOUSEENTER:
            if (IsEnabled()) m_state = 1;
            break;
        case UIEVENT_MOUSELEAVE:
            if (IsEnabled()) m_state = 0;
            break;
        case UIEVENT_BUTTONDOWN:
            if (IsEnabled()) m_state = 2;
            break;
        case UIEVENT_BUTTONUP:
            // Only a release that follows a press activates; leaving the control in between resets
            // the state, so releasing outside does not click.
            if (m_state == 2) {
                m_state = 1;
                Activate();
            }
            break;
        case UIEVENT_CONTEXTMENU:
            // Handles the context menu itself, because this DoEvent does not call
            // CControlUI::DoEvent.
            if (IsEnabled()) SendNotify(UINOTIFY_CONTEXTMENU, event.wParam, event.lParam);
            break;
        default:
            break;
    }
}

void CCheckBoxUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    // Common attributes are applied first, then the check state.
    CButtonUI::SetAttribute(name, value);
    const std::wstring key = Lower(name);
    if (key == L"selected" || key == L"check") Selected(ParseBool(value));
}

bool CCheckBoxUI::Activate() {
    if (!IsShown() || !IsEnabled()) return false;
    // The state flips before the notification, so listeners read the new value.
    m_selected = !m_selected;
    SendNotify(UINOTIFY_CLICK);
    return true;
}

// ---- Progress bar, animation, scroll bar ----

void CProgressBarUI::SetRange(std::int64_t minValue, std::int64_t maxValue) {
    m_min = minValue;
    // A maximum below the minimum is raised to it: SetRange(10, 5) gives [10, 10]. The position is
    // clamped again without a redraw.
    m_max = std::max(minValue, maxValue);
    SetPos(m_pos, false);
}

void CProgressBarUI::SetPos(std::int64_t pos, bool redraw) {
    m_pos = std::clamp(pos, m_min, m_max);
    if (redraw) Invalidate();
}

void CProgressBarUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    CControlUI::SetAttribute(name, value);
    const std::wstring key = Lower(name);
    if (key != L"min" && key != L"max" && key != L"value") return;
    long long number = 0;
    if (!ParseInt(value, number)) return;
    // Each key moves one end and keeps the other, so order matters: "max" = 5 and then "min" = 10
    // leaves the range [10, 10].
    if (key == L"min")
        SetRange(number, m_max);
    else if (key == L"max")
        SetRange(m_min, number);
    else if (key == L"value")
        SetPos(number, false);
}

void CAnimationUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    if (visible) {
        // Showing an animation starts the window's animations; NextFrame advances only while it is
        // playing.
        if (CWindowUI* window = GetWindow()) window->StartAnimations();
    }
    m_playing = visible;
}

void CAnimationUI::NextFrame() {
    if (!m_playing) return;
    ++m_frame;
    Invalidate();
}

void CScrollbarUI::SetScrollRange(std::int64_t range) {
    // A negative range becomes 0, and the position is pulled back inside the new range.
    m_range = std::max<std::int64_t>(range, 0);
    m_pos = std::min(m_pos, m_range);
}

bool CScrollbarUI::GetThumb(double& top, double& height) const {
    const RECT track = GetPos();
    const double view = track.bottom - track.top;
    if (m_range <= 0 || view <= 0) return false;
    const double total = view + static_cast<double>(m_range);
    // The thumb is the view's share of view plus range, at least 20 and at most the view. With a
    // 100 px track and a range of 300, the height is 10000/400 = 25, and position 150 puts the top
    // 75·0.5 = 37.5 px down.
    height = std::min(view, std::max(20.0, view * view / total));
    top = track.top + (view - height) * static_cast<double>(m_pos) / static_cast<double>(m_range);
    return true;
}

std::int64_t CScrollbarUI::PosForThumbTop(double y) const {
    double top = 0, height = 0;
    if (!GetThumb(top, height)) return 0;
    const RECT track = GetPos();
    const double travel = (track.bottom - track.top) - height;
    if (travel <= 0) return 0;
    // The inverse of GetThumb: with travel 75, a top 37.5 px down gives share 0.5, which rounds to
    // 150 and is clamped to [0, range].
    const double share = (y - track.top) / travel;
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::llround(share * static_cast<double>(m_range))), 0,
                                    m_range);
}

void CScrollbarUI::SetScrollPosOnly(std::int64_t pos) { m_pos = std::clamp<std::int64_t>(pos, 0, m_range); }

void CScrollbarUI::SetScrollPos(std::int64_t pos, int reason, bool notify) {
    (void)notify;
    // To the end (7) while the list's layout waits: the end it will have then.
    if (auto* list = dynamic_cast<CListUI*>(GetParent()); list != nullptr && list->IsLayoutHeld()) {
        // While the list holds its layout, the position is stored and a layout is queued without
        // comparing it with the old position.
        list->ScrollToEndOnLayout(reason == 7);
        m_pos = std::clamp<std::int64_t>(pos, 0, m_range);
        list->SetNeedLayout(true);
        return;
    }
    const std::int64_t before = m_pos;
    m_pos = std::clamp<std::int64_t>(pos, 0, m_range);
    // An unchanged position causes no relayout.
    if (m_pos == before) return;
    // The list's items move with the scroll position.
    if (auto* list = dynamic_cast<CListUI*>(GetParent())) {
        list->LayoutContent();
        list->Invalidate();
    }
}
