#include "sys/cmdline.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "internal.h"
#include "sys/path.h"
#include "sys/text.h"

namespace sys {
namespace {

struct CommandLineState {
    std::mutex lock;
    std::wstring text;
    std::vector<std::size_t> notUtf8;  // see CommandLineUnitsNotUtf8
    bool set = false;
};

CommandLineState& State() {
    static CommandLineState state;
    return state;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

constexpr wchar_t kReplacement = 0xFFFD;

// Converts bytes that should be UTF-8 and tells, for each U+FFFD of the result in
// order, whether it stands for bytes that were not UTF-8 (true) or spells a U+FFFD
// the bytes held (false). A U+FFFD the bytes spell (EF BF BD) is a whole sequence and
// never part of an invalid run (EF is no continuation byte), so converting the pieces
// between such sequences gives the same text as converting the whole.
std::wstring ToWide(std::string_view bytes, std::vector<bool>& replacements) {
    static constexpr std::string_view kSpelled = "\xEF\xBF\xBD";
    std::wstring out;
    for (std::size_t start = 0;;) {
        const std::size_t at = bytes.find(kSpelled, start);
        const std::wstring piece =
            Utf8ToWide(bytes.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        for (wchar_t c : piece)
            if (c == kReplacement) replacements.push_back(true);
        out += piece;
        if (at == std::string_view::npos) return out;
        out += kReplacement;
        replacements.push_back(false);
        start = at + kSpelled.size();
    }
}

// The indices of the units of the text that are U+FFFD standing for bytes that were not
// UTF-8: the n-th U+FFFD of the text is the n-th of the replacements. Quoting adds and
// drops only blanks, quotes and backslashes, so the order holds in a built text too.
std::vector<std::size_t> NotUtf8Units(const std::wstring& text, const std::vector<bool>& replacements) {
    std::vector<std::size_t> units;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kReplacement) continue;
        if (n < replacements.size() && replacements[n]) units.push_back(i);
        ++n;
    }
    return units;
}

void SetCommandLine(std::wstring text, std::vector<std::size_t> notUtf8) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.text = std::move(text);
    s.notUtf8 = std::move(notUtf8);
    s.set = true;
}

}  // namespace

void InitCommandLine(int argc, char** argv) {
    // The module path a parent passed is taken with the command line, before any thread.
    internal::TakeModulePathFromEnvironment();
    std::wstring text;
    // Decided from the bytes as given: a U+FFFD in the text is either bytes that were
    // not UTF-8 or one the person typed, which the text alone cannot tell apart.
    std::vector<bool> replacements;
    if (const char* carried = std::getenv(kCommandLineEnv)) {
        text = ToWide(carried, replacements);
        // The text is for this process only; our own children get their own.
        ::unsetenv(kCommandLineEnv);
    } else {
        std::vector<std::wstring> args;
        // A person started us from a shell: the program name is our own Windows path.
        std::filesystem::path self = internal::SelfExecutable();
        if (!self.empty()) {
            args.push_back(ToWindowsPath(self));
            for (wchar_t c : args.back())
                if (c == kReplacement) replacements.push_back(false);
        } else {
            args.push_back(argc > 0 ? ToWide(argv[0], replacements) : L"");
        }
        for (int i = 1; i < argc; ++i) args.push_back(ToWide(argv[i], replacements));
        text = BuildCommandLine(args);
    }
    std::vector<std::size_t> notUtf8 = NotUtf8Units(text, replacements);
    SetCommandLine(std::move(text), std::move(notUtf8));
}

const std::wstring& GetCommandLine() {
    auto& s = State();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.set) return s.text;
    }
    // Nobody called InitCommandLine: take the arguments the kernel kept for us.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    InitCommandLine(static_cast<int>(args.size()), argv.data());
    std::lock_guard<std::mutex> g(s.lock);
    return s.text;
}

void SetCommandLineForTest(const std::wstring& text) { SetCommandLine(text, {}); }

std::vector<std::size_t> CommandLineUnitsNotUtf8() {
    GetCommandLine();  // read from the kernel when nobody called InitCommandLine
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.notUtf8;
}

std::vector<std::wstring> CommandLineToArgv(const std::wstring& commandLine) {
    std::vector<std::wstring> out;
    if (commandLine.empty()) {
        // An empty line names the running program.
        out.push_back(ToWindowsPath(internal::SelfExecutable()));
        return out;
    }
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    // The program name: up to the closing quote when it starts with one (no escapes,
    // paths cannot hold quotes), else up to the first blank. A line that starts with a
    // blank therefore has an empty program name.
    std::wstring first;
    if (commandLine[0] == L'"') {
        std::size_t close = commandLine.find(L'"', 1);
        first = commandLine.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        i = close == std::wstring::npos ? n : close + 1;
    } else {
        while (i < n && !IsBlank(commandLine[i])) first += commandLine[i++];
    }
    out.push_back(first);

    while (true) {
        while (i < n && IsBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::wstring arg;
        bool inQuotes = false;
        while (i < n && (inQuotes || !IsBlank(commandLine[i]))) {
            if (commandLine[i] == L'\\') {
                std::size_t slashes = 0;
                while (i < n && commandLine[i] == L'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && commandLine[i] == L'"') {
                    // 2n backslashes + quote: n backslashes, the quote is a delimiter.
                    // 2n+1 backslashes + quote: n backslashes and a literal quote.
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (commandLine[i] == L'"') {
                ++i;
                if (inQuotes && i < n && commandLine[i] == L'"') {
                    // "" inside quotes: a literal quote, and the quoted part ends.
                    arg += L'"';
                    ++i;
                    inQuotes = false;
                } else {
                    inQuotes = !inQuotes;
                }
            } else {
                arg += commandLine[i++];
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring BuildCommandLine(const std::vector<std::wstring>& args) {
    std::wstring out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += L' ';
        if (i == 0) {
            // The program name is split by its own rule: quoted when it holds a blank.
            bool quote = args[0].empty() || args[0].find_first_of(L" \t") != std::wstring::npos;
            out += quote ? L"\"" + args[0] + L"\"" : args[0];
        } else {
            out += QuoteArgument(args[i]);
        }
    }
    return out;
}

}  // namespace sys
