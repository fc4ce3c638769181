// The real Corvalo.exe in a prefix of its own for the snapshot tool's tests, and what
// they read from the pictures.
#pragma once
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sys/path.h"
#include "sys/process.h"
#include "sys/text.h"
#include "sys/window.h"
#include "testing/prefix_fixture.h"
#include "testing/run_tool.h"

namespace snapshot_test {

using corvalo_testing::ToolRun;

// Runs the snapshot tool with the arguments; its output and errors are collected.
inline ToolRun Snapshot(const std::string& args, const std::filesystem::path& errFile) {
    return corvalo_testing::RunTool(corvalo_testing::HelperPath("../snapshot"), args, errFile);
}

// A picture's size, how much of it is not the background, and how many pixels differ
// from another picture by more than 40 in a channel (-1: sizes differ or no picture).
class Picture {
public:
    explicit Picture(const std::filesystem::path& png) : s_(cairo_image_surface_create_from_png(png.c_str())) {}
    ~Picture() { cairo_surface_destroy(s_); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool Loaded() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return Loaded() ? cairo_image_surface_get_width(s_) : 0; }
    int Height() const { return Loaded() ? cairo_image_surface_get_height(s_) : 0; }
    std::uint32_t At(int x, int y) const {
        return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s_) +
                                                      y * cairo_image_surface_get_stride(s_))[x];
    }
    // The share of pixels that are not plain white: anything drawn at all.
    double DrawnShare() const {
        if (!Loaded()) return 0;
        long drawn = 0;
        const std::uint32_t white = 0xFFFFFFFFu;
        for (int y = 0; y < Height(); ++y)
            for (int x = 0; x < Width(); ++x) drawn += At(x, y) != white;
        return static_cast<double>(drawn) / (static_cast<double>(Width()) * Height());
    }
    long Differing(const Picture& other) const {
        if (!Loaded() || !other.Loaded() || Width() != other.Width() || Height() != other.Height()) return -1;
        long differing = 0;
        for (int y = 0; y < Height(); ++y) {
            for (int x = 0; x < Width(); ++x) {
                const std::uint32_t a = At(x, y), b = other.At(x, y);
                for (int shift = 0; shift < 32; shift += 8) {
                    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
                    if (d > 40 || d < -40) {
                        ++differing;
                        break;
                    }
                }
            }
        }
        return differing;
    }

private:
    cairo_surface_t* s_;
};

// Corvalo.exe started in the test's prefix, its fonts and language pinned as for the
// golden pictures, no device and every service pointing nowhere; closed at the end.
class CorvaloRunning : public corvalo_testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        setenv("FONTCONFIG_FILE", CORVALO_SHELL_TEST_DIR "/golden/fonts.conf", 1);
        setenv("CORVALO_LANGID", "1033", 1);
        for (const char* name :
             {"CORVALO_FUNCTION_CONFIG_SERVICE", "CORVALO_DOWNLOAD_SERVICE", "CORVALO_STATISTICS_SERVICE"}) {
            setenv(name, "http://127.0.0.1:9", 1);
        }
        setenv("CORVALO_REDIRECT_HOST", "127.0.0.1:9", 1);
        const std::wstring program = sys::ToWindowsPath(CORVALO_EXE_PATH);
        const std::wstring line = L"\"" + program + L"\"";
        sys::STARTUPINFO startup;
        ASSERT_TRUE(sys::CreateProcess(program.c_str(), line.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                                       &startup, &pi_));
    }
    void TearDown() override {
        if (pi_.hProcess) {
            if (sys::WaitForSingleObject(pi_.hProcess, 0) != 0) sys::TerminateProcess(pi_.hProcess, 9);
            sys::WaitForSingleObject(pi_.hProcess, sys::INFINITE);
            sys::CloseHandle(pi_.hProcess);
            sys::CloseHandle(pi_.hThread);
        }
        PrefixTest::TearDown();
    }
    // Closes the main window as a person would; the program's exit code, -1 when it
    // did not end in time.
    long Close(sys::HWND window) {
        sys::PostMessageW(window, sys::WM_CLOSE, 0, 0);
        if (sys::WaitForSingleObject(pi_.hProcess, 120000) != 0) return -1;
        sys::DWORD code = 99;
        sys::GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<long>(code);
    }

    sys::PROCESS_INFORMATION pi_;
};

}  // namespace snapshot_test
