// Window messages from another process: the harness is that process, and the real
// Corvalo.exe (started once in the harness's prefix, again after an orderly end) owns
// the window it posts to and sends copies of data to.
// Property: the receiving process survives: after every message its window still
// answers, or the program ended in order (exit code 0: WM_CLOSE, WM_QUIT, the request
// to stop statistics and exit).
//
// Input: byte 0 picks the kind (a raw message number, an application message, a
// registered message, WM_COPYDATA, or a flood), bytes 1-2 the message, 3-10 wParam,
// 11-18 lParam, 19-26 the copy's data word, the rest the copy's bytes.
// A flood: byte 1 the number of senders at once (1 to 32), bytes 2-5 the bytes each
// copies (at most the 64 MiB the layer takes), byte 6 the plain posts each sender adds
// after its copy. Every copy is either taken or refused at once as not delivered while
// the window holds its fill; none is lost in another way.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// Many senders at once, each copying the same bytes with the meaning that changes
// nothing (the download-path exchange's idle data word) and posting plain messages.
std::string Flood(const std::uint8_t* data, std::size_t size) {
    const int senders = 1 + (size > 1 ? data[1] : 0) % 32;
    const std::size_t bytes = static_cast<std::size_t>(Read64(data, size, 2) & 0xFFFFFFFFu) % ((64u << 20) + 1);
    const int posts = size > 6 ? data[6] : 0;
    const std::string payload(bytes, 'f');
    std::vector<std::thread> threads;
    std::vector<sys::DWORD> errors(static_cast<std::size_t>(senders), 0);
    for (int i = 0; i < senders; ++i) {
        threads.emplace_back([&, i] {
            sys::COPYDATASTRUCT cds;
            cds.dwData = 2;
            cds.cbData = static_cast<sys::DWORD>(payload.size());
            cds.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
            sys::DWORD_PTR result = 0;
            if (sys::SendMessageTimeoutW(g_window, sys::WM_COPYDATA, 7, reinterpret_cast<sys::LPARAM>(&cds),
                                         sys::SMTO_NORMAL, kAnswerMs, &result) == 0) {
                errors[static_cast<std::size_t>(i)] = sys::GetLastError();
            }
            for (int p = 0; p < posts; ++p) sys::PostMessageW(g_window, sys::WM_NULL, 0, 0);
        });
    }
    for (auto& t : threads) t.join();
    const std::string what = "flood of " + std::to_string(senders) + " copies of " + std::to_string(bytes) + " bytes";
    // A window whose program ended in order is gone for the later copies; Ended says so.
    const bool ended = sys::WaitForSingleObject(g_process, 0) == sys::WAIT_OBJECT_0;
    for (sys::DWORD error : errors) {
        fuzz::Check(error == 0 || error == sys::ERROR_NOT_ENOUGH_QUOTA || ended,
                    "a copy is taken or refused as not delivered", what + ", error " + std::to_string(error));
    }
    return what;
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
    const std::uint8_t kind = size > 0 ? data[0] % 5 : 0;
    const auto number = static_cast<sys::UINT>(Read64(data, size, 1) & 0xFFFF);
    const auto wParam = static_cast<sys::WPARAM>(Read64(data, size, 3));
    const auto lParam = static_cast<sys::LPARAM>(Read64(data, size, 11));
    const auto dwData = static_cast<sys::ULONG_PTR>(Read64(data, size, 19));
    std::string what;
    if (kind == 4) {
        what = Flood(data, size);
    } else if (kind == 3) {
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
