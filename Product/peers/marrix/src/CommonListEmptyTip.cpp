#include "marrix/CommonListEmptyTip.h"

#include "skarn/CControlUI.h"

void CommonListEmptyTip::InitEmptyPanel(CContainerUI* layout, const std::wstring& image, const std::wstring& text,
                                        const std::wstring& linkText, INotifyUI* notify) {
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
    // The second line is a hint, not a link: the note takes no clicks at all, so a click
    // or right click on it reaches the list underneath (its menu, its drop target).
    auto* hint = new CLabelUI();
    hint->SetId(L"EmptyTipHint");
    hint->SetText(linkText);
    hint->SetAttribute(L"pos", L"0,0,0,24,4");
    hint->SetAttribute(L"txt.halign", L"center");
    hint->SetAttribute(L"txt.textcolor", L"999999");
    panel->Add(hint);
    (void)notify;
    for (CControlUI* c :
         {static_cast<CControlUI*>(panel), picture, static_cast<CControlUI*>(label), static_cast<CControlUI*>(hint)}) {
        c->SetMouseEnabled(false);
    }
    panel->SetVisible(false);
    layout->Add(panel);
    m_panel = panel;
    m_shown = false;
}

void CommonListEmptyTip::ShowControl(int /*kind*/, bool show) {
    m_shown = show;
    if (m_panel != nullptr) m_panel->SetVisible(show);
}
