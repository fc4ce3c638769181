// A library window for winmsg to reach: helper_window <class> <record file> [no-copydata]
// (the last: it takes no WM_COPYDATA from other programs). Writes each
// WM_COPYDATA it receives ("wParam dwData text") to the record file and answers 42; takes
// WM_USER + 7 from other programs, records "user wParam lParam" and answers their sum;
// records WM_COMMAND as "command wParam lParam" and answers 9; takes WM_USER + 9 from
// other programs, records "ending" and ends the process inside its handler, before any
// answer (as the main program's 0x55F does); on WM_CLOSE the library
// calls OnClosing (recorded as "closing") and destroys the window, which ends the message
// loop with exit code 0.
#include <cstdlib>
#include <fstream>
#include <string>

#include "skarn/skarn.h"
#include "sys/text.h"

namespace {

constexpr UINT kSum = sys::WM_USER + 7;
constexpr UINT kEnd = sys::WM_USER + 9;

class HelperWindow : public CWindowUI {
public:
    HelperWindow(std::string record, bool copies) : m_record(std::move(record)), m_copies(copies) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == sys::WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const sys::COPYDATASTRUCT*>(lParam);
            const std::string bytes(static_cast<const char*>(cds->lpData), cds->cbData);
            std::wstring text = sys::Utf16LeToWide(bytes);
            if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
            Record(std::to_string(wParam) + ' ' + std::to_string(cds->dwData) + ' ' + sys::WideToUtf8(text));
            return 42;
        }
        if (message == kSum || message == sys::WM_COMMAND) {
            Record((message == kSum ? "user " : "command ") + std::to_string(wParam) + ' ' + std::to_string(lParam));
            return message == kSum ? static_cast<LRESULT>(wParam) + lParam : 9;
        }
        if (message == kEnd) {
            Record("ending");
            std::_Exit(0);
        }
        return CWindowUI::WindowProc(message, wParam, lParam);
    }
    void OnClosing(UINT, WPARAM) override { Record("closing"); }
    // winmsg is another process.
    void OnDeclareMessages(HWND hwnd) override {
        if (m_copies) sys::SetWindowPlainMessage(hwnd, sys::WM_COPYDATA);
        sys::SetWindowPlainMessage(hwnd, kSum);
        sys::SetWindowPlainMessage(hwnd, kEnd);
    }

private:
    void Record(const std::string& line) { std::ofstream(m_record, std::ios::app) << line << '\n'; }
    std::string m_record;
    bool m_copies;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "no-copydata")) return 2;
    GetUIEngine()->InitEngine();
    HelperWindow window(argv[2], argc == 3);
    window.SetWindowClassName(sys::Utf8ToWide(argv[1]));
    if (!window.Create(nullptr, L"wndHelper", 0, 0, 0, 0)) return 3;
    const int code = GetUIEngine()->MessageLoop();
    GetUIEngine()->UnInitEngine();
    return code;
}
