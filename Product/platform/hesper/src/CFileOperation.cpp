/*
 * Path text helpers work on the Windows path string alone, accepting both '\' and '/' as
 * separators. Calls that touch the disk go through the sys layer. GetFileMD5 and GetDirSizeW first
 * turn the path into a host path and use std::filesystem on it. UnZipFile passes its arguments to
 * a fresh QelZlib.
 */
#include "hesper/CFileOperation.h"

#include <filesystem>
#include <fstream>

#include "Md5.h"
#include "hesper/QelZlib.h"
#include "sys/file.h"
#include "sys/ini.h"
#include "sys/path.h"
#include "sys/text.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::wstring StripTrailingSeparators(std::wstring path) {
    while (!path.empty() && IsSeparator(path.back())) path.pop_back();
    return path;
}

}  // namespace

// An empty path is refused before the sys layer is asked.
bool CFileOperation::IsFileExist(const std::wstring& path) {
    return !path.empty() && sys::PathExists(path) && !sys::IsDirectory(path);
}

bool CFileOperation::IsDirExist(const std::wstring& path) { return !path.empty() && sys::IsDirectory(path); }

std::int64_t CFileOperation::GetFileSizeW(const std::wstring& path) {
    auto size = sys::GetFileSize(path);
    // A missing file, or one whose size cannot be read, gives 0, so it cannot be told apart from
    // an empty file.
    return size ? static_cast<std::int64_t>(*size) : 0;
}

std::wstring CFileOperation::GetFileName(const std::wstring& path) {
    std::size_t sep = LastSeparator(path);
    return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

std::wstring CFileOperation::GetFileNameNoExt(const std::wstring& path) {
    std::wstring name = GetFileName(path);
    // The dot is searched in the name only, so a dot in a folder name never counts: "C:\a.b\c" has
    // no extension, and ".bashrc" gives "" with extension "bashrc".
    std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring CFileOperation::GetFileExt(const std::wstring& path) {
    std::wstring name = GetFileName(path);
    std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring CFileOperation::GetFileDir(const std::wstring& path) {
    std::size_t sep = LastSeparator(path);
    // Keeps the separator itself: "C:\a\b.txt" cuts after index 4, giving "C:\a\".
    return sep == std::wstring::npos ? std::wstring() : path.substr(0, sep + 1);
}

std::wstring CFileOperation::GetParentDir(const std::wstring& path) {
    // Trailing separators are removed first, so "C:\a\b\" becomes "C:\a\b" and then "C:\a\". A
    // root such as "C:\" becomes "C:", which has no separator, so the result is empty.
    return GetFileDir(StripTrailingSeparators(path));
}

std::wstring CFileOperation::GetDirName(const std::wstring& path) { return GetFileName(StripTrailingSeparators(path)); }

std::wstring CFileOperation::MakeFilePath(const std::wstring& folder, const std::wstring& name) {
    // Trailing separators of folder and leading ones of name are both dropped before one '\' is
    // put between them. "C:\a\\" with "\b" gives "C:\a\b". A folder of separators only, such as
    // "\", leaves base empty and gives "\b".
    std::wstring base = StripTrailingSeparators(folder);
    std::size_t start = 0;
    while (start < name.size() && IsSeparator(name[start])) ++start;
    if (folder.empty()) return name.substr(start);
    return base + L'\\' + name.substr(start);
}

bool CFileOperation::MakeLocalDir(const std::wstring& path) {
    if (path.empty()) return false;
    // An existing folder counts as success without any attempt to create it.
    return sys::IsDirectory(path) || sys::CreateDirectories(path);
}

bool CFileOperation::DeleteFileW(const std::wstring& path) { return sys::DeleteFile(path); }

// Writing zero bytes empties a file that is already there.
bool CFileOperation::CreateEmptyFile(const std::wstring& path) { return sys::WriteFile(path, {}); }

std::optional<std::string> CFileOperation::ReadFile(const std::wstring& path) { return sys::ReadFile(path); }

bool CFileOperation::WriteBinFile(const std::wstring& path, const std::string& bytes) {
    return sys::WriteFile(path, bytes);
}

std::string CFileOperation::GetFileMD5(const std::wstring& path) {
    auto host = sys::ToHostPath(path);
    std::error_code ec;
    // Only a regular file has a sum: reading a FIFO or a device would not end.
    if (!host || !std::filesystem::is_regular_file(*host, ec)) return {};
    std::ifstream in(*host, std::ios::binary);
    if (!in) return {};
    hesper_detail::Md5 md5;
    std::string buffer(1 << 16, '\0');
    // The last short read sets the fail state, but gcount still gives the bytes it did read, so
    // they are hashed before the loop ends. Only bad() then marks a real read error rather than
    // the end of the file.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        md5.Update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return {};
    return md5.Hex();
}

bool CFileOperation::GetDirSizeW(const std::wstring& folder, int* fileCount, std::int64_t* bytes,
                                 std::vector<std::wstring>* list) {
    int count = 0;
    std::int64_t total = 0;
    auto host = sys::ToHostPath(folder);
    std::error_code ec;
    // On false the output arguments are left untouched.
    if (!host || !std::filesystem::is_directory(*host, ec)) return false;
    // Each listed path is rebuilt from this base and the entry's path relative to the host folder,
    // one component at a time. Components are joined with '\' and read as UTF-8.
    const std::wstring base = StripTrailingSeparators(folder);
    // Links are neither followed nor counted, so a link to a parent cannot loop.
    std::filesystem::recursive_directory_iterator it(*host, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    // An error while iterating ends the walk, and what was counted up to then is still reported
    // with true.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        // The link test must come first: is_regular_file follows a link to its target.
        if (it->is_symlink(fec) || !it->is_regular_file(fec)) continue;
        ++count;
        total += static_cast<std::int64_t>(it->file_size(fec));
        if (list) {
            std::wstring windowsPath = base;
            for (const auto& part : std::filesystem::relative(it->path(), *host, fec)) {
                windowsPath += L'\\';
                windowsPath += sys::Utf8ToWide(part.string());
            }
            list->push_back(std::move(windowsPath));
        }
    }
    if (fileCount) *fileCount = count;
    if (bytes) *bytes = total;
    return true;
}

std::wstring CFileOperation::GetIniFileValue(const std::wstring& file, const std::wstring& section,
                                             const std::wstring& key) {
    // The empty default is what a missing section or key gives.
    return sys::GetPrivateProfileString(section, key, L"", file);
}

bool CFileOperation::SetIniFileValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                                     const std::wstring& value) {
    return sys::WritePrivateProfileString(section, key, value, file);
}

bool CFileOperation::UnZipFile(const std::wstring& archive, const std::wstring& targetFolder,
                               const std::wstring& password, bool overwrite, const std::wstring& reservedText,
                               bool reservedFlag) {
    // A new QelZlib is used for each call, so the default unpack limits always apply.
    return QelZlib().UnZipFile(archive, targetFolder, password, overwrite, reservedText, reservedFlag);
}
