#include "hesper/XmlDepth.h"

namespace {

// Position just past the first `close` at or after `from`, or the end of the text.
std::size_t After(std::string_view text, std::size_t from, std::string_view close) {
    const std::size_t at = text.find(close, from);
    return at == std::string_view::npos ? text.size() : at + close.size();
}

}  // namespace

bool XmlDepthWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        i = text.find('<', i);
        if (i == std::string_view::npos) break;
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = After(text, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = After(text, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = After(text, i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A declaration ends at its first '>': stopping early only means more of the
            // text is read as markup, which can only raise the count.
            i = After(text, i + 2, ">");
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            i = After(text, i + 2, ">");
        } else {
            // An opening tag: up to its '>' outside quoted attribute values.
            std::size_t j = i + 1;
            char quote = 0;
            bool selfClosing = false;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    selfClosing = text[j - 1] == '/';
                    break;
                }
            }
            if (!selfClosing && ++depth > maxDepth) return false;
            i = j < text.size() ? j + 1 : text.size();
        }
    }
    return true;
}
