// Drag-out to the shell: the tag file, the watch for where its copy lands, the folder the
// page is told, and the OLE objects the drag hands to the drop target.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "plovis/plovis_drag.h"
#include "setupbase/json_read.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/shell.h"
#include "sys/text.h"
#include "testing/prefix_fixture.h"
#include "testing/wait.h"

namespace {

using namespace plovis_layer;

// Gives the drag base its host window: HostWindow returns the public hwnd, which stays null until
// DragTest::SetUp stores the window it creates.
class TestFrame : public Plovis::CDragFrameBase {
public:
    sys::HWND hwnd = nullptr;

protected:
    sys::HWND HostWindow() const override { return hwnd; }
};

// The frame of the running test; the window class outlives each test's fixture.
TestFrame* g_frame = nullptr;

class DragTest : public corvalo_testing::PrefixTest {
protected:
    // g_frame is set before the window exists. Even so, messages sent while CreateWindowExW runs
    // are not forwarded, because frame_.hwnd is assigned only from its return value and the
    // procedure matches on it.
    void SetUp() override {
        PrefixTest::SetUp();
        g_frame = &frame_;
        // Each message whose handle is the frame's goes first to ProcessMessage and then still to
        // DefWindowProcW, so the frame sees its messages without taking over their default
        // handling.
        sys::RegisterWindowClass(L"DragTestFrame", [](sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
            if (g_frame != nullptr && g_frame->hwnd == h) g_frame->ProcessMessage(m, w, l);
            return sys::DefWindowProcW(h, m, w, l);
        });
        frame_.hwnd = sys::CreateWindowExW(0, L"DragTestFrame", L"page", sys::WS_POPUP, 0, 0, 100, 100, nullptr,
                                           nullptr, nullptr, nullptr);
        ASSERT_NE(frame_.hwnd, nullptr);
        // Drop folders in these tests are made under the desktop; a folder elsewhere, as in
        // ADropOutsideTheWatchedShellLeavesThePathEmpty, lies outside what the drag watches.
        desktop_ = sys::GetSpecialFolderPath(sys::CSIDL_DESKTOP, true);
        ASSERT_FALSE(desktop_.empty());
    }
    void TearDown() override {
        // The plan is cleared first so no later test drags with it. The window may already be
        // gone, since TheDropDescriptionIsAWindowProperty destroys it, hence the IsWindow check.
        // g_frame is cleared only after DestroyWindow, so the messages of that teardown still
        // reach the frame.
        SetDragPlan(std::nullopt);
        if (sys::IsWindow(frame_.hwnd)) sys::DestroyWindow(frame_.hwnd);
        g_frame = nullptr;
        PrefixTest::TearDown();
    }

    // Runs the drag with the plan; returns the page's result object (null when not called).
    Json::Value DragWith(std::optional<DragPlan> plan, const std::string& args = R"({"action":"start"})") {
        // Drag itself must answer "success" even when the page's result is "cancel"; the page's
        // answer comes only through the callback, which may fire at most once and leaves result a
        // null value if it never fires. A std::nullopt plan drags with no plan set.
        SetDragPlan(std::move(plan));
        Json::Value result;
        int calls = 0;
        EXPECT_EQ(frame_.Drag(args,
                              [&](const std::string& text) {
                                  ++calls;
                                  EXPECT_TRUE(setup::ParseJson(text, result)) << text;
                              }),
                  "success");
        EXPECT_LE(calls, 1);
        return result;
    }

    // Runs this thread's messages until done() holds (false after the time-out).
    static bool RunMessagesUntil(const std::function<bool()>& done) {
        // Each poll first dispatches everything queued for this thread, so the frame window's
        // timers and posted work run between checks; the return value is WaitUntil's.
        return corvalo_testing::WaitUntil([&] {
            sys::MSG msg;
            while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
            return done();
        });
    }

    // The one frame of each test, reached from the window procedure through g_frame.
    TestFrame frame_;
    std::wstring desktop_;
};

// Only a JSON object whose "action" is the string "start" begins a drag. Non-JSON, arrays, bare
// strings, a numeric action or no action answer "invalid args"; "cancel" and "end" answer
// "success". In every case the page callback stays silent and no tag file appears in the temp
// folder.
TEST_F(DragTest, ArgumentsThatAreNoStartActionStartNothing) {
    struct Case {
        const char* args;
        const char* result;
    } cases[] = {
        {"not json", "invalid args"},        {"[1,2]", "invalid args"},           {"\"start\"", "invalid args"},
        {R"({"action":1})", "invalid args"}, {R"({"info":"x"})", "invalid args"}, {R"({"action":"cancel"})", "success"},
        {R"({"action":"end"})", "success"},
    };
    for (const Case& c : cases) {
        bool called = false;
        EXPECT_EQ(frame_.Drag(c.args, [&](const std::string&) { called = true; }), c.result) << c.args;
        EXPECT_FALSE(called) << c.args;
    }
    EXPECT_FALSE(sys::PathExists(sys::GetTempPath() + Plovis::CDragFrameBase::kTagFileName));
}

TEST_F(DragTest, ADropOnAShellFolderNamesItAndTheCopyGoesAgain) {
    const std::wstring target = desktop_ + L"\\Songs";
    ASSERT_TRUE(sys::CreateDirectory(target));
    DragPlan plan;
    // Both steps carry the copy effect, and the plan names target as the folder the drop lands in.
    plan.steps = {DragStep{false, true, DROPEFFECT_COPY}, DragStep{false, true, DROPEFFECT_COPY}};
    plan.dropFolder = target;
    // The non-ASCII info must come back unchanged in the result, next to the folder, which is
    // reported as to_path in UTF-8.
    const Json::Value result = DragWith(plan, R"({"action":"start","info":"歌曲 1"})");

    EXPECT_EQ(result["result"].asString(), "success");
    EXPECT_EQ(sys::Utf8ToWide(result["to_path"].asString()), target);
    EXPECT_EQ(result["info"].asString(), "歌曲 1");
    EXPECT_EQ(frame_.MonitorId(), 0u);  // the watch lives only during the drag

    const std::wstring tag = sys::GetTempPath() + Plovis::CDragFrameBase::kTagFileName;
    // The explicit length 8 keeps the trailing NUL in the expected bytes; built from the literal
    // alone, the string would stop before it.
    EXPECT_EQ(sys::ReadFile(tag), std::string("Ferlune\0", 8));
    // Comparing with the bare flag means hidden is the only attribute set, not merely one of them.
    EXPECT_EQ(sys::GetFileAttributes(tag), sys::FILE_ATTRIBUTE_HIDDEN) << "the tag file is hidden";
    const std::wstring copy = target + L"\\" + Plovis::CDragFrameBase::kTagFileName;
    // After a drop, DroppedFilePath names the copy inside target while TagFilePath is empty again.
    EXPECT_EQ(frame_.DroppedFilePath(), copy);
    EXPECT_TRUE(frame_.TagFilePath().empty());
    EXPECT_TRUE(sys::PathExists(copy));

    // The copy is removed, then its folder is named as updated.
    auto updated = [&] {
        // Only an update event on target itself counts; notifications for other folders or other
        // events are skipped.
        for (const auto& n : sys::ReadShellNotifications()) {
            if (n.eventId == static_cast<sys::DWORD>(sys::SHCNE_UPDATEDIR) && n.item1 == target) return true;
        }
        return false;
    };
    // Both conditions must hold at the same poll. Messages are pumped while waiting because the
    // copy still exists when Drag returns, so its removal and the notification come later.
    EXPECT_TRUE(RunMessagesUntil([&] { return !sys::PathExists(copy) && updated(); }));
    EXPECT_FALSE(sys::PathExists(copy));
}

// Three ways a drag ends with nothing dropped: a later step whose first field is set, one step
// with no effect, and no plan at all. Each must give "cancel" with neither to_path nor info, and
// no copy in target.
TEST_F(DragTest, EscapeOrNoTargetCancels) {
    const std::wstring target = desktop_ + L"\\Songs";
    ASSERT_TRUE(sys::CreateDirectory(target));
    struct Case {
        const char* name;
        std::optional<DragPlan> plan;
    } cases[] = {
        {"escape", DragPlan{{DragStep{false, true, DROPEFFECT_COPY}, DragStep{true, true, DROPEFFECT_COPY}}, target}},
        {"released over nothing", DragPlan{{DragStep{false, false, DROPEFFECT_NONE}}, target}},
        {"nobody at the mouse", std::nullopt},
    };
    for (const Case& c : cases) {
        const Json::Value result = DragWith(c.plan, R"({"action":"start"})");
        EXPECT_EQ(result["result"].asString(), "cancel") << c.name;
        EXPECT_FALSE(result.isMember("to_path")) << c.name;
        EXPECT_FALSE(result.isMember("info")) << c.name;
        EXPECT_FALSE(sys::PathExists(target + L"\\" + Plovis::CDragFrameBase::kTagFileName)) << c.name;
    }
}

// C:\Elsewhere is not under the desktop: the drag still reports "success", but to_path is present
// as an empty string rather than absent.
TEST_F(DragTest, ADropOutsideTheWatchedShellLeavesThePathEmpty) {
    const std::wstring outside = L"C:\\Elsewhere";
    ASSERT_TRUE(sys::CreateDirectory(outside));
    // DragStep{} is a single value-initialised step.
    const Json::Value result = DragWith(DragPlan{{DragStep{}}, outside});
    EXPECT_EQ(result["result"].asString(), "success");
    EXPECT_EQ(result["to_path"].asString(), "");
}

// ProcessDragDrop takes a path only when its file name is the tag name. other.txt leaves
// DropTargetFolder empty, while the tag name in capitals yields its parent, the desktop's A
// folder.
TEST_F(DragTest, OnlyTheTagFileRevealsTheFolder) {
    frame_.ProcessDragDrop(desktop_ + L"\\other.txt");
    EXPECT_TRUE(frame_.DropTargetFolder().empty());
    frame_.ProcessDragDrop(desktop_ + L"\\A\\PLOVIS_{60AE33AA-3199-4329-8058-682ABD38DF8E}.CFG");
    EXPECT_EQ(frame_.DropTargetFolder(), desktop_ + L"\\A");

    // A rename reports the new name second.
    TestFrame other;
    other.hwnd = frame_.hwnd;
    ITEMIDLIST oldName{L"C:\\x\\old.cfg"};
    ITEMIDLIST newName{L"C:\\y\\Plovis_{60ae33aa-3199-4329-8058-682abd38df8e}.cfg"};
    // The items go in the WPARAM as a pointer to two absolute item lists, old name first and new
    // name second. The folder is taken from the new one, C:\y, and the lower-case tag name still
    // matches.
    PCIDLIST_ABSOLUTE items[2] = {&oldName, &newName};
    other.OnDragDropMonitor(reinterpret_cast<sys::WPARAM>(items), SHCNE_RENAMEITEM);
    EXPECT_EQ(other.DropTargetFolder(), L"C:\\y");
    sys::KillTimer(frame_.hwnd, Plovis::CDragFrameBase::kDeleteTagTimer);
}

TEST_F(DragTest, TheDropDescriptionIsAWindowProperty) {
    // A non-string argument gives "invalidarg" and a string that is not JSON gives "fail"; neither
    // sets the window property.
    EXPECT_EQ(frame_.UpdateDropDescription(Json::Value(3)), "invalidarg");
    EXPECT_EQ(frame_.UpdateDropDescription(Json::Value("{oops")), "fail");
    EXPECT_EQ(GetPropW(frame_.hwnd, Plovis::CDragFrameBase::kDropDescriptionProp), nullptr);

    for (const char* text : {R"({"type":1,"text":"复制到 %1"})", R"({"type":2})"}) {
        EXPECT_EQ(frame_.UpdateDropDescription(Json::Value(text)), "success");
        // The property is an HGLOBAL block; it is read here under GlobalLock for its full
        // GlobalSize.
        auto* block = static_cast<HGLOBAL>(GetPropW(frame_.hwnd, Plovis::CDragFrameBase::kDropDescriptionProp));
        ASSERT_NE(block, nullptr);
        const std::size_t size = GlobalSize(block);
        const std::string bytes(static_cast<const char*>(GlobalLock(block)), size);
        GlobalUnlock(block);
        Json::Value expected;
        setup::ParseJson(text, expected);
        // The block holds the parsed JSON written again in styled form, as UTF-16LE followed by a
        // two-byte NUL, so the page's own spacing is not kept.
        EXPECT_EQ(bytes, sys::WideToUtf16Le(sys::Utf8ToWide(setup::JsonWriteStyled(expected))) + std::string(2, '\0'));
    }
    // The window's end frees the block (the leak check would see it otherwise).
    sys::DestroyWindow(frame_.hwnd);
    EXPECT_EQ(GetPropW(frame_.hwnd, Plovis::CDragFrameBase::kDropDescriptionProp), nullptr);
}

// The registered clipboard format lives in the prefix.
class DragObjects : public corvalo_testing::PrefixTest {};

// CopyNamesToHGlobal writes a DROPFILES header and then the names. Its five 32-bit fields are the
// offset of the names (20, the header's own size), a zero point, a zero non-client flag and 1 for
// wide characters.
TEST_F(DragObjects, TheFileListBlockIsADropFilesStructure) {
    HGLOBAL block = nullptr;
    ASSERT_TRUE(CopyNamesToHGlobal(block, {L"C:\\a.cfg", L"D:\\歌"}));
    const std::size_t size = GlobalSize(block);
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block));
    std::uint32_t header[5];
    std::memcpy(header, bytes, sizeof header);
    EXPECT_EQ(header[0], 20u);
    EXPECT_EQ(header[1], 0u);
    EXPECT_EQ(header[2], 0u);
    EXPECT_EQ(header[3], 0u);
    EXPECT_EQ(header[4], 1u);
    // Each name is UTF-16LE with its own two-byte NUL, and one more NUL ends the list, so the last
    // name is followed by four zero bytes.
    const std::string names(reinterpret_cast<const char*>(bytes) + 20, size - 20);
    EXPECT_EQ(names, sys::WideToUtf16Le(L"C:\\a.cfg") + std::string(2, '\0') + sys::WideToUtf16Le(L"D:\\歌") +
                         std::string(4, '\0'));
    GlobalUnlock(block);
    GlobalFree(block);
}

TEST_F(DragObjects, TheDataObjectOffersOneFileList) {
    // The object starts with one reference: the QueryInterface near the end adds a second, and two
    // Release calls take it to 0.
    auto* data = new CDataObject;
    ASSERT_TRUE(CopyNamesToHGlobal(data->hGlobal, {L"C:\\a.cfg"}));
    struct Case {
        CLIPFORMAT format;
        std::uint32_t aspect;
        std::uint32_t tymed;
        HRESULT hr;
    } cases[] = {{CF_HDROP, DVASPECT_CONTENT, TYMED_HGLOBAL, S_OK},
                 {CF_HDROP, DVASPECT_CONTENT, TYMED_HGLOBAL | 4, S_OK},
                 {CF_HDROP, DVASPECT_CONTENT, 4, DV_E_FORMATETC},
                 {CF_HDROP, 4, TYMED_HGLOBAL, DV_E_FORMATETC},
                 {1, DVASPECT_CONTENT, TYMED_HGLOBAL, DV_E_FORMATETC}};
    for (const Case& c : cases) {
        FORMATETC f;
        f.cfFormat = c.format;
        f.dwAspect = c.aspect;
        f.tymed = c.tymed;
        EXPECT_EQ(data->QueryGetData(&f), c.hr);
        STGMEDIUM medium;
        EXPECT_EQ(data->GetData(&f, &medium), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(medium.tymed, TYMED_HGLOBAL);
            // GetData hands out a block of its own, so ReleaseStgMedium below frees only that copy
            // and data->hGlobal stays valid.
            EXPECT_NE(medium.hGlobal, data->hGlobal);  // a copy of its own
            EXPECT_EQ(GlobalSize(medium.hGlobal), GlobalSize(data->hGlobal));
            ReleaseStgMedium(&medium);
        }
    }

    // A drop target may leave a text through the registered format, and only through it.
    const auto registered = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(Plovis::CDragFrameBase::kDropFormatName));
    EXPECT_NE(registered, 0);
    FORMATETC set;
    set.cfFormat = registered;
    set.dwAspect = DVASPECT_CONTENT;
    set.tymed = TYMED_HGLOBAL;
    const std::string text = sys::WideToUtf16Le(L"D:\\目标") + std::string(2, '\0') + sys::WideToUtf16Le(L"tail");
    STGMEDIUM medium;
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = GlobalAlloc(GHND, text.size());
    std::memcpy(GlobalLock(medium.hGlobal), text.data(), text.size());
    GlobalUnlock(medium.hGlobal);
    EXPECT_EQ(data->SetData(&set, &medium, true), S_OK);
    EXPECT_EQ(data->m_strFolderText, L"D:\\目标");
    set.cfFormat = CF_HDROP;
    EXPECT_EQ(data->SetData(&set, &medium, false), E_NOTIMPL);

    FORMATETC out;
    // ptd is pointed at something non-null so the check below shows that GetCanonicalFormatEtc
    // clears it even though it fails.
    out.ptd = reinterpret_cast<DVTARGETDEVICE*>(&out);
    EXPECT_EQ(data->GetCanonicalFormatEtc(&set, &out), E_NOTIMPL);
    EXPECT_EQ(out.ptd, nullptr);
    EXPECT_EQ(data->GetDataHere(&set, &medium), E_UNEXPECTED);
    EXPECT_EQ(data->DAdvise(&set, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(data->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
    IEnumFORMATETC* e = nullptr;
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &e), E_NOTIMPL);

    // Only DATADIR_GET has an enumerator, and it holds one format. Asking for two returns S_FALSE
    // with fetched 1, while a count of 0 or a null array gives E_INVALIDARG.
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &e), S_OK);
    FORMATETC got[2];
    ULONG fetched = 9;
    EXPECT_EQ(e->Next(0, got, &fetched), E_INVALIDARG);
    EXPECT_EQ(e->Next(1, nullptr, &fetched), E_INVALIDARG);
    EXPECT_EQ(e->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0].cfFormat, CF_HDROP);
    // lindex -1 selects all of the data.
    EXPECT_EQ(got[0].lindex, -1);
    IEnumFORMATETC* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(1, got, &fetched), S_FALSE);  // keeps the index: nothing left
    EXPECT_EQ(fetched, 0u);
    // Reset moves back to the first entry, so a single Next succeeds again.
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
    void* object = nullptr;
    // The successful query adds a reference to e and the failed one adds none, so e is released
    // twice below: once for this query and once for EnumFormatEtc.
    EXPECT_EQ(e->QueryInterface(IID::IEnumFORMATETC, &object), S_OK);
    EXPECT_EQ(e->QueryInterface(IID::IStream, &object), E_NOINTERFACE);
    e->Release();
    clone->Release();
    e->Release();
    EXPECT_EQ(data->QueryInterface(IID::IDataObject, &object), S_OK);
    data->Release();
    EXPECT_EQ(data->Release(), 0u);
}

// QueryContinueDrag is given no effect, yet its answer depends on the one last passed to
// GiveFeedback. Escape cancels, and a held button continues with S_OK. A released button drops
// when copy was offered and cancels otherwise. In each case GiveFeedback asks for the default
// cursors.
TEST_F(DragObjects, TheDropSourceFollowsKeysAndTheOfferedEffect) {
    struct Case {
        bool escape;
        std::uint32_t keys;
        std::uint32_t offered;
        HRESULT hr;
    } cases[] = {{true, MK_LBUTTON, DROPEFFECT_COPY, DRAGDROP_S_CANCEL},
                 {false, MK_LBUTTON, DROPEFFECT_NONE, S_OK},
                 {false, 0, DROPEFFECT_COPY, DRAGDROP_S_DROP},
                 {false, 0, DROPEFFECT_NONE, DRAGDROP_S_CANCEL}};
    for (const Case& c : cases) {
        // A fresh source for each case, so no effect given in one case carries into the next.
        auto* source = new CDropSource;
        EXPECT_EQ(source->GiveFeedback(c.offered), DRAGDROP_S_USEDEFAULTCURSORS);
        EXPECT_EQ(source->QueryContinueDrag(c.escape, c.keys), c.hr);
        source->Release();
    }
}

}  // namespace
