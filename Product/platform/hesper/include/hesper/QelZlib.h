// Unpacking of zip archives (minizip). Every entry must stay inside the target folder:
// an archive with an absolute entry, a drive letter or a ".." component is refused
// before anything is written.
#pragma once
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
};
