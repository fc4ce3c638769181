// setup.exe placed in a folder of the test's prefix, beside an install script with no
// actions and the unpack marker, ready to be started as a program.
#pragma once
#include <filesystem>
#include <string>

#include "sys/file.h"
#include "sys/path.h"

namespace setupui_test {

// False when the folder or a file could not be made.
inline bool PlaceSetupProgram(const std::wstring& dir) {
    if (!sys::CreateDirectories(dir)) return false;
    std::error_code ec;
    std::filesystem::copy_file(SETUP_EXE_PATH, *sys::ToHostPath(dir) / "setup.exe", ec);
    return !ec && sys::WriteFile(dir + L"\\finish.bin", "") &&
           sys::WriteFile(dir + L"\\setup.ini",
                          "\xEF\xBB\xBF{\"installs\":[{\"name\":\"Corvalo\",\"order\":1,\"actions\":[]}]}");
}

}  // namespace setupui_test
