// The overlay window's events on X11: the pump that hands them to the class's procedure,
// the default handling (repaints, a move the window drives itself), and the drag, which
// goes to the window manager where one moves windows on request. Needs Xlib.
#include "platform/linux/x11_overlay.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace {

// Whether a running window manager moves windows on request (_NET_WM_MOVERESIZE).
bool windowManagerMoves(OverlayClass* c) {
    std::vector<unsigned long> check, confirmed, supported;
    // A window manager that has gone leaves its check window property behind; a live one
    // keeps the check window, which names itself.
    if (!readProperty32(c->display, c->root, c->netSupportingWmCheck, XA_WINDOW, 1, &check) ||
        check.size() != 1 ||
        !readProperty32(c->display, static_cast<Window>(check[0]), c->netSupportingWmCheck,
                        XA_WINDOW, 1, &confirmed) ||
        confirmed != check)
        return false;
    return readProperty32(c->display, c->root, c->netSupported, XA_ATOM, 4096, &supported) &&
           std::find(supported.begin(), supported.end(), c->netWmMoveResize) != supported.end();
}

// _NET_WM_MOVERESIZE directions, and the source indication of a normal application.
constexpr long netWmMoveResizeMove = 8;
constexpr long netWmMoveResizeCancel = 11;
constexpr long netWmSourceApplication = 1;

void sendMoveResize(OverlayWindow* w, int rootX, int rootY, long direction) {
    OverlayClass* c = w->overlayClass;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = w->window;
    message.xclient.message_type = c->netWmMoveResize;
    message.xclient.format = 32;
    message.xclient.data.l[0] = rootX;
    message.xclient.data.l[1] = rootY;
    message.xclient.data.l[2] = direction;
    message.xclient.data.l[3] = Button1;
    message.xclient.data.l[4] = netWmSourceApplication;
    XSendEvent(c->display, c->root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XFlush(c->display);
}

struct ReleaseSearch {
    Window window;
    bool found;
};

// Matches nothing, so that XCheckIfEvent looks through the whole queue and takes
// nothing out of it; it only notes a left release on the window.
Bool noteLeftRelease(Display*, XEvent* event, XPointer arg) {
    ReleaseSearch* search = reinterpret_cast<ReleaseSearch*>(arg);
    if (event->type == ButtonRelease && event->xbutton.button == Button1 &&
        event->xbutton.window == search->window)
        search->found = true;
    return False;
}

// Whether the left button of the press being served is still held: the server reports
// it down, and no release of it waits in the queue (the query's reply comes after every
// event the server sent before it, so a release that happened is queued by then).
bool leftButtonStillDown(OverlayWindow* w) {
    Display* display = w->overlayClass->display;
    Window root, child;
    int rootX, rootY, x, y;
    unsigned mask = 0;
    if (!XQueryPointer(display, w->window, &root, &child, &rootX, &rootY, &x, &y, &mask) ||
        (mask & Button1Mask) == 0)
        return false;
    ReleaseSearch search{w->window, false};
    XEvent event;
    XCheckIfEvent(display, &event, noteLeftRelease, reinterpret_cast<XPointer>(&search));
    return !search.found;
}

} // namespace

void x11ServeOverlayEvents(OverlayWindow* window) {
    if (window == nullptr)
        return;
    OverlayClass* c = window->overlayClass;
    ErrorTrap trap(c->display);
    while (XPending(c->display) > 0) {
        XEvent event;
        XNextEvent(c->display, &event);
        // Only the newest pointer position of a drag matters.
        while (event.type == MotionNotify && XEventsQueued(c->display, QueuedAlready) > 0) {
            XEvent next;
            XPeekEvent(c->display, &next);
            if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window)
                break;
            XNextEvent(c->display, &event);
        }
        auto target = std::find_if(c->windows.begin(), c->windows.end(), [&](OverlayWindow* w) {
            return w->window == event.xany.window;
        });
        if (target == c->windows.end())
            continue;
        OverlayEvent e{};
        e.kind = OverlayEvent::Other;
        e.native = &event;
        if (event.type == ButtonPress) {
            if (event.xbutton.button == Button1)
                e.kind = OverlayEvent::LeftButtonDown;
            e.x = event.xbutton.x;
            e.y = event.xbutton.y;
            e.rootX = event.xbutton.x_root;
            e.rootY = event.xbutton.y_root;
            e.time = event.xbutton.time;
        }
        c->procedure(*target, e);
    }
}

void x11DefaultOverlayEventHandling(OverlayWindow* w, const OverlayEvent& e) {
    const XEvent& event = *static_cast<const XEvent*>(e.native);
    Display* display = w->overlayClass->display;
    switch (event.type) {
    case Expose:
        if (event.xexpose.count == 0 && w->presented) {
            if (w->putPending)
                XSync(display, False);
            putPresented(w);
        }
        break;
    case MotionNotify:
        if (w->moving) {
            w->x = event.xmotion.x_root - w->grabX;
            w->y = event.xmotion.y_root - w->grabY;
            XMoveWindow(display, w->window, w->x, w->y);
        }
        break;
    case ButtonRelease:
        // The button came up between our check and the manager's grab of the pointer.
        if (w->managerMoving && event.xbutton.button == Button1) {
            sendMoveResize(w, event.xbutton.x_root, event.xbutton.y_root, netWmMoveResizeCancel);
            w->managerMoving = false;
        }
        if (w->moving && event.xbutton.button == Button1) {
            w->x = event.xbutton.x_root - w->grabX;
            w->y = event.xbutton.y_root - w->grabY;
            XMoveWindow(display, w->window, w->x, w->y);
            w->moving = false;
        }
        break;
    default:
        break; // a close request included: the overlay lives as long as the program
    }
}

void x11BeginOverlayMove(OverlayWindow* w, const OverlayEvent& press) {
    OverlayClass* c = w->overlayClass;
    // A move the manager ran has ended unseen: it held the pointer, and the release.
    w->managerMoving = false;
    if (windowManagerMoves(c)) {
        // Events wait for the next tick: by now the button may be up, and a move the
        // manager starts then follows the pointer with no release to end it.
        if (!leftButtonStillDown(w))
            return;
        // The press grabbed the pointer for us; the window manager needs it free.
        XUngrabPointer(c->display, press.time);
        sendMoveResize(w, press.rootX, press.rootY, netWmMoveResizeMove);
        w->managerMoving = true;
        return;
    }
    // The press's implicit grab sends every motion to this window until the release.
    w->moving = true;
    w->grabX = press.x;
    w->grabY = press.y;
}
