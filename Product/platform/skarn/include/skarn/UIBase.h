// Base types of the window library: objects with an id, events, notifications and the
// event delegates that bind member functions to a control's events.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sys/window.h"

using sys::HWND;
using sys::LPARAM;
using sys::LRESULT;
using sys::POINT;
using sys::RECT;
using sys::UINT;
using sys::WPARAM;

class CControlUI;

// Control events (mouse and keyboard on one control).
enum {
    UIEVENT_UNKNOWN = 0,
    UIEVENT_MOUSEMOVE = 2,
    UIEVENT_MOUSELEAVE = 3,
    UIEVENT_MOUSEENTER = 4,
    UIEVENT_BUTTONDOWN = 5,
    UIEVENT_BUTTONUP = 6,
    UIEVENT_DBLCLICK = 7,
    UIEVENT_CONTEXTMENU = 8,
    UIEVENT_SETFOCUS = 9,
    UIEVENT_KILLFOCUS = 10,
};

// Notification kinds a control sends to whoever listens (its notify target, the
// composites above it, its window).
enum {
    UINOTIFY_CLICK = 1,
    UINOTIFY_CONTEXTMENU = 3,
    UINOTIFY_ITEMACTIVATE = 4,
    UINOTIFY_DROPFILES = 9,
    UINOTIFY_CHECKCHANGED = 22,
};

// Control flags (ModifyControlFlags). A container with both drop flags receives files
// dropped on it (or on any control inside it) as notification 9.
enum : std::uint32_t {
    UIFLAG_TABSTOP = 0x01,
    UIFLAG_SETCURSOR = 0x02,
    UIFLAG_WANTRETURN = 0x04,
    UIFLAG_DROPTARGET = 0x20,
    UIFLAG_ACCEPTFILES = 0x40,
};

struct TEventUI {
    int Type = UIEVENT_UNKNOWN;
    CControlUI* pSender = nullptr;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    POINT ptMouse;
    sys::DWORD dwTimestamp = 0;
};

typedef struct tagTNotifyUI {
    int nType = 0;
    CControlUI* pSender = nullptr;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    POINT ptMouse;
    sys::DWORD dwTimestamp = 0;
} TNotifyUI;

// Receives control notifications; true = handled, the library stops there.
class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual bool ProcessNotify(TNotifyUI* pNotify) = 0;
};

// An interface of windows that pick the focus; nothing of its own here.
class IFocusPicker {
public:
    virtual ~IFocusPicker() = default;
};

class BaseObject {
public:
    virtual ~BaseObject() = default;
    const std::wstring& GetId() const { return m_id; }
    void SetId(const std::wstring& id) { m_id = id; }

private:
    std::wstring m_id;
};

// One bound event handler: a target object and what to call on it. Derived templates
// bind a member function; the delegate list keeps its own copies.
class DelegateEventBase {
public:
    explicit DelegateEventBase(void* pObject) : m_pObject(pObject) {}
    virtual ~DelegateEventBase() = default;
    virtual DelegateEventBase* Copy() const = 0;
    virtual bool Invoke(TEventUI* pEvent) = 0;
    void* GetObjectW() const { return m_pObject; }

private:
    void* m_pObject;
};

// The event delegates of one control. Invoking runs every delegate in the order added;
// the result is false when any of them returned false.
class CEventDelegate {
public:
    CEventDelegate() = default;
    CEventDelegate(const CEventDelegate&) = delete;
    CEventDelegate& operator=(const CEventDelegate&) = delete;

    CEventDelegate& operator+=(const DelegateEventBase& d);
    // Removes the delegates bound to the same object (the first added).
    CEventDelegate& operator-=(const DelegateEventBase& d);
    bool operator()(TEventUI* pEvent);
    std::size_t GetCount() const { return m_delegates ? m_delegates->size() : 0; }
    void Clear() { m_delegates.reset(); }

private:
    // Made with the first delegate: most controls have none.
    std::unique_ptr<std::vector<std::unique_ptr<DelegateEventBase>>> m_delegates;
};
