// The setup program's log bridge: assertion and trace lines go to the optional log
// module when it is present in the process, and are dropped otherwise. Debugger
// traces ("Dorrin.exe=>...") go to the debugger output.
#pragma once
#include <cstdarg>
#include <functional>
#include <string>

namespace setup {

// The log module's line entry: (level, tag, wide printf format, arguments).
using XLogVFunction = int (*)(int level, const wchar_t* tag, const wchar_t* format, va_list args);

// Stands for the log module being loaded into the process (there is no module
// loading here); nullptr unloads it. Lines written while none is present are lost.
void SetLogModule(XLogVFunction xlogv);

// 0 when the module was found now, 1 when it had been found before, -1 (E_FAIL)
// when it is not in the process.
int LoadLogModule();

int LogV(int level, const wchar_t* tag, const wchar_t* format, ...);
int LogVA(int level, const wchar_t* tag, const wchar_t* format, va_list args);

constexpr int kLogLevelAssert = 64;
constexpr int kLogLevelFunc = 16;

// "ASSERT(%s) LastError=0X%X @ %S(%d)" through the bridge.
void LogAssert(const char* expression, const char* unit, int line);
// "FUNCTION: %s" traces (format begins with "FUNCTION: %s").
void LogFunc(const wchar_t* format, ...);

// Debugger output (narrow texts are UTF-8).
void Trace(const std::wstring& text);
void Trace(const std::string& text);

// One line for the person at the terminal, on stderr: "setup.exe: " and the text. For
// what a person must learn even when no window opens (a silent run, a refused folder,
// nothing to uninstall); the debugger output stays the record for developers. A control
// character in the text (C0, DEL, U+0080 to U+009F: a folder or value the person typed
// may hold one) is shown escaped, as \u001F, so the line stays one line and the
// terminal is not steered.
void TellUser(const std::wstring& text);
void TellUser(const std::string& text);
// The text as TellUser shows it.
std::wstring EscapeControlCharacters(const std::wstring& text);

}  // namespace setup

// Logs the expression when it is false; evaluates to its truth value.
#define SETUP_CHECK(unit, expr) ((expr) ? true : (::setup::LogAssert(#expr, unit, __LINE__), false))
// Logs the assertion line of a failed call whose text the line names.
#define SETUP_ASSERT_FAILED(unit, text) ::setup::LogAssert(text, unit, __LINE__)
