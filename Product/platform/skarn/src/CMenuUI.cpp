#include "skarn/CMenuUI.h"

#include <memory>
#include <mutex>

#include "Resources.h"
#include "sys/text.h"

namespace {

std::mutex g_menuLock;
std::unique_ptr<CMenuUI>& ShownMenu() {
    static auto* menu = new std::unique_ptr<CMenuUI>();
    return *menu;
}

// The item of that UID among the container's items and their submenus, depth first.
CMenuItemUI* FindItemByUID(const CContainerUI& container, UINT uid) {
    for (int i = 0; i < container.GetCount(); ++i) {
        auto* item = dynamic_cast<CMenuItemUI*>(container.GetItemAt(i));
        if (!item) continue;
        if (item->GetUID() == uid) return item;
        if (CMenuItemUI* inner = FindItemByUID(*item, uid)) return inner;
    }
    return nullptr;
}

}  // namespace

void CMenuItemUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
    CContainerUI::SetAttribute(name, value);
    const std::wstring key = skarn_detail::Lower(name);
    long long number = 0;
    if (key == L"uid" && skarn_detail::ParseInt(value, number) && number >= 0) m_uid = static_cast<UINT>(number);
    else if (key == L"checked") m_checked = skarn_detail::ParseBool(value);
}

CMenuItemUI* CMenuItemUI::FindByUID(UINT uid) const { return FindItemByUID(*this, uid); }

CMenuUI* CMenuUI::Load(UINT resourceId) {
    const auto element = skarn_detail::Resources().FindMenu(resourceId);
    if (!element) return nullptr;
    auto* menu = new CMenuUI();
    menu->m_resourceId = resourceId;
    menu->SetId(L"menu" + std::to_wstring(resourceId));
    for (const auto& child : element->children) {
        if (!sys::EqualsNoCase(child.name, L"MenuItem")) continue;
        if (CControlUI* item = skarn_detail::BuildControl(child)) menu->Add(item);
    }
    return menu;
}

CMenuItemUI* CMenuUI::GetItem(UINT idOrPos, UINT flag) const {
    if (flag == BY_POSITION) return dynamic_cast<CMenuItemUI*>(GetItemAt(static_cast<int>(idOrPos)));
    return FindItemByUID(*this, idOrPos);
}

void CMenuUI::Show(HWND owner, INotifyUI* listener, const POINT* pt) {
    (void)pt;
    m_owner = owner;
    m_listener = listener;
    std::unique_ptr<CMenuUI> previous;
    {
        std::lock_guard<std::mutex> lock(g_menuLock);
        previous = std::move(ShownMenu());
        if (previous.get() == this) previous.release();
        ShownMenu().reset(this);
    }
}

CMenuUI* CMenuUI::GetShownMenu() {
    std::lock_guard<std::mutex> lock(g_menuLock);
    return ShownMenu().get();
}

bool CMenuUI::Choose(UINT uid) {
    CMenuItemUI* item = GetItem(uid, BY_COMMAND);
    if (!item || !item->IsVisible() || !item->IsEnabled()) return false;
    // A submenu's parent only opens its submenu: choosing it sends nothing.
    for (int i = 0; i < item->GetCount(); ++i) {
        if (dynamic_cast<CMenuItemUI*>(item->GetItemAt(i))) return false;
    }
    std::unique_ptr<CMenuUI> self;
    {
        std::lock_guard<std::mutex> lock(g_menuLock);
        if (ShownMenu().get() != this) return false;
        self = std::move(ShownMenu());
    }
    // The menu closes once its choice has been told; it lives until then.
    item->SetActivated(true);
    TNotifyUI notify;
    notify.nType = UINOTIFY_CLICK;
    notify.pSender = item;
    notify.wParam = reinterpret_cast<WPARAM>(item);
    notify.lParam = static_cast<LPARAM>(m_resourceId);
    if (m_listener) m_listener->ProcessNotify(&notify);
    item->SetActivated(false);
    return true;
}

void CMenuUI::CloseShownMenu() {
    std::unique_ptr<CMenuUI> menu;
    std::lock_guard<std::mutex> lock(g_menuLock);
    menu = std::move(ShownMenu());
}
