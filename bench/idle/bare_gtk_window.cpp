// The yardstick of a window's start and of an idle window: a plain GTK window of the main
// window's size that does nothing once shown. Prints "shown" when the window is mapped.
//
//   bare_gtk_window [--toolkit-defaults]
//
// It makes the three choices the main program makes for its toolkit at its start
// (sys::DecideToolkitSurroundings): settings in memory where no session bus can be
// reached, no GL (GDK_GL=disable) and the plain theme of no rules (GTK_THEME), each only
// where the environment does not name one already, as the program does. With
// --toolkit-defaults it makes none: GDK loads the GL drivers to pick visuals and the
// settings read the full default theme, work the program does not do at its start.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The program's plain theme, compiled from the same files (System/display/plain_theme).
extern "C" void corvalo_plain_theme_register_resource(void);

namespace {

bool Unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

bool SessionBusReachable() {
    if (!Unset("DBUS_SESSION_BUS_ADDRESS")) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void ChooseAsTheProgram() {
    if (Unset("GSETTINGS_BACKEND") && !SessionBusReachable()) ::setenv("GSETTINGS_BACKEND", "memory", 1);
    if (Unset("GDK_GL")) ::setenv("GDK_GL", "disable", 1);
    if (std::getenv("GTK_THEME") == nullptr) {
        corvalo_plain_theme_register_resource();
        ::setenv("GTK_THEME", "CorvaloPlain", 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--toolkit-defaults") != 0) ChooseAsTheProgram();
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 560);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("shown\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
