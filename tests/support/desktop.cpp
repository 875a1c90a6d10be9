/*
 * Provides the helpers the end-to-end tests use to drive a desktop on a test X server. They start
 * a desktop program in a forked child with a temporary home of its own, and they poll the server
 * until a window manager, compositor, window, map state, position or input region reaches a wanted
 * state. They also publish a root background, fake input through XTest, read pixels and count
 * Damage reports. Most waits poll every 5 to 20 ms against a steady-clock deadline or a running
 * sum of their sleeps, and they return false or 0 on timeout instead of throwing. Queries that may
 * name a window another client has destroyed run between two XSync calls with an error handler
 * that ignores errors, so a vanished window gives an empty or failed result.
 */
#include "tests/support/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/x_server.h"

namespace {

void sleepFor(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Installed around requests that may name a window that is already gone; returning 0 drops the
// error, so Xlib's default handler, which exits the process, does not run.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

typedef std::chrono::steady_clock Clock;

Clock::time_point deadlineIn(int ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Clamped at 0 once the deadline has passed, so the result can be used as a timeout without going
// negative.
int msUntil(Clock::time_point deadline) {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Only the first 32-bit item is asked for, and exactly one window must come back; the returned
// buffer is freed whether or not the read succeeded.
bool hasCheckWindow(Display* display) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                 count == 1;
    if (data != nullptr)
        XFree(data);
    return found;
}

// Gives 0 when XQueryTree fails, for example for a window that no longer exists; the child list is
// not wanted but must still be freed.
Window parentOf(Display* display, Window window) {
    Window root, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return 0;
    if (children != nullptr)
        XFree(children);
    return parent;
}

bool isChildOfRoot(Display* display, Window window) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        found = std::find(children, children + count, window) != children + count;
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

void sleepPause(int ms) {
    sleepFor(ms);
}

DesktopProcess::DesktopProcess(const std::string& displayName,
                               const std::vector<std::string>& command) {
    // If mkdtemp fails, home_ stays empty, the child gets an empty HOME and the destructor removes
    // nothing.
    char pattern[] = "/tmp/murmurglow-desktop-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        home_ = pattern;
    // The char pointers point into the copy args; the forked child has its own copy of this frame,
    // so they stay valid up to execvp.
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both environment strings are built before fork, so the child only hands existing buffers to
    // putenv, which keeps the pointers rather than copying them.
    std::string display = "DISPLAY=" + displayName;
    std::string home = "HOME=" + home_;
    // The parent's pid is taken before fork so that the child can tell whether its parent died
    // before PR_SET_PDEATHSIG was in force.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The child gets SIGTERM when the test process dies; if the parent had already exited
        // between fork and prctl, getppid no longer matches and the child leaves with 125 instead
        // of starting an orphaned program.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(125);
        // The program's standard streams go to /dev/null so its output does not mix with the
        // test's.
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        putenv(display.data());
        putenv(home.data());
        // With these unset, the program's XDG lookups fall back on paths under HOME, which is the
        // empty temporary home.
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_CONFIG_DIRS");
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; 127 marks a command that could not be run.
        _exit(127);
    }
}

DesktopProcess::~DesktopProcess() {
    // endChild is given SIGTERM and a 5000 ms grace; the temporary home is then removed, with any
    // error swallowed.
    endChild(pid_, SIGTERM, 5000);
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

// reapChild with 0 as its last argument decides whether the child has ended; no child was started
// when pid_ is not positive.
bool DesktopProcess::running() {
    return pid_ > 0 && !reapChild(pid_, 0);
}

// A parent other than root means the window was reparented into a frame. A window still directly
// under root counts only if it is listed in the root's _NET_CLIENT_LIST, which covers managers
// that do not reparent.
bool isManaged(Display* display, Window window) {
    Window root = DefaultRootWindow(display);
    Window parent = parentOf(display, window);
    if (parent == 0)
        return false;
    if (parent != root)
        return true;
    std::vector<unsigned long> clients = longProperty(display, root, "_NET_CLIENT_LIST");
    return std::find(clients.begin(), clients.end(), window) != clients.end();
}

// The state is checked before the deadline, so a timeout of 0 still checks once.
bool waitForManaged(Display* display, Window window, int timeoutMs) {
    Clock::time_point deadline = deadlineIn(timeoutMs);
    for (;;) {
        if (isManaged(display, window))
            return true;
        if (Clock::now() >= deadline)
            return false;
        sleepFor(10);
    }
}

bool waitForWindowManager(Display* display, int timeoutMs) {
    Clock::time_point deadline = deadlineIn(timeoutMs);
    while (!hasCheckWindow(display)) {
        if (Clock::now() >= deadline)
            return false;
        sleepFor(10);
    }
    // A probe that asked while the manager was not yet serving may never be taken, so a
    // fresh one asks again after a while.
    Window root = DefaultRootWindow(display);
    // Each probe gets at most 1000 ms, less when less of the deadline remains. For example, 2500
    // ms left allows two full probes and a shorter third, minus the time spent waiting for frames.
    while (Clock::now() < deadline) {
        Window probe = XCreateSimpleWindow(display, root, 0, 0, 16, 16, 0, 0, 0);
        XStoreName(display, probe, "murmurglow-window-manager-probe");
        XMapWindow(display, probe);
        // XSync makes sure the map request has reached the server before polling starts.
        XSync(display, False);
        bool managed = waitForManaged(display, probe, std::min(1000, msUntil(deadline)));
        // The frame is read before the probe is destroyed, since the tree query would fail
        // afterwards.
        Window frame = parentOf(display, probe);
        XDestroyWindow(display, probe);
        XSync(display, False);
        // The manager's frame goes soon after; a test walking the tree meanwhile would
        // ask about a window that then vanishes under it.
        while (frame != 0 && frame != root && isChildOfRoot(display, frame) &&
               Clock::now() < deadline)
            sleepFor(5);
        // managed is acted on only after the frame has left the root, so a true return leaves no
        // probe frame in the tree.
        if (managed)
            return true;
    }
    return false;
}

bool syncWithWindowManager(Display* display, int timeoutMs) {
    Window root = DefaultRootWindow(display);
    // An unmapped 1x1 window is enough; the manager answers by setting _NET_FRAME_EXTENTS on it.
    Window asker = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = asker;
    event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    // Sent to the root with the substructure masks, which is how EWMH client messages reach the
    // window manager.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    Clock::time_point deadline = deadlineIn(timeoutMs);
    bool answered = false;
    for (;;) {
        // The property stays empty until the manager has handled the request.
        answered = !longProperty(display, asker, "_NET_FRAME_EXTENTS").empty();
        if (answered || Clock::now() >= deadline)
            break;
        sleepFor(5);
    }
    // The window is destroyed whether or not an answer came.
    XDestroyWindow(display, asker);
    XSync(display, False);
    return answered;
}

bool waitForCompositor(Display* display, int timeoutMs) {
    // For screen 0 the selection is _NET_WM_CM_S0.
    std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Atom selection = XInternAtom(display, name.c_str(), False);
    // Time is counted as the sum of the sleeps, so time spent in the calls is not included; a
    // timeoutMs of 1000 allows 100 checks.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (XGetSelectionOwner(display, selection) != 0)
            return true;
        sleepFor(10);
    }
    return false;
}

void publishRootPattern(Display* display, RootPattern pattern) {
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);
    int depth = DefaultDepth(display, screen);
    Pixmap pixmap = XCreatePixmap(display, root, width, height, depth);
    // The image is created without data, and the buffer is sized next from Xlib's bytes_per_line,
    // which is padded to 32 bits; XDestroyImage frees it later along with the image.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth, ZPixmap, 0,
                                 nullptr, width, height, 32, 0);
    image->data = static_cast<char*>(
        std::malloc(static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Rgb8 c = pattern(x, y);
            // Packs red into bits 16 to 23, green into bits 8 to 15 and blue into bits 0 to 7; for
            // example (255, 128, 0) becomes 0xFF8000.
            XPutPixel(image, x, y,
                      static_cast<unsigned long>(c.r) << 16 | static_cast<unsigned long>(c.g) << 8 |
                          c.b);
        }
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(display, gc);
    XDestroyImage(image);
    // Xlib takes format-32 property data as an array of long, so the pixmap id is widened before
    // it is passed.
    long id = static_cast<long>(pixmap);
    for (const char* property : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(display, root, XInternAtom(display, property, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    // The root's own background is set too, so the pattern also shows without a compositor; the
    // pixmap is not freed, which keeps the published id valid.
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSync(display, False);
}

Window waitForNamedWindow(Display* display, const std::string& name, int timeoutMs) {
    // Checks every 20 ms, counting time as the sum of the sleeps.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        Window found = findNamedWindow(display, DefaultRootWindow(display), name);
        if (found != 0)
            return found;
        sleepFor(20);
    }
    return 0;
}

// Both phases share one deadline, so a slow disappearance shortens the time left to find the new
// window.
Window waitForReplacement(Display* display, Window old, const std::string& name, int timeoutMs) {
    Clock::time_point deadline = deadlineIn(timeoutMs);
    for (;;) {
        // The first XSync delivers earlier errors before the handler changes, so they are not
        // swallowed. The second makes sure the error from querying a destroyed old arrives while
        // ignoreErrors is installed.
        XSync(display, False);
        XErrorHandler previous = XSetErrorHandler(ignoreErrors);
        XWindowAttributes a;
        bool gone = !XGetWindowAttributes(display, old, &a);
        XSync(display, False);
        XSetErrorHandler(previous);
        if (gone)
            break;
        if (Clock::now() >= deadline)
            return 0;
        sleepFor(10);
    }
    for (;;) {
        Window found = findNamedWindow(display, DefaultRootWindow(display), name);
        // A window equal to old is never returned, even if it is still found by name.
        if (found != 0 && found != old)
            return found;
        if (Clock::now() >= deadline)
            return 0;
        sleepFor(10);
    }
}

// Returns -1 when the attributes cannot be read; -1 matches none of Xlib's map states, so
// waitForMapState keeps waiting.
int mapStateOf(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a))
        return -1;
    return a.map_state;
}

bool waitForMapState(Display* display, Window window, int state, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (mapStateOf(display, window) == state)
            return true;
        sleepFor(10);
    }
    return false;
}

ScreenPoint screenPlaceOf(Display* display, Window window) {
    ScreenPoint p{-100000, -100000};
    Window child;
    // Translating the window's (0, 0) into root coordinates gives its top-left corner on the
    // screen.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &p.x, &p.y, &child);
    return p;
}

bool waitForScreenPlace(Display* display, Window window, ScreenPoint place, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (screenPlaceOf(display, window) == place)
            return true;
        sleepFor(10);
    }
    return false;
}

std::vector<uint32_t> readPixels(Display* display, Drawable drawable, int x, int y, int width,
                                 int height) {
    std::vector<uint32_t> pixels;
    XSync(display, False);
    // Errors are ignored so that a bad drawable or rectangle makes XGetImage return nullptr, which
    // gives an empty vector.
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    XImage* image = XGetImage(display, drawable, x, y, width, height, AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (image == nullptr)
        return pixels;
    pixels.resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            pixels[static_cast<size_t>(row) * width + col] =
                static_cast<uint32_t>(XGetPixel(image, col, row));
    XDestroyImage(image);
    return pixels;
}

void tapKey(Display* display, KeySym key) {
    KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, 0);
    // Flushing after the press makes the server see it before the 30 ms hold; the release is
    // flushed the same way.
    XFlush(display);
    sleepFor(30);
    XTestFakeKeyEvent(display, code, False, 0);
    XFlush(display);
}

void movePointer(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XFlush(display);
}

void pressLeftButton(Display* display, bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, 0);
    XFlush(display);
}

void dragWithPointer(Display* display, Window window, ScreenPoint from, ScreenPoint to,
                     ScreenPoint place, int timeoutMs, const Pause& pause) {
    XTestFakeMotionEvent(display, -1, from.x, from.y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    // Four equal steps with integer division. For example, from (100, 100) to (300, 200) the
    // pointer goes to (150, 125), (200, 150), (250, 175) and (300, 200).
    for (int step = 1; step <= 4; ++step) {
        pause(60);
        XTestFakeMotionEvent(display, -1, from.x + (to.x - from.x) * step / 4,
                             from.y + (to.y - from.y) * step / 4, 0);
        XFlush(display);
    }
    Clock::time_point deadline = deadlineIn(timeoutMs);
    // Alternates between one pixel short of to and to itself, 50 ms apart, so that motion keeps
    // arriving; the loop is skipped when the window already stands at place.
    while (Clock::now() < deadline && !(screenPlaceOf(display, window) == place)) {
        XTestFakeMotionEvent(display, -1, to.x - 1, to.y - 1, 0);
        XFlush(display);
        pause(50);
        XTestFakeMotionEvent(display, -1, to.x, to.y, 0);
        XFlush(display);
        pause(50);
    }
    // The button is released even when the deadline passed first.
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
}

bool inputRegionHolds(Display* display, Window window, int x, int y) {
    XSync(display, False);
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    XSync(display, False);
    XSetErrorHandler(previous);
    bool holds = false;
    // Half-open containment: a rectangle at x 10 with width 20 holds x from 10 to 29. A failed
    // request leaves count at 0, so the result is false.
    for (int i = 0; i < count && !holds; ++i)
        holds = x >= rectangles[i].x && x < rectangles[i].x + rectangles[i].width &&
                y >= rectangles[i].y && y < rectangles[i].y + rectangles[i].height;
    if (rectangles != nullptr)
        XFree(rectangles);
    return holds;
}

bool waitForInputRegionAt(Display* display, Window window, int x, int y, int timeoutMs) {
    Clock::time_point deadline = deadlineIn(timeoutMs);
    for (;;) {
        if (inputRegionHolds(display, window, x, y))
            return true;
        if (Clock::now() >= deadline)
            return false;
        sleepFor(10);
    }
}

WindowUpdates::WindowUpdates(Display* display, Window window) : display_(display) {
    int errorBase = 0;
    // Without the Damage extension, damage_ stays 0 and count always returns 0.
    // XDamageReportNonEmpty sends one event each time the damage goes from empty to non-empty.
    if (XDamageQueryExtension(display, &eventBase_, &errorBase))
        damage_ = XDamageCreate(display, window, XDamageReportNonEmpty);
    XSync(display, False);
}

WindowUpdates::~WindowUpdates() {
    if (damage_ == 0)
        return;
    // Errors are ignored here because the window may already be gone, taking its damage object
    // with it.
    XErrorHandler previous = XSetErrorHandler(ignoreErrors);
    XDamageDestroy(display_, damage_);
    XSync(display_, False);
    XSetErrorHandler(previous);
}

int WindowUpdates::count() {
    if (damage_ == 0)
        return seen_;
    // XSync makes reports for drawing done before this call reach the client's queue.
    XSync(display_, False);
    XEvent event;
    // Each report is answered by emptying the damage, so that the next drawing reports
    // again; a drawing between the two is counted with the report before it.
    auto ours = [](Display*, XEvent* e, XPointer self) -> Bool {
        // self is this object, passed through XCheckIfEvent; only this object's Damage events
        // match, and all other events stay queued.
        const WindowUpdates* u = reinterpret_cast<const WindowUpdates*>(self);
        return e->type == u->eventBase_ + XDamageNotify &&
               reinterpret_cast<XDamageNotifyEvent*>(e)->damage == u->damage_;
    };
    while (XCheckIfEvent(display_, &event, ours, reinterpret_cast<XPointer>(this))) {
        seen_ += 1;
        // Subtracting with None for both regions empties the whole damage, so the next drawing
        // sends a new report.
        XDamageSubtract(display_, damage_, 0, 0);
    }
    return seen_;
}

bool WindowUpdates::waitForMore(int more, int timeoutMs) {
    // The target is relative to the count at the call; for example, with 4 seen and more 2, it
    // waits until 6, checking every 5 ms.
    int target = count() + more;
    Clock::time_point deadline = deadlineIn(timeoutMs);
    for (;;) {
        if (count() >= target)
            return true;
        if (Clock::now() >= deadline)
            return false;
        sleepFor(5);
    }
}
