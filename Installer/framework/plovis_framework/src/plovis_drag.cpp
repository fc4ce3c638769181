/*
 * Lets a page drag a file out of the window and learn which folder it was dropped in. On action
 * "start", StartDrag writes a small hidden tag file to the temp folder and wraps its name in a
 * CF_HDROP data object. It then runs DoDragDrop while a recursive shell change registration on the
 * desktop watches for created or renamed items. When such a path contains the tag name,
 * ProcessDragDrop records its folder and arms a timer that deletes the dropped copy. StartDrag
 * then reports the outcome and that folder to the page callback.
 */
#include "plovis/plovis_drag.h"

#include <cstring>
#include <cwctype>

#include "setupbase/json_read.h"
#include "setupbase/log_bridge.h"
#include "sys/file.h"
#include "sys/folders.h"
#include "sys/shell.h"
#include "sys/text.h"

using namespace plovis_layer;

namespace {

constexpr const char* kUnit = "Plovis_dragframe";
constexpr const wchar_t* kDragName = L"Plovis::CDragFrameBase<class Plovis::frame>::Drag";
// Names tried: the bare tag name, then name(1) up to name(31).
constexpr int kTagFileTries = 32;

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Gives "C:\a" for "C:\a\b.txt" and empty for a bare name.
std::wstring ParentFolder(const std::wstring& path) {
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

void Trace(const wchar_t* format, const std::wstring& text) {
    setup::LogV(setup::kLogLevelFunc, L"func", format, text.c_str());
}

}  // namespace

// Builds a DROPFILES block: a 20-byte header whose field at offset 0 says where the names start
// and whose fWide field at offset 16 marks them as UTF-16. Each name follows with its NUL, then
// one more NUL ends the list; one 4-character name gives 8+2+2 bytes after the header, 32 in all.
// Any block already in hGlobal is freed only once the new one is ready, so on failure hGlobal is
// left as it was.
bool CopyNamesToHGlobal(HGLOBAL& hGlobal, const std::vector<std::wstring>& names) {
    std::string list;
    for (const std::wstring& name : names) {
        list += sys::WideToUtf16Le(name);
        list.append(2, '\0');
    }
    list.append(2, '\0');
    constexpr std::uint32_t kHeader = 20;
    HGLOBAL memory = GlobalAlloc(GHND | GMEM_SHARE, kHeader + list.size());
    if (memory == nullptr) return false;
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(memory));
    if (bytes == nullptr) {
        GlobalFree(memory);
        return false;
    }
    const std::uint32_t wide = 1;
    std::memcpy(bytes, &kHeader, 4);
    std::memcpy(bytes + 16, &wide, 4);
    // The list carries its own double terminator and GHND zero-fills the block.
    std::memcpy(bytes + kHeader, list.data(), list.size());  // NOLINT(bugprone-not-null-terminated-result)
    GlobalUnlock(memory);
    if (hGlobal != nullptr) GlobalFree(hGlobal);
    hGlobal = memory;
    return true;
}

// ---- CDataObject ----

CDataObject::CDataObject() {
    // m_Etc is the single format offered through EnumFormatEtc, a file list in global memory.
    // m_SetFolderFormat is the registered format SetData accepts, named by
    // CDragFrameBase::kDropFormatName.
    m_Etc.cfFormat = CF_HDROP;
    m_Etc.ptd = nullptr;
    m_Etc.dwAspect = DVASPECT_CONTENT;
    m_Etc.lindex = -1;
    m_Etc.tymed = TYMED_HGLOBAL;
    m_SetFolderFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(Plovis::CDragFrameBase::kDropFormatName));
}

CDataObject::~CDataObject() {
    // Frees the file list block that CopyNamesToHGlobal put in hGlobal.
    if (hGlobal != nullptr) GlobalFree(hGlobal);
}

HRESULT CDataObject::QueryInterface(IID iid, void** object) {
    return QueryOwnInterface<IDataObject>(this, iid, IID::IDataObject, object);
}
ULONG CDataObject::AddRef() { return ++m_nRef; }
ULONG CDataObject::Release() { return ReleaseRef(this, m_nRef); }

// Fails with QueryGetData's code for anything but CF_HDROP content in global memory. Otherwise it
// hands out a fresh copy of hGlobal, so this object keeps its own block whatever the taker does.
HRESULT CDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    if (medium == nullptr) return E_INVALIDARG;
    const HRESULT hr = QueryGetData(format);
    if (hr != S_OK) return hr;
    // Each taker gets a copy of its own, which it frees with ReleaseStgMedium.
    const std::size_t size = GlobalSize(hGlobal);
    HGLOBAL copy = GlobalAlloc(GHND | GMEM_SHARE, size);
    if (copy == nullptr) return E_UNEXPECTED;
    if (size > 0) {
        std::memcpy(GlobalLock(copy), GlobalLock(hGlobal), size);
        GlobalUnlock(hGlobal);
        GlobalUnlock(copy);
    }
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT CDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_UNEXPECTED; }

HRESULT CDataObject::QueryGetData(FORMATETC* format) {
    if (format == nullptr) return E_INVALIDARG;
    // tymed is a bit mask, so a request that also allows other media still matches.
    if ((format->tymed & TYMED_HGLOBAL) && format->cfFormat == CF_HDROP && format->dwAspect == DVASPECT_CONTENT) {
        return S_OK;
    }
    return DV_E_FORMATETC;
}

HRESULT CDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
    // Reports no canonical form, clearing out->ptd so the caller has no device to free.
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
}

// Accepts only the registered folder format in global memory, and rejected media are not released
// here. The text is read as UTF-16LE up to the first two-byte NUL at an even offset, or the
// block's end, into m_strFolderText. With release set, the medium is freed even when the block is
// shorter than two bytes.
HRESULT CDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, bool release) {
    if (format == nullptr || medium == nullptr || format->cfFormat != m_SetFolderFormat ||
        format->dwAspect != DVASPECT_CONTENT || medium->tymed != TYMED_HGLOBAL) {
        return E_NOTIMPL;
    }
    const std::size_t size = GlobalSize(medium->hGlobal);
    if (size >= 2) {
        const auto* bytes = static_cast<const char*>(GlobalLock(medium->hGlobal));
        std::size_t end = 0;
        while (end + 2 <= size && (bytes[end] != 0 || bytes[end + 1] != 0)) end += 2;
        m_strFolderText = sys::Utf16LeToWide(std::string(bytes, end));
        GlobalUnlock(medium->hGlobal);
    }
    if (release) ReleaseStgMedium(medium);
    return S_OK;
}

// Only DATADIR_GET is enumerated; the enumerator gets its own copy of m_Etc and starts at index 0.
HRESULT CDataObject::EnumFormatEtc(std::uint32_t direction, IEnumFORMATETC** enumerator) {
    if (enumerator == nullptr) return E_INVALIDARG;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    *enumerator = new CMyEnumFormatEtc(&m_Etc, 1);
    return S_OK;
}

HRESULT CDataObject::DAdvise(FORMATETC*, std::uint32_t, void*, std::uint32_t*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CDataObject::DUnadvise(std::uint32_t) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CDataObject::EnumDAdvise(void**) { return OLE_E_ADVISENOTSUPPORTED; }

// ---- CDropSource ----

CDropSource::~CDropSource() {
    // Drops the creation reference that StartDrag handed over with m_DataObject.
    if (m_DataObject != nullptr) m_DataObject->Release();
}

HRESULT CDropSource::QueryInterface(IID iid, void** object) {
    return QueryOwnInterface<IDropSource>(this, iid, IID::IDropSource, object);
}
ULONG CDropSource::AddRef() { return ++m_nRef; }
ULONG CDropSource::Release() { return ReleaseRef(this, m_nRef); }

// Escape cancels and a held left button continues. On release, the drop happens only if the last
// GiveFeedback reported an effect other than none; otherwise the drag cancels.
HRESULT CDropSource::QueryContinueDrag(bool escapePressed, std::uint32_t keyState) {
    if (escapePressed) return DRAGDROP_S_CANCEL;
    if (keyState & MK_LBUTTON) return S_OK;
    return m_Effect != DROPEFFECT_NONE ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

HRESULT CDropSource::GiveFeedback(std::uint32_t effect) {
    // Remembered so QueryContinueDrag can choose between drop and cancel when the button is
    // released.
    m_Effect = effect;
    return DRAGDROP_S_USEDEFAULTCURSORS;
}

// ---- CMyEnumFormatEtc ----

namespace {
// Deep-copies the target device with CoTaskMemAlloc, so each FORMATETC owns its ptd; the
// destructor frees this enumerator's copies, and whoever receives one from Next owns it.
FORMATETC CopyFormat(const FORMATETC& from) {
    FORMATETC to = from;
    if (from.ptd != nullptr) {
        to.ptd = static_cast<DVTARGETDEVICE*>(CoTaskMemAlloc(from.ptd->tdSize));
        if (to.ptd != nullptr) std::memcpy(to.ptd, from.ptd, from.ptd->tdSize);
    }
    return to;
}
}  // namespace

// index lets Clone start the new enumerator where this one stands.
CMyEnumFormatEtc::CMyEnumFormatEtc(const FORMATETC* formats, std::size_t count, std::size_t index) : m_nIndex(index) {
    for (std::size_t i = 0; i < count; ++i) m_Formats.push_back(CopyFormat(formats[i]));
}
CMyEnumFormatEtc::~CMyEnumFormatEtc() {
    for (FORMATETC& f : m_Formats) CoTaskMemFree(f.ptd);
}
HRESULT CMyEnumFormatEtc::QueryInterface(IID iid, void** object) {
    return QueryOwnInterface<IEnumFORMATETC>(this, iid, IID::IEnumFORMATETC, object);
}
ULONG CMyEnumFormatEtc::AddRef() { return ++m_nRef; }
ULONG CMyEnumFormatEtc::Release() { return ReleaseRef(this, m_nRef); }
// Copies up to count formats from m_nIndex on. Asking for 3 with 1 left copies 1, sets *fetched to
// 1 and returns S_FALSE.
HRESULT CMyEnumFormatEtc::Next(ULONG count, FORMATETC* formats, ULONG* fetched) {
    if (count == 0 || formats == nullptr) return E_INVALIDARG;
    ULONG copied = 0;
    while (copied < count && m_nIndex < m_Formats.size()) formats[copied++] = CopyFormat(m_Formats[m_nIndex++]);
    if (fetched != nullptr) *fetched = copied;
    return copied == count ? S_OK : S_FALSE;
}
HRESULT CMyEnumFormatEtc::Skip(ULONG count) {
    // Skipping past the end leaves m_nIndex beyond the list, so Next copies nothing until Reset:
    // with one format, Skip(2) gives index 2 and S_FALSE.
    m_nIndex += count;
    return m_nIndex <= m_Formats.size() ? S_OK : S_FALSE;
}
HRESULT CMyEnumFormatEtc::Reset() {
    m_nIndex = 0;
    return S_OK;
}
HRESULT CMyEnumFormatEtc::Clone(IEnumFORMATETC** clone) {
    if (clone == nullptr) return E_INVALIDARG;
    *clone = new CMyEnumFormatEtc(m_Formats.data(), m_Formats.size(), m_nIndex);
    return S_OK;
}

// ---- Plovis::CDragFrameBase ----

namespace Plovis {

// strArgs must be a JSON object with a string "action"; anything else returns "invalid args". Only
// "start" acts, keeping the callback for the result. Any other action returns "success" at once.
// The drag's outcome reaches the page through the callback, not through this return value.
std::string CDragFrameBase::Drag(const std::string& strArgs, DragCallback callback) {
    setup::LogFunc(L"FUNCTION: %ls(strArgs.c_str()=%ls)", kDragName, sys::Utf8ToWide(strArgs).c_str());
    Json::Value jv;
    if (!setup::ParseJson(strArgs, jv)) {
        SETUP_ASSERT_FAILED(kUnit, "jv");
        return "invalid args";
    }
    if (jv.isNull() || !jv.isObject() || jv.isArray()) {
        SETUP_ASSERT_FAILED(kUnit, "!jv->isNull() && jv->isObject() && !jv->isArray()");
        return "invalid args";
    }
    if (!jv["action"].isString()) {
        SETUP_ASSERT_FAILED(kUnit, "(*jv)[\"action\"].isString()");
        return "invalid args";
    }
    if (jv["action"].asString() == "start") {
        m_DragCallback = std::move(callback);
        StartDrag(jv);
    }
    return "success";
}

// Stores args, a JSON text, reformatted by JsonWriteStyled and converted to UTF-16LE, as the
// window property kDropDescriptionProp in a fresh global block. Returns "invalidarg" for a
// non-string, "fail" for bad JSON, and false when memory or the property cannot be set.
Json::Value CDragFrameBase::UpdateDropDescription(const Json::Value& args) {
    if (!args.isString()) {
        SETUP_ASSERT_FAILED(kUnit, "args.is_string()");
        return "invalidarg";
    }
    Json::Value parsed;
    if (!setup::ParseJson(args.asString(), parsed)) return "fail";
    const std::string str = sys::WideToUtf16Le(sys::Utf8ToWide(setup::JsonWriteStyled(parsed)));
    HGLOBAL hData = GlobalAlloc(GHND | GMEM_SHARE, str.size() + 2);
    if (hData == nullptr) {
        SETUP_ASSERT_FAILED(kUnit, "hData.Alloc(GHND | GMEM_SHARE, (str.length() + 1) * sizeof(WCHAR))");
        return false;
    }
    auto* pszString = static_cast<char*>(GlobalLock(hData));
    if (pszString == nullptr) {
        SETUP_ASSERT_FAILED(kUnit, "pszString");
        GlobalFree(hData);
        return false;
    }
    // GHND zero-fills the block, whose last two bytes end the UTF-16 text.
    std::memcpy(pszString, str.data(), str.size());  // NOLINT(bugprone-not-null-terminated-result)
    GlobalUnlock(hData);
    const sys::HWND hwnd = HostWindow();
    // The old block is taken off the window and freed before the new one is set, so a failing
    // SetPropW leaves no property at all.
    if (HGLOBAL old = static_cast<HGLOBAL>(RemovePropW(hwnd, kDropDescriptionProp))) GlobalFree(old);
    const bool bSetSuc = SetPropW(hwnd, kDropDescriptionProp, hData);
    if (!bSetSuc) {
        SETUP_ASSERT_FAILED(kUnit, "bSetSuc");
        GlobalFree(hData);
        return false;
    }
    return "success";
}

// Handles three messages and ignores all others.
void CDragFrameBase::ProcessMessage(sys::UINT message, sys::WPARAM wParam, sys::LPARAM lParam) {
    switch (message) {
        case sys::WM_DESTROY:
            // Stops the shell registration so no notice is posted to a window being destroyed.
            EndMonitorDragDrop();
            // The description block belongs to the window; nobody reads it once the window is gone.
            if (HGLOBAL old = static_cast<HGLOBAL>(RemovePropW(HostWindow(), kDropDescriptionProp))) GlobalFree(old);
            break;
        case sys::WM_TIMER:
            // The timer is killed first so the delay set by ProcessDragDrop deletes the dropped
            // copy once per drop.
            if (wParam == kDeleteTagTimer) {
                sys::KillTimer(HostWindow(), kDeleteTagTimer);
                DeleteDragTagFile(m_strDropFilePath);
            }
            break;
        case kShellChangeMessage:
            // The notice's item lists belong to this handler and are freed after use, whatever
            // OnDragDropMonitor does with them.
            OnDragDropMonitor(wParam, lParam);
            FreeShellNotification(wParam);
            break;
        default:
            break;
    }
}

bool CDragFrameBase::StartDrag(const Json::Value& args) {
    setup::LogFunc(L"FUNCTION: %ls", L"Plovis::CDragFrameBase<class Plovis::frame>::StartDrag");
    // Info from an earlier drag is cleared so it is not echoed back; new info is passed through
    // only when it is a string.
    m_strInfo.clear();
    m_bHasInfo = false;
    if (args.isObject() && args["info"].isString()) {
        m_strInfo = args["info"].asString();
        m_bHasInfo = true;
    }
    if (!BuildDragTagFile()) {
        SETUP_ASSERT_FAILED(kUnit, "BuildDragTagFile()");
        return false;
    }

    // The data object starts with one reference; on the failure path below, Release destroys it.
    auto* dataObjectSpec = new CDataObject;
    const std::vector<std::wstring> indices{m_strTagFilePath};
    if (!CopyNamesToHGlobal(dataObjectSpec->hGlobal, indices)) {
        SETUP_ASSERT_FAILED(kUnit, "CopyNamesToHGlobal(dataObjectSpec->hGlobal, indices)");
        dataObjectSpec->Release();
        return false;
    }
    auto* dropSource = new CDropSource;
    dropSource->m_FileNames = indices;
    dropSource->m_DataObject = dataObjectSpec;  // takes the creation reference

    if (!BeginMonitorDragDrop()) {
        // Releasing the drop source here also releases the data object it holds.
        dropSource->Release();
        return false;
    }
    // ProcessDragDrop fills this in while DoDragDrop dispatches messages, so it only ever holds
    // the folder of this drop.
    m_strDragTargetFilePath.clear();
    std::uint32_t effect = DROPEFFECT_NONE;
    // Blocks until the drag ends; shell notices about the dropped copy are dispatched to
    // ProcessMessage during this call.
    const HRESULT hr = DoDragDrop(dataObjectSpec, dropSource, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
    setup::LogV(setup::kLogLevelFunc, L"func", L"DoDragDrop result %d", static_cast<int>(hr));
    // Monitoring stops right after the drag, so files that later contain the tag name are ignored.
    EndMonitorDragDrop();

    Json::Value result(Json::objectValue);
    // Any result other than DRAGDROP_S_CANCEL counts as success. to_path is then the folder
    // ProcessDragDrop saw, or empty if it saw none.
    const bool cancelled = hr == DRAGDROP_S_CANCEL;
    result["result"] = cancelled ? "cancel" : "success";
    if (!cancelled) {
        if (m_strDragTargetFilePath.empty()) SETUP_ASSERT_FAILED(kUnit, "!m_strDragTargetFilePath.empty()");
        result["to_path"] = sys::WideToUtf8(m_strDragTargetFilePath);
    }
    if (m_bHasInfo) result["info"] = m_strInfo;
    if (m_DragCallback) {
        // The page gets styled JSON such as
        // {"result":"success","to_path":"D:\\Target","info":"..."}.
        m_DragCallback(setup::JsonWriteStyled(result));
    } else {
        SETUP_ASSERT_FAILED(kUnit, "!m_DragCallback.is_null()");
    }
    if (hr == DRAGDROP_S_DROP && !dataObjectSpec->m_strFolderText.empty()) {
        Trace(L"todo %ls", dataObjectSpec->m_strFolderText);
    }
    // Drops the drop source and, with it, the last reference StartDrag holds on the data object.
    dropSource->Release();
    return true;
}

bool CDragFrameBase::BuildDragTagFile() {
    static const std::string kContent("Ferlune\0", 8);
    const std::wstring base = sys::GetTempPath() + kTagFileName;
    // A failed write moves on to the next name, up to kTagFileTries; the written file is hidden
    // and its path kept in m_strTagFilePath for the drag.
    for (int i = 0; i < kTagFileTries; ++i) {
        // The suffix goes after the whole name, so every copy still contains the tag name
        // that the shell monitor looks for.
        const std::wstring path = i == 0 ? base : base + L"(" + std::to_wstring(i) + L")";
        if (sys::WriteFile(path, kContent)) {
            sys::SetFileAttributes(path, sys::FILE_ATTRIBUTE_HIDDEN);
            m_strTagFilePath = path;
            Trace(L"tagfile:%ls", path);
            return true;
        }
    }
    return false;
}

bool CDragFrameBase::BeginMonitorDragDrop() {
    // Ends any earlier registration first, so a frame has at most one active.
    EndMonitorDragDrop();
    PIDLIST_ABSOLUTE desktop = nullptr;
    if (SHGetSpecialFolderLocation(HostWindow(), sys::CSIDL_DESKTOP, &desktop) != S_OK) {
        SETUP_ASSERT_FAILED(kUnit, "SUCCEEDED(SHGetSpecialFolderLocation(hWnd, CSIDL_DESKTOP, &pidl))");
        return false;
    }
    SHChangeNotifyEntry entry;
    entry.pidl = desktop;
    entry.fRecursive = true;
    // Watches the whole desktop tree for created and renamed items. Notices arrive as
    // kShellChangeMessage, with wParam pointing at two item lists and lParam holding the event.
    m_nMonitorId = SHChangeNotifyRegister(HostWindow(), SHCNRF_ShellLevel, sys::SHCNE_CREATE | SHCNE_RENAMEITEM,
                                          kShellChangeMessage, 1, &entry);
    // The registration keeps its own copy of the desktop path, so the item list can be freed at
    // once.
    ILFree(desktop);
    if (m_nMonitorId == 0) {
        SETUP_ASSERT_FAILED(kUnit, "m_ulSHChangeNotifyRegister");
        return false;
    }
    return true;
}

void CDragFrameBase::EndMonitorDragDrop() {
    if (m_nMonitorId != 0) {
        SHChangeNotifyDeregister(m_nMonitorId);
        m_nMonitorId = 0;
    }
}

void CDragFrameBase::OnDragDropMonitor(sys::WPARAM wParam, sys::LPARAM lParam) {
    auto* const* items = reinterpret_cast<PCIDLIST_ABSOLUTE const*>(wParam);
    if (items == nullptr) return;
    PCIDLIST_ABSOLUTE item = nullptr;
    // For a rename the new name, items[1], is the one checked; for a create, items[0]; any other
    // event is ignored.
    if (static_cast<std::int32_t>(lParam) == SHCNE_RENAMEITEM) {
        item = items[1];
    } else if (static_cast<std::int32_t>(lParam) == sys::SHCNE_CREATE) {
        item = items[0];
    }
    std::wstring path;
    if (item != nullptr && SHGetPathFromIDListW(item, &path) && !path.empty()) ProcessDragDrop(path);
}

void CDragFrameBase::ProcessDragDrop(const std::wstring& path) {
    // Case-insensitive substring match, so "D:\Target\" + tag name + "(2)" still counts as long as
    // the tag name appears in the path.
    if (Lower(path).find(Lower(kTagFileName)) == std::wstring::npos) return;
    // Clearing the tag path marks the drag as committed. m_strDropFilePath is the copy in the
    // target folder, deleted when the timer fires 300 ms later.
    m_strTagFilePath.clear();
    m_strDropFilePath = path;
    m_strDragTargetFilePath = ParentFolder(path);
    setup::LogFunc(L"FUNCTION: %ls", L"Plovis::CDragFrameBase<class Plovis::frame>::DragCommit");
    sys::SetTimer(HostWindow(), kDeleteTagTimer, 300, nullptr);
}

bool CDragFrameBase::DeleteDragTagFile(const std::wstring& path) {
    // Returns false for an empty path or a failed delete. Otherwise it tells the shell the folder
    // changed and flushes, so views drop the file at once.
    if (path.empty() || !sys::DeleteFile(path)) return false;
    const std::wstring folder = ParentFolder(path);
    sys::SHChangeNotify(sys::SHCNE_UPDATEDIR, sys::SHCNF_PATHW | sys::SHCNF_FLUSH, folder.c_str(), nullptr);
    return true;
}

}  // namespace Plovis
