#include "shell/ShellMain.h"

#include <thread>

#include "hesper/GlobalOption.h"
#include "marrix/AutoStatistic.h"
#include "ovlin/CConfig.h"
#include "ovlin/LogHelper.h"
#include "ovlin/Singleton.h"
#include "shell/LoadMainModuleThread.h"
#include "shell/ShellOptions.h"
#include "shell/ShellStartup.h"
#include "shell/TaskCenterWindowUI.h"
#include "shell/tasklist/RunningTaskPanelUI.h"
#include "skarn/Render.h"
#include "skarn/UIEngine.h"
#include "sys/debug.h"
#include "sys/display.h"
#include "sys/run_problems.h"
#include "taskcenter/TaskCenterController.h"
#include "taskcenter/modules/DeviceModuleManager.h"

namespace {

constexpr const char* kProgram = "Corvalo.exe";

}  // namespace

int CorvaloWinMain(const std::wstring& commandLine) {
    sys::OutputDebugString(L"TeskAssistMini.exe=>启动迷你版主程序");
    // Without a prefix to hold its named objects the program cannot even tell whether it
    // runs already: said at once, as its single-instance lock cannot be made.
    if (const std::wstring line = sys::UnusablePrefixLine(); !line.empty()) {
        sys::OutputDebugString(L"TeskAssistMini.exe=>" + line);
        sys::TellUser(kProgram, line);
        return shell::kExitMutexFailed;
    }
    shell::InstallCrashDumpFilter();
    const int startSource = shell::GetStartSource(commandLine);
    sys::HANDLE mutex = nullptr;
    std::wstring why;
    switch (shell::CheckSingleInstance(commandLine, startSource, &mutex, 1000, shell::HandOverTimes::FromSettings(),
                                       &why)) {
        case shell::InstanceResult::First:
            break;
        case shell::InstanceResult::HandedOver:
            return 0;
        case shell::InstanceResult::WindowNotFound:
        case shell::InstanceResult::NotTaken:
            sys::OutputDebugString(L"TeskAssistMini.exe=>" + why);
            sys::TellUser(kProgram, why);
            return shell::kExitHandOverFailed;
        case shell::InstanceResult::MutexFailed:
            sys::TellUser(kProgram, why);
            return shell::kExitMutexFailed;
    }
    // What the window is made of is prepared on a thread of its own while GTK starts on
    // this one: the resource packs, then the fonts of their font table (reading the font
    // configuration alone takes tens of milliseconds, and the window's first layout
    // measures text and its first paint draws it).
    std::thread prepare([] {
        shell::LoadUIResourcePacks();
        skarn::PrepareFonts();
    });
    shell::EnableModuleLogs();
    shell::LaunchUpdateCheck();
    CConfig::GetInstance()->MakeDownLoadPath();
    GetUIEngine()->InitEngine();
    // On this thread, which makes and shows the window: the display thread it would have
    // become at the window's first placing. Without a display this does nothing.
    sys::StartDisplay();
    prepare.join();
    GlobalOption::GetInstance()->Set(shell::kOptionCommandLine, commandLine);
    // The task table ("SimpleTable") and the running-task panel of the window's "MC".
    shell::InstallTaskPanel();

    // The window lives until the process ends. It exists, hidden, before any thread that
    // posts to it starts (the task centre's initialisation, the start-up worker).
    auto* window = new TaskCenterWindowUI();
    window->CreateHidden();
    TaskCenterController::GetInstance()->SetWindow(window);
    window->StartStartupWorker();

    GetUIEngine()->MessageLoop();
    GetUIEngine()->UnInitEngine();

    // Reached only when the loop ends some other way than closing the window.
    shell::EndInOrder(mutex);
    return 0;
}

namespace shell {

void EndInOrder(sys::HANDLE mutex) {
    if (mutex != nullptr) {
        sys::ReleaseMutex(mutex);
        sys::CloseHandle(mutex);
    }
    // The start-up worker makes the device-module manager: it ends before the modules
    // do, so none is made again behind this end.
    LoadMainModuleThread::StopAndWait();
    // The device modules end first: each one leaves the controller as it ends, so the
    // controller must still be there.
    DeviceModuleManager::DeleteInstance();
    TaskCenterController::DeleteInstance();
    AutoStatistic::GetInstance()->Stop();
    Singleton::Destory();
}

}  // namespace shell
