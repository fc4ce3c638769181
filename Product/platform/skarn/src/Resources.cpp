/*
 * Loads resource packs (zip archives) into one process-wide table guarded by a mutex, and builds
 * control trees from the parsed XML. Each PNG entry becomes raw image bytes keyed by its
 * lowercased file name without folders or extension. Each XML entry is parsed with rapidxml into
 * an XmlElement tree, then sorted into layouts, styles, menus, fonts and per-language string
 * tables. Lookups lowercase the name (string keys and menu ids excepted) and return shared
 * pointers to const elements, so a caller keeps what it found even after Clear. A generation
 * counter rises on each change to the tables, letting readers tell that their cached results may
 * be stale.
 */
#include "Resources.h"

#include <unzip.h>

#include <cerrno>
#include <cwchar>

#include "hesper/XmlDepth.h"
#include "rapidxml.hpp"
#include "skarn/CControlUI.h"
#include "sys/facts.h"
#include "sys/path.h"
#include "sys/text.h"

namespace skarn_detail {
namespace {

// A pack entry larger than this is not a layout; it is skipped rather than read.
constexpr unsigned long long kMaxEntryBytes = 16ull * 1024 * 1024;
// The system language whose string tables carry lang="zh-CN".
constexpr sys::LANGID kLangChineseSimplified = 0x0804;

// Copies recursively, keeping attributes in document order, duplicates included. Data and CDATA
// children are appended into one text, so <a>x<![CDATA[y]]></a> gives "xy"; comments and other
// node kinds are dropped.
void Convert(const rapidxml::xml_node<char>* node, XmlElement& out) {
    out.name = sys::Utf8ToWide(std::string(node->name(), node->name_size()));
    for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
        out.attributes.emplace_back(sys::Utf8ToWide(std::string(a->name(), a->name_size())),
                                    sys::Utf8ToWide(std::string(a->value(), a->value_size())));
    }
    for (auto* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element) {
            out.children.emplace_back();
            Convert(child, out.children.back());
        } else if (child->type() == rapidxml::node_data || child->type() == rapidxml::node_cdata) {
            out.text += sys::Utf8ToWide(std::string(child->value(), child->value_size()));
        }
    }
}

// The size is checked before opening, so an oversized entry is never decompressed.
bool ReadEntry(unzFile zip, std::string& out) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    if (info.uncompressed_size > kMaxEntryBytes) return false;
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    out.resize(static_cast<std::size_t>(info.uncompressed_size));
    // An empty entry is not read at all; zero bytes then counts as a full read.
    int read = out.empty() ? 0 : unzReadCurrentFile(zip, out.data(), static_cast<unsigned>(out.size()));
    // Closing reports a CRC mismatch once the entry has been read to its end, so a damaged entry
    // fails here even when the byte count matches.
    const bool crcOk = unzCloseCurrentFile(zip) == UNZ_OK;
    return read == static_cast<int>(out.size()) && crcOk;
}

std::wstring EntryName(unzFile zip) {
    // One byte is kept back from unzip, so the zero-filled buffer always ends the name even when
    // it is cut short.
    char name[1024] = {};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name) - 1, nullptr, 0, nullptr, 0) != UNZ_OK) return {};
    return sys::Utf8ToWide(name);
}

}  // namespace

// Names compare without case; on duplicate attributes the first one wins.
const std::wstring* XmlElement::Attribute(const std::wstring& attributeName) const {
    for (const auto& [n, v] : attributes) {
        if (sys::EqualsNoCase(n, attributeName)) return &v;
    }
    return nullptr;
}

std::wstring Lower(const std::wstring& text) { return sys::ToLower(text); }

bool ParseInt(const std::wstring& text, long long& value) {
    // Decimal, or hexadecimal with "0x"; a leading zero does not make it octal. Without
    // exceptions: many attributes are looked at as numbers that are none (or empty).
    const bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
    // Examples: "0x1F" sets 31 and returns true; "012" sets 12; "12px" sets 12 yet returns false;
    // "" returns false and leaves value untouched.
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    // errno is saved and restored so the caller's errno is the same after the call.
    const int saved = errno;
    errno = 0;
    const long long parsed = std::wcstoll(begin, &end, hex ? 16 : 10);
    const bool outOfRange = errno == ERANGE;
    errno = saved;
    // No digits, or a number beyond the range: the value stays as it was. Digits with
    // more after them: the value is read, yet the text is no number.
    if (end == begin || outOfRange) return false;
    value = parsed;
    return static_cast<std::size_t>(end - begin) == text.size();
}

// Case-insensitive; any other text, an empty one included, is false.
bool ParseBool(const std::wstring& text) {
    const std::wstring t = Lower(text);
    return t == L"1" || t == L"true" || t == L"yes";
}

bool ParseXml(const std::string& utf8, XmlElement& root) {
    // The nesting depth is checked before rapidxml, which descends recursively through nested
    // elements.
    if (!XmlDepthWithin(utf8)) return false;
    // rapidxml parses in place and writes into the buffer, so it works on a zero-terminated copy.
    std::vector<char> buffer(utf8.begin(), utf8.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> doc;
    try {
        doc.parse<rapidxml::parse_trim_whitespace>(buffer.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }
    const auto* node = doc.first_node();
    if (!node) return false;
    // root is reset only after a successful parse; on any failure it is left as it was.
    root = XmlElement{};
    Convert(node, root);
    return true;
}

void ResourceManager::SetXPMode(int on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_xpMode = on;
}

bool ResourceManager::IsXPMode() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_xpMode != 0;
}

bool ResourceManager::AddResPackage(const std::wstring& path, int flags) {
    (void)flags;
    // A path that has no host form fails before any zip call.
    const auto host = sys::ToHostPath(path);
    if (!host) return false;
    unzFile zip = unzOpen64(host->string().c_str());
    if (!zip) return false;
    bool ok = true;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        const std::wstring name = EntryName(zip);
        // A name shorter than four characters cannot carry ".png" or ".xml".
        if (name.size() < 4) continue;
        const std::wstring ext = Lower(name.substr(name.size() - 4));
        if (ext == L".png") {
            std::string bytes;
            if (!ReadEntry(zip, bytes)) {
                ok = false;
                continue;
            }
            // The image key drops folders and the extension: "img/Button.PNG" becomes "Button",
            // stored lowercased by AddImage. A later entry with the same file name replaces the
            // earlier one.
            const std::size_t slash = name.find_last_of(L"/\\");
            const std::wstring file = slash == std::wstring::npos ? name : name.substr(slash + 1);
            AddImage(file.substr(0, file.size() - 4), std::move(bytes));
            continue;
        }
        if (ext != L".xml") continue;
        std::string text;
        // A failed entry marks the pack as failed, yet the remaining entries are still read and
        // kept.
        if (!ReadEntry(zip, text) || !AddDocument(text)) ok = false;
    }
    unzClose(zip);
    std::lock_guard<std::mutex> lock(m_lock);
    // Only a pack read without any failure is counted; the generation rises regardless, since some
    // of its entries may already have been added.
    if (ok) ++m_packages;
    ++m_generation;
    return ok;
}

int ResourceManager::GetPackageCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packages;
}

bool ResourceManager::AddDocument(const std::string& utf8) {
    XmlElement root;
    if (!ParseXml(utf8, root)) return false;
    // A document is either one resource element or a list of them under any root.
    const std::wstring rootName = Lower(root.name);
    if (rootName == L"window" || rootName == L"style" || rootName == L"menu" || rootName == L"strings" ||
        rootName == L"font") {
        AddElement(root);
    } else {
        for (const auto& child : root.children) AddElement(child);
    }
    return true;
}

void ResourceManager::AddElement(const XmlElement& element) {
    std::lock_guard<std::mutex> lock(m_lock);
    AddElementLocked(element);
}

// The caller must hold m_lock; "fonts" recurses into this same function, not into AddElement, to
// avoid taking the lock twice.
void ResourceManager::AddElementLocked(const XmlElement& element) {
    const std::wstring kind = Lower(element.name);
    if (kind == L"window") {
        // An element without a name is ignored; a later one with the same name (in any case)
        // replaces the earlier.
        if (const auto* name = element.Attribute(L"name"))
            m_layouts[Lower(*name)] = std::make_shared<XmlElement>(element);
    } else if (kind == L"style") {
        if (const auto* name = element.Attribute(L"name"))
            m_styles[Lower(*name)] = std::make_shared<XmlElement>(element);
    } else if (kind == L"menu") {
        long long id = 0;
        const auto* idText = element.Attribute(L"id");
        // Non-numeric, trailing-text or negative ids are ignored.
        if (idText && ParseInt(*idText, id) && id >= 0)
            m_menus[static_cast<unsigned>(id)] = std::make_shared<XmlElement>(element);
    } else if (kind == L"font") {
        const auto* name = element.Attribute(L"name");
        const auto* family = element.Attribute(L"family");
        long long size = 0;
        const auto* sizeText = element.Attribute(L"size");
        // A font needs name, family and a whole size from 1 to 399; bold only when the attribute
        // reads 1, true or yes.
        if (name && family && sizeText && ParseInt(*sizeText, size) && size > 0 && size < 400) {
            const auto* bold = element.Attribute(L"bold");
            m_fonts[Lower(*name)] = Font{*family, static_cast<int>(size), bold && ParseBool(*bold)};
        }
    } else if (kind == L"fonts") {
        for (const auto& f : element.children) AddElementLocked(f);
    } else if (kind == L"strings") {
        const auto* lang = element.Attribute(L"lang");
        // A table without lang is stored under the empty key, which FindString uses as the
        // fallback.
        auto& table = m_strings[lang ? Lower(*lang) : std::wstring()];
        for (const auto& s : element.children) {
            const auto* key = s.Attribute(L"key");
            if (!key) continue;
            const auto* value = s.Attribute(L"value");
            // Keys are case-sensitive; a value attribute wins over the element's text.
            table[*key] = value ? *value : s.text;
        }
    }
}

std::wstring UiLanguage() {
    // Simplified Chinese systems read the Chinese tables; every other system the English ones.
    return sys::GetSystemDefaultLangID() == kLangChineseSimplified ? L"zh-cn" : L"en";
}

bool ResourceManager::FindString(const std::wstring& key, std::wstring& text) const {
    // Worked out before the lock is taken; the UI language table is searched first, then the table
    // without a language.
    const std::wstring language = UiLanguage();
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::wstring& lang : {language, std::wstring()}) {
        const auto table = m_strings.find(lang);
        if (table == m_strings.end()) continue;
        const auto found = table->second.find(key);
        if (found == table->second.end()) continue;
        text = found->second;
        return true;
    }
    return false;
}

std::shared_ptr<const XmlElement> ResourceManager::FindLayout(const std::wstring& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_layouts.find(Lower(name));
    return found == m_layouts.end() ? nullptr : found->second;
}

std::shared_ptr<const XmlElement> ResourceManager::FindStyle(const std::wstring& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_styles.find(Lower(name));
    return found == m_styles.end() ? nullptr : found->second;
}

std::shared_ptr<const XmlElement> ResourceManager::FindMenu(unsigned resourceId) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_menus.find(resourceId);
    return found == m_menus.end() ? nullptr : found->second;
}

std::shared_ptr<const std::string> ResourceManager::FindImage(const std::wstring& name) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_images.find(Lower(name));
    return found == m_images.end() ? nullptr : found->second;
}

bool ResourceManager::FindFont(const std::wstring& name, std::wstring& family, int& pixelSize, bool& bold) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_fonts.find(Lower(name));
    if (found == m_fonts.end()) return false;
    family = found->second.family;
    pixelSize = found->second.pixelSize;
    bold = found->second.bold;
    return true;
}

// Bumping the generation lets image caches keyed on it notice the new bytes.
void ResourceManager::AddImage(const std::wstring& name, std::string bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_images[Lower(name)] = std::make_shared<const std::string>(std::move(bytes));
    ++m_generation;
}

std::vector<std::wstring> ResourceManager::FontNames() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::wstring> names;
    for (const auto& entry : m_fonts) names.push_back(entry.first);
    return names;
}

unsigned ResourceManager::GetGeneration() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_generation;
}

bool ResourceManager::HasLayout(const std::wstring& name) const { return FindLayout(name) != nullptr; }
bool ResourceManager::HasStyle(const std::wstring& name) const { return FindStyle(name) != nullptr; }
bool ResourceManager::HasMenu(unsigned resourceId) const { return FindMenu(resourceId) != nullptr; }

// The generation is bumped, not reset, so a value read before Clear never matches one read after
// it.
void ResourceManager::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_packages = 0;
    m_xpMode = 0;
    m_layouts.clear();
    m_styles.clear();
    m_menus.clear();
    m_strings.clear();
    m_images.clear();
    m_fonts.clear();
    ++m_generation;
}

ResourceManager& Resources() {
    // Created on first use, with C++ making that first initialisation thread-safe, and never
    // deleted, so it stays usable while other static objects are destroyed.
    static auto* manager = new ResourceManager();
    return *manager;
}

void ApplyElement(CControlUI* control, const XmlElement& element) {
    // The style is applied before every other attribute, wherever it stands in the element.
    if (const auto* style = element.Attribute(L"style")) control->SetStyle(*style);
    for (const auto& [name, value] : element.attributes) {
        if (!sys::EqualsNoCase(name, L"style")) control->SetAttribute(name, value);
    }
    // Inner text becomes the control's text only when neither a text nor a textkey attribute is
    // present.
    if (!element.text.empty() && !element.Attribute(L"text") && !element.Attribute(L"textkey")) {
        control->SetText(element.text);
    }
    CContainerUI* container = control->AsContainer();
    if (!container) return;
    for (const auto& child : element.children) {
        if (CControlUI* built = BuildControl(child)) {
            // A child the container refuses is deleted here.
            if (!container->Add(built)) delete built;
        }
    }
}

CControlUI* BuildControl(const XmlElement& element) {
    // An unknown element name gives null, and ApplyElement then skips that element with its whole
    // subtree.
    CControlUI* control = GetUIEngine()->CreateControl(element.name);
    if (!control) return nullptr;
    ApplyElement(control, element);
    return control;
}

}  // namespace skarn_detail
