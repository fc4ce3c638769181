/*
 * Reports system facts (version, 64-bit flag, language, computer and user names) from environment
 * variables with fixed fallbacks. The version, 64-bit flag and language are each decided once, on
 * first ask, under one mutex in a shared Facts record. The ForTest setters overwrite that record,
 * so from then on they win over the environment, whether they run before or after the first read.
 * The computer name is worked out on each call, and the user name's account lookup is cached per
 * effective user id.
 */
#include "sys/facts.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "sys/text.h"

namespace sys {
namespace {

// An empty value counts as unset, so callers fall back exactly as if the variable were missing.
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// An empty optional means "not decided yet", not false or zero.
struct Facts {
    std::mutex lock;
    std::optional<WindowsVersion> version;
    std::optional<bool> is64;
    std::optional<LANGID> langId;
};

Facts& State() {
    static Facts facts;
    return facts;
}

// Reads "major.minor[.build]". With fewer than two numbers the version stays default-constructed,
// and text after the numbers is ignored. For example "6.1" gives 6.1.7601, "6.1.5" keeps build 5,
// and "7" alone gives the default.
WindowsVersion ParseVersion(const char* text) {
    WindowsVersion v;
    unsigned major = 0, minor = 0, build = 0;
    int n = std::sscanf(text, "%u.%u.%u", &major, &minor, &build);
    if (n >= 2) {
        v.major = major;
        v.minor = minor;
        v.build = n == 3 ? build : 0;
        if (n == 2) {
            // The build numbers the releases shipped with.
            if (major == 5 && minor == 1)
                v.build = 2600;
            else if (major == 6 && minor == 0)
                v.build = 6002;
            else if (major == 6 && minor == 1)
                v.build = 7601;
            else if (major == 6 && minor == 2)
                v.build = 9200;
            else if (major == 6 && minor == 3)
                v.build = 9600;
            else if (major == 10)
                v.build = 19045;
        }
    }
    return v;
}

// Only these eight exact lowercase words count. "TRUE", "2" or null all return the fallback.
bool ParseBool(const char* text, bool fallback) {
    if (!text) return fallback;
    std::string s(text);
    if (s == "0" || s == "false" || s == "no" || s == "off") return false;
    if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
    return fallback;
}

}  // namespace

// The first call fixes the answer for the process, so a later change to the variable is not seen.
WindowsVersion GetRealWindowsVersion() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.version) {
        const char* env = Env("CORVALO_WINVER");
        s.version = env ? ParseVersion(env) : WindowsVersion{};
    }
    return *s.version;
}

// For example, 10.0.19045 reports 6.2.9200, while 6.1.7601 passes through unchanged.
WindowsVersion GetVersionEx() {
    WindowsVersion v = GetRealWindowsVersion();
    // Without a manifest that names later systems, Windows 8.1 and later report 6.2.
    if (v.major > 6 || (v.major == 6 && v.minor > 2)) return WindowsVersion{6, 2, 9200};
    return v;
}

// Goes through ParseVersion with no build, so the fill-in table applies: (6, 1) becomes 6.1.7601,
// and a pair not in the table gets build 0.
void SetWindowsVersionForTest(DWORD major, DWORD minor) {
    std::string text = std::to_string(major) + "." + std::to_string(minor);
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.version = ParseVersion(text.c_str());
}

bool Is64BitWindows() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    // Defaults to true when the variable is missing, empty or not a recognised word.
    if (!s.is64) s.is64 = ParseBool(Env("CORVALO_WIN64"), true);
    return *s.is64;
}

// Gives the same answer as Is64BitWindows.
bool IsWow64Process() { return Is64BitWindows(); }

void SetIs64BitWindowsForTest(bool is64) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.is64 = is64;
}

LANGID GetSystemDefaultLangID() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.langId) {
        LANGID id = 0x0804;
        // strtoul uses base 0, so "0x1A" and "26" give the same id. The value is taken only when
        // the whole string is a number from 1 to 0xFFFF; otherwise the default stays.
        if (const char* env = Env("CORVALO_LANGID")) {
            char* end = nullptr;
            unsigned long v = std::strtoul(env, &end, 0);
            if (end && *end == '\0' && v > 0 && v <= 0xFFFF) id = static_cast<LANGID>(v);
        }
        s.langId = id;
    }
    return *s.langId;
}

LANGID GetUserDefaultUILanguage() { return GetSystemDefaultLangID(); }

void SetSystemDefaultLangIDForTest(LANGID id) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.langId = id;
}

// An override is returned as given, without cutting or upper-casing. For example, host
// "buildserver-north.lan" gives "BUILDSERVER-NOR".
std::wstring GetComputerName() {
    if (const char* env = Env("CORVALO_COMPUTERNAME")) return Utf8ToWide(env);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return L"CORVALO-PC";
    std::string name(host);
    // NetBIOS names stop at the first dot and are at most 15 characters.
    name = name.substr(0, name.find('.')).substr(0, 15);
    return ToUpper(Utf8ToWide(name));
}

// Order of sources: the override, then the account database for the effective uid (cached), then
// USER, then "user". A failed lookup is not cached, so it is retried on each call.
std::wstring GetUserName() {
    if (const char* env = Env("CORVALO_USERNAME")) return Utf8ToWide(env);
    // Every special folder of the profile asks for the name: the account database is
    // read once per user id, not at each of those calls.
    static std::mutex lock;
    static std::optional<std::pair<uid_t, std::wstring>> known;
    // The cache is keyed by the effective uid, so after a change of user the database is read
    // again.
    const uid_t uid = geteuid();
    {
        std::lock_guard<std::mutex> hold(lock);
        if (known && known->first == uid) return known->second;
    }
    // The lock is not held during getpwuid_r, so two threads may both look up the name and both
    // store it. A record larger than the buffer makes the call fail, and the name then comes from
    // USER.
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name && *found->pw_name) {
        std::wstring name = Utf8ToWide(found->pw_name);
        std::lock_guard<std::mutex> hold(lock);
        known.emplace(uid, name);
        return name;
    }
    if (const char* env = Env("USER")) return Utf8ToWide(env);
    return L"user";
}

}  // namespace sys
