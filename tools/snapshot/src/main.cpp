// snapshot: writes a PNG picture of a top-level window of a running program of the
// prefix ($CORVALO_PREFIX): the main window of Corvalo.exe unless told otherwise.
//
//   snapshot [--class NAME] [--title TEXT] [--wait MS] [--timeout MS] <output.png>
//
// The window is found by its class (and title, when given; letter case ignored), waiting
// up to --wait for it to appear. The program that owns it paints it afresh and writes
// the picture itself, with or without a display; the tool waits up to --timeout (10 s)
// for that. When the time is up the request is cancelled: a picture the program had not
// put in place by then never appears, so exit code 3 always means no file. The output
// is a new file: an existing one is never overwritten. A relative
// output path is taken from the current folder. Exit codes: 0 written (the path is
// printed), 1 no such window, 2 bad arguments, 3 the picture could not be written.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sys/path.h"
#include "sys/snapshot.h"
#include "sys/text.h"
#include "sys/window.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitNoWindow = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;
constexpr const char* kMainWindowClass = "Corvalo5.x_MainWindow_123456789";

int Usage() {
    std::fputs(
        "usage: snapshot [--class NAME] [--title TEXT] [--wait MS] [--timeout MS] <output.png>\n"
        "Writes a PNG picture of a window of a running program (by default the main window,\n"
        "class Corvalo5.x_MainWindow_123456789) to a new file.\n",
        stderr);
    return kExitUsage;
}

bool ParseMs(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && value >= 0 && value <= 0x7FFFFFFF;
}

sys::HWND FindWindow(const std::wstring& className, const std::wstring& title, long long waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (sys::HWND hwnd = sys::FindWindowW(className.c_str(), title.empty() ? nullptr : title.c_str())) {
            return hwnd;
        }
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The output as an absolute host path: a Windows path of the prefix ("C:\...") or a
// host path, relative ones taken from the current folder.
std::filesystem::path OutputPath(const std::string& text) {
    if (text.size() > 2 && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
        if (auto host = sys::ToHostPath(sys::Utf8ToWide(text))) return *host;
        return {};
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(text, ec);
    return ec ? std::filesystem::path() : absolute.lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string className = kMainWindowClass, title, output;
    long long waitMs = 0, timeoutMs = 10000;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--class" && hasValue) {
            className = args[++i];
        } else if (a == "--title" && hasValue) {
            title = args[++i];
        } else if (a == "--wait" && hasValue) {
            if (!ParseMs(args[++i], waitMs)) return Usage();
        } else if (a == "--timeout" && hasValue) {
            if (!ParseMs(args[++i], timeoutMs)) return Usage();
        } else if (a.rfind("--", 0) == 0 || !output.empty()) {
            return Usage();
        } else {
            output = a;
        }
    }
    if (output.empty() || className.empty()) return Usage();
    const std::filesystem::path file = OutputPath(output);
    if (file.empty()) {
        std::fprintf(stderr, "snapshot: %s is not a path of this system\n", output.c_str());
        return kExitUsage;
    }

    const sys::HWND hwnd = FindWindow(sys::Utf8ToWide(className), sys::Utf8ToWide(title), waitMs);
    if (!hwnd) {
        std::fprintf(stderr, "snapshot: no window of class %s%s%s is open (is the program running?)\n",
                     className.c_str(), title.empty() ? "" : " titled ", title.c_str());
        return kExitNoWindow;
    }
    const sys::SnapshotResult result = sys::SnapshotWindow(hwnd, file, static_cast<sys::UINT>(timeoutMs));
    if (result != sys::SNAPSHOT_OK) {
        std::fprintf(stderr, "snapshot: %s: %s\n", file.c_str(), sys::SnapshotResultText(result));
        return result == sys::SNAPSHOT_NO_WINDOW ? kExitNoWindow : kExitFailed;
    }
    std::printf("%s\n", file.c_str());
    return kExitOk;
}
