// Stands in for a copy of the main program that runs in the prefix, as a second start
// finds it:
//
//   helper_running_copy no-window       holds the single-instance mutex, without a window
//   helper_running_copy refusing        and a main window that takes nothing from other programs
//   helper_running_copy ending          and a main window whose program ends when a command
//                                       line arrives, without an answer
//   helper_running_copy busy <release> <record>
//                                       and a main window whose thread takes nothing until the
//                                       file <release> exists; from then on each command line
//                                       it takes is appended to <record> (UTF-8, one a line)
//   helper_running_copy objects-lock    holds the lock of the prefix's named objects
//   helper_running_copy told <folder>   and a main window that appends each command line it
//                                       takes to <folder>/record.txt, and does what the test
//                                       tells it by a file in <folder>: "destroy-window"
//                                       destroys the window (the mutex stays held; then
//                                       "window-destroyed" is made), "end" ends the program
//
// It prints "ready" on standard output once it is in place and runs until it is ended
// (ten minutes at most).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/ShellStartup.h"
#include "sys/kernel_object.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "sys/window.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kLongest = std::chrono::minutes(10);

void Ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

[[noreturn]] void Linger() {
    std::this_thread::sleep_for(kLongest);
    std::_Exit(0);
}

std::wstring CommandLineOf(sys::LPARAM lParam) {
    const auto* data = reinterpret_cast<const sys::COPYDATASTRUCT*>(lParam);
    if (data == nullptr || data->lpData == nullptr) return std::wstring();
    std::wstring text;
    const auto* units = static_cast<const unsigned char*>(data->lpData);
    for (sys::DWORD i = 0; i + 1 < data->cbData; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(units[i] | (units[i + 1] << 8));
        if (unit == L'\0') break;
        text += unit;
    }
    return text;
}

int HoldObjectsLock() {
    const fs::path file = sys::PrefixRunDir() / ".objects.lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &fl) != 0) return 1;
    Ready();
    Linger();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "objects-lock") return HoldObjectsLock();
    if ((mode == "busy" && argc < 4) || (mode == "told" && argc < 3)) return 2;
    sys::HANDLE mutex = sys::CreateMutex(nullptr, 1, shell::kMutexName);
    if (mutex == nullptr || sys::GetLastError() == sys::ERROR_ALREADY_EXISTS) return 1;
    if (mode == "no-window") {
        Ready();
        Linger();
    }
    const fs::path told = mode == "told" ? fs::path(argv[2]) : fs::path();
    const std::string record = mode == "busy" ? argv[3] : mode == "told" ? (told / "record.txt").string() : "";
    sys::RegisterWindowClass(
        shell::kMainWindowClass,
        [&](sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) -> sys::LRESULT {
            if (message != sys::WM_COPYDATA) return sys::DefWindowProcW(hwnd, message, wParam, lParam);
            if (mode == "ending") std::_Exit(0);
            std::ofstream(record, std::ios::app) << sys::WideToUtf8(CommandLineOf(lParam)) << "\n";
            return 1;
        });
    sys::HWND window = sys::CreateWindowExW(0, shell::kMainWindowClass, shell::kMainWindowName, 0, 0, 0, 10, 10,
                                            nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) return 1;
    if (mode != "refusing") sys::SetWindowPlainMessage(window, sys::WM_COPYDATA);
    Ready();
    const auto until = std::chrono::steady_clock::now() + kLongest;
    if (mode == "busy") {
        // The window's thread is busy: what other programs send waits in its queue.
        while (!fs::exists(argv[2])) {
            if (std::chrono::steady_clock::now() > until) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (;;) {
        sys::MSG msg;
        while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) sys::DispatchMessageW(&msg);
        if (std::chrono::steady_clock::now() > until) return 0;
        if (mode == "told") {
            if (window != nullptr && fs::exists(told / "destroy-window")) {
                sys::DestroyWindow(window);
                window = nullptr;
                std::ofstream(told / "window-destroyed") << "";
            }
            if (fs::exists(told / "end")) std::_Exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
