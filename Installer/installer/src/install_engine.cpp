#include "installer/install_engine.h"

#include <algorithm>

#include "installer/action_engine.h"
#include "installer/install_journal.h"
#include "installer/install_tools.h"
#include "installer/script_cipher.h"
#include "setupbase/code_change.h"
#include "setupbase/file_system.h"
#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "setupbase/setup_resources.h"
#include "sys/cmdline.h"
#include "sys/file.h"
#include "sys/run_problems.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";

std::string DropBom(std::string bytes) {
    if (bytes.compare(0, kBom.size(), kBom) == 0) bytes.erase(0, kBom.size());
    return bytes;
}

bool ParsesAsJson(const std::string& text) {
    Json::Value root;
    return setup::ParseJson(text, root);
}

// A mistyped switch changes what the run does (without "install" it is an uninstall):
// each one the program does not take is named on stderr. The run itself goes on as the
// command line says.
void WarnOfUnknownSwitches(const CCmdLine& cmd) {
    static const wchar_t* const kKnown[] = {L"install",    L"from",       L"silent",   L"verysilent",
                                            L"nosc",       L"nostart",    L"language", L"channelid",
                                            L"skipselect", L"unloadtype", L"dir"};
    for (const std::wstring& name : cmd.Names()) {
        bool known = false;
        for (const wchar_t* k : kKnown) known = known || name == k;
        if (!known) setup::TellUser(L"warning: unknown switch -" + name + L" is ignored");
    }
    const std::wstring language = cmd.GetValue(L"language");
    if (!language.empty() && !setup::IsLanguageName(language))
        setup::TellUser(L"warning: unknown language " + language + L" in -language");
}

// Whether the value of a switch held bytes that were not UTF-8 when the process was
// started with this command line. The U+FFFD units that stand for such bytes are
// marked with a unit no conversion makes (a lone surrogate) and the line read again:
// neither blanks nor quotes move, so every value keeps its units.
bool ValueHadBytesNotUtf8(const std::wstring& commandLine, const std::wstring& name) {
    if (commandLine != sys::GetCommandLine()) return false;
    const std::vector<std::size_t> units = sys::CommandLineUnitsNotUtf8();
    if (units.empty()) return false;
    constexpr wchar_t kMark = 0xDFFF;
    std::wstring marked = commandLine;
    for (std::size_t unit : units)
        if (unit < marked.size()) marked[unit] = kMark;
    CCmdLine cmd;
    cmd.Parse(marked);
    return cmd.GetValue(name).find(kMark) != std::wstring::npos;
}

}  // namespace

bool UpPrivilege() {
    using setup::platform::PrivilegeStep;
    // Each step that fails names its own call; a failed adjustment is the result alone,
    // and the entry writes its own line for it.
    switch (setup::platform::EnableDebugPrivilege()) {
        case PrivilegeStep::none:
            return true;
        case PrivilegeStep::openToken:
            SETUP_ASSERT_FAILED("Larkmint",
                                "OpenProcessToken(GetCurrentProcess(),TOKEN_ADJUST_PRIVILEGES|TOKEN_QUERY,&hToken)");
            return false;
        case PrivilegeStep::lookup:
            SETUP_ASSERT_FAILED("Larkmint", "LookupPrivilegeValue(NULL,SE_DEBUG_NAME,&tkp.Privileges[0].Luid)");
            return false;
        case PrivilegeStep::adjust:
            return false;
    }
    return false;
}

bool LoadScriptFile(const std::wstring& path, std::string& text, bool decipher) {
    text = DropBom(setup::ReadFileToString(path, true));
    if (decipher) text = setup::DecryptWithKey(text);
    return ParsesAsJson(text);
}

std::wstring GetLanguageFromIni() {
    const std::wstring file = L"D:\\languageConfigure.ini";
    if (!sys::PathExists(file)) return {};
    return setup::ReadIniString(file, L"BaseSetting", L"lan");
}

void DeleteSelf(const CInstallEngine::ExitFunction& exitProcess) {
    setup::DeleteOwnFile();
    if (exitProcess) exitProcess(0);
}

CInstallEngine::CInstallEngine(SetupUIFactory uiFactory)
    : m_uiFactory(std::move(uiFactory)), m_exit([](int code) { setup::platform::ExitProcess(code); }) {}

bool CInstallEngine::ParseCmd(const std::wstring& commandLine) {
    CCmdLine cmd;
    if (!cmd.Parse(commandLine)) return false;
    WarnOfUnknownSwitches(cmd);
    SetupSettings& s = SetupSettings::Get();
    s.commandLine = commandLine;
    if (cmd.HasKey(L"from")) s.from = cmd.GetValue(L"from");
    if (s.from == L"v5update") s.updaterProcessId = setup::platform::ParentProcessId();
    if (cmd.HasKey(L"silent")) m_silent = true;
    if (cmd.HasKey(L"verysilent")) {
        m_silent = true;
        if (s.from != L"v3update" && s.from != L"v3onlineinstaller") s.nostart = true;
    }
    if (cmd.HasKey(L"nosc")) s.nosc = m_nosc = true;
    if (cmd.HasKey(L"nostart")) s.nostart = true;
    s.language = cmd.GetValue(L"language");
    if (s.language.empty()) s.language = GetLanguageFromIni();
    if (s.language.empty()) s.language = setup::GetSystemLanguageName();
    if (s.language.empty()) s.language = L"en_US";
    if (!cmd.GetValue(L"channelid").empty()) s.channelId = cmd.GetValue(L"channelid");
    if (cmd.HasKey(L"skipselect")) s.skipselect = true;
    s.m_wstrUnloadType = cmd.GetValue(L"unloadtype");
    if (s.m_wstrUnloadType.empty()) {
        std::wstring folder = setup::TrimRight(setup::GetModuleDir(), std::wstring(L"\\/"));
        auto cut = folder.find_last_of(L"\\/");
        s.m_wstrUnloadType = cut == std::wstring::npos ? folder : folder.substr(cut + 1);
    }
    setup::Trace(L"Dorrin.exe=>CInstallEngine::ParseCmd m_wstrUnloadType=" + s.m_wstrUnloadType);
    if (cmd.HasKey(L"dir")) {
        // One form of the folder whatever the quoting left in it: a quoted argument that
        // ends in a backslash is written with that backslash doubled, and the product's key
        // must not record a doubled separator.
        s.dirTyped = cmd.GetValue(L"dir");
        s.dirNotUtf8 = ValueHadBytesNotUtf8(commandLine, L"dir");
        std::wstring dir = setup::SingleSeparators(s.dirTyped);
        if (s.from == L"v3update") {
            std::wstring trimmed = setup::TrimRight(dir, std::wstring(L"\\/"));
            auto cut = trimmed.find_last_of(L"\\/");
            dir = cut == std::wstring::npos ? trimmed : trimmed.substr(0, cut + 1);
        }
        if (!dir.empty()) {
            std::wstring trimmed = dir.back() == L'\\' ? dir.substr(0, dir.size() - 1) : dir;
            auto cut = trimmed.rfind(L'\\');
            std::wstring last = cut == std::wstring::npos ? trimmed : trimmed.substr(cut + 1);
            if (!setup::EqualsNoCase(last, L"Quenzel")) dir += dir.back() == L'\\' ? L"Quenzel" : L"\\Quenzel";
        }
        s.dir = dir;
        setup::Trace(L"Dorrin.exe=>install dir=" + s.dir);
    }
    return true;
}

CInstallEngine::MutexResult CInstallEngine::TakeMutex(const wchar_t* nothingDone) {
    bool existed = false;
    m_mutex = setup::platform::CreateNamedMutex(kSetupMutexName, existed);
    if (!m_mutex) {
        // Whether another setup runs cannot be told: going on could run two at once.
        const std::string why = setup::SystemMessage(sys::GetLastError());
        setup::Trace("Dorrin.exe=>CInstallEngine::TakeMutex the setup mutex cannot be made: " + why);
        setup::TellUser(L"the lock that keeps two setups from running at once cannot be made (" +
                        CCodeChange::UTF8toUTF16(why) + L"); " + nothingDone);
        return MutexResult::cannotBeMade;
    }
    if (existed) {
        m_mutex.reset();
        // Said also where the page for a running setup shows: a silent run has no other way.
        setup::Trace("Dorrin.exe=>CInstallEngine::TakeMutex another setup holds the setup mutex");
        setup::TellUser(L"another setup is running (it holds the lock that keeps two setups from running at once); " +
                        std::wstring(nothingDone));
        return MutexResult::heldByAnother;
    }
    return MutexResult::taken;
}

void CInstallEngine::ReadSilentMode(const std::string& scriptText) {
    Json::Value root;
    setup::ParseJson(scriptText, root);
    const Json::Value& mode = setup::Member(root, "mode");
    if (mode.isString() && (mode.asString() == "silent" || mode.asString() == "srf_silent")) m_silent = true;
}

bool CInstallEngine::LoadScriptResource(std::string& text) {
    text = DropBom(InstallTools::LoadResourceBytes(setup::kBuiltinUninstallScriptId, setup::kScriptResourceType));
    return ParsesAsJson(text);
}

void CInstallEngine::ShowPage(const std::wstring& page) {
    std::shared_ptr<iSetupUI> ui =
        m_uiFactory ? m_uiFactory(false, setup::GetModuleDir() + L"setupui", L"install") : nullptr;
    if (!ui) return;
    ui->Show(page, SetupSettings::Get().language);
    ui->Run();
}

void CInstallEngine::ShowMutexExistsPage() { ShowPage(L"existmutex"); }
void CInstallEngine::ShowNoIniPage() { ShowPage(L"noini"); }

std::shared_ptr<iSetupUI> CInstallEngine::Wire(const std::shared_ptr<SetupManager>& manager, const std::wstring& mode,
                                               const std::wstring& uiFolder) {
    if (m_managerHook) m_managerHook(manager);
    std::shared_ptr<iSetupUI> ui = m_uiFactory ? m_uiFactory(m_silent, uiFolder, mode) : nullptr;
    if (!ui) return nullptr;
    ui->Connect(manager->OutgoingSignal());
    manager->ConnectCommandSlot(ui->Signal());
    ui->Show(mode, L"");
    return ui;
}

bool CInstallEngine::Install(const std::wstring& commandLine) {
    ParseCmd(commandLine);
    const std::wstring setupDir = setup::GetModuleDir();
    switch (TakeMutex(L"nothing was installed")) {
        case MutexResult::taken:
            break;
        case MutexResult::heldByAnother:
            if (!m_silent) ShowMutexExistsPage();
            SETUP_ASSERT_FAILED("InstallEngine", "CheckMutex()");
            return false;
        case MutexResult::cannotBeMade:
            SETUP_ASSERT_FAILED("InstallEngine", "CheckMutex()");
            return false;
    }
    // What an install killed halfway had written is put back before this one begins;
    // what could not be is handed to this install's journal.
    InstallJournal::EndedRuns ended = InstallJournal::PutBackLeftovers();
    for (const std::wstring& line : ended.lines) setup::TellUser(line);
    std::string script;
    if (!LoadScriptFile(setupDir + L"setup.ini", script, false)) {
        if (!m_silent) {
            ShowNoIniPage();
            ReleaseMutex();
            return false;
        }
        // The run goes on and ends in install_error; nothing else would tell the person.
        const std::wstring ini = setupDir + L"setup.ini";
        setup::TellUser(L"the install script " + ini + (sys::PathExists(ini) ? L" is no JSON" : L" is missing") +
                        L"; nothing was installed");
    }
    ReadSilentMode(script);
    auto manager = std::make_shared<SetupManager>();
    manager->SetScript(script);
    manager->SetCurrentPath(CCodeChange::UTF16toUTF8(setupDir));
    manager->SetNotPutBack(std::move(ended.notBack));
    std::shared_ptr<iSetupUI> ui = Wire(manager, L"install", setupDir + L"setupui");
    if (!ui) {
        ReleaseMutex();
        return false;
    }
    Json::Value start(Json::objectValue);
    start["type"] = "startinstall";
    start["silent"] = m_silent;
    start["nosc"] = m_nosc;
    ui->SendSignal(MakeBussMessage(std::move(start)));
    ui->Run();
    bool result = ui->m_result;
    ReleaseMutex();
    if (result) StartPellard(setupDir);
    return result;
}

bool CInstallEngine::Uninstall(const std::wstring& commandLine) {
    ParseCmd(commandLine);
    const std::wstring setupDir = setup::GetModuleDir();
    if (!m_silent) {
        switch (TakeMutex(L"nothing was removed")) {
            case MutexResult::taken:
                break;
            case MutexResult::heldByAnother:
                ShowMutexExistsPage();
                return false;
            case MutexResult::cannotBeMade:
                return false;
        }
    }
    // Leftovers of a killed install go; a silent uninstall holds no setup lock, and an
    // install may be making its folder of copies this moment: only marked ones go then.
    InstallJournal::RemoveLeftovers(!m_silent);
    std::string script;
    if (!LoadScriptFile(setupDir + L"uninst.ini", script, true)) LoadScriptResource(script);
    auto manager = std::make_shared<SetupManager>();
    manager->SetScript(script);
    std::shared_ptr<iSetupUI> ui = Wire(manager, L"uninstall", setupDir + L"uninstui");
    if (!ui) {
        ReleaseMutex();
        return false;
    }
    Json::Value start(Json::objectValue);
    start["type"] = "startuninstall";
    start["silent"] = m_silent;
    start["un_type"] = "";
    start["nosc"] = m_nosc;
    ui->SendSignal(MakeBussMessage(std::move(start)));
    ui->Run();
    bool result = ui->m_result;
    if (result) {
        setup::Trace(std::string("Dorrin.exe=>Successfully uninstalled, putting the finishing touches to the"));
        // Only the uninstalled product's own folder goes, and only when this program runs
        // from it: a setup program started anywhere else removes nothing there.
        std::wstring product = manager->ProductFolderToRemove();
        m_removedProductFolder.clear();
        if (!product.empty() && setup::EqualsNoCase(setup::NormalizeFolder(product), setup::NormalizeFolder(setupDir)))
            m_removedProductFolder = setup::NormalizeFolder(product);
        else
            setup::Trace(L"Dorrin.exe=>The setup folder is not the product folder, it stays:" + setupDir);
        const std::vector<SetupListPtr>& ran = manager->RunList();
        if (std::none_of(ran.begin(), ran.end(), [](const SetupListPtr& c) { return c->name != "Service"; }))
            TellNothingRemoved();
        InstallTools::PostUninstallCleanup(m_removedProductFolder);
    }
    ReleaseMutex();
    return result;
}

void CInstallEngine::TellNothingRemoved() {
    // The unload type chose no component of the product (without -unloadtype it is the
    // name of the folder setup.exe runs from, such as an install image's).
    const SetupSettings& s = SetupSettings::Get();
    CCmdLine cmd;
    cmd.Parse(s.commandLine);
    const std::wstring source = cmd.GetValue(L"unloadtype").empty() ? L"the name of its folder" : L"-unloadtype";
    setup::Trace(L"Dorrin.exe=>CInstallEngine::Uninstall no component of the product matches " + s.m_wstrUnloadType);
    setup::TellUser(L"nothing was removed: the unload type \"" + s.m_wstrUnloadType + L"\" (from " + source +
                    L") names no component of Corvalo; Corvalo's own uninstaller, or -unloadtype=All, removes it; "
                    L"setup.exe stays where it is");
}

void CInstallEngine::StartPellard(const std::wstring& setupDir) {
    // A folder made for this run instead of a fixed name in the shared temporary folder.
    std::wstring folder = sys::CreateTempDirectory(L"Pellard");
    if (folder.empty()) return;
    if (folder.back() != L'\\') folder += L'\\';
    std::wstring copy = folder + L"Pellard.exe";
    if (!sys::CopyFile(setupDir + L"Pellard.exe", copy, false)) {
        sys::RemoveDirectory(folder);
        return;
    }
    setup::platform::ShellOpen(copy, m_silent ? L" /silent" : L"", L"", true);
}

int SetupMain(const std::wstring& commandLine, CInstallEngine& engine) {
    // Nothing can be installed or removed without a prefix to write in: said at once
    // instead of a run that fails somewhere inside.
    if (const std::wstring line = sys::UnusablePrefixLine(); !line.empty()) {
        setup::Trace(L"Dorrin.exe=>" + line);
        setup::TellUser(line);
        return 0;
    }
    if (!UpPrivilege()) {
        SETUP_ASSERT_FAILED("Larkmint", "UpPrivilege()");
        return 0;
    }
    CCmdLine cmd;
    cmd.Parse(commandLine);
    setup::Trace(L"Dorrin.exe=>The command line parameter:" + commandLine);
    if (cmd.HasKey(L"install")) {
        if (engine.Install(commandLine)) {
            setup::Trace(std::string("Dorrin.exe=>main bResult is true"));
            return 1;
        }
        setup::Trace(std::string("Dorrin.exe=>mian bResult is false"));
        return 0;
    }
    if (engine.Uninstall(commandLine)) {
        // Only the uninstaller of the folder it removed goes with it; a setup.exe started
        // anywhere else (an install image's) stays for the next install.
        if (!engine.RemovedProductFolder().empty()) DeleteSelf(engine.Exit());
        return 0;
    }
    setup::Trace(std::string("Dorrin.exe=>mian bResult is false"));
    return 0;
}
