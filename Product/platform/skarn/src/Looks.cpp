/*
 * Text and image services for drawing. Font names are resolved through the resource table to a
 * family, pixel size and weight. Text is measured and drawn with Pango over Cairo through one
 * process-wide font map, and every use of it holds TextLock. Single-line sizes are cached by font,
 * resource generation and text. Images are decoded from resources (names starting with '#') or
 * from files and cached by lower-cased name until the resource generation changes. LogOnce reports
 * each distinct key once, and ParseColour reads hex colours.
 */
#include "Looks.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "Resources.h"
#include "sys/debug.h"
#include "sys/path.h"
#include "sys/text.h"

namespace skarn_detail {
namespace {

// Appended to every family so that Chinese (and anything else the first family lacks)
// still finds glyphs.
constexpr const char* kFallbackFamilies = ",WenQuanYi Micro Hei,Noto Sans CJK SC,DejaVu Sans,sans-serif";
constexpr const char* kDefaultFamily = "Liberation Sans";
constexpr int kDefaultPixelSize = 12;
// Past this many entries the measurement cache is emptied entirely, not trimmed.
constexpr std::size_t kMeasureCacheLimit = 20000;

std::mutex g_logLock;
// Allocated and never freed, so it stays usable during static destruction.
std::set<std::wstring>& LoggedKeys() {
    static auto* keys = new std::set<std::wstring>();
    return *keys;
}

// Fixed rendering options, so the same text measures and draws alike everywhere (and
// golden pictures do not depend on the desktop's settings).
const cairo_font_options_t* FontOptions() {
    // Made once on first use, under C++ static initialisation rules, and never destroyed.
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        return o;
    }();
    return options;
}

// One font map for the whole process. Pango's default map is one per thread, so the
// fonts a thread loaded ahead (the start prepares them beside the toolkit's start) were
// loaded again by the thread that lays out and paints: matching, opening the Chinese
// fallback font, its shaping tables and metrics, the first window's largest cost after
// the toolkit's own. A font map must not be used by two threads at once: every use of
// it (and of the layouts and contexts made from it) holds TextLock.
std::mutex& TextLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

PangoFontMap* FontMap() {
    static PangoFontMap* map = pango_cairo_font_map_new();
    return map;
}

// The context that measuring lays out in, made once; the caller holds TextLock.
PangoContext* MeasuringContext() {
    // Shared by every single-line and wrapped measurement, which is why callers must hold
    // TextLock.
    static PangoContext* context = pango_font_map_create_context(FontMap());
    return context;
}

// A layout of the process's font map for drawing on cr, or for measuring alone (cr null);
// the caller holds TextLock.
PangoLayout* NewLayout(cairo_t* cr) {
    PangoContext* context = pango_font_map_create_context(FontMap());
    // With a cairo target the context takes the target's settings; Configure then overrides font
    // options and resolution.
    if (cr != nullptr) pango_cairo_update_context(cr, context);
    PangoLayout* layout = pango_layout_new(context);  // holds the context
    // Drops this function's reference, so the layout's is the only one and the context goes with
    // the layout.
    g_object_unref(context);
    return layout;
}

PangoFontDescription* Describe(const FontSpec& spec) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, spec.family.c_str());
    // Absolute size: pixelSize pixels whatever resolution is set.
    pango_font_description_set_absolute_size(desc, spec.pixelSize * PANGO_SCALE);
    pango_font_description_set_weight(desc, spec.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return desc;
}

void Configure(PangoLayout* layout, const std::wstring& fontName, const std::wstring& text) {
    // Set on each layout because a context from a cairo target may carry its own options;
    // context_changed makes the layout pick them up.
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), FontOptions());
    // Fixed 96 dpi, so nothing depends on the display's resolution.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout), 96.0);
    pango_layout_context_changed(layout);
    PangoFontDescription* desc = Describe(ResolveFont(fontName));
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    const std::string utf8 = sys::WideToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    // Newlines do not start new lines; the wrapping measure and wrapped drawing turn this back
    // off.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
}

// Returns -1 for anything that is not a hex digit.
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// ---- image decoding ----

struct PngReader {
    const std::string* bytes;
    std::size_t offset = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // A request past the end fails cairo's PNG read instead of copying beyond the string.
    if (reader->offset + length > reader->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes->data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<cairo_surface_t> Own(cairo_surface_t* surface) {
    // Null or failed surfaces give an empty pointer; a good one is destroyed with its last
    // shared_ptr.
    if (!surface) return nullptr;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return std::shared_ptr<cairo_surface_t>(surface, &cairo_surface_destroy);
}

std::shared_ptr<cairo_surface_t> DecodePng(const std::string& bytes) {
    // reader lives on the stack; cairo reads from it only during this call.
    PngReader reader{&bytes};
    return Own(cairo_image_surface_create_from_png_stream(&ReadPng, &reader));
}

// A pixbuf (PNG, JPEG, whatever gdk-pixbuf reads) as a premultiplied cairo surface.
std::shared_ptr<cairo_surface_t> FromPixbuf(GdkPixbuf* pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // A failed create goes through Own, which destroys it and returns null.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return Own(surface);
    // Flushed before the data is written directly and marked dirty after, as cairo requires.
    cairo_surface_flush(surface);
    unsigned char* dst = cairo_image_surface_get_data(surface);
    const int dstStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(dst + y * dstStride);
        const guchar* in = src + y * stride;
        for (int x = 0; x < w; ++x, in += channels) {
            const unsigned a = alpha ? in[3] : 255u;
            // Premultiplies each channel by alpha, e.g. red 200 at alpha 128 becomes 200*128/255 =
            // 100.
            const unsigned r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
            // Packed as a native 32-bit ARGB word, as CAIRO_FORMAT_ARGB32 expects.
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return Own(surface);
}

std::shared_ptr<cairo_surface_t> DecodeFile(const std::wstring& windowsPath) {
    const auto host = sys::ToHostPath(windowsPath);
    // A path with no host equivalent gives null; FindImage logs the failure.
    if (!host) return nullptr;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(host->string().c_str(), &error);
    if (!pixbuf) {
        if (error) g_error_free(error);
        return nullptr;
    }
    auto surface = FromPixbuf(pixbuf);
    g_object_unref(pixbuf);
    return surface;
}

std::mutex g_imageLock;
struct ImageCache {
    // The resource generation the stored images belong to; FindImage empties them when it changes.
    unsigned generation = 0;
    std::map<std::wstring, std::shared_ptr<cairo_surface_t>> images;  // lower-case name
};
ImageCache& Cache() {
    static auto* cache = new ImageCache();
    return *cache;
}

}  // namespace

void LogOnce(const std::wstring& key, const std::wstring& text) {
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        // insert fails for a key already seen; the output happens after the lock is released.
        if (!LoggedKeys().insert(key).second) return;
    }
    sys::OutputDebugString(L"Skarn: " + text);
}

FontSpec ResolveFont(const std::wstring& name) {
    std::wstring family;
    int size = 0;
    bool bold = false;
    FontSpec spec;
    // A known name uses its table entry, with the fallback families appended.
    if (!name.empty() && Resources().FindFont(name, family, size, bold)) {
        spec.family = sys::WideToUtf8(family) + kFallbackFamilies;
        spec.pixelSize = size;
        spec.bold = bold;
        return spec;
    }
    // No table entry: the table's "font12" when there is one, else a built-in default.
    if (!name.empty()) LogOnce(L"font:" + name, L"unknown font \"" + name + L"\", drawn with the default font");
    if (Resources().FindFont(L"font12", family, size, bold)) {
        spec.family = sys::WideToUtf8(family) + kFallbackFamilies;
        spec.pixelSize = size;
        spec.bold = bold;
    } else {
        spec.family = std::string(kDefaultFamily) + kFallbackFamilies;
        spec.pixelSize = kDefaultPixelSize;
    }
    return spec;
}

sys::POINT MeasureText(const std::wstring& font, const std::wstring& text) {
    static std::mutex lock;
    static auto* cache = new std::unordered_map<std::wstring, sys::POINT>();
    // The generation is part of the key, so a reloaded resource table never returns old sizes.
    const std::wstring key = font + L'\x01' + std::to_wstring(Resources().GetGeneration()) + L'\x01' + text;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = cache->find(key);
        // The cache lock is released while Pango measures, so two threads may measure the same
        // key; the later result overwrites the earlier.
        if (found != cache->end()) return found->second;
    }
    PangoRectangle logical{};
    {
        std::lock_guard<std::mutex> hold(TextLock());
        PangoLayout* layout = pango_layout_new(MeasuringContext());
        Configure(layout, font, text);
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        g_object_unref(layout);
    }
    // Logical extents: the layout box, including line height, not the inked area.
    const sys::POINT size{logical.width, logical.height};
    std::lock_guard<std::mutex> guard(lock);
    if (cache->size() > kMeasureCacheLimit) cache->clear();
    (*cache)[key] = size;
    return size;
}

void LoadFonts(const std::wstring& font, const std::wstring& sample) {
    // Measuring lays out without a surface, painting with an image surface's options:
    // Pango keeps the fonts of each apart, so both are loaded, and the sample drawn.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 32);
    cairo_t* cr = cairo_create(surface);
    std::lock_guard<std::mutex> hold(TextLock());
    // Two passes: a null target for measuring, then cr for drawing.
    for (cairo_t* with : {static_cast<cairo_t*>(nullptr), cr}) {
        PangoLayout* layout = NewLayout(with);
        Configure(layout, font, sample);
        PangoRectangle logical{};
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        if (with != nullptr) pango_cairo_show_layout(with, layout);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Not cached, unlike MeasureText; the width is at least 1 so Pango always gets a positive wrap
// width.
sys::POINT MeasureWrappedText(const std::wstring& font, const std::wstring& text, int width) {
    std::lock_guard<std::mutex> hold(TextLock());
    PangoLayout* layout = pango_layout_new(MeasuringContext());
    Configure(layout, font, text);
    pango_layout_set_single_paragraph_mode(layout, FALSE);
    pango_layout_set_width(layout, std::max(1, width) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return sys::POINT{logical.width, logical.height};
}

void DrawText(cairo_t* cr, const sys::RECT& rc, const std::wstring& text, const TextStyle& style) {
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    // Empty text or an empty rectangle draws nothing.
    if (text.empty() || width <= 0 || height <= 0) return;
    std::lock_guard<std::mutex> hold(TextLock());
    PangoLayout* layout = NewLayout(cr);
    Configure(layout, style.font, text);
    if (style.wrap) {
        pango_layout_set_single_paragraph_mode(layout, FALSE);
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        // When wrapping, Pango aligns each line within the width; otherwise alignment is done
        // below by moving x.
        pango_layout_set_alignment(layout, style.halign == 1   ? PANGO_ALIGN_CENTER
                                           : style.halign == 2 ? PANGO_ALIGN_RIGHT
                                                               : PANGO_ALIGN_LEFT);
    } else if (style.ellipsis) {
        // Ellipsizing applies only when not wrapping.
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    if (style.underline) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    int x = rc.left;
    // E.g. width 200 and text 80 wide: centred x = left + 60.
    if (!style.wrap && style.halign == 1)
        x = rc.left + (width - logical.width) / 2;
    else if (!style.wrap && style.halign == 2)
        x = rc.right - logical.width;
    // valign 0 puts the text at the top, 2 at the bottom with 4 pixels below it, and anything else
    // centres it.
    int y = rc.top + (height - logical.height) / 2;
    if (style.valign == 0)
        y = rc.top;
    else if (style.valign == 2)
        y = rc.bottom - logical.height - 4;
    cairo_save(cr);
    // Clipped so ellipsized or overlong text never paints outside rc.
    cairo_rectangle(cr, rc.left, rc.top, width, height);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, style.r, style.g, style.b, style.a);
    // Subtracting the logical offsets puts the logical box's corner at x,y; wrapped text keeps x
    // because its lines are aligned inside the layout width.
    cairo_move_to(cr, style.wrap ? x : x - logical.x, y - logical.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

bool ParseColour(const std::wstring& text, Colour& out) {
    std::wstring t = text;
    if (!t.empty() && t[0] == L'#') t.erase(0, 1);
    // Six digits are RRGGBB with alpha 255; eight are AARRGGBB. E.g. #80FF0000 gives red with
    // alpha 128/255.
    if (t.size() != 6 && t.size() != 8) return false;
    unsigned v[4] = {255, 0, 0, 0};
    const std::size_t first = t.size() == 8 ? 0 : 1;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        const int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
        if (hi < 0 || lo < 0) return false;
        v[first + i / 2] = static_cast<unsigned>(hi * 16 + lo);
    }
    out = Colour{v[1] / 255.0, v[2] / 255.0, v[3] / 255.0, v[0] / 255.0};
    return true;
}

std::shared_ptr<cairo_surface_t> FindImage(const std::wstring& name) {
    // An empty name gives null without logging.
    if (name.empty()) return nullptr;
    const std::wstring key = sys::ToLower(name);
    const unsigned generation = Resources().GetGeneration();
    {
        std::lock_guard<std::mutex> lock(g_imageLock);
        ImageCache& cache = Cache();
        // A new resource generation empties the cache before the lookup.
        if (cache.generation != generation) {
            cache.images.clear();
            cache.generation = generation;
        }
        const auto found = cache.images.find(key);
        if (found != cache.images.end()) return found->second;
    }
    std::shared_ptr<cairo_surface_t> image;
    // A leading '#' reads embedded PNG bytes from resources; any other name is a file path.
    if (name[0] == L'#') {
        if (const auto bytes = Resources().FindImage(name.substr(1))) image = DecodePng(*bytes);
    } else {
        image = DecodeFile(name);
    }
    // Failures are not cached, so a missing image is decoded again on every call but logged once.
    if (!image) {
        LogOnce(L"image:" + key, L"no image \"" + name + L"\"");
        return nullptr;
    }
    // The lock is taken again to store; a concurrent decode of the same key just overwrites.
    std::lock_guard<std::mutex> lock(g_imageLock);
    Cache().images[key] = image;
    return image;
}

void ClearImageCache() {
    // The generation is left as it is, so images reload on their next FindImage.
    std::lock_guard<std::mutex> lock(g_imageLock);
    Cache().images.clear();
}

}  // namespace skarn_detail
