// Painting: update rectangles, BeginPaint/EndPaint with cairo, and the window's picture.
#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "sys/paint.h"
#include "window_internal.h"

struct sys::HDC__ {
  HWND hwnd = nullptr;
  cairo_t* cr = nullptr;
};

namespace sys {
namespace detail {
namespace {

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? RECT{} : r;
}

RECT Union(const RECT& a, const RECT& b) {
  if (IsEmpty(a)) return b;
  if (IsEmpty(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT ClientOfLocked(const Window& w) { return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// The window of the calling thread, else null with the last error set.
WindowPtr OwnWindow(HWND hwnd) {
  ThreadQueue* q = CurrentQueueIfAny();
  if (q) {
    auto it = q->owned.find(hwnd);
    if (it != q->owned.end() && !it->second->destroyed.load()) return it->second;
  }
  SetLastError(FindLocalWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

// The window's picture at the size of its client area (a new one, transparent, when the
// size changed).
cairo_surface_t* EnsureBacking(Window& w) {
  RECT client;
  {
    std::lock_guard lock(w.mutex);
    client = ClientOfLocked(w);
  }
  int width = std::max<LONG>(1, client.right);
  int height = std::max<LONG>(1, client.bottom);
  auto* surface = static_cast<cairo_surface_t*>(w.backing);
  if (surface && cairo_image_surface_get_width(surface) == width && cairo_image_surface_get_height(surface) == height) {
    return surface;
  }
  cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (surface) {
    // Keep what was painted where it still fits, so a resize never flashes.
    cairo_t* cr = cairo_create(fresh);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  w.backing = fresh;
  return fresh;
}

}  // namespace

void ReleaseBacking(Window& w) {
  if (w.backing) cairo_surface_destroy(static_cast<cairo_surface_t*>(w.backing));
  w.backing = nullptr;
}

void SetWindowPixels(Window& w, const std::vector<std::uint32_t>& pixels, int width, int height) {
  if (w.destroyed.load() || width <= 0 || height <= 0) return;
  if (w.backing) cairo_surface_destroy(static_cast<cairo_surface_t*>(w.backing));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    std::memcpy(data + static_cast<std::size_t>(y) * stride, pixels.data() + static_cast<std::size_t>(y) * width,
                static_cast<std::size_t>(width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  w.backing = surface;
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
    RECT r = rect ? Intersect(*rect, client) : client;
    if (IsEmpty(r)) return TRUE;
    w->update = Union(w->update, r);
    if (erase) w->erase = true;
  }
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
  if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom)) {
    u = RECT{};
    w->erase = false;
    return TRUE;
  }
  // The update area is one rectangle: a validated band across its whole width or height
  // shrinks it; anything else leaves it as it is (painting a little more is harmless).
  if (rect->left <= u.left && rect->right >= u.right) {
    if (rect->top <= u.top && rect->bottom > u.top) u.top = rect->bottom;
    if (rect->bottom >= u.bottom && rect->top < u.bottom) u.bottom = rect->top;
  } else if (rect->top <= u.top && rect->bottom >= u.bottom) {
    if (rect->left <= u.left && rect->right > u.left) u.left = rect->right;
    if (rect->right >= u.right && rect->left < u.right) u.right = rect->left;
  }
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
  if (dirty) CallOwnedWindow(w, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  WindowPtr w = OwnWindow(hwnd);
  if (!w || !ps) return nullptr;
  cairo_surface_t* surface = EnsureBacking(*w);
  {
    std::lock_guard lock(w->mutex);
    ps->rcPaint = Intersect(w->update, ClientOfLocked(*w));
    ps->fErase = w->erase ? TRUE : FALSE;
    w->update = RECT{};
    w->erase = false;
  }
  auto* dc = new HDC__{hwnd, cairo_create(surface)};
  const RECT& r = ps->rcPaint;
  cairo_rectangle(dc->cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(dc->cr);
  ps->hdc = dc;
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps || !ps->hdc) return FALSE;
  HDC dc = ps->hdc;
  cairo_destroy(dc->cr);
  delete dc;
  if (WindowPtr w = OwnWindow(hwnd)) {
    if (w->backing) cairo_surface_flush(static_cast<cairo_surface_t*>(w->backing));
    DisplayInvalidate(*w, ps->rcPaint);
  }
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  WindowPtr w = OwnWindow(hwnd);
  if (!w) return nullptr;
  return new HDC__{hwnd, cairo_create(EnsureBacking(*w))};
}

int ReleaseDC(HWND hwnd, HDC dc) {
  if (!dc) return 0;
  cairo_destroy(dc->cr);
  delete dc;
  if (WindowPtr w = OwnWindow(hwnd)) {
    RECT client;
    {
      std::lock_guard lock(w->mutex);
      client = ClientOfLocked(*w);
    }
    DisplayInvalidate(*w, client);
  }
  return 1;
}

cairo_t* GetCairo(HDC dc) { return dc ? dc->cr : nullptr; }

cairo_surface_t* GetWindowPicture(HWND hwnd) {
  WindowPtr w = OwnWindow(hwnd);
  if (!w || !w->backing) return nullptr;
  return cairo_surface_reference(static_cast<cairo_surface_t*>(w->backing));
}

namespace {
cairo_surface_t* PaintAfresh(HWND hwnd) {
  WindowPtr w = OwnWindow(hwnd);
  if (!w) return nullptr;
  EnsureBacking(*w);
  InvalidateRect(hwnd, nullptr, TRUE);
  CallOwnedWindow(w, WM_PAINT, 0, 0);
  if (w->destroyed.load() || !w->backing) return nullptr;
  auto* surface = static_cast<cairo_surface_t*>(w->backing);
  cairo_surface_flush(surface);
  return cairo_surface_reference(surface);
}
}  // namespace

BOOL RenderWindowToPng(HWND hwnd, const std::filesystem::path& file) {
  cairo_surface_t* surface = PaintAfresh(hwnd);
  if (!surface) return FALSE;
  cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL RenderWindowPixels(HWND hwnd, std::vector<std::uint32_t>* pixels, int* width, int* height) {
  if (!pixels || !width || !height) return FALSE;
  cairo_surface_t* surface = PaintAfresh(hwnd);
  if (!surface) return FALSE;
  *width = cairo_image_surface_get_width(surface);
  *height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  pixels->resize(static_cast<std::size_t>(*width) * *height);
  for (int y = 0; y < *height; ++y) {
    std::memcpy(pixels->data() + static_cast<std::size_t>(y) * *width, data + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(*width) * 4);
  }
  cairo_surface_destroy(surface);
  return TRUE;
}

}  // namespace sys
