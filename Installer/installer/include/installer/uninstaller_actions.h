// The uninstall side of the action engine: one virtual operation per uninstall
// action, registered under the action's name. The two Windows variants differ only
// in the Quick Launch and Start-menu shortcuts (Windows 7 unpins before deleting).
#pragma once
#include <memory>
#include <string>

#include "installer/action_engine.h"

class Uninstaller : public iInstaller {
public:
    using Action = std::shared_ptr<ScriptAction>;

    explicit Uninstaller(std::shared_ptr<SetupManager> controller);
    ~Uninstaller() override;

    virtual bool DelDir(const Action& action, std::wstring& out);
    virtual bool DelFile(const Action& action, std::wstring& out);
    virtual bool DelRegKeyEx(const Action& action, std::wstring& out);
    virtual bool DelRegKey(const Action& action, std::wstring& out);
    virtual bool DelRegValue(const Action& action, std::wstring& out);
    virtual bool DeleteMyDesktop(const Action& action, std::wstring& out);
    virtual bool DeleteQuickstart(const Action& action, std::wstring& out) = 0;
    virtual bool DeleteMenuSC(const Action& action, std::wstring& out) = 0;
    virtual bool KillProcess(const Action& action, std::wstring& out);
    virtual bool DelUser(const Action& action, std::wstring& out);
    virtual bool UninstService(const Action& action, std::wstring& out);
    virtual bool Unpin(const Action& action, std::wstring& out);
    virtual bool WriteReg(const Action& action, std::wstring& out);
    virtual bool RemoveFirewallApp(const Action& action, std::wstring& out);
    virtual bool RewriteChannelId(const Action& action, std::wstring& out);
    virtual bool RemoveFileAssoc(const Action& action, std::wstring& out);

protected:
    std::wstring ProgramDir() const;
    // The "KEY" of a delete action with "$REGKEY$" expanded; empty (with a trace) when
    // it would name nothing or a bare root, so that nothing is deleted.
    std::wstring DeletableKey(const ScriptAction& action, const char* actionName) const;
    // The Quick Launch link of "name"; empty when the folder cannot be had.
    std::wstring QuickLaunchLink(const ScriptAction& action) const;
    // The two passes over the all-users and the user's programs folder; unpin first
    // when asked.
    void DeleteMenuPasses(const ScriptAction& action, bool unpin, const char* traceTag, bool stopOnFolderError);

    std::shared_ptr<_UninstallParameter> m_uninstallParameter;
};

class UninstallerForWin7 : public Uninstaller {
public:
    using Uninstaller::Uninstaller;
    bool DeleteQuickstart(const Action& action, std::wstring& out) override;
    bool DeleteMenuSC(const Action& action, std::wstring& out) override;
};

class UninstallerForXP : public Uninstaller {
public:
    using Uninstaller::Uninstaller;
    bool DeleteQuickstart(const Action& action, std::wstring& out) override;
    bool DeleteMenuSC(const Action& action, std::wstring& out) override;
};
