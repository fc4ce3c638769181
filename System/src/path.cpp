#include "sys/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "internal.h"
#include "sys/prefix.h"
#include "sys/text.h"
#include "sys/wintypes.h"

namespace fs = std::filesystem;

namespace sys {
namespace {

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
wchar_t UpperDrive(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

// A Windows path taken apart: drive letter and its folded components.
struct WinPath {
    wchar_t drive = L'C';
    std::vector<std::wstring> parts;
};

std::wstring Format(const WinPath& p) {
    std::wstring out{p.drive, L':', L'\\'};
    for (std::size_t i = 0; i < p.parts.size(); ++i) {
        if (i) out += L'\\';
        out += p.parts[i];
    }
    return out;
}

bool ValidComponent(const std::wstring& c) {
    for (wchar_t ch : c) {
        if (ch < 32 || ch == L'<' || ch == L'>' || ch == L'"' || ch == L'|' || ch == L'?' || ch == L'*' || ch == L':')
            return false;
    }
    return true;
}

// Appends the components of rest to p, folding "." and "..". ".." above the drive's
// root is an error rather than being clamped, so a path can never quietly point at
// a different folder than the one it names.
bool AppendParts(WinPath& p, std::wstring_view rest) {
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = i;
        while (j < rest.size() && !IsSep(rest[j])) ++j;
        std::wstring comp(rest.substr(i, j - i));
        if (comp.empty() || comp == L".") {
            // nothing
        } else if (comp == L"..") {
            if (p.parts.empty()) return internal::Fail(ERROR_BAD_PATHNAME);
            p.parts.pop_back();
        } else {
            if (!ValidComponent(comp)) return internal::Fail(ERROR_INVALID_NAME);
            p.parts.push_back(std::move(comp));
        }
        i = j + 1;
    }
    return true;
}

std::optional<WinPath> CurrentWinPath();

std::optional<WinPath> Parse(std::wstring_view in) {
    if (in.empty()) {
        internal::Fail(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    for (wchar_t ch : in) {
        if (ch == 0) {
            internal::Fail(ERROR_INVALID_NAME);
            return std::nullopt;
        }
    }
    // "\\?\" and "\??\" only switch off Windows' own parsing; the path behind them is
    // an ordinary one here.
    if (in.size() >= 4 && IsSep(in[0]) && (IsSep(in[1]) || in[1] == L'?') && in[2] == L'?' && IsSep(in[3])) {
        in.remove_prefix(4);
        if (in.size() >= 4 && EqualsNoCase(in.substr(0, 3), L"UNC") && IsSep(in[3])) {
            internal::Fail(ERROR_BAD_PATHNAME);  // network shares do not exist here
            return std::nullopt;
        }
    }
    WinPath p;
    if (in.size() >= 2 && IsDriveLetter(in[0]) && in[1] == L':') {
        p.drive = UpperDrive(in[0]);
        std::wstring_view rest = in.substr(2);
        if (rest.empty() || !IsSep(rest[0])) {
            // "X:name" is relative to the current folder when that is on drive X.
            auto cwd = CurrentWinPath();
            if (cwd && cwd->drive == p.drive) p = *cwd;
        }
        if (!AppendParts(p, rest)) return std::nullopt;
        return p;
    }
    if (in.size() >= 2 && IsSep(in[0]) && IsSep(in[1])) {
        internal::Fail(ERROR_BAD_PATHNAME);
        return std::nullopt;
    }
    auto cwd = CurrentWinPath();
    if (!cwd) return std::nullopt;
    p = *cwd;
    if (IsSep(in[0])) p.parts.clear();  // "\name": root of the current drive
    if (!AppendParts(p, in)) return std::nullopt;
    return p;
}

std::optional<WinPath> CurrentWinPath() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) {
        internal::FailErrno(ec.value());
        return std::nullopt;
    }
    std::wstring w = ToWindowsPath(cwd);
    WinPath p;
    p.drive = w[0];
    AppendParts(p, std::wstring_view(w).substr(2));
    return p;
}

fs::path DosDevices() { return PrefixRoot() / "dosdevices"; }

// Host folder of a drive letter: C: is drive_c, every other letter is a symlink in
// dosdevices (z: -> /).
std::optional<fs::path> DriveRoot(wchar_t drive) {
    if (drive == L'C') return PrefixDriveC();
    std::string name{static_cast<char>(drive - L'A' + 'a'), ':'};
    fs::path link = DosDevices() / name;
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) {
        if (fs::is_directory(link, ec)) return link;
        return std::nullopt;
    }
    if (target.is_relative()) target = DosDevices() / target;
    return target.lexically_normal();
}

bool PathStartsWith(const fs::path& path, const fs::path& root, fs::path& rest) {
    auto pi = path.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // trailing separator of the root
        if (pi == path.end() || *pi != *ri) return false;
    }
    rest.clear();
    for (; pi != path.end(); ++pi) {
        if (!pi->empty()) rest /= *pi;
    }
    return true;
}

struct DriveMapping {
    wchar_t letter;
    fs::path root;
};

// Every place of the host that a drive letter other than Z: stands for.
std::vector<DriveMapping> ReadDriveMappings() {
    std::vector<DriveMapping> out;
    out.push_back({L'C', PrefixDriveC()});
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DosDevices(), ec)) {
        std::string n = e.path().filename().string();
        if (n.size() != 2 || n[1] != ':' || n[0] < 'a' || n[0] > 'z') continue;
        wchar_t letter = static_cast<wchar_t>(n[0] - 'a' + L'A');
        out.push_back({letter, e.path()});
        if (letter == L'Z') continue;
        if (auto root = DriveRoot(letter)) out.push_back({letter, *root});
    }
    return out;
}

// The drive mappings, read again only when the prefix or its dosdevices folder changed
// (a link added, removed or replaced changes the folder).
std::vector<DriveMapping> DriveMappings() {
    struct Cached {
        std::mutex mutex;
        std::uint64_t generation = 0;
        internal::FolderStamp stamp;
        std::vector<DriveMapping> drives;
    };
    static auto* cached = new Cached;
    std::uint64_t generation = PrefixGeneration();
    fs::path dosDevices = DosDevices();
    internal::FolderStamp stamp = internal::StampOf(dosDevices);
    std::lock_guard<std::mutex> g(cached->mutex);
    if (cached->generation != generation || !(cached->stamp == stamp) || internal::WithinLastTick(stamp)) {
        cached->drives = ReadDriveMappings();
        cached->generation = generation;
        cached->stamp = stamp;
    }
    return cached->drives;
}

std::optional<std::wstring> MapToDrive(const fs::path& host, const std::vector<DriveMapping>& drives) {
    const DriveMapping* best = nullptr;
    fs::path bestRest;
    std::size_t bestLen = 0;
    for (const auto& d : drives) {
        fs::path rest;
        std::size_t len = static_cast<std::size_t>(std::distance(d.root.begin(), d.root.end()));
        if (PathStartsWith(host, d.root, rest) && (!best || len > bestLen)) {
            best = &d;
            bestRest = rest;
            bestLen = len;
        }
    }
    if (!best) return std::nullopt;
    WinPath p;
    p.drive = best->letter;
    for (const auto& c : bestRest) p.parts.push_back(Utf8ToWide(c.string()));
    return Format(p);
}

}  // namespace

namespace internal {

namespace {

// The components joined to the drive's root as one string: they are plain names, so no
// path parsing is needed. *folderEnd receives where the last component begins.
std::string JoinSpelled(const fs::path& root, const std::vector<std::wstring>& parts, std::size_t* folderEnd) {
    std::string joined = root.native();
    if (joined.empty() || joined.back() != '/') joined += '/';
    for (const auto& comp : parts) {
        *folderEnd = joined.size();
        joined += WideToUtf8(comp);
        joined += '/';
    }
    joined.pop_back();
    return joined;
}

}  // namespace

std::optional<fs::path> SpelledHostPath(const std::wstring& windowsPath) {
    auto p = Parse(windowsPath);
    if (!p) return std::nullopt;
    auto root = DriveRoot(p->drive);
    if (!root) return std::nullopt;
    if (p->parts.empty()) return root;
    std::size_t folderEnd = 0;
    return fs::path(JoinSpelled(*root, p->parts, &folderEnd));
}

// Most paths name entries that exist as spelled, or a new name in a folder that does:
// one look at the whole path (and the folder's index for a new name) answers them.
// Only a folder spelled in another case than on disk needs the walk, component by
// component. A name whose folder kept changing while it was listed fails with
// ERROR_SHARING_VIOLATION: it may be there under another spelling.
std::optional<HostEntry> LookUpHost(const std::wstring& windowsPath, bool newName) {
    auto p = Parse(windowsPath);
    if (!p) return std::nullopt;
    auto root = DriveRoot(p->drive);
    if (!root) {
        internal::Fail(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    HostEntry out;
    out.path = *root;
    if (p->parts.empty()) return out;
    std::size_t folderEnd = 0;
    std::string joined = JoinSpelled(*root, p->parts, &folderEnd);
    out.path = joined;
    if (!newName && ProbeEntry(out.path, &out.st)) {
        out.state = HostEntry::kExists;
        return out;
    }
    joined.resize(folderEnd > 1 ? folderEnd - 1 : folderEnd);
    fs::path dir(std::move(joined));
    FolderLook look;
    auto match = FindNoCase(dir, p->parts.back(), &look);
    out.folder = look.stamp;
    out.folderVersion = look.version;
    if (match) {
        out.path = dir / *match;
        return out;
    }
    if (look.busy) {
        internal::Fail(ERROR_SHARING_VIOLATION);
        return std::nullopt;
    }
    if (out.folder.valid) {
        out.state = HostEntry::kMissing;
        return out;
    }
    out.path = *root;
    bool exists = true;
    for (const auto& comp : p->parts) {
        std::string name = WideToUtf8(comp);
        struct stat st;
        if (exists && !ProbeEntry(out.path / name, &st)) {
            if (auto match = FindNoCase(out.path, comp, &look)) {
                name = *match;
            } else if (look.busy) {
                internal::Fail(ERROR_SHARING_VIOLATION);
                return std::nullopt;
            } else {
                exists = false;  // nothing below a missing component can exist either
            }
        }
        out.path /= name;
    }
    if (!exists) out.state = HostEntry::kMissing;
    return out;
}

}  // namespace internal

std::optional<fs::path> ToHostPath(const std::wstring& windowsPath) {
    auto entry = internal::LookUpHost(windowsPath);
    if (!entry) return std::nullopt;
    return std::move(entry->path);
}

std::wstring ToWindowsPath(const fs::path& hostPath) {
    std::error_code ec;
    fs::path abs = fs::absolute(hostPath, ec).lexically_normal();
    if (abs.empty()) abs = "/";
    auto drives = DriveMappings();
    if (auto w = MapToDrive(abs, drives)) return *w;
    // The prefix itself may sit behind a symlink (/tmp -> /private/tmp): compare the
    // resolved forms too before falling back to Z:.
    fs::path canon = fs::weakly_canonical(abs, ec);
    if (!ec) {
        for (auto& d : drives) {
            fs::path c = fs::weakly_canonical(d.root, ec);
            if (!ec) d.root = c;
        }
        if (auto w = MapToDrive(canon, drives)) return *w;
    }
    WinPath z;
    z.drive = L'Z';
    for (const auto& c : abs.relative_path()) {
        if (!c.empty()) z.parts.push_back(Utf8ToWide(c.string()));
    }
    return Format(z);
}

std::wstring GetFullPathName(const std::wstring& windowsPath) {
    auto p = Parse(windowsPath);
    return p ? Format(*p) : std::wstring();
}

std::wstring GetCurrentDirectory() {
    auto p = CurrentWinPath();
    return p ? Format(*p) : std::wstring();
}

bool SetCurrentDirectory(const std::wstring& windowsPath) {
    auto host = ToHostPath(windowsPath);
    if (!host) return false;
    if (::chdir(host->c_str()) != 0) {
        return internal::Fail(errno == ENOENT    ? ERROR_PATH_NOT_FOUND
                              : errno == ENOTDIR ? ERROR_DIRECTORY
                                                 : internal::ErrorFromErrno(errno));
    }
    return true;
}

std::wstring PathCombine(const std::wstring& dir, const std::wstring& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    if (name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == L':') return name;
    std::size_t end = dir.size();
    while (end > 0 && IsSep(dir[end - 1])) --end;
    std::size_t start = 0;
    while (start < name.size() && IsSep(name[start])) ++start;
    return dir.substr(0, end) + L'\\' + name.substr(start);
}

std::wstring PathParent(const std::wstring& path) {
    std::size_t end = path.size();
    while (end > 0 && IsSep(path[end - 1])) --end;
    std::size_t sep = path.find_last_of(L"\\/", end ? end - 1 : 0);
    if (end == 0 || sep == std::wstring::npos) {
        // "C:name" or "C:" has the drive as parent; a bare name has none.
        if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') return path.substr(0, 2) + L'\\';
        return end == 0 && !path.empty() ? path.substr(0, 1) : std::wstring();
    }
    std::wstring parent = path.substr(0, sep);
    // The root keeps its separator: "C:\a" -> "C:\".
    if (parent.size() == 2 && parent[1] == L':') return parent + L'\\';
    if (parent.empty()) return path.substr(0, 1);
    return parent;
}

std::wstring PathFileName(const std::wstring& path) {
    std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) {
        if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') return path.substr(2);
        return path;
    }
    return path.substr(sep + 1);
}

}  // namespace sys
