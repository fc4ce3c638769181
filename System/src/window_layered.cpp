// UpdateLayeredWindow: keeps each layered window's last picture and shows it.
#include <map>
#include <mutex>

#include "sys/layered.h"
#include "window_internal.h"

namespace sys {
namespace {

std::mutex g_lock;
std::map<HWND, LayeredPicture>& Pictures() {
    // The map is allocated once and never destroyed, so calls made while static objects are being
    // torn down at exit still find it.
    static auto& pictures = *new std::map<HWND, LayeredPicture>;
    return pictures;
}

}  // namespace

bool UpdateLayeredWindow(HWND hwnd, const POINT* position, const SIZE* size, const Bitmap32& source,
                         const POINT* sourcePoint, const BLENDFUNCTION* blend, std::uint32_t flags) {
    // Only an existing window with the WS_EX_LAYERED extended style is accepted; anything else
    // returns false before the stored picture is touched.
    if (!IsWindow(hwnd) || (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) == 0) return false;
    // A null size takes the whole source and a null sourcePoint starts at the origin. Example: a
    // 100x50 source with sourcePoint (20,10) and size 80x40 passes, since 20+80=100 and 10+40=50,
    // but a width of 81 is rejected.
    const int width = size != nullptr ? size->cx : source.width;
    const int height = size != nullptr ? size->cy : source.height;
    const int sx = sourcePoint != nullptr ? sourcePoint->x : 0;
    const int sy = sourcePoint != nullptr ? sourcePoint->y : 0;
    if (width < 0 || height < 0 || sx < 0 || sy < 0 || sx + width > source.width || sy + height > source.height) {
        return false;
    }
    // A position moves and sizes the window, a size alone only resizes it, and with neither the
    // window's geometry is left as it is.
    if (position != nullptr) {
        SetWindowPos(hwnd, nullptr, position->x, position->y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (size != nullptr) {
        SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
    // The pixels are copied into a shared vector under the lock, so the task run later on the
    // owner thread reads a snapshot that later updates of the map cannot change.
    auto pixels = std::make_shared<std::vector<std::uint32_t>>();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // operator[] creates the entry on the window's first update.
        LayeredPicture& picture = Pictures()[hwnd];
        // A null position or blend keeps the value stored by an earlier call.
        if (position != nullptr) picture.position = *position;
        picture.width = width;
        picture.height = height;
        picture.bitmap.Create(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) picture.bitmap.At(x, y) = source.At(sx + x, sy + y);
        }
        if (blend != nullptr) picture.blend = *blend;
        picture.flags = flags;
        // Counts the calls that got this far.
        ++picture.updates;
        *pixels = picture.bitmap.pixels;
    }
    // What the window shows: its picture becomes the bitmap (on its own thread).
    if (detail::WindowPtr w = detail::FindLocalWindow(hwnd)) {
        {
            std::lock_guard<std::mutex> guard(w->mutex);
            // The alpha flag is set under the window's mutex before the pixels are queued.
            w->perPixelAlpha = (flags & ULW_ALPHA) != 0;
        }
        detail::RunOnOwner(w, [w, pixels, width, height] {
            detail::SetWindowPixels(*w, *pixels, width, height);
            // Whether the native window may show per-pixel alpha depends on the screen.
            detail::DisplaySync(w);
        });
    }
    // True even when no local window was found to show the picture.
    return true;
}

const LayeredPicture* GetLayeredPicture(HWND hwnd) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Pictures().find(hwnd);
    // The pointer refers to the map entry, which stays in place until ForgetLayeredPicture erases
    // it.
    return it == Pictures().end() ? nullptr : &it->second;
}

void ForgetLayeredPicture(HWND hwnd) {
    std::lock_guard<std::mutex> guard(g_lock);
    Pictures().erase(hwnd);
}

}  // namespace sys
