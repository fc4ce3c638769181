// The task tables of the user-interface library: a table whose items carry filter data
// and that hides the items whose filter data does not match its filter key, and the
// simple table item the task lists are made of.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "skarn/CListUI.h"

class CFilterTableUI;

class CFilterTableItemUI : public CTableItemUI {
public:
    std::wstring GetClass() const override { return L"FilterTableItem"; }
    // The key the table's filter compares (a device key); empty data is never filtered.
    void SetFilterData(const std::wstring& data);
    std::wstring GetFilterData() const;
    // Whether the table's filter key currently hides this item.
    bool IsFilter() const;

private:
    friend class CFilterTableUI;
    // Its length, then its characters; null when empty (every row of a task table
    // carries filter data, and most are short or empty).
    std::unique_ptr<wchar_t[]> m_filterData;
};

class CFilterTableUI : public CTableUI {
public:
    std::wstring GetClass() const override { return L"FilterTable"; }
    // Items whose filter data is not empty and differs (ignoring case) from a non-empty
    // key are hidden; an empty key shows every item.
    void SetFilterKey(const std::wstring& key);
    const std::wstring& GetFilterKey() const { return m_filterKey; }
    bool IsFiltered(const CFilterTableItemUI& item) const;
    // Shows or hides each filter item by the current key.
    void ApplyFilter();

private:
    std::wstring m_filterKey;
};

// One row of a task table, with an optional check box at a fixed place.
class CSimpleTableItemUI : public CFilterTableItemUI {
public:
    // header: the item heads a group; expandable: it may hold child items.
    CSimpleTableItemUI(bool header, bool expandable) : m_header(header), m_expandable(expandable) {}
    std::wstring GetClass() const override { return L"SimpleTableItem"; }
    bool IsHeader() const { return m_header; }
    bool IsExpandable() const { return m_expandable; }
    // Gives the item a check box at that place. An item whose controls are made while it
    // is in view (a content maker) gets the box with them; any other item at once.
    void SetCheckBoxPos(int left, int top, int width, int height, int anchor);
    // An item that is not checkable gets a disabled check box: batch commands skip it.
    void SetCheckable(bool checkable);
    bool IsCheckable() const { return m_checkable; }

protected:
    void PlaceCheckBox(CCheckBoxUI* box) override;

private:
    // The check box's place, kept small: every row of a long table has one.
    std::int16_t m_boxLeft = 0;
    std::int16_t m_boxTop = 0;
    std::int16_t m_boxWidth = 0;
    std::int16_t m_boxHeight = 0;
    std::int8_t m_boxAnchor = 0;
    bool m_header;
    bool m_expandable;
    bool m_checkable = true;
};
