#include "marrix/FilterTable.h"

#include <cwctype>

namespace {

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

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
    CCheckBoxUI* box = CreateCheckBox();
    box->SetInitPos(left, top, width, height, anchor);
    box->SetEnabled(m_checkable);
}

void CSimpleTableItemUI::SetCheckable(bool checkable) {
    m_checkable = checkable;
    if (CCheckBoxUI* box = GetCheckBox()) box->SetEnabled(checkable);
}
