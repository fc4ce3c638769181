// Inside of the resource manager: the parsed elements of the packs and the builder that
// turns layout elements into controls.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "skarn/UIEngine.h"

class CContainerUI;
class CControlUI;

namespace skarn_detail {

struct XmlElement {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::vector<XmlElement> children;
    std::wstring text;

    const std::wstring* Attribute(const std::wstring& attributeName) const;
};

// Parses one XML text; false (with nothing added) when it is not well formed.
bool ParseXml(const std::string& utf8, XmlElement& root);

class ResourceManager : public IUIRes {
public:
    void SetXPMode(int on) override;
    bool IsXPMode() const override;
    bool AddResPackage(const std::wstring& path, int flags) override;
    int GetPackageCount() const override;
    bool FindString(const std::wstring& key, std::wstring& text) const override;
    bool HasLayout(const std::wstring& name) const override;
    bool HasStyle(const std::wstring& name) const override;
    bool HasMenu(unsigned resourceId) const override;
    void Clear() override;

    // Adds the resources of one XML document (the pack loader and tests use it).
    bool AddDocument(const std::string& utf8);

    std::shared_ptr<const XmlElement> FindLayout(const std::wstring& name) const;
    std::shared_ptr<const XmlElement> FindStyle(const std::wstring& name) const;
    std::shared_ptr<const XmlElement> FindMenu(unsigned resourceId) const;
    // The bytes of a pack image by its name (the entry's file name without folder and
    // ".png", compared without regard to case); null when no pack has it.
    std::shared_ptr<const std::string> FindImage(const std::wstring& name) const;
    // A font of the font table ("font12"): family and pixel size; false when unknown.
    bool FindFont(const std::wstring& name, std::wstring& family, int& pixelSize, bool& bold) const;
    std::vector<std::wstring> FontNames() const;
    // Adds an image under a name (the pack loader and tests use it).
    void AddImage(const std::wstring& name, std::string bytes);
    // Counts up whenever a pack or image is added, so caches of decoded images know.
    unsigned GetGeneration() const;

private:
    void AddElement(const XmlElement& element);
    void AddElementLocked(const XmlElement& element);

    mutable std::mutex m_lock;
    int m_xpMode = 0;
    int m_packages = 0;
    std::map<std::wstring, std::shared_ptr<const XmlElement>> m_layouts;  // lower-case name
    std::map<std::wstring, std::shared_ptr<const XmlElement>> m_styles;   // lower-case name
    std::map<unsigned, std::shared_ptr<const XmlElement>> m_menus;
    // String tables by language (lower-case "lang" of the table, empty for a table that
    // serves every language), each from key to text.
    std::map<std::wstring, std::map<std::wstring, std::wstring>> m_strings;
    std::map<std::wstring, std::shared_ptr<const std::string>> m_images;  // lower-case name
    struct Font {
        std::wstring family;
        int pixelSize = 12;
        bool bold = false;
    };
    std::map<std::wstring, Font> m_fonts;  // lower-case name
    unsigned m_generation = 0;
};

ResourceManager& Resources();

// Applies an element's attributes (its style first) and builds its child controls.
void ApplyElement(CControlUI* control, const XmlElement& element);
// A control for one layout element with its children; null when the class is unknown.
CControlUI* BuildControl(const XmlElement& element);

std::wstring Lower(const std::wstring& text);
// The language of the string tables that texts are read from, as a lower-case "lang":
// "zh-cn" on a Simplified Chinese system, "en" on any other.
std::wstring UiLanguage();
// A whole number in decimal or "0x" hexadecimal; false for anything else.
bool ParseInt(const std::wstring& text, long long& value);
bool ParseBool(const std::wstring& text);

}  // namespace skarn_detail
