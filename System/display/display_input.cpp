// The display module's input: GDK events become the window layer's mouse and key events;
// cursors and the pointer grab of a move or size loop.
#include <gdk/gdk.h>

#include <algorithm>

#include "display_internal.h"
#include "sys/input.h"

namespace sys::display {
namespace {

// True for the caption hit and for the whole HTLEFT to HTBOTTOMRIGHT range of border hits. The
// press path for embedded widgets excludes HTCAPTION again, so there only the resize borders
// count.
bool IsSizingHit(LRESULT hit) { return hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT); }

// Turns a window-layer cursor id into a GDK cursor name. Any id not listed, zero included, falls
// back to "default".
const char* CursorName(int id) {
    switch (id) {
        case 32513:
            return "text";
        case 32514:
            return "wait";
        case 32515:
            return "crosshair";
        case 32642:
            return "nwse-resize";
        case 32643:
            return "nesw-resize";
        case 32644:
            return "ew-resize";
        case 32645:
            return "ns-resize";
        case 32646:
            return "move";
        case 32648:
            return "not-allowed";
        case 32649:
            return "pointer";
        case 32650:
            return "progress";
        default:
            return "default";
    }
}

struct KeyMap {
    guint keyval;
    WPARAM vk;
};
// Key values that no arithmetic range covers. Several keyvals share one virtual key: the shifted
// and unshifted signs of one key (comma and less), both Shift keys, and both Return keys.
// VirtualKey scans the table in order and the first match wins.
const KeyMap kKeys[] = {
    {GDK_KEY_Escape, VK_ESCAPE},     {GDK_KEY_Return, VK_RETURN},      {GDK_KEY_KP_Enter, VK_RETURN},
    {GDK_KEY_Tab, VK_TAB},           {GDK_KEY_ISO_Left_Tab, VK_TAB},   {GDK_KEY_BackSpace, VK_BACK},
    {GDK_KEY_space, VK_SPACE},       {GDK_KEY_Shift_L, VK_SHIFT},      {GDK_KEY_Shift_R, VK_SHIFT},
    {GDK_KEY_Control_L, VK_CONTROL}, {GDK_KEY_Control_R, VK_CONTROL},  {GDK_KEY_Alt_L, VK_MENU},
    {GDK_KEY_Alt_R, VK_MENU},        {GDK_KEY_Pause, VK_PAUSE},        {GDK_KEY_Caps_Lock, VK_CAPITAL},
    {GDK_KEY_Page_Up, VK_PRIOR},     {GDK_KEY_Page_Down, VK_NEXT},     {GDK_KEY_End, VK_END},
    {GDK_KEY_Home, VK_HOME},         {GDK_KEY_Left, VK_LEFT},          {GDK_KEY_Up, VK_UP},
    {GDK_KEY_Right, VK_RIGHT},       {GDK_KEY_Down, VK_DOWN},          {GDK_KEY_Insert, VK_INSERT},
    {GDK_KEY_Delete, VK_DELETE},     {GDK_KEY_semicolon, VK_OEM_1},    {GDK_KEY_colon, VK_OEM_1},
    {GDK_KEY_equal, VK_OEM_PLUS},    {GDK_KEY_plus, VK_OEM_PLUS},      {GDK_KEY_comma, VK_OEM_COMMA},
    {GDK_KEY_less, VK_OEM_COMMA},    {GDK_KEY_minus, VK_OEM_MINUS},    {GDK_KEY_underscore, VK_OEM_MINUS},
    {GDK_KEY_period, VK_OEM_PERIOD}, {GDK_KEY_greater, VK_OEM_PERIOD}, {GDK_KEY_slash, VK_OEM_2},
    {GDK_KEY_question, VK_OEM_2},    {GDK_KEY_grave, VK_OEM_3},        {GDK_KEY_asciitilde, VK_OEM_3},
    {GDK_KEY_bracketleft, VK_OEM_4}, {GDK_KEY_braceleft, VK_OEM_4},    {GDK_KEY_backslash, VK_OEM_5},
    {GDK_KEY_bar, VK_OEM_5},         {GDK_KEY_bracketright, VK_OEM_6}, {GDK_KEY_braceright, VK_OEM_6},
    {GDK_KEY_apostrophe, VK_OEM_7},  {GDK_KEY_quotedbl, VK_OEM_7},
};

// Letters of either case give the uppercase code, so 'a' and 'A' both give 'A'. Digits, F1 to F24
// and keypad digits are offsets from the start of their range (keypad 5 gives 0x65). Anything else
// comes from kKeys, and 0 means no key, which the key path swallows.
WPARAM VirtualKey(guint keyval) {
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + (keyval - GDK_KEY_F1);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9) return 0x60 + (keyval - GDK_KEY_KP_0);
    for (const auto& k : kKeys) {
        if (k.keyval == keyval) return k.vk;
    }
    return 0;
}

// Walks up from the focused widget. It gives true when a filler or a placed widget comes before
// the drawing area, so the focus is inside an embedded widget and its keys stay with GTK. Reaching
// the area, or running out of parents, gives false.
bool InsideEmbedded(Native* n, GtkWidget* focus) {
    for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w)) {
        if (w == n->area) return false;
        if (std::find(n->fillers.begin(), n->fillers.end(), w) != n->fillers.end()) return true;
        for (const auto& [placed, rect] : n->placed) {
            if (placed == w) return true;
        }
    }
    return false;
}

}  // namespace

// Finds the Native through the widget stored as user data of the event's top-level GDK window.
// Events for windows without a Native go on to GTK untouched.
bool HandleNativeInput(GdkEvent* e) {
    GdkWindow* gw = e->any.window;
    if (!gw) return false;
    GdkWindow* top = gdk_window_get_toplevel(gw);
    gpointer widget = nullptr;
    gdk_window_get_user_data(top, &widget);
    auto* n = widget ? static_cast<Native*>(g_object_get_data(G_OBJECT(widget), "corvalo-native")) : nullptr;
    if (!n) return false;
    // Marks mouse and key events, so that a window already gone still swallows its input while
    // other events go on to GTK.
    bool input = false;
    switch (e->type) {
        case GDK_MOTION_NOTIFY:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_SCROLL:
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
            input = true;
            break;
        default:
            break;
    }
    WindowPtr w = FindLocalWindow(n->hwnd);
    if (!w || w->destroyed.load()) return input;  // a window that went gets nothing more
    // The event came to the top-level window or to the drawing area itself, not to a child window
    // of an embedded widget.
    bool ours = gw == top || gw == gtk_widget_get_window(n->area);
    // While a move or size loop runs, motion and button events are taken even from embedded
    // widgets' child windows.
    HWND loop = MoveLoopWindow();
    HWND hwnd = n->hwnd;
    switch (e->type) {
        case GDK_MOTION_NOTIFY: {
            if (!ours && !loop) return false;
            DisplayMouseEvent(MouseAction::Move,
                              POINT{static_cast<LONG>(e->motion.x_root), static_cast<LONG>(e->motion.y_root)}, 0,
                              e->motion.time, hwnd);
            return true;
        }
        // Swallowed for our own windows and left to GTK inside embedded widgets. The window layer
        // sees only the plain presses that came before them.
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
            return ours;  // double clicks are told apart by the window layer
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE: {
            bool press = e->type == GDK_BUTTON_PRESS;
            POINT pt{static_cast<LONG>(e->button.x_root), static_cast<LONG>(e->button.y_root)};
            if (!ours && !loop) {
                // Inside an embedded widget: the window layer sees presses first, for disabled
                // windows and the resize borders; everything else is the widget's.
                if (!press) return false;
                if (!IsWindowEnabled(hwnd)) {
                    TellDisabledPress(hwnd);
                    return true;
                }
                // Hit-tests the screen point the way the window layer would. Only a left press on
                // a resize border starts a message; every other press belongs to the widget.
                LRESULT hit = SendMessageW(hwnd, WM_NCHITTEST, 0, MakeLParam(pt.x, pt.y));
                if (e->button.button == 1 && IsSizingHit(hit) && hit != HTCAPTION) {
                    DisplayMouseEvent(MouseAction::LeftDown, pt, 0, e->button.time, hwnd);
                    return true;
                }
                return false;
            }
            MouseAction action;
            switch (e->button.button) {
                case 1:
                    action = press ? MouseAction::LeftDown : MouseAction::LeftUp;
                    break;
                case 2:
                    action = press ? MouseAction::MiddleDown : MouseAction::MiddleUp;
                    break;
                case 3:
                    action = press ? MouseAction::RightDown : MouseAction::RightUp;
                    break;
                // Buttons past the third, such as 8 and 9, are swallowed without any message.
                default:
                    return true;
            }
            DisplayMouseEvent(action, pt, 0, e->button.time, hwnd);
            return true;
        }
        case GDK_SCROLL: {
            if (!ours) return false;
            int delta = 0;
            if (e->scroll.direction == GDK_SCROLL_UP) delta = WHEEL_DELTA;
            if (e->scroll.direction == GDK_SCROLL_DOWN) delta = -WHEEL_DELTA;
            // Smooth deltas are scaled, with upward scrolling positive: delta_y of -0.5 gives half
            // of WHEEL_DELTA. A purely horizontal event gives 0 and is swallowed without a
            // message.
            if (e->scroll.direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->scroll.delta_y * WHEEL_DELTA);
            if (delta) {
                DisplayMouseEvent(MouseAction::Wheel,
                                  POINT{static_cast<LONG>(e->scroll.x_root), static_cast<LONG>(e->scroll.y_root)},
                                  delta, e->scroll.time, hwnd);
            }
            return true;
        }
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE: {
            // An open menu never has the display's focus: the keys of the window that has it
            // are the menu's while it is the active window.
            HWND active = GetActiveWindow();
            // The key is sent to the active popup menu instead of the window that has the
            // display's focus. The enabled and embedded checks are then skipped.
            const bool toMenu = active && active != hwnd && GetWindowRole(active) == WindowRole::PopupMenu;
            if (toMenu) {
                hwnd = active;
            } else {
                // Keys of a disabled window are swallowed, so GTK never gets them either.
                if (!IsWindowEnabled(hwnd)) return true;
                if (InsideEmbedded(n, gtk_window_get_focus(GTK_WINDOW(n->window)))) return false;
            }
            WPARAM vk = VirtualKey(e->key.keyval);
            // Keys without a virtual key are swallowed rather than left to GTK.
            if (!vk) return true;
            bool press = e->type == GDK_KEY_PRESS;
            // gdk_keyval_to_unicode gives 0 for keys without a character. The overrides below
            // replace it with control codes: Ctrl+C gives 3, and Return, Escape, Backspace and Tab
            // give their usual control characters whatever the keyval.
            wchar_t ch = static_cast<wchar_t>(gdk_keyval_to_unicode(e->key.keyval));
            if ((e->key.state & GDK_CONTROL_MASK) && vk >= 'A' && vk <= 'Z') ch = static_cast<wchar_t>(vk - 'A' + 1);
            if (vk == VK_RETURN) ch = L'\r';
            if (vk == VK_ESCAPE) ch = 0x1B;
            if (vk == VK_BACK) ch = L'\b';
            if (vk == VK_TAB) ch = L'\t';
            // The scan code is the hardware keycode less 8 (38 gives 30). Keycodes under 8 give 0
            // instead of wrapping around in the unsigned subtraction.
            DisplayKeyEvent(vk, press, ch, e->key.hardware_keycode >= 8 ? e->key.hardware_keycode - 8u : 0u,
                            e->key.time, hwnd);
            return true;
        }
        case GDK_LEAVE_NOTIFY:
            // GDK_NOTIFY_INFERIOR means the pointer went into a child window and is still inside
            // ours. Crossing events always go on to GTK.
            if (ours && e->crossing.detail != GDK_NOTIFY_INFERIOR) NoteMouseLeft(hwnd);
            return false;
        default:
            return false;
    }
}

// Sets the cursor on the drawing area's GDK window and does nothing when that window does not
// exist yet. The local reference is dropped once the cursor is set.
void ShowCursor(HWND h, int cursorId) {
    WindowPtr w = FindLocalWindow(h);
    Native* n = w ? NativeOf(*w) : nullptr;
    GdkWindow* g = n ? gtk_widget_get_window(n->area) : nullptr;
    if (!g) return;
    GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(g), CursorName(cursorId));
    gdk_window_set_cursor(g, c);
    if (c) g_object_unref(c);
}

// Grabs the seat's pointer on the top-level GDK window with owner_events FALSE, so every pointer
// event is reported to that window. The returned seat is the token UngrabPointer takes, and the
// function gives null when there is no window or the grab fails.
void* GrabPointer(HWND h) {
    WindowPtr w = FindLocalWindow(h);
    Native* n = w ? NativeOf(*w) : nullptr;
    GdkWindow* g = n ? gtk_widget_get_window(n->window) : nullptr;
    if (!g) return nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(g));
    if (gdk_seat_grab(seat, g, GDK_SEAT_CAPABILITY_POINTER, FALSE, nullptr, nullptr, nullptr, nullptr) !=
        GDK_GRAB_SUCCESS) {
        return nullptr;
    }
    return seat;
}

// Takes the token that GrabPointer returned.
void UngrabPointer(void* grab) { gdk_seat_ungrab(static_cast<GdkSeat*>(grab)); }

}  // namespace sys::display
