#include "hesper/QelZlib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/path.h"
#include "hesper/ZipEntries.h"
#include "sys/text.h"
#include "sys/write_all.h"

namespace {

struct UnzCloser {
    void operator()(void* zip) const { unzClose(zip); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

struct Entry {
    std::filesystem::path relative;  // checked: stays inside the target folder
    bool isFolder = false;
    bool executable = false;
    std::uint64_t size = 0;  // as the archive's directory announces it
    std::uint32_t crc = 0;   // of its bytes, as announced
    bool crcByUs = false;    // minizip does not compare it (sizes from the Zip64 field)
};

// Unix file type and permission bits of an entry packed on a Unix system (nullopt for
// other packers, whose archives carry no such bits).
std::optional<unsigned> UnixMode(const unz_file_info64& info) {
    if ((info.version >> 8) != 3) return std::nullopt;
    return static_cast<unsigned>(info.external_fa >> 16);
}

// A symbolic link entry: unpacked, it could point any later write outside the folder.
bool IsLinkEntry(const unz_file_info64& info) {
    const auto mode = UnixMode(info);
    return mode && (*mode & 0170000) == 0120000;
}

// Programs stay runnable: an entry with an execute bit, or (from a packer without Unix
// bits) a Windows program by its name.
bool IsExecutableEntry(const unz_file_info64& info, const std::wstring& name) {
    if (const auto mode = UnixMode(info); mode && (*mode & 0170000) != 0) return (*mode & 0111) != 0;
    return name.size() > 4 && (name.ends_with(L".exe") || name.ends_with(L".EXE"));
}

// The entry's name as a path below the target folder, or nullopt when it would leave
// it (absolute, a drive letter, "..") or names nothing.
std::optional<Entry> CheckEntry(const std::wstring& name) {
    Entry entry;
    if (name.empty() || name[0] == L'/' || name[0] == L'\\' || name.find(L':') != std::wstring::npos) {
        return std::nullopt;
    }
    entry.isFolder = name.back() == L'/' || name.back() == L'\\';
    std::wstring part;
    auto flush = [&]() -> bool {
        if (part == L"..") return false;
        if (!part.empty() && part != L".") entry.relative /= sys::WideToUtf8(part);
        part.clear();
        return true;
    };
    for (wchar_t c : name) {
        if (c == L'/' || c == L'\\') {
            if (!flush()) return std::nullopt;
        } else if (c < 0x20) {
            return std::nullopt;
        } else {
            part += c;
        }
    }
    if (!flush() || entry.relative.empty()) return std::nullopt;
    return entry;
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` inside the open folder `parent`, never through a link; made
// first when missing (made: whether this call made it).
int OpenFolderIn(int parent, const std::string& name, bool& made) {
    made = false;
    int fd = ::openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(parent, name.c_str(), 0777) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return -1;
        }
        fd = ::openat(parent, name.c_str(), kFolderFlags);
    }
    return fd;
}

// Writes the current entry into the open file out; `budget` is what the archive may
// still unpack and shrinks by what is written. An entry that would go past it fails, and
// so does one whose data ends before its announced size, or whose bytes do not have its
// check sum (compared here where minizip leaves it out: an entry whose size only its
// Zip64 field holds).
bool WriteEntry(unzFile zip, int out, const Entry& entry, std::uint64_t& budget) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    std::vector<char> buffer(1 << 16);
    int read = 0;
    bool ok = true;
    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (ok && (read = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        if (static_cast<std::uint64_t>(read) > budget) {
            ok = false;
            break;
        }
        budget -= static_cast<std::uint64_t>(read);
        written += static_cast<std::uint64_t>(read);
        if (entry.crcByUs) crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(read));
        ok = sys::WriteAll(out, buffer.data(), static_cast<std::size_t>(read));
    }
    // Closing checks the CRC once the entry was read to its end.
    const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
    return ok && read == 0 && closed && written == entry.size && (!entry.crcByUs || crc == entry.crc);
}

// The folders and files an unpacking made below its folder, as paths relative to it;
// when the unpacking fails they are deleted again (the files, then the folders, deepest
// first), each reached from the folder's descriptor without following a link.
class Unpacked {
public:
    explicit Unpacked(int root) : m_root(root) {}
    void File(const std::string& relative) { m_files.push_back(relative); }
    void Folder(const std::string& relative) { m_folders.push_back(relative); }
    void Commit() { m_files.clear(), m_folders.clear(); }
    ~Unpacked() {
        for (const auto& file : m_files) Remove(file, 0);
        std::sort(m_folders.begin(), m_folders.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& folder : m_folders) Remove(folder, AT_REMOVEDIR);  // only when empty
    }
    Unpacked(const Unpacked&) = delete;
    Unpacked& operator=(const Unpacked&) = delete;

private:
    void Remove(const std::string& relative, int flags) const {
        const std::size_t slash = relative.rfind('/');
        Fd parent;
        int dir = m_root;
        if (slash != std::string::npos) {
            parent.Reset(OpenBelow(relative.substr(0, slash)));
            if (parent.get() < 0) return;
            dir = parent.get();
        }
        ::unlinkat(dir, relative.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), flags);
    }
    int OpenBelow(const std::string& relative) const {
        int dir = ::dup(m_root);
        for (std::size_t start = 0; dir >= 0 && start <= relative.size();) {
            std::size_t slash = relative.find('/', start);
            if (slash == std::string::npos) slash = relative.size();
            const int next = ::openat(dir, relative.substr(start, slash - start).c_str(), kFolderFlags);
            ::close(dir);
            dir = next;
            start = slash + 1;
        }
        return dir;
    }

    int m_root;
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders;
};

// The open folder that holds a place below the unpack folder (the components of its
// folder part), its folders made when missing; the last one opened is kept for the next
// entry, which is most often in the same folder.
class FolderWalker {
public:
    FolderWalker(int root, Unpacked& unpacked) : m_root(root), m_unpacked(unpacked) {}
    // -1 when a component is no folder of its own (a link, a file).
    int Open(const std::filesystem::path& folder) {
        const std::string key = folder.generic_string();
        if (m_current.get() >= 0 && key == m_currentKey) return m_current.get();
        m_current.Reset(::dup(m_root));
        std::string relative;
        for (const auto& part : folder) {
            if (m_current.get() < 0) break;
            if (!relative.empty()) relative += '/';
            relative += part.string();
            bool made = false;
            m_current.Reset(OpenFolderIn(m_current.get(), part.string(), made));
            if (made) m_unpacked.Folder(relative);
        }
        m_currentKey = m_current.get() >= 0 ? key : std::string("\n");
        return m_current.get();
    }

private:
    int m_root;
    Unpacked& m_unpacked;
    Fd m_current;
    std::string m_currentKey;
};

// Opens the entry's file name in dir to be written: a new file (what stands at the name
// is kept without overwrite: -2; with it, a regular file is removed first). Never through
// a link, never into a file with another name.
int OpenForWriting(int dir, const std::string& name, bool overwrite) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return -1;
        if (!overwrite) return -2;
        if (!S_ISREG(st.st_mode) || ::unlinkat(dir, name.c_str(), 0) != 0) return -1;
    }
    return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

void QelZlib::SetUnpackLimit(std::uint64_t ratio, std::uint64_t ceiling) {
    m_ratio = ratio;
    m_ceiling = std::min(ceiling, kCeiling);
}

std::uint64_t QelZlib::UnpackLimit(std::uint64_t archiveBytes) const {
    const std::uint64_t scaled = m_ratio != 0 && archiveBytes > kCeiling / m_ratio ? kCeiling : archiveBytes * m_ratio;
    return std::min(std::max(scaled, kMinimumLimit), m_ceiling);
}

bool QelZlib::UnZipFile(const std::wstring& archive, const std::wstring& targetFolder, const std::wstring& password,
                        bool overwrite, const std::wstring& reservedText, bool reservedFlag) {
    if (!password.empty() || !reservedText.empty() || reservedFlag) return false;
    auto folderHost = sys::ToHostPath(targetFolder);
    if (!folderHost) return false;
    // The folders that are missing on the way are made, and go again when nothing could
    // be unpacked into them.
    std::error_code ec;
    std::vector<std::filesystem::path> made;
    for (std::filesystem::path p = *folderHost; p.has_relative_path() && !std::filesystem::exists(p, ec);
         p = p.parent_path()) {
        made.push_back(p);
    }
    std::filesystem::create_directories(*folderHost, ec);
    const Fd folder(::open(folderHost->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool ok = folder.get() >= 0 && Unpack(archive, folder.get(), overwrite);
    if (!ok) {
        for (const auto& p : made) std::filesystem::remove(p, ec);  // only when empty
    }
    return ok;
}

bool QelZlib::UnZipInto(const std::wstring& archive, int folder) { return Unpack(archive, folder, true); }

bool QelZlib::Unpack(const std::wstring& archive, int folder, bool overwrite) {
    auto archiveHost = sys::ToHostPath(archive);
    if (!archiveHost) return false;
    UnzHandle zip(unzOpen64(archiveHost->c_str()));
    if (!zip) return false;

    std::error_code ec;
    const std::uintmax_t archiveBytes = std::filesystem::file_size(*archiveHost, ec);
    std::uint64_t budget = UnpackLimit(ec ? 0 : archiveBytes);
    std::uint64_t announced = 0;

    // Check every entry before writing any, so a bad archive leaves nothing behind.
    std::vector<Entry> entries;
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        bool zip64Sizes = false;
        const std::wstring name = ZipCurrentEntryName(zip.get(), info, &zip64Sizes);
        auto entry = CheckEntry(name);
        // Bit 0: enciphered, which needs a password this unpacker does not take.
        if (!entry || IsLinkEntry(info) || (info.flag & 1) != 0) return false;
        entry->executable = IsExecutableEntry(info, name);
        entry->size = info.uncompressed_size;
        entry->crc = static_cast<std::uint32_t>(info.crc);
        entry->crcByUs = zip64Sizes;
        entries.push_back(*entry);
        // The sizes the archive announces: past the cap, nothing is unpacked at all.
        announced += std::min<std::uint64_t>(info.uncompressed_size, budget + 1);
        if (announced > budget) return false;
    }

    // Everything is made below the open folder, each component opened without following
    // a link: a link planted in the folder (or at any name below it) never carries a
    // write outside it.
    Unpacked unpacked(folder);
    FolderWalker walker(folder, unpacked);
    std::size_t index = 0;
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get()), ++index) {
        const Entry& entry = entries[index];
        if (entry.isFolder) {
            if (walker.Open(entry.relative) < 0) return false;
            continue;
        }
        const int dir = walker.Open(entry.relative.parent_path());
        if (dir < 0) return false;
        const std::string name = entry.relative.filename().string();
        const Fd out(OpenForWriting(dir, name, overwrite));
        if (out.get() == -2) continue;  // kept
        if (out.get() < 0) return false;
        unpacked.File(entry.relative.generic_string());
        if (!WriteEntry(zip.get(), out.get(), entry, budget)) return false;
        struct stat st;
        // Programs stay runnable.
        if (entry.executable && ::fstat(out.get(), &st) == 0) ::fchmod(out.get(), (st.st_mode & 07777) | 0111);
    }
    unpacked.Commit();
    return true;
}
