/*
 * Implements FormatWide as one pass over the format. Plain characters are copied, and each % is
 * split into a Spec (flags, width, precision, a 64-bit flag and the conversion) that renders the
 * next value in args. Numbers go through narrow snprintf with the spec rebuilt, then are widened
 * from UTF-8; texts and characters are padded or cut by FormatText. The value's kind, not the
 * conversion, decides how it is read: a text under %d prints as text, and a number under %s prints
 * as a decimal.
 */
#include "common/WideFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sys/text.h"

namespace {

struct Spec {
    std::string flags;
    std::string width;
    std::string precision;  // with its '.'
    bool longLong = false;
    wchar_t conversion = 0;
};

std::wstring FormatNumber(const Spec& spec, const FormatArg& arg) {
    // Size prefixes are left out here; each case appends its own ll.
    std::string format = "%" + spec.flags + spec.width + spec.precision;
    char buffer[512];
    int n = -1;
    switch (spec.conversion) {
        case L'd':
        case L'i': {
            const long long v = arg.kind == FormatArg::Kind::Unsigned ? static_cast<long long>(arg.u)
                                : arg.kind == FormatArg::Kind::Float  ? static_cast<long long>(arg.f)
                                                                      : arg.i;
            // Without a 64-bit prefix the value is cut to int first, so %d reads 32 bits:
            // 4294967297 prints as 1.
            n = std::snprintf(buffer, sizeof buffer, (format + "lld").c_str(),
                              spec.longLong ? v : static_cast<long long>(static_cast<int>(v)));
            break;
        }
        case L'u':
        case L'x':
        case L'X':
        case L'o': {
            unsigned long long v = arg.kind == FormatArg::Kind::Unsigned ? arg.u
                                   : arg.kind == FormatArg::Kind::Float  ? static_cast<unsigned long long>(arg.f)
                                                                         : static_cast<unsigned long long>(arg.i);
            if (!spec.longLong) {
                // The value is likewise cut to 32 bits, so -12 under %u prints 4294967284.
                v = static_cast<unsigned int>(v);
            }
            n = std::snprintf(buffer, sizeof buffer, (format + "ll" + static_cast<char>(spec.conversion)).c_str(), v);
            break;
        }
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G': {
            const double v = arg.kind == FormatArg::Kind::Float      ? arg.f
                             : arg.kind == FormatArg::Kind::Unsigned ? static_cast<double>(arg.u)
                                                                     : static_cast<double>(arg.i);
            n = std::snprintf(buffer, sizeof buffer, (format + static_cast<char>(spec.conversion)).c_str(), v);
            break;
        }
        case L'p':
            // Flags, width and precision are ignored: the address prints as uppercase hex,
            // zero-padded to two digits per pointer byte, which is 16 digits on a 64-bit build.
            n = std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                              static_cast<unsigned long long>(arg.u));
            break;
        default:
            break;
    }
    if (n < 0) {
        return {};
    }
    // snprintf returns the length it needed, which can exceed the buffer, so only the bytes
    // actually written are kept.
    return sys::Utf8ToWide(
        std::string_view(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1)));
}

std::wstring FormatText(const Spec& spec, const std::wstring& text) {
    std::wstring value = text;
    if (!spec.precision.empty()) {
        const std::size_t limit = static_cast<std::size_t>(std::atoi(spec.precision.c_str() + 1));
        // Precision counts wide characters; a bare '.' reads as 0 and gives an empty text.
        value = value.substr(0, limit);
    }
    const std::size_t width = spec.width.empty() ? 0 : static_cast<std::size_t>(std::atoi(spec.width.c_str()));
    if (value.size() < width) {
        const std::wstring pad(width - value.size(), L' ');
        // Only the '-' flag matters here, so a '0' flag still pads with spaces: [%5s] of abc gives
        // '  abc' and [%-5s] gives 'abc  '.
        value = spec.flags.find('-') != std::string::npos ? value + pad : pad + value;
    }
    return value;
}

}  // namespace

FormatArg::FormatArg(const char* v) : kind(Kind::Text), text(v != nullptr ? sys::Utf8ToWide(v) : L"(null)") {}
FormatArg::FormatArg(const std::string& v) : kind(Kind::Text), text(sys::Utf8ToWide(v)) {}

std::wstring FormatWide(std::wstring_view format, const std::vector<FormatArg>& args) {
    std::wstring out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out += format[i];
            continue;
        }
        Spec spec;
        std::size_t j = i + 1;
        auto take = [&](std::string& into, auto accept) {
            while (j < format.size() && accept(format[j])) {
                into += static_cast<char>(format[j++]);
            }
        };
        // '0' is read as a flag before the width, so %04x has flags 0 and width 4.
        take(spec.flags, [](wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; });
        take(spec.width, [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        if (j < format.size() && format[j] == L'.') {
            spec.precision.assign(1, '.');
            ++j;
            take(spec.precision, [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        }
        // Size prefixes: l, ll, h, hh, I64, I32, z.
        while (j < format.size()) {
            if (format.substr(j, 3) == L"I64") {
                spec.longLong = true;
                j += 3;
            } else if (format.substr(j, 3) == L"I32") {
                j += 3;
            } else if (format[j] == L'l' || format[j] == L'z' || format[j] == L'j') {
                // ll, I64, z and j mark 64 bits; a single l does not, so %ld is cut to 32 bits
                // like %d.
                spec.longLong = spec.longLong || format[j] != L'l' || (j + 1 < format.size() && format[j + 1] == L'l');
                j += (format[j] == L'l' && j + 1 < format.size() && format[j + 1] == L'l') ? 2 : 1;
            } else if (format[j] == L'h') {
                // h is skipped, and the value is not narrowed to short.
                ++j;
            } else {
                break;
            }
        }
        if (j >= format.size()) {
            out.append(format.substr(i));  // a lone '%' at the end stays as written
            break;
        }
        spec.conversion = format[j];
        // i moves to the conversion, so the loop's ++i resumes after it.
        i = j;
        if (spec.conversion == L'%') {
            out += L'%';
            continue;
        }
        // A conversion with no value left prints nothing, but it is still consumed from the
        // format.
        if (next >= args.size()) {
            continue;
        }
        const FormatArg& arg = args[next++];
        if (spec.conversion == L's' || spec.conversion == L'S') {
            out += FormatText(
                spec, arg.kind == FormatArg::Kind::Text ? arg.text : FormatNumber(Spec{{}, {}, {}, true, L'd'}, arg));
        } else if (spec.conversion == L'c' || spec.conversion == L'C') {
            // A text gives its first character, or L'\0' when empty, which is appended as a
            // character; a number gives its low bits as a wchar_t.
            const wchar_t c = arg.kind == FormatArg::Kind::Text
                                  ? (arg.text.empty() ? L'\0' : arg.text[0])
                                  : static_cast<wchar_t>(arg.kind == FormatArg::Kind::Unsigned ? arg.u : arg.i);
            out += FormatText(spec, std::wstring(1, c));
        } else if (arg.kind == FormatArg::Kind::Text) {
            out += FormatText(spec, arg.text);
        } else {
            out += FormatNumber(spec, arg);
        }
    }
    return out;
}
