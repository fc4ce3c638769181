// The updater's entry: one updater process runs at a time; a later start queues its
// command line for the running one, which works through the queue after its own run.
#pragma once
#include <string>

// The text behind the program's name on a Windows command line (what wWinMain receives).
std::wstring CommandLineArguments(const std::wstring& fullCommandLine);

// The whole start with the arguments text; 0 in every case.
int UpdaterMain(const std::wstring& commandLine);
