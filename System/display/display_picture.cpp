// The display module's pictures: each window's client area is a cairo image surface
// (ARGB32) that painting draws into, with or without a display.
#include <cairo.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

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

// The window's picture at the size of its client area (a new one, transparent, when the
// size changed).
void* EnsureBacking(Window& w) {
    RECT client;
    {
        std::lock_guard lock(w.mutex);
        client = RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    }
    int width = std::max<LONG>(1, client.right);
    int height = std::max<LONG>(1, client.bottom);
    cairo_surface_t* surface = Surface(w.backing);
    if (surface && cairo_image_surface_get_width(surface) == width &&
        cairo_image_surface_get_height(surface) == height) {
        return surface;
    }
    cairo_surface_t* fresh = NewPicture(width, height);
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
}

void SetPixels(Window& w, const std::vector<std::uint32_t>& pixels, int width, int height) {
    if (w.backing) cairo_surface_destroy(Surface(w.backing));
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
