#include "update/OpenedPackage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "hesper/ZipEntries.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

constexpr std::size_t kChunk = 1 << 16;

struct UnzCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::wstring Refused(const std::wstring& path) {
    return L"refused, a link or no folder on the way out of its folder: " + path;
}

// The archive's name of the current entry, read as the unzip reads it.
std::wstring EntryName(unzFile zip, unz_file_info64& info) { return ZipCurrentEntryName(zip, info); }

// Where an archive entry lands below the unpack folder, as the unzip places it: its
// components without empty and "." ones, '/' between them. Nothing for a name the unzip
// refuses (absolute, a drive, "..", control characters) or that names nothing.
std::optional<std::string> UnpackedPlace(const std::wstring& name) {
    if (name.empty() || name[0] == L'/' || name[0] == L'\\' || name.find(L':') != std::wstring::npos)
        return std::nullopt;
    std::string place;
    std::wstring part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const wchar_t c = i < name.size() ? name[i] : L'/';
        if (c == L'/' || c == L'\\') {
            if (part == L"..") return std::nullopt;
            if (!part.empty() && part != L".") {
                if (!place.empty()) place += '/';
                place += sys::WideToUtf8(part);
            }
            part.clear();
        } else if (c < 0x20) {
            return std::nullopt;
        } else {
            part += c;
        }
    }
    if (place.empty()) return std::nullopt;
    return place;
}

struct PackageFile {
    std::size_t index = 0;  // of the last entry of this name: the one unpacking leaves
    std::uint64_t size = 0;
};

// The package's files and the folders that hold them, by their places.
struct Listing {
    std::map<std::string, PackageFile> files;
    std::set<std::string> folders;
};

bool ListPackage(unzFile zip, Listing& listing) {
    // Entries are walked as the unzip walks them, to the first one that cannot be read
    // (past 65,535 entries the archive's directory does not say how many there are).
    std::size_t index = 0;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip), ++index) {
        unz_file_info64 info{};
        const std::wstring name = EntryName(zip, info);
        const auto place = UnpackedPlace(name);
        if (!place) return false;
        const bool isFolder = name.back() == L'/' || name.back() == L'\\';
        if (isFolder) {
            listing.folders.insert(*place);
        } else {
            listing.files[*place] = PackageFile{index, info.uncompressed_size};
        }
        for (std::size_t slash = place->rfind('/'); slash != std::string::npos; slash = place->rfind('/', slash - 1)) {
            listing.folders.insert(place->substr(0, slash));
            if (slash == 0) break;
        }
    }
    // A name that is both a file and a folder cannot have been unpacked.
    for (const auto& [place, file] : listing.files) {
        if (listing.folders.count(place) != 0) return false;
    }
    return true;
}

std::wstring WindowsPlace(const std::wstring& folder, const std::string& place) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    for (wchar_t c : sys::Utf8ToWide(place)) path += c == L'/' ? L'\\' : c;
    return path;
}

// Compares what lies in the open folder dir (at prefix below the unpack folder) with the
// package: only its files and the folders that hold them, never a link.
bool NothingElseBelow(int dir, const std::string& prefix, const std::wstring& root, const Listing& listing,
                      std::wstring& mismatch) {
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (entries == nullptr) {
        if (listFd >= 0) ::close(listFd);
        mismatch = WindowsPlace(root, prefix) + L": cannot be listed";
        return false;
    }
    std::vector<std::string> subfolders;
    bool ok = true;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string place = prefix + name;
        struct stat st;
        if (::fstatat(::dirfd(entries), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        if (S_ISLNK(st.st_mode)) {
            mismatch = Refused(WindowsPlace(root, place));
        } else if (S_ISDIR(st.st_mode) && listing.folders.count(place) != 0) {
            subfolders.push_back(name);
            continue;
        } else if (S_ISREG(st.st_mode) && listing.files.count(place) != 0) {
            continue;
        } else {
            mismatch = WindowsPlace(root, place) + L": not in the package";
        }
        ok = false;
        break;
    }
    ::closedir(entries);
    for (const std::string& name : subfolders) {
        if (!ok) break;
        const Descriptor sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) {
            mismatch = Refused(WindowsPlace(root, prefix + name));
            return false;
        }
        ok = NothingElseBelow(sub.get(), prefix + name + "/", root, listing, mismatch);
    }
    return ok;
}

// The file at place below the open folder root, opened to read, reached without
// following a link; -1 when there is none.
int OpenPlace(int root, const std::string& place) {
    int dir = root;
    std::size_t start = 0;
    for (std::size_t slash = place.find('/'); slash != std::string::npos; slash = place.find('/', start)) {
        const int next =
            ::openat(dir, place.substr(start, slash - start).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir != root) ::close(dir);
        if (next < 0) return -1;
        dir = next;
        start = slash + 1;
    }
    const int fd =
        ::openat(dir, place.substr(start).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (dir != root) ::close(dir);
    return fd;
}

// Reads exactly size bytes (fewer only at the end of the file).
std::size_t ReadFull(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Whether the open file holds exactly the bytes of the archive's current entry (its
// check sum included).
bool SameAsEntry(unzFile zip, int fd, std::vector<char>& packed, std::vector<char>& unpacked) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    bool same = true;
    for (;;) {
        const int n = unzReadCurrentFile(zip, packed.data(), static_cast<unsigned>(packed.size()));
        if (n < 0) same = false;
        if (n <= 0) break;
        const auto count = static_cast<std::size_t>(n);
        if (ReadFull(fd, unpacked.data(), count) != count || std::memcmp(packed.data(), unpacked.data(), count) != 0) {
            same = false;
            break;
        }
    }
    // The entry is read to its end only when its check sum is to be compared.
    const bool checked = unzCloseCurrentFile(zip) == UNZ_OK;
    char extra;
    return same && checked && ReadFull(fd, &extra, 1) == 0;
}

// A list file larger than this is read by its entry's rule alone.
constexpr std::size_t kMostListBytes = 64u << 20;

// A place as the unpack folder's look-up compares names: without regard to case.
std::wstring FoldedPlace(const std::string& place) { return sys::ToUpper(sys::Utf8ToWide(place)); }

// The bytes of the archive's current entry, when it holds at most most of them.
bool ReadEntry(unzFile zip, std::size_t most, std::string& bytes) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (int n; (n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) != 0;) {
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > most) {
            ok = false;
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return unzCloseCurrentFile(zip) == UNZ_OK && ok;
}

}  // namespace

bool StillVerified(const VerifiedFiles* files, const ConfinedFolder::Place& place) {
    if (files == nullptr) return true;
    const auto stamp = confined::StampOf(place);
    return stamp && StillVerified(files, place, *stamp);
}

bool StillVerified(const VerifiedFiles* files, const ConfinedFolder::Place& place, const confined::Stamp& stamp) {
    if (files == nullptr) return true;
    const auto found = files->find(place.relative);
    return found != files->end() && stamp == found->second;
}

ComparedFile::ComparedFile(const ConfinedFolder::Place& place, const VerifiedFiles* verified) {
    struct stat st;
    m_fd = confined::OpenFile(place, st);
    const auto stamp = m_fd >= 0 ? confined::StampOf(m_fd) : std::nullopt;
    if (!stamp) return;
    m_stamp = *stamp;
    if (stamp->links != 1) {
        m_refusal = Refusal::kSecondName;
    } else if (!StillVerified(verified, place, *stamp)) {
        m_refusal = Refusal::kNotVerified;
    } else {
        m_refusal = Refusal::kNone;
    }
}

ComparedFile::~ComparedFile() {
    if (m_fd >= 0) ::close(m_fd);
}

std::wstring ComparedFile::Refused(const std::wstring& path) const {
    switch (m_refusal) {
        case Refusal::kSecondName:
            return L"refused, a file with another name (a hard link): " + path;
        case Refusal::kNotVerified:
            return L"refused, not the package's own file: " + path;
        case Refusal::kNoFile:
        case Refusal::kNone:
            break;
    }
    return ::Refused(path);  // no file of its own there
}

std::unique_ptr<OpenedPackage> OpenedPackage::Open(const std::wstring& path) {
    const auto host = sys::ToHostPath(path);
    if (!host) return nullptr;
    const int fd = ::open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    const auto stamp = confined::StampOf(fd);
    // The descriptor's own entry in /proc: a name for this open file alone.
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const std::wstring openedName = L"Z:" + sys::Utf8ToWide(own);
    std::wstring windowsName;
    for (wchar_t c : openedName) windowsName += c == L'/' ? L'\\' : c;
    const auto back = sys::ToHostPath(windowsName);
    if (!stamp || !back || back->native() != own) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<OpenedPackage>(new OpenedPackage(fd, path, windowsName, *stamp));
}

OpenedPackage::OpenedPackage(int fd, std::wstring path, std::wstring openedName, confined::Stamp stamp)
    : m_fd(fd), m_path(std::move(path)), m_openedName(std::move(openedName)), m_stamp(stamp) {}

OpenedPackage::~OpenedPackage() { ::close(m_fd); }

bool OpenedPackage::Unchanged() const {
    const auto now = confined::StampOf(m_fd);
    return now && *now == m_stamp;
}

bool OpenedPackage::FolderMatches(const std::wstring& folder, VerifiedFiles& files, std::wstring& mismatch) const {
    files.clear();
    const auto opened = sys::ToHostPath(m_openedName);
    UnzHandle zip(opened ? unzOpen64(opened->c_str()) : nullptr);
    Listing listing;
    if (!zip || !ListPackage(zip.get(), listing)) {
        mismatch = m_path + L": the package cannot be read";
        return false;
    }
    const auto host = sys::ToHostPath(folder);
    const Descriptor root(host ? ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (root.get() < 0) {
        mismatch = folder + L": no folder";
        return false;
    }
    // What does not belong is found by names alone, before any content is read.
    if (!NothingElseBelow(root.get(), "", folder, listing, mismatch)) return false;

    // Each file against its entry, in the archive's order (the package is read once, front to back).
    std::vector<char> packed(kChunk), unpacked(kChunk);
    std::size_t index = 0;
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get()), ++index) {
        unz_file_info64 info{};
        const auto place = UnpackedPlace(EntryName(zip.get(), info));
        const auto file = place ? listing.files.find(*place) : listing.files.end();
        if (file == listing.files.end() || file->second.index != index) continue;  // a folder, or overwritten
        const std::wstring where = WindowsPlace(folder, *place);
        const Descriptor fd(OpenPlace(root.get(), *place));
        const auto before = fd.get() >= 0 ? confined::StampOf(fd.get()) : std::nullopt;
        if (!before) {
            mismatch = fd.get() < 0 && errno == ENOENT ? where + L": missing" : Refused(where);
            return false;
        }
        if (before->links != 1) {
            mismatch = where + L": has another name (a hard link)";
            return false;
        }
        if (static_cast<std::uint64_t>(before->size) != file->second.size ||
            !SameAsEntry(zip.get(), fd.get(), packed, unpacked)) {
            mismatch = where + L": differs from the package";
            return false;
        }
        const auto after = confined::StampOf(fd.get());
        if (!after || !(*after == *before)) {
            mismatch = where + L": changed while it was compared";
            return false;
        }
        files[*place] = *after;
    }
    return true;
}

ListOrigins OpenedPackage::ListFileOrigins() const {
    ListOrigins origins;
    const auto opened = sys::ToHostPath(m_openedName);
    UnzHandle zip(opened ? unzOpen64(opened->c_str()) : nullptr);
    if (!zip) return origins;
    // The names at the top of the unpack folder, each with the entry unpacking leaves
    // there, and the package's files as the unpack folder's look-up compares them.
    struct TopEntry {
        bool file = false;
        ZipEntryOrigin origin;
        unz64_file_pos position{};
    };
    std::map<std::string, TopEntry> top;
    std::set<std::wstring> held;
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        const std::wstring name = EntryName(zip.get(), info);
        const auto place = UnpackedPlace(name);
        if (!place) return origins;
        const bool isFolder = name.back() == L'/' || name.back() == L'\\';
        const std::size_t slash = place->find('/');
        if (slash == std::string::npos) {
            TopEntry& entry = top[*place];
            entry.file = !isFolder;
            entry.origin = ZipOriginOf(info);
            unzGetFilePos64(zip.get(), &entry.position);
        } else {
            top.try_emplace(place->substr(0, slash));
        }
        if (!isFolder) held.insert(FoldedPlace(*place));
    }
    // The entry the list reader opens: the name itself, else the first spelling that
    // differs from it only in case (as the look-up answers).
    auto found = top.find("check.info");
    if (found == top.end()) {
        found = std::find_if(top.begin(), top.end(),
                             [](const auto& e) { return sys::EqualsNoCase(sys::Utf8ToWide(e.first), L"check.info"); });
    }
    std::string bytes;
    if (found == top.end() || !found->second.file || unzGoToFilePos64(zip.get(), &found->second.position) != UNZ_OK ||
        !ReadEntry(zip.get(), kMostListBytes, bytes))
        return origins;
    origins.check = ChooseListText(bytes, found->second.origin, [&held](const std::wstring& entry) {
        const auto place = UnpackedPlace(entry);
        return place && held.count(FoldedPlace(*place)) != 0;
    });
    origins.exclude = origins.check;
    return origins;
}
