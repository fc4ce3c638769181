// Unpacking of zip archives (minizip). Every entry must stay inside the target folder:
// an archive with an absolute entry, a drive letter or a ".." component is refused
// before anything is written, and every folder and file below the target folder is
// made through the folder's descriptor without following a link, so a link put in the
// folder never carries a write out of it.
//
// What one archive may unpack is capped, so a small archive cannot fill the disk: by
// default at kDefaultRatio times the archive's size (never below kMinimumLimit), and
// never above kCeiling. An archive that would unpack more is refused like a broken one,
// and what it had unpacked is deleted.
#pragma once
#include <cstdint>
#include <string>

class QelZlib {
public:
    QelZlib() = default;
    QelZlib(const QelZlib&) = delete;
    QelZlib& operator=(const QelZlib&) = delete;

    // Unpacks archive (a Windows path) into targetFolder (created when missing), with the
    // archive's folder structure. password: must be empty (the system's minizip cannot
    // decipher; an enciphered archive fails). overwrite: an existing file is replaced;
    // otherwise it is kept. The last two arguments are reserved: they must be empty and
    // false. True when every entry was written (or kept).
    bool UnZipFile(const std::wstring& archive, const std::wstring& targetFolder, const std::wstring& password,
                   bool overwrite, const std::wstring& reservedText, bool reservedFlag);
    // Unpacks archive into the open folder `folder` (a descriptor the caller keeps),
    // replacing what stands at an entry's name. Everything is made through that
    // descriptor: whatever the folder's name leads to by now, and whatever links lie below
    // it, nothing is written anywhere else.
    bool UnZipInto(const std::wstring& archive, int folder);

    static constexpr std::uint64_t kDefaultRatio = 100;
    static constexpr std::uint64_t kMinimumLimit = 64ull << 20;
    static constexpr std::uint64_t kCeiling = 4ull << 30;
    // The cap for the next unpacking: ratio times the archive's size, at least
    // kMinimumLimit, at most ceiling (itself at most kCeiling).
    void SetUnpackLimit(std::uint64_t ratio, std::uint64_t ceiling);
    // The cap that applies to an archive of this size.
    std::uint64_t UnpackLimit(std::uint64_t archiveBytes) const;

private:
    bool Unpack(const std::wstring& archive, int folder, bool overwrite);

    std::uint64_t m_ratio = kDefaultRatio;
    std::uint64_t m_ceiling = kCeiling;
};
