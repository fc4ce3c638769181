#include "skarn/DropFiles.h"

#include "Engine.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

struct HDROP__ {
    std::vector<std::wstring> files;
};

namespace skarn_detail {
HDROP MakeDrop(const std::vector<std::wstring>& files) { return new HDROP__{files}; }
}  // namespace skarn_detail

sys::UINT DragQueryFileW(HDROP drop, sys::UINT index, wchar_t* buffer, sys::UINT size) {
    if (!drop) return 0;
    if (index == 0xFFFFFFFFu) return static_cast<sys::UINT>(drop->files.size());
    if (index >= drop->files.size()) return 0;
    const std::wstring& path = drop->files[index];
    if (!buffer) return static_cast<sys::UINT>(path.size());
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
    std::wmemcpy(buffer, path.data(), n);
    buffer[n] = L'\0';
    return static_cast<sys::UINT>(n);
}

void DragFinish(HDROP drop) { delete drop; }
