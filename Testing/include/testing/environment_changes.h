// Changes of the process's environment and locale made while it runs more than one
// thread. glibc's setenv and unsetenv may free or move the array a concurrent getenv
// walks, and setlocale the names a concurrent message lookup reads: a program decides
// both before its threads start and never changes them afterwards.
//
// The test program whose one source includes this gets its own setenv, unsetenv, putenv
// and setlocale, which note such a change and then make it; they stand before the C
// library's for every library the program loads (GLib, GTK, WebKit, the display module).
// Include it in one source of a program only.
#pragma once
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvalo_testing {
namespace environment_changes {

inline std::mutex g_lock;
inline std::vector<std::string>* g_changes = new std::vector<std::string>();  // guarded by g_lock

inline int ThreadCount() {
    char text[1024] = {};
    FILE* stat = std::fopen("/proc/self/stat", "r");
    if (stat == nullptr) return 0;
    const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[n] = '\0';
    // After the command name in parentheses: the state is field 3, num_threads field 20.
    const char* at = std::strrchr(text, ')');
    for (int field = 2; at != nullptr && field < 20; ++field) at = std::strchr(at + 1, ' ');
    return at != nullptr ? std::atoi(at + 1) : 0;
}

inline void Note(const std::string& change) {
    if (ThreadCount() <= 1) return;
    std::lock_guard lock(g_lock);
    g_changes->push_back(change);
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace environment_changes

// Every change noted so far ("setenv NAME=value", "setlocale 5 \"C.UTF-8\"", ...), in order.
inline std::vector<std::string> LateEnvironmentChanges() {
    std::lock_guard lock(environment_changes::g_lock);
    return *environment_changes::g_changes;
}

// A thread that reads the environment and the locale all along, as the thread that
// prepares the main window's packs and fonts does while the display starts.
class EnvironmentReader {
public:
    EnvironmentReader()
        : thread_([this] {
              volatile std::size_t read = 0;
              while (!stop_.load()) {
                  const char* home = std::getenv("HOME");
                  read = read + (home != nullptr ? std::strlen(home) : 0) + std::strlen(std::strerror(ENOENT));
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~EnvironmentReader() {
        stop_.store(true);
        thread_.join();
    }
    EnvironmentReader(const EnvironmentReader&) = delete;
    EnvironmentReader& operator=(const EnvironmentReader&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace corvalo_testing

extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
    static const auto next =
        corvalo_testing::environment_changes::Next<int (*)(const char*, const char*, int)>("setenv");
    corvalo_testing::environment_changes::Note(std::string("setenv ") + name + "=" + value);
    return next(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) noexcept {
    static const auto next = corvalo_testing::environment_changes::Next<int (*)(const char*)>("unsetenv");
    // Taking out what is not there changes nothing (GDK's start always tries once).
    if (std::getenv(name) != nullptr) corvalo_testing::environment_changes::Note(std::string("unsetenv ") + name);
    return next(name);
}

extern "C" int putenv(char* text) noexcept {
    static const auto next = corvalo_testing::environment_changes::Next<int (*)(char*)>("putenv");
    corvalo_testing::environment_changes::Note(std::string("putenv ") + text);
    return next(text);
}

extern "C" char* setlocale(int category, const char* locale) noexcept {
    static const auto next = corvalo_testing::environment_changes::Next<char* (*)(int, const char*)>("setlocale");
    if (locale != nullptr)
        corvalo_testing::environment_changes::Note("setlocale " + std::to_string(category) + " \"" + locale + "\"");
    return next(category, locale);
}
