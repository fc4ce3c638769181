/*
 * Records, per layered window, the last picture handed over: position, size, a private copy of the
 * pixels, blend settings, flags and an update count. All access to the map, keyed by window
 * handle, goes through one mutex. UpdateLayeredWindow fills an entry, GetLayeredPicture reads it,
 * and ForgetLayeredPicture removes it when the window goes away.
 */
#include "plovis/plovis_shadow_layer.h"

#include <map>
#include <mutex>

namespace plovis_layer {
namespace {

std::mutex g_lock;
std::map<sys::HWND, LayeredPicture>& Pictures() {
  static std::map<sys::HWND, LayeredPicture> pictures;
  return pictures;
}

}  // namespace

bool UpdateLayeredWindow(sys::HWND hwnd, const sys::POINT* position, const SIZE* size, const Bitmap32& source,
                         const sys::POINT* sourcePoint, const BLENDFUNCTION* blend, std::uint32_t flags) {
  // Only existing windows with WS_EX_LAYERED are accepted.
  if (!sys::IsWindow(hwnd) || (sys::GetWindowLongPtrW(hwnd, sys::GWL_EXSTYLE) & sys::WS_EX_LAYERED) == 0) {
    return false;
  }
  // A null size means the whole source, and a null source point means its origin.
  const int width = size != nullptr ? size->cx : source.width;
  const int height = size != nullptr ? size->cy : source.height;
  const int sx = sourcePoint != nullptr ? sourcePoint->x : 0;
  const int sy = sourcePoint != nullptr ? sourcePoint->y : 0;
  // The requested area must lie inside the source. Width 418 from sx = 10 on a 418-wide source
  // gives 428 > 418 and fails.
  if (width < 0 || height < 0 || sx < 0 || sy < 0 || sx + width > source.width || sy + height > source.height) {
    return false;
  }
  if (position != nullptr) {
    sys::SetWindowPos(hwnd, nullptr, position->x, position->y, width, height,
                      sys::SWP_NOZORDER | sys::SWP_NOACTIVATE);
  }
  std::lock_guard<std::mutex> guard(g_lock);
  // The first update for a handle creates its entry. updates then counts successful calls.
  LayeredPicture& picture = Pictures()[hwnd];
  if (position != nullptr) picture.position = *position;
  picture.width = width;
  picture.height = height;
  picture.bitmap.Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.bitmap.At(x, y) = source.At(sx + x, sy + y);
  }
  if (blend != nullptr) picture.blend = *blend;
  picture.flags = flags;
  ++picture.updates;
  return true;
}

const LayeredPicture* GetLayeredPicture(sys::HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Pictures().find(hwnd);
  // Points into the map entry, which stays in place until ForgetLayeredPicture erases it.
  return it == Pictures().end() ? nullptr : &it->second;
}

void ForgetLayeredPicture(sys::HWND hwnd) {
  std::lock_guard<std::mutex> guard(g_lock);
  Pictures().erase(hwnd);
}

}  // namespace plovis_layer
