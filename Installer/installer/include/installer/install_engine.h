// The front of the setup program: the entry, the settings from the command line, and
// CInstallEngine, which runs one install or one uninstall from start to end.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "installer/setup_manager.h"
#include "installer/setup_platform.h"
#include "installer/setup_settings.h"
#include "installer/setup_ui.h"

class CInstallEngine {
public:
    // Ends the process (DeleteSelf); tests replace it so the test runner goes on.
    using ExitFunction = std::function<void(int exitCode)>;
    // Called with each run's controller before the run starts (tests give it a stub engine).
    using ManagerHook = std::function<void(const std::shared_ptr<SetupManager>&)>;

    explicit CInstallEngine(SetupUIFactory uiFactory);

    // Fills SetupSettings and the engine's flags; false when the command line was cut
    // inside a quoted argument (nothing is filled then).
    bool ParseCmd(const std::wstring& commandLine);
    bool Install(const std::wstring& commandLine);
    bool Uninstall(const std::wstring& commandLine);
    void ShowMutexExistsPage();
    void ShowNoIniPage();
    void ReadSilentMode(const std::string& scriptText);
    bool LoadScriptResource(std::string& text);
    void StartPellard(const std::wstring& setupDir);

    bool IsSilent() const { return m_silent; }
    bool IsNosc() const { return m_nosc; }
    void SetExitFunction(ExitFunction exitProcess) { m_exit = std::move(exitProcess); }
    void SetManagerHook(ManagerHook hook) { m_managerHook = std::move(hook); }
    const ExitFunction& Exit() const { return m_exit; }
    // The folder the post-uninstall clean-up was allowed to remove (empty: none).
    const std::wstring& RemovedProductFolder() const { return m_removedProductFolder; }

private:
    enum class MutexResult { taken, heldByAnother, cannotBeMade };
    // heldByAnother and cannotBeMade say so on stderr, ending with nothingDone.
    MutexResult TakeMutex(const wchar_t* nothingDone);
    void TellNothingRemoved();
    void ReleaseMutex() { m_mutex.reset(); }
    std::shared_ptr<iSetupUI> Wire(const std::shared_ptr<SetupManager>& manager, const std::wstring& mode,
                                   const std::wstring& uiFolder);
    void ShowPage(const std::wstring& page);

    SetupUIFactory m_uiFactory;
    setup::platform::MutexHandle m_mutex;
    bool m_silent = false;
    bool m_nosc = false;
    ExitFunction m_exit;
    ManagerHook m_managerHook;
    std::wstring m_removedProductFolder;
};

inline constexpr const wchar_t* kSetupMutexName = L"Global\\AssistantInstall-{2BE9DD16-9A94-47ED-AB8A-FEC97925F5B8}";

bool UpPrivilege();
bool LoadScriptFile(const std::wstring& path, std::string& text, bool decipher);
std::wstring GetLanguageFromIni();
// Deletes the program's own file (no shell involved) and ends the process through
// the engine's exit function.
void DeleteSelf(const CInstallEngine::ExitFunction& exitProcess);

// The whole entry after the process start: returns the exit code (an uninstall that
// succeeded ends through DeleteSelf instead).
int SetupMain(const std::wstring& commandLine, CInstallEngine& engine);
