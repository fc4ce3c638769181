// A library window for winmsg to reach: helper_window <class> <record file>. Writes each
// WM_COPYDATA it receives ("wParam dwData text") to the record file and answers 42; on
// WM_CLOSE the library calls OnClosing (recorded as "closing") and destroys the window,
// which ends the message loop with exit code 0.
#include <fstream>
#include <string>

#include "skarn/skarn.h"
#include "sys/text.h"

namespace {

class HelperWindow : public CWindowUI {
public:
    explicit HelperWindow(std::string record) : m_record(std::move(record)) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == sys::WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const sys::COPYDATASTRUCT*>(lParam);
            const std::string bytes(static_cast<const char*>(cds->lpData), cds->cbData);
            std::wstring text = sys::Utf16LeToWide(bytes);
            if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
            Record(std::to_string(wParam) + ' ' + std::to_string(cds->dwData) + ' ' + sys::WideToUtf8(text));
            return 42;
        }
        return CWindowUI::WindowProc(message, wParam, lParam);
    }
    void OnClosing(UINT, WPARAM) override { Record("closing"); }
    // winmsg is another process.
    void OnDeclareMessages(HWND hwnd) override { sys::SetWindowPlainMessage(hwnd, sys::WM_COPYDATA); }

private:
    void Record(const std::string& line) { std::ofstream(m_record, std::ios::app) << line << '\n'; }
    std::string m_record;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    GetUIEngine()->InitEngine();
    HelperWindow window(argv[2]);
    window.SetWindowClassName(sys::Utf8ToWide(argv[1]));
    if (!window.Create(nullptr, L"wndHelper", 0, 0, 0, 0)) return 3;
    const int code = GetUIEngine()->MessageLoop();
    GetUIEngine()->UnInitEngine();
    return code;
}
