// The parsed answer of the check-update service. The updater fills it from the service's
// XML answer and keeps the answer as "update.xml"; the main program's update at exit
// reads that file back with the same reader. Versions are compared with CVersion.
#pragma once
#include <cstdint>
#include <string>

class UpdateInfo {
public:
    // Fills the record from an XML answer: the root is the first top-level element,
    // resultState a child of it, the other fields children of its "data" element.
    // Elements that are missing leave their fields unchanged. The whole text is kept as
    // the answer text. False on an XML error (the fields keep their values).
    bool Parse(const std::string& text);
    // Reads the file's bytes and parses them; true in every case (a missing or broken
    // file leaves the record as it was).
    bool LoadFile(const std::wstring& path);

    std::int32_t resultState = -1;  // 1: an update is offered (the answer's resultState reads 0)
    std::int32_t updateAtOnce = 0;
    std::wstring updatetime;
    std::int32_t Isp2p = 0;
    std::wstring version;         // the offered version, four dotted parts
    std::int32_t updatetype = 0;  // 0: the package's own setup program; else file by file
    std::wstring content;
    std::wstring filelist;  // the package's download address
    std::wstring Md5;       // the package's expected MD5 text
    std::wstring size;
    std::wstring showupdate = L"0";
    std::int32_t isBeta = 0;
    std::wstring versionType;
    std::int32_t isManualUpdate = 0;
    std::string answerText;  // the text given to Parse, unchanged
};
