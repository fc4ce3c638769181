/*
 * Builds an empty-list panel once inside a given layout: an image, a centred grey text and a link
 * button, stacked top to bottom. The panel stays hidden until ShowControl shows it.
 */
#include "marrix/CommonListEmptyTip.h"

#include "skarn/CControlUI.h"

void CommonListEmptyTip::InitEmptyPanel(CContainerUI* layout, const std::wstring& image, const std::wstring& text,
                                        const std::wstring& linkText, INotifyUI* notify) {
    // A null layout or an already built panel makes this do nothing, so repeated calls never add a
    // second panel.
    if (layout == nullptr || m_panel != nullptr) return;
    auto* panel = new CLayoutUI();
    panel->SetId(L"EmptyTip");
    panel->SetAttribute(L"mode", L"toptobottom");
    panel->SetAttribute(L"pos", L"0,110,0,0,8");
    auto* picture = new CControlUI();
    picture->SetId(L"EmptyTipImage");
    picture->SetAttribute(L"bk.image", image);
    panel->Add(picture);
    auto* label = new CLabelUI();
    label->SetId(L"EmptyTipText");
    label->SetText(text);
    label->SetAttribute(L"pos", L"0,12,0,40,4");
    label->SetAttribute(L"txt.halign", L"center");
    label->SetAttribute(L"txt.textcolor", L"999999");
    panel->Add(label);
    auto* link = new CButtonUI();
    link->SetId(L"EmptyTipLink");
    link->SetText(linkText);
    link->SetStyle(L"Link");
    link->SetAttribute(L"pos", L"0,0,0,24,4");
    // Clicks on the link go to the caller's notify.
    link->SetINotifyUI(notify);
    panel->Add(link);
    panel->SetVisible(false);
    layout->Add(panel);
    m_panel = panel;
    m_shown = false;
}

// kind is ignored. m_shown records the request even before the panel exists.
void CommonListEmptyTip::ShowControl(int /*kind*/, bool show) {
    m_shown = show;
    if (m_panel != nullptr) m_panel->SetVisible(show);
}
