/*
 * Converts text between wide strings, UTF-8, UTF-16LE and Windows code pages, and folds letter
 * case. UTF-8 and UTF-16LE are encoded and decoded by hand, and every other code page goes through
 * iconv: IconvName turns a code page number into an iconv charset name, and Converter runs the
 * conversion, putting a replacement in place of input it cannot convert. The ANSI code page is
 * read lazily from the CORVALO_ACP environment variable, falls back to 936, and can be overridden
 * with SetAnsiCodePage. Code page 0 means the current ANSI code page. Case folding handles ASCII
 * directly and other characters through one shared C.UTF-8 locale.
 */
#include "sys/text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <string>

namespace sys {
namespace {

// U+FFFD, used for code points that cannot be encoded and for invalid input.
constexpr wchar_t kReplacement = 0xFFFD;

bool IsSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

void AppendUtf8(std::string& out, std::uint32_t c) {
    // Code points above U+10FFFF and lone surrogates have no UTF-8 form, so they are written as
    // U+FFFD.
    if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, c = 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// 0 until first asked: then the CORVALO_ACP setting is read (see AnsiCodePage).
std::atomic<unsigned> ansiCodePage{0};
// Used when CORVALO_ACP is unset, malformed or names a code page iconv cannot open.
constexpr unsigned kDefaultAnsiCodePage = 936;

// iconv's name for a Windows code page number.
std::string IconvName(unsigned codePage) {
    switch (codePage) {
        case 0:
            // 0 stands for the current ANSI code page, so the name is looked up again for the
            // number AnsiCodePage returns.
            return IconvName(AnsiCodePage());
        case 65001:
            return "UTF-8";
        case 1200:
            return "UTF-16LE";
        case 1201:
            return "UTF-16BE";
        case 20127:
            return "ASCII";
        case 20936:
            return "GB2312";
        case 54936:
            return "GB18030";
        case 950:
            return "BIG5";
        case 51949:
            return "EUC-KR";
        case 20932:
            return "EUC-JP";
        default:
            // 28591 gives ISO-8859-1 and 28605 gives ISO-8859-15. Any other number becomes CP plus
            // the number, so 936 becomes CP936.
            if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
            return "CP" + std::to_string(codePage);
    }
}

// One conversion through iconv. Characters that cannot be converted become `bad`
// (skipping one input unit), as WideCharToMultiByte uses its default character.
class Converter {
public:
    // iconv_open signals failure with (iconv_t)-1. ok() tests for that value, and the destructor
    // closes only a descriptor that actually opened.
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // expected: the room to take at once (the result's likely size), so that a large
    // text is not copied each time the result outgrows its room.
    std::string Run(const char* in, std::size_t inLeft, std::size_t unit, std::string_view bad,
                    std::size_t expected = 0) {
        std::string out;
        out.reserve(expected);
        // Each iconv call fills this staging buffer, and whatever it produced is appended before
        // the next call.
        char buf[4096];
        while (inLeft > 0) {
            char* outPtr = buf;
            std::size_t outLeft = sizeof buf;
            // iconv advances in, inLeft, outPtr and outLeft itself. The const_cast only fits the
            // char** parameter, because the input is read and never written.
            std::size_t r = iconv(cd_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
            out.append(buf, static_cast<std::size_t>(outPtr - buf));
            if (r == static_cast<std::size_t>(-1)) {
                // The buffer is full. What it held has already been appended, so the loop goes
                // round again with an empty buffer.
                if (errno == E2BIG) continue;
                // EILSEQ or EINVAL (truncated sequence): replace one unit and go on.
                out.append(bad);
                // One unit is the width of a wchar_t for wide input and one byte otherwise. The
                // skip is capped at what remains, so a truncated tail still ends the loop.
                std::size_t skip = inLeft < unit ? inLeft : unit;
                in += skip;
                inLeft -= skip;
                // Returns the descriptor to its initial shift state, so the bytes after the
                // skipped unit are not read in a stale state.
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            }
        }
        char* outPtr = buf;
        std::size_t outLeft = sizeof buf;
        // A null input with a real output buffer writes whatever a stateful encoding needs to
        // return to its initial state.
        iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buf, static_cast<std::size_t>(outPtr - buf));
        return out;
    }

private:
    iconv_t cd_;
};

std::string WideToCharset(std::wstring_view wide, const std::string& charset) {
    Converter c(charset, "WCHAR_T");
    if (!c.ok()) return {};
    // Unconvertible characters become "?". An unknown charset gives an empty string.
    return c.Run(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t), sizeof(wchar_t), "?");
}

std::wstring CharsetToWide(std::string_view bytes, const std::string& charset) {
    Converter c("WCHAR_T", charset);
    if (!c.ok()) return {};
    const wchar_t replacement = kReplacement;
    // The output is in WCHAR_T units, so the replacement is passed as the raw bytes of one
    // wchar_t. Bad input is skipped one byte at a time.
    std::string raw = c.Run(bytes.data(), bytes.size(), 1,
                            std::string_view(reinterpret_cast<const char*>(&replacement), sizeof replacement));
    // Integer division drops any partial trailing unit. memcpy copies the bytes out of the
    // std::string without relying on how its storage is aligned.
    std::wstring out(raw.size() / sizeof(wchar_t), L'\0');
    if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * sizeof(wchar_t));
    return out;
}

locale_t UnicodeLocale() {
    static locale_t loc = [] {
        // The locale is created once, on first use. When C.UTF-8 is not available it falls back to
        // the C locale.
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

wchar_t FoldUpper(wchar_t c) {
    // ASCII letters are mapped without a locale lookup: 'a' - 'A' is 32.
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), UnicodeLocale()));
}

wchar_t FoldLower(wchar_t c) {
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
    return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), UnicodeLocale()));
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    // Each input byte produces at most one wide character, so the input size is enough room.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, which rules out overlong
        // forms, surrogates and values above U+10FFFF.
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are never valid lead bytes, since they could only start overlong two-byte
        // forms.
        if (b >= 0xC2 && b <= 0xDF)
            len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            // After E0 the second byte must be A0..BF, which excludes overlong three-byte forms.
            // After ED it must be 80..9F, which excludes the surrogates D800..DFFF.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            // After F0 the second byte must be at least 90, which excludes overlong four-byte
            // forms. After F4 it must be at most 8F, which caps the value at U+10FFFF.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        std::uint32_t c = b & (0x7F >> len);
        int k = 1;
        // Stops at the end of the input or at the first byte that does not fit. k then counts the
        // bytes that were accepted, lead byte included.
        for (; len && k < len && i + k < n; ++k) {
            unsigned char t = p[i + k];
            if (k == 1 ? (t < lo || t > hi) : (t & 0xC0) != 0x80) break;
            c = (c << 6) | (t & 0x3F);
        }
        if (len == 0 || k < len) {
            // One replacement character per maximal invalid subpart.
            out += kReplacement;
            // Advancing by k consumes the lead byte and the continuation bytes that matched. For
            // E2 82 41, the first two bytes give one U+FFFD and 41 is then decoded as 'A'. An
            // invalid lead byte has k = 1.
            i += static_cast<std::size_t>(k);
            continue;
        }
        // For E2 82 AC: c starts as 0x2, becomes (0x2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C =
        // 0x20AC.
        out += static_cast<wchar_t>(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

namespace {
// A wide character's code as an unsigned number (wchar_t is a signed type here).
std::uint32_t CodePoint(wchar_t wc) {
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wc));
}
}  // namespace

std::string WideToUtf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto c = CodePoint(wide[i]);
        // A UTF-16 surrogate pair that arrived unjoined still names one character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            auto d = CodePoint(wide[i + 1]);
            if (d >= 0xDC00 && d <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string WideToUtf16Le(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size() * 2);
    auto put = [&out](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    for (wchar_t wc : wide) {
        auto c = CodePoint(wc);
        if (c > 0x10FFFF) c = kReplacement;
        // For U+1F600, c becomes 0xF600, the high unit is 0xD800+0x3D = 0xD83D and the low unit is
        // 0xDC00+0x200 = 0xDE00. Values below 0x10000, lone surrogates included, are written as
        // one unit unchanged.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

std::wstring Utf16LeToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size() / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // An odd trailing byte is ignored.
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            std::uint32_t v = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate that has no partner is kept as it is.
        out += static_cast<wchar_t>(u);
    }
    return out;
}

std::size_t Utf16Length(std::wstring_view wide) {
    std::size_t n = 0;
    // Counts UTF-16 units: characters at or above 0x10000 need a surrogate pair.
    for (wchar_t c : wide) n += (static_cast<std::uint32_t>(c) >= 0x10000) ? 2 : 1;
    return n;
}

namespace {

// The code page CORVALO_ACP names, when it is a number iconv can convert; otherwise the
// default. A code page the conversions cannot use would turn every ANSI text into
// question marks, so it is not taken.
unsigned CodePageFromSetting() {
    const char* text = std::getenv("CORVALO_ACP");
    if (!text || !*text) return kDefaultAnsiCodePage;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    // Rejects trailing characters and values outside 1..65535. Rejecting 0 matters because 0 would
    // mean the ANSI code page itself.
    if (errno != 0 || *end != '\0' || n == 0 || n > 65535) return kDefaultAnsiCodePage;
    const auto codePage = static_cast<unsigned>(n);
    // UTF-8 is converted by hand, so it needs no iconv check.
    if (codePage == 65001) return codePage;
    // Probes the direction WideToCharset uses, from WCHAR_T to the code page's charset.
    iconv_t cd = iconv_open(IconvName(codePage).c_str(), "WCHAR_T");
    if (cd == reinterpret_cast<iconv_t>(-1)) return kDefaultAnsiCodePage;
    iconv_close(cd);
    return codePage;
}

}  // namespace

unsigned AnsiCodePage() {
    unsigned codePage = ansiCodePage.load();
    if (codePage != 0) return codePage;
    unsigned unread = 0;
    // Only a stored 0 is replaced, so a value stored meanwhile by SetAnsiCodePage or by another
    // first reader is kept. The final load returns whichever value won.
    ansiCodePage.compare_exchange_strong(unread, CodePageFromSetting());
    return ansiCodePage.load();
}

// Storing 0 makes the next AnsiCodePage call read CORVALO_ACP again.
void SetAnsiCodePage(unsigned codePage) { ansiCodePage.store(codePage); }

std::string WideToAnsi(std::wstring_view wide) { return WideToCodePage(wide, AnsiCodePage()); }
std::wstring AnsiToWide(std::string_view ansi) { return CodePageToWide(ansi, AnsiCodePage()); }
std::string WideToGb2312(std::wstring_view wide) { return WideToCharset(wide, "GB2312"); }
std::wstring Gb2312ToWide(std::string_view gb) { return CharsetToWide(gb, "GB2312"); }

std::string WideToCodePage(std::wstring_view wide, unsigned codePage) {
    // 65001 goes through the hand-written UTF-8 encoder, not iconv.
    if (codePage == 65001) return WideToUtf8(wide);
    return WideToCharset(wide, IconvName(codePage));
}

std::wstring CodePageToWide(std::string_view bytes, unsigned codePage) {
    if (codePage == 65001) return Utf8ToWide(bytes);
    return CharsetToWide(bytes, IconvName(codePage));
}

std::string ConvertCodePage(std::string_view bytes, unsigned fromCodePage, unsigned toCodePage) {
    // Both code pages pass through IconvName, so 0 means ANSI on either side. Converter skips bad
    // input one byte at a time, and the result is given room for as many bytes as the input has.
    Converter c(IconvName(toCodePage), IconvName(fromCodePage));
    if (!c.ok()) return {};
    return c.Run(bytes.data(), bytes.size(), 1, "?", bytes.size());
}

std::wstring ToLower(std::wstring_view s) {
    std::wstring out(s);
    for (auto& c : out) c = FoldLower(c);
    return out;
}

std::wstring ToUpper(std::wstring_view s) {
    std::wstring out(s);
    for (auto& c : out) c = FoldUpper(c);
    return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Identical characters skip folding. The comparison runs per wchar_t, so the lengths must
        // match exactly.
        if (a[i] != b[i] && FoldUpper(a[i]) != FoldUpper(b[i])) return false;
    }
    return true;
}

}  // namespace sys
