// Window messages from another process: the harness is that process, and the real
// Corvalo.exe (started once in the harness's prefix, again after an orderly end) owns
// the window it posts to and sends copies of data to.
// Property: the receiving process survives: after every message its window still
// answers, or the program ended in order (exit code 0: WM_CLOSE, WM_QUIT, the request
// to stop statistics and exit).
//
// Input: byte 0 picks the kind (a raw message number, an application message, a
// registered message, or WM_COPYDATA), bytes 1-2 the message, 3-10 wParam, 11-18 lParam,
// 19-26 the copy's data word, the rest the copy's bytes.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "sys/path.h"
#include "sys/process.h"
#include "sys/window.h"

namespace {

constexpr const wchar_t* kMainWindowClass = L"Corvalo5.x_MainWindow_123456789";
constexpr sys::UINT kAnswerMs = 20000;

sys::HANDLE g_process = nullptr;
sys::HWND g_window = nullptr;

std::uint64_t Read64(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::uint64_t v = 0;
    if (at < size) std::memcpy(&v, data + at, std::min<std::size_t>(8, size - at));
    return v;
}

// A copy of data that changes nothing: the download-path exchange with a data word that
// neither reads nor writes. It is answered once the window ran what was sent before it.
bool Ping() {
    sys::COPYDATASTRUCT cds;
    cds.dwData = 2;
    cds.cbData = 0;
    cds.lpData = nullptr;
    sys::DWORD_PTR result = 0;
    return sys::SendMessageTimeoutW(g_window, sys::WM_COPYDATA, 7, reinterpret_cast<sys::LPARAM>(&cds),
                                    sys::SMTO_NORMAL, kAnswerMs, &result) != 0;
}

void EndAtExit();

void Start() {
    const std::filesystem::path& prefix = fuzz::Prefix();
    // Registered after the prefix's removal, so it runs before it: the program ends first.
    static const bool once = std::atexit(EndAtExit) == 0;
    (void)once;
    ::setenv("CORVALO_PREFIX", prefix.c_str(), 1);
    ::setenv("CORVALO_HEADLESS", "1", 1);
    ::setenv("CORVALO_URL_OPENER", "true", 1);
    for (const char* name :
         {"CORVALO_FUNCTION_CONFIG_SERVICE", "CORVALO_DOWNLOAD_SERVICE", "CORVALO_STATISTICS_SERVICE"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::setenv("CORVALO_REDIRECT_HOST", "127.0.0.1:9", 1);
    // An orderly end under the leak checker would report the toolkit's caches as an exit
    // code; survival is the property here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
    const std::wstring program = sys::ToWindowsPath(CORVALO_EXE_PATH);
    const std::wstring line = L"\"" + program + L"\"";
    sys::STARTUPINFO startup;
    sys::PROCESS_INFORMATION info;
    fuzz::Check(sys::CreateProcess(program.c_str(), line.c_str(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup,
                                   &info) != 0,
                "Corvalo.exe starts");
    sys::CloseHandle(info.hThread);
    g_process = info.hProcess;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((g_window = sys::FindWindowW(kMainWindowClass, nullptr)) == nullptr) {
        fuzz::Check(
            std::chrono::steady_clock::now() < deadline && sys::WaitForSingleObject(g_process, 0) != sys::WAIT_OBJECT_0,
            "Corvalo.exe shows its main window");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The window stopped answering: the program must have ended in order.
void Ended(const std::string& what) {
    fuzz::Check(sys::WaitForSingleObject(g_process, kAnswerMs) == sys::WAIT_OBJECT_0,
                "the window answers or its program ends", what);
    sys::DWORD code = 0;
    sys::GetExitCodeProcess(g_process, &code);
    fuzz::Check(code == 0, "the program survives or ends in order", what + ", exit code " + std::to_string(code));
    sys::CloseHandle(g_process);
    g_process = nullptr;
    g_window = nullptr;
}

void EndAtExit() {
    if (g_process == nullptr) return;
    sys::TerminateProcess(g_process, 0);
    sys::WaitForSingleObject(g_process, sys::INFINITE);
    sys::CloseHandle(g_process);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_process == nullptr) Start();
    const std::uint8_t kind = size > 0 ? data[0] % 4 : 0;
    const auto number = static_cast<sys::UINT>(Read64(data, size, 1) & 0xFFFF);
    const auto wParam = static_cast<sys::WPARAM>(Read64(data, size, 3));
    const auto lParam = static_cast<sys::LPARAM>(Read64(data, size, 11));
    const auto dwData = static_cast<sys::ULONG_PTR>(Read64(data, size, 19));
    std::string what;
    if (kind == 3) {
        // The meanings the main window gives WM_COPYDATA, and any other.
        const sys::WPARAM kinds[] = {1, 8807, 6, wParam};
        const sys::ULONG_PTR words[] = {0, 1, dwData};
        const std::string payload = size > 27 ? fuzz::Bytes(data + 27, size - 27) : std::string();
        sys::COPYDATASTRUCT cds;
        cds.dwData = words[(size > 19 ? data[19] : 0) % 3];
        cds.cbData = static_cast<sys::DWORD>(payload.size());
        cds.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
        const sys::WPARAM copyKind = kinds[(size > 3 ? data[3] : 0) % 4];
        what = "WM_COPYDATA " + std::to_string(copyKind) + " of " + std::to_string(payload.size()) + " bytes";
        sys::DWORD_PTR result = 0;
        sys::SendMessageTimeoutW(g_window, sys::WM_COPYDATA, copyKind, reinterpret_cast<sys::LPARAM>(&cds),
                                 sys::SMTO_NORMAL, kAnswerMs, &result);
    } else {
        const sys::UINT message = kind == 0 ? number : kind == 1 ? sys::WM_USER + number % 0x400 : 0xC000 + number % 64;
        what = "message " + std::to_string(message);
        sys::PostMessageW(g_window, message, wParam, lParam);
        sys::DWORD_PTR result = 0;
        sys::SendMessageTimeoutW(g_window, message, wParam, lParam, sys::SMTO_NORMAL, kAnswerMs, &result);
    }
    // Twice: the first answer may come before a posted message ran (sent messages go
    // first); by the second the window has taken it.
    if (!Ping() || !Ping()) Ended(what);
    return 0;
}
