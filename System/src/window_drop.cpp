// Dropped files: the drop handle, the uri-list of a drop, and WM_DROPFILES.
#include <algorithm>
#include <cwchar>

#include "sys/debug.h"
#include "sys/drop.h"
#include "sys/path.h"
#include "sys/text.h"
#include "display_module.h"
#include "window_internal.h"

// One drop: the paths, the point in client coordinates, and whether the point lies inside the
// client area. MakeDrop allocates it and DragFinish deletes it.
struct sys::HDROP__ {
    std::vector<std::wstring> files;
    sys::POINT pt;
    bool inClient = true;
};

namespace sys {

UINT DragQueryFileW(HDROP drop, UINT index, wchar_t* buffer, UINT size) {
    if (!drop) return 0;
    // This index asks for the number of files.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->files.size());
    if (index >= drop->files.size()) return 0;
    const std::wstring& path = drop->files[index];
    // Without a buffer, returns the path length, not counting the terminator.
    if (!buffer) return static_cast<UINT>(path.size());
    if (size == 0) return 0;
    // Truncated to size - 1 characters and terminated. For example, a 10-character path with size
    // 5 copies 4 characters.
    const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
    std::wmemcpy(buffer, path.data(), n);
    buffer[n] = L'\0';
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* pt) {
    if (!drop || !pt) return FALSE;
    *pt = drop->pt;
    return drop->inClient ? TRUE : FALSE;
}

void DragFinish(HDROP drop) { delete drop; }

// Sets or clears WS_EX_ACCEPTFILES, which DeliverDrop checks before delivering anything.
void DragAcceptFiles(HWND hwnd, BOOL accept) {
    LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE,
                      accept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~static_cast<LONG_PTR>(WS_EX_ACCEPTFILES)));
}

HDROP MakeDrop(const std::vector<std::wstring>& files, POINT pt, bool inClient) {
    return new HDROP__{files, pt, inClient};
}

std::vector<std::wstring> PathsFromUriList(const std::string& uriList) {
    std::vector<std::wstring> paths;
    const detail::DisplayModule* m = detail::NeedDisplayModule();
    // Without a display module there is nothing to parse, so the list is empty.
    if (!m) return paths;
    for (const std::string& file : m->filesFromUriList(uriList)) {
        paths.push_back(ToWindowsPath(std::filesystem::path(file)));
    }
    return paths;
}

BOOL DeliverDrop(HWND hwnd, const std::vector<std::wstring>& files, POINT clientPt) {
    if (files.empty() || !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) return FALSE;
    RECT client{};
    GetClientRect(hwnd, &client);
    // The client rect starts at zero, so if GetClientRect fails the point counts as outside.
    bool inside = clientPt.x >= 0 && clientPt.y >= 0 && clientPt.x < client.right && clientPt.y < client.bottom;
    HDROP drop = MakeDrop(files, clientPt, inside);
    // The drop handle travels in wParam together with a function that frees it. If the post fails,
    // it is freed right here.
    if (!PostMessageWithFree(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0,
                             [](UINT, WPARAM w, LPARAM) { DragFinish(reinterpret_cast<HDROP>(w)); })) {
        DragFinish(drop);
        return FALSE;
    }
    return TRUE;
}

}  // namespace sys
