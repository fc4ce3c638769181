// Shell and system helpers.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/WideFormat.h"
#include "sys/registry.h"
#include "sys/window.h"

class BaseOperation {
public:
    // printf-style wide formatting (%s takes a wide text), without a length limit.
    template <typename... Args>
    static std::wstring Format(const std::wstring& format, const Args&... args) {
        return FormatWideArgs(format, args...);
    }

    // Shows the folder that holds the file or folder at path to the user: 1 when it
    // was handed to the desktop, 0 otherwise (path missing included).
    static int FindTarget(const std::wstring& path);
    // Shows the folder to the user; false when it is missing or could not be shown.
    static bool OpenFolder(const std::wstring& folder);

    // Whether the program runs as a 32-bit program on 64-bit Windows.
    static bool IsWow64();
    // The text value of root\keyPath\valueName; empty when missing.
    static std::wstring GetRegisterPath(sys::HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
    // Ends every process (other than this one) whose image file name is fileName,
    // without regard to case; returns how many were ended.
    static int FindAndKillProcessByName(const std::wstring& fileName);

    // What shows a folder to the user. The default starts the desktop's opener with the
    // folder as its one argument (never through a shell) when there is a desktop, and
    // gives false without one. Tests put a recorder here.
    using FolderOpener = std::function<bool(const std::wstring& windowsFolder)>;
    static void SetFolderOpener(FolderOpener opener);
    // Every folder handed to the opener, in order.
    static std::vector<std::wstring> OpenedFolders();
    static void ClearOpenedFolders();

    // The open dialog for several files: the chosen paths (Windows paths), empty when
    // cancelled. flags are the dialog's OFN_ flags (OFN_ALLOWMULTISELECT 0x200 lets the
    // user pick several). MultiFileDialog answers only from the chooser hook (tests);
    // MultiFileDialogAsync shows the real dialog on a display: a file chooser owned by
    // the owner window, opening on startFolder when given, that returns at once and
    // hands the choice to `done` on the owner's thread when the user closes it. With the
    // hook set (tests), or without a display, `done` gets the hook's answer (or nothing)
    // before MultiFileDialogAsync returns.
    struct FileDialogRequest {
        sys::HWND owner = nullptr;
        std::wstring filter;
        std::wstring startFolder;
        sys::DWORD flags = 0;
    };
    using FileChooser = std::function<std::vector<std::wstring>(const FileDialogRequest& request)>;
    static std::vector<std::wstring> MultiFileDialog(sys::HWND owner, const std::wstring& filter,
                                                     const std::wstring& startFolder, sys::DWORD flags);
    using FileDialogDone = std::function<void(std::vector<std::wstring> paths)>;
    static void MultiFileDialogAsync(sys::HWND owner, const std::wstring& filter, const std::wstring& startFolder,
                                     sys::DWORD flags, FileDialogDone done);
    // The language the dialog speaks, that of the window library's texts ("zh_CN" or
    // "en_US"): the program gives it to sys::DecideToolkitSurroundings at its start.
    static std::string FileDialogLanguage();
    static void SetFileChooser(FileChooser chooser);
    // Every dialog opened, in order.
    static std::vector<FileDialogRequest> FileDialogs();
    static void ClearFileDialogs();
};
