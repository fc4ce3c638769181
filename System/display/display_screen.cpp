// The display module's screen facts: the monitors as GDK reports them, read again when
// one comes or goes.
#include <gdk/gdk.h>

#include <vector>

#include "display_internal.h"

namespace sys::display {
namespace {

// Any monitor added or removed makes the whole list read again, not patched.
void OnMonitorsChanged(GdkDisplay*, GdkMonitor*, gpointer) { ReadScreen(); }

// GDK gives an origin and a size, while RECT holds right and bottom edges: x 0 and width 1920 give
// left 0, right 1920.
RECT ToRect(const GdkRectangle& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

}  // namespace

void ReadScreen() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    // The handlers are connected only once, on the first call that finds a display; later calls,
    // including those from the handlers, only read again.
    static bool connected = false;
    if (!connected) {
        g_signal_connect(display, "monitor-added", G_CALLBACK(OnMonitorsChanged), nullptr);
        g_signal_connect(display, "monitor-removed", G_CALLBACK(OnMonitorsChanged), nullptr);
        connected = true;
    }
    std::vector<MonitorFacts> monitors;
    int count = gdk_display_get_n_monitors(display);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        GdkRectangle work;
        gdk_monitor_get_geometry(m, &area);
        gdk_monitor_get_workarea(m, &work);
        // When GDK names no primary monitor, the first one counts as primary.
        monitors.push_back(MonitorFacts{ToRect(area), ToRect(work), m == primary || (!primary && i == 0)});
    }
    SetDisplayMonitors(std::move(monitors));
}

}  // namespace sys::display
