// Test packs: zip files written with minizip from a table of entry names and texts.
#pragma once
#include <cairo.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>

#include "skarn/skarn.h"
#include "sys/path.h"
#include "sys/paint.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"

namespace skarn_test {

// Writes the entries into a zip file at hostPath; returns its Windows path.
inline std::wstring WritePack(const std::filesystem::path& hostPath,
                              const std::map<std::string, std::string>& entries) {
    zipFile zip = zipOpen64(hostPath.string().c_str(), APPEND_STATUS_CREATE);
    if (!zip) return {};
    for (const auto& [name, text] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return sys::ToWindowsPath(hostPath);
}

// The surface as PNG bytes (for a pack's image entry); the surface is destroyed.
inline std::string TakePng(cairo_surface_t* surface) {
    std::string bytes;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

// A member-function delegate, as programs bind their handlers to control events.
template <class T>
class TestDelegate : public DelegateEventBase {
public:
    using Fn = bool (T::*)(TEventUI*);
    TestDelegate(T* object, Fn fn) : DelegateEventBase(object), m_fn(fn) {}
    DelegateEventBase* Copy() const override { return new TestDelegate(*this); }
    bool Invoke(TEventUI* event) override { return (static_cast<T*>(GetObjectW())->*m_fn)(event); }

private:
    Fn m_fn;
};

// Runs the calling thread's queued messages (OnWindowInit and posted work), and the
// paint held back to the next frame.
inline void Pump() {
    sys::MSG msg;
    auto drain = [&msg] {
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
    };
    drain();
    while (sys::IsPaintHeldBack()) {
        sys::WaitMessage();
        drain();
    }
    drain();  // a paint whose frame came between the last drain and the look
}

// A test with its own prefix and a started engine that has loaded one pack of the given
// entries; the engine forgets everything afterwards.
class EngineTest : public corvalo_testing::PrefixTest {
protected:
    explicit EngineTest(std::map<std::string, std::string> entries) : m_entries(std::move(entries)) {}
    void SetUp() override {
        PrefixTest::SetUp();
        GetUIEngine()->InitEngine();
        pack_ = WritePack(prefix() / "pack.zip", m_entries);
        ASSERT_TRUE(GetUIRes()->AddResPackage(pack_, 0));
    }
    void TearDown() override {
        GetUIEngine()->UnInitEngine();
        Pump();
        PrefixTest::TearDown();
    }
    std::wstring pack_;

private:
    std::map<std::string, std::string> m_entries;
};

}  // namespace skarn_test
