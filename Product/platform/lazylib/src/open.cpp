/*
 * Opens a library with dlopen, keeping the loader's reason on failure, and writes an unusable
 * library's reason to the debugger output.
 */
#include "open.h"

#include "sys/debug.h"
#include "sys/text.h"

namespace lazylib_detail {

void* Open(const char* file, std::string* why) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror may give null, so the file name then stands in for the reason.
        const char* error = dlerror();
        *why = error != nullptr ? error : std::string(file) + " cannot be loaded";
    }
    return library;
}

void ReportUnusable(const char* what, const std::string& why) {
    sys::OutputDebugString(sys::Utf8ToWide(what) + L" cannot be loaded: " + sys::Utf8ToWide(why) + L"\n");
}

}  // namespace lazylib_detail
