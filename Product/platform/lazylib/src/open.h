// Opening a library on first use and finding its functions.
#pragma once
#include <dlfcn.h>

#include <string>

namespace lazylib_detail {

// The library's file, kept loaded for the life of the process (handles and callbacks may
// outlive any caller); null with the loader's reason in *why.
void* Open(const char* file, std::string* why);

// Finds name in library into *slot; false, with *why, when it is missing.
template <typename F>
bool Bind(void* library, const char* file, const char* name, F* slot, std::string* why) {
    *slot = reinterpret_cast<F>(dlsym(library, name));
    if (*slot == nullptr) *why = std::string(name) + " is missing from " + file;
    return *slot != nullptr;
}

// Says on the debugger output that the library cannot be used, and why.
void ReportUnusable(const char* what, const std::string& why);

// One library, opened when made, with its calls (Api, a record of function pointers) or
// the reason it cannot be used.
template <typename Api>
class Library {
public:
    // fill finds the calls in the opened library (with Bind) and readies the library;
    // false, with *why, when it cannot.
    using Fill = bool (*)(void* library, const char* file, Api* api, std::string* why);

    Library(const char* what, const char* file, Fill fill) {
        if (void* library = Open(file, &why_)) ok_ = fill(library, file, &api_, &why_);
        if (!ok_) ReportUnusable(what, why_);
    }
    // The calls, or null when the library cannot be used.
    const Api* Calls() const { return ok_ ? &api_ : nullptr; }
    bool Usable(std::string* why) const {
        if (!ok_ && why != nullptr) *why = why_;
        return ok_;
    }

private:
    Api api_{};
    bool ok_ = false;
    std::string why_;
};

}  // namespace lazylib_detail
