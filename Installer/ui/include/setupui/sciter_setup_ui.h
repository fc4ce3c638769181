// The page interface of the setup program: a hidden root window of class
// "DeskTopInstall" with the mode's first page, controller messages relayed to the
// pages, and the table of native functions through which page scripts act.
//
// Pages reach the native functions with `view.invoke(name, argsJsonText)` (see
// plovis/page_engine.h for the whole `view` object); each returns a Promise of the
// function's text. The names, exactly: "showwin", "GetSystemPath", "SendSignal",
// "SelectFolderPostion", "DecisionPath", "GetLicense", "OutputDebugStringAA",
// "DestroyWindow", "PostSetupLog", "ShellExecute", "OnDetail", "OnInstallFinish",
// "SetLanguage", "ExitProcess". Controller messages reach a page through
// `view.init_trigger(types, handler)` as handler(type, styledJsonBody).
//
// Threads: Notify only posts (it runs on the controller's worker); everything else
// runs on the main thread, which runs the display's message loop in Run.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "installer/setup_ui.h"
#include "plovis/plovis_frame.h"
#include "setupbase/setup_resources.h"
#include "sys/shell.h"
#include "sys/window.h"

// One controller message on its way to the root window's thread.
struct BussPost {
    std::string type;
    std::string body;  // the whole message, styled JSON
};
void FreeBussPost(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam);

class CSciterSetUpUi;

class SciterView : public Plovis::view {
public:
    using NativeFunction = std::function<std::string(const std::string& name, const std::string& args)>;
    // Chooses a folder for the root window; done gets the Windows path, an empty text
    // for a choice without a file-system path, or nothing when cancelled.
    using FolderChooser = std::function<void(sys::HWND owner, std::function<void(std::optional<std::wstring>)> done)>;

    SciterView(sys::HINSTANCE instance, CSciterSetUpUi* owner, std::shared_ptr<Plovis::PageEngine> engine);
    ~SciterView() override;

    sys::HWND CreateMaskWindow(const std::string& name, const std::string& type, const std::string& src,
                               sys::HWND parent) override;
    std::string invoke(const std::string& name, const std::string& args) override;
    std::shared_ptr<Json::Value> invoke_js(const std::string& name, const std::string& args) override;
    std::string invoke_cb(const std::string& name, const std::string& args,
                          std::function<void(const std::string&)> completion) override;
    void log(const std::string& type, const std::string& text) override;
    bool invoke_async(const std::string& name, const std::string& args,
                      std::function<void(const std::string&)> done) override;
    void on_page_failed(Plovis::frame& f, const std::string& why) override;

    std::shared_ptr<Plovis::frame> OpenPage(const std::string& frameName, const std::wstring& url, sys::HWND hwnd);
    void OnUiMessage(BussPost* record);

    sys::HWND m_hRootWnd = nullptr;
    void SetFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    // What "ExitProcess" calls (the process's immediate end by default).
    static void SetExitFunction(std::function<void(int)> exitFunction);

    // The answer of "SelectFolderPostion" for a choice.
    static std::string FolderChoiceResult(const std::optional<std::wstring>& chosen);

private:
    void RegisterHandlers();

    CSciterSetUpUi* m_pOwner;
    std::map<std::string, NativeFunction> m_handlers;
    FolderChooser m_folderChooser;
};

class CSciterSetUpUi : public iSetupUI {
public:
    static constexpr int kInstallIconId = setup::kInstallIconResourceId;
    static constexpr int kOtherIconId = setup::kOtherIconResourceId;
    static constexpr int kAcceleratorId = setup::kAcceleratorTableResourceId;

    CSciterSetUpUi(sys::HINSTANCE instance, const std::wstring& mode, const std::wstring& uiFolder,
                   std::shared_ptr<Plovis::PageEngine> engine);
    ~CSciterSetUpUi() override;

    void Run() override;
    void Notify(BussMessagePtr message) override;
    void Show(const std::wstring& mode, const std::wstring& language) override;

    static sys::LRESULT WndProc(sys::HWND hwnd, sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam);
    static bool RegisterWindowClass(sys::HINSTANCE instance, const std::wstring& mode);

    sys::HWND RootWindow() const { return m_hWnd; }
    SciterView* View() const { return m_view.get(); }
    // The first page is lost (it cannot load, or its web process ended): Run ends false.
    void FailRun(const std::string& why);

private:
    sys::HINSTANCE m_hInstance;
    sys::HWND m_hWnd = nullptr;
    std::shared_ptr<Plovis::PageEngine> m_engine;
    std::unique_ptr<SciterView> m_view;
};

// The process-wide root window (the window that receives controller messages).
sys::HWND GetRootHwnd();
