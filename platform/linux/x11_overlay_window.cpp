// The overlay's class and window on X11: its own connection, the 32-bit ARGB visual, the
// extension probe and atoms, the window with its Motif, ICCCM and EWMH hints, and its
// placement. Needs Xlib, Xext (SHAPE), Xrender (visual formats) and Xcomposite.
#include "platform/linux/x11_overlay.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <cstring>

namespace {

// _MOTIF_WM_HINTS, as Motif's window manager reads it: which members count, and the
// decorations member's value for none at all.
constexpr unsigned long motifHintsDecorations = 2; // MWM_HINTS_DECORATIONS
constexpr unsigned long motifDecorationsNone = 0;
struct MotifWmHints {
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long inputMode;
    unsigned long status;
};

void setWindowState(OverlayClass* c, Window window) {
    Atom states[] = {c->netWmStateAbove, c->netWmStateSkipTaskbar, c->netWmStateSkipPager};
    XChangeProperty(c->display, window, c->netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 3);
}

void setPlacementHints(OverlayClass* c, Window window, int x, int y, int width, int height) {
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    hints->x = x;
    hints->y = y;
    hints->width = hints->min_width = hints->max_width = width;
    hints->height = hints->min_height = hints->max_height = height;
    // The place kept while hidden is the client window's own (read through the root), so
    // the request must name that, not the frame's corner: under NorthWestGravity a manager
    // that frames the window with a margin moves it by the margin at each show.
    hints->win_gravity = StaticGravity;
    XSetWMNormalHints(c->display, window, hints);
    XFree(hints);
}

// A user time of 0 asks the manager not to activate the window when it maps (EWMH), so
// that one that prevents focus stealing does not mark it as demanding attention instead.
void setUserTime(OverlayClass* c, Window window) {
    long never = 0;
    XChangeProperty(c->display, window, c->netWmUserTime, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&never), 1);
}

} // namespace

OverlayClass* x11RegisterOverlayClass(const char* name, const GLWindowSource& screen,
                                      OverlayWindowProc procedure) {
    const char* displayName =
        screen.display != nullptr ? DisplayString(static_cast<Display*>(screen.display)) : nullptr;
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr)
        return nullptr;
    OverlayClass* c = new OverlayClass;
    c->display = display;
    c->screen = DefaultScreen(display);
    c->root = RootWindow(display, c->screen);
    c->name = name;
    c->procedure = procedure;
    ErrorTrap trap(display);

    int eventBase, errorBase;
    if (XRenderQueryExtension(display, &eventBase, &errorBase)) {
        XVisualInfo pattern{};
        pattern.screen = c->screen;
        pattern.depth = 32;
        pattern.c_class = TrueColor;
        int count = 0;
        XVisualInfo* visuals = XGetVisualInfo(
            display, VisualScreenMask | VisualDepthMask | VisualClassMask, &pattern, &count);
        for (int i = 0; i < count && c->visual == nullptr; ++i) {
            XRenderPictFormat* format = XRenderFindVisualFormat(display, visuals[i].visual);
            if (format != nullptr && format->type == PictTypeDirect &&
                format->direct.alphaMask != 0)
                c->visual = visuals[i].visual;
        }
        if (visuals != nullptr)
            XFree(visuals);
    }
    if (c->visual != nullptr)
        c->colormap = XCreateColormap(display, c->root, c->visual, AllocNone);
    c->cursor = XCreateFontCursor(display, XC_hand2);

    c->sharedMemory = sharedMemoryUsable(display);
    int major = 0, minor = 0;
    c->shapeInput = XShapeQueryExtension(display, &eventBase, &errorBase) &&
                    XShapeQueryVersion(display, &major, &minor) &&
                    (major > 1 || (major == 1 && minor >= 1));
    c->composite = XCompositeQueryExtension(display, &eventBase, &errorBase) &&
                   XCompositeQueryVersion(display, &major, &minor);

    c->wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    c->wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    c->motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    c->netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    c->utf8String = XInternAtom(display, "UTF8_STRING", False);
    c->netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    c->netWmStateAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    c->netWmStateSkipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    c->netWmStateSkipPager = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
    c->netSupported = XInternAtom(display, "_NET_SUPPORTED", False);
    c->netSupportingWmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    c->netWmMoveResize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    c->netWmUserTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
    std::string compositingManager = "_NET_WM_CM_S" + std::to_string(c->screen);
    c->compositingManager = XInternAtom(display, compositingManager.c_str(), False);
    return c;
}

namespace {

// The overlay's X window at x, y, unmapped, with everything a manager reads when it is
// mapped. 0 when the server refuses it.
Window makeOverlayXWindow(OverlayClass* c, const std::string& title, int x, int y, int width,
                          int height) {
    Display* display = c->display;
    ErrorTrap trap(display);
    XSetWindowAttributes attributes{};
    attributes.colormap = c->colormap;
    attributes.border_pixel = 0;
    attributes.background_pixel = 0; // fully transparent until the first picture
    attributes.cursor = c->cursor;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask | ExposureMask |
                            StructureNotifyMask;
    Window window = XCreateWindow(display, c->root, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, 32, InputOutput, c->visual,
                                  CWColormap | CWBorderPixel | CWBackPixel | CWCursor | CWEventMask,
                                  &attributes);
    if (trap.failed())
        return 0;

    XTextProperty titleText{};
    char* titleList[] = {const_cast<char*>(title.c_str())};
    XStringListToTextProperty(titleList, 1, &titleText);
    XWMHints* wmHints = XAllocWMHints();
    wmHints->flags = InputHint | StateHint;
    wmHints->input = False; // showing or clicking it never takes the keyboard
    wmHints->initial_state = NormalState;
    XClassHint classHint;
    classHint.res_name = const_cast<char*>(c->name.c_str());
    classHint.res_class = const_cast<char*>(c->name.c_str());
    XSetWMProperties(display, window, &titleText, &titleText, nullptr, 0, nullptr, wmHints,
                     &classHint);
    XFree(wmHints);
    if (titleText.value != nullptr)
        XFree(titleText.value);
    setPlacementHints(c, window, x, y, width, height);
    XChangeProperty(display, window, c->netWmName, c->utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.c_str()),
                    static_cast<int>(title.size()));
    MotifWmHints motif{};
    motif.flags = motifHintsDecorations;
    motif.decorations = motifDecorationsNone;
    XChangeProperty(display, window, c->motifHints, c->motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&motif), sizeof motif / sizeof(long));
    setWindowState(c, window);
    setUserTime(c, window);
    // A window manager's close asks instead of cutting the connection; the overlay lives
    // as long as the program.
    XSetWMProtocols(display, window, &c->wmDeleteWindow, 1);
    if (trap.failed()) {
        XDestroyWindow(display, window);
        return 0;
    }
    return window;
}

} // namespace

OverlayWindow* x11CreateOverlayWindow(OverlayClass* c, const char* title, int width, int height) {
    if (c == nullptr || c->visual == nullptr || width <= 0 || height <= 0)
        return nullptr;
    Display* display = c->display;
    ErrorTrap trap(display);
    Window window = makeOverlayXWindow(c, title, 0, 0, width, height);
    if (window == 0)
        return nullptr;

    OverlayWindow* w = new OverlayWindow;
    w->overlayClass = c;
    w->window = window;
    w->title = title;
    w->width = width;
    w->height = height;

    w->gc = XCreateGC(display, window, 0, nullptr);
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (c->sharedMemory && attachSegment(display, w->segment, bytes)) {
        w->image = XShmCreateImage(display, c->visual, 32, ZPixmap, w->segment.info.shmaddr,
                                   &w->segment.info, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height));
        if (w->image != nullptr)
            std::memset(w->segment.info.shmaddr, 0, bytes);
    }
    if (w->image == nullptr) {
        w->heapPixels.assign(bytes, 0);
        w->image = XCreateImage(
            display, c->visual, 32, ZPixmap, 0, reinterpret_cast<char*>(w->heapPixels.data()),
            static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
        if (w->image != nullptr)
            w->image->byte_order = LSBFirst; // Xlib converts to the server's order
    }
    if (c->shapeInput) {
        w->inputMask = XCreatePixmap(display, window, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 1);
        // A bitmap image draws its set bits in the foreground: 1, inside the region.
        XGCValues values{};
        values.foreground = 1;
        values.background = 0;
        w->maskGC = XCreateGC(display, w->inputMask, GCForeground | GCBackground, &values);
        int stride = (width + 7) / 8;
        w->maskBits.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
        w->maskImage = XCreateImage(
            display, nullptr, 1, XYBitmap, 0, reinterpret_cast<char*>(w->maskBits.data()),
            static_cast<unsigned>(width), static_cast<unsigned>(height), 8, stride);
        if (w->maskImage != nullptr) {
            w->maskImage->byte_order = LSBFirst;
            w->maskImage->bitmap_bit_order = LSBFirst;
        }
    }
    if (w->image == nullptr || trap.failed()) {
        XDestroyWindow(display, window);
        destroyImageHeader(w->image);
        destroyImageHeader(w->maskImage);
        delete w;
        return nullptr;
    }
    c->windows.push_back(w);
    return w;
}

void x11PlaceOverlay(OverlayWindow* w, bool shown) {
    if (w == nullptr)
        return;
    OverlayClass* c = w->overlayClass;
    ErrorTrap trap(c->display);
    if (shown) {
        if (!w->mapped) {
            // A manager forgets the state of a window it let go (the same one, where no
            // new window could be made at the hide).
            setWindowState(c, w->window);
            setUserTime(c, w->window);
            XMapRaised(c->display, w->window);
            w->mapped = true;
        } else {
            XRaiseWindow(c->display, w->window);
        }
    } else if (w->mapped) {
        int x, y;
        Window child;
        if (XTranslateCoordinates(c->display, w->window, c->root, 0, 0, &x, &y, &child)) {
            w->x = x;
            w->y = y;
        }
        // A manager may map a window it has let go again at a place of its own (weston
        // puts it where its old frame stood, whatever is asked), but places a new window
        // as asked: the hidden overlay waits as a new window at its place, as it first
        // waited at the corner.
        Window fresh = makeOverlayXWindow(c, w->title, w->x, w->y, w->width, w->height);
        if (fresh != 0) {
            if (w->maskShown)
                XShapeCombineMask(c->display, fresh, ShapeInput, 0, 0, w->inputMask, ShapeSet);
            XDestroyWindow(c->display, w->window);
            w->window = fresh;
        } else {
            XWithdrawWindow(c->display, w->window, c->screen);
            setPlacementHints(c, w->window, w->x, w->y, w->width, w->height);
            XMoveWindow(c->display, w->window, w->x, w->y);
        }
        w->mapped = false;
        w->moving = false;
        w->managerMoving = false;
        w->presented = false;
    }
}
