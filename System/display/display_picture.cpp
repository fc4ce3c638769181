// The display module's pictures: each window's client area is a cairo image surface
// (ARGB32) that painting draws into, with or without a display.
#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "display_internal.h"

namespace sys::display {
namespace {

cairo_surface_t* Surface(void* surface) { return static_cast<cairo_surface_t*>(surface); }

struct Mapping {
    void* memory;
    std::size_t bytes;
};

void Unmap(void* data) {
    auto* mapping = static_cast<Mapping*>(data);
    munmap(mapping->memory, mapping->bytes);
    delete mapping;
}

// A transparent picture whose memory is all in place from the start. A window's first
// paint fills the whole picture, and memory handed out page by page faults once per
// 4 KiB page on first touch: for a main window, hundreds of faults, each costly on a
// virtual machine, made while the window waits to be shown. Mapped with its pages at
// once, and zeroed by the kernel as cairo's own would be.
cairo_surface_t* NewPicture(int width, int height) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    void* memory = stride > 0
                       ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)
                       : MAP_FAILED;
    if (memory == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(memory),
                                                                   CAIRO_FORMAT_ARGB32, width, height, stride);
    static cairo_user_data_key_t key;
    auto* mapping = new Mapping{memory, bytes};
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &key, mapping, Unmap) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        Unmap(mapping);
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    return surface;
}

// The size of the window's picture: its client area, at least one pixel each way.
std::pair<int, int> PictureSize(Window& w) {
    std::lock_guard lock(w.mutex);
    return {std::max<LONG>(1, w.rect.right - w.rect.left), std::max<LONG>(1, w.rect.bottom - w.rect.top)};
}

// A picture made, and each of its pages written once, by a thread of its own.
struct Prepared {
    int width = 0, height = 0;
    std::mutex mutex;
    std::condition_variable made;
    bool done = false;
    cairo_surface_t* surface = nullptr;  // until taken

    ~Prepared() {
        if (surface) cairo_surface_destroy(surface);
    }
};
using PreparedPtr = std::shared_ptr<Prepared>;

bool PrepareBacking(Window& w) {
    if (w.backing || w.preparedBacking) return false;
    auto prepared = std::make_shared<Prepared>();
    std::tie(prepared->width, prepared->height) = PictureSize(w);
    try {
        std::thread([prepared] {
            cairo_surface_t* surface = NewPicture(prepared->width, prepared->height);
            cairo_surface_flush(surface);
            // The kernel's pages are zero already: written once here all the same, as
            // the first write to fresh memory is what costs (a main window's picture,
            // several milliseconds on a virtual machine), and the paint then finds it done.
            if (unsigned char* data = cairo_image_surface_get_data(surface)) {
                std::memset(data, 0,
                            static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) *
                                static_cast<std::size_t>(prepared->height));
                cairo_surface_mark_dirty(surface);
            }
            {
                std::lock_guard lock(prepared->mutex);
                prepared->surface = surface;
                prepared->done = true;
            }
            prepared->made.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;  // no thread: the first paint makes the picture itself
    }
    w.preparedBacking = new PreparedPtr(std::move(prepared));
    return true;
}

void DropPrepared(Window& w) {
    delete static_cast<PreparedPtr*>(w.preparedBacking);
    w.preparedBacking = nullptr;
}

// The prepared picture when it has this size (waiting for its thread to finish it, which
// is at most the time the picture would take here), else null; either way it is no
// longer the window's.
cairo_surface_t* TakePrepared(Window& w, int width, int height) {
    if (!w.preparedBacking) return nullptr;
    PreparedPtr prepared = *static_cast<PreparedPtr*>(w.preparedBacking);
    DropPrepared(w);
    if (prepared->width != width || prepared->height != height) return nullptr;
    std::unique_lock lock(prepared->mutex);
    prepared->made.wait(lock, [&] { return prepared->done; });
    return std::exchange(prepared->surface, nullptr);
}

// The window's picture at the size of its client area (a new one, transparent, when the
// size changed).
void* EnsureBacking(Window& w) {
    const auto [width, height] = PictureSize(w);
    cairo_surface_t* surface = Surface(w.backing);
    if (surface && cairo_image_surface_get_width(surface) == width &&
        cairo_image_surface_get_height(surface) == height) {
        return surface;
    }
    cairo_surface_t* fresh = surface ? nullptr : TakePrepared(w, width, height);
    if (!fresh) fresh = NewPicture(width, height);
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

void ReleaseBacking(Window& w) {
    if (w.backing) cairo_surface_destroy(Surface(w.backing));
    w.backing = nullptr;
    DropPrepared(w);
}

void SetPixels(Window& w, const std::vector<std::uint32_t>& pixels, int width, int height) {
    if (w.backing) cairo_surface_destroy(Surface(w.backing));
    DropPrepared(w);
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
}

cairo_t* NewContext(void* surface, const RECT* clip) {
    cairo_t* cr = cairo_create(Surface(surface));
    if (clip) {
        cairo_rectangle(cr, clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top);
        cairo_clip(cr);
    }
    return cr;
}

void DestroyContext(cairo_t* cr) { cairo_destroy(cr); }

void Flush(void* surface) { cairo_surface_flush(Surface(surface)); }

void* Reference(void* surface) { return cairo_surface_reference(Surface(surface)); }

void Release(void* surface) { cairo_surface_destroy(Surface(surface)); }

bool WritePng(void* surface, const std::filesystem::path& file) {
    return cairo_surface_write_to_png(Surface(surface), file.c_str()) == CAIRO_STATUS_SUCCESS;
}

void ReadPixels(void* surface, std::vector<std::uint32_t>* pixels, int* width, int* height) {
    cairo_surface_t* s = Surface(surface);
    *width = cairo_image_surface_get_width(s);
    *height = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    pixels->resize(static_cast<std::size_t>(*width) * *height);
    for (int y = 0; y < *height; ++y) {
        std::memcpy(pixels->data() + static_cast<std::size_t>(y) * *width, data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(*width) * 4);
    }
}

}  // namespace

void AddPictureCalls(DisplayModule& m) {
    m.ensureBacking = EnsureBacking;
    m.releaseBacking = ReleaseBacking;
    m.prepareBacking = PrepareBacking;
    m.setPixels = SetPixels;
    m.newContext = NewContext;
    m.destroyContext = DestroyContext;
    m.flush = Flush;
    m.reference = Reference;
    m.release = Release;
    m.writePng = WritePng;
    m.readPixels = ReadPixels;
}

}  // namespace sys::display
