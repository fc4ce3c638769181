// File helpers on Windows paths (through the System layer).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CFileOperation {
public:
    static bool IsFileExist(const std::wstring& path);  // an existing file, not a folder
    static bool IsDirExist(const std::wstring& path);
    static std::int64_t GetFileSizeW(const std::wstring& path);  // 0 when missing

    // "C:\a\b.tar.gz": name "b.tar.gz", name without extension "b.tar", extension "gz".
    static std::wstring GetFileName(const std::wstring& path);
    static std::wstring GetFileNameNoExt(const std::wstring& path);
    static std::wstring GetFileExt(const std::wstring& path);
    // "C:\a\b.txt" -> "C:\a\" (with the separator); empty for a bare name.
    static std::wstring GetFileDir(const std::wstring& path);
    // "C:\a\b\" or "C:\a\b" -> "C:\a\".
    static std::wstring GetParentDir(const std::wstring& path);
    // Name of the last folder: "C:\a\b\" -> "b".
    static std::wstring GetDirName(const std::wstring& path);

    // Joins with exactly one '\' between folder and name.
    static std::wstring MakeFilePath(const std::wstring& folder, const std::wstring& name);

    static bool MakeLocalDir(const std::wstring& path);  // with its parents
    static bool DeleteFileW(const std::wstring& path);
    static bool CreateEmptyFile(const std::wstring& path);  // truncates an existing file

    static std::optional<std::string> ReadFile(const std::wstring& path);
    static bool WriteBinFile(const std::wstring& path, const std::string& bytes);

    // MD5 of the file's bytes as 32 lower-case hexadecimal digits; empty when unreadable.
    static std::string GetFileMD5(const std::wstring& path);

    // Counts the files below folder (all depths) and their total size; when list is
    // given, appends each file's path. Symbolic links are not followed. False when
    // the folder does not exist.
    static bool GetDirSizeW(const std::wstring& folder, int* fileCount, std::int64_t* bytes,
                            std::vector<std::wstring>* list);

    // Unpacks a zip archive into a folder (QelZlib::UnZipFile).
    static bool UnZipFile(const std::wstring& archive, const std::wstring& targetFolder, const std::wstring& password,
                          bool overwrite, const std::wstring& reservedText, bool reservedFlag);

    // INI values with the private-profile rules; empty when absent.
    static std::wstring GetIniFileValue(const std::wstring& file, const std::wstring& section, const std::wstring& key);
    static bool SetIniFileValue(const std::wstring& file, const std::wstring& section, const std::wstring& key,
                                const std::wstring& value);
};
