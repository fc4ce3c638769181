// The main program's entry: wWinMain with the command line that Windows hands it
// (without the program's own name). Returns the process's exit code.
#pragma once
#include <string>

int CorvaloWinMain(const std::wstring& commandLine);
