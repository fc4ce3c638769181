// The display module's part of dropped files: the local files of a text/uri-list.
#include <glib.h>

#include <cstring>

#include "display_internal.h"
#include "sys/debug.h"
#include "sys/text.h"

namespace sys::display {

namespace {

// A file address names a file of this machine when its host is empty, "localhost" or
// the machine's own name; any other host's path would be read here as a local one.
bool IsThisMachine(const gchar* host) {
    if (host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0) return true;
    const gchar* own = g_get_host_name();
    if (g_ascii_strcasecmp(host, own) == 0) return true;
    // The short name of a machine whose name has a domain.
    const gchar* dot = std::strchr(own, '.');
    return dot != nullptr && std::strlen(host) == static_cast<std::size_t>(dot - own) &&
           g_ascii_strncasecmp(host, own, static_cast<gsize>(dot - own)) == 0;
}

}  // namespace

std::vector<std::string> FilesFromUriList(const std::string& uriList) {
    std::vector<std::string> files;
    gchar** uris = g_uri_list_extract_uris(uriList.c_str());
    for (gchar** u = uris; u && *u; ++u) {
        GError* error = nullptr;
        gchar* host = nullptr;
        gchar* file = g_filename_from_uri(*u, &host, &error);
        if (!file || !IsThisMachine(host)) {
            OutputDebugString(L"drop: ignored \"" + Utf8ToWide(*u) + L"\": not a local file");
            if (error) g_error_free(error);
            g_free(file);
            g_free(host);
            continue;
        }
        files.emplace_back(file);
        g_free(file);
        g_free(host);
    }
    g_strfreev(uris);
    return files;
}

}  // namespace sys::display
