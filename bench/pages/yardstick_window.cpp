// The yardstick of the page benchmark: one 599 x 399 GTK window with one WebKitWebView
// that loads the install page from a URI scheme of its own, the pages' files read from
// a folder. No page host, no bridge, no controller. Prints "shown" on stdout once the
// page has loaded in the mapped window, then waits to be ended.
//   yardstick_window FOLDER
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_folder;

void OnRequest(WebKitURISchemeRequest* request, gpointer) {
    // plovis://pack/<path>
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::ifstream in(g_folder + path, std::ios::binary);
    if (!in) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    const auto dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    const char* mime = ext == ".htm"   ? "text/html"
                       : ext == ".css" ? "text/css"
                       : ext == ".png" ? "image/png"
                                       : "text/javascript";
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_memdup2(data.data(), data.size()), data.size(), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(data.size()), mime);
    g_object_unref(stream);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("shown\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_folder = argv[1];
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "plovis", &OnRequest, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 599, 399);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), web);
    g_signal_connect(web, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), "plovis://pack/app/installer/install.htm");
    gtk_main();
    return 0;
}
