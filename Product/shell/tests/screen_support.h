// Pictures of windows for the tests: fonts pinned to a fixed set, the language pinned,
// and a comparison with golden PNGs that allows for small differences in anti-aliasing.
#pragma once
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "skarn/CWindowUI.h"
#include "skarn/Render.h"
#include "sys/input.h"
#include "sys/paint.h"

namespace shell_test {

// Must run before the first text is measured: fontconfig reads its file once.
inline void PinFontsAndLanguage() {
    static const bool done = [] {
        setenv("FONTCONFIG_FILE", CORVALO_SHELL_TEST_DIR "/golden/fonts.conf", 1);
        setenv("CORVALO_LANGID", "1033", 1);
        return true;
    }();
    (void)done;
}

inline std::filesystem::path GoldenDir() { return CORVALO_SHELL_TEST_DIR "/golden"; }
inline std::filesystem::path PictureOutDir() {
    const std::filesystem::path dir = std::filesystem::path(CORVALO_SHELL_BINARY_DIR) / "pictures";
    std::filesystem::create_directories(dir);
    return dir;
}

// Pixels whose colour differs from the golden picture by more than `channel` (0..255) in
// any channel; -1 when the sizes differ or the golden picture is missing. With
// CORVALO_UPDATE_GOLDEN=1 the golden picture is (re)written instead.
inline long DifferingPixels(cairo_surface_t* actual, const std::string& name, int channel = 40) {
    const std::filesystem::path out = PictureOutDir() / (name + ".png");
    skarn::SavePng(actual, out.string());
    const std::filesystem::path golden = GoldenDir() / (name + ".png");
    if (const char* update = std::getenv("CORVALO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        skarn::SavePng(actual, golden.string());
        return 0;
    }
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> expected(
        cairo_image_surface_create_from_png(golden.string().c_str()), &cairo_surface_destroy);
    if (cairo_surface_status(expected.get()) != CAIRO_STATUS_SUCCESS) return -1;
    const int w = cairo_image_surface_get_width(actual), h = cairo_image_surface_get_height(actual);
    if (w != cairo_image_surface_get_width(expected.get()) || h != cairo_image_surface_get_height(expected.get()))
        return -1;
    cairo_surface_flush(actual);
    cairo_surface_flush(expected.get());
    long differing = 0;
    for (int y = 0; y < h; ++y) {
        const auto* a = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(actual) +
                                                               y * cairo_image_surface_get_stride(actual));
        const auto* b = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(expected.get()) +
                                                               y * cairo_image_surface_get_stride(expected.get()));
        for (int x = 0; x < w; ++x) {
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = static_cast<int>((a[x] >> shift) & 0xFF) - static_cast<int>((b[x] >> shift) & 0xFF);
                if (d > channel || d < -channel) {
                    ++differing;
                    break;
                }
            }
        }
    }
    return differing;
}

// Windows as they lie on the screen, each painted afresh through its own paint, on white
// (one window: its client area); null when a window cannot be painted.
inline std::shared_ptr<cairo_surface_t> ScreenPicture(const std::vector<sys::HWND>& windows) {
    struct Part {
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        POINT at{};
    };
    std::vector<Part> parts;
    RECT all{};
    for (sys::HWND hwnd : windows) {
        Part part;
        if (!sys::RenderWindowPixels(hwnd, &part.pixels, &part.width, &part.height)) return nullptr;
        sys::ClientToScreen(hwnd, &part.at);
        const RECT rc{part.at.x, part.at.y, part.at.x + part.width, part.at.y + part.height};
        all = parts.empty() ? rc
                            : RECT{std::min(all.left, rc.left), std::min(all.top, rc.top),
                                   std::max(all.right, rc.right), std::max(all.bottom, rc.bottom)};
        parts.push_back(std::move(part));
    }
    std::shared_ptr<cairo_surface_t> picture(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, all.right - all.left, all.bottom - all.top),
        &cairo_surface_destroy);
    cairo_t* cr = cairo_create(picture.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (Part& part : parts) {
        cairo_surface_t* s =
            cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(part.pixels.data()),
                                                CAIRO_FORMAT_ARGB32, part.width, part.height, part.width * 4);
        cairo_set_source_surface(cr, s, part.at.x - all.left, part.at.y - all.top);
        cairo_paint(cr);
        cairo_surface_destroy(s);
    }
    cairo_destroy(cr);
    cairo_surface_flush(picture.get());
    return picture;
}

// The rectangle of a control as "l,t,r,b"; "-" for a control that is missing or hidden.
inline std::string RectText(CControlUI* c) {
    if (!c || !c->IsShown()) return "-";
    const RECT& rc = c->GetPos();
    std::ostringstream text;
    text << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom;
    return text.str();
}

}  // namespace shell_test
