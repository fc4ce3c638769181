// The display module's part of dropped files: the local files of a text/uri-list.
#include <glib.h>

#include "display_internal.h"
#include "sys/debug.h"
#include "sys/text.h"

namespace sys::display {

std::vector<std::string> FilesFromUriList(const std::string& uriList) {
    std::vector<std::string> files;
    gchar** uris = g_uri_list_extract_uris(uriList.c_str());
    for (gchar** u = uris; u && *u; ++u) {
        GError* error = nullptr;
        gchar* file = g_filename_from_uri(*u, nullptr, &error);
        if (!file) {
            OutputDebugString(L"drop: ignored \"" + Utf8ToWide(*u) + L"\": not a local file");
            if (error) g_error_free(error);
            continue;
        }
        files.emplace_back(file);
        g_free(file);
    }
    g_strfreev(uris);
    return files;
}

}  // namespace sys::display
