#include "setupbase/log_bridge.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "setupbase/code_change.h"
#include "sys/debug.h"
#include "sys/module.h"
#include "sys/run_problems.h"
#include "sys/wintypes.h"

namespace setup {
namespace {

// The one record of the bridge. The module "present in the process" is what
// SetLogModule registered; the bridge itself only finds it, as it would find a
// module that someone else loaded.
struct LogModuleRecord {
    std::mutex lock;
    std::atomic<XLogVFunction> present{nullptr};  // the module in the process
    std::atomic<XLogVFunction> xlogv{nullptr};    // the address the bridge found
    std::atomic<bool> loaded{false};
};

LogModuleRecord& Record() {
    static LogModuleRecord record;
    return record;
}

}  // namespace

void SetLogModule(XLogVFunction xlogv) {
    LogModuleRecord& r = Record();
    std::lock_guard<std::mutex> guard(r.lock);
    r.present = xlogv;
    if (xlogv == nullptr) {
        r.loaded = false;
        r.xlogv = nullptr;
    }
}

int LoadLogModule() {
    LogModuleRecord& r = Record();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.loaded) return 1;
    XLogVFunction found = r.present;
    if (found == nullptr) {
        // Only a module that is already in the process counts; it is never loaded here.
        sys::HMODULE module = nullptr;
        if (sys::GetModuleHandleEx(0, L"Veltlog.dll", &module) && module != nullptr)
            found = reinterpret_cast<XLogVFunction>(sys::GetProcAddress(module, "XLogV"));
    }
    if (found == nullptr) return -1;
    r.xlogv = found;
    r.loaded = true;
    return 0;
}

int LogVA(int level, const wchar_t* tag, const wchar_t* format, va_list args) {
    LogModuleRecord& r = Record();
    if (!r.loaded) LoadLogModule();
    XLogVFunction fn = r.xlogv;
    if (fn == nullptr) return 0;
    return fn(level, tag, format, args);
}

int LogV(int level, const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = LogVA(level, tag, format, args);
    va_end(args);
    return result;
}

void LogAssert(const char* expression, const char* unit, int line) {
    std::wstring wide = CCodeChange::UTF8toUTF16(expression);
    LogV(kLogLevelAssert, L"assert", L"ASSERT(%ls) LastError=0X%X @ %s(%d)", wide.c_str(),
         static_cast<unsigned>(sys::GetLastError()), unit, line);
}

void LogFunc(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogVA(kLogLevelFunc, L"func", format, args);
    va_end(args);
}

void Trace(const std::wstring& text) { sys::OutputDebugString(text); }
void Trace(const std::string& text) { sys::OutputDebugString(CCodeChange::UTF8toUTF16(text)); }

std::wstring EscapeControlCharacters(const std::wstring& text) {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const bool control = (c >= 0 && c < 0x20) || c == 0x7F || (c >= 0x80 && c <= 0x9F);
        if (!control) {
            out += c;
            continue;
        }
        // Every control character is below U+0100: two hex digits after "\u00".
        out += L"\\u00";
        out += kHex[(c >> 4) & 0xF];
        out += kHex[c & 0xF];
    }
    return out;
}

void TellUser(const std::wstring& text) { sys::TellUser("setup.exe", EscapeControlCharacters(text)); }
void TellUser(const std::string& text) { TellUser(CCodeChange::UTF8toUTF16(text)); }

}  // namespace setup
