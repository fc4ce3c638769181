/*
 * Stands in for shell services on a host desktop. Shortcuts are saved as desktop-entry text files
 * whose Exec, Path and Icon lines use host paths for the desktop, while extension keys keep the
 * Windows-side fields so LoadShellLink can rebuild the link as saved. ShellExecute dispatches by
 * verb and file: pin verbs copy or delete a shortcut in a pinned folder under the roaming
 * application data folder, web addresses go to a host URL opener, shortcuts and programs start
 * through CreateProcess, and other files use the command registered for their extension under
 * HKEY_CLASSES_ROOT. SHChangeNotify appends one tab-separated line per event to a log in the
 * prefix run folder, which ReadShellNotifications parses back.
 */
#include "sys/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "internal.h"
#include "invoking_user.h"
#include "sys/cmdline.h"
#include "sys/facts.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/kernel_object.h"
#include "sys/path.h"
#include "sys/prefix.h"
#include "sys/process.h"
#include "sys/registry.h"
#include "sys/text.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

// ---- Desktop-entry text ----

// Escapes a value as the desktop-entry format wants it.
std::string EscapeValue(const std::wstring& value) {
    std::string out;
    for (char c : WideToUtf8(value)) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    // The format strips leading spaces from values, so a leading space is written as \s;
    // UnescapeValue turns \s back into a space wherever it appears.
    if (!out.empty() && out[0] == ' ') out = "\\s" + out.substr(1);
    return out;
}

std::wstring UnescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the end, and a backslash before any other letter, is kept as
        // written, so "a\q" stays "a\q".
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char n = value[++i];
        switch (n) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                out += '\\', out += n;
        }
    }
    return Utf8ToWide(out);
}

// One argument of an Exec line: quoted, with the characters the format reserves escaped.
std::string ExecArgument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        // Inside a quoted Exec argument the quote, backtick, dollar and backslash take a
        // backslash, and a percent is doubled because Exec reserves % for field codes: 50% becomes
        // "50%%".
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

// The Exec line a desktop environment would run: the target's host path and the
// arguments split by the Windows rules.
std::wstring ExecLine(const ShellLink& link) {
    auto host = ToHostPath(link.target);
    // Without a host path for the target there is no Exec line, and SaveShellLink leaves that key
    // out.
    if (!host) return L"";
    std::string exec = ExecArgument(host->string());
    // The leading "x " fills the program slot that CommandLineToArgv parses by its own rules, so
    // elements from index 1 on are the link's arguments split as Windows splits them.
    auto args = CommandLineToArgv(L"x " + link.arguments);
    for (std::size_t i = 1; i < args.size(); ++i) {
        exec += ' ';
        exec += ExecArgument(WideToUtf8(args[i]));
    }
    return Utf8ToWide(exec);
}

std::wstring FileStem(const std::wstring& path) {
    std::wstring name = PathFileName(path);
    auto dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring HostOrEmpty(const std::wstring& windowsPath) {
    if (windowsPath.empty()) return L"";
    auto host = ToHostPath(windowsPath);
    return host ? Utf8ToWide(host->string()) : L"";
}

HINSTANCE Result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(code)); }

int ShellErrorFrom(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return SE_ERR_FNF;
        case ERROR_PATH_NOT_FOUND:
            return SE_ERR_PNF;
        case ERROR_ACCESS_DENIED:
            return SE_ERR_ACCESSDENIED;
        case ERROR_NOT_ENOUGH_MEMORY:
            return SE_ERR_OOM;
        case ERROR_BAD_EXE_FORMAT:
            return 11;  // ERROR_BAD_FORMAT
        default:
            return SE_ERR_NOASSOC;
    }
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::wstring Extension(const std::wstring& path) {
    std::wstring name = PathFileName(path);
    auto dot = name.rfind(L'.');
    return dot == std::wstring::npos ? L"" : ToLower(name.substr(dot));
}

// Starts a program without waiting; the handles are closed at once.
int StartProgram(const std::wstring& program, const std::wstring& commandLine, const wchar_t* directory,
                 int showCommand) {
    STARTUPINFO si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION pi;
    if (!CreateProcess(program.empty() ? nullptr : program.c_str(), commandLine.c_str(), nullptr, nullptr, 0, 0,
                       nullptr, directory && *directory ? directory : nullptr, &si, &pi)) {
        return ShellErrorFrom(GetLastError());
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // ShellExecute callers treat any result above 32 as success.
    return 42;
}

// A host program found along PATH, as execvp would find it.
std::optional<fs::path> FindHostProgram(const std::string& name) {
    // A name holding a slash is returned as it stands, with no check that it exists or can run.
    if (name.find('/') != std::string::npos) return fs::path(name);
    const char* path = std::getenv("PATH");
    // With PATH unset the usual system folders are searched; empty entries are skipped rather than
    // meaning the current folder.
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::nullopt;
}

// Hands an address to the URL opener as one argv element: nothing in it is ever read
// by a shell.
int OpenUrl(const std::wstring& url, int showCommand) {
    // The opener can be chosen through an environment variable; an unset or empty setting falls
    // back to the default.
    const char* setting = std::getenv("CORVALO_URL_OPENER");
    std::string opener = setting && *setting ? setting : "xdg-open";
    auto host = FindHostProgram(opener);
    if (!host) return SE_ERR_NOASSOC;
    std::wstring program = ToWindowsPath(*host);
    // The opener's host path is turned into a Windows path for CreateProcess, and BuildCommandLine
    // quotes the address as one argument.
    return StartProgram(program, BuildCommandLine({program, url}), nullptr, showCommand);
}

// The "open" command HKEY_CLASSES_ROOT gives for the file's extension, "%1" replaced.
std::optional<std::wstring> AssociatedCommand(const std::wstring& file, const std::wstring& verb) {
    std::wstring ext = Extension(file);
    if (ext.empty()) return std::nullopt;
    auto progId = RegGetString(HKEY_CLASSES_ROOT, ext, L"");
    if (!progId || progId->empty()) return std::nullopt;
    auto command = RegGetString(HKEY_CLASSES_ROOT, *progId + L"\\shell\\" + verb + L"\\command", L"");
    if (!command || command->empty()) return std::nullopt;
    std::wstring out;
    bool replaced = false;
    for (std::size_t i = 0; i < command->size(); ++i) {
        // Both %1 and %L stand for the file, inserted without added quotes; a command naming
        // neither gets the file appended in quotes, so "viewer.exe" with C:\a.txt becomes
        // viewer.exe "C:\a.txt".
        if ((*command)[i] == L'%' && i + 1 < command->size() &&
            ((*command)[i + 1] == L'1' || (*command)[i + 1] == L'L')) {
            out += file;
            ++i;
            replaced = true;
        } else {
            out += (*command)[i];
        }
    }
    if (!replaced) out += L" \"" + file + L"\"";
    return out;
}

bool IsProgramFile(const std::wstring& path) {
    std::wstring ext = Extension(path);
    // Windows program extensions count without a look at the disk; anything else must be a host
    // file with execute permission that is not a folder.
    if (ext == L".exe" || ext == L".com") return true;
    auto host = ToHostPath(path);
    std::error_code ec;
    return host && ::access(host->c_str(), X_OK) == 0 && !fs::is_directory(*host, ec);
}

std::wstring ItemText(UINT flags, const void* item) {
    if (!item) return L"";
    // Only path items become text; other item kinds log as empty fields.
    switch (flags & SHCNF_TYPE) {
        case SHCNF_PATHW:
            return static_cast<const wchar_t*>(item);
        case SHCNF_PATHA:
            return AnsiToWide(static_cast<const char*>(item));
        default:
            return L"";
    }
}

std::string LogField(const std::wstring& s) { return EscapeValue(s); }

}  // namespace

bool SaveShellLink(const std::wstring& linkPath, const ShellLink& link) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    auto add = [&text](const char* key, const std::wstring& value) {
        text += key;
        text += "=";
        text += EscapeValue(value);
        text += "\n";
    };
    add("Name", FileStem(linkPath));
    if (!link.description.empty()) add("Comment", link.description);
    std::wstring exec = ExecLine(link);
    if (!exec.empty()) add("Exec", exec);
    if (std::wstring dir = HostOrEmpty(link.workingDirectory); !dir.empty()) add("Path", dir);
    if (std::wstring icon = HostOrEmpty(link.iconPath); !icon.empty()) add("Icon", icon);
    // These keys keep the link's Windows-side fields as given, so LoadShellLink gets them back
    // even when Exec, Path or Icon were left out.
    add("X-Corvalo-Target", link.target);
    add("X-Corvalo-Arguments", link.arguments);
    add("X-Corvalo-WorkingDirectory", link.workingDirectory);
    add("X-Corvalo-IconLocation", link.iconPath);
    add("X-Corvalo-IconIndex", std::to_wstring(link.iconIndex));
    add("X-Corvalo-Description", link.description);
    add("X-Corvalo-ShowCommand", std::to_wstring(link.showCommand));
    return WriteFile(linkPath, text);
}

std::optional<ShellLink> LoadShellLink(const std::wstring& linkPath) {
    auto bytes = ReadFile(linkPath);
    if (!bytes) return std::nullopt;
    std::map<std::string, std::wstring> keys;
    std::istringstream in(*bytes);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        // Lines ending in CR LF are accepted, and only keys inside the [Desktop Entry] group are
        // read; any later group header ends it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        if (!inEntry || eq == std::string::npos) continue;
        // Spaces before the equals sign are dropped from the key; the value after it is unescaped
        // as written.
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        keys[key] = UnescapeValue(line.substr(eq + 1));
    }
    // Only the target extension key makes a file a link; a desktop entry without it fails with
    // ERROR_INVALID_PARAMETER.
    auto target = keys.find("X-Corvalo-Target");
    if (target == keys.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    ShellLink link;
    link.target = target->second;
    link.arguments = keys["X-Corvalo-Arguments"];
    link.workingDirectory = keys["X-Corvalo-WorkingDirectory"];
    link.iconPath = keys["X-Corvalo-IconLocation"];
    link.description = keys["X-Corvalo-Description"];
    link.iconIndex = static_cast<int>(std::wcstol(keys["X-Corvalo-IconIndex"].c_str(), nullptr, 10));
    std::wstring show = keys["X-Corvalo-ShowCommand"];
    // A missing show command reads as 1, while a missing icon index reads as 0 because wcstol of
    // empty text gives 0.
    link.showCommand = show.empty() ? 1 : static_cast<int>(std::wcstol(show.c_str(), nullptr, 10));
    return link;
}

std::wstring QuickLaunchFolder() {
    std::wstring appData = GetSpecialFolderPath(CSIDL_APPDATA);
    if (appData.empty()) return L"";
    return appData + L"\\Microsoft\\Internet Explorer\\Quick Launch";
}

std::wstring PinnedTaskBarFolder() { return QuickLaunchFolder() + L"\\User Pinned\\TaskBar"; }
std::wstring PinnedStartMenuFolder() { return QuickLaunchFolder() + L"\\User Pinned\\StartMenu"; }

bool IsPinVerb(const std::wstring& verb) {
    for (const wchar_t* v : {L"TaskbarPin", L"taskbarunpin", L"StartPin", L"startunpin"}) {
        if (EqualsNoCase(verb, v)) return true;
    }
    return false;
}

bool InvokePinVerb(const std::wstring& linkPath, const std::wstring& verb) {
    WindowsVersion v = GetRealWindowsVersion();
    // Pin verbs work only from version 6.1 on; older reported versions get ERROR_NOT_SUPPORTED.
    bool hasPinning = v.major > 6 || (v.major == 6 && v.minor >= 1);
    if (!IsPinVerb(verb) || !hasPinning) return internal::Fail(ERROR_NOT_SUPPORTED);
    if (!PathExists(linkPath) || IsDirectory(linkPath)) return internal::Fail(ERROR_FILE_NOT_FOUND);
    // The verb's prefix picks the folder and its unpin spelling picks the direction: "StartPin"
    // pins to the start menu folder, "taskbarunpin" removes from the taskbar one, with case
    // ignored.
    bool taskbar = StartsWithNoCase(verb, L"taskbar");
    bool pin = !EqualsNoCase(verb, L"taskbarunpin") && !EqualsNoCase(verb, L"startunpin");
    std::wstring folder = taskbar ? PinnedTaskBarFolder() : PinnedStartMenuFolder();
    std::wstring copy = PathCombine(folder, PathFileName(linkPath));
    if (pin) {
        // A pin creates the pinned folder when needed and copies the shortcut over any earlier
        // copy of the same name.
        if (!IsDirectory(folder) && !CreateDirectories(folder)) return false;
        return CopyFile(linkPath, copy, false);
    }
    if (!PathExists(copy)) return internal::Fail(ERROR_FILE_NOT_FOUND);
    return DeleteFile(copy);
}

void SHChangeNotify(LONG eventId, UINT flags, const void* item1, const void* item2) {
    char head[32];
    // The head is the event id as eight hex digits and the flags as at least four, then a tab;
    // item fields are escaped so they hold no tab or newline.
    std::snprintf(head, sizeof head, "%08X %04X\t", static_cast<unsigned>(eventId), flags);
    std::string line = head + LogField(ItemText(flags, item1)) + "\t" + LogField(ItemText(flags, item2)) + "\n";
    fs::path log = PrefixRunDir() / "shell-notify.log";
    // One write with O_APPEND keeps lines of several processes whole.
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    internal::GiveToInvokingUser(fd);
    // A short or failed write is not retried; that notification is dropped.
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

std::vector<ShellNotification> ReadShellNotifications() {
    std::vector<ShellNotification> out;
    std::ifstream in(PrefixRunDir() / "shell-notify.log");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        // Lines with fewer than two tabs, or whose head does not parse as two hex numbers, are
        // skipped; extra fields are ignored.
        if (fields.size() < 3) continue;
        ShellNotification n;
        unsigned ev = 0, fl = 0;
        if (std::sscanf(fields[0].c_str(), "%8X %4X", &ev, &fl) != 2) continue;
        n.eventId = ev;
        n.flags = fl;
        n.item1 = UnescapeValue(fields[1]);
        n.item2 = UnescapeValue(fields[2]);
        out.push_back(std::move(n));
    }
    return out;
}

HINSTANCE ShellExecute(HWND, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                       const wchar_t* directory, int showCommand) {
    std::wstring v = verb ? verb : L"";
    std::wstring f = file ? file : L"";
    std::wstring params = parameters ? parameters : L"";
    if (f.empty()) return Result(SE_ERR_FNF);
    if (IsPinVerb(v)) {
        if (InvokePinVerb(f, v)) return Result(42);
        // A pin failure reports SE_ERR_FNF only when the last error is ERROR_FILE_NOT_FOUND; any
        // other failure reads as no association.
        return Result(GetLastError() == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_NOASSOC);
    }
    bool open = v.empty() || EqualsNoCase(v, L"open");
    bool runas = EqualsNoCase(v, L"runas");
    // Only the empty, open and runas verbs go on; runas starts shortcuts and programs as open does
    // but refuses addresses and associated files.
    if (!open && !runas) return Result(SE_ERR_NOASSOC);
    if (StartsWithNoCase(f, L"http://") || StartsWithNoCase(f, L"https://")) {
        return Result(open ? OpenUrl(f, showCommand) : SE_ERR_NOASSOC);
    }
    // A relative file is taken from the given folder when it is there.
    std::wstring path = f;
    // A drive-letter or UNC path is used as it stands; otherwise the copy inside the given folder
    // is preferred when it exists, and the name as given is kept when it does not.
    if (directory && *directory && !(f.size() >= 2 && f[1] == L':') && !StartsWithNoCase(f, L"\\\\")) {
        std::wstring inDir = PathCombine(directory, f);
        if (PathExists(inDir)) path = inDir;
    }
    if (Extension(path) == L".lnk" && PathExists(path)) {
        auto link = LoadShellLink(path);
        if (!link) return Result(SE_ERR_NOASSOC);
        std::wstring args = link->arguments;
        // The caller's parameters go after the link's own arguments, separated by one space.
        if (!params.empty()) args += (args.empty() ? L"" : L" ") + params;
        std::wstring cmd = L"\"" + link->target + L"\"" + (args.empty() ? L"" : L" " + args);
        // The link's working folder wins over the caller's folder.
        const wchar_t* dir = link->workingDirectory.empty() ? directory : link->workingDirectory.c_str();
        return Result(StartProgram(link->target, cmd, dir, showCommand));
    }
    bool hasFolder = path.find_first_of(L"\\/") != std::wstring::npos;
    // A name with no folder part is handed to CreateProcess as it is, as is any program file; only
    // other files with a folder part look up an association.
    if (!hasFolder || IsProgramFile(path)) {
        std::wstring cmd = L"\"" + path + L"\"" + (params.empty() ? L"" : L" " + params);
        return Result(StartProgram(path, cmd, directory, showCommand));
    }
    if (!PathExists(path)) return Result(SE_ERR_FNF);
    // The full path is what replaces %1, so the associated program gets an absolute file name.
    auto command = AssociatedCommand(GetFullPathName(path), L"open");
    if (!command || runas) return Result(SE_ERR_NOASSOC);
    // An empty program name makes CreateProcess take the program from the command line's first
    // word.
    return Result(StartProgram(L"", *command, directory, showCommand));
}

}  // namespace sys
