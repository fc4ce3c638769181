/*
 * Builds a drop handle for a file list through sys::MakeDrop.
 */
#include "skarn/DropFiles.h"

#include "Engine.h"

namespace skarn_detail {
HDROP MakeDrop(const std::vector<std::wstring>& files) { return sys::MakeDrop(files); }
}  // namespace skarn_detail
