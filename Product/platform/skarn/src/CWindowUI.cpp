/*
 * Ties native windows to CWindowBase objects and implements CWindowUI, a window whose content is a
 * tree of controls under one root container. Every library window uses LibraryWindowProc. It maps
 * the handle to its object on WM_NCCREATE, forwards each message to the object's WindowProc, and
 * unmaps on WM_NCDESTROY, with the map guarded by g_mapLock. Create builds the root from a layout
 * resource and creates the window. After that, resizes relayout the root, invalidations gather
 * into one dirty rectangle, and WM_PAINT lays out and paints the tree through cairo. Work from
 * other threads arrives as a posted message that carries a heap std::function.
 */
#include "skarn/CWindowUI.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "ControlLook.h"
#include "Engine.h"
#include "Resources.h"
#include "WindowInput.h"
#include "skarn/DropFiles.h"
#include "skarn/Render.h"
#include "sys/debug.h"
#include "sys/paint.h"
#include "sys/screen.h"
#include "sys/text.h"

namespace {

// Used when neither the caller nor the layout gives a positive size.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
// Timer id for animation frames; kAnimationElapse is its period in milliseconds, so frames advance
// about ten times a second.
constexpr sys::UINT_PTR kAnimationTimer = 0x534B4E01;
constexpr sys::UINT kAnimationElapse = 100;

// Visible animations that play, depth first.
void CollectAnimations(CControlUI* c, std::vector<CAnimationUI*>& out) {
    // A hidden control prunes its whole subtree.
    if (!c->IsVisible()) return;
    if (auto* a = dynamic_cast<CAnimationUI*>(c); a && a->IsPlaying()) out.push_back(a);
    if (CContainerUI* container = c->AsContainer()) {
        for (int i = 0; i < container->GetCount(); ++i) CollectAnimations(container->GetItemAt(i), out);
    }
}

// Guards WindowMap, which maps every live library window handle to its object.
std::mutex g_mapLock;
std::map<sys::HWND, CWindowBase*>& WindowMap() {
    // Never deleted, so the map is never destroyed at program exit.
    static auto* map = new std::map<sys::HWND, CWindowBase*>();
    return *map;
}

// Free callback of the work message: deletes the std::function that lParam points to.
void FreeRunWork(sys::UINT, sys::WPARAM, sys::LPARAM l) { delete reinterpret_cast<std::function<void()>*>(l); }

sys::LRESULT LibraryWindowProc(sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) {
    // Until WM_NCCREATE maps the handle, messages go to DefWindowProcW. lpCreateParams is the
    // CWindowBase pointer that Create passes.
    if (message == sys::WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const sys::CREATESTRUCTW*>(lParam);
        if (cs && cs->lpCreateParams) {
            auto* window = static_cast<CWindowBase*>(cs->lpCreateParams);
            skarn_detail::MapWindow(hwnd, window);
            // Before the window can be reached from other processes: the work message
            // carries a heap function and is never taken from them.
            sys::SetWindowPointerMessage(hwnd, skarn_detail::RunWorkMessage(), &FreeRunWork);
            window->OnDeclareMessages(hwnd);
        }
    }
    CWindowBase* window = skarn_detail::WindowFromHandle(hwnd);
    if (!window) return sys::DefWindowProcW(hwnd, message, wParam, lParam);
    const sys::LRESULT result = window->WindowProc(message, wParam, lParam);
    // The handle is unmapped only after the object has handled WM_NCDESTROY, so its last message
    // still reaches it.
    if (message == sys::WM_NCDESTROY) skarn_detail::UnmapWindow(hwnd);
    return result;
}

// "w,h"
bool ParseSize(const std::wstring& text, int& cx, int& cy) {
    // e.g. "640,480" gives 640 and 480; "640" or "0,480" fails and leaves cx and cy unchanged.
    const std::size_t comma = text.find(L',');
    long long w = 0, h = 0;
    if (comma == std::wstring::npos || !skarn_detail::ParseInt(text.substr(0, comma), w) ||
        !skarn_detail::ParseInt(text.substr(comma + 1), h) || w <= 0 || h <= 0) {
        return false;
    }
    cx = static_cast<int>(w);
    cy = static_cast<int>(h);
    return true;
}

}  // namespace

namespace skarn_detail {

void MapWindow(sys::HWND hwnd, CWindowBase* window) {
    std::lock_guard<std::mutex> lock(g_mapLock);
    WindowMap()[hwnd] = window;
}

void UnmapWindow(sys::HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_mapLock);
    WindowMap().erase(hwnd);
}

// Every CWindowUI in the map drops its references to the control, with the map lock held
// throughout.
void ControlDestroyed(CControlUI* control) {
    std::lock_guard<std::mutex> lock(g_mapLock);
    for (const auto& [hwnd, base] : WindowMap()) {
        if (auto* window = dynamic_cast<CWindowUI*>(base)) window->ForgetControl(control);
    }
}

CWindowBase* WindowFromHandle(sys::HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_mapLock);
    const auto found = WindowMap().find(hwnd);
    return found == WindowMap().end() ? nullptr : found->second;
}

}  // namespace skarn_detail

// ---- CWindowBase ----

CWindowBase::~CWindowBase() {
    // Drops the mapping, so later messages for the handle go to DefWindowProcW.
    if (m_hWnd) skarn_detail::UnmapWindow(m_hWnd);
}

LRESULT CWindowBase::OnClose(WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // OnClosing runs before the window is destroyed.
    OnClosing(sys::WM_CLOSE, wParam);
    if (m_hWnd) sys::DestroyWindow(m_hWnd);
    return 0;
}

void CWindowBase::SetWndStyle(int index, sys::DWORD style) {
    // Only the extended style is remembered, with the layered bit added while layering is on;
    // other indexes go straight to the window.
    if (index == sys::GWL_EXSTYLE) {
        if (m_layered) style |= sys::WS_EX_LAYERED;
        m_exStyle = style;
    }
    if (m_hWnd) sys::SetWindowLongPtrW(m_hWnd, index, static_cast<sys::LONG_PTR>(style));
}

void CWindowBase::SetLayerWindow(bool layered, bool redraw) {
    (void)redraw;
    m_layered = layered;
    // m_layered is set first, so SetWndStyle does not put the layered bit back while it is being
    // removed.
    SetWndStyle(sys::GWL_EXSTYLE, layered ? (m_exStyle | sys::WS_EX_LAYERED) : (m_exStyle & ~sys::WS_EX_LAYERED));
}

void CWindowBase::SetAlpha(sys::BYTE alpha) {
    if (m_hWnd) sys::SetLayeredWindowAttributes(m_hWnd, 0, alpha, sys::LWA_ALPHA);
}

sys::BYTE CWindowBase::GetAlpha() const {
    // Stays 255, opaque, when there is no window.
    sys::BYTE alpha = 255;
    if (m_hWnd) sys::GetLayeredWindowAttributes(m_hWnd, nullptr, &alpha, nullptr);
    return alpha;
}

void CWindowBase::Close() {
    // Posted, so the window closes only when its queue reaches WM_CLOSE.
    if (m_hWnd) sys::PostMessageW(m_hWnd, sys::WM_CLOSE, 0, 0);
}

LRESULT CWindowBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case sys::WM_CLOSE:
            return OnClose(wParam, lParam);
        case sys::WM_QUERYENDSESSION:
            // Returns 1 to let the session end and 0 to refuse.
            return OnQueryEndSession() ? 1 : 0;
        case sys::WM_ACTIVATEAPP:
            if (!wParam) OnInactiveApp();
            break;
        default:
            break;
    }
    return sys::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// ---- CWindowUI ----

CWindowUI::CWindowUI() : m_pRoot(new CContainerUI()), m_input(std::make_unique<skarn_detail::WindowInput>(*this)) {
    // The root container is owned by this window and deleted in the destructor.
    m_pRoot->SetOwnerWindow(this);
}

CWindowUI::~CWindowUI() {
    if (m_hWnd && !sys::DestroyWindow(m_hWnd)) {
        // Another thread owns the window: it stays, but no longer reaches this object.
        skarn_detail::UnmapWindow(m_hWnd);
    }
    m_hWnd = nullptr;
    // The control tree goes after the window, so messages sent during DestroyWindow still find it.
    delete m_pRoot;
}

CControlUI* CWindowUI::FindControlAt(POINT pt) const { return m_input->FindControlAt(pt); }

CControlUI* CWindowUI::GetHotControl() const { return m_input->HotControl(); }

HWND CWindowUI::GetToolTipWindow() const { return m_input->ToolTipWindow(); }

void CWindowUI::ForgetControl(CControlUI* control) { m_input->ForgetControl(control); }

bool CWindowUI::HandleMouse(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    return m_input->HandleMouse(message, wParam, lParam, result);
}

bool CWindowUI::ScrollByKey(WPARAM key) { return m_input->ScrollByKey(key); }

HWND CWindowUI::Create(HWND parent, const std::wstring& layoutName, int x, int y, int cx, int cy) {
    // A window is created once: a second call returns null and changes nothing.
    if (m_hWnd) return nullptr;
    m_layoutName = layoutName;
    // The root is emptied first, and its id becomes the layout name.
    m_pRoot->RemoveAll();
    m_pRoot->SetId(layoutName);
    const auto layout = skarn_detail::Resources().FindLayout(layoutName);
    bool visible = false;
    if (layout) {
        // The window element's own attributes belong to the window; its children and
        // control attributes make the root.
        skarn_detail::XmlElement rootElement = *layout;
        std::erase_if(rootElement.attributes, [](const auto& a) {
            return sys::EqualsNoCase(a.first, L"visible") || sys::EqualsNoCase(a.first, L"name");
        });
        skarn_detail::ApplyElement(m_pRoot, rootElement);
        if (const auto* v = layout->Attribute(L"visible")) visible = skarn_detail::ParseBool(*v);
        // The layout's size is used only when the caller gives no positive size.
        if ((cx <= 0 || cy <= 0) && layout->Attribute(L"size")) ParseSize(*layout->Attribute(L"size"), cx, cy);
    }
    if (cx <= 0 || cy <= 0) cx = kDefaultWidth, cy = kDefaultHeight;

    // The class style is the window's (with CS_DBLCLKS a quick second click arrives as
    // WM_LBUTTONDBLCLK); a class registered before keeps its first style.
    const std::wstring className = GetWindowClassName();
    sys::WNDCLASSEXW wc;
    wc.style = GetClassStyle();
    wc.lpfnWndProc = &LibraryWindowProc;
    wc.lpszClassName = className.c_str();
    sys::RegisterClassExW(&wc);
    HWND hwnd = sys::CreateWindowExW(m_exStyle, GetWindowClassName().c_str(), layoutName.c_str(),
                                     sys::WS_POPUP | sys::WS_CLIPCHILDREN, x, y, cx, cy, parent, nullptr, nullptr,
                                     static_cast<CWindowBase*>(this));
    if (!hwnd) return nullptr;
    m_hWnd = hwnd;
    // The creating thread becomes the window thread that CheckThread and IsWindowThread test
    // against.
    m_threadId = sys::GetCurrentThreadId();
    if (m_dragDrop) sys::DragAcceptFiles(m_hWnd, sys::TRUE);
    // The root covers the whole window from its origin.
    m_pRoot->SetPos(sys::RECT{0, 0, cx, cy});
    m_pRoot->Resize();
    skarn_detail::WindowCreated(this, parent == nullptr);
    if (layout) {
        // A title key wins over a literal title. It is kept so OnLanguageChange can translate it
        // again.
        if (const auto* key = layout->Attribute(L"titlekey")) {
            m_titleKey = *key;
            SetTitle(I18NSTR(*key, 0));
        } else if (const auto* title = layout->Attribute(L"title"))
            SetTitle(*title);
    }
    OnCreate();
    // OnWindowInit runs later from the queue, after Create has returned.
    sys::PostMessageW(hwnd, skarn_detail::WindowInitMessage(), 0, 0);
    if (visible) ShowWindow(sys::SW_SHOW);
    return hwnd;
}

void CWindowUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    // Only title belongs to the window; every other attribute goes to the root.
    if (sys::EqualsNoCase(name, L"title"))
        SetTitle(value);
    else
        m_pRoot->SetAttribute(name, value);
}

CControlUI* CWindowUI::GetItem(const std::wstring& path) const { return m_pRoot->FindControl(path); }

void CWindowUI::SetTitle(const std::wstring& title) {
    if (m_hWnd) sys::SetWindowTextW(m_hWnd, title.c_str());
    // A window without a frame shows its title in its own "title" control, when it has one.
    if (CControlUI* label = m_pRoot->FindDescendant(L"title"); label && label->GetParent() == m_pRoot)
        label->SetText(title);
}

std::wstring CWindowUI::GetTitle() const { return m_hWnd ? sys::GetWindowText(m_hWnd) : std::wstring(); }

void CWindowUI::CenterWindow(HWND parent) {
    if (!m_hWnd) return;
    sys::RECT self{}, area{};
    sys::GetWindowRect(m_hWnd, &self);
    // The screen's work area (without panels), or the parent's rectangle.
    if (!sys::SystemParametersInfoW(sys::SPI_GETWORKAREA, 0, &area, 0)) area = sys::RECT{0, 0, 1920, 1080};
    const sys::RECT work = area;
    if (parent) sys::GetWindowRect(parent, &area);
    // e.g. a window 800 wide on a work area from 0 to 1920 gets x = (1920 - 800) / 2 = 560.
    const int w = self.right - self.left, h = self.bottom - self.top;
    int x = area.left + ((area.right - area.left) - w) / 2;
    int y = area.top + ((area.bottom - area.top) - h) / 2;
    // Kept inside the work area where it fits.
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
    sys::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
}

void CWindowUI::ShowWindow(int cmdShow) {
    if (m_hWnd) sys::ShowWindow(m_hWnd, cmdShow);
}

void CWindowUI::ShowAndActiveWindow() {
    if (!m_hWnd) return;
    // A minimised window is restored before it is shown and brought forward.
    if (sys::IsIconic(m_hWnd)) sys::ShowWindow(m_hWnd, sys::SW_RESTORE);
    sys::ShowWindow(m_hWnd, sys::SW_SHOW);
    sys::SetForegroundWindow(m_hWnd);
    sys::SetActiveWindow(m_hWnd);
}

bool CWindowUI::IsVisible() const { return m_hWnd && sys::IsWindowVisible(m_hWnd); }

void CWindowUI::Invalidate(const RECT* rc, bool erase) {
    (void)erase;
    // Counts every request, including empty ones that InvalidateArea drops.
    ++m_invalidateCount;
    InvalidateArea(rc ? *rc : m_pRoot->GetPos());
}

void CWindowUI::InvalidateArea(const RECT& rc) {
    CheckThread(nullptr);
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    const RECT& client = m_pRoot->GetPos();
    // Clipped to the root's rectangle: in an 800 by 600 window, -10,-10,50,50 becomes 0,0,50,50.
    const RECT clipped{std::max(rc.left, client.left), std::max(rc.top, client.top), std::min(rc.right, client.right),
                       std::min(rc.bottom, client.bottom)};
    if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return;
    if (m_hWnd) sys::InvalidateRect(m_hWnd, &clipped, sys::FALSE);
    // m_dirty is the bounding box of all areas invalidated since it was last cleared; an empty one
    // is simply replaced.
    if (m_dirty.right <= m_dirty.left || m_dirty.bottom <= m_dirty.top) {
        m_dirty = clipped;
    } else {
        m_dirty = RECT{std::min(m_dirty.left, clipped.left), std::min(m_dirty.top, clipped.top),
                       std::max(m_dirty.right, clipped.right), std::max(m_dirty.bottom, clipped.bottom)};
    }
}

// Returns the pending area and leaves none behind.
RECT CWindowUI::TakeDirtyRect() {
    const RECT dirty = m_dirty;
    m_dirty = RECT{};
    return dirty;
}

void CWindowUI::OnLanguageChange() {
    skarn_detail::ForEachControl(m_pRoot, [](CControlUI* c) { c->OnLanguageChanged(); });
    if (!m_titleKey.empty()) SetTitle(I18NSTR(m_titleKey, 0));
    // Texts of another length: what is sized by its content takes its place again.
    m_pRoot->Resize();
    Invalidate();
}

void CWindowUI::OnSkinChange() {
    // Cached images are dropped first, so controls do not reuse images cached before the change.
    skarn_detail::ClearImageCache();
    skarn_detail::ForEachControl(m_pRoot, [](CControlUI* c) { c->DropLook(); });
    m_pRoot->Resize();
    Invalidate();
}

void CWindowUI::Paint(cairo_t* cr, const RECT& clip) {
    // Painting clears the pending dirty area.
    m_dirty = RECT{};
    // What was asked to be laid out since the last frame is laid out before it is painted.
    m_pRoot->UpdateLayout();
    skarn::PaintTree(cr, m_pRoot, clip);
}

CWindowUI* CWindowUI::FromHandle(HWND hwnd) {
    return hwnd ? dynamic_cast<CWindowUI*>(skarn_detail::WindowFromHandle(hwnd)) : nullptr;
}

CWindowUI* CWindowUI::GetMainWindow() { return skarn_detail::MainWindow(); }

// A window that has not been created, or has been destroyed, counts as on its thread.
bool CWindowUI::IsWindowThread() const { return !m_hWnd || m_threadId == sys::GetCurrentThreadId(); }

// In debug builds, a change from any other thread writes a message and aborts; release builds
// check nothing.
void CWindowUI::CheckThread(const CControlUI* control) const {
#ifndef NDEBUG
    if (IsWindowThread()) return;
    sys::OutputDebugString(L"skarn: control \"" + (control ? control->GetId() : std::wstring()) + L"\" of window \"" +
                           m_layoutName + L"\" changed off the window's thread");
    std::fprintf(stderr, "skarn: a control changed off its window's thread\n");
    std::abort();
#else
    (void)control;
#endif
}

bool CWindowUI::RunOnWindowThread(std::function<void()> work) {
    if (!m_hWnd || !work) return false;
    // The function goes to the heap because the message carries it as a pointer; once posted, the
    // message owns it.
    auto* heap = new std::function<void()>(std::move(work));
    if (sys::PostMessageWithFree(m_hWnd, skarn_detail::RunWorkMessage(), 0, reinterpret_cast<sys::LPARAM>(heap),
                                 &FreeRunWork)) {
        return true;
    }
    // Not posted, so it is freed here.
    delete heap;
    return false;
}

void CWindowUI::StartAnimations() {
    // One timer per window; m_animating is set only when SetTimer succeeds.
    if (m_animating || !m_hWnd) return;
    m_animating = sys::SetTimer(m_hWnd, kAnimationTimer, kAnimationElapse, nullptr) != 0;
}

void CWindowUI::AnimationTick() {
    std::vector<CAnimationUI*> playing;
    CollectAnimations(m_pRoot, playing);
    if (playing.empty()) {
        // Nothing plays: no timer, so an idle window costs nothing.
        sys::KillTimer(m_hWnd, kAnimationTimer);
        // Once cleared, the timer runs again only after another StartAnimations call.
        m_animating = false;
        return;
    }
    // Each playing animation advances one frame per tick.
    for (CAnimationUI* a : playing) a->NextFrame();
}

POINT CWindowUI::GetClientSize() const {
    const RECT& rc = m_pRoot->GetPos();
    return POINT{rc.right - rc.left, rc.bottom - rc.top};
}

bool CWindowUI::Notify(TNotifyUI* pNotify) {
    if (ProcessNotify(pNotify)) return true;
    // Clicks the handler leaves go to the built-in buttons: an id of closebtn closes the window
    // and minbtn minimises it, matched in any case.
    if (pNotify->nType != UINOTIFY_CLICK || !pNotify->pSender) return false;
    const std::wstring& id = pNotify->pSender->GetId();
    if (sys::EqualsNoCase(id, L"closebtn")) {
        Close();
        return true;
    }
    if (sys::EqualsNoCase(id, L"minbtn")) {
        ShowWindow(sys::SW_MINIMIZE);
        return true;
    }
    return false;
}

void CWindowUI::SetEnableDragDrop(bool enable) {
    m_dragDrop = enable;
    if (m_hWnd) sys::DragAcceptFiles(m_hWnd, enable ? sys::TRUE : sys::FALSE);
}

// Delivers files as a drop on the control at that path, or on the root for an empty path. lParam
// carries the target, and the result is false unless drops are enabled and the target exists.
bool CWindowUI::DropFiles(const std::wstring& path, const std::vector<std::wstring>& files) {
    if (!m_hWnd || !m_dragDrop) return false;
    CControlUI* target = path.empty() ? m_pRoot : GetItem(path);
    if (!target) return false;
    HDROP drop = skarn_detail::MakeDrop(files);
    return sys::SendMessageW(m_hWnd, sys::WM_DROPFILES, reinterpret_cast<WPARAM>(drop),
                             reinterpret_cast<LPARAM>(target)) != 0;
}

LRESULT CWindowUI::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Work messages are checked first; the unique_ptr frees the function after it runs.
    if (message == skarn_detail::RunWorkMessage()) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lParam));
        if (work && *work) (*work)();
        return 0;
    }
    if (message == skarn_detail::WindowInitMessage()) {
        if (!m_initialised) {
            m_initialised = true;
            OnWindowInit();
        }
        return 0;
    }
    LRESULT handled = 0;
    // The input handler sees each remaining message before the switch; a message it handles
    // returns its result.
    if (HandleMouse(message, wParam, lParam, handled)) return handled;
    switch (message) {
        case sys::WM_PAINT: {
            sys::PAINTSTRUCT ps;
            sys::HDC dc = sys::BeginPaint(m_hWnd, &ps);
            // Painted only when the device context gives a cairo context.
            if (cairo_t* cr = sys::GetCairo(dc)) Paint(cr, ps.rcPaint);
            sys::EndPaint(m_hWnd, &ps);
            return 0;
        }
        case sys::WM_TIMER:
            if (wParam == kAnimationTimer) {
                AnimationTick();
                return 0;
            }
            break;
        case sys::WM_CLOSE:
            return OnClose(wParam, lParam);
        case sys::WM_KEYDOWN:
        case sys::WM_SYSKEYDOWN:
            // Escape calls OnCancel; other key presses may scroll.
            if (wParam == sys::VK_ESCAPE) {
                OnCancel();
                return 0;
            }
            if (message == sys::WM_KEYDOWN && ScrollByKey(wParam)) return 0;
            break;
        case sys::WM_DROPFILES: {
            auto* drop = reinterpret_cast<HDROP>(wParam);
            auto* target = reinterpret_cast<CControlUI*>(lParam);
            if (!target) {
                // From the display: the control under the drop point.
                POINT pt{};
                if (sys::DragQueryPoint(drop, &pt)) target = FindControlAt(pt);
                if (!target) target = m_pRoot;
            }
            // With drops turned off, the drop is finished and ignored.
            if (!m_dragDrop) {
                DragFinish(drop);
                return 0;
            }
            CControlUI* accepting = target;
            constexpr std::uint32_t kDropFlags = UIFLAG_DROPTARGET | UIFLAG_ACCEPTFILES;
            // Walks up from the target to the nearest container with both flags set; if there is
            // none, nobody takes the drop.
            while (accepting &&
                   !(accepting->AsContainer() && (accepting->GetControlFlags() & kDropFlags) == kDropFlags)) {
                accepting = accepting->GetParent();
            }
            if (!accepting) {
                DragFinish(drop);
                return 0;
            }
            // A listener that handles the drop finishes it; otherwise the library does.
            if (!accepting->SendNotify(UINOTIFY_DROPFILES, wParam, 0)) DragFinish(drop);
            return 1;
        }
        case sys::WM_SIZE:
            if (wParam != sys::SIZE_MINIMIZED) {
                // The new client width and height are the low and high words of lParam.
                const int cx = static_cast<int>(lParam & 0xFFFF), cy = static_cast<int>((lParam >> 16) & 0xFFFF);
                const RECT& now = m_pRoot->GetPos();
                // Relayout only when the size changed; a minimised window keeps its layout.
                if (cx > 0 && cy > 0 && (now.right - now.left != cx || now.bottom - now.top != cy)) {
                    m_pRoot->SetPos(RECT{0, 0, cx, cy});
                    m_pRoot->Resize();
                    Invalidate();
                }
            }
            if (wParam == sys::SIZE_MINIMIZED)
                OnMinimize();
            else if (wParam == sys::SIZE_MAXIMIZED)
                OnMaximize();
            else if (wParam == sys::SIZE_RESTORED)
                OnRestored();
            break;
        case sys::WM_ACTIVATEAPP:
            // Activation calls OnActiveApp here; the base calls OnInactiveApp on deactivation.
            if (wParam) OnActiveApp();
            return CWindowBase::WindowProc(message, wParam, lParam);
        case sys::WM_QUERYENDSESSION:
            return CWindowBase::WindowProc(message, wParam, lParam);
        case sys::WM_DESTROY:
            skarn_detail::WindowDestroyed(this);
            break;
        case sys::WM_NCDESTROY: {
            // The default handler runs first. Then m_hWnd is cleared, and LibraryWindowProc
            // removes the mapping afterwards.
            const LRESULT r = sys::DefWindowProcW(m_hWnd, message, wParam, lParam);
            m_hWnd = nullptr;
            return r;
        }
        default:
            break;
    }
    return sys::DefWindowProcW(m_hWnd, message, wParam, lParam);
}
