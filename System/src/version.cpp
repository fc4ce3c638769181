/*
 * Reads a file's file and product version numbers from an ELF note named "Corvalo" of type 1,
 * whose 32-byte descriptor holds two groups of four 32-bit numbers. VersionOfHostFile checks the
 * ELF identification, ScanElf searches the note sections and then the note segments, and ScanNotes
 * walks the notes in each. Failures are reported through internal::Fail with Windows error codes.
 */
#include "sys/version.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "internal.h"
#include "sys/path.h"
#include "sys/text.h"

namespace sys {
namespace {

// namesz counts the terminator, so sizeof kNoteName gives the 8 the note must carry.
constexpr char kNoteName[] = "Corvalo";  // with its terminator: namesz 8
constexpr std::uint32_t kNoteType = 1;
// Bytes 0..15 hold the file version and bytes 16..31 the product version.
constexpr std::uint32_t kDescSize = 32;

std::wstring Join(const std::array<std::uint32_t, 4>& v) {
    return std::to_wstring(v[0]) + L"." + std::to_wstring(v[1]) + L"." + std::to_wstring(v[2]) + L"." +
           std::to_wstring(v[3]);
}

bool ReadAt(std::ifstream& in, std::uint64_t offset, void* out, std::size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    // A short read returns false.
    return static_cast<std::size_t>(in.gcount()) == size;
}

// Walks the notes of one SHT_NOTE section / PT_NOTE segment looking for ours.
std::optional<FileVersionInfo> ScanNotes(std::ifstream& in, std::uint64_t offset, std::uint64_t size) {
    // The 1 MiB cap limits how much memory a size field read from the file can make this allocate.
    if (size > (1u << 20)) return std::nullopt;
    std::vector<char> buf(static_cast<std::size_t>(size));
    if (!ReadAt(in, offset, buf.data(), buf.size())) return std::nullopt;
    std::size_t pos = 0;
    auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
    while (pos + 12 <= buf.size()) {
        std::uint32_t hdr[3];
        std::memcpy(hdr, buf.data() + pos, sizeof hdr);
        // Header words are namesz, descsz and type, copied without byte swapping.
        const std::size_t namesz = hdr[0], descsz = hdr[1];
        const std::size_t name = pos + 12;
        // The name is padded to 4 bytes, so namesz 8 puts the descriptor at pos + 20.
        const std::size_t desc = name + align4(namesz);
        // Each size is checked against the buffer before the sum, which keeps desc + descsz from
        // wrapping.
        if (namesz > buf.size() || descsz > buf.size() || desc + descsz > buf.size()) break;
        if (namesz == sizeof kNoteName && hdr[2] == kNoteType && descsz == kDescSize &&
            std::memcmp(buf.data() + name, kNoteName, sizeof kNoteName) == 0) {
            FileVersionInfo info;
            std::memcpy(info.fileVersion.data(), buf.data() + desc, 16);
            std::memcpy(info.productVersion.data(), buf.data() + desc + 16, 16);
            return info;
        }
        // The next note starts after the padded descriptor.
        pos = desc + align4(descsz);
    }
    return std::nullopt;
}

template <typename Ehdr, typename Shdr, typename Phdr>
std::optional<FileVersionInfo> ScanElf(std::ifstream& in) {
    Ehdr eh;
    if (!ReadAt(in, 0, &eh, sizeof eh)) return std::nullopt;
    // Sections first; stripped files may keep only the program headers.
    if (eh.e_shentsize == sizeof(Shdr)) {
        for (unsigned i = 0; i < eh.e_shnum; ++i) {
            Shdr sh;
            // The offset is computed in 64 bits, so large header indices do not wrap.
            if (!ReadAt(in, eh.e_shoff + static_cast<std::uint64_t>(i) * sizeof sh, &sh, sizeof sh)) break;
            if (sh.sh_type != SHT_NOTE) continue;
            if (auto v = ScanNotes(in, sh.sh_offset, sh.sh_size)) return v;
        }
    }
    if (eh.e_phentsize == sizeof(Phdr)) {
        for (unsigned i = 0; i < eh.e_phnum; ++i) {
            Phdr ph;
            if (!ReadAt(in, eh.e_phoff + static_cast<std::uint64_t>(i) * sizeof ph, &ph, sizeof ph)) break;
            if (ph.p_type != PT_NOTE) continue;
            if (auto v = ScanNotes(in, ph.p_offset, ph.p_filesz)) return v;
        }
    }
    return std::nullopt;
}

std::optional<FileVersionInfo> VersionOfHostFile(const std::filesystem::path& host) {
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        internal::Fail(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    unsigned char ident[EI_NIDENT] = {};
    in.read(reinterpret_cast<char*>(ident), sizeof ident);
    std::optional<FileVersionInfo> v;
    // Only little-endian files are parsed, since their fields are read without byte swapping.
    if (in.gcount() == EI_NIDENT && std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_DATA] == ELFDATA2LSB) {
        if (ident[EI_CLASS] == ELFCLASS64)
            v = ScanElf<Elf64_Ehdr, Elf64_Shdr, Elf64_Phdr>(in);
        else if (ident[EI_CLASS] == ELFCLASS32)
            v = ScanElf<Elf32_Ehdr, Elf32_Shdr, Elf32_Phdr>(in);
    }
    // A file without version information: GetFileVersionInfoSize's answer.
    if (!v) internal::Fail(1813 /* ERROR_RESOURCE_TYPE_NOT_FOUND */);
    return v;
}

}  // namespace

std::wstring FileVersionInfo::FileVersionText() const { return Join(fileVersion); }
std::wstring FileVersionInfo::ProductVersionText() const { return Join(productVersion); }

// A path that ToHostPath cannot map gives no result.
std::optional<FileVersionInfo> GetFileVersionInfo(const std::wstring& windowsPath) {
    auto host = ToHostPath(windowsPath);
    if (!host) return std::nullopt;
    return VersionOfHostFile(*host);
}

std::optional<FileVersionInfo> GetOwnVersionInfo() { return VersionOfHostFile(internal::RunningImage()); }

}  // namespace sys
