// A second process for the window tests. Modes:
//   serve <class> <title> [n]             owns a window and runs a message loop, printing
//                                         what reaches its procedure; with n it can open
//                                         only n more file descriptors once the window is up;
//                                         WM_USER + 5 with lParam 4242 ends it at once (exit 7);
//                                         sent, WM_USER + 5 answers twice its wParam
//   send <class> <wParam> <dwData> <text> WM_COPYDATA to the window of that class
//   sendsize <class> <bytes>              WM_COPYDATA of that many bytes; prints the result
//                                         and the last error
//   post <class> <message> <wParam> <lParam>
//   postmany <class> <message> <count>    posts it count times; prints how many were
//                                         accepted and refused with each error
//   register <name>                       prints the registered message number (0 with
//                                         the last error)
//   snapshot <class> <file> [ms]          asks for a picture of the window (waiting 5 s, or
//                                         ms), prints the result
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "sys/snapshot.h"
#include "sys/text.h"
#include "sys/window.h"

namespace {

constexpr sys::UINT kBusMessage = 0x464;  // carries a pointer in its own process

sys::DWORD g_mainThread = 0;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

sys::LRESULT ServeProc(sys::HWND h, sys::UINT m, sys::WPARAM w, sys::LPARAM l) {
    bool onOwner = sys::GetCurrentThreadId() == g_mainThread;
    if (m == sys::WM_COPYDATA) {
        auto* cds = reinterpret_cast<const sys::COPYDATASTRUCT*>(l);
        std::string text;
        for (sys::DWORD i = 0; i < cds->cbData; ++i) {
            char c = static_cast<const char*>(cds->lpData)[i];
            text += c ? std::string(1, c) : std::string("\\0");
        }
        Say("copydata " + std::to_string(w) + " " + std::to_string(cds->dwData) + " " + text +
            " owner=" + std::to_string(onOwner));
        return 1000 + cds->cbData;
    }
    if (m == sys::WM_USER + 5) {
        if (l == 4242) ::_exit(7);  // an exit request that ends the program at once
        Say("post " + std::to_string(w) + " " + std::to_string(l) + " owner=" + std::to_string(onOwner));
        return static_cast<sys::LRESULT>(w) * 2;
    }
    if (m == kBusMessage) Say("pointer message arrived");
    if (m == sys::WM_DESTROY) sys::PostQuitMessage(0);
    return sys::DefWindowProcW(h, m, w, l);
}

// Lowers the descriptor limit to what is open now plus `more`.
void LimitDescriptors(int more) {
    int open = 0;
    for (int fd = 0; fd < 4096; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(open + more);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int Serve(const std::wstring& cls, const std::wstring& title, int moreDescriptors) {
    g_mainThread = sys::GetCurrentThreadId();
    if (!sys::RegisterWindowClass(cls, ServeProc)) return 3;
    sys::HWND h =
        sys::CreateWindowExW(0, cls.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!h) return 4;
    sys::SetWindowPointerMessage(h, kBusMessage, nullptr);
    sys::SetWindowPlainMessage(h, sys::WM_COPYDATA);
    sys::SetWindowPlainMessage(h, sys::WM_USER + 5);
    if (moreDescriptors >= 0) LimitDescriptors(moreDescriptors);
    Say("ready " + std::to_string(reinterpret_cast<std::uintptr_t>(h)));
    sys::MSG msg;
    while (sys::GetMessageW(&msg, nullptr, 0, 0) > 0) sys::DispatchMessageW(&msg);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode = argv[1];
    std::wstring arg = sys::Utf8ToWide(argv[2]);
    if (mode == "serve" && (argc == 4 || argc == 5))
        return Serve(arg, sys::Utf8ToWide(argv[3]), argc == 5 ? std::atoi(argv[4]) : -1);
    if (mode == "register") {
        const sys::UINT number = sys::RegisterWindowMessageW(arg.c_str());
        Say(number != 0 ? std::to_string(number) : "0 error " + std::to_string(sys::GetLastError()));
        return 0;
    }
    sys::HWND h = sys::FindWindowW(arg.c_str(), nullptr);
    if (!h) {
        Say("notfound");
        return 1;
    }
    if (mode == "send" && argc == 6) {
        std::string text = argv[5];
        sys::COPYDATASTRUCT cds;
        cds.dwData = std::strtoull(argv[4], nullptr, 10);
        cds.cbData = static_cast<sys::DWORD>(text.size());
        cds.lpData = text.data();
        sys::LRESULT r = sys::SendMessageW(h, sys::WM_COPYDATA, std::strtoull(argv[3], nullptr, 10),
                                           reinterpret_cast<sys::LPARAM>(&cds));
        Say("result " + std::to_string(r));
        return 0;
    }
    if (mode == "sendsize" && argc == 4) {
        std::string bytes(std::strtoull(argv[3], nullptr, 10), 'b');
        sys::COPYDATASTRUCT cds;
        cds.dwData = 0;
        cds.cbData = static_cast<sys::DWORD>(bytes.size());
        cds.lpData = bytes.data();
        sys::SetLastError(0);
        sys::LRESULT r = sys::SendMessageW(h, sys::WM_COPYDATA, 0, reinterpret_cast<sys::LPARAM>(&cds));
        Say("result " + std::to_string(r) + " error " + std::to_string(sys::GetLastError()));
        return 0;
    }
    if (mode == "snapshot" && (argc == 4 || argc == 5)) {
        const auto ms = static_cast<sys::UINT>(argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 5000);
        Say("snapshot " + std::to_string(sys::SnapshotWindow(h, argv[3], ms)));
        return 0;
    }
    if (mode == "postmany" && argc == 5) {
        const auto message = static_cast<sys::UINT>(std::strtoul(argv[3], nullptr, 0));
        const long count = std::strtol(argv[4], nullptr, 10);
        std::map<sys::DWORD, long> refused;
        long accepted = 0;
        for (long i = 0; i < count; ++i) {
            if (sys::PostMessageW(h, message, static_cast<sys::WPARAM>(i), 0)) {
                ++accepted;
            } else {
                ++refused[sys::GetLastError()];
            }
        }
        std::string line = "accepted " + std::to_string(accepted);
        for (const auto& [error, n] : refused) line += " refused " + std::to_string(error) + " " + std::to_string(n);
        Say(line);
        return 0;
    }
    if (mode == "post" && argc == 6) {
        sys::BOOL ok = sys::PostMessageW(h, static_cast<sys::UINT>(std::strtoul(argv[3], nullptr, 0)),
                                         std::strtoull(argv[4], nullptr, 10), std::strtoll(argv[5], nullptr, 10));
        Say("posted " + std::to_string(ok) + " " + std::to_string(ok ? 0 : sys::GetLastError()));
        return 0;
    }
    return 2;
}
