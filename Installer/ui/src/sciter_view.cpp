// SciterView: the setup program's page host and its native functions.
#include <unistd.h>

#include <cstdlib>

#include "installer/install_tools.h"
#include "installer/setup_settings.h"
#include "plovis/my_res_loader.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "setupui/sciter_setup_ui.h"
#include "sys/debug.h"

namespace {

constexpr const char* kUnit = "SciterView";
constexpr const char* kParseAssert = "Json::Reader().parse(args,jv,false)";

// The exit routine lives in a function-local static so SetExitFunction can replace it; the default
// ::_exit ends the process at once, skipping destructors and atexit handlers.
std::function<void(int)>& ExitFunction() {
    static std::function<void(int)> exitFunction = [](int code) { ::_exit(code); };
    return exitFunction;
}

// The argument of a "parsed" function: false (with the assertion line) when it is no
// JSON; the elements are read only from a non-empty array.
bool ParseArgs(const std::string& args, Json::Value* value) {
    if (!Plovis::ParseJsonText(args, value)) {
        SETUP_ASSERT_FAILED(kUnit, kParseAssert);
        return false;
    }
    return true;
}

// Returns the text of element n, or an empty string for a non-array, an empty array or an n past
// the end; for example, ["open"] with n = 1 gives "".
std::string Element(const Json::Value& parsed, Json::ArrayIndex n) {
    if (!parsed.isArray() || parsed.empty() || n >= parsed.size()) return std::string();
    return setup::JsonText(parsed[n]);
}

bool IsWebAddress(const std::string& file) {
    auto lower = file.substr(0, 8);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The install path a page proposes, decided: checked as typed, by the rules a folder
// given on the command line meets, and ending in the product's own folder. Nothing is
// taken out of it: a folder the check refuses is refused, never rewritten into one the
// person did not name.
std::string DecidePath(const std::string& utf8Path) {
    std::wstring path = CCodeChange::UTF8toUTF16(utf8Path);
    std::wstring error;
    Json::Value result(Json::objectValue);
    // Text that is not UTF-8 (a page's lone surrogate) names no folder: converting it
    // would put U+FFFD in its place and install somewhere the user never chose.
    if (!Plovis::IsValidUtf8(utf8Path)) error = L"write";
    // CheckInstallDir can fill error, and that text goes back as error_code with statue false.
    if (!error.empty() || !InstallTools::CheckInstallDir(path, error)) {
        result["statue"] = false;
        result["error_code"] = CCodeChange::UTF16toUTF8(error);
        return Plovis::StyledJson(result);
    }
    // The last component is found past any trailing backslashes. "C:\Apps\" gives last at 's' and
    // component "Apps", so "\Quenzel" is appended, giving "C:\Apps\\Quenzel" before
    // SingleSeparators. "D:\quenzel" is kept because the compare ignores case, and a path of only
    // backslashes appends nothing.
    const auto last = path.find_last_not_of(L'\\');
    if (last != std::wstring::npos) {
        const auto previous = path.rfind(L'\\', last);
        const std::wstring component =
            previous == std::wstring::npos ? path.substr(0, last + 1) : path.substr(previous + 1, last - previous);
        if (!setup::EqualsNoCase(component, L"Quenzel")) path += L"\\Quenzel";
    }
    path = setup::SingleSeparators(path);
    result["statue"] = true;
    result["path"] = CCodeChange::UTF16toUTF8(path);
    return Plovis::StyledJson(result);
}

}  // namespace

// A null function restores the default _exit routine rather than storing an empty std::function,
// which would throw bad_function_call when called.
void SciterView::SetExitFunction(std::function<void(int)> exitFunction) {
    ExitFunction() = exitFunction ? std::move(exitFunction) : [](int code) { ::_exit(code); };
}

// The resource loader is installed and initialized before the handlers are registered.
SciterView::SciterView(sys::HINSTANCE instance, CSciterSetUpUi* owner, std::shared_ptr<Plovis::PageEngine> engine)
    : view(instance, std::move(engine)), m_pOwner(owner) {
    auto loader = std::make_shared<MyResLoader>(instance);
    set_res_loader(loader);
    loader->Init();
    RegisterHandlers();
}

SciterView::~SciterView() = default;

// Returns no window, and no mask window is made.
sys::HWND SciterView::CreateMaskWindow(const std::string&, const std::string&, const std::string&, sys::HWND) {
    return nullptr;
}

// Dispatches a page's native call by name to the table that RegisterHandlers fills; an unknown
// name yields "error".
std::string SciterView::invoke(const std::string& name, const std::string& args) {
    auto it = m_handlers.find(name);
    if (it == m_handlers.end()) return "error";
    return it->second(name, args);
}

std::shared_ptr<Json::Value> SciterView::invoke_js(const std::string&, const std::string&) { return nullptr; }

std::string SciterView::invoke_cb(const std::string&, const std::string&, std::function<void(const std::string&)>) {
    return std::string();
}

void SciterView::log(const std::string& type, const std::string& text) {
    // The full-width colon is the separator the log readers expect.
    sys::OutputDebugString(L"Dorrin.exe=>SciterView::log:" + CCodeChange::UTF8toUTF16(type) + L"\uFF1A" +
                           CCodeChange::UTF8toUTF16(text) + L"\r\n");
}

// nullopt gives an empty string and an empty path gives styled JSON null. Otherwise the path is
// checked and returned as pos together with statue, plus error_code when the check fails.
std::string SciterView::FolderChoiceResult(const std::optional<std::wstring>& chosen) {
    if (!chosen) return std::string();
    if (chosen->empty()) return Plovis::StyledJson(Json::Value());
    std::wstring error;
    const bool ok = InstallTools::CheckInstallDir(*chosen, error);
    Json::Value result(Json::objectValue);
    result["statue"] = ok;
    if (!ok) result["error_code"] = CCodeChange::UTF16toUTF8(error);
    result["pos"] = CCodeChange::UTF16toUTF8(*chosen);
    return Plovis::StyledJson(result);
}

bool SciterView::invoke_async(const std::string& name, const std::string& args,
                              std::function<void(const std::string&)> done) {
    // Declines by returning false unless the call is SelectFolderPostion,
    // CORVALO_SETUP_FOLDER_CHOICE is unset and a chooser exists; when the variable is set, the
    // synchronous handler answers from it instead.
    if (name != "SelectFolderPostion" || std::getenv("CORVALO_SETUP_FOLDER_CHOICE") != nullptr || !m_folderChooser) {
        return false;
    }
    (void)args;
    // The dialog is modal to the root window: the root stays disabled while it is open.
    const sys::HWND root = m_hRootWnd;
    sys::EnableWindow(root, sys::FALSE);
    // The callback re-enables the captured root before it reports, so the window becomes usable
    // again whatever the choice.
    m_folderChooser(root, [root, done](std::optional<std::wstring> chosen) {
        sys::EnableWindow(root, sys::TRUE);
        done(FolderChoiceResult(chosen));
    });
    return true;
}

void SciterView::on_page_failed(Plovis::frame& f, const std::string& why) {
    // Only a failure of the frame on the root window ends the run; failures of other frames are
    // ignored.
    if (f.GetHwnd() == m_hRootWnd && m_pOwner) m_pOwner->FailRun(why);
}

std::shared_ptr<Plovis::frame> SciterView::OpenPage(const std::string& frameName, const std::wstring& url,
                                                    sys::HWND hwnd) {
    return create_frame(frameName, hwnd, url);
}

// Takes ownership of record from WndProc and deletes it once trigger has handed its type and body
// to the page.
void SciterView::OnUiMessage(BussPost* record) {
    trigger(record->type, record->body);
    delete record;
}

void SciterView::RegisterHandlers() {
    auto& h = m_handlers;
    // The argument is an array whose first element is "hide" or "show"; any other value changes
    // nothing but still returns "true". The window is brought to the foreground only while it is
    // still valid.
    h["showwin"] = [this](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        if (!ParseArgs(args, &jv)) return std::string();
        const std::string what = Element(jv, 0);
        if (what == "hide") {
            sys::ShowWindow(m_hRootWnd, sys::SW_HIDE);
        } else if (what == "show") {
            sys::ShowWindow(m_hRootWnd, sys::SW_SHOWNORMAL);
            if (sys::IsWindow(m_hRootWnd)) Plovis::ForceForeground(m_hRootWnd);
        }
        return "true";
    };
    // Only CSIDL_PROGRAM_FILES is answered with a path; any other name returns "true".
    h["GetSystemPath"] = [](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        if (!ParseArgs(args, &jv)) return std::string();
        if (Element(jv, 0) == "CSIDL_PROGRAM_FILES") return CCodeChange::UTF16toUTF8(setup::GetProgramFilesDir());
        return "true";
    };
    h["SendSignal"] = [this](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        // Needs a JSON object; anything else returns an empty string without the assertion that
        // ParseArgs would raise.
        if (!Plovis::ParseJsonText(args, &jv) || !jv.isObject()) return std::string();
        if (m_pOwner) m_pOwner->SendSignal(MakeBussMessage(jv));
        return "true";
    };
    h["SelectFolderPostion"] = [](const std::string&, const std::string&) -> std::string {
        // Without a dialog (tests), the setting stands for the user's choice.
        const char* choice = std::getenv("CORVALO_SETUP_FOLDER_CHOICE");
        // An unset or empty variable returns an empty string.
        if (choice == nullptr || *choice == '\0') return std::string();
        return FolderChoiceResult(CCodeChange::UTF8toUTF16(choice));
    };
    h["DecisionPath"] = [](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        if (!ParseArgs(args, &jv)) return std::string();
        // An empty or non-array argument returns an empty string rather than deciding on an empty
        // path.
        if (!jv.isArray() || jv.empty()) return std::string();
        return DecidePath(Element(jv, 0));
    };
    h["GetLicense"] = [](const std::string&, const std::string&) -> std::string {
        // CRLF pairs become <br/> so the line breaks survive in the page's HTML.
        return CCodeChange::UTF16toUTF8(setup::ReplaceAll(InstallTools::GetAgreementText(), L"\r\n", L"<br/>"));
    };
    h["OutputDebugStringAA"] = [](const std::string&, const std::string& args) -> std::string {
        setup::Trace("Dorrin.exe=>EventOutputDebugStringAAHandler:" + args);
        return "true";
    };
    h["DestroyWindow"] = [](const std::string&, const std::string&) -> std::string {
        // Posts WM_QUIT rather than destroying the window; Run's loop then ends and frees the
        // view.
        sys::PostQuitMessage(0);
        return "true";
    };
    h["PostSetupLog"] = [](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        // The argument is parsed only so that bad JSON asserts; nothing else is done with it.
        if (!ParseArgs(args, &jv)) return std::string();
        return "true";
    };
    h["ShellExecute"] = [](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        if (!ParseArgs(args, &jv)) return std::string();
        const std::string verb = Element(jv, 0);
        const std::string file = Element(jv, 1);
        // A page may only open web addresses; programs and files are not its to start.
        if (verb != "open" || !IsWebAddress(file)) {
            setup::Trace("Dorrin.exe=>ShellExecute refused: verb=" + verb + " file=" + file);
            return "true";
        }
        sys::ShellExecute(nullptr, L"open", CCodeChange::UTF8toUTF16(file).c_str(), nullptr, nullptr,
                          sys::SW_SHOWNORMAL);
        return "true";
    };
    h["OnDetail"] = [this](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        if (!ParseArgs(args, &jv)) return std::string();
        // m_result becomes true only for the exact text "true"; "TRUE" or a missing element gives
        // false.
        if (m_pOwner) m_pOwner->m_result = Element(jv, 0) == "true";
        return "true";
    };
    h["OnInstallFinish"] = [this](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        if (!ParseArgs(args, &jv)) return std::string();
        // For example, ["close"] sends {"type":"installcontrol","action":"close"} to the owner's
        // SendSignal.
        Json::Value message(Json::objectValue);
        message["type"] = "installcontrol";
        message["action"] = Element(jv, 0);
        if (m_pOwner) m_pOwner->SendSignal(MakeBussMessage(std::move(message)));
        return "true";
    };
    h["SetLanguage"] = [](const std::string&, const std::string& args) -> std::string {
        Json::Value jv;
        if (!ParseArgs(args, &jv)) return std::string();
        // A missing element stores an empty language.
        SetupSettings::Get().language = CCodeChange::UTF8toUTF16(Element(jv, 0));
        return "true";
    };
    h["ExitProcess"] = [](const std::string&, const std::string&) -> std::string {
        // The default exit never returns, so the return below is reached only with a replaced exit
        // function.
        ExitFunction()(0);
        return std::string();
    };
}
