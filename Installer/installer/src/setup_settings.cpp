/*
 * Holds the setup program's process-wide settings and its command-line parser. SetupSettings is a
 * single instance created on first use of Get; ResetForTest overwrites it with a freshly built
 * object. CCmdLine::Parse clears the previous arguments, then Tokenize splits the text on blanks,
 * with double quotes grouping. ParseArgs then keeps only switches and their values, in a map keyed
 * by lower-cased name. HasKey and GetValue compare names exactly, so they find a switch only when
 * asked with its lower-case name.
 */
#include "installer/setup_settings.h"

#include "sys/text.h"

SetupSettings& SetupSettings::Get() {
    static SetupSettings settings;
    return settings;
}

void SetupSettings::ResetForTest() { Get() = SetupSettings(); }

std::vector<std::wstring> CCmdLine::Tokenize(const std::wstring& text) {
    std::vector<std::wstring> tokens;
    // Runs of blanks collapse into one separator. A leading blank still pushes one empty token: "
    // a" gives "" and "a".
    auto isBlank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    std::wstring token;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t c = text[i];
        if (!quoted && isBlank(c)) {
            tokens.push_back(token);
            token.clear();
            while (i < text.size() && isBlank(text[i])) ++i;
            continue;
        }
        // Quotes are dropped and only switch the blank handling: a"b c"d becomes the single token
        // ab cd.
        if (c == L'"') {
            // A backslash just before the quote stays in the token; the quote still toggles.
            quoted = !quoted;
        } else {
            token += c;
        }
        ++i;
    }
    // A line that ends inside quotes keeps what the open quote started: the quote runs to the end.
    if (quoted || !token.empty() || text.empty() || !isBlank(text.back())) tokens.push_back(token);
    return tokens;
}

bool CCmdLine::Parse(const std::wstring& text) {
    m_args.clear();
    ParseArgs(Tokenize(text));
    return true;
}

void CCmdLine::ParseArgs(const std::vector<std::wstring>& tokens) {
    // A quoted "-x" counts as a switch too, since Tokenize has already removed the quotes.
    auto isSwitch = [](const std::wstring& t) { return !t.empty() && (t[0] == L'-' || t[0] == L'/'); };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::wstring& token = tokens[i];
        if (!isSwitch(token)) continue;
        // Every leading '-' and '/' is stripped, so "--Path=D:\x" leaves "Path=D:\x". A token of
        // only dashes or slashes leaves an empty rest and is skipped.
        std::wstring rest = token.substr(
            token.find_first_not_of(L"-/") == std::wstring::npos ? token.size() : token.find_first_not_of(L"-/"));
        if (rest.empty() || rest[0] == L'=') continue;
        std::wstring name, value;
        auto eq = rest.find(L'=');
        if (eq != std::wstring::npos) {
            name = rest.substr(0, eq);
            value = rest.substr(eq + 1);
        } else {
            name = rest;
            // A switch without '=' takes the next token as its value unless that token is itself a
            // switch. "/dir D:\x" gives dir=D:\x, while "/quiet /dir" leaves quiet empty.
            if (i + 1 < tokens.size() && !isSwitch(tokens[i + 1])) value = tokens[++i];
        }
        // A repeated name keeps its last value. Tokens that are neither switches nor consumed
        // values are ignored.
        m_args[sys::ToLower(name)] = value;
    }
}

bool CCmdLine::HasKey(const std::wstring& name) const { return m_args.count(name) != 0; }

std::wstring CCmdLine::GetValue(const std::wstring& name) const {
    auto it = m_args.find(name);
    return it == m_args.end() ? std::wstring() : it->second;
}

std::vector<std::wstring> CCmdLine::Names() const {
    std::vector<std::wstring> names;
    for (const auto& arg : m_args) names.push_back(arg.first);
    return names;
}
