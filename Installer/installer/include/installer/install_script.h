// The parsed install or uninstall script of one run: its components, the folders and
// answers the run gathers for them, and the checks made on them before the action
// lists run (versions, uninstall selection, running components, install folders).
// The controller owns one and asks the user interface; this part never asks anyone.
#pragma once
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/install_tools.h"

using ScriptAction = Json::Value;

struct _InstallParameter {
    bool desktop = true;
    bool quick = true;
    std::string currentPath;    // the setup program's folder ($CURRENTPATH$)
    std::string serviceFolder;  // install folder of the service component
    std::string installPath;    // the chosen install folder
};

struct _UninstallParameter {
    bool deleteall = false;
    bool deleteservice = false;
    Json::Value reason;
    std::string serviceFolder;
    std::string productFolder;
};

// One component of a script.
struct _SetupList {
    bool enabled = true;
    bool noShortcut = false;
    std::int32_t order = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string installDir;
    std::string regkey;
    std::string mutex;
    std::vector<std::shared_ptr<ScriptAction>> actions;
    std::vector<std::shared_ptr<Json::Value>> runlist;
};
using SetupListPtr = std::shared_ptr<_SetupList>;

class InstallScript {
public:
    InstallScript();

    // Parses the script text into the component lists; false when it is no JSON.
    bool Load(const std::string& text, bool install);
    // Compares the installed versions, takes the installed folders, picks the run list
    // and says when the dir switch's folder was refused (silent: how the run says it).
    void CheckVersion(bool silent);
    // The uninstall's run list: the product, and the service unless another product uses it.
    void UninstallCheckOpen();
    // True when an uninstall finds the product: its key names an install folder, or its
    // main program lies in the folder the uninstall would remove when the key is gone
    // (the folder beside the setup program's own).
    static bool FindsInstalledProduct();

    // The components of the run list that run now (ids), and the service to stop.
    struct Running {
        std::vector<std::string> ids;
        std::string serviceId;
    };
    Running FindRunningComponents(bool install) const;
    // Asks the device service's proxy window to end them and itself.
    static void QuitRunningComponents(const Running& running);

    // The chosen install folder checked with everything the product makes there;
    // key and why say what refused it.
    bool CheckProductFolder(std::wstring& key, std::string& why) const;
    // False (traced, and said on stderr) when a run-list folder is one the file actions
    // would refuse.
    bool RunFoldersUsable() const;
    // An install answer of the folder page: the folder and the shortcut choices.
    void ApplyInstallAnswer(const Json::Value& answer);
    // An uninstall answer: what to remove and why.
    void ApplyUninstallAnswer(const Json::Value& answer);

    // Writes the channel id into the product key when the key has none.
    static void CheckChannelID();
    void RememberProductFolder();
    const std::wstring& ProductFolderToRemove() const { return m_productFolderToRemove; }

    // How many files and folders the install actions of these components make inside a
    // folder that are not there yet: the folders of "mkdir" with their missing parents,
    // the targets of "copyfile" (each file of a folder copy) and "aesencode", the file of
    // "createlog". The folder check is given it.
    static std::uint64_t EntriesMadeInside(const std::vector<SetupListPtr>& components, const std::wstring& folder,
                                           const std::wstring& currentPath);
    // The places inside a folder where the install actions of these components make a
    // folder ("mkdir") or write a file ("copyfile", each file of a folder copy;
    // "aesencode"; "createlog" when it will write), each with no trailing separator.
    static std::vector<InstallTools::WriteTarget> WritesInside(const std::vector<SetupListPtr>& components,
                                                               const std::wstring& folder,
                                                               const std::wstring& currentPath);

    const std::string& Mode() const { return m_mode; }
    const std::vector<SetupListPtr>& RunList() const { return m_runList; }
    const std::vector<SetupListPtr>& AllComponents() const { return m_allComponents; }
    const std::shared_ptr<_InstallParameter>& InstallOptions() const { return m_installOptions; }
    const std::shared_ptr<_UninstallParameter>& UninstallOptions() const { return m_uninstallOptions; }

private:
    void ParseComponents(const Json::Value& root, bool install);
    // The folder check of a folder with what these components make and write inside it.
    InstallTools::InstallDirCheck FolderCheckOf(const std::vector<SetupListPtr>& components,
                                                const std::wstring& folder) const;

    std::string m_mode;
    std::shared_ptr<_InstallParameter> m_installOptions;
    std::shared_ptr<_UninstallParameter> m_uninstallOptions;
    std::vector<SetupListPtr> m_runList;
    std::vector<SetupListPtr> m_allComponents;
    std::wstring m_productFolderToRemove;
    // The dir switch's folder when the check refused it: the folder as typed, the check's
    // key and why.
    struct DirRefusal {
        std::wstring folder;
        std::wstring key;
        std::string why;
    };
    std::optional<DirRefusal> m_dirRefusal;
};

// -1, 0 or 1; a version that has not exactly four dotted parts is the smaller.
int CompareVersion(const std::string& a, const std::string& b);

// The text that stands for "no channel": a fixed marker.
std::wstring NoChannelMarker();
