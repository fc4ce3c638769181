// Process-wide settings of the setup program, filled once from the command line
// before any run starts; the controller, the action engine and the user interface
// read them afterwards.
#pragma once
#include <map>
#include <string>
#include <vector>

struct SetupSettings {
    std::wstring commandLine;
    std::wstring from;
    std::wstring language;
    std::wstring channelId;
    std::wstring m_wstrUnloadType;
    std::wstring dir;
    // The dir switch's value as typed (what a refusal names), and whether its bytes were
    // not UTF-8 where the process was started (then it names no folder for certain).
    std::wstring dirTyped;
    bool dirNotUtf8 = false;
    bool nosc = false;
    bool nostart = false;
    bool skipselect = false;
    bool serviceFound = false;
    std::wstring serviceFolder;
    // The updater that started this install (from "v5update"): its process id, taken as
    // the command line is read; 0 for any other start.
    unsigned long updaterProcessId = 0;

    static SetupSettings& Get();
    static void ResetForTest();
};

// Switches of a command line: lower-case name -> value; a later occurrence wins.
class CCmdLine {
public:
    bool Parse(const std::wstring& text);
    bool HasKey(const std::wstring& name) const;
    std::wstring GetValue(const std::wstring& name) const;
    // The switch names found, lower case, in name order.
    std::vector<std::wstring> Names() const;

    // Splits the text into tokens (blanks, tabs and line ends outside quotes separate;
    // quotes toggle and are dropped). A quote left open runs to the end of the text.
    static std::vector<std::wstring> Tokenize(const std::wstring& text);

private:
    void ParseArgs(const std::vector<std::wstring>& tokens);
    std::map<std::wstring, std::wstring> m_args;
};
