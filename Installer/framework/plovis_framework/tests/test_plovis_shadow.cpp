// The shadow behind a page window, painted from the frame image: its geometry, the nine
// parts, the side flags and how it follows its parent.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "plovis/plovis_shadow.h"
#include "setupbase/log_bridge.h"
#include "sys/resource.h"
#include "testing/prefix_fixture.h"

namespace {

using plovis_layer::Bitmap32;
using plovis_layer::GetLayeredPicture;

// Both sizes stay below 256, so ImagePixel can put x into the red byte and y into the green byte
// without overflow.
constexpr int kImageW = 131;
constexpr int kImageH = 100;

// Every pixel of the test image tells where it came from: red = x, green = y, opaque.
std::uint32_t ImagePixel(int x, int y) { return 0xFF000000u | (static_cast<std::uint32_t>(x) << 16) | (y << 8) | 0x11; }

// PNG 104, as the setup program carries it, registered once by the first shadow test
// (other tests of this program check the shadow without the image).
bool RegisterImage() {
    // Builds the image row by row as R, G, B, A bytes, the order PNG_FORMAT_RGBA expects, taken
    // from ImagePixel's red, green and blue.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < kImageH; ++y) {
        for (int x = 0; x < kImageW; ++x) {
            const std::uint32_t p = ImagePixel(x, y);
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                     static_cast<std::uint8_t>(p), 0xFF});
        }
    }
    // One translucent pixel checks the premultiplication.
    const std::size_t at = (50 * kImageW + 60) * 4;
    // Pixel (60, 50) becomes 200, 100, 50 at alpha 128, which TheImageIsDecodedAndPremultiplied
    // expects to read back premultiplied.
    rgba[at] = 200;
    rgba[at + 1] = 100;
    rgba[at + 2] = 50;
    rgba[at + 3] = 128;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kImageW;
    image.height = kImageH;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the encoded size in size, so this first call measures
    // and the second one writes.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    // Static, so the encoded bytes stay alive after this function returns, for as long as the test
    // program runs, since only their pointer and length are handed on.
    static std::vector<std::uint8_t> png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr);
    png.resize(size);
    sys::RegisterResource(L"PNG", 104, png.data(), png.size());
    return true;
}

// Assert-level log lines seen since the last clear, filled by RecordLine while it is the log
// module.
std::vector<std::wstring> g_asserts;
// Formats each log line into a 1024-character buffer and keeps only the asserts; lines of other
// levels are dropped.
int RecordLine(int level, const wchar_t*, const wchar_t* format, va_list args) {
    wchar_t buffer[1024];
    std::vswprintf(buffer, 1024, format, args);
    if (level == setup::kLogLevelAssert) g_asserts.push_back(buffer);
    return 0;
}

// A frame whose host window is whatever the test puts in hwnd, so a frame with no window can be
// tested too.
class TestFrame : public Plovis::CShadowFrameBase {
public:
    sys::HWND hwnd = nullptr;

protected:
    sys::HWND HostWindow() const override { return hwnd; }
};

class ShadowTest : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The local static runs RegisterImage once for the whole program, although SetUp runs
        // before every test.
        static const bool registered = RegisterImage();
        ASSERT_TRUE(registered);
        sys::RegisterWindowClass(L"ShadowTestFrame", [](sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
            return sys::DefWindowProcW(h, m, w, l);
        });
        // The parent sits at 100, 100 and is 400 by 300, so its rect is 100, 100, 500, 400; the
        // shadow positions below are worked from this rect.
        parent_ = sys::CreateWindowExW(0, L"ShadowTestFrame", L"page", sys::WS_POPUP, 100, 100, 400, 300, nullptr,
                                       nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        sys::ShowWindow(parent_, sys::SW_SHOW);
        frame_.hwnd = parent_;
    }
    void TearDown() override {
        // The shadow is hidden before its parent goes, and the parent is destroyed only if the
        // test has not already destroyed it.
        frame_.ShowShadow(false);
        if (sys::IsWindow(parent_)) sys::DestroyWindow(parent_);
        // Drops the RecordLine hook that one test installs.
        setup::SetLogModule(nullptr);
        PrefixTest::TearDown();
    }
    // Null while the frame has no shadow, for example before ShowShadow or after the parent's
    // WM_DESTROY.
    sys::HWND ShadowWindow() { return frame_.Shadow() != nullptr ? frame_.Shadow()->GetHwnd() : nullptr; }
    sys::RECT ShadowWindowRect() {
        sys::RECT r;
        sys::GetWindowRect(ShadowWindow(), &r);
        return r;
    }

    sys::HWND parent_ = nullptr;
    TestFrame frame_;
};

TEST_F(ShadowTest, TheImageIsDecodedAndPremultiplied) {
    CWndShadow shadow;
    ASSERT_EQ(shadow.LoadShadowImage(), plovis_layer::S_OK);
    ASSERT_TRUE(shadow.ImageLoaded());
    const Bitmap32& image = shadow.FrameImage();
    ASSERT_EQ(image.width, kImageW);
    ASSERT_EQ(image.height, kImageH);
    // Opaque pixels come through unchanged, because scaling by 255 / 255 changes nothing.
    EXPECT_EQ(image.At(7, 3), ImagePixel(7, 3));
    // 200, 100, 50 at alpha 128, each value * 128 / 255 truncated.
    EXPECT_EQ(image.At(60, 50), (128u << 24) | (100u << 16) | (50u << 8) | 25u);
}

TEST_F(ShadowTest, TheFrameImageMarginsFrameTheParentUnscaled) {
    frame_.ShowShadow(true);
    ASSERT_NE(ShadowWindow(), nullptr);
    CWndShadow& shadow = *frame_.Shadow();
    // A shown shadow is enabled, visible and has a visible parent, and no other status bit is set.
    EXPECT_EQ(shadow.Status(), CWndShadow::SS_ENABLED | CWndShadow::SS_VISABLE | CWndShadow::SS_PARENTVISIBLE);
    EXPECT_EQ(sys::GetClassName(ShadowWindow()), CWndShadow::kClassName);
    EXPECT_TRUE(sys::IsWindowVisible(ShadowWindow()));
    const auto ex = static_cast<sys::DWORD>(sys::GetWindowLongPtrW(ShadowWindow(), sys::GWL_EXSTYLE));
    // All four extended styles must be set; other bits of the style are not checked.
    EXPECT_EQ(ex & (sys::WS_EX_LAYERED | sys::WS_EX_TRANSPARENT | sys::WS_EX_NOACTIVATE | sys::WS_EX_TOOLWINDOW),
              sys::WS_EX_LAYERED | sys::WS_EX_TRANSPARENT | sys::WS_EX_NOACTIVATE | sys::WS_EX_TOOLWINDOW);

    // 9 pixels beyond the parent left and right, 4 above and 14 below.
    const sys::RECT r = ShadowWindowRect();
    // The parent's 100..500 by 100..400, widened by 9 on each side, 4 above and 14 below, gives
    // 91, 96, 509, 414.
    EXPECT_EQ(r.left, 91);
    EXPECT_EQ(r.top, 96);
    EXPECT_EQ(r.right, 509);
    EXPECT_EQ(r.bottom, 414);

    const auto* picture = GetLayeredPicture(ShadowWindow());
    ASSERT_NE(picture, nullptr);
    // 418 = 400 + 9 + 9 and 318 = 300 + 4 + 14, so the bitmap covers the whole shadow window.
    EXPECT_EQ(picture->width, 418);
    EXPECT_EQ(picture->height, 318);
    EXPECT_EQ(picture->flags, plovis_layer::ULW_ALPHA);
    EXPECT_EQ(picture->blend.AlphaFormat, plovis_layer::AC_SRC_ALPHA);
    EXPECT_EQ(picture->blend.SourceConstantAlpha, 255);
    const Bitmap32& b = picture->bitmap;
    // The four corners are the image's corners, pixel for pixel.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(b.At(x, y), ImagePixel(x, y));
            // The right corners start at bitmap x 409 = 418 - 9 and take image x 122 = 131 - 9.
            EXPECT_EQ(b.At(409 + x, y), ImagePixel(122 + x, y));
        }
    }
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 9; ++x) {
            // The bottom corners start at bitmap row 304 = 318 - 14 and take image row 86 = 100 -
            // 14.
            EXPECT_EQ(b.At(x, 304 + y), ImagePixel(x, 86 + y));
            EXPECT_EQ(b.At(409 + x, 304 + y), ImagePixel(122 + x, 86 + y));
        }
    }
    // The edges are stretched along their length only.
    const std::uint32_t left = b.At(4, 150);
    // The left edge pixel keeps image column 4 in red, while its green comes from the image's edge
    // rows 4 to 85, between the two corners.
    EXPECT_EQ((left >> 16) & 0xFF, 4u);
    EXPECT_GE((left >> 8) & 0xFF, 4u);
    EXPECT_LT((left >> 8) & 0xFF, 86u);
    const std::uint32_t bottom = b.At(200, 310);
    // Row 310 is 6 rows into the bottom band, so green is image row 86 + 6 = 92, since this edge
    // is stretched only along x.
    EXPECT_EQ((bottom >> 8) & 0xFF, 92u);
    // Under the parent nothing is painted.
    EXPECT_EQ(b.At(9, 4), 0u);
    EXPECT_EQ(b.At(408, 303), 0u);
    EXPECT_EQ(b.At(200, 150), 0u);
}

TEST_F(ShadowTest, ASideWithItsFlagClearHasNoShadow) {
    // 0x000D sets the bits for left, right and bottom: the cases below show that 0x1 is left, 0x2
    // top, 0x4 right and 0x8 bottom.
    frame_.ShowShadow(true, 0x000D);
    ASSERT_NE(ShadowWindow(), nullptr);
    EXPECT_EQ(frame_.Shadow()->Flags(), 0x000Du);
    const Bitmap32& b = GetLayeredPicture(ShadowWindow())->bitmap;
    ASSERT_EQ(b.width, 418);
    // Each probe sits in the middle of one side band of the 418 by 318 bitmap.
    EXPECT_EQ(b.At(200, 2), 0u);    // top
    EXPECT_NE(b.At(200, 310), 0u);  // bottom
    EXPECT_NE(b.At(3, 150), 0u);    // left
    EXPECT_NE(b.At(413, 150), 0u);  // right

    struct Case {
        std::uint32_t flags;
        bool left, top, right, bottom;
    } cases[] = {{0xFFFF, true, true, true, true},
                 {0x0, false, false, false, false},
                 {0x1, true, false, false, false},
                 {0xA, false, true, false, true}};
    CWndShadow& shadow = *frame_.Shadow();
    for (const Case& c : cases) {
        // Paints into a fresh bitmap instead of the window's own, so each flag value is checked on
        // its own.
        shadow.SetFlag(c.flags);
        Bitmap32 bitmap;
        bitmap.Create(418, 318);
        // The rect is the parent's place inside the bitmap: inset 9 and 4 from the top left, and 9
        // and 14 from the bottom right.
        shadow.PaintShadow(bitmap, sys::RECT{9, 4, 409, 304});
        EXPECT_EQ(bitmap.At(4, 150) != 0, c.left) << c.flags;
        EXPECT_EQ(bitmap.At(200, 2) != 0, c.top) << c.flags;
        EXPECT_EQ(bitmap.At(413, 150) != 0, c.right) << c.flags;
        EXPECT_EQ(bitmap.At(200, 310) != 0, c.bottom) << c.flags;
    }
}

TEST_F(ShadowTest, SettersKeepTheirRanges) {
    CWndShadow shadow;
    // -21 is out of range, so the call fails and the x offset keeps its starting value of 5, while
    // -20 is accepted.
    EXPECT_FALSE(shadow.SetPosition(-21, 7));
    EXPECT_EQ(shadow.XOffset(), 5);
    EXPECT_TRUE(shadow.SetPosition(-20, 7));
    EXPECT_EQ(shadow.XOffset(), -20);
    EXPECT_EQ(shadow.YOffset(), 5);
    // 255 is accepted; one more, or a negative size, is refused.
    EXPECT_FALSE(shadow.SetSize(256));
    EXPECT_FALSE(shadow.SetSize(-1));
    EXPECT_TRUE(shadow.SetSize(255));
    // A darkness above 255 is refused and the default of 150 stays.
    EXPECT_FALSE(shadow.SetDarkness(256));
    EXPECT_EQ(shadow.Darkness(), 150u);
}

TEST_F(ShadowTest, MovesReuseTheBitmapAndGrowingRedrawsLater) {
    frame_.ShowShadow(true);
    const sys::HWND hwnd = ShadowWindow();
    ASSERT_NE(hwnd, nullptr);
    // Counts layered-window updates so far, to tell moves that only reposition the shadow from
    // those that repaint it.
    const int painted = GetLayeredPicture(hwnd)->updates;

    sys::SetWindowPos(parent_, nullptr, 300, 200, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER);
    // The parent at 300, 200 puts the shadow at 291, 196 with the same picture, because a move
    // needs no new bitmap.
    frame_.ProcessMessage(sys::WM_MOVE, 0, 0);
    EXPECT_EQ(GetLayeredPicture(hwnd)->updates, painted);
    EXPECT_EQ(ShadowWindowRect().left, 291);
    EXPECT_EQ(ShadowWindowRect().top, 196);

    // Growing marks the shadow for redraw; the end of sizing paints it at the new size.
    frame_.ProcessMessage(sys::WM_SIZE, sys::SIZE_RESTORED, (300 << 16) | 400);
    sys::SetWindowPos(parent_, nullptr, 0, 0, 500, 350, sys::SWP_NOMOVE | sys::SWP_NOZORDER);
    // 500 by 350 is larger, so the shadow only records that it grew and paints nothing yet.
    frame_.ProcessMessage(sys::WM_SIZE, sys::SIZE_RESTORED, (350 << 16) | 500);
    EXPECT_TRUE(frame_.Shadow()->Grown());
    EXPECT_EQ(GetLayeredPicture(hwnd)->updates, painted);
    frame_.ProcessMessage(sys::WM_EXITSIZEMOVE, 0, 0);
    EXPECT_FALSE(frame_.Shadow()->Grown());
    EXPECT_EQ(GetLayeredPicture(hwnd)->updates, painted + 1);
    // 518 = 500 + 18 and 368 = 350 + 4 + 14.
    EXPECT_EQ(GetLayeredPicture(hwnd)->width, 518);
    EXPECT_EQ(GetLayeredPicture(hwnd)->height, 368);

    // The timer catches a parent that moved without telling its frame.
    sys::SetWindowPos(parent_, nullptr, 10, 20, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER);
    // The poll timer compares the shadow with the parent's place: 10, 20 becomes 1, 16, again
    // without a repaint.
    sys::SendMessageW(hwnd, sys::WM_TIMER, CWndShadow::kPollTimer, 0);
    EXPECT_EQ(ShadowWindowRect().left, 1);
    EXPECT_EQ(ShadowWindowRect().top, 16);
    EXPECT_EQ(GetLayeredPicture(hwnd)->updates, painted + 1);
}

TEST_F(ShadowTest, MaximisingHidesAndRestoringShowsAgain) {
    frame_.ShowShadow(true);
    const sys::HWND hwnd = ShadowWindow();
    ASSERT_NE(hwnd, nullptr);
    // Maximising hides the shadow and clears its visible bit, and the size and move messages that
    // follow do not bring it back.
    frame_.ProcessMessage(sys::WM_SYSCOMMAND, sys::SC_MAXIMIZE, 0);
    EXPECT_FALSE(sys::IsWindowVisible(hwnd));
    EXPECT_FALSE(frame_.Shadow()->Status() & CWndShadow::SS_VISABLE);
    frame_.ProcessMessage(sys::WM_SIZE, sys::SIZE_MAXIMIZED, 0);
    frame_.ProcessMessage(sys::WM_MOVE, 0, 0);
    EXPECT_FALSE(sys::IsWindowVisible(hwnd));

    sys::SetWindowPos(parent_, nullptr, 50, 60, 0, 0, sys::SWP_NOSIZE | sys::SWP_NOZORDER);
    // A restore is recognised even with low bits added, and the shadow reappears at the parent's
    // new place: 50, 60 less 9 and 4 gives 41, 56.
    frame_.ProcessMessage(sys::WM_SYSCOMMAND, sys::SC_RESTORE + 2, 0);  // from a double click
    EXPECT_TRUE(sys::IsWindowVisible(hwnd));
    EXPECT_TRUE(frame_.Shadow()->Status() & CWndShadow::SS_VISABLE);
    EXPECT_EQ(ShadowWindowRect().left, 41);
    EXPECT_EQ(ShadowWindowRect().top, 56);

    // WM_SHOWWINDOW's wParam is followed: 0 hides the shadow and 1 shows it.
    frame_.ProcessMessage(sys::WM_SHOWWINDOW, 0, 0);
    EXPECT_FALSE(sys::IsWindowVisible(hwnd));
    frame_.ProcessMessage(sys::WM_SHOWWINDOW, 1, 0);
    EXPECT_TRUE(sys::IsWindowVisible(hwnd));
}

TEST_F(ShadowTest, HideShadowAndTheParentsEnd) {
    frame_.ShowShadow(true);
    const sys::HWND hwnd = ShadowWindow();
    ASSERT_NE(hwnd, nullptr);
    // With both arguments true the shadow is hidden and every status bit is cleared; true, false
    // shows it again with only SS_ENABLED set.
    frame_.HideShadow(true, true);
    EXPECT_FALSE(sys::IsWindowVisible(hwnd));
    EXPECT_EQ(frame_.Shadow()->Status(), 0);
    frame_.HideShadow(true, false);
    EXPECT_TRUE(sys::IsWindowVisible(hwnd));
    EXPECT_EQ(frame_.Shadow()->Status(), CWndShadow::SS_ENABLED);
    frame_.HideShadow(false, false);  // neither boolean nor integer: hides
    EXPECT_FALSE(sys::IsWindowVisible(hwnd));

    // The parent's WM_DESTROY destroys the shadow window, and the frame no longer has a shadow.
    frame_.ProcessMessage(sys::WM_DESTROY, 0, 0);
    EXPECT_FALSE(sys::IsWindow(hwnd));
    EXPECT_EQ(ShadowWindow(), nullptr);
}

TEST_F(ShadowTest, NoShadowForAFrameWithoutWindow) {
    // Routes log lines to RecordLine so that the assert raised for a frame without a window can be
    // counted.
    setup::SetLogModule(&RecordLine);
    g_asserts.clear();
    TestFrame orphan;
    // hwnd is null, so ShowShadow asserts exactly once and creates no shadow.
    orphan.ShowShadow(true);
    EXPECT_EQ(orphan.Shadow(), nullptr);
    ASSERT_EQ(g_asserts.size(), 1u);
    EXPECT_NE(g_asserts[0].find(L"ASSERT(IsWindow(hHost))"), std::wstring::npos) << g_asserts[0];

    // A parent that is gone takes its shadow with it at its next message.
    frame_.ShowShadow(true);
    const sys::HWND hwnd = ShadowWindow();
    // The parent is destroyed without the frame being told; TearDown then skips its own
    // DestroyWindow.
    sys::DestroyWindow(parent_);
    frame_.ProcessMessage(sys::WM_MOVE, 0, 0);
    EXPECT_FALSE(sys::IsWindow(hwnd));
}

}  // namespace
