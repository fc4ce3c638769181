// Layouts, styles and string tables from packs, and controls found by dotted path.
#include <gtest/gtest.h>

#include <fstream>

#include "pack_builder.h"
#include "sys/facts.h"
#include "skarn/skarn.h"
#include "testing/prefix_fixture.h"

namespace {

// A window layout that exercises the tests below. "Text" takes txt.textcolor from both the Blue
// style and its own attribute, so the tests can see which one wins. "Busy" starts hidden. "Go"
// carries a userdata with a leading zero and a five-number pos. "Bar2" has a value above its max.
// "Custom" is a tag that a test registers as SpecialUI. "Unknown" is never registered.
const char* kLayout = R"(<?xml version="1.0" encoding="utf-8"?>
<Resources>
  <Style name="Blue" txt.textcolor="0000ff" bk.image="#blue"/>
  <Window name="wndTest" size="300,200" titlekey="Title">
    <Layout id="Bottom">
      <Layout id="Bar" mode="lefttoright">
        <Layout id="Status">
          <Control id="Icon" bk.image="#unlinked"/>
          <Animation id="Busy" visible="0"/>
          <Label id="Text" style="Blue" txt.textcolor="333333" textkey="UnConnect"/>
          <Label id="Missing" textkey="NoSuchKey"/>
        </Layout>
      </Layout>
      <Label id="Mem">inline text</Label>
      <Button id="Go" text="Go" userdata="042" pos="-1,-1,4,1,9"/>
      <ProgressBar id="Bar2" min="0" max="50" value="70"/>
    </Layout>
    <Custom id="Special"/>
    <Unknown id="Skipped"><Label id="Inner"/></Unknown>
  </Window>
</Resources>)";

// A string table with no lang attribute. A string comes either as element text or as a value
// attribute, and the %s in "Fmt" is returned unfilled by the lookups below.
const char* kStrings = R"(<Strings><String key="UnConnect">No device</String>
<String key="Title" value="Test window"/><String key="Fmt">Free: %s</String></Strings>)";

// A label whose class name differs from its tag, so the dotted-path test can tell that the factory
// registered for "Custom" built it. CreateObject has the factory shape that RegisterControl takes.
class SpecialUI : public CLabelUI {
public:
    std::wstring GetClass() const override { return L"Special"; }
    static CControlUI* CreateObject() { return new SpecialUI(); }
};

// Both entries go into one pack, so the layout's titlekey and textkey find their strings in the
// same pack the window is built from.
class LayoutTest : public skarn_test::EngineTest {
protected:
    LayoutTest() : EngineTest({{"layout.xml", kLayout}, {"strings.xml", kStrings}}) {}
};

TEST_F(LayoutTest, ControlsAreFoundByDottedPathWithTheirClasses) {
    // Registered before Create, which builds the tree from the layout; the "Custom" element
    // resolves only through this factory.
    GetUIEngine()->RegisterControl(L"Custom", &SpecialUI::CreateObject);
    CWindowUI window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndTest", 0, 0, 0, 0));
    // A null cls means the path must find nothing.
    struct Case {
        const wchar_t* path;
        const wchar_t* cls;  // null: no such control
    } cases[] = {
        {L"Bottom.Bar.Status.Icon", L"Control"},
        {L"Bottom.Bar.Status.Busy", L"Animation"},
        {L"Bottom.Bar.Status", L"Layout"},
        {L"bottom.BAR.status.TEXT", L"Label"},  // ids ignore case
        {L"Bottom.Text", L"Label"},             // a part may skip levels
        {L"Text", L"Label"},
        {L"wndTest.Bottom.Go", L"Button"},      // the first part may name the root
        {L"Mem", L"Label"},
        {L"Special", L"Special"},               // a registered class
        {L"Skipped", nullptr},                  // unknown classes are left out with their children
        {L"Inner", nullptr},
        {L"Bottom.Nothing", nullptr},
        {L"Bottom.Go.Text", nullptr},           // below a control that is no container
        {L"", nullptr},
        {L"Bottom..Go", nullptr},
    };
    // A found control is checked by GetClass, so SpecialUI is told apart from the CLabelUI it
    // derives from. ASSERT_NE stops the test before a null is dereferenced.
    for (const auto& c : cases) {
        CControlUI* found = window.GetItem(c.path);
        if (!c.cls) {
            EXPECT_EQ(nullptr, found) << c.path;
        } else {
            ASSERT_NE(nullptr, found) << c.path;
            EXPECT_EQ(c.cls, found->GetClass()) << c.path;
        }
    }
    // Class strings alone don't show the C++ type; the cast checks that the Animation tag built a
    // CAnimationUI.
    EXPECT_NE(nullptr, dynamic_cast<CAnimationUI*>(window.GetItem(L"Busy")));
    // A control deep in the tree points back to the window that created it.
    EXPECT_EQ(&window, window.GetItem(L"Icon")->GetWindow());
}

TEST_F(LayoutTest, AttributesStylesAndTextsComeFromThePack) {
    CWindowUI window;
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndTest", 0, 0, 0, 0));
    // The window's titlekey "Title" is looked up in the string table, where the value-attribute
    // form gives the text.
    EXPECT_EQ(L"Test window", window.GetTitle());
    CControlUI* text = window.GetItem(L"Text");
    EXPECT_EQ(L"No device", text->GetText());
    EXPECT_EQ(L"333333", text->GetAttribute(L"txt.textcolor"));  // the element beats its style
    EXPECT_EQ(L"#blue", text->GetAttribute(L"BK.IMAGE"));         // the rest of the style holds
    EXPECT_EQ(L"Blue", text->GetStyle());
    // A textkey with no string falls back to the key itself, as I18NSTR does for "Absent" below.
    EXPECT_EQ(L"NoSuchKey", window.GetItem(L"Missing")->GetText());
    EXPECT_EQ(L"inline text", window.GetItem(L"Mem")->GetText());
    EXPECT_EQ(42u, window.GetItem(L"Go")->GetUserData());  // decimal despite the leading zero
    // The five numbers of pos are kept in the order left, top, right, bottom, anchor, negative
    // ones included.
    const UIInitPos& pos = window.GetItem(L"Go")->GetInitPos();
    EXPECT_EQ((std::vector<int>{-1, -1, 4, 1, 9}), (std::vector<int>{pos.left, pos.top, pos.right, pos.bottom, pos.anchor}));
    EXPECT_FALSE(window.GetItem(L"Busy")->IsVisible());
    EXPECT_TRUE(window.GetItem(L"Icon")->IsVisible());
    auto* bar = dynamic_cast<CProgressBarUI*>(window.GetItem(L"Bar2"));
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(50, bar->GetMaxValue());
    EXPECT_EQ(50, bar->GetPos());  // clamped to the range

    // Setting attributes at run time, as the device bar does.
    window.GetItem(L"Icon")->SetAttribute(L"bk.image", L"#MiniDeviceSuccess");
    EXPECT_EQ(L"#MiniDeviceSuccess", window.GetItem(L"Icon")->GetAttribute(L"bk.image"));
    // visible is set like any other attribute, and "0" hides the control.
    text->SetAttribute(L"visible", L"0");
    EXPECT_FALSE(text->IsVisible());
    // An attribute that was never set reads as an empty string.
    EXPECT_EQ(L"", text->GetAttribute(L"never.set"));
}

TEST_F(LayoutTest, StringLookupFallsBackToTheKeyAndLaterPacksWin) {
    EXPECT_EQ(L"No device", I18NSTR(L"UnConnect", 0));
    // Called with one argument, the format comes back with its %s unfilled.
    EXPECT_EQ(L"Free: %s", I18NSTR(L"Fmt"));
    EXPECT_EQ(L"Absent", I18NSTR(L"Absent", 0));
    EXPECT_EQ(L"unconnect", I18NSTR(L"unconnect", 0));  // keys are exact
    // FindString reports a missing key with false, where I18NSTR falls back to the key.
    std::wstring text;
    EXPECT_FALSE(GetUIRes()->FindString(L"Absent", text));

    // The readme entry holds text that is not XML, yet this pack still loads, unlike the broken
    // layout entry in BrokenOrMissingPacksAreReported.
    const auto second = skarn_test::WritePack(prefix() / "second.zip",
        {{"s.xml", R"(<Strings><String key="UnConnect">Disconnected</String></Strings>)"}, {"readme.txt", "<not xml"}});
    ASSERT_TRUE(GetUIRes()->AddResPackage(second, 0));
    EXPECT_EQ(L"Disconnected", I18NSTR(L"UnConnect", 0));
    // A key the later pack lacks still comes from the first pack.
    EXPECT_EQ(L"Test window", I18NSTR(L"Title", 0));
    EXPECT_EQ(2, GetUIRes()->GetPackageCount());

    // Clear drops every pack: strings fall back to their keys and the layouts are gone.
    GetUIRes()->Clear();
    EXPECT_EQ(L"UnConnect", I18NSTR(L"UnConnect", 0));
    EXPECT_FALSE(GetUIRes()->HasLayout(L"wndTest"));
}

TEST_F(LayoutTest, StringTablesFollowTheSystemLanguage) {
    const auto pack = skarn_test::WritePack(prefix() / "languages.zip",
        {{"en.xml", R"(<Strings lang="en"><String key="Hello">Hello</String>
<String key="OnlyEn">English only</String></Strings>)"},
         {"zh.xml", R"(<Strings lang="zh-CN"><String key="Hello">你好</String>
<String key="OnlyZh">只有中文</String></Strings>)"},
         {"fr.xml", R"(<Strings lang="fr"><String key="Hello">Bonjour</String></Strings>)"}});
    ASSERT_TRUE(GetUIRes()->AddResPackage(pack, 0));
    // The system language is process-wide. Only EXPECTs run inside the loop, so the restore at the
    // end is always reached.
    const sys::LANGID before = sys::GetSystemDefaultLangID();
    struct Case {
        sys::LANGID lang;
        const wchar_t* hello;
        const wchar_t* onlyEn;
        const wchar_t* onlyZh;
    } cases[] = {
        {0x0804, L"你好", L"OnlyEn", L"只有中文"},     // Simplified Chinese
        {0x0409, L"Hello", L"English only", L"OnlyZh"},  // English
        {0x0404, L"Hello", L"English only", L"OnlyZh"},  // Traditional Chinese reads English
        {0x040C, L"Hello", L"English only", L"OnlyZh"},  // a language without tables: English
    };
    for (const auto& c : cases) {
        // Failures are tagged with the language id in hex.
        SCOPED_TRACE(testing::Message() << std::hex << c.lang);
        // The same pack answers differently for each case, so the lookup reads the language at
        // call time.
        sys::SetSystemDefaultLangIDForTest(c.lang);
        EXPECT_EQ(c.hello, I18NSTR(L"Hello", 0));
        EXPECT_EQ(c.onlyEn, I18NSTR(L"OnlyEn", 0));
        EXPECT_EQ(c.onlyZh, I18NSTR(L"OnlyZh", 0));
        EXPECT_EQ(L"No device", I18NSTR(L"UnConnect", 0));  // a table without lang serves all
    }
    sys::SetSystemDefaultLangIDForTest(before);
}

TEST_F(LayoutTest, BrokenOrMissingPacksAreReported) {
    // A path that does not exist fails to load.
    EXPECT_FALSE(GetUIRes()->AddResPackage(L"C:\\nowhere\\pack.zip", 0));
    const auto bad = (prefix() / "bad.zip");
    { std::ofstream(bad) << "this is not a zip"; }
    EXPECT_FALSE(GetUIRes()->AddResPackage(sys::ToWindowsPath(bad), 0));
    // A pack with one broken layout still gives the good ones.
    const auto mixed = skarn_test::WritePack(prefix() / "mixed.zip",
        {{"a.xml", "<Window name=\"wndA\"><Label id=\"x\"/></Window>"}, {"b.xml", "<Window name=\"wndB\"><Label"}});
    // The broken b.xml makes the pack report failure, yet a.xml from the same pack stays loaded.
    EXPECT_FALSE(GetUIRes()->AddResPackage(mixed, 0));
    EXPECT_TRUE(GetUIRes()->HasLayout(L"wndA"));
    EXPECT_FALSE(GetUIRes()->HasLayout(L"wndB"));
    EXPECT_TRUE(GetUIRes()->HasLayout(L"WNDTEST"));  // the first pack is untouched
}

TEST_F(LayoutTest, AWindowWithoutLayoutHasAnEmptyTree) {
    CWindowUI window;
    // A name with no layout still gives a window, with an empty root.
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndNone", 0, 0, 0, 0));
    EXPECT_EQ(0, window.GetRoot()->GetCount());
    EXPECT_EQ(nullptr, window.GetItem(L"anything"));
}

}  // namespace

namespace {

// Writes depth copies of open, then depth copies of close. For example, depth 2 with Layout tags
// gives two opens then two closes; at depth 100000 the string is 100000 × 17 = 1,700,000
// characters.
std::string Nested(const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// A layout nested far deeper than any real one is refused as malformed (the pack
// reports it as for any broken layout) without running the stack out; the pack's
// other layouts stay usable.
class DeepLayoutTest : public corvalo_testing::PrefixTest {
protected:
    // The fixture derives from PrefixTest rather than EngineTest because the test writes its own
    // pack. TearDown stops the engine and pumps, as EngineTest does.
    void TearDown() override {
        GetUIEngine()->UnInitEngine();
        skarn_test::Pump();
        PrefixTest::TearDown();
    }
};

TEST_F(DeepLayoutTest, DeeplyNestedLayoutIsMalformedAndTheOthersLoad) {
    // The engine is started in the test body, so TearDown's UnInitEngine matches it.
    GetUIEngine()->InitEngine();
    const std::wstring pack = skarn_test::WritePack(
        prefix() / "pack.zip",
        {{"layout.xml", kLayout},
         {"deep.xml", "<Resources><Window name=\"wndDeep\">" + Nested("<Layout>", "</Layout>", 100000) +
                          "</Window></Resources>"}});
    // The deep layout alone makes the pack report failure.
    EXPECT_FALSE(GetUIRes()->AddResPackage(pack, 0));
    CWindowUI deep;
    // The return is not checked; the refused layout gives this window nothing to find.
    deep.Create(nullptr, L"wndDeep", 0, 0, 0, 0);
    EXPECT_EQ(nullptr, deep.GetItem(L"Layout"));
    CWindowUI window;
    // The other layout in the same pack still builds its window.
    ASSERT_NE(nullptr, window.Create(nullptr, L"wndTest", 0, 0, 0, 0));
    EXPECT_NE(nullptr, window.GetItem(L"Bottom.Go"));
}

}  // namespace
