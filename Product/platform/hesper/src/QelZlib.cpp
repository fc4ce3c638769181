#include "hesper/QelZlib.h"

#include <unzip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "sys/path.h"
#include "hesper/ZipEntries.h"
#include "sys/text.h"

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

// Writes the current entry; `budget` is what the archive may still unpack and shrinks
// by what is written. An entry that would go past it fails, and so does one whose data
// ends before its announced size, or whose bytes do not have its check sum (compared
// here where minizip leaves it out: an entry whose size only its Zip64 field holds).
bool WriteEntry(unzFile zip, const std::filesystem::path& target, const Entry& entry, std::uint64_t& budget) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(1 << 16);
    int read = 0;
    bool overBudget = false;
    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (out && (read = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        if (static_cast<std::uint64_t>(read) > budget) {
            overBudget = true;
            break;
        }
        budget -= static_cast<std::uint64_t>(read);
        written += static_cast<std::uint64_t>(read);
        if (entry.crcByUs) crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(read));
        out.write(buffer.data(), read);
    }
    // Closing checks the CRC once the entry was read to its end.
    const bool closed = unzCloseCurrentFile(zip) == UNZ_OK;
    out.close();
    const bool ok = !overBudget && read == 0 && closed && written == entry.size &&
                    (!entry.crcByUs || crc == entry.crc) && !out.fail();
    if (!ok) std::filesystem::remove(target, ec);
    return ok;
}

// Deletes what an unpacking that failed had written: its files, then the folders it
// made, deepest first.
class Unpacked {
public:
    void File(const std::filesystem::path& path) { m_files.push_back(path); }
    void Folders(const std::filesystem::path& root, const std::filesystem::path& folder) {
        std::error_code ec;
        for (std::filesystem::path p = folder; p != root && p.has_relative_path(); p = p.parent_path()) {
            if (std::filesystem::exists(p, ec)) break;
            m_folders.push_back(p);
        }
    }
    void Commit() { m_files.clear(), m_folders.clear(); }
    ~Unpacked() {
        std::error_code ec;
        for (const auto& file : m_files) std::filesystem::remove(file, ec);
        std::sort(m_folders.begin(), m_folders.end(),
                  [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
        for (const auto& folder : m_folders) std::filesystem::remove(folder, ec);  // only when empty
    }

private:
    std::vector<std::filesystem::path> m_files;
    std::vector<std::filesystem::path> m_folders;
};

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
    auto archiveHost = sys::ToHostPath(archive);
    auto folderHost = sys::ToHostPath(targetFolder);
    if (!archiveHost || !folderHost) return false;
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

    Unpacked unpacked;
    unpacked.Folders(folderHost->parent_path(), *folderHost);
    std::filesystem::create_directories(*folderHost, ec);
    if (!std::filesystem::is_directory(*folderHost, ec)) return false;
    std::size_t index = 0;
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get()), ++index) {
        const Entry& entry = entries[index];
        const std::filesystem::path target = *folderHost / entry.relative;
        if (entry.isFolder) {
            unpacked.Folders(*folderHost, target);
            std::filesystem::create_directories(target, ec);
            if (!std::filesystem::is_directory(target, ec)) return false;
            continue;
        }
        // A link planted in the target folder must not carry a write outside it.
        std::filesystem::path parent = std::filesystem::weakly_canonical(target.parent_path(), ec);
        std::filesystem::path root = std::filesystem::weakly_canonical(*folderHost, ec);
        auto rel = parent.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return false;
        if (std::filesystem::is_symlink(target, ec)) return false;
        if (std::filesystem::exists(target, ec) && !overwrite) continue;
        unpacked.Folders(*folderHost, target.parent_path());
        unpacked.File(target);
        if (!WriteEntry(zip.get(), target, entry, budget)) return false;
        if (entry.executable) {
            std::filesystem::permissions(target,
                                         std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_exec,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    unpacked.Commit();
    return true;
}
