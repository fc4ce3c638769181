// What the drag-out needs of OLE drag-and-drop and of the shell, as far as this platform
// lacks it: movable global memory, the data-object, drop-source and format-enumerator
// interfaces, registered clipboard formats, window properties, shell change
// registrations, and a modal DoDragDrop.
//
// There is no mouse here: DoDragDrop plays a drag plan (SetDragPlan) - the key and button
// states the user holds at each step, the effect the target under the pointer offers, and
// the shell folder that receives the drop. On a drop into a folder the layer acts as the
// shell's folder target: it copies the files of the CF_HDROP list there and reports each
// new file to the shell change registrations, whose windows receive their message while
// DoDragDrop still runs (as with the real modal loop).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plovis/plovis_shadow_layer.h"
#include "sys/window.h"

namespace plovis_layer {

// ---- Global memory ----
struct GlobalMemory;
using HGLOBAL = GlobalMemory*;
constexpr sys::UINT GMEM_MOVEABLE = 0x0002;
constexpr sys::UINT GMEM_ZEROINIT = 0x0040;
constexpr sys::UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr sys::UINT GMEM_SHARE = 0x2000;
HGLOBAL GlobalAlloc(sys::UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL memory);
bool GlobalUnlock(HGLOBAL memory);
std::size_t GlobalSize(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);  // nullptr on success
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* memory);

// ---- Clipboard formats and data transfer ----
using CLIPFORMAT = std::uint16_t;
constexpr CLIPFORMAT CF_HDROP = 15;
// Shares the numbers of RegisterWindowMessageW, as the system atom table does.
sys::UINT RegisterClipboardFormatW(const wchar_t* name);

constexpr std::uint32_t DVASPECT_CONTENT = 1;
constexpr std::uint32_t TYMED_NULL = 0;
constexpr std::uint32_t TYMED_HGLOBAL = 1;
constexpr std::uint32_t DATADIR_GET = 1;
constexpr std::uint32_t DATADIR_SET = 2;

struct DVTARGETDEVICE {
    std::uint32_t tdSize = sizeof(DVTARGETDEVICE);  // size of the whole block
};
struct FORMATETC {
    CLIPFORMAT cfFormat = 0;
    DVTARGETDEVICE* ptd = nullptr;
    std::uint32_t dwAspect = 0;
    std::int32_t lindex = -1;
    std::uint32_t tymed = 0;
};
struct STGMEDIUM {
    std::uint32_t tymed = TYMED_NULL;
    HGLOBAL hGlobal = nullptr;
    IUnknown* pUnkForRelease = nullptr;
};
void ReleaseStgMedium(STGMEDIUM* medium);

constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;

constexpr std::uint32_t DROPEFFECT_NONE = 0;
constexpr std::uint32_t DROPEFFECT_COPY = 1;
constexpr std::uint32_t DROPEFFECT_MOVE = 2;
constexpr std::uint32_t MK_LBUTTON = 0x0001;

struct IEnumFORMATETC : IUnknown {
    virtual HRESULT Next(ULONG count, FORMATETC* formats, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFORMATETC** clone) = 0;
};

struct IDataObject : IUnknown {
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, bool release) = 0;
    virtual HRESULT EnumFormatEtc(std::uint32_t direction, IEnumFORMATETC** enumerator) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, std::uint32_t flags, void* sink, std::uint32_t* connection) = 0;
    virtual HRESULT DUnadvise(std::uint32_t connection) = 0;
    virtual HRESULT EnumDAdvise(void** enumerator) = 0;
};

struct IDropSource : IUnknown {
    virtual HRESULT QueryContinueDrag(bool escapePressed, std::uint32_t keyState) = 0;
    virtual HRESULT GiveFeedback(std::uint32_t effect) = 0;
};

// ---- Modal drag ----
struct DragStep {
    bool escape = false;
    bool leftButton = true;                  // false: the button is released (the drop)
    std::uint32_t effect = DROPEFFECT_COPY;  // what the target under the pointer offers
};
struct DragPlan {
    std::vector<DragStep> steps;
    std::wstring dropFolder;  // the shell folder under the pointer; empty: no folder target
};
// The plan of the next DoDragDrop; without one nobody holds the mouse and the drag is
// cancelled at once.
void SetDragPlan(std::optional<DragPlan> plan);
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, std::uint32_t okEffects, std::uint32_t* effect);

// ---- Window properties ----
bool SetPropW(sys::HWND hwnd, const wchar_t* name, void* data);
void* GetPropW(sys::HWND hwnd, const wchar_t* name);
void* RemovePropW(sys::HWND hwnd, const wchar_t* name);

// ---- Shell change registrations ----
// An item id list is a shell path here.
struct ITEMIDLIST {
    std::wstring path;
};
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
struct SHChangeNotifyEntry {
    PCIDLIST_ABSOLUTE pidl = nullptr;
    bool fRecursive = false;
};
constexpr int SHCNRF_ShellLevel = 0x0002;
constexpr std::int32_t SHCNE_RENAMEITEM = 0x00000001;
// The folder of a CSIDL as an item id (SHGetSpecialFolderLocation); free with ILFree.
HRESULT SHGetSpecialFolderLocation(sys::HWND hwnd, int csidl, PIDLIST_ABSOLUTE* pidl);
void ILFree(PIDLIST_ABSOLUTE pidl);
bool SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, std::wstring* path);
// The message arrives with wParam = PCIDLIST_ABSOLUTE[2] and lParam = the event; the
// window that handles it frees the items with FreeShellNotification (a message dropped
// undelivered is freed by the layer). 0 on failure.
ULONG SHChangeNotifyRegister(sys::HWND hwnd, int sources, std::int32_t events, sys::UINT message, int entries,
                             const SHChangeNotifyEntry* entry);
bool SHChangeNotifyDeregister(ULONG id);
void FreeShellNotification(sys::WPARAM wParam);
// What the shell does after it created or renamed an item: records it (sys::SHChangeNotify)
// and posts it to every registration that watches the item's folder.
void ShellReportChange(std::int32_t event, const std::wstring& item1, const std::wstring& item2 = L"");

}  // namespace plovis_layer
