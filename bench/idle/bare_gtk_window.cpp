// The yardstick of an idle window: a plain GTK window of the main window's size that
// does nothing once shown. Prints "shown" when the window is mapped.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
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
