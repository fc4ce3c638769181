/*
 * Adds text filtering to table items and clamped checkbox placement to simple table items. Each
 * filter item keeps its text in one buffer whose first wchar_t holds the length bit for bit. The
 * table hides an item only when a key is set, the item has text, and that text differs from the
 * key ignoring case. SetFilterKey applies this to every item, and SetFilterData applies it to one
 * item that sits in a filter table.
 */
#include "marrix/FilterTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>

namespace {

// A filter data block: its length (bit for bit in the first character), then its
// characters.
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));

std::size_t StoredLength(const wchar_t* stored) {
    std::uint32_t length = 0;
    std::memcpy(&length, stored, sizeof length);
    return length;
}

bool SameNoCase(const wchar_t* stored, const std::wstring& b) {
    const std::size_t length = StoredLength(stored);
    if (length != b.size()) return false;
    for (std::size_t i = 0; i < length; ++i) {
        // stored[0] holds the length, so character i sits at stored[i + 1].
        if (std::towlower(stored[i + 1]) != std::towlower(b[i])) return false;
    }
    return true;
}

CFilterTableUI* OwnerTable(const CListItemUI& item) { return dynamic_cast<CFilterTableUI*>(item.GetOwnerList()); }

}  // namespace

void CFilterTableItemUI::SetFilterData(const std::wstring& data) {
    if (data.empty()) {
        m_filterData.reset();
    } else if (GetFilterData() != data) {
        m_filterData = std::make_unique_for_overwrite<wchar_t[]>(data.size() + 1);
        const auto length = static_cast<std::uint32_t>(data.size());
        std::memcpy(m_filterData.get(), &length, sizeof length);
        std::copy(data.begin(), data.end(), m_filterData.get() + 1);
    }
    if (CFilterTableUI* table = OwnerTable(*this)) SetVisible(!table->IsFiltered(*this));
}

std::wstring CFilterTableItemUI::GetFilterData() const {
    if (!m_filterData) return std::wstring();
    return std::wstring(m_filterData.get() + 1, StoredLength(m_filterData.get()));
}

bool CFilterTableItemUI::IsFilter() const {
    const CFilterTableUI* table = OwnerTable(*this);
    return table != nullptr && table->IsFiltered(*this);
}

bool CFilterTableUI::IsFiltered(const CFilterTableItemUI& item) const {
    // With key L"abc", an item with L"ABC" or with no filter text stays shown, and L"abd" is
    // hidden. An empty key hides nothing.
    return !m_filterKey.empty() && item.m_filterData && !SameNoCase(item.m_filterData.get(), m_filterKey);
}

void CFilterTableUI::SetFilterKey(const std::wstring& key) {
    m_filterKey = key;
    ApplyFilter();
}

void CFilterTableUI::ApplyFilter() {
    for (int i = 0, n = GetItemCount(); i < n; ++i) {
        if (auto* item = dynamic_cast<CFilterTableItemUI*>(GetListItem(i))) item->SetVisible(!IsFiltered(*item));
    }
}

void CSimpleTableItemUI::SetCheckBoxPos(int left, int top, int width, int height, int anchor) {
    // Each value is clamped into 16 bits, so 40000 is stored as 32767.
    auto small = [](int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); };
    m_boxLeft = small(left);
    m_boxTop = small(top);
    m_boxWidth = small(width);
    m_boxHeight = small(height);
    m_boxAnchor = static_cast<std::int8_t>(std::clamp(anchor, -128, 127));
    PlanCheckBox(m_checkable);
}

void CSimpleTableItemUI::PlaceCheckBox(CCheckBoxUI* box) {
    box->SetInitPos(m_boxLeft, m_boxTop, m_boxWidth, m_boxHeight, m_boxAnchor);
}

void CSimpleTableItemUI::SetCheckable(bool checkable) {
    m_checkable = checkable;
    if (HasCheckBox()) EnableCheckBox(checkable);
}
