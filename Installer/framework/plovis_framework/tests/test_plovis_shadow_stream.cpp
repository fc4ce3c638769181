// The read-only resource stream, and the shadow painted without its image (this test
// program carries no PNG 104).
#include <gtest/gtest.h>

#include <cstring>

#include "plovis/plovis_shadow.h"
#include "testing/prefix_fixture.h"

namespace {

using namespace plovis_layer;

// Holds the one reference a new CMemLockStream starts with and releases it when the scope ends, so
// each case gets and frees its own stream.
struct StreamRef {
    CMemLockStream* s;
    StreamRef(const void* data, std::uint64_t size) : s(new CMemLockStream(data, size)) {}
    ~StreamRef() { s->Release(); }
};

// Ten readable bytes; the terminating zero lies outside every size used here.
const char kBytes[] = "0123456789";

TEST(MemLockStream, ReadCopiesWhatIsLeft) {
    struct Case {
        const char* data;
        std::uint64_t size;
        bool buffer;
        std::int64_t seek;
        ULONG ask;
        HRESULT hr;
        ULONG got;
    } cases[] = {
        {kBytes, 10, false, 0, 4, E_INVALIDARG, 0}, {nullptr, 10, true, 0, 4, E_ACCESSDENIED, 0},
        {kBytes, 0, true, 0, 4, E_FAIL, 0},         {kBytes, 10, true, 10, 4, E_FAIL, 0},
        {kBytes, 10, true, 0, 4, S_OK, 4},          {kBytes, 10, true, 7, 4, S_FALSE, 3},
        {kBytes, 10, true, 0, 10, S_OK, 10},
    };
    // Each case seeks, then reads ask bytes: a null out buffer gives E_INVALIDARG, a null source
    // E_ACCESSDENIED, an empty stream or a stream at its end E_FAIL, and a read past the end
    // S_FALSE with the 3 bytes left after 7.
    for (const Case& c : cases) {
        StreamRef ref(c.data, c.size);
        if (c.seek != 0) ref.s->Seek(c.seek, STREAM_SEEK_SET, nullptr);
        char out[16] = {};
        // 99 matches no expected count, so a count the read did not write shows up.
        ULONG read = 99;
        EXPECT_EQ(ref.s->Read(c.buffer ? out : nullptr, c.ask, &read), c.hr) << c.seek << "/" << c.ask;
        if (c.hr == S_OK || c.hr == S_FALSE) {
            EXPECT_EQ(read, c.got);
            // The copied bytes are those starting at the seek position.
            EXPECT_EQ(std::memcmp(out, kBytes + c.seek, c.got), 0);
        }
    }
}

TEST(MemLockStream, SeekCountsFromItsOrigin) {
    StreamRef ref(kBytes, 10);
    std::uint64_t pos = 0;
    // Each call reports the new position; STREAM_SEEK_END counts from the size of 10.
    EXPECT_EQ(ref.s->Seek(0, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(ref.s->Seek(3, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(ref.s->Seek(2, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(ref.s->Seek(-6, STREAM_SEEK_CUR, &pos), S_OK);  // before the start: stays
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(ref.s->Seek(-2, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 8u);
    // 3 is no known origin, so the seek fails.
    EXPECT_EQ(ref.s->Seek(0, 3, &pos), STG_E_SEEKERROR);
    StreamRef empty(kBytes, 0);
    // An empty stream refuses even a seek to 0.
    EXPECT_EQ(empty.s->Seek(0, STREAM_SEEK_SET, &pos), E_FAIL);
}

TEST(MemLockStream, StatInterfacesAndReadOnlyOperations) {
    StreamRef ref(kBytes, 10);
    STATSTG stat;
    // cbSize starts at 1, so the check proves that Stat wrote the size 10.
    stat.cbSize = 1;
    EXPECT_EQ(ref.s->Stat(&stat, 0), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    EXPECT_EQ(stat.cbSize, 10u);

    void* object = nullptr;
    EXPECT_EQ(ref.s->QueryInterface(IID::IStream, &object), S_OK);
    EXPECT_EQ(object, static_cast<IStream*>(ref.s));
    // QueryInterface took a reference; releasing it leaves only the one StreamRef holds.
    EXPECT_EQ(ref.s->Release(), 1u);
    EXPECT_EQ(ref.s->QueryInterface(IID::IDataObject, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    ULONG n = 0;
    std::uint64_t a = 0, b = 0;
    IStream* clone = nullptr;
    // The stream is read-only: writing, resizing, copying, committing, reverting, locking and
    // cloning all answer E_NOTIMPL.
    EXPECT_EQ(ref.s->Write("x", 1, &n), E_NOTIMPL);
    EXPECT_EQ(ref.s->SetSize(1), E_NOTIMPL);
    EXPECT_EQ(ref.s->CopyTo(nullptr, 1, &a, &b), E_NOTIMPL);
    EXPECT_EQ(ref.s->Commit(0), E_NOTIMPL);
    EXPECT_EQ(ref.s->Revert(), E_NOTIMPL);
    EXPECT_EQ(ref.s->LockRegion(0, 1, 0), E_NOTIMPL);
    EXPECT_EQ(ref.s->UnlockRegion(0, 1, 0), E_NOTIMPL);
    EXPECT_EQ(ref.s->Clone(&clone), E_NOTIMPL);
}

class ShadowWithoutImageTest : public corvalo_testing::PrefixTest {};

TEST_F(ShadowWithoutImageTest, TheParentsShapeIsPaintedInstead) {
    sys::RegisterWindowClass(L"ShadowTestFrame", [](sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
        return sys::DefWindowProcW(h, m, w, l);
    });
    const sys::HWND parent = sys::CreateWindowExW(0, L"ShadowTestFrame", L"page", sys::WS_POPUP | sys::WS_VISIBLE, 100,
                                                  100, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    CWndShadow shadow;
    // This program registers no PNG 104, so loading fails and the shadow is painted from the
    // parent's shape instead.
    EXPECT_NE(shadow.LoadShadowImage(), S_OK);
    EXPECT_FALSE(shadow.ImageLoaded());
    ASSERT_TRUE(shadow.Create(parent));
    // Size 9, offsets 0 across and 5 down, sharpness 8 and a grey colour decide the picture
    // checked below.
    shadow.SetSize(9);
    shadow.SetPosition(0, 5);
    shadow.SetSharpness(8);
    shadow.SetColor(0x3C3C3C);

    const auto* picture = GetLayeredPicture(shadow.GetHwnd());
    ASSERT_NE(picture, nullptr);
    const Bitmap32& b = picture->bitmap;
    // 400 + 18 by 300 + 18, the same bitmap size as the one painted from the image.
    ASSERT_EQ(b.width, 418);
    ASSERT_EQ(b.height, 318);
    // Next to the parent's right side: darkest, in the shadow's colour.
    const std::uint32_t near = b.At(409, 150);
    const std::uint32_t alpha = near >> 24;
    EXPECT_GT(alpha, 100u);
    // Alpha stays at or below 150, the default darkness.
    EXPECT_LE(alpha, 150u);
    // The colour is premultiplied: red 0x3C is scaled by the pixel's alpha.
    EXPECT_EQ((near >> 16) & 0xFF, 0x3C * alpha / 255);
    // Fading outwards, gone beyond the sharpness.
    EXPECT_LT(b.At(413, 150) >> 24, alpha);
    EXPECT_EQ(b.At(417, 150), 0u);
    EXPECT_EQ(b.At(200, 150), 0u);  // under the parent
    shadow.Destroy();
    sys::DestroyWindow(parent);
}

}  // namespace
