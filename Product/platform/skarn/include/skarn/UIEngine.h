// The library's engine (message loop, control classes) and resource manager (packs,
// layouts, styles, string tables, menus).
#pragma once
#include <string>

#include "skarn/CControlUI.h"

using ControlFactory = CControlUI* (*)();

class IUIEngine {
public:
    virtual ~IUIEngine() = default;
    virtual bool InitEngine() = 0;
    // Runs the calling thread's message loop until the main window (the first top-level
    // window created) is destroyed or WM_QUIT arrives; returns the quit code.
    virtual int MessageLoop() = 0;
    // Closes the engine: forgets registered classes and the loaded packs.
    virtual void UnInitEngine() = 0;
    // A control class that layouts can name (compared without regard to case).
    virtual bool RegisterControl(const std::wstring& className, ControlFactory factory) = 0;
    // A new control of that class (built-in or registered); null when unknown.
    virtual CControlUI* CreateControl(const std::wstring& className) = 0;
};

class IUIRes {
public:
    virtual ~IUIRes() = default;
    virtual void SetXPMode(int on) = 0;
    virtual bool IsXPMode() const = 0;
    // Loads a pack (a zip file, Windows path): every ".xml" entry in it. A later pack's
    // layouts, styles, strings and menus replace an earlier one's of the same name.
    virtual bool AddResPackage(const std::wstring& path, int flags) = 0;
    virtual int GetPackageCount() const = 0;
    // The text of a string key; false when no pack has it.
    virtual bool FindString(const std::wstring& key, std::wstring& text) const = 0;
    virtual bool HasLayout(const std::wstring& name) const = 0;
    virtual bool HasStyle(const std::wstring& name) const = 0;
    virtual bool HasMenu(unsigned resourceId) const = 0;
    // Forgets every pack.
    virtual void Clear() = 0;
};

IUIEngine* GetUIEngine();
IUIRes* GetUIRes();

// The text of a user-interface string key in the current language; the key itself when
// no pack has it. The second argument is reserved (0).
std::wstring I18NSTR(const std::wstring& key, int reserved = 0);
