// Screen facts: from the display (read by the display module on the display thread,
// kept for every thread), else from the setting CORVALO_SCREEN.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "display_module.h"
#include "sys/display.h"
#include "sys/screen.h"

namespace sys {
namespace detail {
namespace {

using Monitor = MonitorFacts;

// Height taken off the bottom of the headless screen for its work area; a configured height must
// exceed it so the work area keeps a positive height.
constexpr LONG kTaskBar = 40;

// Guards g_fromDisplay, which SetDisplayMonitors replaces and Monitors copies, possibly from
// different threads.
std::mutex g_screenMutex;
std::vector<Monitor> g_fromDisplay;  // empty while headless

// Example: CORVALO_SCREEN "1280x720" gives area 0,0,1280,720 and work 0,0,1280,680; a value like
// "0x500", "800x30" or text sscanf cannot read keeps 1920x1080.
std::vector<Monitor> HeadlessMonitors() {
    int width = 1920;
    int height = 1080;
    if (const char* setting = std::getenv("CORVALO_SCREEN")) {
        int w = 0;
        int h = 0;
        if (std::sscanf(setting, "%dx%d", &w, &h) == 2 && w > 0 && h > kTaskBar && w <= 32767 && h <= 32767) {
            width = w;
            height = h;
        }
    }
    Monitor m;
    m.area = RECT{0, 0, width, height};
    m.work = RECT{0, 0, width, height - kTaskBar};
    m.primary = true;
    return {m};
}

// The display starts when a window is first shown, but a window is usually placed
// while still hidden. A thread with top-level windows of its own is the one that will
// show them: when it asks first, it starts the display now, so that the answer is the
// real screen's and not the headless default.
void StartDisplayForWindowThread() {
    // Nothing to do once the display runs, or when it is not wanted at all.
    if (DisplayActive() || !DisplayWanted()) return;
    ThreadQueue* queue = CurrentQueueIfAny();
    if (!queue) return;
    // Only a live top-level window counts; destroyed or child windows leave the display unstarted.
    for (const auto& entry : queue->owned) {
        if (entry.second->topLevel && !entry.second->destroyed.load()) {
            StartDisplay();
            return;
        }
    }
}

// Returns a copy, so callers index it without holding the lock; the list is never empty, since the
// headless fallback has exactly one monitor.
std::vector<Monitor> Monitors() {
    StartDisplayForWindowThread();
    {
        std::lock_guard lock(g_screenMutex);
        // The display's list is used only while the display is still active; an empty list or a
        // stopped display falls through to the headless screen.
        if (!g_fromDisplay.empty() && DisplayActive()) return g_fromDisplay;
    }
    return HeadlessMonitors();
}

// Half-open: the right and bottom edges belong to the next monitor, so touching monitors never
// both contain a point.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Handles are index plus one so the first monitor is not null; GetMonitorInfoW subtracts the one
// again.
HMONITOR Handle(std::size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

// The monitor holding the point; else by the flags: null, the primary, or the nearest.
HMONITOR PickMonitor(POINT p, DWORD flags) {
    auto monitors = Monitors();
    std::size_t primary = 0;
    // The first monitor containing the point wins; primary stays 0 unless a monitor is flagged,
    // and the last flagged one is kept.
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (Contains(monitors[i].area, p)) return Handle(i);
        if (monitors[i].primary) primary = i;
    }
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    if (flags == MONITOR_DEFAULTTONEAREST) {
        std::size_t best = primary;
        long long bestDistance = -1;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const RECT& r = monitors[i].area;
            // Distance to the nearest pixel inside: point x 2000 against area 0..1920 gives dx =
            // 2000 - 1920 + 1 = 81.
            long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
            long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
            long long d = dx * dx + dy * dy;
            // Strictly smaller, so on a tie the earlier monitor stays.
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return Handle(best);
    }
    // Any other flag, MONITOR_DEFAULTTOPRIMARY included, yields the primary.
    return Handle(primary);
}

}  // namespace

// Replaces the whole list; an empty list makes Monitors report the headless screen.
void SetDisplayMonitors(std::vector<MonitorFacts> monitors) {
    std::lock_guard lock(g_screenMutex);
    g_fromDisplay = std::move(monitors);
}

}  // namespace detail

using namespace detail;

int GetSystemMetrics(int index) {
    auto monitors = Monitors();
    // Monitors never returns an empty list, so front() always has an element.
    const Monitor* primary = &monitors.front();
    RECT all = monitors.front().area;
    for (const auto& m : monitors) {
        if (m.primary) primary = &m;
        // Bounding box of all monitors: areas 0..1920 and 1920..3200 give a virtual width of 3200.
        all = RECT{std::min(all.left, m.area.left), std::min(all.top, m.area.top), std::max(all.right, m.area.right),
                   std::max(all.bottom, m.area.bottom)};
    }
    switch (index) {
        case SM_CXSCREEN:
            return primary->area.right - primary->area.left;
        case SM_CYSCREEN:
            return primary->area.bottom - primary->area.top;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 17;
        case SM_CYCAPTION:
            return 23;
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK:
        case SM_CXDRAG:
        case SM_CYDRAG:
            return 4;
        case SM_XVIRTUALSCREEN:
            return all.left;
        case SM_YVIRTUALSCREEN:
            return all.top;
        case SM_CXVIRTUALSCREEN:
            return all.right - all.left;
        case SM_CYVIRTUALSCREEN:
            return all.bottom - all.top;
        case SM_CMONITORS:
            return static_cast<int>(monitors.size());
        default:
            return 0;
    }
}

BOOL SystemParametersInfoW(UINT action, UINT, void* pvParam, UINT) {
    // Only the work-area query is answered; any other action, or no buffer, fails.
    if (action != SPI_GETWORKAREA || !pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MONITORINFO info;
    // The primary monitor's work area, found through its handle.
    GetMonitorInfoW(PickMonitor(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    *static_cast<RECT*>(pvParam) = info.rcWork;
    return TRUE;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) { return PickMonitor(pt, flags); }

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (!rect) return PickMonitor(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    // Picks by the rectangle's centre: 100,100,300,200 becomes point 200,150.
    return PickMonitor(POINT{rect->left + (rect->right - rect->left) / 2, rect->top + (rect->bottom - rect->top) / 2},
                       flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    RECT r;
    // A window without a rectangle gives null only for MONITOR_DEFAULTTONULL; otherwise the
    // primary.
    if (!GetWindowRect(hwnd, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : PickMonitor(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    auto monitors = Monitors();
    auto index = reinterpret_cast<std::uintptr_t>(monitor);
    // Zero, or a handle beyond the current list (say the display reported fewer monitors since),
    // is refused.
    if (!info || index == 0 || index > monitors.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Monitor& m = monitors[index - 1];
    info->rcMonitor = m.area;
    info->rcWork = m.work;
    info->dwFlags = m.primary ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

}  // namespace sys
