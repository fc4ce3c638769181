// The install side of the action engine: one virtual operation per install action,
// registered under the action's name. The two Windows variants differ only in the
// Quick Launch and Start-menu shortcuts (pinning exists from Windows 7 on).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "installer/action_engine.h"
#include "installer/install_journal.h"

class Installer : public iInstaller {
public:
    using Action = std::shared_ptr<ScriptAction>;

    explicit Installer(std::shared_ptr<SetupManager> controller);
    ~Installer() override;

    virtual bool MkDir(const Action& action, std::wstring& out);
    virtual bool CopyFiles(const Action& action, std::wstring& out);
    virtual bool WriteReg(const Action& action, std::wstring& out);
    virtual bool CreateMyDesktop(const Action& action, std::wstring& out);
    virtual bool CreateQuickstart(const Action& action, std::wstring& out) = 0;
    virtual bool CreateMenuSC(const Action& action, std::wstring& out) = 0;
    virtual bool WriteChannel(const Action& action, std::wstring& out);
    virtual bool KillProcess(const Action& action, std::wstring& out);
    virtual bool AesEncode(const Action& action, std::wstring& out);
    virtual bool InstService(const Action& action, std::wstring& out);
    virtual bool UninstService(const Action& action, std::wstring& out);
    virtual bool WriteRegSilent(const Action& action, std::wstring& out);
    virtual bool SilentMini(const Action& action, std::wstring& out);
    virtual bool WriteConfig(const Action& action, std::wstring& out);
    virtual bool AddFirewallApp(const Action& action, std::wstring& out);
    virtual bool CreateLog(const Action& action, std::wstring& out);
    virtual bool WriteInstallTime(const Action& action, std::wstring& out);
    virtual bool SetFileAssociation(const Action& action, std::wstring& out);
    virtual bool DeleteUserDesktop(const Action& action, std::wstring& out);

    const std::string& InstallTimeText() const { return m_installTime; }

protected:
    // A failed install puts back the files its file actions wrote.
    void ListEnded(bool succeeded) override;
    // Before a file action writes a file (see InstallJournal::BeforeWrite).
    bool BeforeWrite(const std::wstring& file);
    // A copy of src onto target, after BeforeWrite: inPlace writes it over the file as it
    // stands. False (the last error set) when it was not written.
    bool CopyOnto(const std::wstring& src, const std::wstring& target, const std::function<bool()>& inPlace);
    // The current component's folder, registry key and version as wide text.
    std::wstring ProgramDir() const;
    // Makes a shortcut from the action's "params" and "icon" (only text values count).
    bool MakeLink(const ScriptAction& action, const std::wstring& target, const std::wstring& folder,
                  const std::wstring& linkName, bool expandIcon);
    void CopyFolderEntries(const std::wstring& folder, const std::wstring& dst, const ScriptAction& action);
    // Runs a service program with its switch ("instservice" / "uninstservice").
    void RunService(const ScriptAction& action, const wchar_t* defaultSwitch, const wchar_t* traceText);

    std::shared_ptr<_InstallParameter> m_installParameter;
    std::string m_installTime;
    InstallJournal m_journal;
};

class InstallerForWin7 : public Installer {
public:
    using Installer::Installer;
    bool CreateQuickstart(const Action& action, std::wstring& out) override;
    bool CreateMenuSC(const Action& action, std::wstring& out) override;
};

class InstallerForXP : public Installer {
public:
    using Installer::Installer;
    bool CreateQuickstart(const Action& action, std::wstring& out) override;
    bool CreateMenuSC(const Action& action, std::wstring& out) override;
};
