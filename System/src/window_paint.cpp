// Painting: update rectangles, BeginPaint/EndPaint with cairo, and the window's picture.
// The pictures are cairo's, made by the display module, which the first picture loads.
#include <algorithm>
#include <cstring>

#include "display_module.h"
#include "sys/module.h"
#include "sys/paint.h"
#include "window_internal.h"

namespace sys {
namespace detail {
namespace {

// Zero or negative width or height counts as empty, e.g. {5,5,5,10}.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
    // {0,0,10,10} with {5,5,20,20} gives {5,5,10,10}; rectangles that do not overlap collapse to
    // RECT{}.
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return IsEmpty(r) ? RECT{} : r;
}

RECT Union(const RECT& a, const RECT& b) {
    // Empty operands are skipped so that an empty update does not stretch the result to the
    // origin: an empty update joined with {5,5,10,10} stays {5,5,10,10}.
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// Client coordinates come from the window rectangle's size; its callers read w.rect while holding
// w.mutex.
RECT ClientOfLocked(const Window& w) { return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// The window of the calling thread, else null with the last error set.
WindowPtr OwnWindow(HWND hwnd) {
    // Only windows in the calling thread's queue count. Another thread's window sets
    // ERROR_ACCESS_DENIED, and an unknown handle sets ERROR_INVALID_WINDOW_HANDLE.
    ThreadQueue* q = CurrentQueueIfAny();
    if (q) {
        auto it = q->owned.find(hwnd);
        if (it != q->owned.end() && !it->second->destroyed.load()) return it->second;
    }
    SetLastError(FindLocalWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

// The module that makes pictures, else null with the last error set.
const DisplayModule* Pictures() {
    const DisplayModule* m = NeedDisplayModule();
    if (!m) SetLastError(ERROR_MOD_NOT_FOUND);
    return m;
}

}  // namespace

void ReleaseBacking(Window& w) {
    // The module is called only when the window has a backing or a prepared backing.
    if (w.backing || w.preparedBacking) LoadedDisplayModule()->releaseBacking(w);
}

void SetWindowPixels(Window& w, const std::vector<std::uint32_t>& pixels, int width, int height) {
    // Destroyed windows and empty sizes are ignored.
    if (w.destroyed.load() || width <= 0 || height <= 0) return;
    const DisplayModule* m = Pictures();
    if (!m) return;
    m->setPixels(w, pixels, width, height);
    DisplayInvalidate(w, RECT{0, 0, width, height});
}

}  // namespace detail

using namespace detail;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    WindowPtr w = FindLocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard lock(w->mutex);
        RECT client = ClientOfLocked(*w);
        // A null rect means the whole client area. Clipping to the client means a rectangle wholly
        // outside it returns TRUE without signalling a paint.
        RECT r = rect ? Intersect(*rect, client) : client;
        if (IsEmpty(r)) return TRUE;
        // The update area is a single bounding box that grows with each invalidation.
        w->update = Union(w->update, r);
        if (erase) w->erase = true;
    }
    // Signalled after the window's lock is released.
    SignalPaint(*w->queue);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    WindowPtr w = FindLocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(w->mutex);
    RECT& u = w->update;
    // A null rect, or one that covers the whole update area, clears both the area and the erase
    // flag.
    if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom)) {
        u = RECT{};
        w->erase = false;
        return TRUE;
    }
    // The update area is one rectangle: a validated band across its whole width or height
    // shrinks it; anything else leaves it as it is (painting a little more is harmless).
    if (rect->left <= u.left && rect->right >= u.right) {
        // Example: update {0,0,100,100} and rect {0,0,100,30} give {0,30,100,100}. A band in the
        // middle, such as {-10,40,200,60}, meets neither test and changes nothing.
        if (rect->top <= u.top && rect->bottom > u.top) u.top = rect->bottom;
        if (rect->bottom >= u.bottom && rect->top < u.bottom) u.bottom = rect->top;
    } else if (rect->top <= u.top && rect->bottom >= u.bottom) {
        if (rect->left <= u.left && rect->right > u.left) u.left = rect->right;
        if (rect->right >= u.right && rect->left < u.right) u.right = rect->left;
    }
    // A band reaching past the far edge leaves a reversed rectangle, which is reset to empty.
    if (IsEmpty(u)) u = RECT{};
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL /*erase*/) {
    WindowPtr w = FindLocalWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(w->mutex);
    if (rect) *rect = w->update;
    // rect is written even when empty, but the result is TRUE only for a non-empty area.
    return IsEmpty(w->update) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    WindowPtr w = OwnWindow(hwnd);
    if (!w) return FALSE;
    bool dirty;
    {
        std::lock_guard lock(w->mutex);
        dirty = !IsEmpty(w->update);
    }
    // WM_PAINT is sent synchronously, and only when something is invalid.
    if (dirty) CallOwnedWindow(w, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    WindowPtr w = OwnWindow(hwnd);
    if (!w || !ps) return nullptr;
    const DisplayModule* m = Pictures();
    if (!m) return nullptr;
    // The backing must exist before the paint context is made on it.
    void* surface = m->ensureBacking(*w);
    {
        std::lock_guard lock(w->queue->mutex);
        w->queue->lastPaint = Clock::now();
    }
    ++w->paints;
    {
        std::lock_guard lock(w->mutex);
        // The update area is taken and cleared in one locked step, so an invalidation made while
        // painting waits for the next paint.
        ps->rcPaint = Intersect(w->update, ClientOfLocked(*w));
        ps->fErase = w->erase ? TRUE : FALSE;
        w->update = RECT{};
        w->erase = false;
    }
    // The HDC allocated here is deleted by EndPaint, and its context is limited to rcPaint.
    auto* dc = new HDC__{hwnd, m->newContext(surface, &ps->rcPaint)};
    ps->hdc = dc;
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps || !ps->hdc) return FALSE;
    HDC dc = ps->hdc;
    const DisplayModule* m = LoadedDisplayModule();  // loaded by BeginPaint
    m->destroyContext(dc->cr);
    delete dc;
    if (WindowPtr w = OwnWindow(hwnd)) {
        // The backing is flushed first; then only the painted rectangle is passed to
        // DisplayInvalidate.
        if (w->backing) m->flush(w->backing);
        DisplayInvalidate(*w, ps->rcPaint);
    }
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    WindowPtr w = OwnWindow(hwnd);
    if (!w) return nullptr;
    const DisplayModule* m = Pictures();
    if (!m) return nullptr;
    // Unlike BeginPaint, the context has no clip and the update area stays as it is.
    return new HDC__{hwnd, m->newContext(m->ensureBacking(*w), nullptr)};
}

int ReleaseDC(HWND hwnd, HDC dc) {
    if (!dc) return 0;
    LoadedDisplayModule()->destroyContext(dc->cr);  // loaded by GetDC
    delete dc;
    if (WindowPtr w = OwnWindow(hwnd)) {
        RECT client;
        {
            std::lock_guard lock(w->mutex);
            client = ClientOfLocked(*w);
        }
        // With no paint rectangle known, the whole client area is passed to DisplayInvalidate.
        DisplayInvalidate(*w, client);
    }
    return 1;
}

cairo_t* GetCairo(HDC dc) { return dc ? dc->cr : nullptr; }

long PaintCount(HWND hwnd) {
    WindowPtr w = FindLocalWindow(hwnd);
    return w ? w->paints.load() : 0;
}

BOOL PrepareWindowPicture(HWND hwnd) {
    WindowPtr w = OwnWindow(hwnd);
    if (!w) return FALSE;
    const DisplayModule* m = Pictures();
    // TRUE only when the module is available and prepareBacking succeeds.
    return m && m->prepareBacking(*w) ? TRUE : FALSE;
}

cairo_surface_t* GetWindowPicture(HWND hwnd) {
    WindowPtr w = OwnWindow(hwnd);
    if (!w || !w->backing) return nullptr;
    // Returns a reference from the module that the caller holds, not the window's own pointer.
    return static_cast<cairo_surface_t*>(LoadedDisplayModule()->reference(w->backing));
}

namespace {
// The window painted afresh: a new reference to its picture, null when none.
void* PaintAfresh(HWND hwnd, const DisplayModule** module) {
    WindowPtr w = OwnWindow(hwnd);
    if (!w) return nullptr;
    const DisplayModule* m = Pictures();
    if (!m) return nullptr;
    m->ensureBacking(*w);
    // The whole client area is invalidated with erase, so the synchronous WM_PAINT redraws
    // everything.
    InvalidateRect(hwnd, nullptr, TRUE);
    CallOwnedWindow(w, WM_PAINT, 0, 0);
    // The window may be destroyed, or have lost its backing, during WM_PAINT.
    if (w->destroyed.load() || !w->backing) return nullptr;
    m->flush(w->backing);
    *module = m;
    return m->reference(w->backing);
}
}  // namespace

BOOL RenderWindowToPng(HWND hwnd, const std::filesystem::path& file) {
    const DisplayModule* m = nullptr;
    void* surface = PaintAfresh(hwnd, &m);
    if (!surface) return FALSE;
    bool written = m->writePng(surface, file);
    // The reference is released whether or not the write succeeded; a failed write is reported as
    // ERROR_ACCESS_DENIED.
    m->release(surface);
    if (!written) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL RenderWindowPixels(HWND hwnd, std::vector<std::uint32_t>* pixels, int* width, int* height) {
    // All three outputs are required.
    if (!pixels || !width || !height) return FALSE;
    const DisplayModule* m = nullptr;
    void* surface = PaintAfresh(hwnd, &m);
    if (!surface) return FALSE;
    m->readPixels(surface, pixels, width, height);
    m->release(surface);
    return TRUE;
}

}  // namespace sys
