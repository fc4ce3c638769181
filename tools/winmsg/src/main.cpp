// winmsg: posts or sends a window message to a window of the prefix ($CORVALO_PREFIX),
// found by its class name.
//
//   winmsg [--wait MS] post <class> <message> [wParam] [lParam]
//   winmsg [--wait MS] send <class> <message> [wParam] [lParam]
//   winmsg [--wait MS] copydata <class> <wParam> <dwData> <text>
//
// <message> is a number (decimal or 0x...) or one of the names below. To a window of
// another process only messages of plain numbers can be posted or sent, and WM_COPYDATA
// ("copydata", the text as UTF-16 with its NUL). "send" and "copydata" wait for the
// window's procedure and print its result; a program that ends before it answers (a
// message that ends it, such as WM_CLOSE to the main program) is a failure, as nothing
// tells whether it took the message: "post" is the way to close a window. Exit codes:
// 0 done, 1 no such window (the line names the prefix looked in), 2 bad arguments, 3 the
// message could not be delivered or was not answered.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sys/kernel_object.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "sys/window.h"
#include "sys/window_wait.h"

namespace {

// Why a message did not reach the window of another program.
const char* Why(sys::DWORD error) {
    switch (error) {
        case sys::ERROR_ACCESS_DENIED:
            return "the window does not take it from other programs";
        case sys::ERROR_TIMEOUT:
            return "the window's program did not answer in time";
        case sys::ERROR_NOT_ENOUGH_QUOTA:
            return "the window holds as many messages from other programs as it takes";
        case sys::ERROR_MESSAGE_SYNC_ONLY:
            return "the message carries a pointer, which never reaches another program";
        default:
            return "the window or its program is gone";
    }
}

constexpr int kExitOk = 0;
constexpr int kExitNoWindow = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;

struct NamedMessage {
    const char* name;
    sys::UINT value;
};

constexpr NamedMessage kMessages[] = {
    {"WM_NULL", sys::WM_NULL},
    {"WM_CLOSE", sys::WM_CLOSE},
    {"WM_QUIT", sys::WM_QUIT},
    {"WM_COMMAND", sys::WM_COMMAND},
    {"WM_KEYDOWN", sys::WM_KEYDOWN},
    {"WM_SYSKEYDOWN", sys::WM_SYSKEYDOWN},
    {"WM_SYSCOMMAND", sys::WM_SYSCOMMAND},
    {"WM_LBUTTONDOWN", sys::WM_LBUTTONDOWN},
    {"WM_RBUTTONDOWN", sys::WM_RBUTTONDOWN},
    {"WM_USER", sys::WM_USER},
    {"WM_APP", sys::WM_APP},
};

int Usage() {
    std::fputs(
        "usage: winmsg [--wait MS] post|send <class> <message> [wParam] [lParam]\n"
        "       winmsg [--wait MS] copydata <class> <wParam> <dwData> <text>\n"
        "message: a number (decimal or 0x...) or WM_CLOSE, WM_QUIT, WM_NULL, WM_COMMAND,\n"
        "         WM_KEYDOWN, WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_LBUTTONDOWN, WM_RBUTTONDOWN,\n"
        "         WM_USER, WM_APP\n",
        stderr);
    return kExitUsage;
}

// A whole number in decimal or 0x hexadecimal (a leading '-' allowed).
bool ParseNumber(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

bool ParseMessage(const std::string& text, sys::UINT& message) {
    for (const auto& m : kMessages) {
        if (sys::EqualsNoCase(sys::Utf8ToWide(m.name), sys::Utf8ToWide(text))) {
            message = m.value;
            return true;
        }
    }
    long long v = 0;
    if (!ParseNumber(text, v) || v < 0 || v > 0xFFFF) return false;
    message = static_cast<sys::UINT>(v);
    return true;
}

// No window of the class in this prefix: says which prefix it looked in, as a window of
// another prefix is never found.
int NoWindow(const std::string& className) {
    std::fprintf(stderr, "winmsg: no window of class %s in prefix %s\n", className.c_str(), sys::PrefixRoot().c_str());
    return kExitNoWindow;
}

// Prints the window's result of a send, or why the send failed. The window was found
// just before, and the other program sends no receipt before it runs the message: a
// program that is gone now ended before it answered, perhaps because of this very
// message (WM_CLOSE or 0x55F end the main program inside their handlers), so the line
// cannot say whether it was taken and points to `post`, which needs no answer.
int Sent(bool ok, sys::DWORD_PTR result) {
    if (!ok) {
        const sys::DWORD error = sys::GetLastError();
        if (error == sys::ERROR_INVALID_WINDOW_HANDLE) {
            std::fputs(
                "winmsg: the message could not be sent: the window's program ended before it answered (it may have "
                "taken the message; to close a window, use post)\n",
                stderr);
        } else {
            std::fprintf(stderr, "winmsg: the message could not be sent: %s\n", Why(error));
        }
        return kExitFailed;
    }
    std::printf("%lld\n", static_cast<long long>(result));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    long long waitMs = 0;
    if (args.size() >= 2 && args[0] == "--wait") {
        if (!ParseNumber(args[1], waitMs) || waitMs < 0) return Usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 3) return Usage();
    const std::string& verb = args[0];
    const std::wstring className = sys::Utf8ToWide(args[1]);
    if (className.empty()) return Usage();
    sys::DWORD_PTR result = 0;

    if (verb == "copydata") {
        long long wParam = 0, dwData = 0;
        if (args.size() != 5 || !ParseNumber(args[2], wParam) || !ParseNumber(args[3], dwData)) return Usage();
        sys::HWND hwnd = sys::FindWindowWithin(className.c_str(), waitMs);
        if (!hwnd) return NoWindow(args[1]);
        std::wstring text = sys::Utf8ToWide(args[4]);
        std::string utf16 = sys::WideToUtf16Le(text);
        utf16.append(2, '\0');
        sys::COPYDATASTRUCT cds;
        cds.dwData = static_cast<sys::ULONG_PTR>(dwData);
        cds.cbData = static_cast<sys::DWORD>(utf16.size());
        cds.lpData = utf16.data();
        // As long as the window's procedure takes, as SendMessage waits.
        const bool sent = sys::SendMessageTimeoutW(hwnd, sys::WM_COPYDATA, static_cast<sys::WPARAM>(wParam),
                                                   reinterpret_cast<sys::LPARAM>(&cds), sys::SMTO_NORMAL, sys::INFINITE,
                                                   &result) != 0;
        return Sent(sent, result);
    }

    if (verb != "post" && verb != "send") return Usage();
    sys::UINT message = 0;
    long long wParam = 0, lParam = 0;
    if (args.size() > 5 || !ParseMessage(args[2], message)) return Usage();
    if (args.size() > 3 && !ParseNumber(args[3], wParam)) return Usage();
    if (args.size() > 4 && !ParseNumber(args[4], lParam)) return Usage();
    sys::HWND hwnd = sys::FindWindowWithin(className.c_str(), waitMs);
    if (!hwnd) return NoWindow(args[1]);
    if (verb == "post") {
        if (!sys::PostMessageW(hwnd, message, static_cast<sys::WPARAM>(wParam), static_cast<sys::LPARAM>(lParam))) {
            std::fprintf(stderr, "winmsg: the message could not be posted: %s\n", Why(sys::GetLastError()));
            return kExitFailed;
        }
        return kExitOk;
    }
    const bool sent = sys::SendMessageTimeoutW(hwnd, message, static_cast<sys::WPARAM>(wParam),
                                               static_cast<sys::LPARAM>(lParam), sys::SMTO_NORMAL, 10000, &result) != 0;
    return Sent(sent, result);
}
