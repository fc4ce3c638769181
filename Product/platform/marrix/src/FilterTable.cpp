/*
 * Hides table rows whose filter data differs, ignoring case, from the table's key. Setting the key
 * reapplies the filter to every row, and a row re-checks itself when its data changes, if it
 * belongs to a filter table. Check-box placement is stored in narrow clamped fields.
 */
#include "marrix/FilterTable.h"

#include <algorithm>
#include <cwctype>

namespace {

// Lengths must match before the character comparison; "Docs" and "DOCS" match.
bool SameNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

// A null result means no filter-table owner; callers then leave visibility alone and report the
// row as not filtered.
CFilterTableUI* OwnerTable(const CListItemUI& item) { return dynamic_cast<CFilterTableUI*>(item.GetOwnerList()); }

}  // namespace

void CFilterTableItemUI::SetFilterData(const std::wstring& data) {
    m_filterData = data;
    if (CFilterTableUI* table = OwnerTable(*this)) SetVisible(!table->IsFiltered(*this));
}

bool CFilterTableItemUI::IsFilter() const {
    const CFilterTableUI* table = OwnerTable(*this);
    return table != nullptr && table->IsFiltered(*this);
}

bool CFilterTableUI::IsFiltered(const CFilterTableItemUI& item) const {
    // An empty key shows every row, and empty data is never hidden. With key "pdf", data "" and
    // "PDF" show while "doc" hides.
    return !m_filterKey.empty() && !item.GetFilterData().empty() && !SameNoCase(item.GetFilterData(), m_filterKey);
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
    // Values are clamped, not wrapped: 40000 becomes 32767, and an anchor of 300 becomes 127.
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
    // Only an existing check box is enabled or disabled; the flag is kept either way.
    if (HasCheckBox()) EnableCheckBox(checkable);
}
