/*
 * Shows folders and file dialogs on a Linux desktop, and hands the registry and WOW64 questions to
 * the sys layer. One mutex guards the test hooks (folder opener, file chooser) and the logs of
 * opened folders and dialog requests. Each entry point records its request and copies the hook
 * under that lock, then calls the hook outside it. A folder is shown by spawning xdg-open, and a
 * dialog by a GTK file chooser. MultiFileDialogAsync disables the owner while the chooser is up;
 * OnDialogResponse enables it again, destroys the chooser and passes the chosen paths to the
 * caller.
 */
#include "marrix/BaseOperation.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

#include "sys/display.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/path.h"
#include "sys/window.h"

namespace {

std::mutex g_lock;
BaseOperation::FolderOpener g_opener;                                   // guarded by g_lock
// Both logs are allocated once and never freed, so they are not destroyed at exit while another
// thread may still record into them.
std::vector<std::wstring>* g_opened = new std::vector<std::wstring>();  // guarded by g_lock
BaseOperation::FileChooser g_chooser;                                   // guarded by g_lock
auto* g_dialogs = new std::vector<BaseOperation::FileDialogRequest>();  // guarded by g_lock

// A variable that is set but empty counts as no display: DISPLAY="" with no WAYLAND_DISPLAY gives
// false.
bool HasDesktop() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Starts the desktop's opener on the folder: an argv of two, no shell in between.
bool OpenOnDesktop(const std::wstring& windowsFolder) {
    if (!HasDesktop()) {
        return false;
    }
    // A Windows path with no host counterpart spawns nothing and gives false.
    const auto host = sys::ToHostPath(windowsFolder);
    if (!host) {
        return false;
    }
    std::string program = "xdg-open";
    std::string folder = host->string();
    char* argv[] = {program.data(), folder.data(), nullptr};
    // The child gets the environment from sys::EnvironmentForPrograms, not this process's own.
    std::vector<std::string> env = sys::EnvironmentForPrograms();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for xdg-open, and a nonzero result, such as the program not being
    // found, gives false. True only means the opener started.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, envp.data()) != 0) {
        return false;
    }
    // The child is reaped on a detached thread so it does not linger as a zombie, and the caller
    // does not wait for it.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

bool ShowFolder(const std::wstring& folder) {
    BaseOperation::FolderOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // The folder is logged before the opener runs, so a failed attempt is still logged.
        g_opened->push_back(folder);
        opener = g_opener;
    }
    return opener ? opener(folder) : OpenOnDesktop(folder);
}

}  // namespace

int BaseOperation::FindTarget(const std::wstring& path) {
    if (path.empty() || !sys::PathExists(path)) {
        return 0;
    }
    // A file shows its parent folder (C:\a\b.txt gives C:\a), while a folder shows itself.
    const std::wstring folder = sys::IsDirectory(path) ? path : sys::PathParent(path);
    return ShowFolder(folder) ? 1 : 0;
}

bool BaseOperation::OpenFolder(const std::wstring& folder) {
    if (folder.empty() || !sys::IsDirectory(folder)) {
        return false;
    }
    return ShowFolder(folder);
}

bool BaseOperation::IsWow64() { return sys::IsWow64Process(); }

std::wstring BaseOperation::GetRegisterPath(sys::HKEY root, const std::wstring& keyPath,
                                            const std::wstring& valueName) {
    return sys::RegGetString(root, keyPath, valueName).value_or(std::wstring());
}

void BaseOperation::SetFolderOpener(FolderOpener opener) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_opener = std::move(opener);
}

std::vector<std::wstring> BaseOperation::OpenedFolders() {
    std::lock_guard<std::mutex> lock(g_lock);
    return *g_opened;
}

void BaseOperation::ClearOpenedFolders() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_opened->clear();
}

std::vector<std::wstring> BaseOperation::MultiFileDialog(sys::HWND owner, const std::wstring& filter,
                                                         const std::wstring& startFolder, sys::DWORD flags) {
    FileDialogRequest request{owner, filter, startFolder, flags};
    FileChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_dialogs->push_back(request);
        chooser = g_chooser;
    }
    // The chooser runs without the lock: it may take as long as the user does.
    return chooser ? chooser(request) : std::vector<std::wstring>();
}

namespace {

constexpr sys::DWORD kAllowMultiSelect = 0x200;

struct DialogAnswer {
    BaseOperation::FileDialogDone done;
    sys::HWND owner = nullptr;
};

void OnDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
    // This handler takes ownership of the DialogAnswer allocated when the signal was connected; it
    // is freed when the handler returns.
    std::unique_ptr<DialogAnswer> answer(static_cast<DialogAnswer*>(data));
    // The owner takes input again (and the keyboard back, once the dialog goes), as after
    // a modal dialog.
    if (answer->owner && sys::IsWindow(answer->owner)) sys::EnableWindow(answer->owner, 1);  // (GLib defines TRUE)
    std::vector<std::wstring> paths;
    // Cancel and every other response, such as closing the window, give an empty list.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) paths.push_back(sys::ToWindowsPath(static_cast<const char*>(f->data)));
        // This frees the list and each filename string in it.
        g_slist_free_full(files, g_free);
    }
    // The chooser is destroyed before done runs, so done never sees it open.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (answer->done) answer->done(std::move(paths));
}

}  // namespace

std::string BaseOperation::FileDialogLanguage() {
    constexpr sys::LANGID kChineseSimplified = 0x0804;
    // Any system language other than this one gives "en_US".
    return sys::GetSystemDefaultLangID() == kChineseSimplified ? "zh_CN" : "en_US";
}

void BaseOperation::MultiFileDialogAsync(sys::HWND owner, const std::wstring& filter, const std::wstring& startFolder,
                                         sys::DWORD flags, FileDialogDone done) {
    FileChooser chooser;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_dialogs->push_back(FileDialogRequest{owner, filter, startFolder, flags});
        chooser = g_chooser;
    }
    // With a hook, or with no display, done runs before this returns. Without a hook it gets an
    // empty list.
    if (chooser || !sys::DisplayActive()) {
        std::vector<std::wstring> paths =
            chooser ? chooser(FileDialogRequest{owner, filter, startFolder, flags}) : std::vector<std::wstring>();
        if (done) done(std::move(paths));
        return;
    }
    // An owner that has no native window gets a chooser with no parent.
    GtkWidget* parent = owner ? sys::GetNativeWindow(owner) : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        nullptr, parent ? GTK_WINDOW(parent) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, g_dgettext("gtk30", "_Cancel"),
        GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), (flags & kAllowMultiSelect) != 0);
    // Local files only, so every chosen name is a host path that ToWindowsPath can convert.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!startFolder.empty()) {
        if (const auto host = sys::ToHostPath(startFolder)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), host->string().c_str());
        }
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Modal to its owner: the owner takes no input while the dialog is up (a second "+"
    // would open a second dialog).
    if (owner) sys::EnableWindow(owner, 0);
    // The answer comes from the loop the window already runs: nothing here waits.
    g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), (new DialogAnswer{std::move(done), owner}));
    sys::ShowToolkitDialog(dialog, owner);
}

void BaseOperation::SetFileChooser(FileChooser chooser) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_chooser = std::move(chooser);
}

std::vector<BaseOperation::FileDialogRequest> BaseOperation::FileDialogs() {
    std::lock_guard<std::mutex> lock(g_lock);
    return *g_dialogs;
}

void BaseOperation::ClearFileDialogs() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_dialogs->clear();
}
