// Looks that change while the program runs: a control's parsed looks are dropped when an
// attribute, its style, the language or the skin changes, and the window then paints the
// new text, colour or icon (the golden pictures only show looks that never change).
#include <gtest/gtest.h>

#include <cairo.h>

#include <fstream>
#include <functional>
#include <string>

#include "pack_builder.h"
#include "skarn/Render.h"
#include "skarn/skarn.h"
#include "sys/facts.h"
#include "sys/path.h"

namespace {

const char* kLayout = R"(<Resources>
  <Fonts><Font name="font12" family="Liberation Sans" size="12"/></Fonts>
  <Style name="GreenBack" bk.color="00ff00"/>
  <Window name="wndLooks" size="240,100">
    <Control id="Icon" pos="0,0,20,20,0" bk.image="#red"/>
    <Control id="Back" pos="30,0,50,20,0" bk.color="0000ff"/>
    <Label id="Greeting" pos="0,30,240,50,0" textkey="Greeting" txt.textcolor="000000"/>
    <Label id="Fixed" pos="0,60,240,80,0" textkey="Greeting" txt.textcolor="000000"/>
  </Window></Resources>)";

const char* kEnglish = R"(<Strings lang="en"><String key="Greeting">Hi</String></Strings>)";
const char* kChinese = R"(<Strings lang="zh-CN"><String key="Greeting">Welcome back, my friend</String></Strings>)";

// A 20x20 PNG of one colour.
std::string SolidPng(double r, double g, double b) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    return skarn_test::TakePng(s);
}

// The pixel at (x, y) as 0xRRGGBB (the pictures are opaque).
std::uint32_t Pixel(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

// How many pixels of a band of rows are darker than mid grey (the text drawn there).
int DarkPixels(cairo_surface_t* surface, int top, int bottom) {
    int dark = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(surface); ++x) {
            const std::uint32_t p = Pixel(surface, x, y);
            if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 128) ++dark;
        }
    }
    return dark;
}

class LooksTest : public skarn_test::EngineTest {
protected:
    LooksTest()
        : EngineTest({{"layout.xml", kLayout},
                      {"en.xml", kEnglish},
                      {"zh.xml", kChinese},
                      {"red.png", SolidPng(1, 0, 0)},
                      {"blue.png", SolidPng(0, 0, 1)}}) {}
    void SetUp() override {
        languageBefore_ = sys::GetSystemDefaultLangID();
        sys::SetSystemDefaultLangIDForTest(0x0409);
        EngineTest::SetUp();
        ASSERT_NE(nullptr, window_.Create(nullptr, L"wndLooks", 0, 0, 0, 0));
    }
    void TearDown() override {
        sys::SetSystemDefaultLangIDForTest(languageBefore_);
        EngineTest::TearDown();
    }
    std::shared_ptr<cairo_surface_t> Picture() { return skarn::RenderTree(window_.GetRoot()); }
    // A pack that replaces the red icon's image with a green one.
    void AddGreenSkin() {
        const auto pack = skarn_test::WritePack(prefix() / "skin.zip", {{"red.png", SolidPng(0, 1, 0)}});
        ASSERT_TRUE(GetUIRes()->AddResPackage(pack, 0));
    }

    CWindowUI window_;
    sys::LANGID languageBefore_ = 0;
};

TEST_F(LooksTest, LanguageAndIconChangedAtRunTimeArePaintedAnew) {
    CControlUI* fixed = window_.GetItem(L"Fixed");
    fixed->SetText(L"Set by the program");
    auto before = Picture();
    EXPECT_EQ(0xFF0000u, Pixel(before.get(), 10, 10));
    const int englishInk = DarkPixels(before.get(), 30, 50);
    const int fixedInk = DarkPixels(before.get(), 60, 80);
    EXPECT_GT(englishInk, 0);

    sys::SetSystemDefaultLangIDForTest(0x0804);
    window_.OnLanguageChange();
    CControlUI* greeting = window_.GetItem(L"Greeting");
    EXPECT_EQ(L"Welcome back, my friend", greeting->GetText());
    EXPECT_EQ(L"Greeting", greeting->GetAttribute(L"textkey"));  // as given
    EXPECT_EQ(L"Set by the program", fixed->GetText());          // the program's text stays
    auto chinese = Picture();
    EXPECT_GT(DarkPixels(chinese.get(), 30, 50), englishInk * 3);
    EXPECT_EQ(fixedInk, DarkPixels(chinese.get(), 60, 80));

    // Another icon, by attribute and then by a skin whose image of the same name differs.
    CControlUI* icon = window_.GetItem(L"Icon");
    icon->SetAttribute(L"bk.image", L"#blue");
    EXPECT_EQ(0x0000FFu, Pixel(Picture().get(), 10, 10));
    icon->SetAttribute(L"bk.image", L"#red");
    EXPECT_EQ(0xFF0000u, Pixel(Picture().get(), 10, 10));
    AddGreenSkin();
    window_.OnSkinChange();
    EXPECT_EQ(0x00FF00u, Pixel(Picture().get(), 10, 10));

    sys::SetSystemDefaultLangIDForTest(0x0409);
    window_.OnLanguageChange();
    EXPECT_EQ(L"Hi", greeting->GetText());
    EXPECT_EQ(englishInk, DarkPixels(Picture().get(), 30, 50));
}

TEST_F(LooksTest, AnIconFileThatIsNotThereYetIsDrawnOnceItIs) {
    // A thumbnail still being fetched: its stand-in first, the picture once the file exists.
    const auto file = prefix() / "thumb.png";
    CControlUI* icon = window_.GetItem(L"Icon");
    icon->SetAttribute(L"bk.image", sys::ToWindowsPath(file));
    EXPECT_EQ(0xFF00FFu, Pixel(Picture().get(), 0, 0));  // the magenta frame of a missing image
    {
        std::ofstream out(file, std::ios::binary);
        out << SolidPng(0, 0, 1);
    }
    EXPECT_EQ(0x0000FFu, Pixel(Picture().get(), 10, 10));
}

TEST_F(LooksTest, TheParsedLookIsDroppedOnEveryChangeThatMayAlterIt) {
    CControlUI* back = window_.GetItem(L"Back");
    CControlUI* icon = window_.GetItem(L"Icon");
    struct Case {
        const char* change;
        std::function<void()> make;
        CControlUI* control;
        std::uint32_t pixel;  // at the control's centre afterwards
    } cases[] = {
        {"attribute set", [&] { back->SetAttribute(L"BK.Color", L"#FFFF00"); }, back, 0xFFFF00},
        {"style set", [&] { back->SetStyle(L"GreenBack"); }, back, 0x00FF00},
        {"language changed", [&] { window_.OnLanguageChange(); }, back, 0x00FF00},
        {"skin changed", [&] { AddGreenSkin(), window_.OnSkinChange(); }, icon, 0x00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Picture();
        ASSERT_TRUE(c.control->HasParsedLook());
        // Hidden meanwhile, so that nothing lays it out or paints it (which would parse
        // its looks again) before it is asked.
        c.control->SetVisible(false);
        c.make();
        EXPECT_FALSE(c.control->HasParsedLook());
        c.control->SetVisible(true);
        const RECT rc = c.control->GetPos();
        EXPECT_EQ(c.pixel, Pixel(Picture().get(), (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2));
        EXPECT_TRUE(c.control->HasParsedLook());
    }
    // Attributes read back as they were given, whatever was parsed from them.
    back->SetAttribute(L"BK.Color", L"#FFFF00");
    EXPECT_EQ(L"#FFFF00", back->GetAttribute(L"bk.color"));
    back->SetAttribute(L"bk.color", L"not a colour");
    EXPECT_EQ(L"not a colour", back->GetAttribute(L"bk.color"));
    EXPECT_EQ(0xFFFFFFu, Pixel(Picture().get(), 40, 10));  // nothing drawn: the window's white
}

}  // namespace
