/*
 * Resolves UI strings and writes scaled PNG copies of images. LoadStringW first passes the key to
 * the hook set by SetLoadStringHook. It then looks the key up in the table set by SetStringTable,
 * then in the pack strings, and returns the key itself when none has it. Hook and table are
 * process-wide, share one mutex, and can be replaced at any time. ResizeImage shares no state with
 * them.
 */
#include "marrix/BaseUI.h"

#include <mutex>

#include "marrix/PackStrings.h"

#include <png.h>

#include <cstdint>
#include <vector>

#include "sys/path.h"

namespace {
std::mutex g_lock;
std::map<std::wstring, std::wstring>& Table() {
    static auto* table = new std::map<std::wstring, std::wstring>();
    return *table;
}

std::function<void(const std::wstring&)>& Hook() {
    static auto* hook = new std::function<void(const std::wstring&)>();
    return *hook;
}
}  // namespace

std::wstring BaseUI::LoadStringW(const std::wstring& key) {
    // The hook is copied under the lock and called outside it, so a hook that calls
    // SetLoadStringHook or SetStringTable does not deadlock on the non-recursive mutex.
    std::function<void(const std::wstring&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        hook = Hook();
    }
    if (hook) hook(key);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        const auto found = Table().find(key);
        if (found != Table().end()) return found->second;
    }
    std::wstring text;
    // An unknown key comes back unchanged: L"Foo" with no entry in the table or the pack returns
    // L"Foo".
    return marrix::FindPackString(key, text) ? text : key;
}

void BaseUI::SetLoadStringHook(std::function<void(const std::wstring& key)> hook) {
    std::lock_guard<std::mutex> lock(g_lock);
    Hook() = std::move(hook);
}

void BaseUI::SetStringTable(std::map<std::wstring, std::wstring> table) {
    std::lock_guard<std::mutex> lock(g_lock);
    Table() = std::move(table);
}

bool BaseUI::ResizeImage(const std::wstring& image, int width, int height, const std::wstring& target, int /*mode*/) {
    if (width <= 0 || height <= 0) return false;
    const auto from = sys::ToHostPath(image);
    const auto to = sys::ToHostPath(target);
    if (!from || !to) return false;
    png_image source{};
    source.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&source, from->c_str())) return false;
    // Asks libpng to convert any source format to 4-byte RGBA, which the stride of 4 in the
    // scaling loop relies on.
    source.format = PNG_FORMAT_RGBA;
    if (source.width == 0 || source.height == 0) {
        png_image_free(&source);
        return false;
    }
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(source));
    if (!png_image_finish_read(&source, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&source);
        return false;
    }
    // Nearest neighbour: thumbnails are small and made once per image and size.
    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        // Each target row maps to a source row by integer division. A 100-row source scaled to 40
        // rows reads rows 0, 2, 5, and so on, up to 39*100/40 = 97, so no row past the source is
        // read.
        const std::size_t sy = static_cast<std::size_t>(y) * source.height / static_cast<std::size_t>(height);
        for (int x = 0; x < width; ++x) {
            const std::size_t sx = static_cast<std::size_t>(x) * source.width / static_cast<std::size_t>(width);
            const std::uint8_t* in = &pixels[(sy * source.width + sx) * 4];
            std::uint8_t* out =
                &scaled[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                        4];
            for (int c = 0; c < 4; ++c) out[c] = in[c];
        }
    }
    png_image result{};
    result.version = PNG_IMAGE_VERSION;
    result.width = static_cast<png_uint_32>(width);
    result.height = static_cast<png_uint_32>(height);
    result.format = PNG_FORMAT_RGBA;
    // A row stride of 0 lets libpng take packed rows of width*4 bytes, which matches how the
    // scaled buffer was filled.
    const bool written = png_image_write_to_file(&result, to->c_str(), 0, scaled.data(), 0, nullptr) != 0;
    png_image_free(&result);
    return written;
}
