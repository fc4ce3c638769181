/*
 * Plays the XDND source side on its own display connection. The constructor opens the connection,
 * creates a 1×1 window that reports property changes, and interns the protocol atoms. Enter takes
 * a server timestamp, claims XdndSelection with it, and sends XdndEnter and XdndPosition to the
 * target. Service then drains pending events: it sends XdndDrop once the target accepts, answers
 * selection requests with the URI list or the TARGETS list, and records the XdndFinished result.
 * Call Service repeatedly, because it never blocks.
 */
#include "testing/xdnd_source.h"

#include <glib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <initializer_list>

namespace corvalo_testing {

// Each path is made absolute and converted by GLib. A path it cannot convert is skipped, so the
// list can be empty.
std::string UriList(const std::vector<std::filesystem::path>& paths) {
    std::string list;
    for (const std::filesystem::path& p : paths) {
        gchar* uri = g_filename_to_uri(std::filesystem::absolute(p).c_str(), nullptr, nullptr);
        if (uri == nullptr) continue;
        list += uri;
        list += "\r\n";
        g_free(uri);
    }
    return list;
}

struct XdndSource::State {
    std::string uris;
    Display* d = nullptr;
    Window win = 0;
    Window target = 0;
    Time time = 0;
    Atom aware = 0, enter = 0, position = 0, status = 0, drop = 0, finished = 0, selection = 0, copy = 0, uriList = 0,
         targets = 0;
    bool dropped = false;
    bool done = false;
    bool finishedOk = false;

    // Appending zero bytes to a property still produces a PropertyNotify carrying the server's
    // time. XWindowEvent blocks until that event arrives, which relies on the PropertyChangeMask
    // selected in the constructor.
    Time ServerTime() {
        Atom stamp = XInternAtom(d, "CORVALO_TIME_STAMP", False);
        XChangeProperty(d, win, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent e;
        XWindowEvent(d, win, PropertyChangeMask, &e);
        return e.xproperty.time;
    }
    // Sends a format-32 client message carrying up to five longs to the target, then flushes.
    void Send(Atom type, std::initializer_list<long> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = d;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        int i = 0;
        for (long v : data) e.xclient.data.l[i++] = v;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    }
    // Answers a request with a SelectionNotify. A property of None in the reply refuses any target
    // other than the URI list and TARGETS. When the requestor gave no property, the target atom is
    // used as the property.
    void Answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = 0;
        Atom property = r.property ? r.property : r.target;
        if (r.target == uriList) {
            XChangeProperty(d, r.requestor, property, uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
            reply.xselection.property = property;
        } else if (r.target == targets) {
            Atom offered[] = {targets, uriList};
            XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            reply.xselection.property = property;
        }
        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
        XFlush(d);
    }
};

// If the display cannot be opened, d stays null and ok() is false. The other members then have no
// connection to use.
XdndSource::XdndSource(std::string uriList) : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.uris = std::move(uriList);
    s.d = XOpenDisplay(nullptr);
    if (!s.d) return;
    s.win = XCreateSimpleWindow(s.d, DefaultRootWindow(s.d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(s.d, s.win, PropertyChangeMask);
    s.aware = XInternAtom(s.d, "XdndAware", False);
    s.enter = XInternAtom(s.d, "XdndEnter", False);
    s.position = XInternAtom(s.d, "XdndPosition", False);
    s.status = XInternAtom(s.d, "XdndStatus", False);
    s.drop = XInternAtom(s.d, "XdndDrop", False);
    s.finished = XInternAtom(s.d, "XdndFinished", False);
    s.selection = XInternAtom(s.d, "XdndSelection", False);
    s.copy = XInternAtom(s.d, "XdndActionCopy", False);
    s.uriList = XInternAtom(s.d, "text/uri-list", False);
    s.targets = XInternAtom(s.d, "TARGETS", False);
}

XdndSource::~XdndSource() {
    if (!s_->d) return;
    XDestroyWindow(s_->d, s_->win);
    XCloseDisplay(s_->d);
}

bool XdndSource::ok() const { return s_->d != nullptr; }
bool XdndSource::dropped() const { return s_->dropped; }
bool XdndSource::finishedOk() const { return s_->finishedOk; }

// A drop target stores a single atom, the protocol version, in XdndAware. A missing property
// yields count 0 and so false.
bool XdndSource::TargetIsAware(unsigned long target) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(s_->d, target, s_->aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) !=
        Success) {
        return false;
    }
    if (data) XFree(data);
    return type == XA_ATOM && count == 1;
}

// The timestamp from ServerTime is used for the selection, the position and the later drop, so the
// target can match the selection to this drag.
void XdndSource::Enter(unsigned long target, int rootX, int rootY) {
    State& s = *s_;
    s.target = target;
    s.time = s.ServerTime();
    XSetSelectionOwner(s.d, s.selection, s.win, s.time);
    // The top byte of l[1] carries protocol version 5. Bit 0 of l[1] is clear, so the target takes
    // the type list from l[2]; here the only type offered is text/uri-list.
    s.Send(s.enter, {static_cast<long>(s.win), 5L << 24, static_cast<long>(s.uriList), 0, 0});
    // The root position is packed with x in the high 16 bits and y in the low 16 bits, and the
    // requested action is copy.
    s.Send(s.position, {static_cast<long>(s.win), 0, (static_cast<long>(rootX) << 16) | rootY,
                        static_cast<long>(s.time), static_cast<long>(s.copy)});
}

bool XdndSource::Service() {
    State& s = *s_;
    while (XPending(s.d)) {
        XEvent e;
        XNextEvent(s.d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == s.status) {
            // Bit 0 of l[1] in XdndStatus means the target will accept. The drop is sent only
            // once, even if more status messages follow.
            if ((e.xclient.data.l[1] & 1) && !s.dropped) {
                s.Send(s.drop, {static_cast<long>(s.win), 0, static_cast<long>(s.time), 0, 0});
                s.dropped = true;
            }
        } else if (e.type == ClientMessage && e.xclient.message_type == s.finished) {
            // Bit 0 of l[1] in XdndFinished reports whether the target accepted the drop.
            s.finishedOk = (e.xclient.data.l[1] & 1) != 0;
            s.done = true;
        } else if (e.type == SelectionRequest) {
            s.Answer(e.xselectionrequest);
        }
    }
    return s.done;
}

}  // namespace corvalo_testing
