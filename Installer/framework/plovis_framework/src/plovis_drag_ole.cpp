/*
 * Implements, inside the process, the Win32 and OLE calls the drag code uses. Global memory blocks
 * are heap byte vectors with a lock count. DoDragDrop plays back a DragPlan set beforehand with
 * SetDragPlan, and window properties live in a map. Shell change registrations post a message
 * carrying two heap item lists to each window whose folder covers a changed path. g_lock guards
 * the plan, the properties and the registrations. A drop copies each CF_HDROP file into the plan's
 * folder and reports it as created, which reaches the drag frame's monitor.
 */
#include "plovis/plovis_drag_ole.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <utility>

#include "sys/file.h"
#include "sys/folders.h"
#include "sys/shell.h"
#include "sys/text.h"

namespace plovis_layer {

// An HGLOBAL points at one of these; locks counts GlobalLock calls not yet matched by
// GlobalUnlock.
struct GlobalMemory {
    std::vector<std::uint8_t> bytes;
    int locks = 0;
};

// The flags are ignored and every block starts zero-filled, so callers passing GHND get what they
// expect.
HGLOBAL GlobalAlloc(sys::UINT, std::size_t bytes) {
    auto* memory = new GlobalMemory;
    memory->bytes.assign(bytes, 0);
    return memory;
}
void* GlobalLock(HGLOBAL memory) {
    if (memory == nullptr) return nullptr;
    ++memory->locks;
    // A zero-sized block still locks to a valid address.
    return memory->bytes.empty() ? static_cast<void*>(memory) : memory->bytes.data();
}
bool GlobalUnlock(HGLOBAL memory) {
    if (memory == nullptr || memory->locks == 0) return false;
    // Returns true while locks remain, and false once the last lock is released or when the block
    // was not locked.
    return --memory->locks > 0;
}
std::size_t GlobalSize(HGLOBAL memory) { return memory == nullptr ? 0 : memory->bytes.size(); }
HGLOBAL GlobalFree(HGLOBAL memory) {
    // Returns null; the handle must not be used afterwards.
    delete memory;
    return nullptr;
}
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes); }
void CoTaskMemFree(void* memory) { std::free(memory); }

sys::UINT RegisterClipboardFormatW(const wchar_t* name) {
    // Format ids come from the window-message registry, so a name maps to the same id on every
    // call; a null or empty name gives 0.
    return name == nullptr || *name == 0 ? 0 : sys::RegisterWindowMessageW(name);
}

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (medium == nullptr) return;
    // A medium with pUnkForRelease is released through it rather than by freeing the block; the
    // medium is zeroed afterwards either way.
    if (medium->pUnkForRelease != nullptr) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL) {
        GlobalFree(medium->hGlobal);
    }
    *medium = STGMEDIUM{};
}

namespace {

std::mutex g_lock;
// Armed by SetDragPlan and taken by the next DoDragDrop, so each plan drives one drag.
std::optional<DragPlan> g_plan;

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring TrimSlash(std::wstring path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

std::wstring FileName(const std::wstring& path) {
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The file names of a DROPFILES block.
std::vector<std::wstring> DroppedNames(HGLOBAL memory) {
    std::vector<std::wstring> names;
    const std::size_t size = GlobalSize(memory);
    if (size < 20) return names;
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
    std::uint32_t offset = 0, wide = 0;
    std::memcpy(&offset, bytes, 4);
    std::memcpy(&wide, bytes + 16, 4);
    std::size_t at = offset;
    while (wide != 0 && at + 2 <= size) {
        std::size_t end = at;
        while (end + 2 <= size && (bytes[end] != 0 || bytes[end + 1] != 0)) end += 2;
        if (end == at || end + 2 > size) break;
        names.push_back(sys::Utf16LeToWide(std::string(reinterpret_cast<const char*>(bytes + at), end - at)));
        at = end + 2;
    }
    GlobalUnlock(memory);
    return names;
}

// The shell's folder target: copies each listed file into the folder.
void DropFilesIntoFolder(IDataObject* data, const std::wstring& folder) {
    FORMATETC format;
    format.cfFormat = CF_HDROP;
    format.dwAspect = DVASPECT_CONTENT;
    format.tymed = TYMED_HGLOBAL;
    STGMEDIUM medium;
    if (data->GetData(&format, &medium) != S_OK) return;
    for (const std::wstring& name : DroppedNames(medium.hGlobal)) {
        // Each file keeps its own name, so "C:\tmp\tag" dropped on "D:\out\" becomes "D:\out\tag",
        // with no doubled separator.
        const std::wstring target = TrimSlash(folder) + L"\\" + FileName(name);
        // Only successful copies are reported, as SHCNE_CREATE, which is how the drag frame learns
        // the drop folder.
        if (sys::CopyFile(name, target, false)) ShellReportChange(sys::SHCNE_CREATE, target);
    }
    ReleaseStgMedium(&medium);
}

// Runs what is queued for the calling thread, as the modal drag loop does.
void PumpMessages() {
    sys::MSG msg;
    while (sys::PeekMessageW(&msg, nullptr, 0, 0, sys::PM_REMOVE)) {
        // A WM_QUIT is posted again so an outer loop still sees it, and pumping stops.
        if (msg.message == sys::WM_QUIT) {
            sys::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        sys::DispatchMessageW(&msg);
    }
}

}  // namespace

void SetDragPlan(std::optional<DragPlan> plan) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_plan = std::move(plan);
}

// Each step offers its effect, masked by okEffects, to GiveFeedback, then asks QueryContinueDrag
// with the step's escape and button state, and messages are pumped after every step. Without a
// plan the drag cancels at once. On DRAGDROP_S_DROP, the files go into dropFolder when the offered
// effect is not none, and *effect gets that effect.
HRESULT DoDragDrop(IDataObject* data, IDropSource* source, std::uint32_t okEffects, std::uint32_t* effect) {
    if (data == nullptr || source == nullptr) return E_INVALIDARG;
    std::optional<DragPlan> plan;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // The plan is taken and cleared under the lock, so one plan serves only one drag.
        plan = std::move(g_plan);
        g_plan.reset();
    }
    if (effect != nullptr) *effect = DROPEFFECT_NONE;
    if (!plan) return DRAGDROP_S_CANCEL;
    std::vector<DragStep> steps = plan->steps;
    // A plan with no steps, or one ending with the button held, gets a final release step with the
    // last effect. The source then decides between drop and cancel; an empty plan releases with no
    // effect, which CDropSource treats as cancel.
    if (steps.empty() || steps.back().leftButton)
        steps.push_back(DragStep{false, false, steps.empty() ? 0 : steps.back().effect});
    for (const DragStep& step : steps) {
        const std::uint32_t offered = step.effect & okEffects;
        source->GiveFeedback(offered);
        const HRESULT hr = source->QueryContinueDrag(step.escape, step.leftButton ? MK_LBUTTON : 0);
        PumpMessages();
        // S_OK continues; any other result ends the drag and is returned.
        if (hr == S_OK) continue;
        if (hr == DRAGDROP_S_DROP) {
            if (!plan->dropFolder.empty() && offered != DROPEFFECT_NONE) DropFilesIntoFolder(data, plan->dropFolder);
            if (effect != nullptr) *effect = offered;
            // This second pump delivers the SHCNE_CREATE notices posted by the copy before
            // DoDragDrop returns.
            PumpMessages();
        }
        return hr;
    }
    return DRAGDROP_S_CANCEL;
}

// ---- Window properties ----
namespace {
// Keyed by window and lower-cased name, so property names match case-insensitively; it shares
// g_lock with the plan and the registrations.
std::map<std::pair<sys::HWND, std::wstring>, void*>& Props() {
    static std::map<std::pair<sys::HWND, std::wstring>, void*> props;
    return props;
}
}  // namespace

bool SetPropW(sys::HWND hwnd, const wchar_t* name, void* data) {
    if (!sys::IsWindow(hwnd) || name == nullptr) return false;
    std::lock_guard<std::mutex> guard(g_lock);
    // Replaces any value already stored under the name; the map never frees data.
    Props()[{hwnd, Lower(name)}] = data;
    return true;
}
void* GetPropW(sys::HWND hwnd, const wchar_t* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Props().find({hwnd, Lower(name)});
    return it == Props().end() ? nullptr : it->second;
}
// Returns the stored value so the caller can free it, or null when there was none.
void* RemovePropW(sys::HWND hwnd, const wchar_t* name) {
    if (name == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = Props().find({hwnd, Lower(name)});
    if (it == Props().end()) return nullptr;
    void* data = it->second;
    Props().erase(it);
    return data;
}

// ---- Shell change registrations ----
namespace {
// What one SHChangeNotifyRegister call asked for: which window gets which message for which events
// under which folder.
struct Registration {
    sys::HWND hwnd = nullptr;
    std::int32_t events = 0;
    sys::UINT message = 0;
    std::wstring folder;  // lower case, no trailing separator
    bool recursive = false;
};
// Ids start at 1, so 0 can signal failure from SHChangeNotifyRegister.
ULONG g_nextId = 1;
std::map<ULONG, Registration>& Registrations() {
    static std::map<ULONG, Registration> registrations;
    return registrations;
}

// True only when the item lies strictly inside the folder. "c:\desk\a.txt" matches folder
// "c:\desk"; "c:\desktop2\a" does not, because the next character must be a separator. Without
// recursive, only direct children match.
bool Watches(const Registration& r, const std::wstring& item) {
    const std::wstring path = Lower(item);
    if (path.size() <= r.folder.size() || path.compare(0, r.folder.size(), r.folder) != 0) return false;
    const wchar_t sep = path[r.folder.size()];
    if (sep != L'\\' && sep != L'/') return false;
    return r.recursive || path.find_first_of(L"\\/", r.folder.size() + 1) == std::wstring::npos;
}

// Frees the two item lists and the array that ShellReportChange allocated for one notice; the
// signature fits the free callback passed to the message helpers.
void FreeNotification(sys::UINT, sys::WPARAM wParam, sys::LPARAM) {
    auto* items = reinterpret_cast<ITEMIDLIST**>(wParam);
    delete items[0];
    delete items[1];
    delete[] items;
}
}  // namespace

// An item list here just holds a path; a csidl with no path fails with E_FAIL.
HRESULT SHGetSpecialFolderLocation(sys::HWND, int csidl, PIDLIST_ABSOLUTE* pidl) {
    if (pidl == nullptr) return E_INVALIDARG;
    const std::wstring path = sys::GetSpecialFolderPath(csidl, false);
    if (path.empty()) return E_FAIL;
    *pidl = new ITEMIDLIST{path};
    return S_OK;
}
void ILFree(PIDLIST_ABSOLUTE pidl) { delete pidl; }
bool SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, std::wstring* path) {
    if (pidl == nullptr || path == nullptr) return false;
    *path = pidl->path;
    // False for an empty path as well as for null arguments.
    return !path->empty();
}

ULONG SHChangeNotifyRegister(sys::HWND hwnd, int, std::int32_t events, sys::UINT message, int entries,
                             const SHChangeNotifyEntry* entry) {
    // Exactly one entry, with an item list, on a live window is accepted.
    if (!sys::IsWindow(hwnd) || entries != 1 || entry == nullptr || entry->pidl == nullptr) return 0;
    // The notice carries its items by pointer: never taken from another process.
    sys::SetWindowPointerMessage(hwnd, message, &FreeNotification);
    std::lock_guard<std::mutex> guard(g_lock);
    const ULONG id = g_nextId++;
    // The folder is stored lower-cased without a trailing separator, the form Watches compares
    // against.
    Registrations()[id] = Registration{hwnd, events, message, Lower(TrimSlash(entry->pidl->path)), entry->fRecursive};
    return id;
}

bool SHChangeNotifyDeregister(ULONG id) {
    std::lock_guard<std::mutex> guard(g_lock);
    return Registrations().erase(id) > 0;
}

void FreeShellNotification(sys::WPARAM wParam) {
    // A zero wParam means the notice carried no items to free.
    if (wParam != 0) FreeNotification(0, wParam, 0);
}

void ShellReportChange(std::int32_t event, const std::wstring& item1, const std::wstring& item2) {
    // The system shell is told first. Then each registration whose event mask has the event, and
    // whose folder covers the first path or a given second path, gets a posted notice.
    sys::SHChangeNotify(event, sys::SHCNF_PATHW, item1.c_str(), item2.empty() ? nullptr : item2.c_str());
    // Targets are copied under g_lock and posted after it is released, so no message is posted
    // while the lock is held.
    std::vector<Registration> targets;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const auto& [id, r] : Registrations()) {
            if ((r.events & event) && (Watches(r, item1) || (!item2.empty() && Watches(r, item2))))
                targets.push_back(r);
        }
    }
    for (const Registration& r : targets) {
        // Each target gets its own pair of item lists, which the receiving window frees; an empty
        // second path becomes an empty item.
        auto** items = new ITEMIDLIST* [2] {
            new ITEMIDLIST{item1}, new ITEMIDLIST { item2 }
        };
        if (!sys::PostMessageWithFree(r.hwnd, r.message, reinterpret_cast<sys::WPARAM>(items),
                                      static_cast<sys::LPARAM>(event), &FreeNotification)) {
            // The post failed, so the items are freed here, since no window will receive them.
            FreeNotification(r.message, reinterpret_cast<sys::WPARAM>(items), 0);
        }
    }
}

}  // namespace plovis_layer
