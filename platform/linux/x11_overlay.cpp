// X11 overlay windows: their own connection, a 32-bit ARGB visual, Motif and EWMH hints,
// an XShape input region from the alpha, MIT-SHM transfers and the reduced copy of the GL
// window. Needs Xlib, Xext (MIT-SHM, SHAPE), Xrender (visual formats) and Xcomposite.
#include "platform/overlay_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects the X errors of one connection while a batch of its requests runs, so that a
// failing request (a read of a window that went away or hangs off the screen, a resource
// the server refuses) fails quietly instead of reaching Xlib's default handler, which
// ends the process. Errors of other connections go on to the handler found in place.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : display_(display), outer_(innermost_) {
        XErrorHandler previous = XSetErrorHandler(handle);
        if (outer_ == nullptr)
            foreign_ = previous;
        innermost_ = this;
    }
    ~ErrorTrap() {
        XSync(display_, False);
        innermost_ = outer_;
        if (outer_ == nullptr)
            XSetErrorHandler(foreign_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has answered every request so far; true if one failed.
    bool failed() {
        XSync(display_, False);
        return errors_ > 0;
    }

  private:
    static int handle(Display* display, XErrorEvent* error) {
        for (ErrorTrap* trap = innermost_; trap != nullptr; trap = trap->outer_)
            if (trap->display_ == display) {
                trap->errors_ += 1;
                return 0;
            }
        return foreign_ != nullptr ? foreign_(display, error) : 0;
    }

    Display* display_;
    ErrorTrap* outer_;
    int errors_ = 0;
    static ErrorTrap* innermost_;
    static XErrorHandler foreign_;
};

ErrorTrap* ErrorTrap::innermost_ = nullptr;
XErrorHandler ErrorTrap::foreign_ = nullptr;

// A System V shared memory segment that the server has attached as well.
struct SharedSegment {
    XShmSegmentInfo info{};
    size_t size = 0;
    bool attached = false;
};

bool attachSegment(Display* display, SharedSegment& segment, size_t size) {
    segment.info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment.info.shmid < 0)
        return false;
    void* address = shmat(segment.info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(segment.info.shmid, IPC_RMID, nullptr);
        return false;
    }
    segment.info.shmaddr = static_cast<char*>(address);
    segment.info.readOnly = False;
    bool attached;
    {
        ErrorTrap trap(display);
        attached = XShmAttach(display, &segment.info) && !trap.failed();
    }
    // Marked for removal at once: the segment goes when both sides have let it go,
    // however the process ends.
    shmctl(segment.info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(address);
        segment.info.shmaddr = nullptr;
        return false;
    }
    segment.size = size;
    segment.attached = true;
    return true;
}

// Shared memory pays only where server and client share the machine: a segment id means
// nothing to a server elsewhere. The pixel bytes are handed over unconverted, so the
// server must also take them in our byte order.
bool sharedMemoryUsable(Display* display) {
    if (!XShmQueryExtension(display) || ImageByteOrder(display) != LSBFirst)
        return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    return address.ss_family == AF_UNIX;
}

// Bits of one colour channel inside a pixel value.
struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel channelOf(unsigned long mask) {
    Channel c;
    if (mask == 0)
        return c;
    while (((mask >> c.shift) & 1u) == 0)
        c.shift += 1;
    while (((mask >> (c.shift + c.bits)) & 1u) != 0)
        c.bits += 1;
    return c;
}

uint8_t channelByte(unsigned long pixel, const Channel& c) {
    if (c.bits == 0)
        return 0;
    unsigned long v = (pixel >> c.shift) & ((1ul << c.bits) - 1);
    if (c.bits >= 8)
        return static_cast<uint8_t>(v >> (c.bits - 8));
    return static_cast<uint8_t>(v * 255 / ((1ul << c.bits) - 1));
}

} // namespace

struct OverlayClass {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    std::string name;
    OverlayWindowProc procedure = nullptr;
    Visual* visual = nullptr; // 32-bit TrueColor with an alpha channel; null when none
    Colormap colormap = 0;
    Cursor cursor = 0;
    bool sharedMemory = false;
    bool shapeInput = false;
    bool composite = false;
    std::vector<OverlayWindow*> windows;
    Atom wmProtocols, wmDeleteWindow, motifHints, netWmName, utf8String, netWmState,
        netWmStateAbove, netWmStateSkipTaskbar, netWmStateSkipPager, netSupported,
        netSupportingWmCheck, netWmMoveResize;
};

struct OverlayBitmap {
    int width = 0;
    int height = 0;              // rows
    bool bottomUp = true;        // row 0 of memory is the picture's bottom row
    std::vector<uint8_t> pixels; // width * height BGRA pixels, rows without gaps
};

struct OverlayWindow {
    OverlayClass* overlayClass = nullptr;
    Window window = 0;
    int width = 0;
    int height = 0;
    GC gc = nullptr;
    bool mapped = false;
    int x = 0; // place on the screen, kept while the window is hidden
    int y = 0;

    // The presented picture, rows top first as X takes them; the window repaints its
    // exposed parts from it.
    SharedSegment segment;
    std::vector<uint8_t> heapPixels;
    XImage* image = nullptr;
    bool presented = false;
    bool putPending = false; // the server may still be reading the segment

    // The input region: one bit a pixel, set where alpha is above 0.
    Pixmap inputMask = 0;
    GC maskGC = nullptr;
    XImage* maskImage = nullptr;
    std::vector<uint8_t> maskBits;
    std::vector<uint8_t> shownMaskBits;
    bool maskShown = false;

    // A move that the window drives itself where the window manager cannot.
    bool moving = false;
    int grabX = 0;
    int grabY = 0;
    // A move handed to the window manager whose release we have not seen.
    bool managerMoving = false;
};

struct OverlaySurface {
    OverlayClass* overlayClass = nullptr;
    OverlayBitmap* bitmap = nullptr;

    Window source = 0; // the window last read, with what it takes to read it
    Visual* sourceVisual = nullptr;
    int sourceDepth = 0;
    bool sourceHeld = false;       // asked to keep the source's own picture
    bool sourceRedirected = false; // and the server does
    SharedSegment segment;
    XImage* sharedImage = nullptr; // describes the segment for the last read size
};

namespace {

void setWindowState(OverlayClass* c, Window window) {
    Atom states[] = {c->netWmStateAbove, c->netWmStateSkipTaskbar, c->netWmStateSkipPager};
    XChangeProperty(c->display, window, c->netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states), 3);
}

void setPlacementHints(OverlayWindow* w) {
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
    hints->x = w->x;
    hints->y = w->y;
    hints->width = hints->min_width = hints->max_width = w->width;
    hints->height = hints->min_height = hints->max_height = w->height;
    hints->win_gravity = NorthWestGravity;
    XSetWMNormalHints(w->overlayClass->display, w->window, hints);
    XFree(hints);
}

void destroyImageHeader(XImage* image) {
    if (image == nullptr)
        return;
    image->data = nullptr; // the pixels belong to a segment or vector, not to the image
    XDestroyImage(image);
}

void putPresented(OverlayWindow* w) {
    Display* display = w->overlayClass->display;
    if (w->segment.attached) {
        XShmPutImage(display, w->window, w->gc, w->image, 0, 0, 0, 0, w->width, w->height, False);
        w->putPending = true;
    } else {
        XPutImage(display, w->window, w->gc, w->image, 0, 0, 0, 0, w->width, w->height);
    }
}

// Whether a running window manager moves windows on request (_NET_WM_MOVERESIZE).
bool windowManagerMoves(OverlayClass* c) {
    ErrorTrap trap(c->display);
    auto windowProperty = [&](Window of, Window* value) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        bool found =
            XGetWindowProperty(c->display, of, c->netSupportingWmCheck, 0, 1, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1;
        if (found)
            *value = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
        if (data != nullptr)
            XFree(data);
        return found;
    };
    Window check = 0, confirmed = 0;
    // A window manager that has gone leaves its check window property behind; a live one
    // keeps the check window, which names itself.
    if (!windowProperty(c->root, &check) || !windowProperty(check, &confirmed) ||
        confirmed != check || trap.failed())
        return false;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool supported = false;
    if (XGetWindowProperty(c->display, c->root, c->netSupported, 0, 4096, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_ATOM && format == 32) {
        const unsigned long* atoms = reinterpret_cast<unsigned long*>(data);
        supported = std::find(atoms, atoms + count, c->netWmMoveResize) != atoms + count;
    }
    if (data != nullptr)
        XFree(data);
    return supported && !trap.failed();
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

// Reads a rectangle of the source window; null when the server refuses it.
XImage* readSource(OverlaySurface* s, int x, int y, int width, int height) {
    Display* display = s->overlayClass->display;
    ErrorTrap trap(display);
    if (s->segment.attached) {
        XImage* image = s->sharedImage;
        if (image == nullptr || image->width != width || image->height != height) {
            destroyImageHeader(image);
            s->sharedImage = image =
                XShmCreateImage(display, s->sourceVisual, static_cast<unsigned>(s->sourceDepth),
                                ZPixmap, s->segment.info.shmaddr, &s->segment.info,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
        }
        if (image != nullptr &&
            static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height) <=
                s->segment.size &&
            XShmGetImage(display, s->source, image, x, y, AllPlanes) && !trap.failed())
            return image;
        return nullptr;
    }
    XImage* image = XGetImage(display, s->source, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (trap.failed() && image != nullptr) {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}

// Has the server keep the source window's own picture (automatic Composite redirection),
// so that it reads whole, also where the overlay or other windows cover it or it hangs
// off the screen; the server still shows it as before. A redirected window loses direct
// presentation of its frames, so this lasts only while it is asked for.
void redirectSource(OverlaySurface* s, bool redirected) {
    OverlayClass* c = s->overlayClass;
    if (!c->composite || s->source == 0 || redirected == s->sourceRedirected)
        return;
    ErrorTrap trap(c->display);
    if (redirected) {
        XCompositeRedirectWindow(c->display, s->source, CompositeRedirectAutomatic);
        s->sourceRedirected = !trap.failed();
    } else {
        XCompositeUnredirectWindow(c->display, s->source, CompositeRedirectAutomatic);
        s->sourceRedirected = false;
    }
}

// Takes up a new source window: its visual and the shared segment for reading it.
bool takeSource(OverlaySurface* s, Window source, int sourceWidth, int sourceHeight) {
    OverlayClass* c = s->overlayClass;
    XWindowAttributes attributes;
    {
        ErrorTrap trap(c->display);
        if (!XGetWindowAttributes(c->display, source, &attributes) || trap.failed())
            return false;
    }
    redirectSource(s, false);
    s->source = source;
    s->sourceVisual = attributes.visual;
    s->sourceDepth = attributes.depth;
    redirectSource(s, s->sourceHeld);
    size_t size = static_cast<size_t>(sourceWidth) * static_cast<size_t>(sourceHeight) * 4;
    if (c->sharedMemory && !s->segment.attached)
        attachSegment(c->display, s->segment, size);
    return true;
}

} // namespace

OverlayClass* registerOverlayClass(const char* name, const GLWindowSource& screen,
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
    return c;
}

OverlayWindow* createOverlayWindow(OverlayClass* c, const char* title, int width, int height) {
    if (c == nullptr || c->visual == nullptr || width <= 0 || height <= 0)
        return nullptr;
    Display* display = c->display;
    ErrorTrap trap(display);

    XSetWindowAttributes attributes{};
    attributes.colormap = c->colormap;
    attributes.border_pixel = 0;
    attributes.background_pixel = 0; // fully transparent until the first picture
    attributes.cursor = c->cursor;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | Button1MotionMask | ExposureMask |
                            StructureNotifyMask;
    Window window = XCreateWindow(display, c->root, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, 32, InputOutput, c->visual,
                                  CWColormap | CWBorderPixel | CWBackPixel | CWCursor | CWEventMask,
                                  &attributes);
    if (trap.failed())
        return nullptr;

    OverlayWindow* w = new OverlayWindow;
    w->overlayClass = c;
    w->window = window;
    w->width = width;
    w->height = height;

    XTextProperty titleText{};
    char* titleList[] = {const_cast<char*>(title)};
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
    setPlacementHints(w);
    XChangeProperty(display, window, c->netWmName, c->utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title),
                    static_cast<int>(std::strlen(title)));
    // Decorations off: flags MWM_HINTS_DECORATIONS, decorations none.
    long motif[5] = {2, 0, 0, 0, 0};
    XChangeProperty(display, window, c->motifHints, c->motifHints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    setWindowState(c, window);
    // A window manager's close asks instead of cutting the connection; the overlay lives
    // as long as the program.
    XSetWMProtocols(display, window, &c->wmDeleteWindow, 1);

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

OverlaySurface* createOverlaySurface(OverlayClass* overlayClass) {
    OverlaySurface* s = new OverlaySurface;
    s->overlayClass = overlayClass;
    return s;
}

OverlayBitmap* createOverlayBitmap(OverlaySurface* surface, const OverlayBitmapHeader& header,
                                   uint8_t** bits) {
    *bits = nullptr;
    if (surface == nullptr || header.width <= 0 || header.height == 0 || header.planes != 1 ||
        header.bitCount != 32 || header.compression != 3 || header.redMask != 0x00FF0000u ||
        header.greenMask != 0x0000FF00u || header.blueMask != 0x000000FFu ||
        header.alphaMask != 0xFF000000u)
        return nullptr;
    OverlayBitmap* b = new OverlayBitmap;
    b->width = header.width;
    b->height = header.height > 0 ? header.height : -header.height;
    b->bottomUp = header.height > 0;
    b->pixels.assign(static_cast<size_t>(b->width) * static_cast<size_t>(b->height) * 4, 0);
    *bits = b->pixels.data();
    return b;
}

void selectOverlayBitmap(OverlaySurface* surface, OverlayBitmap* bitmap) {
    if (surface != nullptr)
        surface->bitmap = bitmap;
}

void serveOverlayEvents(OverlayWindow* window) {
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

void defaultOverlayEventHandling(OverlayWindow* w, const OverlayEvent& e) {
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

void beginOverlayMove(OverlayWindow* w, const OverlayEvent& press) {
    OverlayClass* c = w->overlayClass;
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

void placeOverlay(OverlayWindow* w, bool shown) {
    if (w == nullptr)
        return;
    OverlayClass* c = w->overlayClass;
    ErrorTrap trap(c->display);
    if (shown) {
        if (!w->mapped) {
            // A window manager forgets the state of a window it let go, and may place a
            // window anew: both are given again.
            setWindowState(c, w->window);
            setPlacementHints(w);
            XMoveWindow(c->display, w->window, w->x, w->y);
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
        XWithdrawWindow(c->display, w->window, c->screen);
        w->mapped = false;
        w->moving = false;
        w->managerMoving = false;
        w->presented = false;
    }
}

void prepareOverlaySource(OverlaySurface* s, const GLWindowSource& source, int sourceWidth,
                          int sourceHeight) {
    if (s == nullptr || s->overlayClass == nullptr || source.drawable == 0 || sourceWidth <= 0 ||
        sourceHeight <= 0)
        return;
    Window window = static_cast<Window>(source.drawable);
    if (window != s->source)
        takeSource(s, window, sourceWidth, sourceHeight);
}

void holdOverlaySource(OverlaySurface* s, bool held) {
    if (s == nullptr || s->overlayClass == nullptr)
        return;
    s->sourceHeld = held;
    redirectSource(s, held);
}

void copyReducedPicture(OverlaySurface* s, const GLWindowSource& source, int sourceWidth,
                        int sourceHeight) {
    if (s == nullptr || s->bitmap == nullptr || s->overlayClass == nullptr ||
        source.drawable == 0 || sourceWidth <= 0 || sourceHeight <= 0)
        return;
    OverlayBitmap* b = s->bitmap;
    Display* display = s->overlayClass->display;
    Window window = static_cast<Window>(source.drawable);
    if (window != s->source && !takeSource(s, window, sourceWidth, sourceHeight)) {
        std::fill(b->pixels.begin(), b->pixels.end(), 0);
        return;
    }

    // The readable part of the top-left sourceWidth x sourceHeight rectangle: all of it
    // that lies inside the window, or, when the server keeps no picture of the window's
    // off-screen parts and refuses to read them, only what is on the screen.
    int readX = 0, readY = 0, readW = 0, readH = 0;
    XImage* image = nullptr;
    {
        ErrorTrap trap(display);
        Window root, child;
        int x, y, rootX, rootY;
        unsigned width, height, border, depth;
        if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) &&
            XTranslateCoordinates(display, window, root, 0, 0, &rootX, &rootY, &child) &&
            !trap.failed()) {
            readW = std::min(static_cast<int>(width), sourceWidth);
            readH = std::min(static_cast<int>(height), sourceHeight);
            image = readSource(s, 0, 0, readW, readH);
            if (image == nullptr) {
                int screenW = DisplayWidth(display, s->overlayClass->screen);
                int screenH = DisplayHeight(display, s->overlayClass->screen);
                readX = std::max(0, -rootX);
                readY = std::max(0, -rootY);
                int endX = std::min(readW, screenW - rootX);
                int endY = std::min(readH, screenH - rootY);
                if (endX > readX && endY > readY)
                    image = readSource(s, readX, readY, endX - readX, endY - readY);
                readW = endX - readX;
                readH = endY - readY;
            }
        }
    }
    if (image == nullptr) {
        std::fill(b->pixels.begin(), b->pixels.end(), 0);
        return;
    }

    const Channel red = channelOf(image->red_mask);
    const Channel green = channelOf(image->green_mask);
    const Channel blue = channelOf(image->blue_mask);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                        image->blue_mask == 0xFF;
    for (int row = 0; row < b->height; ++row) {
        // Each picture pixel takes the source pixel nearest its centre.
        int sy = static_cast<int>((2LL * row + 1) * sourceHeight / (2LL * b->height)) - readY;
        int memoryRow = b->bottomUp ? b->height - 1 - row : row;
        uint8_t* out =
            &b->pixels[static_cast<size_t>(memoryRow) * static_cast<size_t>(b->width) * 4];
        bool rowRead = sy >= 0 && sy < readH;
        const uint8_t* in = rowRead ? reinterpret_cast<const uint8_t*>(image->data) +
                                          static_cast<size_t>(sy) * image->bytes_per_line
                                    : nullptr;
        for (int col = 0; col < b->width; ++col, out += 4) {
            int sx = static_cast<int>((2LL * col + 1) * sourceWidth / (2LL * b->width)) - readX;
            if (!rowRead || sx < 0 || sx >= readW) {
                std::memset(out, 0, 4);
            } else if (direct) {
                std::memcpy(out, in + static_cast<size_t>(sx) * 4, 4);
            } else {
                unsigned long pixel = XGetPixel(image, sx, sy);
                out[0] = channelByte(pixel, blue);
                out[1] = channelByte(pixel, green);
                out[2] = channelByte(pixel, red);
                out[3] = 0;
            }
        }
    }
    if (image != s->sharedImage)
        XDestroyImage(image);
}

void presentOverlay(OverlayWindow* w, OverlaySurface* s) {
    if (w == nullptr || s == nullptr || s->bitmap == nullptr)
        return;
    OverlayBitmap* b = s->bitmap;
    OverlayClass* c = w->overlayClass;
    ErrorTrap trap(c->display);
    if (w->putPending) {
        XSync(c->display, False);
        w->putPending = false;
    }
    int rows = std::min(w->height, b->height);
    int cols = std::min(w->width, b->width);
    uint8_t* target = reinterpret_cast<uint8_t*>(w->image->data);
    std::fill(w->maskBits.begin(), w->maskBits.end(), 0);
    int maskStride = (w->width + 7) / 8;
    for (int row = 0; row < rows; ++row) {
        int memoryRow = b->bottomUp ? b->height - 1 - row : row;
        const uint8_t* in =
            &b->pixels[static_cast<size_t>(memoryRow) * static_cast<size_t>(b->width) * 4];
        uint8_t* out =
            target + static_cast<size_t>(row) * static_cast<size_t>(w->image->bytes_per_line);
        std::memcpy(out, in, static_cast<size_t>(cols) * 4);
        if (!w->maskBits.empty()) {
            uint8_t* mask =
                &w->maskBits[static_cast<size_t>(row) * static_cast<size_t>(maskStride)];
            for (int col = 0; col < cols; ++col)
                if (in[col * 4 + 3] != 0)
                    mask[col >> 3] |= static_cast<uint8_t>(1u << (col & 7));
        }
    }
    if (w->maskImage != nullptr && (!w->maskShown || w->maskBits != w->shownMaskBits)) {
        XPutImage(c->display, w->inputMask, w->maskGC, w->maskImage, 0, 0, 0, 0,
                  static_cast<unsigned>(w->width), static_cast<unsigned>(w->height));
        XShapeCombineMask(c->display, w->window, ShapeInput, 0, 0, w->inputMask, ShapeSet);
        w->shownMaskBits = w->maskBits;
        w->maskShown = true;
    }
    putPresented(w);
    w->presented = true;
}
